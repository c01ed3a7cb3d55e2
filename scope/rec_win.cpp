// The data-collection window of one record session (see rec_win.h).
#include "scope/rec_win.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "platform/gui/keys.h"
#include "platform/gui/placement.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_command.h"
#include "scope/scope_services.h"
#include "toolkit/settings.h"

namespace {

constexpr plat::Colorref recWinFace = plat::rgb(212, 208, 200);
constexpr int recWinRowWidth = 211;
constexpr int recWinRowHeight = 17;
constexpr int recWinLabelsTop = 96;
constexpr const char* recWinCreateFailText = "Fail to create radio button";
// Between the "Slave:" field and the Start button.
constexpr plat::Rect recWinConnectionRect{106, recWinLabelsTop, 296, recWinLabelsTop + 16};
// The base rate ("Fr=.../rate="), right-aligned against the Rate field.
constexpr plat::Rect recWinBaseRect{118, 28, 214, 46};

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

int recWinNumber(const plat::Edit& e, int fallback) {
    const std::string t = e.text();
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    return end == t.c_str() ? fallback : static_cast<int>(std::clamp(v, -2147483647L, 2147483647L));
}

// A number field read to the nearest whole number (the fallback when it holds none).
int recWinRounded(const plat::Edit& e, int fallback) {
    const std::string t = e.text();
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(v)) return fallback;
    return static_cast<int>(std::lround(std::clamp(v, -2147483647.0, 2147483647.0)));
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

bool recWinReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    plat::RawFile f = plat::RawFile::open(path, plat::GenericRead, plat::OpenExisting);
    if (!f.valid()) return false;
    bytes.assign(RecWinFileBytes, 0);
    const long long got = f.read(bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return true;
}

} // namespace

// ---- the slave chooser --------------------------------------------------------------------------
std::vector<SlaveListEntry> fillSlaveList(COMHAND& driver) {
    std::vector<SlaveListEntry> out;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < XnrMaxSlaves; ++s) {
            if (db->isBadSlave(s)) continue;
            char text[160];
            std::snprintf(text, sizeof text, "%ld (%s)", static_cast<long>(s),
                          db->slaves[static_cast<size_t>(s)].name);
            out.push_back({s, text});
        }
    });
    return out;
}

// ---- RecWin --------------------------------------------------------------------------------------
RecWin::RecWin(COMHAND& driver, int session)
    : driver_(driver), session_(driver, session, *this), names_(std::make_unique<RecWinNameSource>(driver)) {}

RecWin::~RecWin() {
    if (container_ != nullptr) container_->windowGone(session_.index());
    if (alive()) {
        saveSettings();
        destroy();
    }
}

bool RecWin::post(unsigned message, intptr_t wParam) {
    return alive() && plat::postMessage(id(), message, static_cast<plat::WParam>(wParam), 0);
}

bool RecWin::open(uintptr_t parent, bool show) {
    // The session's own settings file: placement, settings, names and slave.
    std::vector<uint8_t> bytes;
    RecWinFile file;
    if (recWinReadFile(settingsFilePath(recWinSettingsFileName(session_.index())), bytes)) {
        file = decodeRecWinFile(bytes);
        havePlacement_ = bytes.size() >= RecPlacementBytes;
        std::copy(file.placement.begin(), file.placement.end(), placement_.begin());
    }
    session_.settings = file.settings;
    session_.windowSlave = file.slave;
    for (size_t r = 0; r < file.names.size(); ++r)
        session_.rows[r] = file.names[r];

    plat::CreateParams p;
    p.title = RecWindowTitle;
    p.style = plat::WsOverlappedWindow;
    const int left = 40 + 24 * session_.index();
    p.rect = {left, left, left + RecWinWidth, left + 420};
    if (parent != 0) (void)parent; // a free window: the owner only orders it
    if (!create(p)) return false;
    if (havePlacement_) {
        uint8_t raw[plat::PlacementRecordSize];
        std::copy(placement_.begin(), placement_.end(), raw);
        plat::WindowPlacement wp = plat::decodePlacementRecord(raw);
        wp.showCmd = plat::SwShowNormal;
        setPlacement(wp);
    }
    createControls();
    checkVariables();
    applyControls();
    syncUpdVarsCheck();
    updateTitle();
    if (show) this->show(plat::SwShow);
    return true;
}

