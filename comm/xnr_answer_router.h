#pragma once
// The headless body of the main program's controller-network object: it
// routes the answers of tagged requests by their user word to the main
// window's widgets (through the answer ring and message 4024), to the scopes,
// the X-Y scopes and the task list, polls the scopes on every idle pass of the
// receive loop, and tells the main window about link, mode and slave changes
// by posted messages only: it never waits on a window.
//
// The windows it serves are reached through small interfaces that the main
// window, the scopes and the terminals implement; the window layer supplies
// the poster (myXNR in comm/ui).
//
// Threads: onSlaveData, onIdle, onVarUpdate and onLinkEvent run on the receive
// thread under the driver's queue lock (onIdle, and onLinkEvent for a broken
// own answer, also on a waiting caller's thread that takes its own answer,
// never beside the receive thread); the setters and the answer taking run
// on the GUI thread. The registered objects are guarded by one lock that is
// held only around their calls, never across a wait of the driver.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "comm/answer_ring.h"
#include "comm/xnr_int.h"

// Window messages this object posts.
enum : uint32_t {
    MsgAnswer = 4024,       // wParam: request tag, lParam: answer-ring slot
    MsgValueFirst = 4024,   // 4024-6071: a value answer, message = tag - 28744
    MsgStateWord = 5024,    // wParam: status-word index
    MsgSlaveMessage = 5025, // wParam: slave
    MsgModeNibble = 18124,  // wParam: mode nibble or 255
    MsgLinkOpened = 18224,
    MsgPollingResumed = 19124, // wParam: 1 resumed, 0 paused
};

// User words (request tags) and what answers them.
constexpr uint32_t TagScopeFirst = 24576;   // 8 scopes
constexpr uint32_t TagXyScopeFirst = 24596; // 8 X-Y scopes
constexpr uint32_t TagValueFirst = 32768;   // 2048 value posts
constexpr uint32_t TagValueEnd = 34816;
constexpr uint32_t TagTaskListFirst = 34816; // task list: row x 100 + chunk
constexpr uint32_t TagTaskListEnd = 65536;
constexpr uint32_t TagRingFirst = 0x80000; // answers through the ring
constexpr uint32_t RequestIdSpan = 16384;
constexpr int TaskListChunkBytes = 240;
constexpr int XnrScopeCount = 8;
constexpr int StatusTerminalPeriodMs = 50;
constexpr int StatusTerminalLines = 500;
constexpr uint8_t ModeNibbleNone = 255;
constexpr int MinModeCoreType = 10; // older cores carry no mode in the slave byte
constexpr int StateWordPostFlags = 256;

using XnrWindowId = uint32_t; // 0: no window

