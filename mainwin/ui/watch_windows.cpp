// Array windows, their dialogs and the watch-window containers (see
// watch_windows.h).
#include "mainwin/ui/watch_windows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/com_error_text.h"
#include "comm/com_progress.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/xnr_owner.h"
#include "platform/gui/keys.h"
#include "platform/gui/placement.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* watchWinTag = "watchwin";
constexpr int watchTitleChars = 79;
constexpr int watchMenuTitleChars = 40;
constexpr int arrayNameWidth = 154;
constexpr int arrayFieldWidth = 154;
constexpr int arrayFieldTop = 47;
constexpr int arrayFirstRowY = 49;
constexpr int arrayIndexRight = 77;
constexpr plat::Colorref arrayLabelGrey = 0x646464;
constexpr plat::Colorref arraySizeColour = 0x730000;
constexpr plat::Colorref arrayDlgValueColour = 0xBE0000;
constexpr plat::Colorref setClrBackground = 0xE6C8C8;
constexpr plat::Colorref goToBackground = 0xBEDCF0;
constexpr plat::Colorref renameBackground = 0xD2DADE;
constexpr plat::Colorref statusRed = plat::rgb(200, 0, 0);
constexpr plat::Colorref processingGreen = 0x006400;
constexpr int statusChars = 60;

// Database kinds of the array elements.
enum : int {
    arrayKind16 = 1,
    arrayKind32 = 2,
    arrayKindFloat = 3,
    arrayKindState = 6,
    arrayKind64 = 8,
    arrayKindDouble = 9
};

std::string watchPrinted(const char* format, long a) {
    char text[160];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// A colour times `factor`, each channel truncated to 8 bits.
plat::Colorref arrayShade(plat::Colorref c, double factor) {
    plat::Colorref out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto v = static_cast<unsigned>(static_cast<double>((c >> shift) & 0xFF) * factor);
        out |= (v & 0xFF) << shift;
    }
    return out;
}

std::string withoutElementIndex(const std::string& name) {
    return name.substr(0, name.find('['));
}

std::unique_ptr<STRW> arrayDlgLabel(const char* text, int x, int y, plat::Colorref colour, uint32_t align,
                                    plat::Colorref background, int capacity = 40) {
    return std::make_unique<STRW>(text, x, y, colour, align, background, capacity, nullptr);
}

// The set/clear write reports its progress to the progress window.
class setClrProgressSink final : public ComProgress {
  public:
    explicit setClrProgressSink(WinProgBar& bar) : bar_(bar) {}
    void step(int32_t done) override { bar_.step(done); }

  private:
    WinProgBar& bar_;
};

// Writes `count` elements from `target` on: zeros, or the value of `rec` in
// the array's element type (16-bit, 32-bit or float). The transfer's code.
int setClrWrite(XnrAnswerRouter& net, const char* target, int slave, int kind, int count,
                const SetClearRecord& rec, ComProgress& sink, std::string& text) {
    const bool clearing = rec.mode == 0;
    if (kind == arrayKind16) {
        const auto v = static_cast<uint16_t>(clearing ? 0u : setClearIntegerValue(rec.value));
        std::vector<uint16_t> buffer(static_cast<size_t>(count), v);
        return net.transferVar(target, slave, buffer.data(), count, &text, &sink);
    }
    uint32_t v = 0;
    if (!clearing) {
        if (kind == arrayKindFloat) {
            const float f = static_cast<float>(std::strtod(rec.value.c_str(), nullptr));
            std::memcpy(&v, &f, sizeof v);
        } else {
            v = setClearIntegerValue(rec.value);
        }
    }
    std::vector<int32_t> buffer(static_cast<size_t>(count), static_cast<int32_t>(v));
    return net.writeBlockByName(target, slave, buffer.data(), count, &text, &sink);
}

void ensureWatchClass(const std::string& name) {
    if (name.empty() || plat::findWindowClass(name).has_value()) return;
    plat::WindowClass wc;
    wc.name = name;
    plat::registerWindowClass(wc);
}

} // namespace

// ---- WinIetmBase ------------------------------------------------------------------------------

WinIetmBase::WinIetmBase(WinContBase* container, GuiMainPar* mainWindow, int index, plat::Colorref background)
    : GuiMainPar(mainWindow != nullptr ? mainWindow->network() : nullptr, background), container_(container),
      main_(mainWindow), index_(index) {}

WinIetmBase::~WinIetmBase() {
    if (rename_ && rename_->alive()) rename_->destroy();
    if (alive()) plat::setMenuBar(*this, nullptr);
}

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

void WinIetmBase::openRenameDialog() {
    if (container_ == nullptr) return;
    if (rename_ && rename_->alive()) {
        rename_->setForeground();
        return;
    }
    const std::string t = container_->title(index_).substr(0, watchTitleChars);
    renameBuffer_.fill(0);
    std::memcpy(renameBuffer_.data(), t.data(), t.size());
    rename_ = std::make_unique<RnemaeDlg>(this, WatchDlgRename, renameBuffer_.data(),
                                          static_cast<int>(renameBuffer_.size()), renameBackground);
    const plat::Rect r = windowRect();
    plat::CreateParams p;
    p.title = "Rename title";
    p.style = plat::WsOverlapped | plat::WsCaption | plat::WsSysMenu;
    p.rect = {r.left + 5, r.top + 45, r.left + 405, r.top + 165};
    if (!rename_->Create(p)) rename_.reset();
}

