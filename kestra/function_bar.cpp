// The controller-function bar (see function_bar.h).
#include "kestra/function_bar.h"

#include <cstring>

#include "comm/com_error_text.h"
#include "comm/xnr_int.h"
#include "mainwin/axis_var_table.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/list_box.h"

namespace {

// Runs controller functions by name and keeps a grid of buttons bound to such names. Window
// messages enter through KslRun::windowProc, which hands them to the creation, command, list and
// border-drag handlers; a click on a grid button comes back through runButton, and both ways of
// running end in runFunction, which sets the result line. The records in buttons_ hold the
// bindings, and refreshButton carries a record to its window, so a changed record needs that call.
// One popup list serves both edit fields, with listForEdit_ telling whose it is. The controls
// exist only after createChild, and the grid is laid out from the strip height measured then.
constexpr plat::Colorref functionBarBackground = plat::rgb(240, 240, 255);
constexpr plat::Colorref functionBarGrey = plat::rgb(100, 100, 100);
// The margin is taken off both sides: 120 - 2 * 4 = 112 pixels wide, and in the same way 34 - 8 =
// 26 high.
constexpr int functionButtonWidth = FunctionCellWidth - 2 * FunctionButtonMargin;
constexpr int functionButtonHeight = FunctionCellHeight - 2 * FunctionButtonMargin;
constexpr int functionBorderGrip = 4;
constexpr unsigned functionBarPaneResize = 19674;
constexpr unsigned functionBarWmContextMenu = 0x007B;
constexpr unsigned functionBarNameTimer = 1;
constexpr unsigned functionBarNamePeriodMs = 200;
constexpr int functionListRowWidth = 40;
constexpr int functionListWidth = 220;
constexpr int functionListShownRows = 12;
constexpr int functionListRowPx = 13;
// Must stay clear of FunctionListMessage and the + 1 used for row moves, since onListMessage tells
// the three apart by number.
constexpr unsigned functionListFocusCheck = FunctionListMessage + 2;

void functionBarButton(plat::Button& b, plat::Window* parent, unsigned id, const std::string& text,
                       const plat::Rect& r, const std::string& tip) {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = parent;
    p.rect = r;
    p.title = text;
    p.controlId = static_cast<int>(id);
    b.create(p, plat::Button::Push);
    b.setToolTip(tip);
}

} // namespace

// ---- KslCButton ---------------------------------------------------------------------------------

KslCButton::~KslCButton() {
    // Destroyed here and not left to the base class, because once this destructor has ended,
    // virtual calls no longer reach this class's windowProc.
    if (alive()) destroy();
}

plat::LResult KslCButton::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        const plat::Rect c = clientRect();
        const bool on = isEnabled();
        dc.fillRect(c, pressed_ ? plat::rgb(200, 200, 200) : plat::sysColor(plat::ColorBtnFace));
        // The bevel: the first pen draws the left and top edges, the second the right and bottom
        // ones. Swapping light and dark while pressed makes the button look sunk. The second pen
        // goes on from where the first stopped, so the order of the lineTo calls matters.
        dc.selectPen(
            plat::Pen{plat::PsSolid, 1, pressed_ ? plat::rgb(80, 80, 80) : plat::rgb(255, 255, 255)});
        dc.moveTo(0, c.bottom - 1);
        dc.lineTo(0, 0);
        dc.lineTo(c.right - 1, 0);
        dc.selectPen(
            plat::Pen{plat::PsSolid, 1, pressed_ ? plat::rgb(255, 255, 255) : plat::rgb(80, 80, 80)});
        dc.lineTo(c.right - 1, c.bottom - 1);
        dc.lineTo(0, c.bottom - 1);
        dc.setBkMode(plat::BkTransparent);
        dc.setTextColor(on ? plat::rgb(0, 0, 0) : plat::rgb(150, 150, 150));
        dc.drawText(text(), c, plat::DtCenter | plat::DtVCenter | plat::DtSingleLine);
        return 0;
    }
    case plat::WmLButtonDown:
        pressed_ = true;
        // The capture brings the button-up here even when the pointer has left the button;
        // otherwise pressed_ would stay set.
        setCapture();
        invalidate();
        return 0;
    case plat::WmLButtonUp: {
        // The state is saved and cleared before the function runs, so the button is already up
        // again when runButton does its work.
        const bool was = pressed_;
        pressed_ = false;
        releaseCapture();
        invalidate();
        const plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
        // Runs only if the press began here and the release is still inside, so dragging off the
        // button cancels the click.
        if (was && clientRect().contains(p) && isEnabled()) bar_->runButton(index_);
        return 0;
    }
    case plat::WmRButtonDown:
        bar_->showButtonMenu(index_);
        return 0;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

