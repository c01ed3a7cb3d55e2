// The tool windows that the main window's parameter part hosts for the
// firmware, tuning and scope services: the RAM/flash parameter window, the
// DSP memory view, the State window, the encoder-resolution window, the X-Y
// scope, the flash-page and loader windows, and up to four filter windows
// whose parameters are polled here. Each opener brings an open window to the
// front and otherwise creates it; a window that cannot be created says so with
// its failure text. Windows that close themselves ask for it by a message and
// are deleted here.
//
// GUI thread only; the State, X-Y scope and encoder-resolution slots are
// changed under their locks (the network object's threads read nothing of
// them, but their windows ask for their end from their own close path).
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "comm/frames.h"
#include "comm/model_table.h"
#include "comm/ui/my_xnr.h"
#include "firmware/firmware_services.h"
#include "kestra/main_window.h"
#include "mainwin/axis_var_table.h"
#include "platform/sys/user_prompt.h"
#include "scope/scope_services.h"
#include "toolkit/os_error.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/enc_res_win.h"
#include "tuning/ui/filter_wnd.h"

namespace {

constexpr plat::Colorref ServicesToolBackground = 0xEBD2DC;
// Window 0, row 0 has 513 x 64 = 32832, and window 3, row 63 has 516 x 64 + 63 = 33087, so the end
// is exclusive.
constexpr uint32_t ServicesFilterTagFirst = 32832; // (k + 513) x 64 + row
constexpr uint32_t ServicesFilterTagEnd = 33088;
constexpr int ServicesFilterRows = 64;
// The replies are numbered in the same way: window 0, row 0 is 4088 and window 3, row 63 is 4343,
// one below the end.
constexpr unsigned ServicesFilterReplyFirst = 4088; // 4024 + 64 (k + 1) + row
constexpr unsigned ServicesFilterReplyEnd = 4344;
constexpr int ServicesFilterPollEvery = 5;
constexpr uint32_t ServicesFloatAddressBit = 1u << 29;
constexpr plat::Colorref ServicesFilterValueColour = 0x960000;
constexpr plat::Colorref ServicesFilterErrorColour = 255;
constexpr const char* ServicesFilterErrorText = "Com err";
constexpr unsigned ServicesSlaveMessage = 5025;
constexpr unsigned ServicesPortMessage = 18124;

template <class W> void servicesRaise(W* w) {
    // Restoring comes first, so that a minimised window is visible again when it is brought to the
    // front.
    w->show(plat::SwRestore);
    w->setForeground();
}

// The window in `slot`, taken out under its lock (deleted outside it).
template <class W> std::unique_ptr<W> servicesTake(std::mutex& lock, std::unique_ptr<W>& slot) {
    // The slot is empty and the lock released before the caller destroys the window, so a
    // destructor that needs the same lock would not block on it.
    std::lock_guard g(lock);
    return std::move(slot);
}

// Makes a loader window of type W in `slot` (set before its creation, as
// the window clears it when it goes) and creates it; what create answered.
template <class W>
int servicesMakeLoader(SBOOT*& slot, myXNR* net, const char* title, uint32_t style, const plat::Rect& rect) {
    // The window gets the slot's address, not just its value, so the slot must outlive it. The
    // slots used here are members of the main window.
    auto* x = new W(&slot, net);
    slot = x;
    return x->create(BootDialogClassName, title, style, rect);
}

} // namespace

// ---- openers ---------------------------------------------------------------------------------------

void mywindow::openBse(int slave) {
    if (scope != nullptr) scope->stop(1);
    // An open window is reused: it comes to the front and refreshes only if it accepts the slave.
    if (bse_ != nullptr) {
        servicesRaise(bse_);
        if (bse_->selectSlave(slave) == 0) bse_->refresh();
        return;
    }
    // The slot is filled before create runs, and the window knows its address so that it can clear
    // it on destruction. That is why a raw pointer is used and why a failed window is deleted here
    // by hand.
    auto* w = new BSE(&bse_, netObject_, this, slave);
    bse_ = w;
    if (w->create(this, BseClassName, plat::WsOverlappedWindow | plat::WsVisible, BseCreateRect) == 0) {
        delete w; // clears the slot
        bse_ = nullptr;
    }
}

void mywindow::notifyBse(int slave) {
    if (bse_ == nullptr) return;
    // The list is rebuilt before the selection, so that the slave is looked for among the current
    // rows.
    bse_->rebuildSlaveList();
    if (bse_->selectSlave(slave) == 0) bse_->refresh();
}

