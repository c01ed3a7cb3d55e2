// Axes windows: rows of variable names against columns of (slave, prefix),
// each cell the variable prefix + name on the column's slave (see
// watch_windows.h). This file holds the window with its rows, its columns'
// arrangement, its menu and its ".wxi" state file, and its container; a
// column is a child window of its own (axes_column.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "comm/ui/name_fields.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/keys.h"
#include "platform/gui/placement.h"
#include "platform/sys/user_prompt.h"

namespace {

// A row's name field spans x from 17 to 17 + 220 = 237 before scrolling; the 17 pixels to its left
// hold the row's check box.
constexpr int axesNameFieldWidth = 220;
// Names are cut to this length wherever they enter a row or the file record, so what is shown,
// bound and saved agrees.
constexpr int axesNameChars = 39;
// Row r's box has the id 20000 + r, and onBoxCommand gets the row back by subtracting. The "all"
// box sits just below, so the two ranges never meet.
constexpr unsigned axesRowBoxFirstId = 20000;
constexpr unsigned axesAllBoxId = 19999;
// Page given to the two heading labels while there are no columns for them to describe; layout()
// puts them back on page 0 once a column exists.
constexpr int axesHiddenPage = 30000;

// Null when the button can't be created, which is why users of a box test it before touching it.
// The rectangle is only a start; layout() moves the box to its row.
std::unique_ptr<plat::Button> axesCheckBox(plat::Window* parent, unsigned id, const std::string& tip) {
    auto b = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {2, 0, 17, 15};
    p.parent = parent;
    p.controlId = static_cast<int>(id);
    if (!b->create(p, plat::Button::Check)) return nullptr;
    b->setToolTip(tip);
    return b;
}

// The row name as the database spells it behind `prefix` on the slave (its
// element index in the database's form), without the prefix. A name the
// database lacks in that spelling is taken in any case of its letters; one
// it lacks altogether stays as typed.
std::string axesSpelledName(const XnrDataBase& db, int slave, const std::string& prefix,
                            const std::string& name) {
    // The name is taken by value because the lookup may rewrite it in the database's spelling, and
    // the answer is read from that rewritten copy.
    const auto spelled = [&](std::string full) -> std::optional<std::string> {
        int kind = 0, access = 0, index = 0;
        int32_t address = 0;
        if (db.lookupVarByName(full, slave, kind, address, access, index, true, false, true) < 0)
            return std::nullopt;
        // substr throws when its start lies past the end, so a rewritten name shorter than the
        // prefix counts as not found.
        if (full.size() < prefix.size()) return std::nullopt;
        return full.substr(prefix.size());
    };
    const std::string full = prefix + name;
    if (auto s = spelled(full)) return *s;
    // The variable table is searched without an element index, so the index is split off here and
    // put back for the lookup: "Pos[3]" gives "Pos" and "[3]".
    const size_t bracket = full.find('[');
    const std::string base = full.substr(0, bracket);
    const std::string index = bracket == std::string::npos ? std::string() : full.substr(bracket);
    int count = 0;
    const XnrVariable* vars = db.varTable(slave, count);
    // The whole name is compared without regard to case, but the prefix must match exactly. With
    // prefix "A1." and typed "pos[2]", the table's "A1.Pos" is looked up as "A1.Pos[2]", and
    // "Pos[2]" comes back if that spelling leaves it unchanged. A candidate whose lookup fails
    // doesn't end the search.
    for (int k = 0; vars != nullptr && k < count; ++k)
        if (strcasecmp(vars[k].name, base.c_str()) == 0 &&
            strncmp(vars[k].name, prefix.c_str(), prefix.size()) == 0)
            if (auto s = spelled(vars[k].name + index)) return *s;
    return name;
}

} // namespace

// ---- AxesWin ----------------------------------------------------------------------------------

AxesWin::AxesWin(WinContBase* container, GuiMainPar* mainWindow, int index)
    : WinIetmBase(container, mainWindow, index, AxesWinBackground) {
    // The index keeps each window's state in a file of its own: window 3 uses "axeswin3.sav".
    char name[40];
    std::snprintf(name, sizeof name, "axeswin%ld.sav", static_cast<long>(index));
    setStateFileName(name);
    // windowProc answers this message with addListNames().
    addAllMessage = AxesAddNamesMessage;
}

AxesWin::~AxesWin() {
    // Cells, child windows and boxes are taken down in clear()'s order while all the members still
    // exist, rather than in the order of member destruction.
    clear();
}

bool AxesWin::make(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    // WsVisible is masked out even if the caller asked for it: the window stays hidden until its
    // saved position, rows and columns are in place.
    p.style = (p.style | plat::WsOverlappedWindow | plat::WsClipChildren | BaseWndClipSiblings |
               plat::WsVScroll | plat::WsHScroll) &
              ~plat::WsVisible;
    if (!create(p)) return false;
    buildMenu();
    // The result is ignored on purpose of flow: load() builds the window even from an empty
    // record, so a first start without a state file still gives a usable window.
    load(stateFileName(), false);
    show(plat::SwShow);
    layout();
    return true;
}

