// The array window's dialogs: the go-to-index dialog, which moves the window
// to an element, and the set/clear dialog, which writes zeros or one value
// into a span of a column's array on the controller (see watch_windows.h).
#include "mainwin/ui/watch_windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/com_error_text.h"
#include "comm/com_progress.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/ui/array_window_internal.h"
#include "platform/gui/keys.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr plat::Colorref arrayDlgValueColour = 0xBE0000;
constexpr plat::Colorref setClrBackground = 0xE6C8C8;
constexpr plat::Colorref goToBackground = 0xBEDCF0;
constexpr plat::Colorref statusRed = plat::rgb(200, 0, 0);
constexpr plat::Colorref processingGreen = 0x006400;
// Capacity of the status label; setStatus cuts its text to one character less.
constexpr int statusChars = 60;

// Database kinds of the array elements.
enum : int {
    // These numbers are compared with what columnKind returns, so they must stay as the database
    // has them. A value not listed ends in the "unrecognized type" message of kindWritable.
    arrayKind16 = 1,
    arrayKind32 = 2,
    arrayKindFloat = 3,
    arrayKindState = 6,
    arrayKind64 = 8,
    arrayKindDouble = 9
};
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
        // The cast keeps the low 16 bits, so an integer value of 65537 is written as 1.
        const auto v = static_cast<uint16_t>(clearing ? 0u : setClearIntegerValue(rec.value));
        std::vector<uint16_t> buffer(static_cast<size_t>(count), v);
        return net.transferVar(target, slave, buffer.data(), count, &text, &sink);
    }
    uint32_t v = 0;
    if (!clearing) {
        if (kind == arrayKindFloat) {
            const float f = static_cast<float>(std::strtod(rec.value.c_str(), nullptr));
            // The float's bit pattern is copied, not its value: 1.0 travels as 0x3F800000, where a
            // conversion would send the integer 1. Text that is no number gives 0.0, as strtod
            // does.
            std::memcpy(&v, &f, sizeof v);
        } else {
            v = setClearIntegerValue(rec.value);
        }
    }
    // 32-bit integers and floats share this path, because the buffer only carries 32-bit patterns.
    // The caller has to rule out other kinds first, as apply does through kindWritable.
    std::vector<int32_t> buffer(static_cast<size_t>(count), static_cast<int32_t>(v));
    return net.writeBlockByName(target, slave, buffer.data(), count, &text, &sink);
}
} // namespace

// ---- ArrayDlg ----------------------------------------------------------------------------------

ArrayDlg::ArrayDlg(ArrayWin* window, plat::Colorref background, uint32_t tag)
    : DLG_BGCOLOR(window, background), window_(window) {
    closeTag = tag;
}

// Builds the part both dialogs share, then lets layOut add the dialog's own controls. The window
// must exist before controls are added, and showing it comes last so that it appears filled in.
// False means the window could not be created.
bool ArrayDlg::make(const std::string& title, int x, int y, int height) {
    // The saved point decides the monitor; the dialog is moved inside its work area.
    std::vector<plat::Rect> screens = plat::screenRects();
    plat::Rect work = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    // Right and bottom edges are exclusive, so a point on the border of two monitors belongs to
    // one of them. A point on no monitor keeps the first screen.
    for (const plat::Rect& s : screens)
        if (x >= s.left && x < s.right && y >= s.top && y < s.bottom) work = s;
    watchDialogInWorkArea(x, y, ArrayDlgWidth, ArrayDlgHeight, work.left, work.top, work.right, work.bottom);
    plat::CreateParams p;
    p.title = title;
    p.style = plat::WsOverlapped | plat::WsCaption | plat::WsSysMenu;
    p.rect = {x, y, x + ArrayDlgWidth, y + height};
    if (!Create(p)) return false;
    // The rectangle given to Create includes caption and frame, so the client area is brought to
    // the wanted size before items are placed by client coordinates.
    setClientSize(this, ArrayDlgWidth, height, false);
    addItem(std::make_unique<STRECT>(plat::Rect{180, 2, 375, 49}, 2, true));
    const char* names[] = {"Name:", "Size:", "Slave:"};
    for (int i = 0; i < 3; ++i) {
        // Captions end at x 225 and values start at 230, in rows 15 apart at y 4, 19 and 34.
        addLabel(arrayDlgLabel(names[i], 225, 4 + 15 * i, arrayLabelGrey, AlignRight, background()));
        const int k =
            addLabel(arrayDlgLabel("", 230, 4 + 15 * i, arrayDlgValueColour, AlignLeft, background(), 24));
        // A negative index means the label was not added; the null kept then is tested by
        // showColumn and the shown... getters.
        values_[static_cast<size_t>(i)] = k >= 0 ? label(k) : nullptr;
    }
    layOut();
    showColumn();
    show(plat::SwShow);
    return true;
}