void mywindow::openMemoryView() {
    if (memDsp_ != nullptr) {
        servicesRaise(memDsp_.get());
        return;
    }
    // The window is held locally until create succeeds. On failure it is destroyed at the return
    // and the slot stays empty, so the next call tries again.
    auto w = std::make_unique<MEMDSP>(this, netObject_, this);
    if (w->create("mainclA", "mainclA", MemDspTitle, plat::WsOverlappedWindow | plat::WsVisible,
                  MemDspCreateRect) == 0)
        return;
    memDsp_ = std::move(w);
}

void mywindow::refreshMemoryView() {
    if (memDsp_ != nullptr) memDsp_->refresh();
}

void mywindow::openStateWindow() {
    // The lock is held through the whole opening, creation included. A std::mutex cannot be taken
    // twice by one thread, so nothing called from here may lock it again.
    std::lock_guard g(stateWinMutex_);
    if (stateWin_ != nullptr) {
        servicesRaise(stateWin_.get());
        return;
    }
    auto w = std::make_unique<StateWin>(this, this, netObject_);
    // The slave is set before the window is created, and the saved state is restored before the
    // window goes into its slot.
    w->slave = context_.currentAxis;
    plat::CreateParams p;
    p.className = StateWinClassName;
    p.title = StateWinTitle;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = StateWinCreateRect;
    if (!w->create(p)) {
        showOsError(StateWinOpenFailText, plat::MbIconError);
        return;
    }
    w->restoreState(StateWinSettingsFile);
    stateWin_ = std::move(w);
    noteStateWindow();
}

// Called with stateWinMutex_ held.
void mywindow::noteStateWindow() {
    // Copies of the window's word count and id, stored atomically so that they can be read without
    // the mutex. Both are 0 when no State window is open. They have to be renewed whenever the
    // slot or the window's contents change.
    stateWordWindowWords_.store(stateWin_ != nullptr ? stateWin_->wordCount() : 0);
    stateWordWindowId_.store(stateWin_ != nullptr ? stateWin_->windowId() : 0);
}

void mywindow::setStateWindowSlave(int slave) {
    std::lock_guard g(stateWinMutex_);
    if (stateWin_ == nullptr) return;
    stateWin_->slave = slave;
    // Reloading for another slave can change the number of words, so the published values are
    // renewed afterwards.
    stateWin_->reload();
    noteStateWindow();
}

void mywindow::openEncoderResolution() {
    std::lock_guard g(encResMutex_);
    if (encRes_ != nullptr) {
        servicesRaise(encRes_.get());
        return;
    }
    // The slot is assigned only after a successful create, so a window in it has been created.
    auto w = std::make_unique<EncResSetUp>(this, netObject_, axisTable_, ServicesToolBackground);
    if (w->create("mainclA", EncResTitle, plat::WsOverlappedWindow | plat::WsVisible, EncResCreateRect) ==
        0) {
        showOsError(EncResOpenFailText, plat::MbIconError);
        return;
    }
    encRes_ = std::move(w);
}

void mywindow::openXyScope() {
    std::lock_guard g(xyScopeMutex_);
    if (xyScope_ != nullptr) {
        servicesRaise(xyScope_.get());
        return;
    }
    auto w = std::make_unique<xyGenScope>(this, netObject_, ServicesToolBackground);
    if (w->create("scopeClxy", XyScopeTitle, plat::WsOverlappedWindow | plat::WsVisible,
                  {100, 100, 700, 600}) == 0) {
        showOsError(XyScopeOpenFailText, plat::MbIconError);
        return;
    }
    xyScope_ = std::move(w);
}