void AxesWin::buildMenu() {
    // The whole menu is made anew each time, since the topmost item carries its state in its text;
    // onMenuCommand calls this again after the toggle.
    menuBar_ = std::make_unique<plat::Menu>();
    popups_.clear();
    auto file = std::make_unique<plat::Menu>();
    file->appendItem(WatchCmdSave, "&Save");
    file->appendItem(WatchCmdOpen, "&Open");
    if (container_ != nullptr) file->appendItem(WatchCmdRename, "&Rename window title...");
    file->appendItem(AxesCmdBuildAxes, "&Build columns for all axes\tF5");
    file->appendItem(AxesCmdBuildSlaves, "&Build columns for all slaves");
    auto edit = std::make_unique<plat::Menu>();
    edit->appendItem(AxesCmdInsertRow, "&Insert new variable\tInsert");
    edit->appendItem(AxesCmdDeleteChecked, "&Delete selected variables\tCtrl+Del");
    edit->appendItem(AxesCmdDeleteDuplicates, "&Delete all duplicate variables");
    edit->appendItem(AxesCmdSelectAll, "Select all\tCtrl+A");
    edit->appendItem(AxesCmdUnselectAll, "Unselect all\tCtrl+Y");
    edit->appendItem(AxesCmdRemoveAll, "Remove all variables...");
    edit->appendItem(AxesCmdDeleteSelectedColumns, "Delete slected columns\tCtrl+L");
    edit->appendItem(AxesCmdDeleteUnselectedColumns, "Delete unslected columns");
    edit->appendItem(AxesCmdAddColumn, "Add new colomn\tCtrl+T");
    edit->appendItem(AxesCmdWide, "View all columns wide\tF3");
    menuBar_->appendPopup(file.get(), "&File");
    menuBar_->appendPopup(edit.get(), "&Edit");
    menuBar_->appendItem(WatchCmdTopmost, topmost() ? "&Top=On" : "&Top=Off");
    // The bar was given plain pointers to the popups, so popups_ has to own them for as long as
    // the bar is in use.
    popups_.push_back(std::move(file));
    popups_.push_back(std::move(edit));
    plat::setMenuBar(*this, menuBar_.get());
}

// A row out of range and a row without a field both read as the empty name, so callers needn't
// check first.
std::string AxesWin::rowName(int r) const {
    if (r < 0 || r >= rowCount()) return {};
    const TextButton* n = rows_[static_cast<size_t>(r)].name;
    return n != nullptr ? n->text : std::string();
}

bool AxesWin::rowChecked(int r) const {
    if (r < 0 || r >= rowCount()) return false;
    const auto& b = rows_[static_cast<size_t>(r)].box;
    return b && b->isChecked();
}

void AxesWin::setRowChecked(int r, bool on) {
    if (r < 0 || r >= rowCount()) return;
    // The recolouring is called directly, so a box set from code has the same effect on the cells
    // as one clicked by the user, which arrives through onBoxCommand.
    if (auto& b = rows_[static_cast<size_t>(r)].box) b->setChecked(on);
    onRowBox(r);
}

void AxesWin::onRowBox(int r) {
    // A checked row's cells stand out in every column.
    const bool on = rowChecked(r);
    // A column may have no cell for the row, and a cell may lack some of its fields; both are
    // skipped. Both background members are set together, so the resting colour and the current one
    // agree.
    for (auto& c : columns_)
        if (GENVAR* w = c->cell(r))
            for (int k = 0; k < w->fieldCount; ++k)
                if (TextButton* f = w->field(k)) {
                    f->normalBackground = f->background =
                        on ? plat::rgb(210, 210, 210) : plat::rgb(255, 255, 255);
                    f->invalidate();
                }
}

OneAxisVars* AxesWin::column(int c) const {
    return c >= 0 && c < columnCount() ? columns_[static_cast<size_t>(c)].get() : nullptr;
}

// Callback that addRow() gives to every name field, with the window passed as its first argument.
// It finds the row, settles the spelling against the current column, and has setRowName() bind the
// row in all columns.
void AxesWin::rowNameEntered(baseWnd* window, void*) {
    auto* self = static_cast<AxesWin*>(window);
    int r = self->focusedRow();
    // The field's drop list may hold the focus when Enter comes through it:
    // the row is then the one whose name changed since it was bound.
    for (int k = 0; r < 0 && k < self->rowCount(); ++k)
        if (self->rowName(k) != self->rows_[static_cast<size_t>(k)].bound) r = k;
    if (r < 0) return;
    std::string name = self->rowName(r);
    const OneAxisVars* c = self->column(self->current_);
    XnrAnswerRouter* net = self->main_ != nullptr ? self->main_->network() : nullptr;
    // Only the current column's slave and prefix decide the spelling, a negative slave counting as
    // 0. The lambda writes into `name`, which setRowName() uses right after, so this relies on the
    // call having finished by then. Without a column, network or database the typed text is used.
    if (c != nullptr && net != nullptr && !name.empty())
        net->withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) name = axesSpelledName(*db, std::max(c->slaveNumber(), 0), c->prefix(), name);
        });
    self->setRowName(r, name);
}

