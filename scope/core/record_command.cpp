/*
 * Runs several record sessions as one group and hands the result of a command-started recording to
 * its caller. startCommandRecording plans which session records which variable, prepares the
 * sessions and calls startMultiSession, which links the members to one leader and begins them.
 * Members report their end one at a time through groupMemberEnded; the last report aligns the
 * group, writes files and index, and may go on to deliverResults. The plan, options and busy flag
 * are kept on the leader, while drop, groupFactor and groupResult are kept on each member.
 */
#include "scope/core/record_command.h"

#include <algorithm>
#include <cstdio>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "scope/core/record_group.h"

namespace {

constexpr uint32_t RecCommandOkColour = 0xBE001E;
constexpr uint32_t RecCommandFailColour = 0x0000FF;

// Fills up with blanks to 62 characters; a longer text passes uncut.
std::string recCommandPad(std::string s) {
    if (s.size() < 62) s.append(62 - s.size(), ' ');
    return s;
}

// Only a dot after the last slash counts as an extension: "run.txt" becomes "run.gpp", while
// "a.b/run" keeps its directory and becomes "a.b/run.gpp".
std::string recCommandWithExtension(const std::string& name, const char* ext) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

bool recCommandSelected(const std::array<bool, RecGroupMaxSessions>* selection, size_t i) {
    return selection == nullptr || (*selection)[i];
}

int recCommandDefinedSlaves(COMHAND& net) {
    // Stays 0 when there is no database, and recCommandReadStartTime then skips its read.
    int n = 0;
    net.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) n = db->countSlaves();
    });
    return n;
}

} // namespace

// Works in passes: the checks for active sessions and shared slaves, then the rates and factors,
// then the settings of the members, and the starts last. A group refused by the first checks has
// had no rate, factor or setting changed.
int startMultiSession(RecSessionTable& sessions, RecSession& leader, bool apiTarget,
                      const std::array<bool, RecGroupMaxSessions>* selection) {
    std::vector<RecSession*> members;
    for (size_t i = 0; i < sessions.size(); ++i) {
        RecSession* s = sessions[i];
        if (s == nullptr || !recCommandSelected(selection, i)) continue;
        if (s->active()) {
            leader.recordError(static_cast<int>(i), 19, s->windowSlave, "");
            return 1;
        }
        // Two selected sessions may not record the same slave. Comparing with later entries only
        // is enough, since earlier pairs were compared when i stood there.
        for (size_t j = i + 1; j < sessions.size(); ++j)
            if (sessions[j] != nullptr && recCommandSelected(selection, j) &&
                sessions[j]->windowSlave == s->windowSlave) {
                leader.recordError(0, 20, s->windowSlave, "");
                return 1;
            }
        members.push_back(s);
    }
    leader.updateRate();
    std::vector<double> rates;
    COMHAND* net = nullptr;
    for (RecSession* s : members) {
        s->updateRate();
        // The cast to long cuts any fraction, so the factors are worked out from whole rates.
        rates.push_back(static_cast<double>(static_cast<long>(s->baseRate())));
        (void)net;
    }
    std::vector<int> factors;
    int bad = -1;
    long fastest = 0;
    if (recGroupFactors(rates, factors, bad, fastest) != 0) {
        // On failure `bad` is used as an index into members, which matches because rates was
        // filled in the same order.
        leader.recordError(static_cast<int>(fastest), 22, members[static_cast<size_t>(bad)]->windowSlave, "");
        return 1;
    }
    // All factors are stored before the next loop, which needs the leader's factor for each other
    // member, wherever the leader stands in the list.
    for (size_t i = 0; i < members.size(); ++i)
        members[i]->groupFactor = factors[i];
    for (RecSession* s : members) {
        s->leader = &leader;
        s->inGroup = true;
        s->ended = false;
        s->settings.startEvent = s->settings.stopEvent = false;
        s->drop = 0;
        s->apiTarget = apiTarget;
        // A start that is not from a command drops option flags left on the session by an earlier
        // command. This must come before memoryOnly is derived from them.
        if (!apiTarget) s->optionFlags = 0;
        s->memoryOnly = (s->optionFlags & RecOptionMemoryOnly) != 0;
        // The leader keeps its own sync, trigger, sample count and rate; the other members take
        // theirs from it.
        if (s == &leader) continue;
        s->sync = s->trigger = false;
        s->settings.samples = leader.settings.samples;
        // The member's rate divider follows from the leader's divider and both factors. A negative
        // answer means there is none to use, and the group is refused.
        const int divider = recMemberDivider(leader.groupFactor, leader.settings.rate, s->groupFactor);
        if (divider < 0) {
            leader.recordError(0, 23, s->windowSlave, "");
            return 1;
        }
        s->settings.rate = divider;
        s->settings.circular = leader.settings.circular;
    }
    // No member begins until all are configured. Each result overwrites the one before, so
    // startCommandRecording ignores this value and looks at the error text of every session
    // instead.
    int result = 0;
    for (RecSession* s : members)
        result = s->begin();
    return result;
}