// The flash-page and loader windows by their command: each in its own slot,
// which the window clears when it goes.
void mywindow::openLoaderWindow(unsigned command) {
    struct Kind {
        unsigned command;
        const char* title;
        const char* failText;
        plat::Rect rect;
        uint32_t style;
        int (*make)(SBOOT*&, myXNR*, const char*, uint32_t, const plat::Rect&);
    };
    // The order of this table fixes the slots: entry k uses loaders_[k]. Only the flash window
    // adds a thick frame, which makes it resizable.
    static const Kind kinds[LoaderWindowCount] = {
        {CmdBootTables, "", TablesOpenFailText, LoaderCreateRect, 0, &servicesMakeLoader<PTB>},
        {CmdBootId, "", LoadIdOpenFailText, LoaderCreateRect, 0, &servicesMakeLoader<LOADID>},
        {CmdBootEthernet, "", LoadIpOpenFailText, LoaderCreateRect, 0, &servicesMakeLoader<LOADIP>},
        {CmdBootProtected, "", LoadFirmNameOpenFailText, LoaderCreateRect, 0,
         &servicesMakeLoader<LOADFIRMNAME>},
        {CmdFlashStructure, FlashTitle, FlashOpenFailText, FlashCreateRect, plat::WsThickFrame,
         &servicesMakeLoader<FLASH>},
    };
    for (size_t k = 0; k < LoaderWindowCount; ++k) {
        if (kinds[k].command != command) continue;
        // A reference and not a copy, because the window itself writes to this slot.
        SBOOT*& slot = loaders_[k];
        if (slot != nullptr) {
            servicesRaise(slot);
            return;
        }
        const uint32_t style =
            plat::WsOverlapped | plat::WsCaption | plat::WsSysMenu | plat::WsVisible | kinds[k].style;
        const int made = kinds[k].make(slot, netObject_, kinds[k].title, style, kinds[k].rect);
        // Read back from the slot because make returns only the result of create. If the window
        // has cleared the slot by then, w is null and deleting it does nothing.
        SBOOT* w = slot;
        if (made == 0) {
            // A window that failed to open is deleted here. deleteOnClose is set only on one that
            // was created, so the two ways of deletion do not meet.
            delete w;
            slot = nullptr;
            showOsError(kinds[k].failText, plat::MbIconError);
            return;
        }
        // Closed by the user, it goes as a whole; the slot is cleared with it.
        w->deleteOnClose = true;
        return;
    }
}

void mywindow::notifyLoaders() {
    for (SBOOT* w : loaders_)
        if (w != nullptr) w->showModeState(ModeStateNetworkChanged, 0, 0);
}

void mywindow::requestStateRefresh() {
    GuiMainPar::requestStateRefresh();
    std::lock_guard g(stateWinMutex_);
    if (stateWin_ != nullptr) stateWin_->update();
}

// ---- the commands and messages of these windows ------------------------------------------------

// The State window's slave menu.
bool mywindow::runServiceCommand(unsigned id) {
    // The ids follow the slaves one by one: the first id plus 3 selects slave 3. Ids outside the
    // range are refused, so another handler can take them.
    if (id < CmdStateWindowSlaveFirst || id >= CmdStateWindowSlaveFirst + SlaveCount) return false;
    {
        // The lock covers just this test and is released at the end of the block, because
        // setStateWindowSlave takes the same mutex. That method tests the window again for itself.
        std::lock_guard g(stateWinMutex_);
        if (stateWin_ == nullptr) return false;
    }
    setStateWindowSlave(static_cast<int>(id - CmdStateWindowSlaveFirst));
    return true;
}

bool mywindow::offerServiceMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg >= ServicesFilterReplyFirst && msg < ServicesFilterReplyEnd) {
        // The window and the row are taken apart again here: message 4157 gives 69, which is
        // window 1, row 5.
        const unsigned n = msg - ServicesFilterReplyFirst;
        showFilterReply(static_cast<int>(n / ServicesFilterRows), static_cast<int>(n % ServicesFilterRows),
                        static_cast<uint32_t>(wParam), static_cast<int>(lParam));
        return true;
    }
    // Three answers are possible: taken, refused, or nothing, and only the last goes on to the
    // switch below.
    if (std::optional<bool> taken = offerServiceCloseMessage(msg, wParam)) return *taken;
    switch (msg) {
    case ServicesSlaveMessage: {
        std::lock_guard g(stateWinMutex_);
        // A message about a slave that the State window does not show is still taken but changes
        // nothing.
        if (stateWin_ != nullptr && stateWin_->slave == static_cast<int>(wParam)) stateWin_->update();
        return true;
    }
    case ServicesPortMessage:
        showControllerPort(static_cast<int>(wParam));
        return true;
    case FilterCloseMessage:
        closeFilterWindow(static_cast<int>(wParam));
        return true;
    case FilterSendMessage:
        sendFilterParams(static_cast<int>(wParam));
        return true;
    default:
        return false;
    }
}

