#pragma once
// The widget registry of the parameter window and its polling on the 5 ms
// tick, kept free of windows so that tests drive it directly.
//
// Single values of one slave are joined into one read of a list of addresses
// (at most GroupQuota per read); arrays send their own block reads. Every
// request is queued without waiting under the tag of its first widget plus
// the network object's tag base, and the number of this window's requests in
// flight per slave is held at the current pending limit: 3 normally, 1 after
// a failed answer until an answer succeeds again. A group read carries the
// registry indices of its members in the request's extra data, which the
// answer brings back, so the answer is split without any lookup.
//
// Registry changes and rebinding move the tag range on: answers to requests
// made before are then stale and dropped by the network object.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mainwin/xnr_obj.h"

class XnrAnswerRouter;

constexpr int WidgetRegistryMax = 2000;
constexpr int PendingLimitNormal = 3;
constexpr int PendingLimitAfterError = 1;
constexpr int GroupQuotaDefault = 20;
constexpr int AnswersWaitingPause = 64; // unhandled answers that pause polling
constexpr int QueueRetryAfterMs = 500;  // an EtherCAT refusal this old runs the idle step
constexpr int LinkStateGood = 0;

// ---- pure steps ----------------------------------------------------------------------------

struct PollCandidate {
    int slave = 0;
    int elementCount = 1;
};
struct PollOrderEntry {
    int16_t slave = 0;
    int32_t index = 0;
};
// Single values first, slave after slave in turns of up to `quota` widgets
// each, so that neighbours can share one read; then the arrays, one per slave
// per turn. Registry order is kept within a slave. Slaves outside 0-31 count
// as slave 0.
std::vector<PollOrderEntry> buildPollOrder(std::span<const PollCandidate> widgets, int quota);

// A single answer's value: the first four data bytes as two 16-bit
// little-endian words, high word first (missing bytes read 0).
uint32_t decodeSingleValue(std::span<const uint8_t> data);

struct GroupMemberValue {
    uint32_t value = 0;
    std::array<uint8_t, 8> raw{}; // the member's bytes (8-byte members take their value here)
    int width = 4;
};
// Splits a mixed-size list answer by member widths (2, 4 or 8 bytes, plain
// little-endian). 0, or FrameAnswerSizeError (114) when the widths do not use
// the data up exactly.
int decodeGroupAnswer(std::span<const uint8_t> data, std::span<const int> widths,
                      std::vector<GroupMemberValue>& out);

// ---- the registry and its poller -----------------------------------------------------------

class ParPoller {
  public:
    struct Hooks {
        virtual ~Hooks() = default;
        virtual void showLinkState(int /*state*/) {}
        virtual void linkLostHandled() {}
        virtual void requestStateRefresh() {}
    };

    ParPoller(XnrAnswerRouter* net, Hooks* hooks);
    ~ParPoller();
    ParPoller(const ParPoller&) = delete;
    ParPoller& operator=(const ParPoller&) = delete;

    // The widget's tag becomes its index. False (and nothing done) when the
    // registry is full. A registered widget goes one of two ways: removeWidgets
    // and deleteAll delete it; unregisterWidget gives it back to the window
    // that made it, which deletes it (the tool windows list their own widgets
    // here so that the main window's poll reads them).
    bool registerWidget(XNROBJ* widget);
    // Removes it, moving the following ones down and renumbering their tags.
    void unregisterWidget(XNROBJ* widget);
    // Deletes widgets [first, end) and closes the gap; nothing on a bad range.
    void removeWidgets(int first, int end);
    // Deletes every registered widget.
    void deleteAll();
    int findWidget(const XNROBJ* widget) const;
    int count() const { return count_; }
    XNROBJ* widget(int k) const { return k >= 0 && k < count_ ? registry_[static_cast<size_t>(k)] : nullptr; }
    void suspendWidgets(const XnrOwnerWindow* owner, int flag);
    void setWidgetsPage(const XnrOwnerWindow* owner, int page);

    // The 5 ms step: lamps, then requests as the pending limit allows, or the
    // link state while the link cannot carry them.
    void pollWidgets();
    // Message 4024: the answer in ring slot `slot` for request tag `tag`.
    void onAnswer(uint32_t tag, int slot);
    // Every widget loses its value; queued answers are dropped; every
    // slave's reply code becomes -1.
    void onLinkLost();

    int groupQuota = GroupQuotaDefault; // 0: every widget sends its own read
    int normalPendingLimit = PendingLimitNormal;
    int currentPendingLimit() const { return currentLimit_; }
    int lastLinkState() const { return lastState_; }

  private:
    void renumberFrom(int k);
    void registryChanged();
    void rebuildOrder();
    void pollSimple(int limit);
    void pollGroups();
    int sendGroup(size_t& visited, XNROBJ* first, int firstIndex);
    void advance() { pos_ = count_ > 0 ? (pos_ + 1) % static_cast<int>(order_.size()) : 0; }
    void failMembers(std::span<const uint16_t> members, int error);
    void answerGroup(std::span<const uint16_t> members, std::span<const uint8_t> data, int error);
    int linkState() const;
    void showLinkState();
    int maxPending() const;

    XnrAnswerRouter* net_;
    Hooks* hooks_;
    std::array<XNROBJ*, WidgetRegistryMax> registry_{};
    int count_ = 0;
    std::vector<PollOrderEntry> order_;
    bool orderValid_ = false;
    uint32_t orderBase_ = 0; // the tag base the order was built under
    int pos_ = 0;
    int currentLimit_ = PendingLimitNormal;
    int lastSlot_ = 0;
    int lastState_ = LinkStateGood;
    int lastQueueResult_ = 0;
    int64_t lastQueueMs_ = 0;
    uint32_t mismatched_ = 0;
};