void WinIetmBase::onDialogClosed(uint32_t tag) {
    if (tag == WatchDlgRename && rename_) {
        if (rename_->alive()) rename_->destroy();
        rename_.reset();
    }
}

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
        if (w == nullptr || w->owner() != static_cast<XnrOwnerWindow*>(this)) continue;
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
        if (lParam == 0 && onMenuCommand(id)) return 0;
        break;
    }
    default:
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}

// ---- ArrayDlg ----------------------------------------------------------------------------------

ArrayDlg::ArrayDlg(ArrayWin* window, plat::Colorref background, uint32_t tag)
    : DLG_BGCOLOR(window, background), window_(window) {
    closeTag = tag;
}

bool ArrayDlg::make(const std::string& title, int x, int y, int height) {
    // The saved point decides the monitor; the dialog is moved inside its work area.
    std::vector<plat::Rect> screens = plat::screenRects();
    plat::Rect work = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    for (const plat::Rect& s : screens)
        if (x >= s.left && x < s.right && y >= s.top && y < s.bottom) work = s;
    watchDialogInWorkArea(x, y, ArrayDlgWidth, ArrayDlgHeight, work.left, work.top, work.right, work.bottom);
    plat::CreateParams p;
    p.title = title;
    p.style = plat::WsOverlapped | plat::WsCaption | plat::WsSysMenu;
    p.rect = {x, y, x + ArrayDlgWidth, y + height};
    if (!Create(p)) return false;
    setClientSize(this, ArrayDlgWidth, height, false);
    addItem(std::make_unique<STRECT>(plat::Rect{180, 2, 375, 49}, 2, true));
    const char* names[] = {"Name:", "Size:", "Slave:"};
    for (int i = 0; i < 3; ++i) {
        addLabel(arrayDlgLabel(names[i], 225, 4 + 15 * i, arrayLabelGrey, AlignRight, background()));
        const int k =
            addLabel(arrayDlgLabel("", 230, 4 + 15 * i, arrayDlgValueColour, AlignLeft, background(), 24));
        values_[static_cast<size_t>(i)] = k >= 0 ? label(k) : nullptr;
    }
    layOut();
    showColumn();
    show(plat::SwShow);
    return true;
}

void ArrayDlg::showColumn() {
    const int c = window_->selectedColumn();
    const std::string texts[3] = {
        window_->columnName(c), c >= 0 ? std::to_string(window_->columnLength(c)) : "",
        c >= 0 && window_->columnSlave(c) >= 0 ? std::to_string(window_->columnSlave(c)) : ""};
    for (int i = 0; i < 3; ++i)
        if (STRW* l = values_[static_cast<size_t>(i)])
            l->setTextColor(texts[i].substr(0, 23).c_str(), arrayDlgValueColour, this);
    invalidate(true);
}

std::string ArrayDlg::shownName() const {
    return values_[0] != nullptr ? values_[0]->text : std::string();
}

std::string ArrayDlg::shownSize() const {
    return values_[1] != nullptr ? values_[1]->text : std::string();
}

plat::Point ArrayDlg::position() const {
    const plat::Rect r = windowRect();
    return {r.left, r.top};
}

void ArrayDlg::setStatus(const std::string& text, plat::Colorref colour) {
    if (status_ == nullptr) return;
    status_->setTextColor(text.substr(0, statusChars - 1).c_str(), colour, this);
    updateWindow();
}

// ---- GoToIndex ---------------------------------------------------------------------------------

GoToIndex::GoToIndex(ArrayWin* window) : ArrayDlg(window, goToBackground, WatchDlgGoTo) {}

void GoToIndex::layOut() {
    addLabel(arrayDlgLabel("Index:", 5, 10, 0, AlignLeft, background()));
    auto f = std::make_unique<TextButton>(this, 0, 0, 0, plat::rgb(255, 255, 255));
    f->place(5, 25, 176, 42, true);
    f->setText(window_->goToRecord.index);
    addField(std::move(f));
    const int s = addLabel(arrayDlgLabel("", 5, 52, statusRed, AlignLeft, background(), statusChars));
    status_ = s >= 0 ? label(s) : nullptr;
    addButton(0, 0, "Go to index", plat::WsChild | plat::WsVisible, {10, 69, 90, 93}, this, GoCommand);
    addButton(1, 0, "Close", plat::WsChild | plat::WsVisible, {110, 69, 190, 93}, this, CloseCommand);
    enterField(0);
}

void GoToIndex::go() {
    const int c = window_->selectedColumn();
    const int size = window_->columnLength(c);
    const GoToResult r =
        goToIndex(indexField() != nullptr ? indexField()->text : std::string(), size, window_->columnName(c));
    setStatus(r.note, statusRed);
    window_->setFirstElement(r.first);
}

GoToRecord GoToIndex::record() const {
    GoToRecord r = window_->goToRecord;
    if (indexField() != nullptr) r.index = indexField()->text.substr(0, WvaTextBytes - 1);
    const plat::Point p = position();
    r.x = p.x;
    r.y = p.y;
    return r;
}

