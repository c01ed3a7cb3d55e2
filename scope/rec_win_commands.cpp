// What the record window's commands do: the controls to and from the
// session, variables and slave, starting and ending a recording, the
// recording options and the sessions menu.
#include "scope/rec_win.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_command.h"
#include "scope/scope_services.h"

namespace {

// Reads the leading digits and ignores what follows, so "250 Hz" gives 250. Text that does not
// start with a number gives the fallback; the clamp bounds the value before it is narrowed to int.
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
    // Besides text without a number, "inf" and "nan" also give the fallback, because they cannot
    // be rounded to an int. Halves round away from zero: "12.5" gives 13.
    if (end == t.c_str() || !std::isfinite(v)) return fallback;
    return static_cast<int>(std::lround(std::clamp(v, -2147483647.0, 2147483647.0)));
}

} // namespace

// ---- the slave chooser --------------------------------------------------------------------------
std::vector<SlaveListEntry> fillSlaveList(COMHAND& driver) {
    std::vector<SlaveListEntry> out;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < XnrMaxSlaves; ++s) {
            // Bad slaves are skipped, so a position in the list is not a slave number; each entry
            // therefore carries its own. Without a database the list stays empty.
            if (db->isBadSlave(s)) continue;
            char text[160];
            std::snprintf(text, sizeof text, "%ld (%s)", static_cast<long>(s),
                          db->slaves[static_cast<size_t>(s)].name);
            out.push_back({s, text});
        }
    });
    return out;
}

// Brings the session in line with the window: rows are rebuilt first, then their texts and clip
// boxes are copied over, and only then does the session check them. Does nothing without a live
// window or during a recording, so a running session keeps its variables.
void RecWin::checkVariables() {
    if (!alive()) return;
    if (recording()) return;
    rebuildRows();
    for (auto& e : rows_)
        e->defaultSlave = session_.windowSlave;
    // Runs over all RecMaxVariables entries and not just the rows shown. A row without a clip box
    // stores false, so no earlier clip setting lingers there.
    for (int r = 0; r < RecMaxVariables; ++r) {
        session_.rows[static_cast<size_t>(r)] = rowText(r);
        session_.clips[static_cast<size_t>(r)] =
            r < static_cast<int>(clips_.size()) && clips_[static_cast<size_t>(r)]->isChecked();
    }
    session_.checkVariables();
    session_.updateRate();
    invalidate();
}

// Takes the controls into the session. The current settings serve as fallbacks, so an empty
// Samples or Rate field keeps the old value. Samples is raised to at least RecMinSamples and Rate
// to at least 1; the text in the fields is not rewritten.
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
    // Setting a field's text can raise EnChange, and onCommand would then read all controls back.
    // After samples_ is set, rate_ still shows the old text, which would overwrite the rate about
    // to be applied. The flag blocks that until every control is filled.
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

// Locks the window's inputs for a recording and frees them afterwards. Start, Stop and the
// update-variables box are not in the list: Stop must work during a recording, and variable
// updating can be switched meanwhile.
void RecWin::setControlsEnabled(bool on) {
    for (plat::Window* w : std::initializer_list<plat::Window*>{
             &circular_, &sync_, &trigger_, &multi_, &startEvent_, &stopEvent_, &samples_, &rate_,
             &startLine_, &stopLine_, &slave_, &graph_, &clipAll_})
        if (w->alive()) w->enable(on);
    // The focus leaves the drawn row before the rows are disabled. No recheck is asked for, since
    // the variables must not change now.
    if (!on) dropRowFocus(false);
    for (auto& e : rows_) {
        e->enabled = on ? 1 : 0;
        e->invalidate();
    }
    for (auto& c : clips_)
        c->enable(on);
    // The loop above enabled both event lines regardless of their boxes; each goes back to
    // following its own check box.
    if (on) {
        startLine_.enable(startEvent_.isChecked());
        stopLine_.enable(stopEvent_.isChecked());
    }
    // Position 2 is the third entry of the menu bar; the count guards against a bar that has
    // fewer. The bar does not repaint by itself after such a change, hence drawMenuBar.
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
            // checkVariables rebuilds the rows this loop is walking, so the function returns right
            // after it and does not touch the iterator again.
            checkVariables();
            return 0;
        }
    session_.setStatusLine(0, RecListFullText, 0xFF);
    invalidate();
    return 1;
}

