#pragma once
// Group recordings: several sessions on different slaves sampled to fit one
// another, started together, aligned on a common start time. And the split of
// a command's variable list ("slave^name") over the sessions.
#include <cstdint>
#include <string>
#include <vector>

constexpr int RecGroupMaxSessions = 9;

// Group factors from the members' base rates (truncated to integers): the
// fastest rate over each rate, which must be an integer. 0, or 22 with
// `badMember` the member whose rate does not divide and `fastest` the rate.
int recGroupFactors(const std::vector<double>& rates, std::vector<int>& factors, int& badMember,
                    long& fastest);

// A member's rate divider from the leader's factor and divider: -1 when none
// fits exactly (error 23).
int recMemberDivider(int leaderFactor, int leaderDivider, int memberFactor);

// One member of an ended group, for the alignment.
struct RecGroupMember {
    bool hasResult = false; // a nonzero collect result
    uint32_t startTime = 0; // "rec_start_t"
    int divider = 1;
    int factor = 1;
    int64_t received = 0; // samples received in total
    int64_t requested = 0;
    bool wrapped = false;
    // out
    int64_t drop = 0;
    bool misaligned = false; // error 18 with `offset`
    long offset = 0;
};
// Leading samples to drop per member (members without a result are left).
void recAlignGroup(std::vector<RecGroupMember>& members);

// A command's variables spread over sessions.
struct RecCommandPlan {
    struct Var {
        int slave = 0;
        std::string name;
        int session = 0;
        int row = 0;
    };
    std::vector<Var> vars;          // in the caller's order
    std::vector<int> sessionSlaves; // slave of session k
    std::vector<int> sessionCounts; // variables of session k
};
// 0, or 1 with the message ("slave id=%ld is out of range 0..%ld in variable
// %s", "Too mach different slaves, maximum is %ld").
int planCommandRecording(const std::vector<std::string>& names, RecCommandPlan& plan, std::string& message);
