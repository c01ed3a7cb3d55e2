// The watch windows' common base (title, rename dialog, topmost, state file,
// the widgets' right-button menu, the close) and the containers that keep
// eight windows of a kind and list them in a menu (see watch_windows.h). The
// array window is in array_window.cpp, the axes window in axes_windows.cpp.
#include "mainwin/ui/watch_windows.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "mainwin/xnr_owner.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* watchWinTag = "watchwin";
// openRenameDialog copies up to this many bytes into renameBuffer_, so WatchTitleBytes must stay
// larger than this for the text to keep its closing zero.
constexpr int watchTitleChars = 79;
constexpr int watchMenuTitleChars = 40;
constexpr plat::Colorref renameBackground = 0xD2DADE;

} // namespace

// ---- WinIetmBase ------------------------------------------------------------------------------

WinIetmBase::WinIetmBase(WinContBase* container, GuiMainPar* mainWindow, int index, plat::Colorref background)
    : GuiMainPar(mainWindow != nullptr ? mainWindow->network() : nullptr,
                 mainWindow != nullptr ? mainWindow->axisTable() : nullptr, background),
      container_(container), main_(mainWindow), index_(index) {}

// save and clear are pure virtual and the derived part is already gone here, so whoever ends the
// window must call saveState and clear first, as WmClose and the container's destructor do. The
// menu bar is detached because menuBar_ is freed right after this body.
WinIetmBase::~WinIetmBase() {
    if (rename_ && rename_->alive()) rename_->destroy();
    if (alive()) plat::setMenuBar(*this, nullptr);
}

// An empty state file name means the window keeps no state. The result of save is not passed on.
void WinIetmBase::saveState() {
    if (!stateFileName().empty()) save(stateFileName());
}

void WinIetmBase::setText(const std::string& text) {
    const std::string t = text.substr(0, watchTitleChars);
    GuiMainPar::setText(t);
    if (container_ != nullptr) container_->setTitle(index_, t);
}

void WinIetmBase::toggleTopmost() {
    topmost_ = !topmost_;
    setTopmost(topmost_);
}

// A cancelled dialog changes nothing. Opening passes true for showErrors, so a file the user
// picked reports its failure.
void WinIetmBase::fileDialog(bool saving, const char* extension, const char* filter) {
    plat::FileDialogRequest r;
    r.save = saving;
    r.defaultExt = extension;
    r.filter = filter;
    r.overwritePrompt = saving;
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    if (saving)
        save(path);
    else
        load(path, true);
}

// Only a window with a container can be renamed, since the old title comes from there. An open
// dialog holds the address of renameBuffer_, so it is raised before the buffer could be refilled
// under it.
void WinIetmBase::openRenameDialog() {
    if (container_ == nullptr) return;
    if (rename_ && rename_->alive()) {
        rename_->setForeground();
        return;
    }
    const std::string t = container_->title(index_).substr(0, watchTitleChars);
    // The copy below brings no terminator; the zero fill supplies it and wipes the rest of a
    // longer earlier title.
    renameBuffer_.fill(0);
    std::memcpy(renameBuffer_.data(), t.data(), t.size());
    rename_ = std::make_unique<RnemaeDlg>(this, WatchDlgRename, renameBuffer_.data(),
                                          static_cast<int>(renameBuffer_.size()), renameBackground);
    const plat::Rect r = windowRect();
    plat::CreateParams p;
    p.title = "Rename title";
    p.style = plat::WsOverlapped | plat::WsCaption | plat::WsSysMenu;
    // A box of 400 by 120 near the window's corner: a window at (30, 30) gives (35, 75, 435, 195).
    p.rect = {r.left + 5, r.top + 45, r.left + 405, r.top + 165};
    if (!rename_->Create(p)) rename_.reset();
}

void WinIetmBase::onDialogClosed(uint32_t tag) {
    if (tag == WatchDlgRename && rename_) {
        if (rename_->alive()) rename_->destroy();
        rename_.reset();
    }
}

// The focused field's address tells the registry which widget the key is meant for; 0 means
// nothing was done for lack of a main window or a focused field.
int WinIetmBase::forwardCtrlKey(int key) {
    const TextButton* f = field(focusedField());
    if (main_ == nullptr || f == nullptr) return 0;
    return main_->widgetShortcut(key, reinterpret_cast<uintptr_t>(f));
}

bool WinIetmBase::rightClick(int x, int y) {
    if (main_ == nullptr) return false;
    const auto self = static_cast<uintptr_t>(id());
    for (int k = 0; k < main_->widgetCount(); ++k) {
        XNROBJ* w = main_->widget(k);
        // The registry also holds widgets of other windows, and its slots can be null.
        if (w == nullptr || w->owner() != static_cast<XnrOwnerWindow*>(this)) continue;
        // Set before onMouse, so that a command handled during that call finds its widget through
        // popupWidget. Both ways out put it back to -1.
        main_->setPopupWidget(k);
        if (w->onMouse(x, y, self, self) != 0) {
            main_->setPopupWidget(-1);
            return true;
        }
    }
    main_->setPopupWidget(-1);
    return false;
}

