// One column of an axes window: a child window with a sizing border, its
// slave and prefix fields with their lists, and one value cell per row of the
// axes window, bound to the prefix + name on the column's slave (see
// watch_windows.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/xnr_owner.h"
#include "platform/gui/keys.h"

namespace {

// Limits both what can be typed into the prefix field and what setAxis keeps, so a prefix set from
// elsewhere also fits the field.
constexpr int axesPrefixChars = 49;
constexpr int axesCellWidth = AxesDefaultColumnWidth - AxesFrame - 4;

} // namespace

// ---- OneAxisVars --------------------------------------------------------------------------------

OneAxisVars::OneAxisVars(AxesWin* group, GuiMainPar* mainWindow, int column, int slave,
                         const std::string& prefix)
    : GuiMainPar(mainWindow != nullptr ? mainWindow->network() : nullptr,
                 mainWindow != nullptr ? mainWindow->axisTable() : nullptr, AxesWinBackground),
      group_(group), main_(mainWindow), column_(column), slave_(slave), prefix_(prefix) {}

// The list is a window of its own and is destroyed while this one still exists; the cells are then
// taken off the main window's list and deleted.
OneAxisVars::~OneAxisVars() {
    if (list_ && list_->alive()) list_->destroy();
    dropCells();
}

// Builds the header of the column: two fields, a dot button beside each, and one list that serves
// both. Value cells are not made here but by bindRow, row by row. A failed create returns false
// before anything is added.
bool OneAxisVars::make(const plat::Rect& rect) {
    plat::CreateParams p;
    p.parent = group_;
    p.style = plat::WsChild | plat::WsVisible | BaseWndClipSiblings;
    p.rect = rect;
    if (!create(p)) return false;
    const int y = AxesFrame / 2 + 2;
    slaveField_ = addField(AxesColumnBorder + 2, y, axesCellWidth, AxesFieldHeight, 40, headerEntered, this);
    prefixField_ = addField(AxesColumnBorder + 2, y + 17, axesCellWidth - 16, AxesFieldHeight,
                            axesPrefixChars, headerEntered, this);
    if (slaveField_ != nullptr)
        slaveField_->place(AxesColumnBorder + 2, y, AxesColumnBorder + 2 + axesCellWidth - 16,
                           y + AxesFieldHeight, true);
    const int dotX = AxesColumnBorder + 2 + axesCellWidth - 14;
    // The last argument tells the two buttons apart: 0 or 1 travels as a pointer through
    // dotClicked and becomes the parameter of openList.
    addButton(dotX, y, 14, AxesFieldHeight, ".", dotClicked, 0, "List available slaves",
              reinterpret_cast<void*>(intptr_t{0}));
    addButton(dotX, y + 17, 14, AxesFieldHeight, ".", dotClicked, 0,
              "List available prefix match to first selected variable", reinterpret_cast<void*>(intptr_t{1}));
    list_ = std::make_unique<ListBox>(0, WxiMaxRows, ListLightBlue, 50);
    list_->hScrollBar = 0;
    list_->deleteKey = 0;
    if (!list_->create("lbwin",
                       {AxesColumnBorder + 2, y + 18, AxesColumnBorder + 2 + axesCellWidth, y + 18 + 160},
                       this, AxesColumnListMessage))
        list_.reset();
    // Comes last because it writes the slave and prefix into the fields made above. If only the
    // list could not be created, the column still works and the methods that use list_ test for
    // null.
    setAxis(slave_, prefix_);
    return true;
}

