#pragma once
// The API library's network object: the full controller-network driver plus
// what a client program reads of the controllers' own traffic:
//  - a ring of the last messages (at most 199 held; the oldest is dropped and
//    counted when it is full), read by waitOnMsgP with a time-out;
//  - 200 event slots: a message of the object's event code whose first data
//    word is a slot number fills that slot and sets the client's event;
//  - three client callbacks, called on the driver's receive thread.
//
// Locks: the ring lock, the slot lock, callback lock A (state and print
// callbacks) and callback lock B (status-word callback), each held only while
// copying or while its callback runs, never two at once. The next-message text
// has a short lock of its own: the driver announces lines from several threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "comm/com_status_sink.h"
#include "comm/xnr_int.h"
#include "platform/sys/event.h"

constexpr int ApiRingEntries = 200;
constexpr int ApiEventSlots = 200;
constexpr int ApiMessageWords = 8;
constexpr size_t ApiMessageTextBytes = 152; // text fields, terminator included
constexpr size_t ApiNextTextBytes = 300;
constexpr int ApiDefaultEventCode = 1;

// waitOnMsgP's results.
constexpr int ApiMsgTaken = 0;
constexpr int ApiMsgTimeout = 5;
constexpr int ApiMsgEmpty = -2;
// Slot operations' results.
constexpr int ApiSlotBad = -2;
constexpr int ApiSlotCloseFailed = -3;
constexpr int ApiEventUnknown = -1; // an event the library did not make, or has closed

// The count and data words of a message: the 36-byte record the client gets
// (the same type as the library header's, so the callbacks' types agree).
#ifndef AXL_MSG_DATA_DEFINED
#define AXL_MSG_DATA_DEFINED
extern "C" {
typedef struct ApiMsgData {
    int count;
    int data[8];
} ApiMsgData;
}
#endif
using ApiMsgDataRec = ApiMsgData;
static_assert(sizeof(ApiMsgDataRec) == 36);

struct ApiMessage {
    char text[ApiMessageTextBytes] = {};
    uint32_t colour = 0;
    int32_t code = 0;
    ApiMsgDataRec words{};
};

// A client event: an event of the platform layer handed over as an opaque
// handle (a token of the library's event table, never the event's address).
// 0 marks a free slot, -1 a slot that is filled without a signal.
using ApiEventHandle = void*;
inline ApiEventHandle apiNoSignalEvent() {
    return reinterpret_cast<ApiEventHandle>(intptr_t{-1});
}

struct ApiEventSlot {
    ApiEventHandle event = nullptr;
    char text[ApiMessageTextBytes] = {};
    ApiMsgDataRec words{};
};

using ApiStEvntCallback = void (*)(int value, int type);
using ApiPrintlCallback = void (*)(const char* text, int colour, const ApiMsgDataRec* data);
using ApiPuUpdCallback = void (*)(const unsigned char* frame);

// Colour of a colour index of the driver's lines (palette-relative). The
// library registers the program's colour table; without it the index itself
// marked palette-relative.
using ApiColourLookup = uint32_t (*)(int index);
void setApiColourLookup(ApiColourLookup lookup);

// The events the library hands its clients (create/wait/close helpers). A
// handle the library did not make, or has closed, is refused and never used.
// Null when there is no memory.
ApiEventHandle apiCreateEvent(bool manualReset, bool initiallySet);
// 0 signalled, 1 timed out, -1 a bad handle or one closed during the wait
// (a close wakes every wait on the event).
int apiWaitEvent(ApiEventHandle event, long timeoutMs);
bool apiSetEvent(ApiEventHandle event);
// False for a handle that is no (open) event, such as 0 or the no-signal mark.
bool apiCloseEvent(ApiEventHandle event);
bool apiIsEvent(ApiEventHandle event);

class MXNR;
// Where the network objects' status posts go (the GUI thread's window while
// it runs; null: nowhere). Called on the driver's threads: must only queue.
using ApiStatusPoster = void (*)(MXNR* object, uint32_t message, intptr_t parameter);
void setApiStatusPoster(ApiStatusPoster poster);

// The driver's status window as the library runs it (on its GUI thread):
// open makes the object's window or brings it forward (0, or -1 when it
// cannot be made); close takes it before the object goes.
struct ApiStatusWindowPage {
    int (*open)(MXNR& object) = nullptr;
    void (*close)(MXNR& object) = nullptr;
};
// Without a registration the object has no status window.
void setApiStatusWindowPage(const ApiStatusWindowPage& page);

class MXNR : public XnrInt {
  public:
    // The driver over "comaxlink.sav" and "wddbaxlink.sav"; the port stays closed.
    MXNR(const std::string& dbName, const std::string& dbDir);
    ~MXNR() override;