// A service window that closed itself is deleted here, a message later.
// Whether the message was taken; nothing for another message.
std::optional<bool> mywindow::offerServiceCloseMessage(unsigned msg, plat::WParam wParam) {
    switch (msg) {
    case ToolCloseRequestMessage:
        // The BSE and memory windows share one close message and differ in its parameter. Any
        // other parameter is refused, so its own handler can see it.
        if (wParam == BseCloseParam) {
            delete bse_; // clears the slot
            bse_ = nullptr;
            return true;
        }
        if (wParam == MemDspCloseParam) {
            memDsp_.reset();
            return true;
        }
        return false;
    case StateWinCloseMessage: {
        std::unique_ptr<StateWin> gone;
        {
            std::lock_guard g(stateWinMutex_);
            // The window leaves its slot and the published values go to 0 under the lock. Its
            // settings are then written and the window destroyed outside it.
            gone = std::move(stateWin_);
            noteStateWindow();
        }
        if (gone != nullptr) gone->writeStateFile(StateWinSettingsFile);
        return true;
    }
    case XyScopeCloseMessage:
        servicesTake(xyScopeMutex_, xyScope_).reset();
        return true;
    case EncResCloseMessage:
        servicesTake(encResMutex_, encRes_).reset();
        return true;
    default:
        return std::nullopt;
    }
}

// The filter windows first, with their question; the loaders last.
void mywindow::destroyServiceWindows() {
    // Closing may send edited parameters to the controller, so the filter windows go first, while
    // the rest is still there.
    for (int k = 0; k < FilterWindowCount; ++k)
        closeFilterWindow(k);
    delete bse_; // clears the slot
    bse_ = nullptr;
    memDsp_.reset();
    // The three locks are held together while the slots are emptied, then released in reverse
    // order. The windows are destroyed after that, so no lock is held while their destructors run.
    for (auto* m : {&stateWinMutex_, &xyScopeMutex_, &encResMutex_})
        m->lock();
    std::unique_ptr<StateWin> state = std::move(stateWin_);
    noteStateWindow();
    std::unique_ptr<xyGenScope> xy = std::move(xyScope_);
    std::unique_ptr<EncResSetUp> enc = std::move(encRes_);
    for (auto* m : {&encResMutex_, &xyScopeMutex_, &stateWinMutex_})
        m->unlock();
    state.reset();
    xy.reset();
    enc.reset();
    for (SBOOT*& w : loaders_) {
        // The slot is emptied before the deletion, so notifyLoaders cannot find a window that is
        // being destroyed.
        SBOOT* gone = w;
        w = nullptr;
        delete gone;
    }
}

// ---- filter windows ------------------------------------------------------------------------------

FilterWnd* mywindow::filterWindow(int k) const {
    // Null stands both for an index out of range and for a window that is not open, so callers
    // need one test.
    return k >= 0 && k < FilterWindowCount ? filters_[static_cast<size_t>(k)].get() : nullptr;
}

void mywindow::setFilterDefinition(int k, const FilterWindowDescriptor& d) {
    // An open window keeps the parameter count it was created with, but polling takes firstRow
    // from here at its next turn.
    if (k >= 0 && k < FilterWindowCount) filterDefs_[static_cast<size_t>(k)] = d;
}

void mywindow::openFilterWindow(int k) {
    if (k < 0 || k >= FilterWindowCount) return;
    // Window 0 takes its definition afresh at each call, with the first row that suits the current
    // axis. This happens before the test for an open window, so that one follows the new row as
    // well.
    if (k == 0) filterDefs_[0] = filterDescriptor, filterDefs_[0].firstRow = filterFirstRow();
    std::unique_ptr<FilterWnd>& slot = filters_[static_cast<size_t>(k)];
    if (slot != nullptr) {
        servicesRaise(slot.get());
        return;
    }
    const FilterWindowDescriptor& d = filterDefs_[static_cast<size_t>(k)];
    // A definition without parameters counts as not set, and no window opens for it.
    if (d.parameterCount <= 0) return;
    const double rate = getSlaveSampleRate(context_.currentAxis, netObject_, nullptr);
    auto w = std::make_unique<FilterWnd>(this, k, d.parameterCount, rate, d.background);
    plat::CreateParams p;
    p.className = d.className;
    p.title = d.title;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    // The windows are staggered by 50 px: window 2 opens at 100, 100 and reaches to 300, 300.
    p.rect = {50 * k, 50 * k, 50 * k + 200, 50 * k + 200};
    if (!w->make(p)) return;
    slot = std::move(w);
}

void mywindow::stepFilterPoll() {
    // One window has its turn at every fifth call, so with four windows each is polled every 20
    // calls. Closed windows use up their turn too.
    if (++filterCalls_ < ServicesFilterPollEvery) return;
    filterCalls_ = 0;
    pollFilterRows(filterCycle_);
    filterCycle_ = (filterCycle_ + 1) % FilterWindowCount;
}