plat::LResult GoToIndex::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case GoCommand:
            go();
            return 0;
        case CloseCommand:
            requestClose();
            return 0;
        default:
            break;
        }
    }
    if (msg == plat::WmChar && wParam == plat::VkReturn) {
        go();
        return 0;
    }
    return ArrayDlg::windowProc(msg, wParam, lParam);
}

// ---- SetClrDlg ---------------------------------------------------------------------------------

SetClrDlg::SetClrDlg(ArrayWin* window) : ArrayDlg(window, setClrBackground, WatchDlgSetClear) {}

SetClrDlg::~SetClrDlg() {
    for (auto& r : radios_)
        if (r && r->alive()) r->destroy();
}

namespace {

struct SetClrRadio {
    const char* caption;
    int command;
    plat::Rect rect;
    const char* tip;
};

// clang-format off
const SetClrRadio SetClrRadios[4] = {
    {"Clear all", SetClrDlg::ClearAllCommand, {5, 5, 120, 22}, "Set all items of array to 0"},
    {"Set value", SetClrDlg::SetValueCommand, {5, 27, 120, 44}, "Set same value to array items"},
    {"Set all", SetClrDlg::SetAllCommand, {25, 75, 100, 92}, "Set all items with specify value"},
    {"Set range", SetClrDlg::SetRangeCommand, {106, 75, 200, 92},
     "Set only items indexes in the specify range with specify value"},
};
// clang-format on

} // namespace

void SetClrDlg::layOut() {
    const SetClearRecord& rec = window_->setClearRecord;
    mode_ = std::clamp(rec.mode, 0, 1);
    rangeMode_ = std::clamp(rec.rangeMode, 0, 1);
    const SetClrRadio* radios = SetClrRadios;
    for (int i = 0; i < 4; ++i) {
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams p;
        p.title = radios[i].caption;
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = radios[i].rect;
        p.parent = this;
        p.controlId = radios[i].command;
        if (b->create(p, plat::Button::Check)) {
            b->setFont(font());
            b->setToolTip(radios[i].tip);
            toolTips.addTool(radios[i].command, radios[i].tip);
        }
        radios_[static_cast<size_t>(i)] = std::move(b);
    }
    addItem(std::make_unique<STRECT>(plat::Rect{5, 52, 375, 120}, 2, true));
    addLabel(arrayDlgLabel("value:", 10, 56, 0, AlignLeft, background()));
    addLabel(arrayDlgLabel("From:", 93, 97, 0, AlignRight, background()));
    addLabel(arrayDlgLabel("To:", 233, 97, 0, AlignRight, background()));
    const plat::Rect rects[3] = {{55, 55, 245, 72}, {95, 96, 205, 113}, {235, 96, 345, 113}};
    const std::string texts[3] = {rec.value, rec.from, rec.to};
    for (int i = 0; i < 3; ++i) {
        auto f = std::make_unique<TextButton>(this, 0, 0, 0, plat::rgb(255, 255, 255));
        f->place(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, true);
        f->setText(texts[i]);
        addField(std::move(f));
    }
    const int s = addLabel(arrayDlgLabel("", 5, 122, statusRed, AlignLeft, background(), statusChars));
    status_ = s >= 0 ? label(s) : nullptr;
    const struct {
        const char* caption;
        int command;
        const char* tip;
    } buttons[3] = {{"Apply", ApplyCommand, "Apply"},
                    {"Ok", OkCommand, "Apply+close this dialog"},
                    {"Close", CloseCommand, "Close"}};
    for (int i = 0; i < 3; ++i) {
        addButton(i, 0, buttons[i].caption, plat::WsChild | plat::WsVisible,
                  {10 + 100 * i, 139, 90 + 100 * i, 163}, this, buttons[i].command);
        toolTips.addTool(buttons[i].command, buttons[i].tip);
    }
    enableInputs();
}

// The radio pairs show the record; the value and range inputs follow them.
void SetClrDlg::enableInputs() {
    const bool values[4] = {mode_ == 0, mode_ == 1, rangeMode_ == 0, rangeMode_ == 1};
    for (int i = 0; i < 4; ++i)
        if (radios_[static_cast<size_t>(i)]) radios_[static_cast<size_t>(i)]->setChecked(values[i]);
    const bool setting = mode_ == 1;
    const bool ranged = setting && rangeMode_ == 1;
    if (radios_[2]) radios_[2]->enable(setting);
    if (radios_[3]) radios_[3]->enable(setting);
    const bool enabled[3] = {setting, ranged, ranged};
    for (int i = 0; i < 3; ++i)
        if (TextButton* f = field(i)) {
            f->enabled = enabled[i] ? 1 : 0;
            f->invalidate();
        }
    invalidate(true);
}

void SetClrDlg::choose(int command) {
    switch (command) {
    case ClearAllCommand:
        mode_ = 0;
        break;
    case SetValueCommand:
        mode_ = 1;
        break;
    case SetAllCommand:
        rangeMode_ = 0;
        break;
    case SetRangeCommand:
        rangeMode_ = 1;
        break;
    default:
        return;
    }
    enableInputs();
}