namespace {

// A member that recorded on a network of two or more slaves takes its start
// time, for the alignment.
void recCommandReadStartTime(RecSession& member, int result) {
    if (result == 0 || recCommandDefinedSlaves(member.driver()) < 2) return;
    uint32_t t = 0;
    uint8_t status = 0;
    int code = member.driver().readVarByIndex(member.sessionSlave(), RecSlotStartT, 0, t, &status);
    // A read that worked but was answered with the boot mode bit set counts as failed too.
    if (code == 0 && (status & AnswerBootModeBit) != 0) code = 261;
    if (code != 0) {
        // Clearing the result keeps a member without a start time out of the files and out of the
        // common sample count.
        member.groupResult = 0;
        member.recordError(code, 0, member.sessionSlave(), "rec_start_t");
    } else {
        member.setStartTime(t);
    }
}

// True when every other member has ended too; those still recording are
// asked to stop.
bool recCommandAllEnded(const std::vector<RecSession*>& members, const RecSession& member) {
    bool allEnded = true;
    for (RecSession* s : members) {
        // A member that has not reported yet keeps the group open even when it is not active; only
        // active ones are asked to stop.
        if (s == &member || s->ended) continue;
        allEnded = false;
        if (s->active()) s->requestStop(2);
    }
    return allEnded;
}

// The members aligned on their common start and their files written; the
// plots for the index are appended. The common sample count.
int64_t recCommandWriteMembers(const std::vector<RecSession*>& members, std::vector<RecIndexEntry>& plots) {
    // One entry per member in the same order, so align[i] belongs to members[i] in the loop below.
    std::vector<RecGroupMember> align;
    for (RecSession* s : members) {
        RecGroupMember g;
        g.hasResult = s->groupResult != 0;
        g.startTime = s->startTime();
        g.divider = s->settings.rate;
        g.factor = s->groupFactor;
        g.received = s->samplesReceived();
        g.requested = s->settings.samples;
        g.wrapped = s->buffer().wrapped();
        align.push_back(g);
    }
    recAlignGroup(align);
    int64_t common = -1;
    for (size_t i = 0; i < members.size(); ++i) {
        RecSession* s = members[i];
        if (align[i].misaligned) {
            // A misaligned member is treated like one without a result: it writes no files and
            // does not shorten the common count.
            s->groupResult = 0;
            s->recordError(static_cast<int>(align[i].offset), 18, s->sessionSlave(), "");
            continue;
        }
        if (s->groupResult == 0) continue;
        // Set before the files are written, and read again by deliverResults, so that arrays and
        // text table start at the same sample.
        s->drop = align[i].drop;
        if (!s->memoryOnly) {
            std::vector<RecIndexEntry> own;
            if (s->writeSampleFiles(own, true) != 0) continue;
            plots.insert(plots.end(), own.begin(), own.end());
        }
        // The shortest member decides: with 1000 samples each and drops of 0 and 20, the counts
        // are 1000 and 980 and the common count is 980. Memory-only members count as well.
        const int64_t n = s->samplesToWrite() - s->drop;
        common = common < 0 ? n : std::min(common, n);
    }
    // `common` is still -1 when no member contributed, which is returned as 0.
    return std::max<int64_t>(common, 0);
}

} // namespace

long groupMemberEnded(RecSessionTable& sessions, RecSession& member, int result) {
    RecSession* leader = member.leader;
    // Result and end mark are set first, because the start time read may clear the result again
    // and later reports look at the end mark.
    member.groupResult = result;
    member.ended = true;
    recCommandReadStartTime(member, result);
    // The group is found by its shared leader pointer. Without a leader the list stays empty, and
    // the call returns -1 once the member is idle.
    std::vector<RecSession*> members;
    for (RecSession* s : sessions)
        if (s != nullptr && s->leader == leader && leader != nullptr) members.push_back(s);
    const bool allEnded = recCommandAllEnded(members, member);
    member.setIdle();
    if (!allEnded || leader == nullptr) return -1;

    std::vector<RecIndexEntry> plots;
    const int64_t common = recCommandWriteMembers(members, plots);
    // The index takes at most RecMaxPlots records: of 150 plots the first 144 are kept.
    if (plots.size() > static_cast<size_t>(RecMaxPlots)) plots.resize(static_cast<size_t>(RecMaxPlots));
    int delivered = 0;
    if (!leader->memoryOnly) {
        // The index has to exist before delivery, since the bundle is packed from it. If writing
        // it fails, the error goes to the leader and nothing is delivered.
        const int r = writeRecIndex(leader->directory, static_cast<int>(common), leader->period(), plots);
        if (r != 0) {
            leader->recordError(0, r, leader->sessionSlave(), RecIndexName);
        } else if (leader->apiTarget && !leader->busy) {
            delivered = deliverResults(sessions, *leader, static_cast<long>(common));
        }
    } else if (leader->apiTarget && !leader->busy) {
        // A memory-only group has no index to wait for; its results come straight from the session
        // buffers.
        delivered = deliverResults(sessions, *leader, static_cast<long>(common));
    }
    // The links are cleared only after delivery. The local `leader` pointer stays usable even when
    // the leader's own link is reset in this loop.
    for (RecSession* s : members) {
        s->setLastRecording(delivered, static_cast<long>(common), delivered != 0 || !leader->apiTarget);
        s->leader = nullptr;
        s->inGroup = false;
        s->finishGroup();
    }
    return static_cast<long>(common);
}