    // ---- message ring ----------------------------------------------------------------------
    // Any pointer may be null. timeoutMs: 0 no wait, negative without limit.
    int waitOnMsgP(int* code, char* text, int* colour, ApiMsgDataRec* data, int* lost, long timeoutMs);
    // Wakes one waiter (which finds the ring empty unless a message came).
    void releaseWaitMessage();
    // deleteXNR has taken the object: every waiter of the ring returns, now
    // and later, and no window opens for it any more (calls that still hold
    // it finish with it).
    void markDeleted();
    bool deleted() const { return deleted_.load(); }

    // ---- event slots -----------------------------------------------------------------------
    void setEventCode(int code) { eventCode_.store(code); }
    // ApiSlotBad, ApiEventUnknown, or 0 with the event (or 0, or the no-signal mark) in the slot.
    int insertEvent(int slot, ApiEventHandle event);
    // The slot's event (null when free), or the bad-slot mark.
    ApiEventHandle getEvent(int slot, int* result);
    int closeEvent(int slot);
    // text: at least ApiMessageTextBytes when not null.
    int getLastEventData(int slot, char* text, ApiMsgDataRec* data);

    // ---- callbacks -------------------------------------------------------------------------
    void setStEvntCallback(ApiStEvntCallback fn);
    void setPrintlCallback(ApiPrintlCallback fn, int codeFilter);
    void setPuUpdCallback(ApiPuUpdCallback fn);

    // ---- what the exports keep in the object ------------------------------------------------
    std::atomic<int> lastResult{0};
    std::atomic<int> active{0};

    // ---- the status window -------------------------------------------------------------------
    // 0 when the object's status window is open (made or brought forward),
    // -1 when it cannot be (no window in this build, or it failed).
    int showStatusWindow();
    void openStatusWindow() override { showStatusWindow(); }
    void closeComWindows() override;
    // The open status window takes the driver's status posts for itself;
    // the object's own relay to the GUI thread stays beside it, so that the
    // GUI thread still hears of the driver's notify state. Null: the window
    // has gone (what the relay missed meanwhile is posted again).
    void attachStatusWindow(ComStatusSink* window);

    // ---- driver operations -----------------------------------------------------------------
    // The next message's text and colour (every announced line).
    void showMessage(const std::string& text, const std::string& title, int colour, long word1,
                     long word2) override;
    // A controller message was announced: into the ring, a slot, the print callback.
    void onMessageCode(int message) override;
    void onStateKind(uint8_t attribute, int32_t kind) override;
    void onStatusWords() override;

    // A message as the receive thread hands it over (the frame's length byte
    // and its data bytes from byte 6 on); onMessageCode uses the receive buffer.
    void pushMessage(int code, const uint8_t* frame, size_t frameBytes);

  private:
    class StatusRelay : public ComStatusSink {
      public:
        explicit StatusRelay(MXNR& owner) : owner_(owner) {}
        void postStatus(uint32_t message, intptr_t parameter) override;
        void postLoggerCount(uint32_t count, bool wrapped) override;
        void setWindow(ComStatusSink* window);

      private:
        MXNR& owner_;
        std::mutex windowMutex_;
        ComStatusSink* window_ = nullptr;
    };
    StatusRelay relay_{*this};

    std::mutex textMutex_;
    char nextText_[ApiNextTextBytes] = {};
    uint32_t nextColour_ = 0;

    std::mutex ringMutex_;
    std::array<ApiMessage, ApiRingEntries> ring_{};
    int write_ = 0;
    int read_ = 0;
    int lost_ = 0;
    plat::Event ringEvent_{false, false};
    std::atomic<bool> deleted_{false};

    std::mutex slotMutex_;
    std::array<ApiEventSlot, ApiEventSlots> slots_{};
    std::atomic<int> eventCode_{ApiDefaultEventCode};

    std::mutex callbackA_;
    ApiStEvntCallback stEvnt_ = nullptr;
    ApiPrintlCallback printl_ = nullptr;
    int msgCodeFilter_ = 0;
    std::mutex callbackB_;
    ApiPuUpdCallback puUpd_ = nullptr;
};

// A network object for a peer that marks its frames with an id byte in place
// of the start byte and sends them without a trailing sum.
class MXNRPCU : public MXNR {
  public:
    MXNRPCU(const std::string& dbName, const std::string& dbDir, uint8_t idByte);
    uint8_t idByte() const { return id_; }

    int readChecked(uint8_t* buffer, size_t count, long timeoutMs, bool check, uint8_t sum) override;
    int readFrame(void* reader, long timeoutMs, bool check) override;
    // The Ethernet link learns the id byte: such frames end one byte early.
    void ethernetTerminalOpened(EternetCore& terminal) override;

  private:
    const uint8_t id_;
};