SetClearRecord SetClrDlg::record() const {
    SetClearRecord r = window_->setClearRecord;
    r.mode = mode_;
    r.rangeMode = rangeMode_;
    if (valueField() != nullptr) r.value = valueField()->text.substr(0, WvaTextBytes - 1);
    if (fromField() != nullptr) r.from = fromField()->text.substr(0, WvaTextBytes - 1);
    if (toField() != nullptr) r.to = toField()->text.substr(0, WvaTextBytes - 1);
    const plat::Point p = position();
    r.x = p.x;
    r.y = p.y;
    return r;
}

int SetClrDlg::apply() {
    setStatus(setClearProcessingText(statusChars - 1), processingGreen);
    const int c = window_->selectedColumn();
    const int size = window_->columnLength(c);
    const std::string name = window_->columnName(c);
    const int slave = window_->columnSlave(c);
    XnrAnswerRouter* net = window_->mainWindow() != nullptr ? window_->mainWindow()->network() : nullptr;
    if (c < 0 || net == nullptr || size <= 0) {
        setStatus("\"" + name + "\" have unrecognized type " + std::to_string(window_->columnKind(c)) +
                      " or name not exist",
                  statusRed);
        return -1;
    }
    const SetClearRecord rec = record();
    const SetClearRange range = setClearRange(rec, size);
    if (!range.ok) {
        setStatus(range.error, statusRed);
        return -1;
    }
    if (!range.fromText.empty() && fromField() != nullptr) fromField()->setText(range.fromText);
    if (!range.toText.empty() && toField() != nullptr) toField()->setText(range.toText);
    const int kind = window_->columnKind(c);
    const int count = range.high - range.low + 1;
    char target[120];
    std::snprintf(target, sizeof target, "%s[%ld]", name.c_str(), static_cast<long>(range.low));
    if (!kindWritable(kind, name, slave, net)) return -1;
    char title[200];
    std::snprintf(title, sizeof title, "Set buffer: %s[%ld...%ld]", name.c_str(),
                  static_cast<long>(range.low), static_cast<long>(range.high));
    const std::vector<plat::Rect> screens = plat::screenRects();
    const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    const int px = screen.left + (screen.width() - 400) / 2, py = screen.top + (screen.height() - 100) / 2;
    WinProgBar progress(px, py, px + 400, py + 100, title, count, 0xC8C8C8, 0xDCBEDC, 0x64000A, 50,
                        sharedArialFont());
    setClrProgressSink sink(progress);
    std::string text;
    const int rc = setClrWrite(*net, target, slave, kind, count, rec, sink, text);
    progress.step(count);
    if (progress.alive()) progress.destroy();
    setStatus(text, statusRed);
    return rc;
}

// Only 16-bit, 32-bit and float arrays can be set or cleared; the status
// says why another cannot.
bool SetClrDlg::kindWritable(int kind, const std::string& name, int slave, XnrAnswerRouter* net) {
    if (kind == arrayKindState) {
        setStatus(name + " is a state", statusRed);
        return false;
    }
    if (kind == arrayKind64 || kind == arrayKindDouble) {
        setStatus(comErrorText(221, name, slave, net), statusRed);
        return false;
    }
    if (kind != arrayKind16 && kind != arrayKind32 && kind != arrayKindFloat) {
        setStatus(
            watchPrinted(("\"" + name + "\" have unrecognized type %ld or name not exist").c_str(), kind),
            statusRed);
        return false;
    }
    return true;
}

plat::LResult SetClrDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        const int id = plat::loWord(wParam);
        switch (id) {
        case ClearAllCommand:
        case SetValueCommand:
        case SetAllCommand:
        case SetRangeCommand:
            choose(id);
            return 0;
        case ApplyCommand:
            apply();
            return 0;
        case OkCommand:
            if (apply() == 0) requestClose();
            return 0;
        case CloseCommand:
            requestClose();
            return 0;
        default:
            break;
        }
    }
    return ArrayDlg::windowProc(msg, wParam, lParam);
}

// ---- ArrayWin ----------------------------------------------------------------------------------

ArrayWin::ArrayWin(WinContBase* container, GuiMainPar* mainWindow, int index)
    : WinIetmBase(container, mainWindow, index, ArrayWinBackground) {
    setStateFileName(watchPrinted("arraywin%ld.sav", index + 1L));
}

ArrayWin::~ArrayWin() {
    goTo_.reset();
    setClear_.reset();
    clear();
}

bool ArrayWin::make(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    p.style =
        (p.style | plat::WsOverlappedWindow | plat::WsClipChildren | plat::WsVScroll) & ~plat::WsVisible;
    ensureWatchClass(p.className);
    if (!create(p)) return false;
    buildMenu();
    if (load(stateFileName(), false) != 0) {
        // load built one empty column already
    }
    show(plat::SwShow);
    onSized();
    selectFocusedColumn();
    return true;
}