// ---- KslRun -------------------------------------------------------------------------------------

KslRun::KslRun(plat::Window* owner, AxisVarTable* axis, XnrInt* net, std::string file)
    : owner_(owner), axis_(axis), net_(net), file_(std::move(file)), buttons_(defaultFunctionButtons()) {
    menu_.appendItem(FunctionMenuSelect, "Select new KSL function...");
    menu_.appendSeparator();
    menu_.appendItem(FunctionMenuGeneral, "General KSL function");
    menu_.appendItem(FunctionMenuAxis, "Axis KSL function");
    menu_.appendSeparator();
    menu_.appendItem(FunctionMenuClear, "Clear");
    menu_.appendItem(FunctionMenuClearAll, "Clear All");
}

KslRun::~KslRun() {
    // The list and the grid buttons go before the bar's own window: the buttons hold a plain
    // pointer to the bar, and the list posts its messages to it.
    functionList_.reset();
    for (auto& b : grid_)
        b.reset();
    if (alive()) destroy();
}

bool KslRun::createChild(plat::Window* parent, const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = FunctionBarClassName;
    p.title = FunctionBarTitle;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = rect;
    p.parent = parent;
    // Creation sends WmCreate, so onCreate builds the controls from there.
    return create(p);
}

bool KslRun::saveButtons() const {
    return saveFunctionButtons(buttons_, file_);
}

plat::Rect KslRun::cellRect(int k) const {
    // Cells are numbered down each column first. For k = FunctionButtonRows + 1 this gives column
    // 1, row 1: left is 120 and top is stripHeight_ + 34.
    const int column = k / FunctionButtonRows, row = k % FunctionButtonRows;
    const int left = FunctionCellWidth * column, top = stripHeight_ + FunctionCellHeight * row;
    return {left, top, left + FunctionCellWidth, top + FunctionCellHeight};
}

plat::LResult KslRun::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate:
        onCreate();
        return 0;
    case plat::WmTimer:
        // Typing reaches the field by more than one road; the enabling
        // follows its text whichever way it changed.
        if (wParam == functionBarNameTimer) {
            // Comparing with the last checked text spares a label lookup on each tick while the
            // field is unchanged.
            if (const std::string t = name_.text(); t != checkedName_) checkRunButton();
            return 0;
        }
        break;
    case plat::WmEraseBkgnd: {
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        if (dc != nullptr) dc->fillRect(clientRect(), functionBarBackground);
        // Nonzero tells the system that the background is done.
        return 1;
    }
    case plat::WmPaint:
        paint();
        return 0;
    case plat::WmCommand:
        onCommand(static_cast<unsigned>(plat::loWord(wParam)), static_cast<int>(plat::hiWord(wParam)));
        return 0;
    case plat::WmLButtonDown:
    case plat::WmLButtonUp:
        onBorderDrag(msg, plat::xOfLParam(lParam));
        return 0;
    case functionBarWmContextMenu:
        return 0;
    default:
        // Whatever the list handler does not claim falls through to the base window.
        if (onListMessage(msg, wParam)) return 0;
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

