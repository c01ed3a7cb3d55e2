// The data-collection window of one record session (see rec_win.h): its
// building, layout, rows and fields, settings file, painting and messages;
// what its commands do is in rec_win_commands.cpp.
#include "scope/rec_win.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "platform/gui/keys.h"
#include "platform/gui/placement.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_command.h"
#include "toolkit/settings.h"

namespace {

// Shows and edits one record session: its settings, the rows of variable names, three status lines
// and a progress bar. Opening fills session_ from the settings file, then builds the controls from
// it; saving writes session_ and the row texts back. The variable rows are not windows but objects
// painted and fed with input by this one, so windowProc passes messages through four handlers that
// keep focusedRow_, the caret and the shared name list in step. Leaving a row calls
// checkVariables, and rebuildRows replaces the rows when the slave's recorder calls for another
// number.
constexpr plat::Colorref recWinFace = plat::rgb(212, 208, 200);
constexpr int recWinRowWidth = 211;
constexpr int recWinRowHeight = 17;
// Vertical position of the line with the slave, the connection text and the Start, Stop and Graph
// buttons; those are placed relative to it.
constexpr int recWinLabelsTop = 96;
constexpr const char* recWinCreateFailText = "Fail to create radio button";
// Between the "Slave:" field and the Start button.
constexpr plat::Rect recWinConnectionRect{106, recWinLabelsTop, 296, recWinLabelsTop + 16};
// The base rate ("Fr=.../rate="), right-aligned against the Rate field.
constexpr plat::Rect recWinBaseRect{118, 28, 214, 46};

// Creates a visible child button. A failure is shown to the user but not returned, so callers that
// need the button test alive().
void recWinButton(plat::Button& b, plat::Window* parent, unsigned id, const std::string& text,
                  const plat::Rect& r, plat::Button::Kind kind) {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = parent;
    p.rect = r;
    p.title = text;
    p.controlId = static_cast<int>(id);
    if (!b.create(p, kind)) plat::userPrompt().messageBox(recWinCreateFailText, "Error", 0);
}

void recWinEdit(plat::Edit& e, plat::Window* parent, unsigned id, const plat::Rect& r) {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    p.parent = parent;
    p.rect = r;
    p.controlId = static_cast<int>(id);
    e.create(p);
}

// The driver's database as the variable rows read it.
class RecWinNameSource final : public XnrNameSource {
  public:
    explicit RecWinNameSource(const COMHAND& driver) : driver_(driver) {}
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const override {
        driver_.withDatabase(use);
    }

  private:
    const COMHAND& driver_;
};

// Where the caret waits while no row has the focus.
constexpr int recWinNoCaretPos = -100;

// Reads and decodes a record window's settings file; a short file and the
// fields that could not be used are reported. False when it cannot be opened.
bool recWinReadFile(const std::string& path, std::vector<uint8_t>& bytes, RecWinFile& file) {
    plat::RawFile f = plat::RawFile::open(path, plat::GenericRead, plat::OpenExisting);
    if (!f.valid()) return false;
    bytes.assign(RecWinFileBytes, 0);
    const long long got = f.read(bytes.data(), bytes.size());
    // The size now says how much the file held. A failed read leaves zero bytes, which are decoded
    // and reported as a short file, and the function still returns true.
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    file = decodeRecWinFile(bytes);
    if (bytes.size() < RecWinFileBytes)
        reportShortSettingsFile(path, static_cast<long long>(bytes.size()),
                                static_cast<long long>(RecWinFileBytes));
    else if (!file.invalidFields.empty())
        reportBadSettingsField(path, file.invalidFields);
    return true;
}
} // namespace

// ---- RecWin --------------------------------------------------------------------------------------
RecWin::RecWin(COMHAND& driver, int session)
    : driver_(driver), session_(driver, session, *this), names_(std::make_unique<RecWinNameSource>(driver)) {}

RecWin::~RecWin() {
    // Comes before the save, and container_ stays set, so that saveSettingsFile still treats the
    // window as docked and keeps its stored placement.
    if (container_ != nullptr) container_->windowGone(session_.index());
    if (alive()) {
        saveSettings();
        destroy();
    }
}

// Queues a message for this window without waiting for it to be handled; false when there is no
// window or the message could not be queued.
bool RecWin::post(unsigned message, intptr_t wParam) {
    return alive() && plat::postMessage(id(), message, static_cast<plat::WParam>(wParam), 0);
}