void OneAxisVars::dotClicked(baseWnd* window, void* argument) {
    static_cast<OneAxisVars*>(window)->openList(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
}

// Fills the shared list with slaves (0) or with prefixes (1) and opens it under the matching
// field. The rows are gathered as strings inside the database callback and put into the list after
// it. listMode_ is remembered because the later pick arrives as a message that does not say which
// list was open.
void OneAxisVars::openList(int which) {
    XnrAnswerRouter* net = main_ != nullptr ? main_->network() : nullptr;
    if (!list_ || net == nullptr) return;
    list_->clear();
    listMode_ = which;
    std::vector<std::string> rows;
    const std::string name = group_->firstCheckedName();
    net->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        if (which == 0) {
            for (int s = 0; s < XnrMaxSlaves; ++s)
                if (!db->isBadSlave(s) && db->slaves[static_cast<size_t>(s)].defined != 0)
                    rows.push_back(std::to_string(s) + " " + db->slaves[static_cast<size_t>(s)].name);
            // Leaves only the callback; the slave rows are still put into the list below.
            return;
        }
        if (name.empty() || slave_ < 0) return;
        int count = 0;
        const XnrVariable* vars = db->varTable(slave_, count);
        for (int k = 0; vars != nullptr && k < count; ++k) {
            const std::string v = vars[k].name;
            // A variable fits if its name ends in the name of the checked row, and what stands
            // before that is the prefix. With "pos" checked, "ax1.pos" gives "ax1." and a variable
            // called just "pos" gives an empty prefix.
            if (v.size() >= name.size() && v.compare(v.size() - name.size(), name.size(), name) == 0)
                rows.push_back(v.substr(0, v.size() - name.size()));
        }
    });
    for (const std::string& r : rows)
        list_->setRow(list_->count(), r.c_str());
    const TextButton* f = which == 0 ? slaveField_ : prefixField_;
    if (f == nullptr) return;
    list_->setPlacement(f->left, f->bottom + 1, axesCellWidth, 160, false);
    list_->showAtOwner();
}

// Changes go through the axes window's setColumnAxis and not straight to setAxis, as they do for
// typed input. Without a current row nothing changes and the list stays open.
void OneAxisVars::takeListPick() {
    if (!list_) return;
    std::string text;
    if (list_->getText(list_->getCurrent(), text) < 0) return;
    list_->show(plat::SwHide);
    if (listMode_ == 0) {
        char* end = nullptr;
        // Rows of the slave list start with the number, so "3 drive" is read as 3 and the name
        // after it is ignored.
        const long s = std::strtol(text.c_str(), &end, 10);
        if (end != text.c_str()) group_->setColumnAxis(column_, static_cast<int>(s), prefix_);
    } else {
        // A prefix of blanks counts as empty.
        if (text.find_first_not_of(' ') == std::string::npos) text.clear();
        group_->setColumnAxis(column_, slave_, text);
    }
}

// Serves both header fields, so it reads both whichever was entered. Text in the slave field that
// does not start with a number, or an empty field, keeps the present slave.
void OneAxisVars::headerEntered(baseWnd* window, void*) {
    auto* self = static_cast<OneAxisVars*>(window);
    const std::string s = self->slaveField_ != nullptr ? self->slaveField_->text : std::string();
    char* end = nullptr;
    const long slave = std::strtol(s.c_str(), &end, 10);
    std::string prefix = self->prefixField_ != nullptr ? self->prefixField_->text : std::string();
    // A prefix of blanks counts as empty.
    if (prefix.find_first_not_of(' ') == std::string::npos) prefix.clear();
    self->group_->setColumnAxis(self->column_, end != s.c_str() ? static_cast<int>(slave) : self->slave_,
                                prefix);
}

// Stores slave and prefix and shows them in the header. The value cells are not touched, so they
// read the old variables until bindRow is called for them.
void OneAxisVars::setAxis(int slave, const std::string& prefix) {
    // Any negative number becomes -1, meaning no slave, and is shown as an empty field; numbers
    // above 31 become 31.
    slave_ = slave < 0 ? -1 : std::min(slave, 31);
    prefix_ = prefix.substr(0, axesPrefixChars);
    std::string name;
    if (XnrAnswerRouter* net = main_ != nullptr ? main_->network() : nullptr; net != nullptr && slave_ >= 0)
        net->slaveName(slave_, name);
    if (slaveField_ != nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "%ld %s", static_cast<long>(slave_), name.c_str());
        slaveField_->setText(slave_ >= 0 ? text : "");
        slaveField_->invalidate();
    }
    if (prefixField_ != nullptr) {
        prefixField_->setText(prefix_);
        prefixField_->invalidate();
    }
}

// Returns 1 if the state changed and 0 if it was already so, which spares a repaint.
int OneAxisVars::setSelected(bool on) {
    if (on == selected_) return 0;
    selected_ = on;
    setBackground(on ? AxesSelectedColumn : AxesWinBackground);
    invalidate(true);
    return 1;
}

GENVAR* OneAxisVars::cell(int row) const {
    return row >= 0 && row < cellCount() ? cells_[static_cast<size_t>(row)] : nullptr;
}

