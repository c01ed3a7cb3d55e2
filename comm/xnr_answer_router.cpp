// Answer routing, scope polling and the main window's notifications of the
// main program's controller-network object.
#include "comm/xnr_answer_router.h"

#include <algorithm>
#include <climits>

#include "comm/xnr_database.h"

namespace {
// Has to be compared before any subtraction: `now - INT64_MIN` would overflow for a positive
// `now`.
constexpr int64_t NeverAnswered = INT64_MIN;
int64_t nowTicks() {
    return COMHAND::Clock::now().time_since_epoch().count();
}
} // namespace

// The base gets false and the link is opened at the end of this body. While a base constructor
// runs, virtual calls do not reach this class's overrides, and the answer times would not be set
// yet.
XnrAnswerRouter::XnrAnswerRouter(WindowPoster& poster, bool openNow, const std::string& dbName,
                                 const std::string& dbDir, const std::string& comFile,
                                 const std::string& secondFile)
    : XnrInt(false, dbName, dbDir, comFile, secondFile), poster_(poster) {
    // Never answered: every slave starts idle.
    for (auto& t : lastAnswerTime_)
        t.store(NeverAnswered);
    setMainProgram(1);
    printlStore().setPoster([this](uint32_t window, uint32_t message, uintptr_t slot) {
        return poster_.post(window, message, slot, 0);
    });
    if (openNow) openCommunication();
}

XnrAnswerRouter::~XnrAnswerRouter() {
    // Closing and stopping the threads belong in this destructor: once it ends, this class's
    // members are gone and virtual calls fall back to the base.
    closeCommunication();
    // The record threads call this object's operations too.
    recordSessions().stopAllThreads();
}

// ---- registration ------------------------------------------------------------------------

void XnrAnswerRouter::setMainWindow(MainParLink* window) {
    // Routing calls into the window under this same lock, so when the setter returns none of those
    // calls is still running in the old window. Null unregisters it.
    std::lock_guard h(hooksMutex_);
    mainWindow_ = window;
}

void XnrAnswerRouter::setScope(int k, ScopeClient* scope) {
    // A number out of range is ignored; a null scope empties its place.
    if (k < 0 || k >= XnrScopeCount) return;
    std::lock_guard h(hooksMutex_);
    scopes_[static_cast<size_t>(k)] = scope;
}

void XnrAnswerRouter::setXyScope(int k, ScopeClient* scope) {
    if (k < 0 || k >= XnrScopeCount) return;
    std::lock_guard h(hooksMutex_);
    xyScopes_[static_cast<size_t>(k)] = scope;
}

void XnrAnswerRouter::setStatusTerminal(MessageTerminal* terminal) {
    std::lock_guard h(hooksMutex_);
    statusTerminal_ = terminal;
    if (terminal != nullptr) terminal->setPrintMode(StatusTerminalPeriodMs, StatusTerminalLines);
}

// ---- request tags and answers ------------------------------------------------------------

bool XnrAnswerRouter::isCurrentRequestId(uint32_t tag) const {
    return tag >= requestIdBase_.load() && tag < requestIdEnd_.load();
}

// Bits 20 to 30 of the base count the rings: 0x00500000 there becomes 0x00600000, and 0x7FF00000
// wraps to 0 with bit 31 kept clear. Answers to requests of the ring just left then fail
// isCurrentRequestId(), and the main window starts its own numbering again to match.
void XnrAnswerRouter::nextMessageRing() {
    const uint32_t base = requestIdBase_.load();
    const uint32_t next = ((((base >> 20) + 1) << 20) & 0x7FF00000u) | TagRingFirst;
    requestIdBase_.store(next);
    requestIdEnd_.store(next + RequestIdSpan);
    std::lock_guard h(hooksMutex_);
    if (mainWindow_ != nullptr) mainWindow_->restartRequestNumbering();
}

// outIndex is the distance from the ring's base, so the tag base + 7 gives 7. An entry whose tag
// belongs to an earlier ring yields false and -1, even though it was found in its slot.
bool XnrAnswerRouter::takeAnswer(uint32_t tag, int slot, AnswerRingEntry& out, int& outIndex) {
    outIndex = -1;
    if (!answerRing_.take(slot, tag, out)) return false;
    if (!isCurrentRequestId(tag)) return false;
    outIndex = static_cast<int>(tag - requestIdBase_.load());
    return true;
}