void ArrayWin::buildMenu() {
    menuBar_ = std::make_unique<plat::Menu>();
    popups_.clear();
    auto file = std::make_unique<plat::Menu>();
    file->appendItem(WatchCmdSave, "&Save");
    file->appendItem(WatchCmdOpen, "&Open");
    if (container_ != nullptr) file->appendItem(WatchCmdRename, "&Rename window title...");
    auto view = std::make_unique<plat::Menu>();
    view->appendItem(ArrayCmdHex, "Show index and sizes in Hex");
    view->appendItem(ArrayCmdAdd, "Add variable\tIns");
    view->appendItem(ArrayCmdDelete, "Delete variable\tCtrl+Del");
    auto tools = std::make_unique<plat::Menu>();
    tools->appendItem(ArrayCmdSetClear, "&Clear/Set array...\tCtrl+R");
    tools->appendItem(ArrayCmdGoTo, "&Go to Index...");
    menuBar_->appendPopup(file.get(), "&File");
    menuBar_->appendPopup(view.get(), "&View");
    menuBar_->appendPopup(tools.get(), "&Tools");
    menuBar_->appendItem(WatchCmdTopmost, topmost() ? "&Top=On" : "&Top=Off");
    viewMenu_ = view.get();
    popups_.push_back(std::move(file));
    popups_.push_back(std::move(view));
    popups_.push_back(std::move(tools));
    plat::setMenuBar(*this, menuBar_.get());
    updateMenu();
}

void ArrayWin::updateMenu() {
    if (viewMenu_ == nullptr) return;
    viewMenu_->checkItem(ArrayCmdHex, hex_);
    viewMenu_->enableItem(ArrayCmdAdd, columnCount() < WvaMaxColumns);
    viewMenu_->enableItem(ArrayCmdDelete, columnCount() >= 2);
}

PARVAR* ArrayWin::column(int c) const {
    return c >= 0 && c < columnCount() ? columns_[static_cast<size_t>(c)] : nullptr;
}

int ArrayWin::columnKind(int c) const {
    const PARVAR* w = column(c);
    if (w == nullptr || !w->resolved()) return -1;
    return w->typeCode;
}

int ArrayWin::columnLength(int c) const {
    const PARVAR* w = column(c);
    XnrAnswerRouter* net = main_ != nullptr ? main_->network() : nullptr;
    if (w == nullptr || net == nullptr || !w->resolved()) return 0;
    int length = 0, kind = 0, stride = 0;
    uint8_t sizeCode = 0;
    if (net->lookupVarInfo(withoutElementIndex(w->lookedUpName()), w->slave(), length, sizeCode, kind,
                           stride) == XNROBJ::XnrObjUnresolved)
        return 0;
    return std::max(length, 1);
}

int ArrayWin::columnSlave(int c) const {
    const PARVAR* w = column(c);
    return w != nullptr ? w->slave() : -1;
}

std::string ArrayWin::columnName(int c) const {
    const PARVAR* w = column(c);
    return w != nullptr ? withoutElementIndex(w->lookedUpName()) : std::string();
}

std::vector<WvaColumn> ArrayWin::columnRecords() const {
    std::vector<WvaColumn> out;
    for (const PARVAR* w : columns_) {
        WvaColumn r;
        const std::string name = w->nameField() != nullptr ? w->nameField()->text : std::string();
        r.name = name == ParVarNoName ? std::string() : name.substr(0, WvaNameBytes);
        r.format = static_cast<int8_t>(w->displayFormat);
        r.kind = w->variableKind();
        out.push_back(r);
    }
    return out;
}

WvaFile ArrayWin::fileRecord() const {
    WvaFile f;
    plat::WindowPlacement wp = placement();
    wp.length = WatchPlacementBytes;
    uint8_t record[plat::PlacementRecordSize];
    plat::encodePlacementRecord(wp, record);
    std::copy(std::begin(record), std::end(record), f.placement.begin());
    f.hex = hex_ ? 1 : 0;
    const std::vector<WvaColumn> records = columnRecords();
    f.columnCount = static_cast<int32_t>(records.size());
    for (size_t i = 0; i < records.size() && i < f.columns.size(); ++i)
        f.columns[i] = records[i];
    f.setClear = setClear_ ? setClear_->record() : setClearRecord;
    f.goTo = goTo_ ? goTo_->record() : goToRecord;
    return f;
}

void ArrayWin::clear() {
    focusFieldAt(-20000, -20000);
    // A paint while the widgets go must find no column.
    std::vector<PARVAR*> gone;
    gone.swap(columns_);
    selected_ = -1;
    for (PARVAR* w : gone) {
        if (main_ != nullptr) main_->unregisterWidget(w);
        delete w;
    }
    if (alive()) clearObjects();
}