void mywindow::pollFilterRows(int k) {
    FilterWnd* w = filterWindow(k);
    if (w == nullptr || netObject_ == nullptr || axisTable_ == nullptr) return;
    const int slave = axisTable_->slave();
    const FilterWindowDescriptor& d = filterDefs_[static_cast<size_t>(k)];
    // Requests still waiting for this slave, from any filter window, hold back a new round; a slow
    // connection would otherwise pile them up.
    if (netObject_->pendingInRange(ServicesFilterTagFirst, ServicesFilterTagEnd, slave) >= w->paramCount)
        return;
    const bool extended = isExtendedAddressedCore(netObject_->slaveCoreType(slave));
    // A window owns 64 tags. Row 64 would get the tag of the next window's row 0, hence the second
    // limit.
    for (int row = 0; row < w->paramCount && row < ServicesFilterRows; ++row) {
        const int varRow = d.firstRow + row;
        if (!axisTable_->hasVar(varRow)) {
            w->enableParam(row, false);
            continue;
        }
        w->enableParam(row, true);
        // Rows that the user has edited are not read, so a reply cannot overwrite a value before
        // it is sent.
        if (w->states[static_cast<size_t>(row)] != FilterStateFollows) continue;
        ComFrame f{};
        buildReadFrame(f, static_cast<uint32_t>(axisTable_->address(varRow)), slave, extended);
        // Window 1, row 5 gets 514 x 64 + 5 = 32901.
        const auto tag = static_cast<uint32_t>((k + 513) * ServicesFilterRows + row);
        // A request that could not be queued will bring no reply, so the error is shown at once.
        if (netObject_->putwait(f, tag, ReqTagged, {}, nullptr, nullptr, false, false) != 0)
            w->setParam(row, ServicesFilterErrorText, ServicesFilterErrorColour);
    }
}

void mywindow::showFilterReply(int k, int row, uint32_t value, int code) {
    FilterWnd* w = filterWindow(k);
    // A reply can arrive after its window was closed or replaced by one with fewer rows; it is
    // then dropped.
    if (w == nullptr || row < 0 || row >= w->paramCount) return;
    if (code != 0) {
        w->setParam(row, ServicesFilterErrorText, ServicesFilterErrorColour);
        return;
    }
    const int varRow = filterDefs_[static_cast<size_t>(k)].firstRow + row;
    const auto address = axisTable_ != nullptr ? static_cast<uint32_t>(axisTable_->address(varRow)) : 0u;
    char text[64];
    // The window shows a float rounded and sends back the float itself.
    std::optional<double> exact;
    // The reply is 32 raw bits, and this bit in the variable's address tells how to read them.
    // 0x3F800000 is shown as 1 for a float and as 1065353216 for an integer.
    if ((address & ServicesFloatAddressBit) != 0) {
        float f = 0;
        static_assert(sizeof f == sizeof value);
        // Copying the bytes keeps the bit pattern; a cast would convert the number instead.
        std::memcpy(&f, &value, sizeof f);
        exact = static_cast<double>(f);
        std::snprintf(text, sizeof text, "%g", *exact);
    } else {
        // The cast to a signed type comes first, so 0xFFFFFFFF is shown as -1. For integers the
        // exact value stays empty, as the text already holds every digit.
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    }
    w->setParam(row, text, ServicesFilterValueColour, exact);
}

void mywindow::sendFilterParams(int k) {
    FilterWnd* w = filterWindow(k);
    if (w == nullptr || axisTable_ == nullptr) return;
    const int first = filterDefs_[static_cast<size_t>(k)].firstRow;
    // Only edited rows are written; the others still follow the controller. The states are reset
    // after the loop, because the loop depends on them.
    for (int row = 0; row < w->paramCount; ++row)
        if (w->states[static_cast<size_t>(row)] == FilterStateEdited)
            axisTable_->writeDouble(first + row, w->getParam(row), 0, 0);
    w->resetParamStates(false);
}

void mywindow::closeFilterWindow(int k) {
    FilterWnd* w = filterWindow(k);
    if (w == nullptr) return;
    // The question is asked only when at least one row holds an edit that was not sent.
    bool unsent = false;
    for (int s : w->states)
        unsent = unsent || s == FilterStateEdited;
    if (unsent && plat::userPrompt().messageBox(
                      "Before close filter window, Do you want to send parameters to controller?",
                      "Filter need to update", plat::MbYesNo) == plat::IdYes)
        sendFilterParams(k);
    // The window is destroyed last, because sendFilterParams finds it through this slot and reads
    // the values from it.
    filters_[static_cast<size_t>(k)].reset();
}