void XnrAnswerRouter::stateWordHandled(int wordIndex) {
    // Clears the mark that postStateWord() sets, so that the next change of this word is posted
    // again.
    if (wordIndex >= 0 && wordIndex < StateWordPostFlags)
        stateWordPosted_[static_cast<size_t>(wordIndex)] = false;
}

// ---- link state ------------------------------------------------------------------------------

bool XnrAnswerRouter::isLinkIdle(int slave) const {
    // A number past the last slave counts as idle. A negative one asks about the whole link, which
    // is idle when no slave has answered within the limit.
    if (slave >= ComSlaveCount) return true;
    // Twice the answer time-out, converted to the clock's own ticks to match nowTicks(). With 500
    // ms, a slave heard 999 ms ago is still alive and one heard 1000 ms ago is idle.
    const auto limit = std::chrono::duration_cast<Clock::duration>(
                           std::chrono::milliseconds(2 * static_cast<int64_t>(activeSetup().answerTimeoutMs)))
                           .count();
    const int64_t now = nowTicks();
    auto idle = [&](int s) {
        const int64_t t = lastAnswerTime_[static_cast<size_t>(s)].load();
        return t == NeverAnswered || now - t >= limit;
    };
    if (slave >= 0) return idle(slave);
    for (int s = 0; s < ComSlaveCount; ++s)
        if (!idle(s)) return false;
    return true;
}

int XnrAnswerRouter::currentSlaveLocked() const {
    return mainWindow_ != nullptr ? mainWindow_->currentSlave() : -1;
}

// The caller holds the hooks lock. Just a change is posted, and just for the slave the main window
// shows; a value dropped here is not recorded, so it can still be posted once that slave is the
// current one.
void XnrAnswerRouter::notifyModeLocked(int value, int slave) {
    if (mainWindow_ == nullptr || value == postedModeNibble_.load() || slave != mainWindow_->currentSlave())
        return;
    postedModeNibble_.store(value);
    postMain(MsgModeNibble, static_cast<uintptr_t>(value), 0);
}

void XnrAnswerRouter::notifyMode(int value, int slave) {
    std::lock_guard h(hooksMutex_);
    notifyModeLocked(value, slave);
}

// The caller holds the hooks lock, which keeps mainWindow_ in place during the post. False means
// that nobody will receive the message.
bool XnrAnswerRouter::postMain(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (mainWindow_ == nullptr) return false;
    return poster_.post(mainWindow_->windowId(), message, wParam, lParam);
}

int32_t XnrAnswerRouter::lookupVarInfo(const std::string& name, int slave, int& outLength,
                                       uint8_t& outSizeCode, int& outKind, int& outStride) const {
    outLength = 0;
    outStride = 0;
    outKind = 0;
    // The lookup works on a copy, so the caller's name stays as it was.
    std::string copy = name;
    int access = 0, index = -1;
    int32_t address = XnrUndefinedAddress;
    std::lock_guard d(dbMutex_);
    if (!db_) return XnrUndefinedAddress;
    const int r = db_->lookupVarByName(copy, slave, outKind, address, access, index, true, false, true);
    // The narrowing keeps the low 8 bits, so a result of -1 reads as 255 here; the test below uses
    // the full value. Without a database the function has returned before outSizeCode is written.
    outSizeCode = static_cast<uint8_t>(r);
    if (r < 0 || index < 0) return address;
    outLength = std::max(db_->varLength(index, slave), 0);
    outStride = db_->varElementSize(index, slave);
    return address;
}

// ---- answer routing (receive thread, queue lock held) ------------------------------------------