void RecWin::createControls() {
    // The variable rows' drop-down list of names (hidden until typing).
    nameList_ = std::make_unique<ListColAddAll>(ListLightBlue, NameListRows,
                                                static_cast<int>(RecVarNameField), false, 0);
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

VarList* RecWin::rowField(int row) const {
    return row >= 0 && row < shownRows() ? rows_[static_cast<size_t>(row)].get() : nullptr;
}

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
        if (db == nullptr || db->isBadSlave(slave)) return;
        const auto& sys = db->sysVars[static_cast<size_t>(slave)];
        if (sys[RecSlotData].address != XnrUndefinedAddress)
            limit = sys[RecSlotData].length;
        else if (sys[RecSlotAddr].address != XnrUndefinedAddress)
            limit = sys[RecSlotAddr].length;
        clip = sys[RecSlotClip16].address != XnrUndefinedAddress;
    });
    limit = std::clamp(limit, 0, RecMaxVariables);
    session_.rowLimit = limit;
    if (limit == shownRows() && clip == clipSupport_ && alive()) return;
    for (int r = 0; r < shownRows(); ++r)
        session_.rows[static_cast<size_t>(r)] = rowText(r);
    if (nameList_ != nullptr && nameList_->alive()) nameList_->show(plat::SwHide);
    focusedRow_ = -1;
    rows_.clear();
    clips_.clear();
    if (clipAll_.alive()) clipAll_.destroy();
    clipSupport_ = clip;
    for (int r = 0; r < limit; ++r) {
        const int x = 111 + 236 * (r % 2);
        const int y = RecRowsTop + 20 * (r / 2 + 1);
        auto e = std::make_unique<VarList>(this, static_cast<int>(RecVarNameField) - 1, RecMsgVarEdited,
                                           RecMsgVarEdited, static_cast<int>(RecVarNameField), names_.get(),
                                           nameList_.get(), plat::White, 0);
        e->place(x, y, x + recWinRowWidth, y + recWinRowHeight, true);
        e->defaultSlave = slave;
        e->setText(session_.rows[static_cast<size_t>(r)]);
        rows_.push_back(std::move(e));
        if (clip) {
            auto c = std::make_unique<plat::Button>();
            recWinButton(*c, this, RecFirstClipBox + static_cast<unsigned>(r), "",
                         {x - 34, y, x - 20, y + 16}, plat::Button::Check);
            if (c->alive()) c->setToolTip("Clip data to 16 bit");
            c->setChecked(session_.clips[static_cast<size_t>(r)]);
            clips_.push_back(std::move(c));
        }
    }
    if (clip) {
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
    if (!alive() || container_ != nullptr) return;
    const plat::Rect w = windowRect();
    const plat::Rect c = clientRect();
    const int frameH = w.height() - c.height();
    const int frameW = w.width() - c.width();
    const int height = bottomOfRows() + 4 * 18 + 16;
    moveWindow({w.left, w.top, w.left + RecWinWidth + frameW, w.top + height + frameH});
    invalidate();
}

void RecWin::checkVariables() {
    if (!alive()) return;
    if (recording()) return;
    rebuildRows();
    for (auto& e : rows_)
        e->defaultSlave = session_.windowSlave;
    for (int r = 0; r < RecMaxVariables; ++r) {
        session_.rows[static_cast<size_t>(r)] = rowText(r);
        session_.clips[static_cast<size_t>(r)] =
            r < static_cast<int>(clips_.size()) && clips_[static_cast<size_t>(r)]->isChecked();
    }
    session_.checkVariables();
    session_.updateRate();
    invalidate();
}