// Loads the session's settings, creates the window and fills it. When the file cannot be opened,
// the defaults of RecWinFile are used.
bool RecWin::open(uintptr_t parent, bool show) {
    // The session's own settings file: placement, settings, names and slave.
    std::vector<uint8_t> bytes;
    RecWinFile file;
    if (recWinReadFile(settingsFilePath(recWinSettingsFileName(session_.index())), bytes, file)) {
        // A file long enough for the placement alone still positions the window.
        havePlacement_ = bytes.size() >= RecPlacementBytes;
        std::copy(file.placement.begin(), file.placement.end(), placement_.begin());
    }
    // The session is filled before any control exists, because applyControls and the rows take
    // their values from it.
    session_.settings = file.settings;
    session_.windowSlave = file.slave;
    for (size_t r = 0; r < file.names.size(); ++r)
        session_.rows[r] = file.names[r];

    plat::CreateParams p;
    p.title = RecWindowTitle;
    p.style = plat::WsOverlappedWindow;
    // Windows without a stored placement are staggered by session: session 0 starts at 40, session
    // 3 at 40 + 72 = 112.
    const int left = 40 + 24 * session_.index();
    p.rect = {left, left, left + RecWinWidth, left + 420};
    if (parent != 0) (void)parent; // a free window: the owner only orders it
    if (!create(p)) return false;
    if (havePlacement_) {
        uint8_t raw[plat::PlacementRecordSize];
        std::copy(placement_.begin(), placement_.end(), raw);
        plat::WindowPlacement wp = plat::decodePlacementRecord(raw);
        // A window saved minimized or maximized opens as a normal one.
        wp.showCmd = plat::SwShowNormal;
        setPlacement(wp);
    }
    createControls();
    checkVariables();
    applyControls();
    syncUpdVarsCheck();
    updateTitle();
    // The parameter hides the method of the same name, hence the explicit this.
    if (show) this->show(plat::SwShow);
    return true;
}

void RecWin::createControls() {
    // The variable rows' drop-down list of names (hidden until typing).
    nameList_ = std::make_unique<ListColAddAll>(ListLightBlue, NameListRows,
                                                static_cast<int>(RecVarNameField), false, 0);
    // Without the list the pointer is dropped and the rows are created with a null list; the other
    // users of nameList_ test for that.
    if (!nameList_->Create("lbwin", {0, 0, 140, 100}, this, NameListMessage, plat::WsPopup | plat::WsBorder))
        nameList_.reset();
    recWinButton(circular_, this, RecCmdCircular, "Circular", {8, 4, 84, 22}, plat::Button::Check);
    recWinButton(updVars_, this, RecCmdUpdVars, "Upd vars", {88, 4, 166, 22}, plat::Button::Check);
    recWinButton(sync_, this, RecCmdSync, "Sync", {170, 4, 226, 22}, plat::Button::Check);
    recWinButton(trigger_, this, RecCmdTrigger, "trigger", {230, 4, 296, 22}, plat::Button::Check);
    recWinButton(multi_, this, RecCmdMulti, "Multi session", {300, 4, 410, 22}, plat::Button::Check);
    recWinButton(top_, this, RecCmdTopmost, ".", {540, 4, 556, 20}, plat::Button::Push);
    recWinEdit(samples_, this, RecFieldSamples, {62, 28, 116, 46});
    recWinEdit(rate_, this, RecFieldRate, {recWinBaseRect.right + 2, 28, recWinBaseRect.right + 38, 46});
    recWinButton(startEvent_, this, RecCmdStartEvent, "Start event", {8, 50, 100, 68}, plat::Button::Check);
    recWinEdit(startLine_, this, RecFieldStartLine, {104, 50, 556, 68});
    recWinButton(stopEvent_, this, RecCmdStopEvent, "Stop event", {8, 72, 100, 90}, plat::Button::Check);
    recWinEdit(stopLine_, this, RecFieldStopLine, {104, 72, 556, 90});
    recWinEdit(slave_, this, RecFieldSlave, {50, recWinLabelsTop - 2, 100, recWinLabelsTop + 16});
    // The number is not typed here: a click within this field's rectangle opens chooseSlave from
    // onMouseMessage.
    slave_.setReadOnly(true);
    recWinButton(start_, this, RecCmdStart, "Start(F5)",
                 {300, recWinLabelsTop - 2, 370, recWinLabelsTop + 18}, plat::Button::Push);
    recWinButton(stop_, this, RecCmdStop, "Stop", {376, recWinLabelsTop - 2, 436, recWinLabelsTop + 18},
                 plat::Button::Push);
    recWinButton(graph_, this, RecCmdGraph, "Graph", {442, recWinLabelsTop - 2, 502, recWinLabelsTop + 18},
                 plat::Button::Push);
    startLine_.setLimit(static_cast<int>(RecConditionField) - 1);
    stopLine_.setLimit(static_cast<int>(RecConditionField) - 1);
    const std::pair<plat::Button*, const char*> tips[] = {
        {&circular_, "Enable circular mode"},
        {&updVars_, "Continue update vars windows/scope while recording"},
        {&sync_, "Trigger record start by run KSL func \"RecordSync\""},
        {&trigger_, "Trigger record start by Hardware external input"},
        {&multi_, "Record from several slaves in parallel"},
        {&startEvent_, "Enable start event condition"},
        {&stopEvent_, "Enable stop event condition"},
        {&start_, "Start record"},
        {&stop_, "Stop record"},
        {&graph_, "Open graph plot view(Ctrl+G)"},
        {&top_, "Put record window always in top"},
    };
    // Buttons that could not be created are passed over.
    for (const auto& [button, tip] : tips)
        if (button->alive()) button->setToolTip(tip);

    file_.appendItem(RecCmdSaveSettings, "&Save record settings...");
    file_.appendItem(RecCmdLoadSettings, "&Load record settings...");
    file_.appendSeparator();
    file_.appendItem(RecCmdClearVariables, "&Clear variables list");
    tools_.appendItem(RecCmdSetup, "&Setup...\tCtrl+N");
    tools_.appendItem(RecCmdComStatus, "&Show com status...");
    tools_.appendItem(RecCmdGraph, "&Graph plot view\tCtrl+G");
    bar_.appendPopup(&file_, "&File");
    bar_.appendPopup(&tools_, "&Tools");
    bar_.appendPopup(&sessions_, "&Sessions");
    fillSessionsMenu();
    plat::setMenuBar(*this, &bar_);
}