namespace {

// Session k of the plan records slave k's variables: opened, its slave set
// and checked against what it can record. 0, or 1 with the reason.
int recCommandOpenSessions(RecSessionTable& sessions, RecSessionOpener& opener, RecSession& leader,
                           const RecCommandPlan& plan, std::array<bool, RecGroupMaxSessions>& used,
                           std::string& message) {
    char m[80];
    for (size_t k = 0; k < plan.sessionSlaves.size(); ++k) {
        // Session 0 is the leader itself and is not opened; the opener supplies the others.
        RecSession* s = k == 0 ? &leader : opener.openSession(static_cast<int>(k));
        if (s == nullptr) {
            message = "Fail to open the record window";
            return 1;
        }
        sessions[k] = s;
        used[k] = true;
        const int slave = plan.sessionSlaves[k];
        bool defined = false;
        s->driver().withDatabase(
            [&](const XnrDataBase* db) { defined = db != nullptr && !db->isBadSlave(slave); });
        if (!defined) {
            std::snprintf(m, sizeof m, "Slave %ld is not defined in database", static_cast<long>(slave));
            message = m;
            return 1;
        }
        s->windowSlave = slave;
        // Rows of an earlier recording are emptied before the new slave is checked;
        // recCommandAssign fills them after all sessions have passed.
        s->rows.fill({});
        (void)s->checkVariables();
        if (plan.sessionCounts[k] > s->rowLimit) {
            std::snprintf(m, sizeof m, "Slave %ld can record up to  %ld variables", static_cast<long>(slave),
                          static_cast<long>(s->rowLimit));
            message = m;
            return 1;
        }
    }
    // Sessions beyond the plan are closed and their entries set to null, so no later loop over the
    // table reaches them. The test for k > 0 spares the leader if the plan is empty.
    for (size_t k = plan.sessionSlaves.size(); k < sessions.size(); ++k)
        if (k > 0 && sessions[k] != nullptr) {
            opener.closeSession(static_cast<int>(k));
            sessions[k] = nullptr;
        }
    return 0;
}

// The caller's file, options, arrays and variables go to the sessions.
void recCommandAssign(RecSessionTable& sessions, const RecCommandPlan& plan, const std::string& file,
                      int flags, int samples, const std::vector<double*>& arrays) {
    for (size_t k = 0; k < plan.sessionSlaves.size(); ++k) {
        RecSession* s = sessions[k];
        s->callerFile = file;
        s->optionFlags = flags;
        s->callerArrays = !arrays.empty();
        s->arrays.fill(nullptr);
        // The recorder takes at least RecMinSamples; the caller's arrays hold
        // only what the caller asked for.
        s->arrayLength = std::max(samples, 0);
        s->clips.fill(false);
    }
    for (size_t i = 0; i < plan.vars.size(); ++i) {
        const RecCommandPlan::Var& v = plan.vars[i];
        RecSession* s = sessions[static_cast<size_t>(v.session)];
        s->rows[static_cast<size_t>(v.row)] = v.name;
        // Array i belongs to variable i of the plan: for session 1, row 2 it lands in
        // sessions[1]->arrays[2]. A variable without an array keeps null, which deliverResults
        // reports as a failure.
        if (i < arrays.size()) s->arrays[static_cast<size_t>(v.row)] = arrays[i];
    }
}

} // namespace