void RecWin::readControls() {
    RecWinSettings& s = session_.settings;
    s.samples = std::max(recWinRounded(samples_, s.samples), RecMinSamples);
    s.rate = std::max(recWinNumber(rate_, s.rate), 1);
    s.circular = circular_.isChecked();
    s.startEvent = startEvent_.isChecked();
    s.stopEvent = stopEvent_.isChecked();
    s.startLine = startLine_.text();
    s.stopLine = stopLine_.text();
    session_.sync = sync_.isChecked();
    session_.trigger = trigger_.isChecked();
}

void RecWin::applyControls() {
    applying_ = true;
    const RecWinSettings& s = session_.settings;
    samples_.setText(std::to_string(s.samples));
    rate_.setText(std::to_string(s.rate));
    circular_.setChecked(s.circular);
    startEvent_.setChecked(s.startEvent);
    stopEvent_.setChecked(s.stopEvent);
    startLine_.setText(s.startLine);
    stopLine_.setText(s.stopLine);
    startLine_.enable(s.startEvent);
    stopLine_.enable(s.stopEvent);
    sync_.setChecked(session_.sync);
    trigger_.setChecked(session_.trigger);
    slave_.setText(std::to_string(session_.windowSlave));
    for (int r = 0; r < shownRows(); ++r)
        rows_[static_cast<size_t>(r)]->setText(session_.rows[static_cast<size_t>(r)]);
    applying_ = false;
}

void RecWin::setControlsEnabled(bool on) {
    for (plat::Window* w : std::initializer_list<plat::Window*>{
             &circular_, &sync_, &trigger_, &multi_, &startEvent_, &stopEvent_, &samples_, &rate_,
             &startLine_, &stopLine_, &slave_, &graph_, &clipAll_})
        if (w->alive()) w->enable(on);
    if (!on) dropRowFocus(false);
    for (auto& e : rows_) {
        e->enabled = on ? 1 : 0;
        e->invalidate();
    }
    for (auto& c : clips_)
        c->enable(on);
    if (on) {
        startLine_.enable(startEvent_.isChecked());
        stopLine_.enable(stopEvent_.isChecked());
    }
    if (bar_.itemCount() > 2) bar_.enableItemAt(2, on);
    plat::drawMenuBar(*this);
}

int RecWin::addVariable(const std::string& name, int clearFirst) {
    if (recording()) return -1;
    if (clearFirst != 0) {
        for (auto& e : rows_)
            e->setText("");
        for (auto& c : clips_)
            c->setChecked(false);
    }
    for (auto& e : rows_)
        if (e->getText().empty()) {
            e->setText(name);
            checkVariables();
            return 0;
        }
    session_.setStatusLine(0, RecListFullText, 0xFF);
    invalidate();
    return 1;
}

int RecWin::setSlave(int slave) {
    if (slave < 0 || slave >= XnrMaxSlaves) return 0;
    session_.windowSlave = slave;
    if (slave_.alive()) slave_.setText(std::to_string(slave));
    checkVariables();
    updateTitle();
    if (container_ != nullptr) container_->updateTabLabels();
    return 1;
}

int RecWin::saveSettingsFile(const std::string& path) const {
    RecWinFile f;
    if (alive()) {
        uint8_t raw[plat::PlacementRecordSize];
        plat::encodePlacementRecord(placement(), raw);
        if (container_ != nullptr && havePlacement_)
            std::copy(placement_.begin(), placement_.end(), f.placement.begin());
        else
            std::copy(std::begin(raw), std::end(raw), f.placement.begin());
    } else {
        f.placement = placement_;
    }
    f.settings = session_.settings;
    for (int r = 0; r < RecMaxVariables; ++r)
        f.names[static_cast<size_t>(r)] = r < shownRows() ? rowText(r) : std::string();
    f.slave = session_.windowSlave;
    const auto bytes = encodeRecWinFile(f);
    plat::RawFile out = plat::RawFile::open(path, plat::GenericWrite, plat::CreateAlways);
    if (!out.valid()) return 1;
    return out.write(bytes.data(), bytes.size()) ? 0 : 1;
}

void RecWin::saveSettings() {
    if (alive() && !recording()) readControls();
    (void)saveSettingsFile(settingsFilePath(recWinSettingsFileName(session_.index())));
}