void AxesWin::applyCompletion() {
    const OneAxisVars* c = column(current_);
    // Only fields that are a VarList offer completion; others are passed over. This has to run
    // again whenever the current column, its axis or the set of rows changes, or the lists would
    // complete for the wrong slave and prefix.
    for (Row& row : rows_)
        if (auto* list = dynamic_cast<VarList*>(row.name)) {
            list->defaultSlave = c != nullptr ? std::max(c->slaveNumber(), 0) : 0;
            list->fixedPrefix = c != nullptr ? c->prefix() : std::string();
        }
}

void AxesWin::setRowName(int r, const std::string& name) {
    if (r < 0 || r >= rowCount()) return;
    if (TextButton* n = rows_[static_cast<size_t>(r)].name) {
        n->setText(name.substr(0, axesNameChars));
        n->invalidate();
    }
    // Binding reads the name back from the field, so the text must be set before this.
    bindRowEverywhere(r);
}

// The row index is not checked here, so callers must pass an existing row. Column c takes the
// format stored at position c of the row. The colouring comes last because it works on the cells
// the binding has set up.
void AxesWin::bindRowEverywhere(int r) {
    rows_[static_cast<size_t>(r)].bound = rowName(r);
    for (int c = 0; c < columnCount(); ++c)
        columns_[static_cast<size_t>(c)]->bindRow(
            r, rows_[static_cast<size_t>(r)].formats[static_cast<size_t>(c)]);
    onRowBox(r);
}

// Rows are only ever appended, so that a row's index and its box id stay in step. Putting a row in
// the middle or taking one out goes through rebuildFrom(), which numbers all boxes afresh. The new
// field starts at the top row's place until layout() runs; callers see to that.
bool AxesWin::addRow(const std::string& name, bool checked) {
    if (rowCount() >= WxiMaxRows || !alive()) return false;
    Row row;
    const auto r = static_cast<unsigned>(rowCount());
    row.box = axesCheckBox(this, axesRowBoxFirstId + r, "Select variable");
    row.name = addField(17, rowTop(), axesNameFieldWidth, AxesFieldHeight, axesNameChars, rowNameEntered,
                        this, 50, main_ != nullptr ? main_->network() : nullptr, 0, AxesNameFieldColour);
    if (row.name != nullptr) row.name->setText(name.substr(0, axesNameChars));
    if (row.box) row.box->setChecked(checked);
    // The row must be in rows_ before it is bound, since binding reads its name and formats from
    // there.
    rows_.push_back(std::move(row));
    bindRowEverywhere(static_cast<int>(r));
    applyCompletion();
    return true;
}

int AxesWin::focusedRow() const {
    // Compares field pointers, so the result is -1 both with no focus and with the focus on a
    // field that is no row's name.
    const TextButton* f = field(focusedField());
    if (f == nullptr) return -1;
    for (int r = 0; r < rowCount(); ++r)
        if (rows_[static_cast<size_t>(r)].name == f) return r;
    return -1;
}

void AxesWin::focusRow(int r) {
    if (r < 0 || r >= rowCount()) return;
    // Scrolled so that the row is in view.
    const int bottom = clientRect().bottom - AxesFrame / 2 - 1;
    const int y = rowTop() + AxesRowPitch * r - scrollY_;
    // A row above the view is scrolled to the very top of the row area, a row below it just far
    // enough to end at `bottom`. Say rowTop is 50, the pitch 20, the field height 16 and bottom
    // 150: row 6 starts at 170 unscrolled, scrollY_ becomes 120 + 16 - 100 = 36, and the field
    // then covers 134 to 150.
    if (y < rowTop()) scrollY_ = AxesRowPitch * r;
    if (y + AxesFieldHeight > bottom)
        scrollY_ = std::max(0, AxesRowPitch * r + AxesFieldHeight - (bottom - rowTop()));
    // The field's left and top are set by layout(), so it has to run before they are used to place
    // the focus.
    layout();
    if (TextButton* n = rows_[static_cast<size_t>(r)].name) focusFieldAt(n->left + 2, n->top + 2);
}

void AxesWin::insertRow() {
    if (rowCount() >= WxiMaxRows) return;
    const int r = focusedRow();
    // With no row focused the new one is empty and goes to the end, which needs no rebuild.
    if (r < 0) {
        if (addRow("", false)) focusRow(rowCount() - 1);
        layout();
        return;
    }
    // The insertion is made in a copy of the window's state, from which everything is rebuilt;
    // boxes, formats and cells then all follow the new row order. The rebuild drops the focus, so
    // the new row is focused afterwards by its index.
    WxiFile f = fileRecord();
    WxiRow row;
    row.name = axesInsertedName(f.rows[static_cast<size_t>(r)].name);
    f.rows.insert(f.rows.begin() + r + 1, row);
    rebuildFrom(f);
    focusRow(r + 1);
}