std::string RecWin::rowText(int row) const {
    return row >= 0 && row < shownRows() ? rows_[static_cast<size_t>(row)]->getText() : std::string();
}

// Null for -1 and for rows not shown, so callers can pass focusedRow_ unchecked.
VarList* RecWin::rowField(int row) const {
    return row >= 0 && row < shownRows() ? rows_[static_cast<size_t>(row)].get() : nullptr;
}

// The y coordinate below the rows, which stand in two columns 20 pixels apart under a heading
// line. Five rows need three lines: RecRowsTop + 20 * 4 = RecRowsTop + 80, plus 22 when the "Clip
// to 16 bit all" box is there. At least one line is counted even without rows.
int RecWin::bottomOfRows() const {
    const int rows = std::max(shownRows(), 1);
    return RecRowsTop + 20 * ((rows + 1) / 2 + 1) + (clipSupport_ ? 22 : 0);
}

// The rows follow the slave's recorder: as many as "rvar_data" (else
// "rvar_addr") holds, at most 16; the texts of the old rows are kept.
void RecWin::rebuildRows() {
    int limit = RecMaxVariables;
    bool clip = false;
    const int slave = session_.windowSlave;
    driver_.withDatabase([&](const XnrDataBase* db) {
        // Without a database or with a bad slave the maximum number of rows stays, without clip
        // boxes.
        if (db == nullptr || db->isBadSlave(slave)) return;
        const auto& sys = db->sysVars[static_cast<size_t>(slave)];
        if (sys[RecSlotData].address != XnrUndefinedAddress)
            limit = sys[RecSlotData].length;
        else if (sys[RecSlotAddr].address != XnrUndefinedAddress)
            limit = sys[RecSlotAddr].length;
        clip = sys[RecSlotClip16].address != XnrUndefinedAddress;
    });
    // The length comes from the database and may lie outside what the row arrays hold.
    limit = std::clamp(limit, 0, RecMaxVariables);
    session_.rowLimit = limit;
    // Leaves the existing rows alone when nothing changed, which also keeps the focus and the
    // caret of a row being edited.
    if (limit == shownRows() && clip == clipSupport_ && alive()) return;
    // The texts go back to the session before the rows are destroyed. Entries past the shown rows
    // are not touched, so after going from 16 rows to 4 and back to 16 the old names appear again.
    for (int r = 0; r < shownRows(); ++r)
        session_.rows[static_cast<size_t>(r)] = rowText(r);
    // The rows share this list; it must not stay open for a row that is about to be destroyed.
    if (nameList_ != nullptr && nameList_->alive()) nameList_->show(plat::SwHide);
    focusedRow_ = -1;
    rows_.clear();
    clips_.clear();
    if (clipAll_.alive()) clipAll_.destroy();
    clipSupport_ = clip;
    for (int r = 0; r < limit; ++r) {
        // Even rows stand on the left, odd ones on the right. Row 5 gets x = 111 + 236 = 347 and y
        // = RecRowsTop + 20 * 3.
        const int x = 111 + 236 * (r % 2);
        const int y = RecRowsTop + 20 * (r / 2 + 1);
        // The row keeps plain pointers to names_ and nameList_, so both must live as long as the
        // rows do.
        auto e = std::make_unique<VarList>(this, static_cast<int>(RecVarNameField) - 1, RecMsgVarEdited,
                                           RecMsgVarEdited, static_cast<int>(RecVarNameField), names_.get(),
                                           nameList_.get(), plat::White, 0);
        e->place(x, y, x + recWinRowWidth, y + recWinRowHeight, true);
        e->defaultSlave = slave;
        e->setText(session_.rows[static_cast<size_t>(r)]);
        rows_.push_back(std::move(e));
        if (clip) {
            auto c = std::make_unique<plat::Button>();
            // The control id carries the row number as an offset from RecFirstClipBox.
            recWinButton(*c, this, RecFirstClipBox + static_cast<unsigned>(r), "",
                         {x - 34, y, x - 20, y + 16}, plat::Button::Check);
            if (c->alive()) c->setToolTip("Clip data to 16 bit");
            // The tick comes from the session, so it survives the rebuilding of the boxes.
            c->setChecked(session_.clips[static_cast<size_t>(r)]);
            clips_.push_back(std::move(c));
        }
    }
    if (clip) {
        // The line directly under the last row; bottomOfRows adds 22 for it.
        const int y = RecRowsTop + 20 * ((limit + 1) / 2 + 1);
        recWinButton(clipAll_, this, RecCmdClipAll, "Clip to 16 bit all", {8, y, 160, y + 18},
                     plat::Button::Check);
        if (clipAll_.alive()) clipAll_.setToolTip("Clip/Unclip All data to 16 bit");
    }
    layoutBelowRows();
}