int RecWin::loadSettingsFile(const std::string& path) {
    if (recording()) return 1;
    std::vector<uint8_t> bytes;
    if (!recWinReadFile(path, bytes)) return 1;
    const RecWinFile f = decodeRecWinFile(bytes);
    // The window stays where it is: only settings, names and slave are taken.
    session_.settings = f.settings;
    for (int r = 0; r < RecMaxVariables; ++r)
        session_.rows[static_cast<size_t>(r)] = f.names[static_cast<size_t>(r)];
    for (int r = 0; r < shownRows(); ++r)
        rows_[static_cast<size_t>(r)]->setText(f.names[static_cast<size_t>(r)]);
    session_.windowSlave = f.slave;
    checkVariables();
    applyControls();
    updateTitle();
    invalidate();
    return 0;
}

void RecWin::closeSessionWindow() {
    RecordSessions& sessions = driver_.recordSessions();
    sessions.stopRecordThread(session_.index());
    saveSettings();
    if (container_ != nullptr) container_->windowGone(session_.index());
    container_ = nullptr;
    std::unique_ptr<RecordWindow> self;
    if (sessions.window(session_.index()) == this) self = sessions.releaseWindow(session_.index());
    destroy();
    // The object outlives its own handler: it goes at the next window made.
    if (self != nullptr) retireRecordWindow(std::move(self));
    fillRecordSessionsMenus(driver_);
}

void RecWin::setStopping(bool on) {
    if (on) session_.requestStop(1);
}

void RecWin::syncUpdVarsCheck() {
    if (alive()) plat::postMessage(id(), plat::WmCommand, RecCmdUpdVars | (1u << 17), 0);
}

void RecWin::onUpdVarsCheck() {
    const bool on = updVars_.isChecked();
    driver_.recordSessions().updateVariables.store(on);
    if (anyRecording(driver_)) {
        if (on)
            driver_.resume();
        else
            driver_.waitIdle(0);
    }
}

void RecWin::updateTitle() {
    if (!alive()) return;
    int slave = session_.windowSlave;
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
    if (connection != connection_) {
        connection_ = connection;
        invalidateRect(recWinConnectionRect);
    }
    if (container_ != nullptr) container_->updateTabLabels();
}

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

std::vector<RecWin::RecFocusSlot> RecWin::focusSlots() {
    std::vector<RecFocusSlot> out;
    for (plat::Edit* e : {&samples_, &rate_, &startLine_, &stopLine_, &slave_})
        if (e->alive() && e->isEnabled() && e->isVisible()) out.push_back({e, -1});
    for (int r = 0; r < shownRows(); ++r)
        if (rows_[static_cast<size_t>(r)]->enabled != 0) out.push_back({nullptr, r});
    return out;
}

unsigned RecWin::focusedField() {
    if (focusedRow_ >= 0) return RecFieldFirstRow + static_cast<unsigned>(focusedRow_);
    for (const RecFocusSlot& s : focusSlots())
        if (s.edit != nullptr && s.edit->hasFocus()) return static_cast<unsigned>(s.edit->controlId());
    return 0;
}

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
    if (at < 0 && from != id()) return false;
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    focusSlot(slots[static_cast<size_t>(next)]);
    return true;
}

void RecWin::focusSlot(const RecFocusSlot& slot) {
    if (slot.edit != nullptr) {
        dropRowFocus(true);
        slot.edit->setFocus();
        return;
    }
    if (focusedRow_ != slot.row) dropRowFocus(true);
    (void)enterRow(slot.row);
    if (hasFocus())
        showRowCaret();
    else
        setFocus(); // the caret follows with the focus
}

bool RecWin::enterRow(int row) {
    VarList* f = rowField(row);
    if (f == nullptr || f->enabled == 0) return false;
    f->focused = 0; // what counts is whether it takes the focus now
    f->placeCaret();
    if (f->focused == 0) return false;
    focusedRow_ = row;
    return true;
}

