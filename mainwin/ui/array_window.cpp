// The array window: up to six controller arrays side by side, one column per
// array under a common element index, with its menu, its ".wva" state file,
// its scrolling and its painting (see watch_windows.h). Its dialogs are in
// array_dialogs.cpp.
#include "mainwin/ui/watch_windows.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "comm/xnr_answer_router.h"
#include "mainwin/ui/array_window_internal.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/keys.h"
#include "platform/gui/placement.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/bmm_font.h"

namespace {

// These pixel positions have to agree with one another and with the literal numbers in paint. The
// value fields start at arrayFieldTop, two pixels above the first index text at arrayFirstRowY,
// and the index texts end at arrayIndexRight because they are drawn right-aligned.
constexpr int arrayNameWidth = 154;
constexpr int arrayFieldWidth = 154;
constexpr int arrayFieldTop = 47;
constexpr int arrayFirstRowY = 49;
constexpr int arrayIndexRight = 77;
constexpr plat::Colorref arraySizeColour = 0x730000;

// A colour times `factor`, each channel truncated to 8 bits.
plat::Colorref arrayShade(plat::Colorref c, double factor) {
    plat::Colorref out = 0;
    // Shifts of 0, 8 and 16 visit the three colour channels and leave the top byte zero. With a
    // factor of 0.7 a channel of 201 becomes 140, the fraction being dropped.
    for (int shift = 0; shift < 24; shift += 8) {
        const auto v = static_cast<unsigned>(static_cast<double>((c >> shift) & 0xFF) * factor);
        out |= (v & 0xFF) << shift;
    }
    return out;
}

// "buf[3]" gives "buf". For a name without a bracket find returns npos, and substr then returns
// the whole name.
std::string withoutElementIndex(const std::string& name) {
    return name.substr(0, name.find('['));
}
void ensureWatchClass(const std::string& name) {
    // A class already registered under this name is kept as it is, so opening a second window does
    // not register it twice.
    if (name.empty() || plat::findWindowClass(name).has_value()) return;
    plat::WindowClass wc;
    wc.name = name;
    plat::registerWindowClass(wc);
}

} // namespace

// ---- ArrayWin ----------------------------------------------------------------------------------

ArrayWin::ArrayWin(WinContBase* container, GuiMainPar* mainWindow, int index)
    : WinIetmBase(container, mainWindow, index, ArrayWinBackground) {
    // File numbers start at one: the window with index 0 keeps its state in "arraywin1.sav".
    setStateFileName(watchPrinted("arraywin%ld.sav", index + 1L));
}

// The dialogs are given a pointer to this window when they are made, so they go first, while the
// window and its columns still exist. clear then deletes the columns, which the window owns
// through raw pointers.
ArrayWin::~ArrayWin() {
    goTo_.reset();
    setClear_.reset();
    clear();
}

// The window is created hidden, whatever style the caller passed, and shown only after load has
// placed it and built its columns. Only a failed create makes this return false; an unreadable
// state file still gives a usable window.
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
    // The number of visible rows depends on the final client height, so it is worked out once the
    // window has its place and its columns.
    onSized();
    selectFocusedColumn();
    return true;
}

// Also called again after the topmost switch, because the last entry carries the present state in
// its caption. Every call builds a new bar and new popups and ends by setting the check mark and
// the greyed entries.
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
    // viewMenu_ does not own the menu. Moving the unique_ptr into popups_ leaves the menu object
    // where it is, so the pointer holds until popups_ is next cleared.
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
    // Deleting needs two columns, so the menu cannot take away the last one; deleteColumn tests
    // the same limit for the keyboard.
    viewMenu_->enableItem(ArrayCmdDelete, columnCount() >= 2);
}

// The range check lets callers pass -1 or an index that has gone stale; they get null and must
// test for it.
PARVAR* ArrayWin::column(int c) const {
    return c >= 0 && c < columnCount() ? columns_[static_cast<size_t>(c)] : nullptr;
}

// -1 stands for both a column that does not exist and one whose variable is not resolved.
int ArrayWin::columnKind(int c) const {
    const PARVAR* w = column(c);
    if (w == nullptr || !w->resolved()) return -1;
    return w->typeCode;
}

// Elements in the column's array, asked from the network each time by the name without its index.
// 0 means there is nothing to show: no column, no network or no resolved variable. A resolved
// variable counts as at least 1, so a plain scalar still gets one row.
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

bool ArrayWin::columnNotFound(int c) const {
    // Without a network object nothing is looked up, so nothing is missing.
    const PARVAR* w = column(c);
    if (w == nullptr || w->resolved() || w->nameField() == nullptr || w->network() == nullptr) return false;
    const std::string& typed = w->nameField()->text;
    return !typed.empty() && typed != ParVarNoName;
}