// Status lines, the words label and the progress bar go below the rows; the
// window is as high as it needs.
void RecWin::layoutBelowRows() {
    // A docked window is positioned by its container's fit() and keeps its size here.
    if (!alive() || container_ != nullptr) return;
    const plat::Rect w = windowRect();
    const plat::Rect c = clientRect();
    const int frameH = w.height() - c.height();
    const int frameW = w.width() - c.width();
    // Three status lines and the words line at 18 pixels each, as paint() steps them, with a
    // margin of 16.
    const int height = bottomOfRows() + 4 * 18 + 16;
    // The size needed is that of the client area, so the frame's share is added on both axes; the
    // top left corner stays in place.
    moveWindow({w.left, w.top, w.left + RecWinWidth + frameW, w.top + height + frameH});
    invalidate();
}

// Writes the state held in session_ and the rows, not what stands in the other controls;
// saveSettings reads those first. Returns 0 on success and 1 on failure, where a failed close
// counts too.
int RecWin::saveSettingsFile(const std::string& path) const {
    RecWinFile f;
    if (alive()) {
        uint8_t raw[plat::PlacementRecordSize];
        plat::encodePlacementRecord(placement(), raw);
        // While docked, the current placement describes the position inside the tab container, so
        // the one loaded at opening is written back instead.
        if (container_ != nullptr && havePlacement_)
            std::copy(placement_.begin(), placement_.end(), f.placement.begin());
        else
            std::copy(std::begin(raw), std::end(raw), f.placement.begin());
    } else {
        f.placement = placement_;
    }
    f.settings = session_.settings;
    // Names past the shown rows are written as empty strings.
    for (int r = 0; r < RecMaxVariables; ++r)
        f.names[static_cast<size_t>(r)] = r < shownRows() ? rowText(r) : std::string();
    f.slave = session_.windowSlave;
    const auto bytes = encodeRecWinFile(f);
    plat::RawFile out = plat::RawFile::createWrite(path, plat::AtLink::ReplaceTarget);
    if (!out.valid()) return 1;
    return out.write(bytes.data(), bytes.size()) && out.close() ? 0 : 1;
}

void RecWin::saveSettings() {
    // During a recording the controls are not read, and the settings the session already holds are
    // written.
    if (alive() && !recording()) readControls();
    (void)saveSettingsFile(settingsFilePath(recWinSettingsFileName(session_.index())));
}

// Replaces the session's settings from a chosen file. Returns 1, with nothing changed, while
// recording or when the file cannot be opened.
int RecWin::loadSettingsFile(const std::string& path) {
    if (recording()) return 1;
    std::vector<uint8_t> bytes;
    RecWinFile f;
    if (!recWinReadFile(path, bytes, f)) return 1;
    // The window stays where it is: only settings, names and slave are taken.
    session_.settings = f.settings;
    // All names go to the session, including those for rows not shown now, since rebuildRows takes
    // its texts from there.
    for (int r = 0; r < RecMaxVariables; ++r)
        session_.rows[static_cast<size_t>(r)] = f.names[static_cast<size_t>(r)];
    // The shown rows need the new text as well: rebuildRows first copies their texts back to the
    // session, and old ones would overwrite the names just loaded.
    for (int r = 0; r < shownRows(); ++r)
        rows_[static_cast<size_t>(r)]->setText(f.names[static_cast<size_t>(r)]);
    session_.windowSlave = f.slave;
    checkVariables();
    applyControls();
    updateTitle();
    invalidate();
    return 0;
}