void RecWin::dropRowFocus(bool recheck) {
    VarList* f = rowField(focusedRow_);
    focusedRow_ = -1;
    if (f == nullptr) return;
    f->hideList();
    f->onClick(-1, -1);
    // A row disabled while focused ignores the click; it loses the focus all the same.
    f->focused = 0;
    if (alive()) plat::Window::setCaretPos(recWinNoCaretPos, recWinNoCaretPos);
    if (recheck) checkVariables();
}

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
        shiftHeld_ = true;
        return false;
    }
    VarList* f = rowField(focusedRow_);
    if (f == nullptr || (static_cast<uint32_t>(keyData) & plat::KeyExtendedBit) == 0) return false;
    return f->onKey(plat::scanCodeOf(keyData), true, shiftHeld_) != 0;
}

void RecWin::dockInTab(RecordTable& table) {
    auto* tab = dynamic_cast<RecTab*>(&table);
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

RecSessionTable RecWin::sessionTable() const {
    RecSessionTable t{};
    for (int i = 0; i < RecGroupMaxSessions; ++i)
        if (auto* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(i)))
            t[static_cast<size_t>(i)] = &w->session();
    return t;
}

void RecWin::onStart() {
    if (recording()) {
        session_.requestStop(1);
        return;
    }
    readControls();
    checkVariables();
    (void)driver_.recordSessions().startRecordThread(session_.index());
    int r = 0;
    if (multi_.isChecked()) {
        RecSessionTable table = sessionTable();
        for (RecSession* s : table)
            if (s != nullptr) (void)driver_.recordSessions().startRecordThread(s->index());
        r = startMultiSession(table, session_, false, nullptr);
    } else {
        session_.inGroup = false;
        session_.leader = nullptr;
        session_.apiTarget = false;
        session_.drop = 0;
        r = session_.begin();
    }
    if (r == 0 && session_.state() != RecIdle) {
        setControlsEnabled(false);
        if (!updVars_.isChecked()) driver_.waitIdle(0);
    }
    updateTitle();
    invalidate();
}

void RecWin::onEnded(int result) {
    if (session_.inGroup) {
        RecSessionTable table = sessionTable();
        (void)groupMemberEnded(table, session_, result);
    } else {
        (void)session_.finish(result);
    }
    if (session_.state() == RecIdle) {
        setControlsEnabled(true);
        if (session_.lastResult() != 0 && openPlotViewerEvents()) GReloadEvent.set();
    }
    updateTitle();
    invalidate();
}

int RecWin::startRecord(const std::vector<std::string>& names, int rate, int samples, const std::string& file,
                        std::string& error, int appendMode) {
    return startRecordInto(names, rate, samples, file, error, appendMode, {});
}

int RecWin::setClip16(int mask) {
    if (!alive()) return 1;
    rebuildRows();
    if (!clipSupport_) {
        session_.recordError(0, 17, session_.windowSlave, "");
        return 1;
    }
    for (size_t r = 0; r < clips_.size() && r < 16; ++r)
        clips_[r]->setChecked((mask >> r & 1) != 0);
    checkVariables();
    return 0;
}

int RecWin::setTrigger(int on) {
    if (!trigger_.alive()) return 1;
    trigger_.setChecked(on != 0);
    onCommand(RecCmdTrigger, 0);
    return 0;
}

int RecWin::startRecordInto(const std::vector<std::string>& names, int rate, int samples,
                            const std::string& file, std::string& error, int appendMode,
                            const std::vector<double*>& arrays) {
    class Opener : public RecSessionOpener {
      public:
        Opener(COMHAND& d, RecWin& w) : driver(d), owner(w) {}
        RecSession* openSession(int session) override {
            auto* w = dynamic_cast<RecWin*>(driver.openRecordWindow(0, owner.isVisible(), session));
            if (w == nullptr) return nullptr;
            (void)driver.recordSessions().startRecordThread(session);
            return &w->session();
        }
        void closeSession(int session) override {
            if (auto* w = dynamic_cast<RecWin*>(driver.recordSessions().window(session)))
                if (w->alive() && !w->recording()) plat::postMessage(w->id(), plat::WmClose, 0, 0);
        }
        COMHAND& driver;
        RecWin& owner;
    };
    Opener opener(driver_, *this);
    RecSessionTable table = sessionTable();
    (void)driver_.recordSessions().startRecordThread(session_.index());
    const int r =
        startCommandRecording(table, opener, session_, names, rate, samples, file, error, appendMode, arrays);
    for (RecSession* s : sessionTable())
        if (s != nullptr)
            if (auto* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(s->index()))) {
                w->applyControls();
                if (s->state() != RecIdle) w->setControlsEnabled(false);
                w->updateTitle();
                w->invalidate();
            }
    return r;
}