int ArrayWin::load(const std::string& path, bool showErrors) {
    clear();
    std::vector<uint8_t> bytes;
    WvaFile f;
    int rc = readWatchFile(path, bytes) ? decodeWvaFile(bytes, f) : 1;
    std::vector<WvaColumn> records;
    if (rc != 0) {
        if (showErrors) {
            char text[400];
            std::snprintf(text, sizeof text, "Fail to load: %s,\nerror code=%ld", path.c_str(),
                          static_cast<long>(rc));
            plat::userPrompt().messageBox(text, "Error load file", plat::MbIconError | plat::MbTopmost);
        }
        records.push_back(WvaColumn{});
    } else {
        uint8_t record[plat::PlacementRecordSize];
        std::copy(f.placement.begin(), f.placement.end(), std::begin(record));
        const plat::WindowPlacement wp = plat::decodePlacementRecord(record);
        // The saved rectangle counts only where a monitor still shows it.
        const std::vector<plat::Rect> screens = plat::screenRects();
        if (alive() && plat::placementScreen(wp, screens) >= 0) moveWindow(wp.normal);
        hex_ = f.hex != 0;
        setClearRecord = f.setClear;
        goToRecord = f.goTo;
        records.assign(f.columns.begin(), f.columns.begin() + std::clamp(f.columnCount, 0, WvaMaxColumns));
        if (records.empty()) records.push_back(WvaColumn{});
    }
    buildColumns(records);
    return rc;
}

bool ArrayWin::save(const std::string& path) {
    return writeWatchFile(path, encodeWvaFile(fileRecord()));
}

void ArrayWin::buildColumns(const std::vector<WvaColumn>& records) {
    if (!alive()) return;
    for (size_t k = 0; k < records.size() && k < static_cast<size_t>(WvaMaxColumns); ++k) {
        const int x = ArrayIndexColumnWidth + ArrayColumnWidth * static_cast<int>(k) + 1;
        auto* w = new PARVAR(this, records[k].name.c_str(), records[k].kind, x, arrayFieldTop, arrayNameWidth,
                             arrayFieldWidth, 0, ArrayColumnFields, table_);
        if (TextButton* n = w->nameField()) n->place(x, 4, x + arrayNameWidth, 20, true);
        w->setDisplayFormat(records[k].format);
        w->bind();
        w->setDisplayFormat(records[k].format);
        if (main_ != nullptr) main_->registerWidget(w);
        w->setChangeCallback([](void* self) { static_cast<ArrayWin*>(self)->onColumnAnswer(); }, this);
        columns_.push_back(w);
    }
    selected_ = -1;
    // The window's width follows its columns.
    const plat::Rect r = windowRect();
    const int frame = r.width() - clientRect().width();
    moveWindow(
        {r.left, r.top, r.left + ArrayIndexColumnWidth + ArrayColumnWidth * columnCount() + frame, r.bottom});
    refreshElements();
    updateMenu();
    invalidate(true);
}

// A column calls back with every answer it shows and when it is named or
// bound again. Its values redraw their own fields; the window is laid out and
// redrawn whole only when a column's name, slave or length has changed.
void ArrayWin::onColumnAnswer() {
    if (columnsShown() != shownColumns_) refreshElements();
}

std::vector<std::tuple<std::string, int, int>> ArrayWin::columnsShown() const {
    std::vector<std::tuple<std::string, int, int>> shown;
    for (int c = 0; c < columnCount(); ++c)
        shown.emplace_back(columnName(c), columnSlave(c), columnLength(c));
    return shown;
}

void ArrayWin::refreshElements() {
    int count = 1;
    shownColumns_ = columnsShown();
    for (const auto& column : shownColumns_)
        count = std::max(count, std::get<2>(column));
    elementCount_ = count;
    showElements();
    if (goTo_) goTo_->showColumn();
    if (setClear_) setClear_->showColumn();
    invalidate(true);
}

void ArrayWin::showElements() {
    first_ = arrayClampFirst(first_, elementCount_, visibleRows_);
    for (int c = 0; c < columnCount(); ++c) {
        PARVAR* w = columns_[static_cast<size_t>(c)];
        w->setElement(first_);
        const int shown = std::clamp(std::min(visibleRows_, columnLength(c) - first_), 0, ArrayColumnFields);
        if (w->fieldsShown() != (w->resolved() ? shown : 0)) w->setVisibleFields(w->resolved() ? shown : 0);
    }
    if (alive()) {
        const int range = std::max(elementCount_ - 1, 1);
        if (visibleRows_ > range) first_ = 0;
        setScrollInfo(plat::SbVert, 0, range, visibleRows_, first_);
        invalidateRect({0, ArrayHeaderHeight, ArrayIndexColumnWidth, clientRect().bottom}, true);
        invalidateRect({0, 0, clientRect().right, ArrayHeaderHeight}, true);
    }
}

void ArrayWin::setFirstElement(int first) {
    cancelEdits();
    focusFieldAt(-20000, -20000);
    const int was = first_;
    first_ = first;
    showElements();
    // Values of the elements shown before must not stand beside the new indexes.
    if (first_ != was)
        for (PARVAR* w : columns_)
            w->clearFields();
}

void ArrayWin::wheel(int delta) {
    setFirstElement(first_ - arrayWheelRows(delta));
}

void ArrayWin::onSized() {
    // The width follows the columns, however the window was sized.
    const int want = ArrayIndexColumnWidth + ArrayColumnWidth * columnCount();
    if (alive() && columnCount() > 0 && clientRect().width() != want && !sizingWidth_) {
        sizingWidth_ = true;
        const plat::Rect r = windowRect();
        moveWindow({r.left, r.top, r.left + want + r.width() - clientRect().width(), r.bottom});
        sizingWidth_ = false;
    }
    visibleRows_ = std::min(arrayVisibleRows(clientRect().height()), ArrayColumnFields);
    showElements();
}