// The slave is stored before checkVariables, which hands windowSlave to the rows as their default
// slave. The title and the tab label show the slave too and are refreshed last. A number out of
// range changes nothing.
int RecWin::setSlave(int slave) {
    if (slave < 0 || slave >= XnrMaxSlaves) return 0;
    session_.windowSlave = slave;
    if (slave_.alive()) slave_.setText(std::to_string(slave));
    checkVariables();
    updateTitle();
    if (container_ != nullptr) container_->updateTabLabels();
    return 1;
}

// The order matters: the record thread stops before the window it reports to goes, the settings
// are saved while the controls still exist, and the container forgets the session before the
// pointer to it is cleared.
void RecWin::closeSessionWindow() {
    RecordSessions& sessions = driver_.recordSessions();
    sessions.stopRecordThread(session_.index());
    saveSettings();
    if (container_ != nullptr) container_->windowGone(session_.index());
    container_ = nullptr;
    std::unique_ptr<RecordWindow> self;
    // Ownership is taken out of the session table before destroy, so that the object running this
    // handler stays alive. If the table does not hold this window, self stays empty and nothing is
    // retired here.
    if (sessions.window(session_.index()) == this) self = sessions.releaseWindow(session_.index());
    destroy();
    // The object outlives its own handler: it goes at the next window made.
    if (self != nullptr) retireRecordWindow(std::move(self));
    fillRecordSessionsMenus(driver_);
}

void RecWin::setStopping(bool on) {
    // Only switching on has an effect; a stop once requested cannot be withdrawn here.
    if (on) session_.requestStop(1);
}

void RecWin::syncUpdVarsCheck() {
    // Posted, so the box changes on the window's own thread. The high word of a command holds its
    // code: 1 << 17 is 2 << 16, so onCommand sees code 2 and treats it as a refresh, not a click.
    if (alive()) plat::postMessage(id(), plat::WmCommand, RecCmdUpdVars | (1u << 17), 0);
}

// The flag belongs to all sessions, not to this window. The driver is resumed or brought to idle
// only if some session records; otherwise just the flag changes, and onStart looks at the box when
// a recording begins.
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

// Works as a toggle: during a recording it requests a stop and returns without waiting for the
// end. Otherwise the typed values and the variables go into the session first, because the start
// works from the session and not from the controls.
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
        // Each session in the table gets its record thread before the group starts, with this
        // window's session passed as the one that starts it.
        RecSessionTable table = sessionTable();
        for (RecSession* s : table)
            if (s != nullptr) (void)driver_.recordSessions().startRecordThread(s->index());
        r = startMultiSession(table, session_, false, nullptr);
    } else {
        // Clears what an earlier group or program recording may have left. With inGroup still set,
        // onEnded would take the group path for a single recording.
        session_.inGroup = false;
        session_.leader = nullptr;
        session_.apiTarget = false;
        session_.drop = 0;
        r = session_.begin();
    }
    // After a failed start the controls stay usable, so the entries can be corrected. With the
    // update box off, the driver is brought to idle for the recording.
    if (r == 0 && session_.state() != RecIdle) {
        setControlsEnabled(false);
        if (!updVars_.isChecked()) driver_.waitIdle(0);
    }
    updateTitle();
    invalidate();
}