// These records carry what is needed to build the columns again: name, display format and kind.
// Saving, adding and deleting columns all go through them, so a column setting left out here is
// lost on each of those actions.
std::vector<WvaColumn> ArrayWin::columnRecords() const {
    std::vector<WvaColumn> out;
    for (const PARVAR* w : columns_) {
        WvaColumn r;
        const std::string name = w->nameField() != nullptr ? w->nameField()->text : std::string();
        // The placeholder shown for an unnamed column is stored as an empty name, and a long name
        // is cut to what the file record can hold.
        r.name = name == ParVarNoName ? std::string() : name.substr(0, WvaNameBytes);
        r.format = static_cast<int8_t>(w->displayFormat);
        r.kind = w->variableKind();
        out.push_back(r);
    }
    return out;
}

// Collects the window's state for the file without changing anything in the window.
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
    // An open dialog knows its own latest state; for a closed one the record kept by
    // onDialogClosed or read by load is used.
    f.setClear = setClear_ ? setClear_->record() : setClearRecord;
    f.goTo = goTo_ ? goTo_->record() : goToRecord;
    return f;
}

// Leaves the window without columns and without a selection. Callers that still need the column
// records or the selected index must fetch them beforehand, as addColumn and deleteColumn do.
void ArrayWin::clear() {
    // The point lies far outside the window, so that no field of a column about to be deleted
    // keeps the focus.
    focusFieldAt(-20000, -20000);
    // A paint while the widgets go must find no column.
    std::vector<PARVAR*> gone;
    gone.swap(columns_);
    selected_ = -1;
    for (PARVAR* w : gone) {
        // The main window keeps a list of widgets, so each column is taken off it before the
        // object is deleted; otherwise that list would hold a dangling pointer.
        if (main_ != nullptr) main_->unregisterWidget(w);
        delete w;
    }
    if (alive()) clearObjects();
}

// Replaces the columns by those of the file and returns 0, or returns an error code: 1 for a file
// that cannot be read, else the code of the decoder. The old columns are gone in either case.
// After an error one empty column takes their place, while the hex setting and the dialog records
// stay as they were.
int ArrayWin::load(const std::string& path, bool showErrors) {
    clear();
    std::vector<uint8_t> bytes;
    WvaFile f;
    SettingsFaults faults;
    int rc = readWatchFile(path, bytes) ? decodeWvaFile(bytes, f, &faults) : 1;
    // The window's own state file tells of its damage in the message pane; a
    // file the user chose answers with the error box below.
    if (!showErrors) reportWatchStateFile(path, bytes, rc, faults);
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
        // The count comes from the file, so it is clamped before it is used as an iterator offset:
        // -3 gives no columns, and a count above WvaMaxColumns gives that many.
        records.assign(f.columns.begin(), f.columns.begin() + std::clamp(f.columnCount, 0, WvaMaxColumns));
        if (records.empty()) records.push_back(WvaColumn{});
    }
    buildColumns(records);
    return rc;
}

bool ArrayWin::save(const std::string& path) {
    return writeWatchFile(path, encodeWvaFile(fileRecord()));
}

// Appends one widget per record, so callers run clear first. Records beyond WvaMaxColumns are
// ignored, and without a live window nothing is built.
void ArrayWin::buildColumns(const std::vector<WvaColumn>& records) {
    if (!alive()) return;
    for (size_t k = 0; k < records.size() && k < static_cast<size_t>(WvaMaxColumns); ++k) {
        const int x = ArrayIndexColumnWidth + ArrayColumnWidth * static_cast<int>(k) + 1;
        auto* w = new PARVAR(this, records[k].name.c_str(), records[k].kind, x, arrayFieldTop, arrayNameWidth,
                             arrayFieldWidth, 0, ArrayColumnFields, table_);
        if (TextButton* n = w->nameField()) n->place(x, 4, x + arrayNameWidth, 20, true);
        w->setDisplayFormat(records[k].format);
        w->bind();
        // The format is set again after binding, so the record's format is the one that stands
        // whatever bind did to it.
        w->setDisplayFormat(records[k].format);
        if (main_ != nullptr) main_->registerWidget(w);
        // The callback is set after bind, so this first binding does not reach onColumnAnswer
        // through it. The calls after the loop do that work once for all the columns.
        w->setChangeCallback([](void* self) { static_cast<ArrayWin*>(self)->onColumnAnswer(); }, this);
        columns_.push_back(w);
    }
    selected_ = -1;
    // The window's width follows its columns.
    const plat::Rect r = windowRect();
    // Border and scroll bar together: a window 500 wide with a client area of 480 has a frame of
    // 20, which is added to the width the columns need.
    const int frame = r.width() - clientRect().width();
    moveWindow(
        {r.left, r.top, r.left + ArrayIndexColumnWidth + ArrayColumnWidth * columnCount() + frame, r.bottom});
    markNamesNotFound();
    refreshElements();
    updateMenu();
    invalidate(true);
}