void RecWin::updateTitle() {
    if (!alive()) return;
    int slave = session_.windowSlave;
    // Without a slave of its own the session is titled after the slave of its first variable, or
    // slave 0 when it has none.
    if (!session_.ownSlave) slave = session_.variables().empty() ? 0 : session_.variables().front().slave;
    std::string name;
    (void)driver_.slaveName(slave, name);
    const std::string state = session_.title();
    char text[300];
    std::snprintf(text, sizeof text, RecTitleFormat, session_.letter(), static_cast<long>(slave),
                  name.c_str(), state.c_str());
    setText(text);
    std::string connection;
    driver_.connectionText(connection);
    // The text is compared so that an unchanged connection causes no repaint.
    if (connection != connection_) {
        connection_ = connection;
        invalidateRect(recWinConnectionRect);
    }
    // The tab label shows the slave too, so it has to follow the title.
    if (container_ != nullptr) container_->updateTabLabels();
}

// Finds the button for a command id. An id not listed gives the topmost button, so the result is
// always a valid reference.
plat::Button& RecWin::button(unsigned id) {
    switch (id) {
    case RecCmdCircular:
        return circular_;
    case RecCmdUpdVars:
        return updVars_;
    case RecCmdSync:
        return sync_;
    case RecCmdTrigger:
        return trigger_;
    case RecCmdMulti:
        return multi_;
    case RecCmdStartEvent:
        return startEvent_;
    case RecCmdStopEvent:
        return stopEvent_;
    case RecCmdStart:
        return start_;
    case RecCmdStop:
        return stop_;
    case RecCmdGraph:
        return graph_;
    case RecCmdClipAll:
        return clipAll_;
    default:
        return top_;
    }
}

// Lists the places the focus can go to now, edits first and then the enabled rows. A slot has
// either an edit or a row number. The list is made anew for each use, because rows and enabled
// states change.
std::vector<RecWin::RecFocusSlot> RecWin::focusSlots() {
    std::vector<RecFocusSlot> out;
    for (plat::Edit* e : {&samples_, &rate_, &startLine_, &stopLine_, &slave_})
        if (e->alive() && e->isEnabled() && e->isVisible()) out.push_back({e, -1});
    for (int r = 0; r < shownRows(); ++r)
        if (rows_[static_cast<size_t>(r)]->enabled != 0) out.push_back({nullptr, r});
    return out;
}

unsigned RecWin::focusedField() {
    // A focused row is not a window of its own, so it is reported by an id counted from
    // RecFieldFirstRow.
    if (focusedRow_ >= 0) return RecFieldFirstRow + static_cast<unsigned>(focusedRow_);
    for (const RecFocusSlot& s : focusSlots())
        if (s.edit != nullptr && s.edit->hasFocus()) return static_cast<unsigned>(s.edit->controlId());
    return 0;
}

// Moves the focus by step through focusSlots, wrapping at both ends. The argument from is the id
// of an edit, or this window's own id when the key came to the window itself.
bool RecWin::moveFieldFocus(plat::WindowId from, int step) {
    const std::vector<RecFocusSlot> slots = focusSlots();
    if (slots.empty()) return false;
    const int n = static_cast<int>(slots.size());
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i) {
        const RecFocusSlot& s = slots[static_cast<size_t>(i)];
        if (s.edit != nullptr ? s.edit->id() == from || (from == id() && s.edit->hasFocus())
                              : from == id() && s.row == focusedRow_)
            at = i;
    }
    // An unknown source is refused; for this window itself the move starts at the first or last
    // slot.
    if (at < 0 && from != id()) return false;
    // With 7 slots, going up from slot 0 gives (0 - 1 + 7) % 7 = 6. Adding n keeps the remainder
    // from going negative for a step of -1.
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    focusSlot(slots[static_cast<size_t>(next)]);
    return true;
}

void RecWin::focusSlot(const RecFocusSlot& slot) {
    if (slot.edit != nullptr) {
        // A row's focus is only noted in this class, so it has to be dropped by hand before an
        // edit takes over.
        dropRowFocus(true);
        slot.edit->setFocus();
        return;
    }
    if (focusedRow_ != slot.row) dropRowFocus(true);
    (void)enterRow(slot.row);
    // The caret belongs to the window with the focus. If this window has it already, no WmSetFocus
    // will come to show the caret.
    if (hasFocus())
        showRowCaret();
    else
        setFocus(); // the caret follows with the focus
}

// Offers the focus to a row. focusedRow_ changes only when the row accepts, which placeCaret shows
// by setting focused.
bool RecWin::enterRow(int row) {
    VarList* f = rowField(row);
    if (f == nullptr || f->enabled == 0) return false;
    f->focused = 0; // what counts is whether it takes the focus now
    f->placeCaret();
    if (f->focused == 0) return false;
    focusedRow_ = row;
    return true;
}