void AxesWin::insertNames(const std::vector<std::string>& names) {
    // The focused row is read before the rebuild, which drops the focus. Without one, the names go
    // after the last row.
    const int r = focusedRow();
    WxiFile f = fileRecord();
    const size_t at = r < 0 ? f.rows.size() : static_cast<size_t>(r) + 1;
    std::vector<WxiRow> added;
    for (const std::string& n : names) {
        // The limit covers old and new rows together: with two places left, only the first two
        // names are taken.
        if (f.rows.size() + added.size() >= static_cast<size_t>(WxiMaxRows)) break;
        WxiRow row;
        row.name = n.substr(0, axesNameChars);
        added.push_back(row);
    }
    if (added.empty()) return;
    f.rows.insert(f.rows.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    rebuildFrom(f);
}

void AxesWin::deleteCheckedRows() {
    WxiFile f = fileRecord();
    const auto kept =
        std::remove_if(f.rows.begin(), f.rows.end(), [](const WxiRow& r) { return r.checked != 0; });
    // With no row checked the window is left as it is, sparing a rebuild that would lose the focus
    // and the column selection.
    if (kept == f.rows.end()) return;
    f.rows.erase(kept, f.rows.end());
    rebuildFrom(f);
}

void AxesWin::deleteDuplicates() {
    std::vector<std::string> names;
    for (int r = 0; r < rowCount(); ++r)
        names.push_back(rowName(r));
    const std::vector<bool> twice = axesDuplicateRows(names);
    // Duplicates are checked and then removed by the same path as rows the user checked.
    for (int r = 0; r < rowCount(); ++r)
        if (twice[static_cast<size_t>(r)]) setRowChecked(r, true);
    deleteCheckedRows();
}

void AxesWin::checkAll(bool on) {
    if (allBox_) allBox_->setChecked(on);
    for (int r = 0; r < rowCount(); ++r)
        setRowChecked(r, on);
}

void AxesWin::removeAll() {
    // The second button, Cancel, is the default, so a stray Enter removes nothing. Columns and
    // widths survive, as only the record's rows are emptied.
    if (plat::userPrompt().messageBox("remove all variables ?", "confirm",
                                      plat::MbOkCancel | plat::MbDefButton2 | plat::MbTaskModal |
                                          plat::MbTopmost) != plat::IdOk)
        return;
    WxiFile f = fileRecord();
    f.rows.clear();
    rebuildFrom(f);
}

std::string AxesWin::firstCheckedName() const {
    for (int r = 0; r < rowCount(); ++r)
        if (rowChecked(r)) {
            const std::string n = rowName(r);
            // Cuts off an element index: "Pos[3]" gives "Pos". Without a bracket find returns npos
            // and the whole name is kept.
            return n.substr(0, n.find('['));
        }
    return {};
}

void AxesWin::setFocusedRowFormat(int format) {
    const int r = focusedRow();
    if (r < 0) return;
    for (int c = 0; c < columnCount(); ++c) {
        // The format is stored even when the column has no cell for the row; a later bindRow()
        // gets it from here. A negative focusedRow() has been ruled out above.
        rows_[static_cast<size_t>(r)].formats[static_cast<size_t>(c)] = static_cast<int8_t>(format);
        if (GENVAR* w = columns_[static_cast<size_t>(c)]->cell(r)) w->setDisplayFormat(format);
    }
}

bool AxesWin::addColumn(int slave, const std::string& prefix) {
    if (columnCount() >= WxiMaxColumns || !alive()) return false;
    // The new column's position also picks its slot in widths_ and in each row's formats.
    const int c = columnCount();
    auto col = std::make_unique<OneAxisVars>(this, main_, c, slave, prefix);
    // The column joins the list only after its window exists, so a failure leaves the window's
    // columns as they were. The height is at least 1, as the client area may be empty.
    if (!col->make({0, 0, widths_[static_cast<size_t>(c)], std::max(clientRect().height(), 1)})) return false;
    columns_.push_back(std::move(col));
    for (int r = 0; r < rowCount(); ++r)
        columns_.back()->bindRow(r, rows_[static_cast<size_t>(r)].formats[static_cast<size_t>(c)]);
    layout();
    return true;
}

void AxesWin::setColumnAxis(int c, int slave, const std::string& prefix) {
    OneAxisVars* col = column(c);
    if (col == nullptr) return;
    col->setAxis(slave, prefix);
    // A cell's variable is prefix + name on the slave, so a changed axis means that every row must
    // be bound again.
    for (int r = 0; r < rowCount(); ++r)
        col->bindRow(r, rows_[static_cast<size_t>(r)].formats[static_cast<size_t>(c)]);
    if (c == current_) applyCompletion();
}

void AxesWin::columnClicked(int c, bool ctrl) {
    if (column(c) == nullptr) return;
    current_ = c;
    // A plain click leaves only this column selected; with Ctrl the others keep their state. A
    // clicked column is selected either way, and Ctrl on a selected one doesn't unselect it.
    for (int k = 0; k < columnCount(); ++k)
        if (k == c)
            columns_[static_cast<size_t>(k)]->setSelected(true);
        else if (!ctrl)
            columns_[static_cast<size_t>(k)]->setSelected(false);
    applyCompletion();
}

void AxesWin::deleteColumns(bool selected) {
    WxiFile f = fileRecord();
    WxiFile out = f;
    out.columns.clear();
    std::vector<int32_t> widths;
    // Widths and formats are stored by column position, so they must move up with the columns that
    // stay. With three columns and the middle one deleted, keptIndex is {0, 2}: new column 1 takes
    // width and formats from old column 2. Reading from `f` while writing `out` keeps a value from
    // being overwritten before it is used.
    std::vector<size_t> keptIndex;
    for (int c = 0; c < columnCount(); ++c)
        if (columns_[static_cast<size_t>(c)]->selected() != selected) {
            out.columns.push_back(f.columns[static_cast<size_t>(c)]);
            keptIndex.push_back(static_cast<size_t>(c));
        }
    for (size_t k = 0; k < keptIndex.size(); ++k)
        out.widths[k] = f.widths[keptIndex[k]];
    for (size_t r = 0; r < out.rows.size(); ++r)
        for (size_t k = 0; k < keptIndex.size(); ++k)
            out.rows[r].formats[k] = f.rows[r].formats[keptIndex[k]];
    // The old current column may be gone, so the first remaining one takes over, or -1 when none
    // is left.
    out.currentColumn = out.columns.empty() ? -1 : 0;
    rebuildFrom(out);
}

void AxesWin::buildForAllAxes() {
    XnrAnswerRouter* net = main_ != nullptr ? main_->network() : nullptr;
    // Without a network the columns stay as they are. With a network but no database the list
    // remains empty, and the rebuilt window keeps its rows but has no columns.
    if (net == nullptr) return;
    std::vector<WxiColumn> columns;
    net->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) columns = axesColumnsForAllAxes(*db);
    });
    WxiFile f = fileRecord();
    f.columns = columns;
    f.currentColumn = columns.empty() ? -1 : 0;
    rebuildFrom(f);
}

