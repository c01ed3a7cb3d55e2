/*
 * Does the arithmetic that lets sessions on different slaves record together, and spreads a
 * command's variables over sessions. recGroupFactors expresses the base rates as whole factors,
 * recMemberDivider uses two such factors to match a member to its leader, and after the recordings
 * recAlignGroup turns start times into samples to drop. planCommandRecording stands apart from
 * these. Nothing is kept between calls.
 */
#include "scope/core/record_group.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

int recGroupFactors(const std::vector<double>& rates, std::vector<int>& factors, int& badMember,
                    long& fastest) {
    factors.assign(rates.size(), 1);
    badMember = -1;
    fastest = 0;
    std::vector<long> whole;
    for (double r : rates) {
        // The range test comes before the cast, as converting a NaN or a too large double to long
        // is undefined; 0 marks such a rate and is refused below.
        const long w = r >= 1.0 && r < 2e9 ? static_cast<long>(r) : 0;
        whole.push_back(w);
        fastest = std::max(fastest, w);
    }
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] <= 0) {
            badMember = static_cast<int>(i);
            return 22;
        }
        const double q = static_cast<double>(fastest) / static_cast<double>(whole[i]);
        // Rates 20000 and 10000 give factors 1 and 2; 20000 and 15000 give 1.33, which is refused.
        if (q != std::floor(q)) {
            badMember = static_cast<int>(i);
            return 22;
        }
        factors[i] = static_cast<int>(q);
    }
    return 0;
}

int recMemberDivider(int leaderFactor, int leaderDivider, int memberFactor) {
    if (memberFactor <= 0 || leaderFactor <= 0) return -1;
    const int64_t divider = static_cast<int64_t>(leaderFactor) * leaderDivider / memberFactor;
    if (divider < 1 || divider > INT32_MAX) return -1;
    // The division above truncates, so the result is multiplied back. Leader factor 1, divider 4
    // and member factor 2 give 2, and 2 * 2 / 1 is 4 again; leader divider 3 gives 1, which comes
    // back as 2 and is refused.
    if (static_cast<int64_t>(memberFactor) * divider / leaderFactor != leaderDivider) return -1;
    return static_cast<int>(divider);
}

void recAlignGroup(std::vector<RecGroupMember>& members) {
    bool haveT = false;
    uint32_t t = 0;
    int64_t excess = 0;
    for (const RecGroupMember& m : members) {
        if (!m.hasResult) continue;
        // The signed difference finds the later start across a wrap of the 32-bit counter: 0x10
        // counts as 32 later than 0xFFFFFFF0. The starts must lie less than 2^31 apart.
        if (!haveT || static_cast<int32_t>(m.startTime - t) > 0) t = m.startTime;
        haveT = true;
        if (m.wrapped) excess = std::max(excess, m.received - m.requested);
    }
    for (RecGroupMember& m : members) {
        if (!m.hasResult) continue;
        const int64_t d = static_cast<int32_t>(t - m.startTime);
        const int64_t step = static_cast<int64_t>(m.divider) * m.factor;
        // A start that is no whole number of sampling steps before the common one has no sample at
        // that instant. The test for step also keeps the remainder from dividing by zero.
        if (step <= 0 || d % step != 0) {
            m.misaligned = true;
            m.offset = static_cast<long>(d);
            m.hasResult = false;
            continue;
        }
        // Samples a member overwrote are already gone from its front. With d = 40, step 10, 105
        // received of 100 requested and a group excess of 8, the drop is 4 - 5 + 8 = 7.
        m.drop = d / step - std::max<int64_t>(0, m.received - m.requested) + excess;
    }
}

int planCommandRecording(const std::vector<std::string>& names, RecCommandPlan& plan, std::string& message) {
    plan = RecCommandPlan{};
    std::map<int, int> perSlave;
    for (const std::string& text : names) {
        RecCommandPlan::Var v;
        const size_t caret = text.find('^');
        if (caret == std::string::npos) {
            v.name = text;
        } else {
            const long slave = std::strtol(text.substr(0, caret).c_str(), nullptr, 10);
            if (slave < 0 || slave > 31) {
                char m[200];
                std::snprintf(m, sizeof m, "slave id=%ld is out of range 0..%ld in variable %s", slave, 31L,
                              text.c_str());
                message = m;
                return 1;
            }
            v.slave = static_cast<int>(slave);
            v.name = text.substr(caret + 1);
        }
        ++perSlave[v.slave];
        plan.vars.push_back(v);
    }
    if (perSlave.size() > static_cast<size_t>(RecGroupMaxSessions)) {
        char m[80];
        std::snprintf(m, sizeof m, "Too mach different slaves, maximum is %ld",
                      static_cast<long>(RecGroupMaxSessions));
        message = m;
        return 1;
    }
    std::map<int, int> sessionOf;
    // The map is sorted, so sessions follow ascending slave numbers: "3^a", "1^b", "3^c" put slave
    // 1 in session 0 and slave 3 in session 1, where a gets row 0 and c row 1.
    for (const auto& [slave, count] : perSlave) {
        sessionOf[slave] = static_cast<int>(plan.sessionSlaves.size());
        plan.sessionSlaves.push_back(slave);
        plan.sessionCounts.push_back(0);
    }
    for (RecCommandPlan::Var& v : plan.vars) {
        v.session = sessionOf[v.slave];
        v.row = plan.sessionCounts[static_cast<size_t>(v.session)]++;
    }
    return 0;
}