// A column calls back with every answer it shows and when it is named or
// bound again. Its values redraw their own fields; the window is laid out and
// redrawn whole only when a column's name, slave or length has changed.
void ArrayWin::onColumnAnswer() {
    markNamesNotFound();
    // Answers come in constantly, so this comparison is what keeps an ordinary new value from
    // causing a full layout and redraw.
    if (columnsShown() != shownColumns_) refreshElements();
}

// Binding gives a name field the access colour of its variable; a name that
// found none is shown in red instead (a column's callback follows its binding).
void ArrayWin::markNamesNotFound() {
    for (int c = 0; c < columnCount(); ++c) {
        TextButton* f = columns_[static_cast<size_t>(c)]->nameField();
        // A field that is already red is passed over, which keeps repeated answers from
        // invalidating the header again and again.
        if (f == nullptr || !columnNotFound(c) || f->textColour == ArrayNotFoundColour) continue;
        f->textColour = f->savedTextColour = ArrayNotFoundColour;
        f->invalidate();
        invalidateRect({0, 0, clientRect().right, ArrayHeaderHeight}, true);
    }
}

// Name, slave and length of each column, in column order. refreshElements keeps this list, and
// onColumnAnswer compares a fresh one against it to notice a change.
std::vector<std::tuple<std::string, int, int>> ArrayWin::columnsShown() const {
    std::vector<std::tuple<std::string, int, int>> shown;
    for (int c = 0; c < columnCount(); ++c)
        shown.emplace_back(columnName(c), columnSlave(c), columnLength(c));
    return shown;
}

void ArrayWin::refreshElements() {
    // Starting at one keeps the row for index 0 even when no column is resolved. Otherwise the
    // longest column decides: lengths 8, 0 and 20 give 20 rows to scroll through.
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

// Brings fields, scroll bar and index column in line with first_, which is clamped here. Callers
// may therefore set first_ to a value out of range, as scrolling past either end does.
void ArrayWin::showElements() {
    first_ = arrayClampFirst(first_, elementCount_, visibleRows_);
    for (int c = 0; c < columnCount(); ++c) {
        PARVAR* w = columns_[static_cast<size_t>(c)];
        w->setElement(first_);
        // A shorter column ends earlier than its neighbours. With 20 visible rows and first_ at 5,
        // a length of 12 shows 7 fields, and a length of 3 gives -2, which is clamped to 0.
        const int shown = std::clamp(std::min(visibleRows_, columnLength(c) - first_), 0, ArrayColumnFields);
        if (w->fieldsShown() != (w->resolved() ? shown : 0)) w->setVisibleFields(w->resolved() ? shown : 0);
    }
    if (alive()) {
        // Scroll positions run from 0 to the last index; the lower limit of one keeps the range
        // from being empty for a single element.
        const int range = std::max(elementCount_ - 1, 1);
        if (visibleRows_ > range) first_ = 0;
        setScrollInfo(plat::SbVert, 0, range, visibleRows_, first_);
        invalidateRect({0, ArrayHeaderHeight, ArrayIndexColumnWidth, clientRect().bottom}, true);
        invalidateRect({0, 0, clientRect().right, ArrayHeaderHeight}, true);
    }
}

// Edits and focus end before the fields move on, because text being typed belongs to the element
// shown now and not to the one that will take its place.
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
    // The row count is subtracted, so a positive one moves towards index 0.
    setFirstElement(first_ - arrayWheelRows(delta));
}

void ArrayWin::onSized() {
    // The width follows the columns, however the window was sized.
    const int want = ArrayIndexColumnWidth + ArrayColumnWidth * columnCount();
    if (alive() && columnCount() > 0 && clientRect().width() != want && !sizingWidth_) {
        // moveWindow brings a new size message, which enters this method again. The flag stops
        // that inner call from correcting the width a second time.
        sizingWidth_ = true;
        const plat::Rect r = windowRect();
        moveWindow({r.left, r.top, r.left + want + r.width() - clientRect().width(), r.bottom});
        sizingWidth_ = false;
    }
    // A column has only ArrayColumnFields value fields, so a taller window shows no more rows than
    // that.
    visibleRows_ = std::min(arrayVisibleRows(clientRect().height()), ArrayColumnFields);
    showElements();
}

void ArrayWin::setHex(bool on) {
    hex_ = on;
    updateMenu();
    invalidate(true);
}

void ArrayWin::selectColumn(int c) {
    // An index outside the columns clears the selection instead of being refused.
    selected_ = c >= 0 && c < columnCount() ? c : -1;
    if (alive()) invalidateRect({0, 0, clientRect().right, ArrayHeaderHeight}, true);
    if (goTo_) goTo_->showColumn();
    if (setClear_) setClear_->showColumn();
}