// Takes the focus from the current row, if there is one, and closes its list. With recheck the
// variables are checked afterwards, as the row's text may have been edited.
void RecWin::dropRowFocus(bool recheck) {
    VarList* f = rowField(focusedRow_);
    // Cleared first, so that whatever the calls below set off finds no focused row.
    focusedRow_ = -1;
    if (f == nullptr) return;
    f->hideList();
    // A click at a point outside the row makes it let go.
    f->onClick(-1, -1);
    // A row disabled while focused ignores the click; it loses the focus all the same.
    f->focused = 0;
    if (alive()) plat::Window::setCaretPos(recWinNoCaretPos, recWinNoCaretPos);
    if (recheck) checkVariables();
}

// Creates the caret even when no row is focused and parks it out of sight, so that one exists for
// as long as the window has the focus.
void RecWin::showRowCaret() {
    createCaret(TextButtonCaretWidth, TextButtonCaretHeight);
    if (VarList* f = rowField(focusedRow_))
        f->setCaret();
    else
        plat::Window::setCaretPos(recWinNoCaretPos, recWinNoCaretPos);
    plat::Window::showCaret();
}

// A click in the client area: the row under it takes the focus, every other
// row lets it go (and hides the list).
void RecWin::onRowClick(int x, int y) {
    const int before = focusedRow_;
    int accepted = -1;
    for (int r = 0; r < shownRows(); ++r)
        if (rows_[static_cast<size_t>(r)]->onClick(x, y) != 0) accepted = r;
    // Set before checkVariables, which must see the new focus and not the row just left.
    focusedRow_ = accepted;
    if (before >= 0 && before != accepted) checkVariables();
    if (hasFocus())
        showRowCaret();
    else
        setFocus();
}

// Keys for the focused row: extended keys (arrows, Home, End, Delete) go to
// it; true when it took the key.
bool RecWin::onRowKeyDown(plat::WParam vk, plat::LParam keyData) {
    if (vk == plat::VkShift) {
        // Noted here and passed to the rows with later keys; WmKeyUp and the loss of focus clear
        // it again. The key itself is not consumed.
        shiftHeld_ = true;
        return false;
    }
    VarList* f = rowField(focusedRow_);
    // Keys without the extended bit are left alone here; typed characters reach the row through
    // WmChar.
    if (f == nullptr || (static_cast<uint32_t>(keyData) & plat::KeyExtendedBit) == 0) return false;
    return f->onKey(plat::scanCodeOf(keyData), true, shiftHeld_) != 0;
}

void RecWin::dockInTab(RecordTable& table) {
    auto* tab = dynamic_cast<RecTab*>(&table);
    // Taking the window again is skipped when it is already in this container. A table that is not
    // a RecTab is ignored.
    if (tab != nullptr && container_ != tab) tab->takeWindow(*this);
    if (tab != nullptr) tab->bringForward();
}

void RecWin::bringForward() {
    if (!alive()) return;
    if (container_ != nullptr) {
        container_->bringForward();
        return;
    }
    show(plat::SwShowNormal);
    setForeground();
}

// Collects the sessions of the open record windows by number, with null where there is none. The
// pointers refer to members of the windows and hold only while those exist.
RecSessionTable RecWin::sessionTable() const {
    RecSessionTable t{};
    for (int i = 0; i < RecGroupMaxSessions; ++i)
        if (auto* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(i)))
            t[static_cast<size_t>(i)] = &w->session();
    return t;
}

// Formats the rate for painting. A period of 0.001 s with 5000 samples gives "1000 Hz", "1 msec"
// and "5 sec"; with 90000 samples the time is 90 s and reads "1:30.00 min".
RecRateTexts RecWin::rateTexts() const {
    const double period = session_.period();
    const double time = period * session_.settings.samples;
    RecRateTexts t;
    char text[80];
    std::snprintf(text, sizeof text, "%lg Hz", 1.0 / period);
    t.hz = text;
    std::snprintf(text, sizeof text, "%lg msec", period * 1000.0);
    t.msec = text;
    std::snprintf(text, sizeof text, "Fr=%lg/rate=", session_.baseRate());
    t.base = text;
    if (time < 60.0) {
        std::snprintf(text, sizeof text, "%lg sec", time);
    } else {
        const long minutes = static_cast<long>(time / 60.0);
        std::snprintf(text, sizeof text, "%ld:%02.2f min", minutes,
                      time - 60.0 * static_cast<double>(minutes));
    }
    t.time = text;
    return t;
}