void ArrayWin::setHex(bool on) {
    hex_ = on;
    updateMenu();
    invalidate(true);
}

void ArrayWin::selectColumn(int c) {
    selected_ = c >= 0 && c < columnCount() ? c : -1;
    if (alive()) invalidateRect({0, 0, clientRect().right, ArrayHeaderHeight}, true);
    if (goTo_) goTo_->showColumn();
    if (setClear_) setClear_->showColumn();
}

void ArrayWin::selectFocusedColumn() {
    const TextButton* f = field(focusedField());
    if (f == nullptr) return;
    for (int c = 0; c < columnCount(); ++c)
        if (columns_[static_cast<size_t>(c)]->findField(reinterpret_cast<uintptr_t>(f)) != 0) {
            selectColumn(c);
            return;
        }
}

void ArrayWin::showColumns(const std::vector<WvaColumn>& records) {
    clear();
    buildColumns(records.empty() ? std::vector<WvaColumn>{WvaColumn{}} : records);
}

void ArrayWin::addColumn() {
    if (columnCount() >= WvaMaxColumns) return;
    std::vector<WvaColumn> records = columnRecords();
    const int at = arrayInsertIndex(selected_, static_cast<int>(records.size()));
    records.insert(records.begin() + at, WvaColumn{});
    clear();
    buildColumns(records);
    if (PARVAR* w = column(at); w != nullptr && w->nameField() != nullptr) {
        TextButton* n = w->nameField();
        focusFieldAt(n->left + 2, n->top + 2);
    }
    selectColumn(at);
}

void ArrayWin::deleteColumn() {
    if (columnCount() < 2 || selected_ < 0) return;
    std::vector<WvaColumn> records = columnRecords();
    const int was = selected_;
    records.erase(records.begin() + was);
    clear();
    buildColumns(records);
    selectColumn(arraySelectedAfterDelete(was, clientRect().width(), columnCount()));
}

void ArrayWin::openGoTo() {
    if (goTo_ && goTo_->alive()) {
        goTo_->setForeground();
        return;
    }
    goTo_ = std::make_unique<GoToIndex>(this);
    if (!goTo_->make("Go to index", goToRecord.x, goToRecord.y, GoToDlgHeight)) goTo_.reset();
}

void ArrayWin::openSetClear() {
    if (setClear_ && setClear_->alive()) {
        setClear_->setForeground();
        return;
    }
    setClear_ = std::make_unique<SetClrDlg>(this);
    if (!setClear_->make("Set/clear array", setClearRecord.x, setClearRecord.y, ArrayDlgHeight))
        setClear_.reset();
}

void ArrayWin::onDialogClosed(uint32_t tag) {
    if (tag == WatchDlgGoTo && goTo_) {
        goToRecord = goTo_->record();
        if (goTo_->alive()) goTo_->destroy();
        goTo_.reset();
    } else if (tag == WatchDlgSetClear && setClear_) {
        setClearRecord = setClear_->record();
        if (setClear_->alive()) setClear_->destroy();
        setClear_.reset();
    } else {
        WinIetmBase::onDialogClosed(tag);
    }
}

bool ArrayWin::onMenuCommand(unsigned id) {
    switch (id) {
    case WatchCmdSave:
    case WatchCmdOpen:
        fileDialog(id == WatchCmdSave, "wva", "Array window (*.wva) | *.wva||");
        return true;
    case WatchCmdRename:
        openRenameDialog();
        return true;
    case WatchCmdTopmost:
        toggleTopmost();
        buildMenu();
        return true;
    case ArrayCmdHex:
        setHex(!hex_);
        return true;
    case ArrayCmdAdd:
        addColumn();
        return true;
    case ArrayCmdDelete:
        deleteColumn();
        return true;
    case ArrayCmdSetClear:
        openSetClear();
        return true;
    case ArrayCmdGoTo:
        openGoTo();
        return true;
    default:
        return false;
    }
}

int ArrayWin::onCtrlKey(int virtualKey, plat::LParam) {
    if (virtualKey == plat::VkDelete) {
        deleteColumn();
        return 1;
    }
    if (virtualKey == 'R' || virtualKey == 'r') {
        openSetClear();
        return 1;
    }
    return forwardCtrlKey(virtualKey);
}