// The strip's buttons and fields, the list, the button grid.
void KslRun::onCreate() {
    // The height at creation is taken as that of the closed bar. The grid cells, the result line
    // and toggleExtension all measure from it, so it must be set before the grid is made.
    stripHeight_ = clientRect().bottom;
    // Holds a pointer to member instead of a button, so that one static table can serve any KslRun
    // object.
    struct StripButton {
        plat::Button KslRun::*button;
        unsigned id;
        const char* text;
        plat::Rect rect;
        const char* tip;
    };
    static const StripButton stripButtons[] = {
        {&KslRun::extend_,
         FunctionBarExtendId,
         ">>",
         {2, 1, 52, 22},
         "Show customized KSL functions buttons"},
        {&KslRun::list_, FunctionBarListId, ".", {224, 21, 244, 43}, "List ksl function"},
        {&KslRun::run_, FunctionBarRunId, "Run", {247, 21, 307, 43}, "Run ksl function"},
    };
    for (const StripButton& b : stripButtons)
        functionBarButton(this->*b.button, this, b.id, b.text, b.rect, b.tip);
    plat::CreateParams e;
    e.style = plat::WsChild | plat::WsVisible;
    e.parent = this;
    e.rect = {2, 23, 222, 40};
    e.controlId = static_cast<int>(FunctionBarNameId);
    name_.create(e);
    e.style = plat::WsChild;
    e.controlId = static_cast<int>(FunctionBarEditId);
    edit_.create(e);
    // Hidden until a button's function is chosen; without this it would
    // show with the bar and cover the name field, taking what is typed.
    edit_.show(plat::SwHide);
    // If the list window cannot be created the pointer is dropped, and the list methods then treat
    // the list as absent; names can still be typed.
    functionList_ = std::make_unique<ListCol>(ListLightBlue, FunctionListRows, functionListRowWidth, false);
    functionList_->deleteKey = 0;
    // A popup, since a child window would be clipped to the bar and could not hang below the
    // strip.
    if (!functionList_->Create("lbwin", {0, 0, functionListWidth, 160}, this, FunctionListMessage,
                               plat::WsPopup | plat::WsBorder))
        functionList_.reset();
    // Loaded before the grid is built, because createButtonGrid refreshes each button from its
    // record.
    buttons_ = loadFunctionButtons(file_);
    createButtonGrid();
    checkRunButton();
    setTimer(functionBarNameTimer, functionBarNamePeriodMs);
}

// One button per cell, column by column.
void KslRun::createButtonGrid() {
    // The buttons are made even though the bar starts closed: their cells lie below the strip,
    // outside the client area, until toggleExtension enlarges the window.
    for (int k = 0; k < FunctionButtonCount; ++k) {
        auto b = std::make_unique<KslCButton>(this, k);
        const plat::Rect c = cellRect(k);
        plat::CreateParams bp;
        bp.style = plat::WsChild | plat::WsVisible;
        bp.parent = this;
        bp.rect = {c.left + FunctionButtonMargin, c.top + FunctionButtonMargin,
                   c.left + FunctionButtonMargin + functionButtonWidth,
                   c.top + FunctionButtonMargin + functionButtonHeight};
        bp.controlId = static_cast<int>(FunctionButtonFirstId) + k;
        // A failed creation leaves the slot null; refreshButton still updates the record then and
        // skips the window.
        if (b->create(bp)) grid_[static_cast<size_t>(k)] = std::move(b);
        refreshButton(k);
    }
}

void KslRun::onCommand(unsigned id, int code) {
    if (id == FunctionBarRunId) {
        hideFunctionList();
        runFunction(name_.text());
    } else if (id == FunctionBarListId) {
        // Emptied before the list opens, because the list is filtered by the field's text and an
        // empty text matches each name.
        name_.setText("");
        run_.enable(false);
        name_.setFocus();
        openFunctionList(false);
    } else if (id == FunctionBarExtendId) {
        toggleExtension();
    } else if (id == FunctionBarNameId && code == plat::EnChange) {
        checkRunButton();
        // checkRunButton has just stored the text in checkedName_. A name that is already complete
        // does not open or refill the list.
        if (!functionExists(checkedName_)) openFunctionList(false);
    } else if (id == FunctionBarEditId && code == plat::EnChange) {
        // Changes to the field's text outside an edit, when editing_ is -1, open no list.
        if (editing_ >= 0) openFunctionList(true);
    } else if (id == FunctionBarEditId && code == plat::EnKillFocus) {
        // Into its own list the choice goes on; the list's end commits.
        if (!(listForEdit_ && functionListShown())) commitEdit();
    }
}

// The function list's messages and the focus leaving it; false for others.
bool KslRun::onListMessage(unsigned msg, plat::WParam wParam) {
    switch (msg) {
    case FunctionListMessage:
        return true;
    case FunctionListMessage + 1:
        // A row became current by a click or a key in the list.
        takeListRow(static_cast<int>(wParam), false);
        return true;
    case plat::WmChar:
        // Enter or a double click in the list takes its row.
        if (wParam == plat::CharReturn && functionList_ && functionListShown())
            takeListRow(functionList_->getCurrent(), true);
        return true;
    case plat::WmKillFocus:
        // The list (or the bar) lost the focus: once the focus has arrived
        // where it goes, a list left by its field closes.
        if (functionListShown()) plat::postMessage(id(), functionListFocusCheck, 0, 0);
        return true;
    case functionListFocusCheck:
        // Tested again on arrival, since the list may have been closed or have regained the focus
        // after the message was posted.
        if (functionListShown() && !functionList_->hasFocus() && !name_.hasFocus() && !edit_.hasFocus()) {
            hideFunctionList();
            if (listForEdit_) commitEdit();
        }
        return true;
    default:
        return false;
    }
}

