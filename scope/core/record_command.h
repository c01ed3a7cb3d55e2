#pragma once
// Sessions recording as one group, and recordings started by a command (the
// controller language's "record", the API): the group start, the group end
// that aligns the members on a common start time and writes one index, the
// command's spread of its variables over sessions, and the delivery of the
// result (text table, bundle, or the caller's arrays).
//
// GUI thread only: the members' record threads only step their sessions.
#include <array>
#include <string>
#include <vector>

#include "scope/core/record_session.h"

constexpr int RecOptionAppend = 1; // append the text table to an existing file
constexpr int RecOptionNoBundle = 2;
constexpr int RecOptionMemoryOnly = 4; // no file at all
constexpr int RecOptionNoText = 8;
constexpr int RecOptionUpdVars = 1 << 16;

using RecSessionTable = std::array<RecSession*, RecGroupMaxSessions>;

// Opens and closes session windows for a command recording.
class RecSessionOpener {
  public:
    virtual ~RecSessionOpener() = default;
    // The session's window (made when missing); null when it cannot be had.
    virtual RecSession* openSession(int session) = 0;
    virtual void closeSession(int session) = 0;
};

// Starts the selected sessions (null: every existing one) as one group led by
// `leader`. The result of the last member's start, or 1 after an error.
int startMultiSession(RecSessionTable& sessions, RecSession& leader, bool apiTarget,
                      const std::array<bool, RecGroupMaxSessions>* selection);

// Message 1724 of a group member. -1 while other members still record; else
// the common sample count written (0 when nothing was).
long groupMemberEnded(RecSessionTable& sessions, RecSession& member, int result);

// A command recording from session 0 (`leader`): names "slave^name" or a
// name alone (slave 0); arrays, when given, one per name. 0 with "Start
// record ok", or 1 with the reason in `message`.
int startCommandRecording(RecSessionTable& sessions, RecSessionOpener& opener, RecSession& leader,
                          const std::vector<std::string>& names, int rate, int samples,
                          const std::string& file, std::string& message, int flags,
                          const std::vector<double*>& arrays);

// Text table, bundle or caller arrays of an ended command recording; the
// delivery result (1 done, 0 failed).
int deliverResults(RecSessionTable& sessions, RecSession& leader, long samples);