// Hooks lock held.
void XnrAnswerRouter::noteGoodAnswerLocked(int slave) {
    if (slave >= 0 && slave < ComSlaveCount) lastAnswerTime_[static_cast<size_t>(slave)].store(nowTicks());
    if (mainWindow_ == nullptr) return;
    // The third byte carries both parts: 0xC3 gives slave 3 and nibble 12.
    const int s = rx_[2] & 0x1F;
    int nibble = rx_[2] >> 4;
    // Core types below the minimum get the "none" value in place of these bits.
    if (slaveCoreType(s) < MinModeCoreType) nibble = ModeNibbleNone;
    modeNibble_.store(nibble);
    notifyModeLocked(nibble, s);
}

// A good answer's code: the boot bit, else the controller's error number of
// a short answer (a short answer with 0 is a success).
int XnrAnswerRouter::refinedCode() const {
    // The boot bit is tested first, so it hides the error number of a short answer.
    if ((rx_[2] & AnswerBootModeBit) != 0) return ComSlaveInBoot;
    if (rx_[1] == 4) return answerStatus({rx_.data(), 5});
    return 0;
}

std::span<const uint8_t> XnrAnswerRouter::answerPayload(int code) const {
    // The length byte counts three bytes besides the payload: 7 leaves 4 bytes from rx_[3] on. The
    // test for less than 3 keeps the subtraction from wrapping. The result is a view into the
    // receive buffer, not a copy.
    if (code != 0 || rx_[1] < 3) return {};
    return {rx_.data() + 3, static_cast<size_t>(rx_[1]) - 3};
}

// Offers an answer to the scopes, then the XY scopes, the base class, and last the value, ring and
// task list routes. Most of these end the search with 1, but a scope that returns 0 leaves the
// answer to the tests after it.
int XnrAnswerRouter::onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) {
    lastCode_.store(code);
    if (code != 0) {
        // Forgetting the posted nibble lets the next good answer post its mode again, even if it
        // is the same as before the failure.
        postedModeNibble_.store(ModeNibbleNone);
        // A failure of a slave that still answers is a lost frame, not news.
        if (!isLinkIdle(slave)) return 0;
    }
    std::lock_guard h(hooksMutex_);
    if (code == 0) noteGoodAnswerLocked(slave);
    const std::span<const uint8_t> frame{rx_.data(), rx_.size()};
    if (user >= TagScopeFirst && user < TagScopeFirst + XnrScopeCount) {
        ScopeClient* scope = scopes_[user - TagScopeFirst];
        // Within a loop burst the reply goes through takeReply(), otherwise through onReply().
        if (scope != nullptr &&
            (inLoopBurst() ? scope->takeReply(code, frame) : scope->onReply(code, frame)) != 0)
            return 1;
    }
    if (user >= TagXyScopeFirst && user < TagXyScopeFirst + XnrScopeCount) {
        // The answer counts as handled even when this XY place is empty, unlike that of an empty
        // scope place above.
        if (ScopeClient* xy = xyScopes_[user - TagXyScopeFirst]; xy != nullptr) xy->onReply(code, frame);
        return 1;
    }
    // The base class gets the code as received, before refinedCode() changes it, and runs with the
    // hooks lock held.
    if (user < TagRingFirst && (user < TagValueFirst || user >= TagTaskListEnd))
        return COMHAND::onSlaveData(code, user, slave, extra);
    if (code == 0) code = refinedCode();
    if (user < TagValueEnd) {
        // A 32-bit value needs four payload bytes, hence a length of at least 7; otherwise 0 is
        // posted along with the code.
        uint32_t value = 0;
        if (code == 0 && rx_[1] >= 7) value = getFrameWord32(rx_.data() + 3);
        // The message number follows the tag: TagValueFirst + 2 is posted as MsgValueFirst + 2.
        postMain(user - (TagValueFirst - MsgValueFirst), value, code);
    } else if (user >= TagRingFirst) {
        routeToRing(user, code, extra);
    } else {
        routeToTaskList(user, code);
    }
    return 1;
}

void XnrAnswerRouter::afterLoopSend() {
    std::lock_guard h(hooksMutex_);
    for (ScopeClient* s : scopes_)
        if (s != nullptr) s->afterLoopSend();
}