// Makes the selection follow the keyboard focus. With no focused field, or one that belongs to no
// column, the present selection stays.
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

// The columns are rebuilt from their records instead of being shifted, since each widget gets its
// x position when it is made. The place of the new column is worked out first because clear resets
// selected_.
void ArrayWin::addColumn() {
    if (columnCount() >= WvaMaxColumns) return;
    std::vector<WvaColumn> records = columnRecords();
    const int at = arrayInsertIndex(selected_, static_cast<int>(records.size()));
    records.insert(records.begin() + at, WvaColumn{});
    clear();
    buildColumns(records);
    if (PARVAR* w = column(at); w != nullptr && w->nameField() != nullptr) {
        TextButton* n = w->nameField();
        // Two pixels inside the name field's corner, so the new column is ready for its name to be
        // typed.
        focusFieldAt(n->left + 2, n->top + 2);
    }
    selectColumn(at);
}

void ArrayWin::deleteColumn() {
    if (columnCount() < 2 || selected_ < 0) return;
    std::vector<WvaColumn> records = columnRecords();
    // clear sets selected_ to -1, so the index is kept here for choosing the next selection.
    const int was = selected_;
    records.erase(records.begin() + was);
    clear();
    buildColumns(records);
    selectColumn(arraySelectedAfterDelete(was, clientRect().width(), columnCount()));
}

// At most one such dialog is open: a live one is brought to the front, a dead one is replaced. The
// new one opens where the last one was, as kept in goToRecord.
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

// The record is read before the dialog goes, so that its settings survive for the next opening and
// for the state file. Tags that match no open dialog of this window go to the base.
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
        // The menu caption shows On or Off, so the menu is built anew after the switch.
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
    // Ctrl+A selects the text of the focused field, as in any entry field;
    // the column's kind stays on its right-click menu.
    if (virtualKey == 'A' || virtualKey == 'a') {
        TextButton* f = field(focusedField());
        if (f == nullptr) return 0;
        f->selectAll();
        return 1;
    }
    return forwardCtrlKey(virtualKey);
}

void ArrayWin::paint(plat::Dc* dc) {
    // The selected header is filled before the base paints, so that the fields the base draws lie
    // on top of it.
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
    // Index texts stop at the last element even if the window has room for more rows. In hex,
    // index 26 is drawn as 001a.
    for (int r = 0; r < visibleRows_ && first_ + r < elementCount_; ++r) {
        const std::string t = watchPrinted(hex_ ? "%04lx" : "%ld", static_cast<long>(first_ + r));
        font->drawString(dc, arrayIndexRight, arrayFirstRowY + ArrayRowPitch * r, t.c_str(),
                         static_cast<int>(t.size()));
    }
    dc->setTextColor(arrayLabelGrey);
    font->drawString(dc, arrayIndexRight, 7, "Name:", 5);
    font->drawString(dc, arrayIndexRight, 26, "Size:", 5);
    font->setAlign(dc, AlignLeft);
    for (int c = 0; c < columnCount(); ++c) {
        dc->setBkColor(c == selected_ ? ArraySelectedHeader : background());
        dc->setTextColor(columnNotFound(c) ? ArrayNotFoundColour : arraySizeColour);
        // Trailing blanks with the opaque background paint over what a longer text may have left,
        // such as 1000 followed by 12. A column that is neither resolved nor missing gets blanks
        // alone.
        const std::string t =
            column(c)->resolved()
                ? watchPrinted(hex_ ? "%04lx    " : "%ld     ", static_cast<long>(columnLength(c)))
                : (columnNotFound(c) ? std::string(ArrayNotFoundText) : std::string(10, ' '));
        font->drawString(dc, 87 + ArrayColumnWidth * c, 26, t.c_str(), static_cast<int>(t.size()));
    }
    const plat::Colorref dark = arrayShade(background(), 0.7), light = arrayShade(background(), 1.16);
    const int bottom = clientRect().bottom + 1;
    // One pair of lines more than there are columns, since the last pair closes the right edge.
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
        // The base handles the new size first; onSized then reads the client area to fix the width
        // and count the rows.
        const plat::LResult r = WinIetmBase::windowProc(msg, wParam, lParam);
        onSized();
        return r;
    }
    case plat::WmMouseWheel:
        wheel(static_cast<int16_t>(plat::hiWord(wParam)));
        return 0;
    case plat::WmVScroll:
        // A nonzero lParam means the message comes from a scroll bar control and not from the
        // window's own bar, so it is left to the base.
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
    // The wanted index may fall below 0 or past the end here; showElements clamps it.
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
    // Insert with Ctrl held is not taken here and goes on to the base.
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