plat::LResult WinIetmBase::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case DialogCloseMessage:
        onDialogClosed(static_cast<uint32_t>(wParam));
        return 0;
    case MsgReapplyUnit:
        if (main_ != nullptr) main_->refreshWidget(static_cast<int>(lParam));
        return 0;
    case plat::WmRButtonDown:
        rightClick(plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return 0;
    case plat::WmClose: {
        // The window goes: its container forgets it, its state is kept, its widgets leave the registry.
        saveState();
        clear();
        // State is saved while the widgets still exist. forget comes last: it moves this object
        // into the container's closed list instead of deleting it, because this very method is
        // still running on it.
        WinContBase* c = container_;
        destroy();
        if (c != nullptr) c->forget(this);
        return 0;
    }
    case plat::WmCommand: {
        const auto id = static_cast<unsigned>(plat::loWord(wParam));
        if (id >= CmdWidgetDisplayFirst && id <= CmdWidgetDisplayLast) {
            if (main_ != nullptr)
                main_->setWidgetDisplay(static_cast<int>(id - CmdWidgetDisplayFirst), main_->popupWidget());
            return 0;
        }
        if (id >= CmdWidgetScopeFirst && id <= CmdWidgetScopeLast) {
            if (main_ != nullptr && main_->popupWidget() >= 0)
                main_->putWidgetInScope(static_cast<int>(id - CmdWidgetScopeFirst), main_->popupWidget());
            return 0;
        }
        // A control's notification carries its handle in lParam, so only menu and accelerator
        // commands go to onMenuCommand. What it refuses falls through to GuiMainPar.
        if (lParam == 0 && onMenuCommand(id)) return 0;
        break;
    }
    default:
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}
// ---- containers -------------------------------------------------------------------------------

WinContBase::WinContBase(GuiMainPar* owner, AxisVarTable* table, unsigned firstCommand, std::string className,
                         std::string titleFile)
    : owner_(owner), table_(table), firstCommand_(firstCommand), className_(std::move(className)),
      titleFile_(std::move(titleFile)), titles_(loadWatchTitles(titleFile_)) {
    // titles_ is read through the member titleFile_, as the parameter has been moved from. That
    // relies on titleFile_ being declared before titles_ in the class.
    rebuildMenu();
}

// Windows go while the container's members are still alive, because they hold a pointer back to
// it. The titles are written last and so include any change made during the closing.
WinContBase::~WinContBase() {
    for (auto& w : windows_) {
        if (!w) continue;
        w->saveState();
        w->clear();
        if (w->alive()) w->destroy();
        w.reset();
    }
    closed_.clear();
    saveWatchTitles(titles_, titleFile_);
}

bool WinContBase::onCommand(unsigned id) {
    // With 15024 as first command, 15027 opens window 3, and 15032 is refused as one past the
    // eighth.
    if (id < firstCommand_ || id >= firstCommand_ + WatchWindowCount) return false;
    openWindow(static_cast<int>(id - firstCommand_));
    rebuildMenu();
    return true;
}

// Check marks and texts are fixed when the items are built, so each change of titles_ or windows_
// needs a new call.
void WinContBase::rebuildMenu() {
    menu_.removeAll();
    for (int k = 0; k < WatchWindowCount; ++k) {
        const std::string text = titles_[static_cast<size_t>(k)].substr(0, watchMenuTitleChars) + "...";
        menu_.appendItem(firstCommand_ + static_cast<unsigned>(k), text,
                         windows_[static_cast<size_t>(k)] ? plat::MfChecked : 0u);
    }
}

void WinContBase::setTitle(int k, const std::string& title) {
    if (k < 0 || k >= WatchWindowCount) return;
    titles_[static_cast<size_t>(k)] = title.substr(0, watchTitleChars);
    rebuildMenu();
}

WinIetmBase* WinContBase::window(int k) const {
    return k >= 0 && k < WatchWindowCount ? windows_[static_cast<size_t>(k)].get() : nullptr;
}

// The move leaves a null slot, so the window counts as closed at once and its number can be opened
// again. The object itself lives in closed_ until dropClosed or the destructor.
void WinContBase::forget(WinIetmBase* window) {
    for (auto& w : windows_)
        if (w.get() == window) closed_.push_back(std::move(w));
    rebuildMenu();
}

// Deletes the windows for good, so it must not be reached from a message one of them is still
// handling.
void WinContBase::dropClosed() {
    closed_.clear();
}

void WinContBase::openWindow(int k) {
    if (k < 0 || k >= WatchWindowCount) return;
    if (window(k) != nullptr) {
        restoreOrNone(k);
        return;
    }
    dropClosed();
    std::unique_ptr<WinIetmBase> w = newWindow(k);
    // The table must be set before make, which loads the state file and with it the widgets that
    // bind through the table.
    w->setTable(table_);
    plat::CreateParams p;
    p.className = className_;
    p.title = titles_[static_cast<size_t>(k)];
    const plat::Point size = windowSize();
    // Each window is shifted so that they do not cover one another: array window 3, sized 200 by
    // 300, gets (45, 45, 245, 345).
    p.rect = {15 * k, 15 * k, 15 * k + size.x, 15 * k + size.y};
    if (!w->make(p)) {
        logDebug(watchWinTag, "%s window %d not created", className_.c_str(), k);
        return;
    }
    // Stored only after make succeeded; a failed window is deleted on return and its slot stays
    // empty. A menu rebuilt during make would still lack the check mark, hence the rebuild after
    // this.
    windows_[static_cast<size_t>(k)] = std::move(w);
    rebuildMenu();
}

// An open window comes to the front; true then. A closed one left behind is dropped.
void WinContBase::restoreOrNone(int k) {
    dropClosed();
    WinIetmBase* w = window(k);
    if (w == nullptr) return;
    restoreWindow(w);
    w->setForeground();
}

ArrayWinCont::ArrayWinCont(GuiMainPar* owner, AxisVarTable* table)
    : WinContBase(owner, table, ArrayWinFirstCommand, "arraywinCl", ArrayTitleFileName) {}

ArrayWin* ArrayWinCont::arrayWindow(int k) const {
    // An empty slot or an index out of range gives null here too.
    return dynamic_cast<ArrayWin*>(window(k));
}

std::unique_ptr<WinIetmBase> ArrayWinCont::newWindow(int k) {
    return std::make_unique<ArrayWin>(this, owner_, k);
}