void XnrAnswerRouter::routeToRing(uint32_t user, int code, const ComExtraData& extra) {
    // The answer is stored before it is announced, so the window finds it when the message
    // arrives. A negative slot leaves nothing to announce.
    const int slot = answerRing_.store(user, code, answerPayload(code), extra,
                                       [this](uint32_t tag) { return isCurrentRequestId(tag); });
    if (slot < 0) return;
    // Nobody will take an answer whose announcement was not delivered.
    if (!postMain(MsgAnswer, user, slot)) answerRing_.release(slot, user);
}

void XnrAnswerRouter::routeToTaskList(uint32_t user, int code) {
    if (mainWindow_ == nullptr) return;
    // The tag packs row and chunk as row x 100 + chunk: 203 past the first tag is row 2, at offset
    // 3 x TaskListChunkBytes.
    const uint32_t n = user - TagTaskListFirst;
    const int row = static_cast<int>(n / 100);
    const int offset = static_cast<int>(n % 100) * TaskListChunkBytes;
    mainWindow_->taskListReply(row, offset, answerPayload(code), code == LinkNoAnswer ? ComFail : code);
}

// ---- idle pass and status words ----------------------------------------------------------------

void XnrAnswerRouter::onIdle() {
    {
        // The queue lock comes before the hooks lock, the order in which the receive thread takes
        // them while routing; the reverse could deadlock. A paused link skips the base class's
        // idle work too.
        std::lock_guard q(queueMutex_);
        if (paused_.load()) return;
        std::lock_guard h(hooksMutex_);
        // The first scope polled rotates, so that no scope starves the others.
        for (int step = 0; step < XnrScopeCount; ++step) {
            // Moves on to the next occupied place: with scopes 0 and 2 of four in use, the start
            // alternates between them. With none in use the index comes full circle.
            scopeIndex_ = (scopeIndex_ + 1) % XnrScopeCount;
            if (scopes_[static_cast<size_t>(scopeIndex_)] != nullptr) break;
        }
        for (int i = 0; i < XnrScopeCount; ++i)
            if (ScopeClient* s = scopes_[static_cast<size_t>((scopeIndex_ + i) % XnrScopeCount)]) s->poll();
        for (ScopeClient* xy : xyScopes_)
            if (xy != nullptr) xy->poll();
    }
    // Called after the block above has released both locks.
    COMHAND::onIdle();
}

void XnrAnswerRouter::onVarUpdate(int slave, int wordIndex, uint16_t word) {
    COMHAND::onVarUpdate(slave, wordIndex, word);
    // The extra idle pass, and with it scope polling, waits until no tagged request is pending.
    if (pendingOfMode(ReqTagged) == 0) onIdle();
    postStateWord(wordIndex);
}

void XnrAnswerRouter::postStateWord(int wordIndex) {
    std::lock_guard h(hooksMutex_);
    if (mainWindow_ == nullptr || wordIndex < 0 || wordIndex >= StateWordPostFlags) return;
    const XnrWindowId window = mainWindow_->stateWordWindow();
    if (window == 0 || wordIndex >= mainWindow_->stateWordWindowCount()) return;
    // exchange() tests and sets in one step, so two threads cannot both post the same word.
    auto& posted = stateWordPosted_[static_cast<size_t>(wordIndex)];
    // One post per word until the window handled it.
    if (posted.exchange(true)) return;
    // A failed post takes the mark back; otherwise the word would stay blocked with no message for
    // the window to handle.
    if (!poster_.post(window, MsgStateWord, static_cast<uintptr_t>(wordIndex), 0)) posted = false;
}

// ---- link events ------------------------------------------------------------------------------

void XnrAnswerRouter::onLinkEvent(int flag, int code, int slave) {
    // A slave that answered recently leaves the window as it is. For -1 this asks whether the
    // whole link is silent.
    if (isLinkIdle(slave)) {
        std::lock_guard h(hooksMutex_);
        const int current = currentSlaveLocked();
        if (mainWindow_ != nullptr && (slave == -1 || slave == current)) {
            mainWindow_->requestStateRefresh();
            notifyModeLocked(ModeNibbleNone, current);
        }
    }
    COMHAND::onLinkEvent(flag, code, slave);
}

