// Registry, poll order, request joining and answer splitting of the
// parameter window.
#include "mainwin/poll_planner.h"

#include <algorithm>
#include <chrono>

#include "comm/frames.h"
#include "comm/model_table.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"

namespace {

constexpr int SlaveLists = 32;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int clampSlave(int s) {
    return s >= 0 && s < SlaveLists ? s : 0;
}

// Round robin over the 32 lists, up to `take` entries of a list per turn.
void appendRoundRobin(std::array<std::vector<int32_t>, SlaveLists>& lists, int take,
                      std::vector<PollOrderEntry>& out) {
    std::array<size_t, SlaveLists> next{};
    bool placed = true;
    while (placed) {
        placed = false;
        for (int s = 0; s < SlaveLists; ++s) {
            auto& list = lists[static_cast<size_t>(s)];
            size_t& n = next[static_cast<size_t>(s)];
            for (int t = 0; t < take && n < list.size(); ++t, ++n) {
                out.push_back({static_cast<int16_t>(s), list[n]});
                placed = true;
            }
        }
    }
}

} // namespace

std::vector<PollOrderEntry> buildPollOrder(std::span<const PollCandidate> widgets, int quota) {
    std::array<std::vector<int32_t>, SlaveLists> singles, arrays;
    for (size_t k = 0; k < widgets.size(); ++k) {
        auto& lists = widgets[k].elementCount < 2 ? singles : arrays;
        lists[static_cast<size_t>(clampSlave(widgets[k].slave))].push_back(static_cast<int32_t>(k));
    }
    std::vector<PollOrderEntry> out;
    out.reserve(widgets.size());
    appendRoundRobin(singles, std::max(quota, 1), out);
    appendRoundRobin(arrays, 1, out);
    return out;
}

uint32_t decodeSingleValue(std::span<const uint8_t> data) {
    std::array<uint8_t, 4> b{};
    std::copy_n(data.begin(), std::min<size_t>(data.size(), 4), b.begin());
    return getFrameWord32(b.data());
}

int decodeGroupAnswer(std::span<const uint8_t> data, std::span<const int> widths,
                      std::vector<GroupMemberValue>& out) {
    out.clear();
    size_t at = 0;
    for (int w : widths) {
        const size_t width = static_cast<size_t>(w == 2 || w == 8 ? w : 4);
        if (at + width > data.size()) return FrameAnswerSizeError;
        GroupMemberValue v;
        v.width = static_cast<int>(width);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), width, v.raw.begin());
        if (width == 2) {
            v.value =
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v.raw[0] | v.raw[1] << 8)));
        } else {
            v.value = static_cast<uint32_t>(v.raw[0]) | static_cast<uint32_t>(v.raw[1]) << 8 |
                      static_cast<uint32_t>(v.raw[2]) << 16 | static_cast<uint32_t>(v.raw[3]) << 24;
        }
        out.push_back(v);
        at += width;
    }
    return at == data.size() ? 0 : FrameAnswerSizeError;
}

// ---- registry ---------------------------------------------------------------------------------

ParPoller::ParPoller(XnrAnswerRouter* net, Hooks* hooks) : net_(net), hooks_(hooks) {}

ParPoller::~ParPoller() = default;

void ParPoller::registryChanged() {
    pos_ = 0;
    orderValid_ = false;
    if (net_ != nullptr) net_->nextMessageRing();
}

void ParPoller::renumberFrom(int k) {
    for (int i = k; i < count_; ++i)
        registry_[static_cast<size_t>(i)]->tag = i;
}

bool ParPoller::registerWidget(XNROBJ* widget) {
    if (widget == nullptr || count_ >= WidgetRegistryMax) return false;
    widget->tag = count_;
    registry_[static_cast<size_t>(count_++)] = widget;
    registryChanged();
    return true;
}

void ParPoller::unregisterWidget(XNROBJ* widget) {
    const int k = findWidget(widget);
    if (k < 0) return;
    std::copy(registry_.begin() + k + 1, registry_.begin() + count_, registry_.begin() + k);
    registry_[static_cast<size_t>(--count_)] = nullptr;
    renumberFrom(k);
    registryChanged();
}

void ParPoller::removeWidgets(int first, int end) {
    if (first < 0 || first >= count_ || end < 1 || end > count_ || first >= end) return;
    for (int i = first; i < end; ++i)
        delete registry_[static_cast<size_t>(i)];
    std::copy(registry_.begin() + end, registry_.begin() + count_, registry_.begin() + first);
    const int removed = end - first;
    std::fill(registry_.begin() + count_ - removed, registry_.begin() + count_, nullptr);
    count_ -= removed;
    renumberFrom(first);
    registryChanged();
}