void AxesWin::buildForAllSlaves() {
    XnrAnswerRouter* net = main_ != nullptr ? main_->network() : nullptr;
    if (net == nullptr) return;
    std::vector<WxiColumn> columns;
    // The same steps as buildForAllAxes(), with a different choice of columns; the rows are kept
    // and bound to the new ones.
    net->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) columns = axesColumnsForAllSlaves(*db);
    });
    WxiFile f = fileRecord();
    f.columns = columns;
    f.currentColumn = columns.empty() ? -1 : 0;
    rebuildFrom(f);
}

void AxesWin::viewWide() {
    nameWidth_ = WxiNameWidthMax;
    // Every slot is widened, including those beyond the present columns, so a column added later
    // comes up wide too.
    std::fill(widths_.begin(), widths_.end(), AxesFrame + 200);
    layout();
}

void AxesWin::layout() {
    // Places everything from the widths and scroll positions alone, so it can be called after any
    // change to them and any number of times. It does nothing before the window exists or after it
    // is gone.
    if (!alive()) return;
    const plat::Rect client = clientRect();
    const int band = client.bottom - AxesFrame / 2 - 1;
    int x = nameWidth_ - scrollX_;
    for (int c = 0; c < columnCount(); ++c) {
        const int w = widths_[static_cast<size_t>(c)];
        columns_[static_cast<size_t>(c)]->moveWindow({x, 0, x + w, std::max(client.bottom, 1)});
        x += w;
    }
    // Adding scrollX_ back gives the full width whatever the scroll position. With nameWidth_ 240,
    // two columns of 100 and a scroll of 30, x runs from 210 to 410 and the total is 440.
    const int total = x + scrollX_;
    if (allBox_) allBox_->moveWindow({2 - scrollX_, AxesFrame / 2 + 2, 32 - scrollX_, AxesFrame / 2 + 17});
    const int labelPage = columns_.empty() ? axesHiddenPage : 0;
    for (STRW* l : {slaveLabel_, prefixLabel_})
        if (l != nullptr) {
            l->page = labelPage;
            l->x = static_cast<int16_t>(nameWidth_ - 4 - scrollX_);
        }
    for (int r = 0; r < rowCount(); ++r) {
        Row& row = rows_[static_cast<size_t>(r)];
        const int y = rowTop() + AxesRowPitch * r - scrollY_;
        // Only rows lying wholly between the heading and the lower band are shown; a row cut by
        // either edge is hidden, in the name field, the box and all columns alike.
        const bool shown = y >= rowTop() && y + AxesFieldHeight <= band;
        if (row.box) {
            row.box->moveWindow({2 - scrollX_, y, 17 - scrollX_, y + 15});
            row.box->show(shown ? plat::SwShow : plat::SwHide);
        }
        if (row.name != nullptr) {
            // A field about to be hidden gives up the focus first, by aiming it at a point far
            // outside any field; otherwise keys would go on to a name the user can't see.
            if (!shown && field(focusedField()) == row.name) focusFieldAt(-20000, -20000);
            row.name->place(17 - scrollX_, y, 17 + axesNameFieldWidth - scrollX_, y + AxesFieldHeight, shown);
        }
        for (auto& c : columns_)
            c->showRow(r, shown, y);
    }
    // The ranges and the vertical page are kept at 1 or more, so an empty or very small window
    // still gives valid scroll bar values.
    setScrollInfo(plat::SbHorz, 0, std::max(total, 1), client.width(), scrollX_);
    setScrollInfo(plat::SbVert, 0, std::max(AxesRowPitch * rowCount() + rowTop(), 1),
                  std::max(band - rowTop(), 1), scrollY_);
    invalidate(true);
}