void XnrAnswerRouter::onSlavesChanged() {
    COMHAND::onSlavesChanged();
    std::lock_guard h(hooksMutex_);
    if (mainWindow_ == nullptr) return;
    mainWindow_->requestStateRefresh();
    postMain(MsgLinkOpened, 0, 0);
    // The current slave passes the slave test in notifyModeLocked(), so the shown mode is cleared
    // unless "none" was posted last.
    notifyModeLocked(ModeNibbleNone, currentSlaveLocked());
}

void XnrAnswerRouter::onOpened() {
    {
        std::lock_guard h(hooksMutex_);
        if (mainWindow_ != nullptr) {
            mainWindow_->updateTitle();
            postMain(MsgLinkOpened, 0, 0);
        }
    }
    // The inner block ends first, so the base class runs without the hooks lock.
    COMHAND::onOpened();
}

// The main window's menu follows the link's state.
void XnrAnswerRouter::onLinkFailure(bool) {
    std::lock_guard h(hooksMutex_);
    // The same message reports opening and failure, so its receiver cannot take it as proof of an
    // open link.
    postMain(MsgLinkOpened, 0, 0);
}

void XnrAnswerRouter::notifyLoaders() {
    {
        std::lock_guard h(hooksMutex_);
        if (mainWindow_ != nullptr) mainWindow_->notifyLoaders();
    }
    COMHAND::notifyLoaders();
}

void XnrAnswerRouter::showMessage(const std::string& text, const std::string& prefix, int kind, long, long) {
    std::lock_guard h(hooksMutex_);
    // Without a status terminal the message is not logged to the main window either.
    if (statusTerminal_ == nullptr) return;
    messageText_ = prefix + text;
    messageColour_ = kind;
    statusTerminal_->printLine(messageText_, messageColour_);
    if (mainWindow_ != nullptr) mainWindow_->logControllerMessage(messageText_);
}

// ---- pause and resume --------------------------------------------------------------------------

int XnrAnswerRouter::waitIdle(int flag) {
    // Set before the drain, so that onIdle() stops polling scopes while the base class waits for
    // the queue to empty.
    paused_.store(true);
    // No lock of ours across the drain: the receive thread routes meanwhile.
    const int result = COMHAND::waitIdle(flag);
    std::lock_guard h(hooksMutex_);
    for (ScopeClient* s : scopes_)
        if (s != nullptr) s->setActiveCount(0);
    for (int k = 0; k < XnrScopeCount; ++k) {
        ScopeClient* xy = xyScopes_[static_cast<size_t>(k)];
        if (xy == nullptr) continue;
        // An XY scope's count is saved for resume() to put back; the plain scopes return to their
        // configured count instead.
        xySavedCounts_[static_cast<size_t>(k)] = xy->activeCount();
        xy->setActiveCount(0);
    }
    if (mainWindow_ == nullptr) return result;
    if (flag != 0) mainWindow_->onLinkLost();
    // The last-but-one argument tells the task list the direction: 0 here for the pause, 1 in
    // resume().
    if (const XnrWindowId tasks = mainWindow_->taskListWindow(); tasks != 0)
        poster_.post(tasks, MsgPollingResumed, 0, 0);
    return result;
}

void XnrAnswerRouter::resume() {
    paused_.store(false);
    {
        std::lock_guard h(hooksMutex_);
        notifyModeLocked(ModeNibbleNone, currentSlaveLocked());
    }
    // The hooks lock is released around the base call and taken again for the rest.
    XnrInt::resume();
    std::lock_guard h(hooksMutex_);
    if (mainWindow_ != nullptr)
        if (const XnrWindowId tasks = mainWindow_->taskListWindow(); tasks != 0)
            poster_.post(tasks, MsgPollingResumed, 1, 0);
    // Words posted before the pause and not yet handled may be posted again from here on.
    for (auto& posted : stateWordPosted_)
        posted = false;
    for (ScopeClient* s : scopes_)
        if (s != nullptr) s->setActiveCount(s->configuredCount());
    for (int k = 0; k < XnrScopeCount; ++k)
        if (ScopeClient* xy = xyScopes_[static_cast<size_t>(k)])
            xy->setActiveCount(xySavedCounts_[static_cast<size_t>(k)]);
}