void ParPoller::deleteAll() {
    if (count_ > 0) removeWidgets(0, count_);
}

int ParPoller::findWidget(const XNROBJ* widget) const {
    for (int i = 0; i < count_; ++i)
        if (registry_[static_cast<size_t>(i)] == widget) return i;
    return -1;
}

void ParPoller::suspendWidgets(const XnrOwnerWindow* owner, int flag) {
    for (int i = 0; i < count_; ++i)
        if (registry_[static_cast<size_t>(i)]->owner() == owner)
            registry_[static_cast<size_t>(i)]->suspended = flag;
}

void ParPoller::setWidgetsPage(const XnrOwnerWindow* owner, int page) {
    for (int i = 0; i < count_; ++i)
        if (registry_[static_cast<size_t>(i)]->owner() == owner)
            registry_[static_cast<size_t>(i)]->page = static_cast<int8_t>(page);
}

// ---- polling ----------------------------------------------------------------------------------

void ParPoller::rebuildOrder() {
    std::vector<PollCandidate> c(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        const XNROBJ* w = registry_[static_cast<size_t>(i)];
        c[static_cast<size_t>(i)] = {w->slave(), w->elementCount};
    }
    order_ = buildPollOrder(c, groupQuota);
    orderValid_ = true;
    orderBase_ = net_->requestIdBase();
    pos_ = 0;
}

int ParPoller::maxPending() const {
    return net_->maxPendingInRange(net_->requestIdBase(), net_->requestIdEnd(), 0, ComSlaveCount);
}

void ParPoller::pollWidgets() {
    for (int i = 0; i < count_; ++i)
        registry_[static_cast<size_t>(i)]->updateLamp();
    if (net_ == nullptr || net_->paused()) return;
    // Requests are made only while the link is open, switched on and its
    // medium there (a USB link waits for its adapter); else the link state
    // is shown.
    if (!net_->linkReady()) {
        showLinkState();
        return;
    }
    if (lastQueueResult_ == ComEcatNoSlave && nowMs() - lastQueueMs_ > QueueRetryAfterMs) {
        lastQueueResult_ = 0;
        net_->onIdle();
        return;
    }
    if (lastState_ != LinkStateGood) {
        lastState_ = LinkStateGood;
        if (hooks_ != nullptr) hooks_->showLinkState(LinkStateGood);
    }
    if (count_ == 0) return;
    const int p = maxPending();
    if (p >= currentLimit_) return;
    if (groupQuota == 0)
        pollSimple(currentLimit_);
    else
        pollGroups();
    // After a failed answer every widget is asked again at the next step.
    if (net_->lastCode() != 0)
        for (int i = 0; i < count_; ++i)
            registry_[static_cast<size_t>(i)]->refreshCounter =
                registry_[static_cast<size_t>(i)]->refreshDivider;
}

void ParPoller::pollSimple(int limit) {
    int made = 0;
    pos_ %= count_;
    for (int visited = 0; visited < count_ && made < limit; ++visited) {
        const int r = registry_[static_cast<size_t>(pos_)]->poll(PollOwnRequest);
        if (r != PollNotDue && r != PollOtherGroup) ++made;
        pos_ = (pos_ + 1) % count_;
    }
}

void ParPoller::pollGroups() {
    if (!orderValid_ || orderBase_ != net_->requestIdBase() || order_.size() != static_cast<size_t>(count_))
        rebuildOrder();
    const uint32_t base = net_->requestIdBase(), end = net_->requestIdEnd();
    pos_ %= static_cast<int>(order_.size());
    size_t visited = 0;
    int p = 0;
    // Polling pauses while the window falls behind with the answers already
    // announced, so that the answer ring is never overrun by its own requests.
    while (p < currentLimit_ && visited < order_.size() && net_->answersWaiting() < AnswersWaitingPause) {
        const PollOrderEntry e = order_[static_cast<size_t>(pos_)];
        XNROBJ* w = registry_[static_cast<size_t>(e.index)];
        const int r = w->poll(PollGroupStart);
        if (r != PollNotDue) p = net_->pendingInRange(base, end, w->currentSlave);
        if (r == PollJoinGroup) {
            lastQueueResult_ = sendGroup(visited, w, e.index);
            lastQueueMs_ = nowMs();
            p = net_->pendingInRange(base, end, w->currentSlave);
        } else {
            advance();
            ++visited;
        }
    }
}