// Closes the recording either as part of its group or alone. The controls are freed only once the
// session is idle; if the group step leaves it in another state, they stay locked.
void RecWin::onEnded(int result) {
    if (session_.inGroup) {
        RecSessionTable table = sessionTable();
        (void)groupMemberEnded(table, session_, result);
    } else {
        (void)session_.finish(result);
    }
    if (session_.state() == RecIdle) {
        setControlsEnabled(true);
        // The event is set only after openPlotViewerEvents has succeeded; a last result of 0 skips
        // both.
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
    // Rebuilding comes first because the clip support flag and the clip boxes are read right after
    // it.
    rebuildRows();
    if (!clipSupport_) {
        session_.recordError(0, 17, session_.windowSlave, "");
        return 1;
    }
    // Each box follows its bit, so unset bits clear boxes: mask 5 (binary 101) checks rows 0 and 2
    // and unchecks the others. Bits without a box are ignored.
    for (size_t r = 0; r < clips_.size() && r < 16; ++r)
        clips_[r]->setChecked((mask >> r & 1) != 0);
    checkVariables();
    return 0;
}

int RecWin::setTrigger(int on) {
    if (!trigger_.alive()) return 1;
    trigger_.setChecked(on != 0);
    // Setting the box does not by itself apply the exclusions, so the command is run by hand: it
    // clears the conflicting boxes and updates the event lines.
    onCommand(RecCmdTrigger, 0);
    return 0;
}

int RecWin::startRecordInto(const std::vector<std::string>& names, int rate, int samples,
                            const std::string& file, std::string& error, int appendMode,
                            const std::vector<double*>& arrays) {
    // Lets the recording command open and close further sessions without knowing about windows.
    // Each needed session becomes a record window, created with this window's visibility and given
    // a record thread; a null return tells the command that no window could be had.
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
            // The close is posted, so the window goes through its normal closing later and not in
            // the middle of the command. Windows that record are left open.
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
    // The table is fetched again because the command may have opened sessions that the first one
    // lacked. Each window then shows its session's settings, and those recording are locked,
    // whatever the result was.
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

// Finds the row's checked variable by its exact text and asks the database for the type letter. An
// empty row, a name not among the checked variables or an absent database gives an empty letter.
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
        // The slave counts as able to record 64 bits when it has a variable found under this name;
        // a negative result means none.
        rec64 = db->lookupVarByPrefix(flag, it->slave, kind, address, access, true) >= 0;
    });
    const bool clipped =
        row < static_cast<int>(clips_.size()) && clips_[static_cast<size_t>(row)]->isChecked();
    // Grey wins over red: an "L" row with its clip box checked is grey even without 64-bit
    // recording, and turns red once unchecked. A clipped "s" or "S" keeps colour 0.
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
    // The menu drops from the lower left corner of the Slave field. The rectangle is in window
    // coordinates, while the popup wants screen coordinates.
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
    // Undoes the numbering of chooseSlave: slave 5 was listed as 101000 + 1000 + 5 = 102005, and
    // subtracting both offsets gives 5 again.
    if (id >= RecSessionsMenuBase + 1000 && id < RecSessionsMenuBase + 1000 + XnrMaxSlaves) {
        (void)setSlave(static_cast<int>(id - RecSessionsMenuBase - 1000));
        return;
    }
    if (onOptionCommand(id)) return;
    switch (id) {
    case RecFieldSamples:
    case RecFieldRate:
        // Only typing by the user counts: not the texts set by applyControls, and not changes
        // during a recording, whose settings must hold still.
        if (code == plat::EnChange && !applying_ && !recording()) {
            readControls();
            session_.updateRate();
            invalidate();
        }
        return;
    case RecFieldSlave:
        return;
    case RecCmdUpdVars:
        // Code 2 comes from syncUpdVarsCheck: the box takes over the shared flag. Going on to
        // onUpdVarsCheck would write the old box state back into it.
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
        // Synchronous recording excludes the other four options. Their boxes are cleared first, so
        // the stop line, which follows its box, ends up disabled as well.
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
    // The multi-session choice is common to all windows, so it is mirrored into each other one.
    // Their boxes are set directly, without their command, so they do not mirror it back.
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
        // The event lines are not taken over while typing, so the controls are read now; otherwise
        // the file would get older values.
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
        // The clip-all box is cleared too, so that it does not stay checked over unchecked rows.
        if (clipAll_.alive()) clipAll_.setChecked(false);
        checkVariables();
        return;
    case RecCmdClipAll:
        // All boxes are set first and the variables checked once, instead of once per row.
        for (auto& c : clips_)
            c->setChecked(clipAll_.isChecked());
        checkVariables();
        return;
    case RecCmdTopmost:
        // A docked window is a child of its container, so staying on top is a matter for the
        // container's frame.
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