// The order matters: the focus leaves the fields before they go, the columns drop their cells
// before their windows are destroyed, and the plain pointers to fields and labels are forgotten
// before clearObjects() removes what they point to. The scroll positions are left alone, so the
// view holds across a rebuild.
void AxesWin::clear() {
    focusFieldAt(-20000, -20000);
    for (auto& c : columns_) {
        c->dropCells();
        if (c->alive()) c->destroy();
    }
    columns_.clear();
    for (Row& r : rows_)
        if (r.box && r.box->alive()) r.box->destroy();
    rows_.clear();
    if (allBox_ && allBox_->alive()) allBox_->destroy();
    allBox_.reset();
    slaveLabel_ = prefixLabel_ = nullptr;
    current_ = -1;
    if (alive()) clearObjects();
}

void AxesWin::build(const WxiFile& file) {
    clear();
    if (!alive()) return;
    nameWidth_ = axesClampNameWidth(file.nameWidth);
    // A width of 0 stands for one not set and gets the default; others are clamped. This covers
    // all slots, so columns added later find a usable width.
    std::copy(file.widths.begin(), file.widths.end(), widths_.begin());
    for (auto& w : widths_)
        w = w == 0 ? AxesDefaultColumnWidth : axesClampColumnWidth(w, AxesFrame);
    allBox_ = axesCheckBox(this, axesAllBoxId, "Select/Unselect all variables");
    slaveLabel_ = addText(nameWidth_ - 4, AxesFrame / 2 + 2 + 8, "Slave id:", 0, AlignRight | AlignVCenter,
                          background(), 12);
    prefixLabel_ = addText(nameWidth_ - 4, AxesFrame / 2 + 19 + 8, "Prefix:", 0, AlignRight | AlignVCenter,
                           background(), 12);
    // Columns are made before rows, because adding a row binds it in the columns that exist. If
    // one can't be made the rest are dropped too, which keeps the positions of the earlier ones in
    // line with the rows' formats.
    for (const WxiColumn& c : file.columns) {
        const int k = columnCount();
        auto col = std::make_unique<OneAxisVars>(this, main_, k, c.slave, c.prefix);
        if (!col->make({0, 0, widths_[static_cast<size_t>(k)], std::max(clientRect().height(), 1)})) break;
        columns_.push_back(std::move(col));
    }
    for (const WxiRow& r : file.rows) {
        if (!addRow(r.name, false)) break;
        Row& row = rows_.back();
        // addRow() has already bound the row, but with blank formats, so it is bound again once
        // the stored formats and check mark are in place.
        row.formats = r.formats;
        if (row.box) row.box->setChecked(r.checked != 0);
        bindRowEverywhere(rowCount() - 1);
    }
    // A stored index outside the columns is pulled in: 7 with three columns gives 2, and -1 gives
    // 0. It is -1 only when there are no columns.
    current_ = columnCount() > 0 ? std::clamp(file.currentColumn, 0, columnCount() - 1) : -1;
    applyCompletion();
    layout();
}

// Path of every structural edit: take fileRecord(), change the copy, pass it here. The placement
// in the record is not applied; only load() moves the window.
void AxesWin::rebuildFrom(const WxiFile& file) {
    build(file);
}

// The window's state as a value, used both for saving and as the working copy for edits. Whatever
// it doesn't hold, such as the focus and which columns are selected, is lost in a rebuild.
WxiFile AxesWin::fileRecord() const {
    WxiFile f;
    plat::WindowPlacement wp = placement();
    // The length is set to the file format's own value before encoding, whatever placement()
    // filled in.
    wp.length = WatchPlacementBytes;
    uint8_t record[plat::PlacementRecordSize];
    plat::encodePlacementRecord(wp, record);
    std::copy(std::begin(record), std::end(record), f.placement.begin());
    f.nameWidth = nameWidth_;
    std::copy(widths_.begin(), widths_.begin() + WxiMaxColumns, f.widths.begin());
    f.currentColumn = current_;
    for (int r = 0; r < rowCount(); ++r) {
        WxiRow row;
        row.name = rowName(r).substr(0, axesNameChars);
        row.checked = rowChecked(r) ? 1 : 0;
        row.formats = rows_[static_cast<size_t>(r)].formats;
        f.rows.push_back(row);
    }
    for (const auto& c : columns_)
        f.columns.push_back({c->prefix().substr(0, WxiPrefixBytes - 1), c->slaveNumber()});
    return f;
}

int AxesWin::load(const std::string& path, bool showErrors) {
    std::vector<uint8_t> bytes;
    WxiFile f;
    SettingsFaults faults;
    // 1 stands for a file that couldn't be read, 0 for success; other values come from the
    // decoder.
    const int rc = readWatchFile(path, bytes) ? decodeWxiFile(bytes, AxesFrame, f, &faults) : 1;
    // The quiet path also reports a file that decoded, passing on the faults collected on the way;
    // the loud path shows a message box only on failure.
    if (!showErrors) reportWatchStateFile(path, bytes, rc, faults);
    if (rc != 0 && showErrors) {
        char text[400];
        std::snprintf(text, sizeof text, "Fail to load: %s,\nerror code=%ld", path.c_str(),
                      static_cast<long>(rc));
        plat::userPrompt().messageBox(text, "Error load file", plat::MbIconError | plat::MbTopmost);
    }
    if (rc == 0) {
        uint8_t record[plat::PlacementRecordSize];
        std::copy(f.placement.begin(), f.placement.end(), std::begin(record));
        const plat::WindowPlacement wp = plat::decodePlacementRecord(record);
        const std::vector<plat::Rect> screens = plat::screenRects();
        // The position is used only if it falls on one of the present screens, so a window saved
        // on a monitor since removed isn't placed out of reach.
        if (alive() && plat::placementScreen(wp, screens) >= 0) moveWindow(wp.normal);
    }
    // What was read before an error stands.
    build(f);
    return rc;
}