// Points the cell of one row at prefix plus row name. An empty row name gives an empty variable
// name, without the prefix, so that the prefix alone is never looked up.
void OneAxisVars::bindRow(int row, int format) {
    if (row < 0 || !alive()) return;
    // The position in cells_ is the row number, so missing cells before this one are created too.
    // Binding row 2 in a new column makes cells 0, 1 and 2 but gives a variable to the last one
    // only.
    while (cellCount() <= row) {
        const int r = cellCount();
        auto* w = new GENVAR(this, "", -1, AxesColumnBorder + 2, group_->rowTop() + AxesRowPitch * r, 0,
                             axesCellWidth, false, group_->table());
        if (main_ != nullptr) main_->registerWidget(w);
        cells_.push_back(w);
    }
    GENVAR* w = cells_[static_cast<size_t>(row)];
    const std::string name = group_->rowName(row);
    w->setVariable(name.empty() ? std::string() : prefix_ + name, slave_ < 0 ? 0 : slave_);
    w->setDisplayFormat(format);
}

void OneAxisVars::dropCells() {
    std::vector<GENVAR*> gone;
    // cells_ is emptied before the widgets go, so anything that asks for a cell meanwhile gets
    // null and not a deleted object.
    gone.swap(cells_);
    for (GENVAR* w : gone) {
        if (main_ != nullptr) main_->unregisterWidget(w);
        delete w;
    }
}

// Moves the fields of one row to y and shows or hides them. A row that has no cell yet is ignored.
void OneAxisVars::showRow(int row, bool shown, int y) {
    GENVAR* w = cell(row);
    if (w == nullptr) return;
    for (int k = 0; k < w->fieldCount && w->field(k) != nullptr; ++k) {
        TextButton* f = w->field(k);
        // A hidden field must not keep the focus, or typing would go into a row nobody sees. The
        // point far outside the window takes the focus off it.
        if (!shown && focusedField() >= 0 && field(focusedField()) == f) focusFieldAt(-20000, -20000);
        f->place(AxesColumnBorder + 2, y, AxesColumnBorder + 2 + axesCellWidth, y + AxesFieldHeight, shown);
        f->invalidate();
    }
    w->suspended = shown ? 0 : 1;
}

void OneAxisVars::paint(plat::Dc* dc) {
    GuiMainPar::paint(dc);
    // The sizing border on both sides.
    const plat::Rect c = clientRect();
    const plat::Colorref edge = plat::rgb(150, 150, 150);
    // Drawn after the base so that the bars stay on top. They are as wide as the zone in which
    // onEdgeDrag starts sizing.
    dc->fillRect({0, 0, AxesColumnBorder, c.bottom}, edge);
    dc->fillRect({c.right - AxesColumnBorder, 0, c.right, c.bottom}, edge);
}

int OneAxisVars::onCtrlKey(int virtualKey, plat::LParam) {
    switch (virtualKey) {
    case 'A':
    case 'Y':
    case 'T':
    case 'R':
    case 'L':
    case plat::VkInsert:
    case plat::VkDelete:
        // The focus may be in this child window while these keys concern the whole axes window, so
        // they are passed to it and reported as handled.
        group_->sendMessage(AxesColumnKeyMessage, static_cast<plat::WParam>(virtualKey), 0);
        return 1;
    default:
        break;
    }
    // Other Ctrl keys are for the widget under the focus, which the main window finds by the
    // address of the field. Without a focused field the key is reported as not handled.
    const TextButton* f = field(focusedField());
    return main_ != nullptr && f != nullptr
               ? main_->widgetShortcut(virtualKey, reinterpret_cast<uintptr_t>(f))
               : 0;
}

plat::LResult OneAxisVars::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case MsgReapplyUnit:
        if (main_ != nullptr) main_->refreshWidget(static_cast<int>(lParam));
        return 0;
    case AxesColumnListMessage:
        takeListPick();
        return 0;
    case plat::WmCommand:
        if (onCommandMessage(static_cast<unsigned>(plat::loWord(wParam)), lParam)) return 0;
        break;
    case plat::WmRButtonDown:
        onRightClick(plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return 0;
    case plat::WmKeyDown:
        // These keys belong to the axes window, which does not get them itself while a column has
        // the focus.
        if (wParam == plat::VkInsert || wParam == plat::VkF5 || wParam == plat::VkF1 + 2) {
            group_->sendMessage(msg, wParam, lParam);
            return 0;
        }
        break;
    default:
        // An empty result means the message was not used for sizing and goes on to the base; a
        // result of 0 still counts as handled.
        if (auto r = onEdgeDrag(msg, wParam, lParam)) return *r;
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}