// Queues a window message; any thread. False when the window is gone.
class WindowPoster {
  public:
    virtual ~WindowPoster() = default;
    virtual bool post(XnrWindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// What the main window's parameter-window base gives the network object. The
// receive thread calls it: each call only queues or takes the window's own
// short locks.
class MainParLink {
  public:
    virtual ~MainParLink() = default;
    virtual XnrWindowId windowId() const = 0;
    virtual XnrWindowId stateWordWindow() const = 0; // 0 when not open
    virtual int stateWordWindowCount() const = 0;    // its number of words
    virtual XnrWindowId taskListWindow() const = 0;  // 0 when not open
    virtual int currentSlave() const = 0;
    virtual void requestStateRefresh() = 0;
    virtual void updateTitle() = 0;
    virtual void notifyLoaders() = 0;
    virtual void logControllerMessage(const std::string& line) = 0;
    virtual void onLinkLost() = 0;
    // The request tags moved to a new range: number requests afresh.
    virtual void restartRequestNumbering() = 0;
    // A task-list answer: row, byte offset in its table, payload and code
    // (156 for an answer still pending). Takes the task-list lock itself.
    virtual void taskListReply(int row, int offset, std::span<const uint8_t> payload, int code) = 0;
};

// A scope or X-Y scope as the network object drives it.
class ScopeClient {
  public:
    virtual ~ScopeClient() = default;
    virtual void poll() = 0;
    // Nonzero when the answer was the scope's own.
    virtual int onReply(int code, std::span<const uint8_t> frame) = 0;
    // The same from the receive loop during a burst of answers: the scope may
    // keep the answer and decode it in afterLoopSend, once the requests it
    // queued meanwhile are on the line.
    virtual int takeReply(int code, std::span<const uint8_t> frame) { return onReply(code, frame); }
    virtual void afterLoopSend() {}
    virtual int activeCount() const = 0;
    virtual void setActiveCount(int count) = 0;
    virtual int configuredCount() const = 0;
};

// The terminal that shows the controllers' text messages.
class MessageTerminal {
  public:
    virtual ~MessageTerminal() = default;
    virtual void setPrintMode(int periodMs, int lines) = 0;
    // colourKind: the entry of the program's message colour table.
    virtual void printLine(const std::string& text, int colourKind) = 0;
};

class XnrAnswerRouter : public XnrInt {
  public:
    // The driver in main-program mode; opens the link at the end when
    // openNow is set, so that no receive thread sees a half-built object.
    XnrAnswerRouter(WindowPoster& poster, bool openNow, const std::string& dbName, const std::string& dbDir,
                    const std::string& comFile, const std::string& secondFile);
    ~XnrAnswerRouter() override;

    // ---- registration (GUI thread; null clears) ----------------------------------------
    void setMainWindow(MainParLink* window);
    void setScope(int k, ScopeClient* scope);
    void setXyScope(int k, ScopeClient* scope);
    void setStatusTerminal(MessageTerminal* terminal);

    // ---- request tags and answers --------------------------------------------------------
    uint32_t requestIdBase() const { return requestIdBase_.load(); }
    uint32_t requestIdEnd() const { return requestIdEnd_.load(); }
    bool isCurrentRequestId(uint32_t tag) const;
    // Moves the tag range to the next 1 MB step; answers still carrying tags
    // of the old range are then stale.
    void nextMessageRing();
    // Takes the answer a 4024 announced (wParam, lParam). True with the entry
    // and its widget index (tag - base) for an answer of the current range;
    // false for a stale or already taken one, which is freed all the same.
    bool takeAnswer(uint32_t tag, int slot, AnswerRingEntry& out, int& outIndex);
    // Frees every stored answer (the window dropped its queued 4024s).
    void discardAnswers() { answerRing_.clear(); }
    int answersWaiting() const { return answerRing_.waiting(); }
    int answerRingHead() const { return answerRing_.head(); }
    uint32_t droppedAnswers() const { return answerRing_.dropped(); }
    int lastCode() const { return lastCode_.load(); }
    // The upper four bits of the slave byte of the last good answer (the
    // port it came through), or 255.
    int modeNibble() const { return modeNibble_.load(); }
    // The state-word window handled its 5024 for this word.
    void stateWordHandled(int wordIndex);

    // ---- link state ---------------------------------------------------------------------
    // Whether the slave's last good answer is at least twice the setup's
    // time-out old; for -1, whether that holds for every slave.
    bool isLinkIdle(int slave) const;
    // Posts a changed mode nibble of the current slave to the main window;
    // the locked form is the one in use, this one is kept for callers outside a hook.
    void notifyMode(int value, int slave);
    bool paused() const { return paused_.load(); }
    // Address or -100; states included. outSizeCode: the lookup's result as a
    // byte (16 for a state); outLength and outStride 0 when absent or a state.
    int32_t lookupVarInfo(const std::string& name, int slave, int& outLength, uint8_t& outSizeCode,
                          int& outKind, int& outStride) const;

    // ---- driver slots ----------------------------------------------------------------
    void onIdle() override;
    int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) override;
    void afterLoopSend() override;
    void onVarUpdate(int slave, int wordIndex, uint16_t word) override;
    void onLinkEvent(int flag, int code, int slave) override;
    void onSlavesChanged() override;
    void onOpened() override;
    void onLinkFailure(bool failed) override;
    void notifyLoaders() override;
    void showMessage(const std::string& text, const std::string& prefix, int kind, long word1,
                     long word2) override;
    int waitIdle(int flag) override;
    void resume() override;

  private:
    void noteGoodAnswerLocked(int slave);
    int refinedCode() const;
    std::span<const uint8_t> answerPayload(int code) const;
    void routeToRing(uint32_t user, int code, const ComExtraData& extra);
    void routeToTaskList(uint32_t user, int code);
    void postStateWord(int wordIndex);
    bool postMain(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void notifyModeLocked(int value, int slave);
    int currentSlaveLocked() const;

    WindowPoster& poster_;
    mutable std::recursive_mutex hooksMutex_; // the registered objects below
    MainParLink* mainWindow_ = nullptr;
    std::array<ScopeClient*, XnrScopeCount> scopes_{};
    std::array<ScopeClient*, XnrScopeCount> xyScopes_{};
    std::array<int, XnrScopeCount> xySavedCounts_{};
    MessageTerminal* statusTerminal_ = nullptr;
    std::string messageText_;
    int messageColour_ = 0;
    int scopeIndex_ = 0; // queue lock

    std::atomic<uint32_t> requestIdBase_{TagRingFirst};
    std::atomic<uint32_t> requestIdEnd_{TagRingFirst + RequestIdSpan};
    AnswerRing answerRing_;
    std::array<std::atomic<int64_t>, ComSlaveCount> lastAnswerTime_;
    std::atomic<int> lastCode_{0};
    std::atomic<int> modeNibble_{ModeNibbleNone};
    std::atomic<int> postedModeNibble_{ModeNibbleNone};
    std::atomic<bool> paused_{false};
    std::array<std::atomic<bool>, StateWordPostFlags> stateWordPosted_{};
};