bool AxesWin::save(const std::string& path) {
    return writeWatchFile(path, encodeWxiFile(fileRecord()));
}

bool AxesWin::onMenuCommand(unsigned id) {
    switch (id) {
    case WatchCmdSave:
    case WatchCmdOpen:
        // One dialog serves both commands; the flag is true for saving and false for opening.
        fileDialog(id == WatchCmdSave, "wxi", "Axes window (*.wxi) | *.wxi||");
        return true;
    case WatchCmdRename:
        openRenameDialog();
        return true;
    case WatchCmdTopmost:
        toggleTopmost();
        // Rebuilt after the toggle, so that the item reads "Top=On" or "Top=Off" to match the new
        // state.
        buildMenu();
        return true;
    case AxesCmdBuildAxes:
        buildForAllAxes();
        return true;
    case AxesCmdBuildSlaves:
        buildForAllSlaves();
        return true;
    case AxesCmdInsertRow:
        insertRow();
        return true;
    case AxesCmdDeleteChecked:
        deleteCheckedRows();
        return true;
    case AxesCmdDeleteDuplicates:
        deleteDuplicates();
        return true;
    case AxesCmdSelectAll:
        checkAll(true);
        return true;
    case AxesCmdUnselectAll:
        checkAll(false);
        return true;
    case AxesCmdRemoveAll:
        removeAll();
        return true;
    case AxesCmdDeleteSelectedColumns:
        deleteColumns(true);
        return true;
    case AxesCmdDeleteUnselectedColumns:
        deleteColumns(false);
        return true;
    case AxesCmdAddColumn:
        // The new column becomes the current and only selected one. When the limit is reached or
        // the window can't be made, the selection stays as it was.
        if (addColumn(0, "")) columnClicked(columnCount() - 1, false);
        return true;
    case AxesCmdWide:
        viewWide();
        return true;
    case AxesCmdRenameColumn:
        return true;
    default:
        return false;
    }
}

// Returns 1 for the keys handled here; everything else goes to forwardCtrlKey(), whose answer is
// passed on.
int AxesWin::onCtrlKey(int virtualKey, plat::LParam) {
    switch (virtualKey) {
    case plat::VkDelete:
        deleteCheckedRows();
        return 1;
    case 'A':
        checkAll(true);
        return 1;
    case 'Y':
        checkAll(false);
        return 1;
    case 'T':
        if (addColumn(0, "")) columnClicked(columnCount() - 1, false);
        return 1;
    case 'L':
        deleteColumns(true);
        return 1;
    case 'X':
    case 'D': {
        const TextButton* f = field(focusedField());
        // X and D set the row's format (1 and 0) only with a name field focused and no text
        // selected in it. With a selection the key is forwarded, leaving it free for work on the
        // text.
        if (focusedRow() >= 0 && f != nullptr && f->selectionAnchor == f->selectionEnd) {
            setFocusedRowFormat(virtualKey == 'X' ? 1 : 0);
            return 1;
        }
        break;
    }
    default:
        break;
    }
    return forwardCtrlKey(virtualKey);
}

plat::LResult AxesWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case AxesSizeRightMessage:
    case AxesSizeLeftMessage: {
        // nameWidth_ and widths_ are changed in place, and layout() then moves the windows to
        // match. The cast by way of intptr_t keeps the sign of a negative value carried in the
        // unsigned wParam.
        axesApplySizing(msg, static_cast<int>(static_cast<intptr_t>(wParam)), static_cast<int>(lParam),
                        AxesFrame, nameWidth_, widths_);
        layout();
        return 0;
    }
    case AxesAddNamesMessage:
        addListNames();
        return 0;
    case AxesColumnKeyMessage:
        // Insert is taken as the plain key; any other code is treated as if pressed with Ctrl.
        if (wParam == plat::VkInsert)
            insertRow();
        else
            onCtrlKey(static_cast<int>(wParam), 0);
        return 0;
    case plat::WmSize: {
        // The base handles the new size first, and its result is returned after the rows and
        // columns have been fitted to it.
        const plat::LResult r = WinIetmBase::windowProc(msg, wParam, lParam);
        layout();
        return r;
    }
    case plat::WmCommand:
        if (onBoxCommand(static_cast<unsigned>(plat::loWord(wParam)), lParam)) return 0;
        break;
    case plat::WmKeyDown:
        if (onKeyDownMessage(wParam)) return 0;
        break;
    default:
        if (auto r = onScrollMessage(msg, wParam, lParam)) return *r;
        break;
    }
    return WinIetmBase::windowProc(msg, wParam, lParam);
}

