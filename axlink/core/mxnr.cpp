#include "axlink/core/mxnr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

#include "axlink/core/api_handles.h"
#include "comm/comm_constants.h"
#include "comm/ethernet_link.h"
#include "comm/frames.h"

namespace {

constexpr const char* MxnrSetupFile = "comaxlink.sav";
constexpr const char* MxnrDbStateFile = "wddbaxlink.sav";
constexpr size_t MxnrDataOffset = 6; // a message frame's first data byte
constexpr uint32_t MxnrPaletteFlag = 0x02000000;

std::atomic<ApiColourLookup> mxnrColourLookup{nullptr};
std::atomic<ApiStatusPoster> mxnrStatusPoster{nullptr};

uint32_t mxnrColourOf(int index) {
    const ApiColourLookup lookup = mxnrColourLookup.load();
    return lookup != nullptr ? lookup(index) : MxnrPaletteFlag | static_cast<uint32_t>(index & 0xFF);
}

// Copies a text into a fixed field, cut to fit and always terminated.
void mxnrCopyText(char* to, size_t size, const char* from) {
    const size_t n = strnlen(from, size - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

// A client's event. Its own lock and condition rather than the platform's
// futex event: a close must wake every wait on it, whatever kind it is, and a
// wait must tell a close from a set.
class MxnrClientEvent {
  public:
    MxnrClientEvent(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

    // 0 signalled, 1 timed out, -1 closed before or during the wait.
    int wait(long timeoutMs) {
        std::unique_lock g(mutex_);
        const auto ready = [this] { return closed_ || set_; };
        if (timeoutMs < 0)
            changed_.wait(g, ready);
        else if (!changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
            return 1;
        if (closed_) return -1;
        if (!manualReset_) set_ = false;
        return 0;
    }
    void set() {
        {
            std::lock_guard g(mutex_);
            set_ = true;
        }
        if (manualReset_)
            changed_.notify_all();
        else
            changed_.notify_one();
    }
    void close() {
        {
            std::lock_guard g(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool set_;
    bool closed_ = false;
};

// The events the library made and has not closed. Never destroyed: a
// client's event may be closed, or set by a receive thread, during exit.
ApiHandleTable<MxnrClientEvent>& mxnrEvents() {
    static auto* table = new ApiHandleTable<MxnrClientEvent>;
    return *table;
}

} // namespace

void setApiColourLookup(ApiColourLookup lookup) {
    mxnrColourLookup.store(lookup);
}
void setApiStatusPoster(ApiStatusPoster poster) {
    mxnrStatusPoster.store(poster);
}

void MXNR::StatusRelay::postStatus(uint32_t message, intptr_t parameter) {
    if (const ApiStatusPoster poster = mxnrStatusPoster.load()) poster(&owner_, message, parameter);
    std::lock_guard w(windowMutex_);
    if (window_ != nullptr) window_->postStatus(message, parameter);
}

void MXNR::StatusRelay::postLoggerCount(uint32_t count, bool wrapped) {
    std::lock_guard w(windowMutex_);
    if (window_ != nullptr) window_->postLoggerCount(count, wrapped);
}

void MXNR::StatusRelay::setWindow(ComStatusSink* window) {
    std::lock_guard w(windowMutex_);
    window_ = window;
}

namespace {
std::mutex mxnrStatusPageMutex;
ApiStatusWindowPage mxnrStatusPage;
ApiStatusWindowPage mxnrStatusWindowPage() {
    std::lock_guard g(mxnrStatusPageMutex);
    return mxnrStatusPage;
}
} // namespace

void setApiStatusWindowPage(const ApiStatusWindowPage& page) {
    std::lock_guard g(mxnrStatusPageMutex);
    mxnrStatusPage = page;
}

int MXNR::showStatusWindow() {
    const ApiStatusWindowPage page = mxnrStatusWindowPage();
    return page.open != nullptr ? page.open(*this) : -1;
}

void MXNR::closeComWindows() {
    if (const ApiStatusWindowPage page = mxnrStatusWindowPage(); page.close != nullptr) page.close(*this);
}

void MXNR::attachStatusWindow(ComStatusSink* window) {
    relay_.setWindow(window);
    // The window took the driver's posts over as it opened, and gave them up
    // as it went: they come to the relay again.
    setStatusSink(&relay_);
    if (window == nullptr && notifyState() != 0) relay_.postStatus(MsgStatusKind, 0);
}

ApiEventHandle apiCreateEvent(bool manualReset, bool initiallySet) {
    try {
        return mxnrEvents().add(std::make_shared<MxnrClientEvent>(manualReset, initiallySet));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int apiWaitEvent(ApiEventHandle event, long timeoutMs) {
    // Held for the wait: a close from another thread meanwhile frees nothing
    // under it, and wakes it with -1.
    const std::shared_ptr<MxnrClientEvent> e = mxnrEvents().find(event);
    return e ? e->wait(timeoutMs) : -1;
}

bool apiSetEvent(ApiEventHandle event) {
    const std::shared_ptr<MxnrClientEvent> e = mxnrEvents().find(event);
    if (!e) return false;
    e->set();
    return true;
}

bool apiCloseEvent(ApiEventHandle event) {
    const std::shared_ptr<MxnrClientEvent> e = mxnrEvents().remove(event);
    if (!e) return false;
    e->close();
    return true;
}

bool apiIsEvent(ApiEventHandle event) {
    return mxnrEvents().find(event) != nullptr;
}

// ---- object ------------------------------------------------------------------------------

MXNR::MXNR(const std::string& dbName, const std::string& dbDir)
    : XnrInt(false, dbName, dbDir, MxnrSetupFile, MxnrDbStateFile) {
    // No history runs until the client starts one.
    stopHistory();
    setStatusSink(&relay_);
}

MXNR::~MXNR() {
    // The receive thread calls this object's operations until the link is closed.
    closeCommunication();
    std::lock_guard s(slotMutex_);
    for (ApiEventSlot& slot : slots_) {
        apiCloseEvent(slot.event);
        slot.event = nullptr;
    }
}

// ---- driver operations -------------------------------------------------------------------

void MXNR::showMessage(const std::string& text, const std::string& title, int colour, long, long) {
    std::lock_guard t(textMutex_);
    const size_t prefix = std::min(title.size(), sizeof nextText_ - 1);
    std::memcpy(nextText_, title.data(), prefix);
    const size_t body = std::min(text.size(), sizeof nextText_ - 1 - prefix);
    std::memcpy(nextText_ + prefix, text.data(), body);
    nextText_[prefix + body] = 0;
    nextColour_ = mxnrColourOf(colour);
}

void MXNR::onMessageCode(int message) {
    // Called on the receive thread with the message frame in the receive buffer.
    pushMessage(message, rx_.data(), std::min<size_t>(rx_.size(), size_t{rx_[1]} + 1));
}

void MXNR::pushMessage(int code, const uint8_t* frame, size_t frameBytes) {
    char text[ApiMessageTextBytes];
    uint32_t colour;
    {
        std::lock_guard t(textMutex_);
        mxnrCopyText(text, sizeof text, nextText_);
        colour = nextColour_;
    }
    ApiMsgDataRec words{};
    const size_t length = frameBytes >= 2 ? frame[1] : 0;
    if (length > MxnrDataOffset) {
        const size_t fit =
            std::min(length, frameBytes) > MxnrDataOffset ? std::min(length, frameBytes) - MxnrDataOffset : 0;
        words.count = static_cast<int32_t>(
            std::min<size_t>(std::min(length - MxnrDataOffset, fit) / 4, ApiMessageWords));
    }
    for (int i = 0; i < words.count; ++i)
        words.data[i] =
            static_cast<int32_t>(getFrameWord32(frame + MxnrDataOffset + 4 * static_cast<size_t>(i)));
    const int candidate = words.count > 0 ? words.data[0] : code;

    ApiMsgDataRec entryWords{};
    {
        std::lock_guard r(ringMutex_);
        ApiMessage& entry = ring_[static_cast<size_t>(write_)];
        std::memcpy(entry.text, text, sizeof text);
        entry.colour = colour;
        entry.code = code;
        // Words from the count on keep what the entry held before.
        entry.words.count = words.count;
        std::copy_n(words.data, words.count, entry.words.data);
        entryWords = entry.words;
        write_ = (write_ + 1) % ApiRingEntries;
        if (write_ == read_) {
            read_ = (read_ + 1) % ApiRingEntries;
            ++lost_;
        }
        ringEvent_.set();
    }

    if (code == eventCode_.load() && words.count > 0 && static_cast<unsigned>(candidate) < ApiEventSlots) {
        std::lock_guard s(slotMutex_);
        ApiEventSlot& slot = slots_[static_cast<size_t>(candidate)];
        std::memcpy(slot.text, text, sizeof text);
        slot.words.count = words.count;
        std::copy_n(words.data, words.count, slot.words.data);
        apiSetEvent(slot.event);
    }

    std::lock_guard a(callbackA_);
    if (printl_ != nullptr && code == msgCodeFilter_) printl_(text, static_cast<int>(colour), &entryWords);
}

void MXNR::onStateKind(uint8_t attribute, int32_t kind) {
    std::lock_guard a(callbackA_);
    if (stEvnt_ != nullptr) stEvnt_(attribute, kind);
}

void MXNR::onStatusWords() {
    XnrInt::onStatusWords();
    std::lock_guard b(callbackB_);
    if (puUpd_ != nullptr) puUpd_(rx_.data());
}

// ---- ring ----------------------------------------------------------------------------------

int MXNR::waitOnMsgP(int* code, char* text, int* colour, ApiMsgDataRec* data, int* lost, long timeoutMs) {
    if (timeoutMs != 0 && !deleted_.load() && ringEvent_.wait(timeoutMs) != plat::WaitResult::Signalled)
        return ApiMsgTimeout;
    // The deletion's wake-up goes on to the next waiter.
    if (deleted_.load()) ringEvent_.set();
    std::lock_guard r(ringMutex_);
    if (read_ == write_) return ApiMsgEmpty;
    const ApiMessage& entry = ring_[static_cast<size_t>(read_)];
    if (code != nullptr) *code = entry.code;
    if (text != nullptr) mxnrCopyText(text, ApiMessageTextBytes, entry.text);
    if (colour != nullptr) *colour = static_cast<int>(entry.colour);
    if (data != nullptr) *data = entry.words;
    if (lost != nullptr) {
        *lost = lost_;
        lost_ = 0;
    }
    read_ = (read_ + 1) % ApiRingEntries;
    if (read_ == write_)
        ringEvent_.reset();
    else
        ringEvent_.set();
    return ApiMsgTaken;
}

void MXNR::releaseWaitMessage() {
    ringEvent_.set();
}

void MXNR::markDeleted() {
    deleted_.store(true);
    ringEvent_.set();
}

// ---- slots ---------------------------------------------------------------------------------

int MXNR::insertEvent(int slot, ApiEventHandle event) {
    if (static_cast<unsigned>(slot) >= ApiEventSlots) return ApiSlotBad;
    if (event != nullptr && event != apiNoSignalEvent() && !apiIsEvent(event)) return ApiEventUnknown;
    std::lock_guard s(slotMutex_);
    slots_[static_cast<size_t>(slot)].event = event;
    return 0;
}

ApiEventHandle MXNR::getEvent(int slot, int* result) {
    if (static_cast<unsigned>(slot) >= ApiEventSlots) {
        *result = ApiSlotBad;
        return nullptr;
    }
    *result = 0;
    std::lock_guard s(slotMutex_);
    return slots_[static_cast<size_t>(slot)].event;
}

int MXNR::closeEvent(int slot) {
    if (static_cast<unsigned>(slot) >= ApiEventSlots) return ApiSlotBad;
    std::lock_guard s(slotMutex_);
    ApiEventSlot& entry = slots_[static_cast<size_t>(slot)];
    if (entry.event != nullptr) {
        // The no-signal mark is no event and cannot be closed.
        if (!apiCloseEvent(entry.event)) return ApiSlotCloseFailed;
    }
    entry.event = nullptr;
    return 0;
}

int MXNR::getLastEventData(int slot, char* text, ApiMsgDataRec* data) {
    if (static_cast<unsigned>(slot) >= ApiEventSlots) return ApiSlotBad;
    std::lock_guard s(slotMutex_);
    const ApiEventSlot& entry = slots_[static_cast<size_t>(slot)];
    if (text != nullptr) mxnrCopyText(text, ApiMessageTextBytes, entry.text);
    if (data != nullptr) *data = entry.words;
    return 0;
}

// ---- callbacks -----------------------------------------------------------------------------

void MXNR::setStEvntCallback(ApiStEvntCallback fn) {
    std::lock_guard a(callbackA_);
    stEvnt_ = fn;
}

void MXNR::setPrintlCallback(ApiPrintlCallback fn, int codeFilter) {
    std::lock_guard a(callbackA_);
    printl_ = fn;
    msgCodeFilter_ = codeFilter;
}

void MXNR::setPuUpdCallback(ApiPuUpdCallback fn) {
    std::lock_guard b(callbackB_);
    puUpd_ = fn;
}

// ---- the id-byte peer ----------------------------------------------------------------------

MXNRPCU::MXNRPCU(const std::string& dbName, const std::string& dbDir, uint8_t idByte)
    : MXNR(dbName, dbDir), id_(idByte) {}

int MXNRPCU::readChecked(uint8_t* buffer, size_t count, long timeoutMs, bool check, uint8_t sum) {
    if (count == 2 || rx_[0] != id_) return XnrInt::readChecked(buffer, count, timeoutMs, check, sum);
    // The peer's frames carry no sum: the rest of the frame is one byte shorter.
    const int rc = XnrInt::readChecked(buffer, count > 0 ? count - 1 : 0, timeoutMs, false, 0);
    // The peer answers with its id byte whatever start byte the request had:
    // the answer completes the slave's awaited request.
    if (rc == 0) rx_[0] = awaitedStartByte(rx_[2] & 0x1F);
    return rc;
}

void MXNRPCU::ethernetTerminalOpened(EternetCore& terminal) {
    MXNR::ethernetTerminalOpened(terminal);
    terminal.ring().setMarkedFrames(id_, -1);
}

int MXNRPCU::readFrame(void* reader, long timeoutMs, bool check) {
    const int rc = XnrInt::readFrame(reader, timeoutMs, check);
    if (rx_[0] == id_ && (rc == 0 || rc == LinkBadSum)) return 0;
    return rc;
}