void ArrayWin::paint(plat::Dc* dc) {
    if (selected_ >= 0) {
        const int x = ArrayIndexColumnWidth + ArrayColumnWidth * selected_;
        dc->fillRect({x, 0, x + ArrayColumnWidth, ArrayHeaderHeight}, ArraySelectedHeader);
    }
    GuiMainPar::paint(dc);
    textFont* font = sharedBitmapFont();
    if (font == nullptr) return;
    dc->setBkMode(plat::BkOpaque);
    dc->setBkColor(background());
    dc->setTextColor(0);
    font->setAlign(dc, AlignRight);
    for (int r = 0; r < visibleRows_ && first_ + r < elementCount_; ++r) {
        const std::string t = watchPrinted(hex_ ? "%04lx" : "%ld", static_cast<long>(first_ + r));
        font->drawString(dc, arrayIndexRight, arrayFirstRowY + ArrayRowPitch * r, t.c_str(),
                         static_cast<int>(t.size()));
    }
    dc->setTextColor(arrayLabelGrey);
    font->drawString(dc, arrayIndexRight, 7, "Name:", 5);
    font->drawString(dc, arrayIndexRight, 26, "Size:", 5);
    font->setAlign(dc, AlignLeft);
    dc->setTextColor(arraySizeColour);
    for (int c = 0; c < columnCount(); ++c) {
        dc->setBkColor(c == selected_ ? ArraySelectedHeader : background());
        const std::string t = column(c)->resolved() ? watchPrinted(hex_ ? "%04lx    " : "%ld     ",
                                                                   static_cast<long>(columnLength(c)))
                                                    : std::string(10, ' ');
        font->drawString(dc, 87 + ArrayColumnWidth * c, 26, t.c_str(), static_cast<int>(t.size()));
    }
    const plat::Colorref dark = arrayShade(background(), 0.7), light = arrayShade(background(), 1.16);
    const int bottom = clientRect().bottom + 1;
    for (int c = 0; c <= columnCount(); ++c) {
        const int x = 86 + ArrayColumnWidth * c;
        dc->fillRect({x - 3, 0, x - 2, bottom}, dark);
        dc->fillRect({x - 2, 0, x - 1, bottom}, light);
    }
    dc->fillRect({0, 41, clientRect().right, 42}, dark);
    dc->fillRect({0, 42, clientRect().right, 43}, light);
}

plat::LResult ArrayWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmSize: {
        const plat::LResult r = WinIetmBase::windowProc(msg, wParam, lParam);
        onSized();
        return r;
    }
    case plat::WmMouseWheel:
        wheel(static_cast<int16_t>(plat::hiWord(wParam)));
        return 0;
    case plat::WmVScroll:
        if (lParam != 0) break;
        onScrollBar(wParam);
        return 0;
    case plat::WmKeyDown:
        return onKeyDownMessage(msg, wParam, lParam);
    case plat::WmLButtonDown: {
        const plat::LResult r = WinIetmBase::windowProc(msg, wParam, lParam);
        const int c = arrayColumnAt(plat::xOfLParam(lParam), columnCount());
        if (c >= 0) selectColumn(c);
        return r;
    }
    default:
        break;
    }
    return WinIetmBase::windowProc(msg, wParam, lParam);
}

// The window's own scroll bar: lines, pages and the thumb move the elements.
void ArrayWin::onScrollBar(plat::WParam wParam) {
    int first = first_;
    switch (plat::loWord(wParam)) {
    case plat::SbLineUp:
        --first;
        break;
    case plat::SbLineDown:
        ++first;
        break;
    case plat::SbPageUp:
        first -= visibleRows_;
        break;
    case plat::SbPageDown:
        first += visibleRows_;
        break;
    case plat::SbThumbTrack:
    case plat::SbThumbPosition:
        first = static_cast<int16_t>(plat::hiWord(wParam));
        break;
    default:
        return;
    }
    setFirstElement(first);
}

// Insert adds a column, Page Up/Down page; other keys go to the base and the
// column of the focused field becomes the selected one.
plat::LResult ArrayWin::onKeyDownMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (wParam == plat::VkInsert && !ctrlHeld()) {
        addColumn();
        return 0;
    }
    if (wParam == plat::VkPrior || wParam == plat::VkNext) {
        setFirstElement(first_ + (wParam == plat::VkNext ? visibleRows_ : -visibleRows_));
        return 0;
    }
    const plat::LResult r = WinIetmBase::windowProc(msg, wParam, lParam);
    selectFocusedColumn();
    return r;
}

// ---- containers -------------------------------------------------------------------------------

WinContBase::WinContBase(GuiMainPar* owner, AxisVarTable* table, unsigned firstCommand, std::string className,
                         std::string titleFile)
    : owner_(owner), table_(table), firstCommand_(firstCommand), className_(std::move(className)),
      titleFile_(std::move(titleFile)), titles_(loadWatchTitles(titleFile_)) {
    rebuildMenu();
}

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
    if (id < firstCommand_ || id >= firstCommand_ + WatchWindowCount) return false;
    openWindow(static_cast<int>(id - firstCommand_));
    rebuildMenu();
    return true;
}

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

void WinContBase::forget(WinIetmBase* window) {
    for (auto& w : windows_)
        if (w.get() == window) closed_.push_back(std::move(w));
    rebuildMenu();
}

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
    w->setTable(table_);
    plat::CreateParams p;
    p.className = className_;
    p.title = titles_[static_cast<size_t>(k)];
    const plat::Point size = windowSize();
    p.rect = {15 * k, 15 * k, 15 * k + size.x, 15 * k + size.y};
    if (!w->make(p)) {
        logDebug(watchWinTag, "%s window %d not created", className_.c_str(), k);
        return;
    }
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
    : WinContBase(owner, table, 15024, "arraywinCl", ArrayTitleFileName) {}

ArrayWin* ArrayWinCont::arrayWindow(int k) const {
    return dynamic_cast<ArrayWin*>(window(k));
}

std::unique_ptr<WinIetmBase> ArrayWinCont::newWindow(int k) {
    return std::make_unique<ArrayWin>(this, owner_, k);
}