// Dragging the left border resizes the bar's pane (the owner does it).
void KslRun::onBorderDrag(unsigned msg, int x) {
    if (msg == plat::WmLButtonDown) {
        // Only a press in the leftmost 4 pixels starts a drag; dragX_ stays -1 otherwise, and the
        // release is then ignored.
        if (x < functionBorderGrip) {
            dragX_ = x;
            setCapture();
        }
        return;
    }
    if (dragX_ < 0) return;
    releaseCapture();
    // A press at x = 2 and a release at x = -28 give -30. The value travels as an unsigned
    // parameter, so the receiver has to turn it back into a signed one.
    const int delta = x - dragX_;
    dragX_ = -1;
    if (delta != 0 && owner_ != nullptr)
        plat::postMessage(owner_->id(), functionBarPaneResize, static_cast<uintptr_t>(delta), 1);
}

void KslRun::paint() {
    plat::PaintDc dc(*this);
    dc.setBkMode(plat::BkTransparent);
    dc.selectFont(plat::Font{"Arial", 13, 400, false});
    dc.setTextColor(functionBarGrey);
    dc.textOut(62, 8, "KSL func:");
    dc.setTextColor(resultColour_);
    // If this line moves, the rectangle runFunction invalidates, the last 18 pixels of the strip,
    // has to move with it.
    dc.textOut(2, stripHeight_ - 16, result_);
    if (!extended_) return;
    for (int k = 0; k < FunctionButtonCount; ++k) {
        const plat::Rect c = cellRect(k);
        // The cell is filled behind its button, so the colour for the kind shows as the 4 pixel
        // margin around it.
        dc.fillRect(c, buttons_[static_cast<size_t>(k)].kind == FunctionAxis ? FunctionAxisCellColour
                                                                             : FunctionGeneralCellColour);
    }
}

bool KslRun::functionExists(const std::string& name) const {
    if (net_ == nullptr || name.empty()) return false;
    int32_t value = 0;
    // Only the sign of the return counts here; the label's value is dropped. The answer holds for
    // slave_, so it has to be asked again when the slave changes.
    return net_->lookupLabel(name, value, slave_) >= 0;
}

void KslRun::checkRunButton() {
    // Stored even before the button exists, as the timer compares the field with it.
    checkedName_ = name_.text();
    if (run_.alive()) run_.enable(functionExists(checkedName_));
}

bool KslRun::functionListShown() const {
    return functionList_ && functionList_->alive() && functionList_->isVisible();
}

void KslRun::hideFunctionList() {
    if (functionListShown()) functionList_->show(plat::SwHide);
}

void KslRun::openFunctionList(bool forEdit) {
    openFunctionList(forEdit, (forEdit ? edit_ : name_).text());
}

void KslRun::openFunctionList(bool forEdit, const std::string& typed) {
    if (!functionList_ || !functionList_->alive()) return;
    plat::Edit& field = forEdit ? edit_ : name_;
    // Copied as strings inside the callback, so nothing below refers to the label table once
    // withDatabase has returned.
    std::vector<std::string> names;
    if (net_ != nullptr)
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) return;
            int count = 0;
            const XnrLabel* table = db->labelTable(slave_, count);
            for (int k = 0;
                 table != nullptr && k < count && static_cast<int>(names.size()) < FunctionListRows; ++k)
                if (std::strncmp(table[k].name, typed.c_str(), typed.size()) == 0)
                    names.emplace_back(table[k].name);
        });
    // Also reached with no network object, no database or no label table: the list closes instead
    // of showing stale names.
    if (names.empty()) {
        hideFunctionList();
        return;
    }
    // Set only once there is something to show; takeListRow and the focus check use it to find the
    // field.
    listForEdit_ = forEdit;
    functionList_->clear();
    for (const std::string& n : names)
        functionList_->addRow(n.c_str(), plat::rgb(0, 0, 0));
    const plat::Rect r = field.rectInParent();
    plat::Point p{r.left, r.bottom};
    clientToScreen(p);
    // At most 12 rows are visible: 3 names give 3 * 13 + 8 = 47 pixels of height, 30 names give 12
    // * 13 + 8 = 164.
    const int rows = std::min(static_cast<int>(names.size()), functionListShownRows);
    functionList_->moveWindow(
        {p.x, p.y, p.x + std::max(functionListWidth, r.width()), p.y + rows * functionListRowPx + 8}, true);
    // Shown without activation, so the focus stays in the field and the user can go on typing.
    functionList_->show(plat::SwShowNoActivate);
}