std::string RecWin::rowLetter(int row, plat::Colorref& colour) const {
    colour = 0;
    const std::string name = rowText(row);
    if (name.empty()) return {};
    const auto& vars = session_.variables();
    const auto it = std::find_if(vars.begin(), vars.end(), [&](const RecVar& v) { return v.name == name; });
    if (it == vars.end()) return {};
    std::string letter;
    bool rec64 = false;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        letter = db->typeLetter(it->kind, static_cast<int32_t>(it->address), it->slave);
        std::string flag = "REC64BIT";
        int kind = 0, access = 0;
        int32_t address = 0;
        rec64 = db->lookupVarByPrefix(flag, it->slave, kind, address, access, true) >= 0;
    });
    const bool clipped =
        row < static_cast<int>(clips_.size()) && clips_[static_cast<size_t>(row)]->isChecked();
    if (clipped && letter != "s" && letter != "S")
        colour = RecLetterGrey;
    else if ((letter == "L" || letter == "D") && !rec64)
        colour = RecLetterRed;
    return letter;
}

void RecWin::chooseSlave() {
    if (recording()) return;
    plat::Menu list;
    for (const SlaveListEntry& e : fillSlaveList(driver_))
        list.appendItem(static_cast<unsigned>(RecSessionsMenuBase + 1000 + e.slave), e.text,
                        e.slave == session_.windowSlave ? plat::MfChecked : 0u);
    if (list.itemCount() == 0) return;
    plat::Point p{slave_.rectInParent().left, slave_.rectInParent().bottom};
    clientToScreen(p);
    const int chosen = plat::trackPopupMenu(list, p.x, p.y, *this);
    (void)chosen; // the choice arrives as a command
}

void RecWin::fillSessionsMenu() {
    fillRecordSessionsMenu(sessions_, driver_);
}

void RecWin::onCommand(unsigned id, int code) {
    if (id >= RecFirstClipBox && id < RecFirstClipBox + RecMaxVariables) {
        checkVariables();
        return;
    }
    if (id >= RecSessionsMenuBase + 1000 && id < RecSessionsMenuBase + 1000 + XnrMaxSlaves) {
        (void)setSlave(static_cast<int>(id - RecSessionsMenuBase - 1000));
        return;
    }
    if (onOptionCommand(id)) return;
    switch (id) {
    case RecFieldSamples:
    case RecFieldRate:
        if (code == plat::EnChange && !applying_ && !recording()) {
            readControls();
            session_.updateRate();
            invalidate();
        }
        return;
    case RecFieldSlave:
        return;
    case RecCmdUpdVars:
        if (code == 2) {
            updVars_.setChecked(driver_.recordSessions().updateVariables.load());
            return;
        }
        onUpdVarsCheck();
        return;
    case RecCmdStart:
        onStart();
        return;
    case RecCmdStop:
        requestStop();
        return;
    case RecCmdGraph:
        (void)startPlotViewer("");
        return;
    case RecCmdSaveSettings:
    case RecCmdLoadSettings:
        onSettingsFileCommand(id == RecCmdSaveSettings);
        return;
    default:
        onOtherCommand(id);
        return;
    }
}