// Refreshes the three value labels from the window's selected column. With no column selected (a
// negative index) size and slave stay blank; a negative slave is blank too.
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

// Returns the text on display, which may be a shortened name. Code that addresses the array takes
// the full name from window_->columnName instead, as go and apply do.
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
    // Painting at once matters for apply: its transfer runs before control returns to the message
    // loop, so the processing text would otherwise not be seen during the write.
    updateWindow();
}

// ---- GoToIndex ---------------------------------------------------------------------------------

GoToIndex::GoToIndex(ArrayWin* window) : ArrayDlg(window, goToBackground, WatchDlgGoTo) {}

void GoToIndex::layOut() {
    addLabel(arrayDlgLabel("Index:", 5, 10, 0, AlignLeft, background()));
    auto f = std::make_unique<TextButton>(this, 0, 0, 0, plat::rgb(255, 255, 255));
    f->place(5, 25, 176, 42, true);
    // The field starts with the index from the window's record, so the last stored entry
    // reappears.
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
    // The window is moved whether or not there is a note, so goToIndex has to supply a usable
    // first element along with its message.
    window_->setFirstElement(r.first);
}

GoToRecord GoToIndex::record() const {
    // Starting from the window's record keeps whatever this dialog does not edit. The index text
    // is cut to fit WvaTextBytes, and the position is where the dialog stands now.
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
    // Return in the dialog acts like the "Go to index" button and leaves the dialog open.
    if (msg == plat::WmChar && wParam == plat::VkReturn) {
        go();
        return 0;
    }
    return ArrayDlg::windowProc(msg, wParam, lParam);
}

// ---- SetClrDlg ---------------------------------------------------------------------------------

SetClrDlg::SetClrDlg(ArrayWin* window) : ArrayDlg(window, setClrBackground, WatchDlgSetClear) {}

SetClrDlg::~SetClrDlg() {
    // The radio buttons are held in radios_ and not through addButton, so their windows are
    // destroyed here before the objects go.
    for (auto& r : radios_)
        if (r && r->alive()) r->destroy();
}

namespace {

// The order of the table's entries matters: enableInputs addresses the buttons by index, 0 and 1
// for the mode pair, 2 and 3 for the range pair.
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
    // Clamping a stored mode to 0 or 1 ensures that exactly one button of each pair is checked.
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
        // These are check buttons; that one of a pair excludes the other comes from mode_,
        // rangeMode_ and enableInputs.
        if (b->create(p, plat::Button::Check)) {
            b->setFont(font());
            b->setToolTip(radios[i].tip);
            toolTips.addTool(radios[i].command, radios[i].tip);
        }
        // The object is kept even if its window could not be created, which is why the destructor
        // asks alive() first.
        radios_[static_cast<size_t>(i)] = std::move(b);
    }
    addItem(std::make_unique<STRECT>(plat::Rect{5, 52, 375, 120}, 2, true));
    addLabel(arrayDlgLabel("value:", 10, 56, 0, AlignLeft, background()));
    addLabel(arrayDlgLabel("From:", 93, 97, 0, AlignRight, background()));
    addLabel(arrayDlgLabel("To:", 233, 97, 0, AlignRight, background()));
    const plat::Rect rects[3] = {{55, 55, 245, 72}, {95, 96, 205, 113}, {235, 96, 345, 113}};
    const std::string texts[3] = {rec.value, rec.from, rec.to};
    // The fields are added as value, from, to; enableInputs relies on these indices.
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
        // Buttons are 80 wide in steps of 100, so their left edges are 10, 110 and 210.
        addButton(i, 0, buttons[i].caption, plat::WsChild | plat::WsVisible,
                  {10 + 100 * i, 139, 90 + 100 * i, 163}, this, buttons[i].command);
        toolTips.addTool(buttons[i].command, buttons[i].tip);
    }
    // This comes last because it sets the state of the radios and fields made above.
    enableInputs();
}

