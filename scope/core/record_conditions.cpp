/*
 * Turns one line of text into a record condition and tests variable conditions against a value.
 * parseRecCondition takes off an optional slave number, tries the remaining text as a state name,
 * and only then splits it into variable, relation and threshold. Names are resolved through the
 * RecNameLookup passed in, so the parser itself does not touch the database. recConditionHolds
 * later applies the stored relation and threshold.
 */
#include "scope/core/record_conditions.h"

#include <cstdio>
#include <cstdlib>

#include "comm/xnr_database.h"

namespace {

std::string recCondTrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// One "%ld" number and nothing else but blanks.
bool recCondNumber(const std::string& text, long& value) {
    const std::string t = recCondTrim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtol(t.c_str(), &end, 10);
    // The number must use up the whole text: "3" passes, "3x" does not.
    return end != t.c_str() && *end == 0;
}

// One "%f" number, blanks around it allowed.
bool recCondFloat(const std::string& text, float& value) {
    const std::string t = recCondTrim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtof(t.c_str(), &end);
    return end != t.c_str() && *end == 0;
}

// Finds the comparison in `rest`: its relation, where it starts and its
// length; false when there is none.
bool recCondOperator(const std::string& rest, int& relation, size_t& op, size_t& opLen) {
    // '<' and '>' are looked for before '=', otherwise ">=" and "<=" would be taken for a plain
    // "=".
    opLen = 1;
    if ((op = rest.find('<')) != std::string::npos) {
        if (op + 1 < rest.size() && rest[op + 1] == '=') {
            relation = RecRelAtMost;
            opLen = 2;
        } else if (op + 1 < rest.size() && rest[op + 1] == '>') {
            relation = RecRelNotEqual;
            opLen = 2;
        } else {
            relation = RecRelBelow;
        }
    } else if ((op = rest.find('>')) != std::string::npos) {
        if (op + 1 < rest.size() && rest[op + 1] == '=') {
            relation = RecRelAtLeast;
            opLen = 2;
        } else {
            relation = RecRelAbove;
        }
    } else if ((op = rest.find('=')) != std::string::npos) {
        relation = RecRelEqual;
    } else {
        return false;
    }
    return true;
}

// "slave^rest": the slave (blanks and one '~' allowed before it) into
// cond.slave and what follows into rest; 0 or 11 for a bad slave.
int recCondSlavePrefix(const std::string& line, RecCondition& cond, std::string& rest) {
    const size_t caret = line.find('^');
    if (caret == std::string::npos) return 0;
    std::string head = line.substr(0, caret);
    const size_t tilde = head.find_first_not_of(" \t");
    // Lets the '~' stand before the slave number: "~3^ready" leaves "3" here, and the caller finds
    // the '~' in the full line.
    if (tilde != std::string::npos && head[tilde] == '~') head.erase(tilde, 1);
    long slave = 0;
    // The range check also catches numbers too large for a long, which strtol clamps to its
    // limits.
    if (!recCondNumber(head, slave) || slave < 0 || slave > 31) return 11;
    cond.slave = static_cast<int>(slave);
    rest = line.substr(caret + 1);
    return 0;
}

} // namespace

int XnrRecNameLookup::findState(const std::string& name, int slave) const {
    return db_.lookupState(name, slave);
}

bool XnrRecNameLookup::findVariable(std::string& name, int slave, int& kind, uint32_t& address) const {
    int access = 0;
    int32_t addr = 0;
    if (db_.lookupVarByPrefix(name, slave, kind, addr, access, false) < 0) return false;
    // The signed address keeps its bit pattern, so -1 becomes 0xFFFFFFFF.
    address = static_cast<uint32_t>(addr);
    return true;
}

int parseRecCondition(const std::string& line, int windowSlave, const RecNameLookup& lookup,
                      RecCondition& cond) {
    cond = RecCondition{};
    cond.slave = windowSlave;
    std::string rest = line;
    if (const int rc = recCondSlavePrefix(line, cond, rest); rc != 0) return rc;
    // Searched in the whole line, because the '~' may stand on either side of the '^'.
    const bool negated = line.find('~') != std::string::npos;
    {
        const size_t b = rest.find_first_not_of(" \t");
        if (b != std::string::npos && rest[b] == '~') rest.erase(0, b + 1);
    }
    const std::string stateName = recCondTrim(rest);
    // A state is tried first, with the whole text as its name. "pos>=1.5" normally matches none
    // and goes on to the comparison below.
    if (!stateName.empty()) {
        const int bit = lookup.findState(stateName, cond.slave);
        if (bit >= 0) {
            cond.relation = negated ? RecRelStateClear : RecRelStateSet;
            cond.bit = bit;
            cond.name = stateName;
            return 0;
        }
    }
    size_t op = 0, opLen = 1;
    if (!recCondOperator(rest, cond.relation, op, opLen)) return 10;
    std::string name = rest.substr(0, op);
    const size_t b = name.find_first_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b);
    // Only the first word before the relation is the name, so "pos >= 1.5" gives "pos".
    name = name.substr(0, name.find_first_of(" \t"));
    // Kept as typed for the message of error 12; after a successful lookup it is replaced by the
    // full name.
    cond.name = name;
    if (name.empty() || !lookup.findVariable(name, cond.slave, cond.kind, cond.address)) return 12;
    cond.name = name;
    // For "pos>=1.5" op is 3 and opLen 2, which leaves "1.5" as the threshold.
    if (!recCondFloat(rest.substr(op + opLen), cond.threshold)) return 11;
    return 0;
}

bool recConditionHolds(int relation, double v, float threshold) {
    // Compared as doubles: 1.5 is exact in both types, but a threshold of 0.1 was already rounded
    // to float.
    const double t = threshold;
    switch (relation) {
    case RecRelEqual:
        return v == t;
    case RecRelAtLeast:
        return v >= t;
    case RecRelAtMost:
        return v <= t;
    case RecRelAbove:
        return v > t;
    case RecRelBelow:
        return v < t;
    case RecRelNotEqual:
        return v != t;
    default:
        // State relations end here too, since they have no value to compare.
        return false;
    }
}