int startCommandRecording(RecSessionTable& sessions, RecSessionOpener& opener, RecSession& leader,
                          const std::vector<std::string>& names, int rate, int samples,
                          const std::string& file, std::string& message, int flags,
                          const std::vector<double*>& arrays) {
    message = "Start record ok";
    // While busy is set, groupMemberEnded delivers nothing, so a group that ends during its own
    // start hands over no results.
    leader.busy = true;
    RecCommandPlan plan;
    if (planCommandRecording(names, plan, message) != 0) return 1;
    std::array<bool, RecGroupMaxSessions> used{};
    if (recCommandOpenSessions(sessions, opener, leader, plan, used, message) != 0) return 1;
    recCommandAssign(sessions, plan, file, flags, samples, arrays);
    leader.settings.samples = std::max(samples, RecMinSamples);
    leader.settings.rate = std::max(rate, 1);
    leader.settings.circular = false;
    // Stored before the start because deliverResults reads the plan from the leader when the group
    // ends.
    leader.commandPlan = plan;
    // Only this start's own errors refuse it, not one left from before.
    for (size_t k = 0; k < plan.sessionSlaves.size(); ++k)
        sessions[k]->clearError();
    (void)startMultiSession(sessions, leader, true, &used);
    // The first session with an error text supplies the message, and all sessions of the plan are
    // asked to stop, including those that started well.
    for (size_t k = 0; k < plan.sessionSlaves.size(); ++k) {
        const std::string e = sessions[k]->errorText();
        if (e.empty()) continue;
        message = e;
        for (size_t j = 0; j < plan.sessionSlaves.size(); ++j)
            sessions[j]->requestStop(1);
        return 1;
    }
    leader.commandVariables = static_cast<int>(plan.vars.size());
    leader.commandSessions = static_cast<int>(plan.sessionSlaves.size());
    leader.busy = false;
    return 0;
}

int deliverResults(RecSessionTable& sessions, RecSession& leader, long samples) {
    if (samples < 1) return 0;
    const RecCommandPlan& plan = leader.commandPlan;
    // Each of the caller's variables, found in its session's rows.
    struct Found {
        const RecSession* session;
        const RecVar* var;
        size_t row;
    };
    // Holds pointers into the sessions' variable lists, valid only while those lists stay
    // unchanged during this call.
    std::vector<Found> found;
    for (const RecCommandPlan::Var& v : plan.vars) {
        const RecSession* s = sessions[static_cast<size_t>(v.session)];
        if (s == nullptr || static_cast<size_t>(v.row) >= s->variables().size()) continue;
        found.push_back({s, &s->variables()[static_cast<size_t>(v.row)], static_cast<size_t>(v.row)});
    }
    if (leader.callerArrays) {
        bool ok = true;
        for (const Found& f : found) {
            double* out = f.session->arrays[f.row];
            if (out == nullptr) {
                // One missing array makes the whole result a failure, but the remaining arrays are
                // still filled.
                ok = false;
                continue;
            }
            // Never writes past what the caller asked for: with 1000 common samples and an array
            // length of 200, only 200 values are stored.
            for (long i = 0; i < std::min(samples, f.session->arrayLength); ++i) {
                // A value is gathered from up to four 16-bit words, unused ones staying 0. With a
                // drop of 20, out[0] comes from sample 20 of the buffer.
                uint16_t w[4] = {};
                for (int k = 0; k < f.var->words && k < 4; ++k)
                    w[k] = f.session->buffer().word(f.session->drop + i, f.var->offset + k);
                out[i] = recSampleValue(*f.var, w);
            }
        }
        leader.setStatusLine(2, recCommandPad(ok ? "Ok,save to array" : "Fail, save to array"),
                             ok ? RecCommandOkColour : RecCommandFailColour);
        return ok ? 1 : 0;
    }
    if (leader.callerFile.empty()) return 0;
    int result = 1;
    const std::string path = pathInDir(leader.directory, leader.callerFile);
    if ((leader.optionFlags & RecOptionNoText) == 0) {
        std::vector<std::string> names;
        std::vector<RecTextColumn> columns;
        for (const Found& f : found) {
            // The slave number is put in front, as in "3^pos", only when several sessions
            // recorded, since the same name may then occur on two slaves.
            names.push_back(plan.sessionSlaves.size() > 1 ? std::to_string(f.var->slave) + "^" + f.var->name
                                                          : f.var->name);
            columns.push_back({f.var, &f.session->buffer(), f.session->drop});
        }
        const bool ok = writeRecText(path, formatRecText(names, columns, samples, leader.period()),
                                     (leader.optionFlags & RecOptionAppend) != 0);
        leader.setStatusLine(2, recCommandPad((ok ? "Ok, => " : "Fail, => ") + leader.callerFile),
                             ok ? RecCommandOkColour : RecCommandFailColour);
        if (!ok) result = 0;
    }
    // Text table and bundle are independent: a failed table does not stop the bundle, and either
    // failure makes the result 0.
    if ((leader.optionFlags & (RecOptionNoBundle | RecOptionMemoryOnly)) == 0)
        if (writePackedRecord(recCommandWithExtension(leader.callerFile, ".gpp"), leader.directory) != 0)
            result = 0;
    return result;
}