void KslRun::takeListRow(int row, bool done) {
    std::string name;
    // No valid row leaves the field as it is; a final choice still closes the list.
    if (!functionList_ || row < 0 || functionList_->getText(row, name) < 0 || name.empty()) {
        if (done) hideFunctionList();
        return;
    }
    plat::Edit& field = listForEdit_ ? edit_ : name_;
    field.setText(name);
    if (!listForEdit_) checkRunButton();
    if (!done) return;
    // Closed before the commit or the focus change, so that the focus check finds no open list and
    // does nothing more.
    hideFunctionList();
    if (listForEdit_)
        commitEdit();
    else
        name_.setFocus();
}

void KslRun::setAxisPrefixes(const std::vector<std::string>& prefixes, const std::string& current,
                             int slave) {
    // All three are stored before the checks below, since functionExists reads slave_ and
    // refreshButton reads currentPrefix_.
    prefixes_ = prefixes;
    currentPrefix_ = current;
    slave_ = slave;
    checkRunButton();
    for (int k = 0; k < FunctionButtonCount; ++k)
        refreshButton(k);
}

void KslRun::refreshButton(int k) {
    FunctionButtonRecord& b = buttons_[static_cast<size_t>(k)];
    // An axis button keeps only the shown part and gets its full name from the current axis: shown
    // "home" with prefix "X_" gives "X_home", and with "Y_" it gives "Y_home". An empty button
    // stays empty and does not become a bare prefix.
    if (b.kind == FunctionAxis) b.function = b.shown.empty() ? std::string() : currentPrefix_ + b.shown;
    KslCButton* w = grid_[static_cast<size_t>(k)].get();
    if (w == nullptr || !w->alive()) return;
    // A button whose function the current slave lacks keeps its text but is disabled until an axis
    // that has it becomes current.
    w->enable(functionExists(b.function));
    w->setToolTip(b.function.empty() ? "<Empty>" : b.function);
    w->setText(b.shown);
    w->invalidate();
}

int KslRun::runFunction(const std::string& name) {
    // Passed in as the function's name; after a successful run, what the call left in it is shown
    // behind the name.
    std::string text = name;
    // This code stands unless the run replaces it, so a name that is not found and a missing axis
    // table both return it.
    int rc = AxisFuncNotDefined;
    if (!functionExists(name))
        text = comErrorText(rc, name, slave_, net_);
    else if (axis_ != nullptr)
        rc = axis_->runFunction(-1, &text);
    result_ = rc == 0 ? name + ": " + text : text;
    resultColour_ = rc == 0 ? FunctionResultGood : FunctionResultBad;
    if (alive()) invalidateRect({0, stripHeight_ - 18, clientRect().right, stripHeight_}, true);
    return rc;
}

int KslRun::runButton(int k) {
    if (k < 0 || k >= FunctionButtonCount) return -1;
    // Taken as a copy, so the name stays the same through the field's change handling and the run.
    const std::string function = buttons_[static_cast<size_t>(k)].function;
    name_.setText(function);
    checkRunButton();
    return runFunction(function);
}

void KslRun::setButtonFunction(int k, const std::string& name) {
    if (k < 0 || k >= FunctionButtonCount) return;
    FunctionButtonRecord& b = buttons_[static_cast<size_t>(k)];
    // Cut to at most FunctionNameBytes - 1 characters before the shown name is derived, so both
    // come from the same text.
    b.function = name.substr(0, FunctionNameBytes - 1);
    b.shown = b.kind == FunctionAxis ? functionShownName(b.function, prefixes_) : b.function;
    // For an axis button this rebuilds the function from the current prefix and the shown name, so
    // the name bound in the end can differ from the one passed in.
    refreshButton(k);
}