// The widget popup's display and scope entries and the column menu's; false
// for what goes on to the base.
bool OneAxisVars::onCommandMessage(unsigned id, plat::LParam lParam) {
    // The distance from the first id is the choice: the first id gives 0, the third gives 2. It
    // applies to the widget that onRightClick noted before its popup opened.
    if (id >= CmdWidgetDisplayFirst && id <= CmdWidgetDisplayLast) {
        if (main_ != nullptr)
            main_->setWidgetDisplay(static_cast<int>(id - CmdWidgetDisplayFirst), main_->popupWidget());
        return true;
    }
    if (id >= CmdWidgetScopeFirst && id <= CmdWidgetScopeLast) {
        if (main_ != nullptr && main_->popupWidget() >= 0)
            main_->putWidgetInScope(static_cast<int>(id - CmdWidgetScopeFirst), main_->popupWidget());
        return true;
    }
    // A zero lParam marks a command from a menu and not from a control. Deleting or renaming a
    // column is the axes window's work, so the command is handed on.
    if (lParam == 0 && (id == AxesCmdDeleteSelectedColumns || id == AxesCmdRenameColumn)) {
        group_->sendMessage(plat::WmCommand, id, 0);
        return true;
    }
    return false;
}

// Selecting the column and sizing it by its edges; nothing for what goes on
// to the base.
std::optional<plat::LResult> OneAxisVars::onEdgeDrag(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmLButtonDown: {
        const int x = plat::xOfLParam(lParam);
        const int width = clientRect().width();
        // The click selects the column before the edge is tested, so grabbing an edge selects it
        // as well.
        group_->columnClicked(column_, (wParam & plat::MkControl) != 0);
        if (x >= AxesColumnBorder && x < width - AxesColumnBorder) return std::nullopt;
        // -1 stands for the left edge, 1 for the right and 0 for no drag. If the border were 4 and
        // the width 100, x from 0 to 3 would be left and from 96 to 99 right.
        dragEdge_ = x < AxesColumnBorder ? -1 : 1;
        plat::Point p{x, 0};
        // Screen coordinates are used because sizing can move this window under the mouse, which
        // would shift the client coordinates during the drag.
        clientToScreen(p);
        dragX_ = p.x;
        setCapture();
        return 0;
    }
    case plat::WmMouseMove: {
        if (dragEdge_ == 0) return std::nullopt;
        plat::Point p{plat::xOfLParam(lParam), 0};
        clientToScreen(p);
        const int delta = p.x - dragX_;
        if (delta != 0) {
            // The start moves along with the mouse, so each message carries only the latest step.
            // Dragging from 400 to 405 and back to 403 sends 5 and then -2.
            dragX_ = p.x;
            group_->sendMessage(dragEdge_ > 0 ? AxesSizeRightMessage : AxesSizeLeftMessage,
                                static_cast<plat::WParam>(static_cast<intptr_t>(delta)), column_);
        }
        return 0;
    }
    case plat::WmLButtonUp:
        // A release without a drag was not captured here and goes to the base.
        if (dragEdge_ == 0) return std::nullopt;
        dragEdge_ = 0;
        plat::Window::releaseCapture();
        return 0;
    default:
        return std::nullopt;
    }
}

// A widget of the column takes the click first; else the column's menu.
void OneAxisVars::onRightClick(int x, int y) {
    const auto self = static_cast<uintptr_t>(id());
    if (main_ != nullptr)
        for (int k = 0; k < main_->widgetCount(); ++k) {
            XNROBJ* w = main_->widget(k);
            // The main window lists the widgets of all its windows, so those with another owner
            // are skipped.
            if (w == nullptr || w->owner() != static_cast<XnrOwnerWindow*>(this)) continue;
            // Noted before the widget sees the click, since a popup it opens sends commands that
            // act on this number.
            main_->setPopupWidget(k);
            if (w->onMouse(x, y, self, self) != 0) return;
        }
    // The menu deletes the selected columns, so the column under the mouse is selected before it
    // opens.
    group_->columnClicked(column_, false);
    plat::Menu popup;
    popup.appendItem(AxesCmdDeleteSelectedColumns, "Delete colum");
    // Renaming a column has no meaning yet: the entry stays greyed.
    popup.appendItem(AxesCmdRenameColumn, "Rename selected column...", plat::MfGrayed);
    plat::Point p{x, y};
    clientToScreen(p);
    // The chosen command comes back to this window, where onCommandMessage passes it to the axes
    // window.
    plat::trackPopupMenu(popup, p.x, p.y, *this);
}