// Gathers the due neighbours of `first` (same slave) and queues one list read.
int ParPoller::sendGroup(size_t& visited, XNROBJ* first, int firstIndex) {
    const int s = first->currentSlave;
    ComExtraData extra;
    std::array<uint32_t, ComExtraWordsMax> addresses{};
    auto add = [&](XNROBJ* w, int index) {
        addresses[extra.count] = static_cast<uint32_t>(w->address);
        extra.words[extra.count++] = static_cast<uint16_t>(index);
    };
    add(first, firstIndex);
    advance();
    ++visited;
    const int quota = std::min(groupQuota, ComExtraWordsMax);
    while (visited < order_.size() && extra.count < quota) {
        const PollOrderEntry e = order_[static_cast<size_t>(pos_)];
        XNROBJ* w = registry_[static_cast<size_t>(e.index)];
        const int r = w->poll(s);
        if (r == PollOtherGroup) break; // asked again from the group start
        advance();
        ++visited;
        if (r == PollJoinGroup)
            add(w, e.index);
        else if (r != PollNotDue)
            break; // an array sent its own read
    }
    ComFrame f{};
    const bool extended = isExtendedAddressedCore(net_->slaveCoreType(s));
    int rc = buildReadVarsFrame(f, addresses.data(), extra.count, s, extended);
    if (rc == 0)
        rc = net_->putwait(f, net_->requestIdBase() + static_cast<uint32_t>(firstIndex), ReqTagged, {},
                           nullptr, nullptr, false, false, &extra);
    if (rc != 0 && (net_->isLinkIdle(s) || rc == ComEcatNoSlave))
        failMembers({extra.words.data(), extra.count}, rc);
    return rc;
}

// ---- answers ----------------------------------------------------------------------------------

void ParPoller::failMembers(std::span<const uint16_t> members, int error) {
    for (uint16_t k : members)
        if (XNROBJ* w = widget(k)) w->onReply(0, error);
}

void ParPoller::onAnswer(uint32_t tag, int slot) {
    if (net_ == nullptr || !net_->hasDatabase()) return;
    AnswerRingEntry e;
    int k = -1;
    if (!net_->takeAnswer(tag, slot, e, k)) return;
    XNROBJ* w = widget(k);
    if (w == nullptr) return;
    lastSlot_ = slot;
    const std::span<const uint8_t> data{
        e.payload.data(), static_cast<size_t>(std::clamp<int32_t>(e.payloadLength, 0, AnswerPayloadBytes))};
    if (e.extra.count > 0) {
        answerGroup({e.extra.words.data(), std::min<size_t>(e.extra.count, ComExtraWordsMax)}, data, e.code);
        return;
    }
    if (e.code != 0) {
        currentLimit_ = PendingLimitAfterError;
        w->onReply(0, e.code);
        return;
    }
    uint32_t value = 0;
    if (w->elementCount < 2 && data.size() < 5)
        value = decodeSingleValue(data);
    else
        w->storeRaw(data);
    currentLimit_ = normalPendingLimit;
    w->onReply(value, 0);
}

void ParPoller::answerGroup(std::span<const uint16_t> members, std::span<const uint8_t> data, int error) {
    if (error == 0) {
        std::vector<int> widths;
        widths.reserve(members.size());
        for (uint16_t k : members) {
            const XNROBJ* w = widget(k);
            widths.push_back(w != nullptr ? accessWidth(static_cast<uint32_t>(w->address),
                                                        net_->slaveCoreType(w->currentSlave))
                                          : 4);
        }
        std::vector<GroupMemberValue> values;
        error = decodeGroupAnswer(data, widths, values);
        if (error == 0) {
            currentLimit_ = normalPendingLimit;
            for (size_t i = 0; i < members.size(); ++i) {
                XNROBJ* w = widget(members[i]);
                if (w == nullptr) continue;
                if (values[i].width == 8) w->storeRaw(values[i].raw);
                w->onReply(values[i].value, 0);
            }
            return;
        }
        ++mismatched_;
    }
    currentLimit_ = PendingLimitAfterError;
    failMembers(members, error);
}

// ---- link state -------------------------------------------------------------------------------

int ParPoller::linkState() const {
    if (!net_->isOpen() || !net_->commEnabled()) return ComNotAvailable;
    if (!net_->linkReady()) return ComNoUsb;
    return LinkStateGood;
}

void ParPoller::showLinkState() {
    const int state = linkState();
    if (hooks_ != nullptr) hooks_->showLinkState(state);
    if (state == lastState_) return;
    lastState_ = state;
    onLinkLost();
    if (hooks_ != nullptr) hooks_->requestStateRefresh();
    net_->notifyLoaders();
}

void ParPoller::onLinkLost() {
    for (int i = 0; i < count_; ++i)
        registry_[static_cast<size_t>(i)]->notifyChange();
    if (net_ != nullptr) net_->discardAnswers();
    SlaveReplyCodes.fill(-1);
    if (hooks_ != nullptr) hooks_->linkLostHandled();
}