// The shared list's names below the focused row; the list hides.
void AxesWin::addListNames() {
    std::vector<std::string> names;
    if (ListColAddAll* list = sharedList()) {
        for (int k = 0; k < list->count(); ++k) {
            std::string n;
            // Rows that can't be read or are empty are skipped. If nothing is left, insertNames()
            // returns without rebuilding.
            if (list->getRow(k, n) >= 0 && !n.empty()) names.push_back(n);
        }
        list->show(plat::SwHide);
    }
    insertNames(names);
}

// The "all" box and the rows' boxes; false for other commands.
bool AxesWin::onBoxCommand(unsigned id, plat::LParam lParam) {
    // As in Win32, a command from a control carries its handle in lParam while a menu command
    // carries 0, so menu ids can't be mistaken for boxes here.
    if (lParam != 0 && id == axesAllBoxId) {
        checkAll(allBox_ && allBox_->isChecked());
        return true;
    }
    if (lParam != 0 && id >= axesRowBoxFirstId && id < axesRowBoxFirstId + WxiMaxRows) {
        // Id 20004, for example, is row 4.
        onRowBox(static_cast<int>(id - axesRowBoxFirstId));
        return true;
    }
    return false;
}

// Insert, F3 and F5; Shift or Ctrl with the arrows (un)checks the focused
// row and the key still goes on. False for what goes on to the base.
bool AxesWin::onKeyDownMessage(plat::WParam wParam) {
    // Ctrl+Insert is not taken and goes on to the base.
    if (wParam == plat::VkInsert && !ctrlHeld()) {
        insertRow();
        return true;
    }
    // Function key codes are consecutive, so F1 + 2 is F3.
    if (wParam == plat::VkF1 + 2) {
        viewWide();
        return true;
    }
    if (wParam == plat::VkF5) {
        buildForAllAxes();
        return true;
    }
    if ((wParam == plat::VkUp || wParam == plat::VkDown) && (shiftHeld() || ctrlHeld())) {
        const int r = focusedRow();
        // Shift checks the row and Ctrl alone unchecks it; with both held Shift wins. The row is
        // the one focused before the key moves on, so holding Shift and pressing Down repeatedly
        // checks a run of rows.
        if (r >= 0) setRowChecked(r, shiftHeld());
    }
    return false;
}

// The window's own scroll bars and the wheel; nothing for what goes on to the base.
std::optional<plat::LResult> AxesWin::onScrollMessage(unsigned msg, plat::WParam wParam,
                                                      plat::LParam lParam) {
    if (msg == plat::WmMouseWheel) {
        // One notch is 120 and moves three rows: +120 scrolls up by 3 pitches, -120 down by 3. The
        // cast to int16_t is what makes the backward value negative, and the whole division turns
        // anything smaller than a notch into 0.
        scrollY_ =
            std::max(0, scrollY_ - static_cast<int16_t>(plat::hiWord(wParam)) / 120 * 3 * AxesRowPitch);
        layout();
        return 0;
    }
    // A nonzero lParam means the message comes from a scroll bar control, not from the window's
    // own bars, and is left to the base.
    if ((msg != plat::WmHScroll && msg != plat::WmVScroll) || lParam != 0) return std::nullopt;
    int& pos = msg == plat::WmHScroll ? scrollX_ : scrollY_;
    const int step = msg == plat::WmHScroll ? 20 : AxesRowPitch;
    // The left and right codes of a horizontal bar have the same values as up and down, so one
    // switch serves both; `pos` and `step` carry the difference.
    switch (plat::loWord(wParam)) {
    case plat::SbLineUp:
        pos -= step;
        break;
    case plat::SbLineDown:
        pos += step;
        break;
    case plat::SbPageUp:
        pos -= 5 * step;
        break;
    case plat::SbPageDown:
        pos += 5 * step;
        break;
    case plat::SbThumbTrack:
    case plat::SbThumbPosition:
        pos = static_cast<int16_t>(plat::hiWord(wParam));
        break;
    // Other codes, such as the end of scrolling, change no position and need no new layout.
    default:
        return 0;
    }
    // Line and page steps can go below 0 near the start, so the position is brought back before it
    // is used.
    pos = std::max(pos, 0);
    layout();
    return 0;
}

// ---- AxisWinCont ------------------------------------------------------------------------------

AxisWinCont::AxisWinCont(GuiMainPar* owner, AxisVarTable* table)
    : WinContBase(owner, table, AxisWinFirstCommand, "axiswinCl", AxesTitleFileName) {}

// Null for an empty slot as well as for a window of another type, so callers can go through all
// slots and test the result.
AxesWin* AxisWinCont::axesWindow(int k) const {
    return dynamic_cast<AxesWin*>(window(k));
}

std::unique_ptr<WinIetmBase> AxisWinCont::newWindow(int k) {
    return std::make_unique<AxesWin>(this, owner_, k);
}

void AxisWinCont::refresh() {
    for (int k = 0; k < WatchWindowCount; ++k)
        if (AxesWin* w = axesWindow(k))
            for (int c = 0; c < w->columnCount(); ++c)
                w->setColumnAxis(c, w->column(c)->slaveNumber(), w->column(c)->prefix());
}