void RecWin::paint() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.fillRect(c, recWinFace);
    dc.setBkMode(plat::BkTransparent);
    dc.selectFont(plat::Font{"Arial", 13, 400, false});
    dc.setTextColor(0);
    dc.textOut(8, 30, "Samples");
    const RecRateTexts rates = rateTexts();
    dc.drawText(rates.base, recWinBaseRect, plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
    dc.textOut(recWinBaseRect.right + 44, 30,
               rates.hz + "  dt=1/Fr=" + rates.msec + "  samples*dt=" + rates.time);
    char text[200];
    dc.textOut(8, recWinLabelsTop, "Slave:");
    // Keeps a long connection text from running under the Start button; the empty rectangle below
    // lifts the limit again.
    dc.setClipRect(recWinConnectionRect);
    dc.setTextColor(plat::rgb(0, 0, 128));
    dc.textOut(recWinConnectionRect.left, recWinConnectionRect.top, connection_);
    dc.setClipRect({});
    dc.setTextColor(0);
    std::snprintf(text, sizeof text,
                  "Variables to be recorded (up to %ld): ", static_cast<long>(session_.rowLimit));
    dc.textOut(8, RecRowsTop + 2, text);
    for (int r = 0; r < shownRows(); ++r) {
        plat::Colorref colour = 0;
        const std::string letter = rowLetter(r, colour);
        // Rows without a letter keep the space to their left empty.
        if (letter.empty()) continue;
        const VarList& f = *rows_[static_cast<size_t>(r)];
        dc.setTextColor(colour);
        dc.textOut(f.left - 14, f.top + 1, letter);
    }
    for (auto& f : rows_)
        f->draw(&dc, true);
    int y = bottomOfRows();
    for (int i = 0; i < 3; ++i) {
        const RecStatusLine l = session_.line(i);
        dc.setTextColor(l.colour);
        dc.textOut(8, y, l.text);
        // Tells the session that this line has now been drawn.
        session_.linePainted(i);
        y += 18;
    }
    dc.setTextColor(0);
    const int words = session_.wordsPerSample();
    std::snprintf(text, sizeof text, "%ld words/sample ( %ld bytes )", static_cast<long>(words),
                  static_cast<long>(words * 2));
    dc.textOut(8, y, text);
    const plat::Rect bar{300, y, c.right - 8, y + 14};
    dc.selectPen(plat::Pen{plat::PsSolid, 1, 0x808080});
    dc.selectBrush(plat::nullBrush());
    dc.rectangle(bar.left, bar.top, bar.right, bar.bottom);
    // The fill lies inside the one pixel frame. A bar 202 wide at 50 percent is filled for 200 *
    // 50 / 100 = 100 pixels; at 0 nothing is drawn.
    const int fill = bar.left + 1 + (bar.width() - 2) * std::clamp(progress_.load(), 0, 100) / 100;
    if (fill > bar.left + 1)
        dc.fillRect({bar.left + 1, bar.top + 1, fill, bar.bottom - 1}, plat::rgb(0, 0, 200));
}

// Each handler returns a result when it has dealt with the message and nothing when the search
// goes on, so the order matters only for messages that more than one of them takes.
plat::LResult RecWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (auto r = onFrameMessage(msg, wParam, lParam)) return *r;
    if (auto r = onMouseMessage(msg, wParam, lParam)) return *r;
    if (auto r = onKeyMessage(msg, wParam, lParam)) return *r;
    if (auto r = onRecordMessage(msg, wParam, lParam)) return *r;
    return plat::Window::windowProc(msg, wParam, lParam);
}

// Painting, commands and close; nothing for what goes on to the base.
std::optional<plat::LResult> RecWin::onFrameMessage(unsigned msg, plat::WParam wParam, plat::LParam) {
    switch (msg) {
    case plat::WmEraseBkgnd:
        // No erasing is needed, because paint() fills the whole client area itself; this avoids
        // flicker.
        return 1;
    case plat::WmPaint:
        // The caret must not be on screen while the area under it is redrawn. The PaintDc ends
        // inside paint(), before the caret is shown again.
        plat::Window::hideCaret();
        paint();
        plat::Window::showCaret();
        return 0;
    case plat::WmCommand:
        // The Sessions menu and the slave list use ids above 16 bits: a
        // menu command carries its whole id.
        if (wParam >= RecSessionsMenuBase && wParam < RecSessionsMenuBase + 2000) {
            onCommand(static_cast<unsigned>(wParam), 0);
            return 0;
        }
        onCommand(static_cast<unsigned>(plat::loWord(wParam)), plat::hiWord(wParam));
        return 0;
    case plat::WmClose:
        // A recording window does not close. One with an apiTarget is hidden instead and goes on
        // recording.
        if (recording()) {
            if (session_.apiTarget) show(plat::SwHide);
            return 0;
        }
        closeSessionWindow();
        return 0;
    default:
        return std::nullopt;
    }
}