// The radio pairs show the record; the value and range inputs follow them.
void SetClrDlg::enableInputs() {
    const bool values[4] = {mode_ == 0, mode_ == 1, rangeMode_ == 0, rangeMode_ == 1};
    for (int i = 0; i < 4; ++i)
        if (radios_[static_cast<size_t>(i)]) radios_[static_cast<size_t>(i)]->setChecked(values[i]);
    const bool setting = mode_ == 1;
    // The limits count only when a value is set on a range. With mode_ 0 and rangeMode_ 1, "Clear
    // all" and "Set range" are checked, but the range pair and all three fields are disabled; the
    // range choice returns when "Set value" is chosen.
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

// Changes one of the two modes and leaves the other as it was. Another command returns without a
// redraw.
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

// Collects what the dialog shows at this moment. apply uses it as well, so a write follows the
// current inputs and not the record last stored in the window.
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

// Writes the selected column's array on the controller and returns the transfer's code, or -1 when
// a check refuses before anything is sent. Each refusal leaves its reason in the status line. The
// call returns only after the transfer has ended.
int SetClrDlg::apply() {
    setStatus(setClearProcessingText(statusChars - 1), processingGreen);
    const int c = window_->selectedColumn();
    const int size = window_->columnLength(c);
    const std::string name = window_->columnName(c);
    const int slave = window_->columnSlave(c);
    XnrAnswerRouter* net = window_->mainWindow() != nullptr ? window_->mainWindow()->network() : nullptr;
    // The steps below need a selected column, a network and at least one element, so these are
    // settled before the range is worked out.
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
    // Limits that setClearRange returns as text replace the typed ones; an empty text leaves the
    // field alone.
    if (!range.fromText.empty() && fromField() != nullptr) fromField()->setText(range.fromText);
    if (!range.toText.empty() && toField() != nullptr) toField()->setText(range.toText);
    const int kind = window_->columnKind(c);
    // Both limits are included: low 5 and high 9 give 5 elements, written from "name[5]" on.
    const int count = range.high - range.low + 1;
    char target[120];
    std::snprintf(target, sizeof target, "%s[%ld]", name.c_str(), static_cast<long>(range.low));
    // Refused kinds stop here, before a progress window appears; kindWritable has then set the
    // status.
    if (!kindWritable(kind, name, slave, net)) return -1;
    char title[200];
    std::snprintf(title, sizeof title, "Set buffer: %s[%ld...%ld]", name.c_str(),
                  static_cast<long>(range.low), static_cast<long>(range.high));
    const std::vector<plat::Rect> screens = plat::screenRects();
    const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    // Centres the 400 x 100 window on the first screen: on 1024 x 768 its corner is at 312, 334.
    const int px = screen.left + (screen.width() - 400) / 2, py = screen.top + (screen.height() - 100) / 2;
    WinProgBar progress(px, py, px + 400, py + 100, title, count, 0xC8C8C8, 0xDCBEDC, 0x64000A, 50,
                        sharedArialFont());
    // The sink holds a reference to the bar, so the bar has to be declared first and outlive it.
    setClrProgressSink sink(progress);
    std::string text;
    const int rc = setClrWrite(*net, target, slave, kind, count, rec, sink, text);
    // Brings the bar to its end whatever the transfer reported. The window may already be gone by
    // then, hence the test before destroy.
    progress.step(count);
    if (progress.alive()) progress.destroy();
    // Replaces the processing text with the transfer's message; if the transfer left none, the
    // line is cleared.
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
            // Only a result of 0 closes the dialog; after a refusal or a failed transfer it stays
            // open so that the status can be read.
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