void KslRun::showButtonMenu(int k) {
    if (k < 0 || k >= FunctionButtonCount) return;
    const bool axis = buttons_[static_cast<size_t>(k)].kind == FunctionAxis;
    // One menu serves all the buttons, so its check marks are set afresh each time it opens.
    menu_.checkItem(FunctionMenuAxis, axis);
    menu_.checkItem(FunctionMenuGeneral, !axis);
    const plat::Rect c = cellRect(k);
    plat::Point p{c.left + FunctionButtonMargin, c.bottom - FunctionButtonMargin};
    clientToScreen(p);
    const int chosen = plat::trackPopupMenu(menu_, p.x, p.y, *this);
    // Zero means the menu was closed without a choice.
    if (chosen > 0) onButtonMenu(k, static_cast<unsigned>(chosen));
}

void KslRun::onButtonMenu(int k, unsigned command) {
    if (k < 0 || k >= FunctionButtonCount) return;
    FunctionButtonRecord& b = buttons_[static_cast<size_t>(k)];
    switch (command) {
    case FunctionMenuSelect:
        placeEditOver(k);
        return;
    case FunctionMenuGeneral:
    case FunctionMenuAxis: {
        const int kind = command == FunctionMenuAxis ? FunctionAxis : FunctionGeneral;
        // Choosing the kind the button already has must not wipe its function.
        if (kind == b.kind) return;
        b.kind = kind;
        b.function.clear();
        b.shown.clear();
        refreshButton(k);
        // The bar, not the button, paints the coloured margin, so the whole cell has to be
        // repainted here.
        invalidateRect(cellRect(k), true);
        return;
    }
    case FunctionMenuClear:
        b.function.clear();
        // Both names have to go: for an axis button, refreshButton would rebuild the function from
        // a shown name left behind.
        b.shown.clear();
        refreshButton(k);
        return;
    case FunctionMenuClearAll:
        if (plat::userPrompt().messageBox("Clear all buttons functions ?", "clear all",
                                          plat::MbYesNo | plat::MbIconWarning | plat::MbTopmost) !=
            plat::IdYes)
            return;
        // Only the names are cleared; each button keeps its kind and with it the cell colour.
        for (int i = 0; i < FunctionButtonCount; ++i) {
            buttons_[static_cast<size_t>(i)].function.clear();
            buttons_[static_cast<size_t>(i)].shown.clear();
            refreshButton(i);
        }
        return;
    default:
        return;
    }
}

void KslRun::placeEditOver(int k) {
    // Set before the text and the focus change, because the change notification is ignored while
    // no button is being edited.
    editing_ = k;
    const plat::Rect c = cellRect(k);
    const int left = c.left + FunctionButtonMargin, right = left + functionButtonWidth;
    edit_.moveWindow({left + 1, c.top + FunctionButtonMargin, right - 8, c.top + FunctionButtonMargin + 17});
    edit_.setText(buttons_[static_cast<size_t>(k)].function);
    edit_.show(plat::SwShow);
    edit_.setFocus();
    edit_.selectAll();
    // Its function list: every function of the slave.
    openFunctionList(true, "");
}

void KslRun::commitEdit() {
    // Makes a second call harmless: Enter in the list, the focus check and the loss of focus can
    // each lead here for the same edit.
    if (editing_ < 0) return;
    const int k = editing_;
    // Cleared before the field is hidden, because hiding it can take its focus away and call this
    // method again.
    editing_ = -1;
    if (listForEdit_) hideFunctionList();
    edit_.show(plat::SwHide);
    // The text is read here, so an emptied field unbinds the button.
    setButtonFunction(k, edit_.text());
}

void KslRun::toggleExtension() {
    extended_ = !extended_;
    extend_.setText(extended_ ? "<<" : ">>");
    const plat::Rect r = rectInParent();
    const int height = stripHeight_ + (extended_ ? FunctionButtonRows * FunctionCellHeight : 0);
    // The last term is the window's frame, outer height minus client height. With an outer height
    // of 62 and a client height of 60 it is 2, and adding it keeps the client area at exactly the
    // wanted height.
    moveWindow({r.left, r.top, r.right, r.top + height + (r.height() - clientRect().bottom)});
    // The enlarged bar can overlap its siblings, so it is brought in front of them.
    if (extended_) raiseAmongSiblings();
    invalidate();
}