// Clicks on the slave and the rows, dragging a selection, the cursor shape.
std::optional<plat::LResult> RecWin::onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const plat::Point pt{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
    switch (msg) {
    case plat::WmLButtonDown: {
        const plat::Rect s = slave_.rectInParent();
        if (pt.x >= s.left && pt.x < s.right && pt.y >= s.top && pt.y < s.bottom)
            chooseSlave();
        else
            onRowClick(pt.x, pt.y);
        return 0;
    }
    case plat::WmMouseMove: {
        VarList* focused = rowField(focusedRow_);
        // With the left button held, the movement extends the selection in the focused row.
        if (focused != nullptr && (wParam & plat::MkLButton) != 0) focused->dragSelect(pt.x, pt.y);
        bool overRow = false;
        for (const auto& f : rows_)
            overRow =
                overRow || (f->enabled != 0 && plat::Rect{f->left, f->top, f->right, f->bottom}.contains(pt));
        setCursorShape(overRow ? plat::CursorShape::IBeam : plat::CursorShape::Arrow);
        // Left to the base class as well, since only the selection and the cursor shape were
        // handled here.
        return std::nullopt;
    }
    case plat::WmLButtonDblClk:
        if (VarList* f = rowField(focusedRow_)) f->clickAt(pt.x, pt.y);
        return 0;
    default:
        return std::nullopt;
    }
}

// Keys and focus: the focused row edits, the rest moves between fields.
std::optional<plat::LResult> RecWin::onKeyMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmChar:
        // Without a focused row the character goes on to the base class.
        if (VarList* f = rowField(focusedRow_)) {
            (void)f->onKey(static_cast<int>(wParam), false, shiftHeld_);
            return 0;
        }
        return std::nullopt;
    case plat::WmKeyUp:
        if (wParam == plat::VkShift) shiftHeld_ = false;
        return std::nullopt;
    case plat::WmSetFocus:
        showRowCaret();
        return std::nullopt;
    case plat::WmKillFocus:
        // The rows' list takes the focus while it is shown: the row keeps it.
        if (nameList_ != nullptr && nameList_->alive() && nameList_->hasFocus()) return std::nullopt;
        // The release of Shift would go to another window, so the key would otherwise seem held on
        // return.
        shiftHeld_ = false;
        // Before the caret is destroyed, because dropping the row still moves it.
        dropRowFocus(true);
        plat::Window::destroyCaret();
        return std::nullopt;
    case plat::WmKeyDown:
        if (onKeyDownMessage(wParam, lParam)) return 0;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// F5 starts; the rows, the arrows and Page Down; false for what goes on to the base.
bool RecWin::onKeyDownMessage(plat::WParam wParam, plat::LParam lParam) {
    if (wParam == plat::VkF5) {
        onStart();
        return true;
    }
    if (onRowKeyDown(wParam, lParam)) return true;
    if ((wParam == plat::VkUp || wParam == plat::VkDown) &&
        moveFieldFocus(id(), wParam == plat::VkDown ? 1 : -1))
        return true;
    // Page Down switches "Upd vars", but only while idle and with no row being edited.
    if (wParam == plat::VkNext && !recording() && focusedRow_ < 0) {
        updVars_.setChecked(!updVars_.isChecked());
        onUpdVarsCheck();
        return true;
    }
    return false;
}

// The recorder's own messages and the rows' list.
std::optional<plat::LResult> RecWin::onRecordMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case RecMsgVarEdited:
        // Enter or Escape in a row (typed, or handed on by the list).
        for (auto& f : rows_)
            f->entryPending = false;
        // Returns the focus from the list to this window, so that typing goes to the row again.
        if (nameList_ != nullptr && nameList_->alive() && nameList_->hasFocus()) setFocus();
        checkVariables();
        return 0;
    case NameListChoiceMessage:
        if (VarList* f = rowField(focusedRow_)) {
            f->onListMessage(wParam, lParam);
            // The choice may have changed the row's text, so the variables are checked anew.
            checkVariables();
        }
        return 0;
    case RecMsgEnded:
        onEnded(static_cast<int>(wParam));
        return 0;
    case RecMsgLine:
        invalidate(false);
        return 0;
    case RecMsgError:
        session_.setStatusLine(2, session_.errorText(), 0xFF);
        // The controls stay locked if the session is not idle despite the error.
        if (session_.state() == RecIdle) setControlsEnabled(true);
        driver_.resume();
        updateTitle();
        invalidate(false);
        return 0;
    case RecMsgNoRearm:
        driver_.resume();
        return 0;
    case RecMsgOpenSession: {
        const int s = static_cast<int>(lParam);
        // The window is looked up by the session number in lParam and its "Upd vars" box hidden; a
        // result that is not a RecWin is left alone.
        if (auto* w = dynamic_cast<RecWin*>(driver_.openRecordWindow(0, wParam != 0, s)))
            w->updVars_.show(plat::SwHide);
        return 0;
    }
    default:
        return std::nullopt;
    }
}