// The recording options: each check box clears those it excludes and enables
// the lines it needs. False for other ids.
bool RecWin::onOptionCommand(unsigned id) {
    switch (id) {
    case RecCmdCircular:
        if (circular_.isChecked()) sync_.setChecked(false);
        return true;
    case RecCmdSync:
        if (sync_.isChecked())
            for (plat::Button* b : {&circular_, &trigger_, &startEvent_, &stopEvent_})
                b->setChecked(false);
        startLine_.enable(false);
        stopLine_.enable(startEvent_.isChecked() && false);
        stopLine_.enable(stopEvent_.isChecked());
        return true;
    case RecCmdTrigger:
        if (trigger_.isChecked())
            for (plat::Button* b : {&circular_, &sync_, &startEvent_, &stopEvent_})
                b->setChecked(false);
        startLine_.enable(startEvent_.isChecked());
        stopLine_.enable(stopEvent_.isChecked());
        return true;
    case RecCmdMulti:
        for (int i = 0; i < RecordSessionCount; ++i)
            if (auto* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(i));
                w != nullptr && w != this)
                w->multi_.setChecked(multi_.isChecked());
        return true;
    case RecCmdStartEvent:
        if (startEvent_.isChecked()) sync_.setChecked(false);
        startLine_.enable(startEvent_.isChecked());
        return true;
    case RecCmdStopEvent:
        if (stopEvent_.isChecked()) sync_.setChecked(false);
        stopLine_.enable(stopEvent_.isChecked());
        return true;
    default:
        return false;
    }
}

// Save or load the settings through the file dialog.
void RecWin::onSettingsFileCommand(bool save) {
    plat::FileDialogRequest rq;
    rq.save = save;
    rq.filter = RecSettingsFilter;
    rq.defaultExt = "rcw";
    rq.overwritePrompt = save;
    std::string path;
    if (!plat::userPrompt().fileDialog(rq, path)) return;
    if (save) {
        readControls();
        (void)saveSettingsFile(path);
    } else {
        (void)loadSettingsFile(path);
    }
}

// The variable buttons, topmost, and the sessions menu's own commands.
void RecWin::onOtherCommand(unsigned id) {
    switch (id) {
    case RecCmdClearVariables:
        if (recording()) return;
        for (auto& e : rows_)
            e->setText("");
        for (auto& c : clips_)
            c->setChecked(false);
        if (clipAll_.alive()) clipAll_.setChecked(false);
        checkVariables();
        return;
    case RecCmdClipAll:
        for (auto& c : clips_)
            c->setChecked(clipAll_.isChecked());
        checkVariables();
        return;
    case RecCmdTopmost:
        if (container_ != nullptr)
            container_->setTopmost(!container_->isTopmost());
        else
            setTopmost(!isTopmost());
        return;
    default:
        (void)onRecordSessionsMenu(driver_, id, this->id());
        return;
    }
}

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
    const int fill = bar.left + 1 + (bar.width() - 2) * std::clamp(progress_.load(), 0, 100) / 100;
    if (fill > bar.left + 1)
        dc.fillRect({bar.left + 1, bar.top + 1, fill, bar.bottom - 1}, plat::rgb(0, 0, 200));
}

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
        return 1;
    case plat::WmPaint:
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
        if (focused != nullptr && (wParam & plat::MkLButton) != 0) focused->dragSelect(pt.x, pt.y);
        bool overRow = false;
        for (const auto& f : rows_)
            overRow =
                overRow || (f->enabled != 0 && plat::Rect{f->left, f->top, f->right, f->bottom}.contains(pt));
        setCursorShape(overRow ? plat::CursorShape::IBeam : plat::CursorShape::Arrow);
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
        shiftHeld_ = false;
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
        if (nameList_ != nullptr && nameList_->alive() && nameList_->hasFocus()) setFocus();
        checkVariables();
        return 0;
    case NameListChoiceMessage:
        if (VarList* f = rowField(focusedRow_)) {
            f->onListMessage(wParam, lParam);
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
        if (auto* w = dynamic_cast<RecWin*>(driver_.openRecordWindow(0, wParam != 0, s)))
            w->updVars_.show(plat::SwHide);
        return 0;
    }
    default:
        return std::nullopt;
    }
}
