// The tab container of the session windows (see rec_win.h).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "comm/comhand.h"
#include "platform/gui/placement.h"
#include "platform/sys/raw_file.h"
#include "scope/rec_win.h"
#include "toolkit/settings.h"

namespace {

// Keeps several record windows as children of one frame, shows one at a time under a painted strip
// of tabs, and stores its tabs and placement in a settings file. The tabs are kept as session
// numbers in tabs_, and windowOf looks the window up in the driver, so a session without a window
// yields null. Opening reads the file, creates the frame and its buttons, then adopts sessions
// through takeWindow. That ends in select, which shows the current tab, lays the frame out with
// fit and rebuilds labels_. A window that goes away reports to windowGone.
constexpr unsigned recTabSpinTimer = 1;
constexpr unsigned recTabSpinMs = 100;
// Both paintStrip and the click handler clamp the tab width to these limits; the two must go on
// using the same formula, or clicks land on a different tab from the one drawn.
constexpr int recTabMinWidth = 70;
constexpr int recTabMaxWidth = 100;
constexpr int recTabButtons = 44; // room for the two small buttons
constexpr plat::Colorref recTabFace = plat::rgb(212, 208, 200);
constexpr plat::Colorref recTabSpinColour = 0x7896C8;

} // namespace

RecTab::RecTab(COMHAND& driver) : driver_(driver) {}

RecTab::~RecTab() {
    if (!alive()) return;
    killTimer(recTabSpinTimer);
    // When closing_ is set, closing() has already written the state.
    if (!closing_) saveState();
    // The tab windows leave the container; the sessions own them.
    for (int s : std::vector<int>(tabs_))
        if (RecWin* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(s))) {
            // Saved while the window still has its container: saveSettingsFile then keeps the
            // placement loaded from the file instead of storing the window's position inside this
            // frame.
            w->saveSettings();
            w->setContainer(nullptr);
        }
    destroy();
}

// Gives null for -1 (no current tab), for an index past the end and for a session whose window is
// gone or is not a RecWin. Callers rely on this and pass current_ unchecked.
RecWin* RecTab::windowOf(int tab) const {
    if (tab < 0 || tab >= static_cast<int>(tabs_.size())) return nullptr;
    return dynamic_cast<RecWin*>(driver_.recordSessions().window(tabs_[static_cast<size_t>(tab)]));
}

void RecTab::createButtons() {
    plat::CreateParams b;
    b.style = plat::WsChild | plat::WsVisible;
    b.parent = this;
    b.title = "x";
    b.controlId = RecTabCmdClose;
    // Only a starting position; fit() moves both buttons to the right edge once the client width
    // is known.
    b.rect = {0, 2, 20, 20};
    close_.create(b, plat::Button::Push);
    b.title = "+";
    b.controlId = RecTabCmdAdd;
    b.rect = {22, 2, 42, 20};
    add_.create(b, plat::Button::Push);
    if (close_.alive()) close_.setToolTip("Close this tab");
    if (add_.alive()) add_.setToolTip("Add new tab");
}

// Takes the record windows already open; with none, opens the saved tabs' sessions,
// and with none saved, session 0.
void RecTab::adoptSessions(const RecTabFile& state) {
    RecordSessions& sessions = driver_.recordSessions();
    for (int s = 0; s < RecordMenuSessions; ++s)
        if (auto* w = dynamic_cast<RecWin*>(sessions.window(s))) takeWindow(*w);
    if (tabs_.empty()) {
        for (int t = 0; t < state.tabs; ++t)
            (void)sessions.openRecordWindow(id(), true, state.sessions[static_cast<size_t>(t)]);
        // A second pass in the file's order, which looks at the sessions themselves: one that did
        // not open has no window and so gets no tab.
        for (int s : state.tabs > 0
                         ? std::vector<int>(state.sessions.begin(), state.sessions.begin() + state.tabs)
                         : std::vector<int>{})
            if (auto* w = dynamic_cast<RecWin*>(sessions.window(s))) takeWindow(*w);
        // takeWindow selects every window it adds, so the last one is current here and the saved
        // choice must be applied afterwards. It is clamped because fewer tabs may have opened than
        // were saved: a saved 3 with two tabs selects 1.
        if (!tabs_.empty())
            select(std::clamp(static_cast<int>(state.current), 0, static_cast<int>(tabs_.size()) - 1));
    }
    if (tabs_.empty()) {
        (void)sessions.openRecordWindow(id(), true, 0);
        if (auto* w = dynamic_cast<RecWin*>(sessions.window(0))) takeWindow(*w);
    }
}

bool RecTab::open(uintptr_t /*parent*/) {
    std::vector<uint8_t> bytes(RecTabFileBytes, 0);
    RecTabFile state;
    bool havePlacement = false;
    {
        const std::string path = settingsFilePath(RecTabSettingsFile);
        plat::RawFile f = plat::RawFile::openRead(path);
        if (f.valid()) {
            const long long got = f.read(bytes.data(), bytes.size());
            // Cut down to what was really read, so that the size tells a short file from a full
            // one; a failed read counts as zero bytes.
            bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
            state = decodeRecTabFile(bytes);
            // A file too short for the later fields can still supply the placement.
            havePlacement = bytes.size() >= RecPlacementBytes;
            if (bytes.size() < RecTabFileBytes)
                reportShortSettingsFile(path, static_cast<long long>(bytes.size()),
                                        static_cast<long long>(RecTabFileBytes));
            else if (!state.invalidFields.empty())
                reportBadSettingsField(path, state.invalidFields);
        }
    }
    plat::CreateParams p;
    p.title = RecTabTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = {RecTabCreateRect.left, RecTabCreateRect.top, RecTabCreateRect.left + 400,
              RecTabCreateRect.top + 300};
    if (!create(p)) return false;
    if (havePlacement) {
        uint8_t raw[plat::PlacementRecordSize];
        std::copy(state.placement.begin(), state.placement.end(), raw);
        plat::WindowPlacement wp = plat::decodePlacementRecord(raw);
        // A frame saved minimized or maximized comes back as a normal window.
        wp.showCmd = plat::SwShowNormal;
        setPlacement(wp);
    }
    createButtons();
    // Needs the frame and both buttons in place: the frame's id goes to the sessions, the record
    // windows become its children, and fit() moves the buttons.
    adoptSessions(state);
    setTimer(recTabSpinTimer, recTabSpinMs);
    show(plat::SwShow);
    fillRecordSessionsMenus(driver_);
    return true;
}

// Docks a record window. Taking one that is already docked adds no second tab, it only selects the
// existing one. Sessions outside 0 to RecordMenuSessions - 1 are ignored.
void RecTab::takeWindow(RecWin& w) {
    const int s = w.session().index();
    if (s < 0 || s >= RecordMenuSessions) return;
    if (std::find(tabs_.begin(), tabs_.end(), s) == tabs_.end()) tabs_.push_back(s);
    w.setContainer(this);
    // A child window has no menu bar: the docked window leaves its own.
    plat::setMenuBar(w, nullptr);
    w.setParent(this);
    select(static_cast<int>(std::find(tabs_.begin(), tabs_.end(), s) - tabs_.begin()));
}

// Saves the tabs while they are all still listed, then sets closing_, so that windowGone ignores
// the windows that follow and the destructor does not write the file again.
void RecTab::closing() {
    if (alive() && !closing_) saveState();
    closing_ = true;
}

void RecTab::windowGone(int session) {
    if (closing_) return;
    const auto it = std::find(tabs_.begin(), tabs_.end(), session);
    if (it == tabs_.end()) return;
    tabs_.erase(it);
    // Removing the last of three tabs while it is current moves current_ from 2 to 1; removing the
    // only tab leaves -1.
    if (current_ >= static_cast<int>(tabs_.size())) current_ = static_cast<int>(tabs_.size()) - 1;
    if (alive()) select(current_);
}

void RecTab::select(int tab) {
    // Any index is accepted and brought into range, and -1 stands for an empty container.
    current_ = tabs_.empty() ? -1 : std::clamp(tab, 0, static_cast<int>(tabs_.size()) - 1);
    for (int t = 0; t < static_cast<int>(tabs_.size()); ++t)
        if (RecWin* w = windowOf(t); w != nullptr && w->alive())
            w->show(t == current_ ? plat::SwShow : plat::SwHide);
    fit();
    updateTabLabels();
    if (RecWin* w = windowOf(current_)) w->setFocus();
}

// The container takes the size of its largest tab window.
void RecTab::fit() {
    if (!alive()) return;
    // The smallest client area is 400 by 300 with the strip included, hence the subtraction.
    int width = 400, height = 300 - StripHeight;
    for (int t = 0; t < static_cast<int>(tabs_.size()); ++t)
        if (RecWin* w = windowOf(t); w != nullptr && w->alive()) {
            const plat::Rect r = w->windowRect();
            width = std::max(width, r.width());
            height = std::max(height, r.height());
        }
    for (int t = 0; t < static_cast<int>(tabs_.size()); ++t)
        if (RecWin* w = windowOf(t); w != nullptr && w->alive()) {
            const plat::Rect r = w->windowRect();
            w->moveWindow({0, StripHeight, r.width(), StripHeight + r.height()});
        }
    const plat::Rect outer = windowRect();
    const plat::Rect client = clientRect();
    // The frame only grows here, it never shrinks. moveWindow takes outer sizes, so the borders
    // and caption are added: with an outer width of 416, a client width of 400 and a tab 580 wide,
    // the new outer width is 580 + 16 = 596.
    if (client.width() < width || client.height() < height + StripHeight)
        moveWindow({outer.left, outer.top, outer.left + width + outer.width() - client.width(),
                    outer.top + height + StripHeight + outer.height() - client.height()});
    // Read again because the move above may have changed it. With a right edge of 600 the buttons
    // take 556 to 576 and 578 to 598.
    const plat::Rect c = clientRect();
    close_.moveWindow({c.right - recTabButtons, 2, c.right - recTabButtons + 20, 20});
    add_.moveWindow({c.right - recTabButtons + 22, 2, c.right - 2, 20});
    invalidate();
}

// Opens a record window in the lowest session number without a window and docks it. False when all
// sessions are in use or the window did not open.
bool RecTab::addTab() {
    RecordSessions& sessions = driver_.recordSessions();
    for (int s = 0; s < RecordMenuSessions; ++s)
        if (sessions.window(s) == nullptr) {
            (void)sessions.openRecordWindow(id(), true, s);
            if (auto* w = dynamic_cast<RecWin*>(sessions.window(s))) {
                takeWindow(*w);
                fillRecordSessionsMenus(driver_);
                return true;
            }
            return false;
        }
    return false;
}

bool RecTab::closeTab() {
    RecWin* w = windowOf(current_);
    if (w == nullptr || w->recording()) return false;
    // The message is handled before sendMessage returns and may end the window, so w must not be
    // used after it.
    w->sendMessage(plat::WmClose);
    return true;
}

// Rebuilds labels_ in the order of tabs_. Session 2 on slave 5 named "Axis" reads "C 5.Axis"; a
// text over 119 characters is cut.
void RecTab::updateTabLabels() {
    labels_.clear();
    for (int s : tabs_) {
        int slave = 0;
        if (auto* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(s))) slave = w->slave();
        std::string name;
        (void)driver_.slaveName(slave, name);
        char text[120];
        std::snprintf(text, sizeof text, "%c %ld.%s", static_cast<char>('A' + s), static_cast<long>(slave),
                      name.c_str());
        labels_.emplace_back(text);
    }
    if (alive()) invalidate();
}

void RecTab::bringForward() {
    if (!alive()) return;
    show(plat::SwShowNormal);
    setForeground();
}

void RecTab::saveState() {
    RecTabFile f;
    uint8_t raw[plat::PlacementRecordSize];
    plat::encodePlacementRecord(placement(), raw);
    std::copy(std::begin(raw), std::end(raw), f.placement.begin());
    f.tabs = static_cast<int32_t>(std::min<size_t>(tabs_.size(), 8));
    // With no tabs current_ is -1, which is stored as 0.
    f.current = std::max(current_, 0);
    for (int t = 0; t < f.tabs; ++t)
        f.sessions[static_cast<size_t>(t)] = tabs_[static_cast<size_t>(t)];
    const auto bytes = encodeRecTabFile(f);
    plat::RawFile out =
        plat::RawFile::createWrite(settingsFilePath(RecTabSettingsFile), plat::AtLink::ReplaceTarget);
    if (out.valid() && out.write(bytes.data(), bytes.size())) out.close();
}

void RecTab::paintStrip() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.fillRect({0, 0, c.right, StripHeight}, recTabFace);
    const int n = static_cast<int>(tabs_.size());
    if (n == 0) return;
    // With a client width of 400, five tabs get 356 / 5 = 71 pixels each, and two tabs get 100
    // instead of 178.
    const int width = std::clamp((c.width() - recTabButtons) / n, recTabMinWidth, recTabMaxWidth);
    dc.setBkMode(plat::BkTransparent);
    dc.selectFont(plat::Font{"Arial", 13, 400, false});
    dc.selectPen(plat::Pen{plat::PsSolid, 1, 0x808080});
    for (int t = 0; t < n; ++t) {
        const int x = t * width;
        if (t == current_) dc.fillRect({x, 2, x + width, StripHeight}, plat::rgb(255, 255, 255));
        dc.selectBrush(plat::nullBrush());
        dc.rectangle(x, 2, x + width, StripHeight);
        dc.setTextColor(0);
        // A tab added to tabs_ has no label until updateTabLabels has run, and may be painted
        // before that.
        if (t < static_cast<int>(labels_.size())) dc.textOut(x + 20, 6, labels_[static_cast<size_t>(t)]);
        RecWin* w = windowOf(t);
        if (w != nullptr && w->recording()) {
            // One turn takes 16 timer ticks of 22.5 degrees, about 1.6 seconds. At spin_ = 4 the
            // angle is 90 degrees and the mark stands 7 pixels below the centre, so it runs
            // clockwise.
            const double a = (spin_ % 16) * 22.5 * 3.14159265358979 / 180.0;
            const int cx = x + 10 + static_cast<int>(std::lround(7 * std::cos(a)));
            const int cy = StripHeight / 2 + 1 + static_cast<int>(std::lround(7 * std::sin(a)));
            dc.fillRect({cx - 2, cy - 2, cx + 2, cy + 2}, recTabSpinColour);
        }
    }
}

plat::LResult RecTab::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd:
        return 1;
    case plat::WmPaint:
        paintStrip();
        return 0;
    case plat::WmTimer:
        if (wParam == recTabSpinTimer) {
            ++spin_;
            for (int t = 0; t < static_cast<int>(tabs_.size()); ++t)
                if (RecWin* w = windowOf(t); w != nullptr && w->recording()) {
                    // One recording tab is enough, since this repaints the whole strip; with none
                    // recording nothing is redrawn.
                    invalidateRect({0, 0, clientRect().right, StripHeight}, false);
                    break;
                }
        }
        return 0;
    case plat::WmLButtonDown: {
        const int x = plat::loWord(static_cast<uintptr_t>(lParam));
        const int y = plat::hiWord(static_cast<uintptr_t>(lParam));
        const int n = static_cast<int>(tabs_.size());
        if (y < StripHeight && n > 0) {
            const int width =
                std::clamp((clientRect().width() - recTabButtons) / n, recTabMinWidth, recTabMaxWidth);
            // With tabs 100 wide, x = 250 selects tab 2. The test is needed because select clamps:
            // without it a click right of the last tab would select that tab.
            if (x / width < n) select(x / width);
        }
        return 0;
    }
    case plat::WmSetFocus:
        if (RecWin* w = windowOf(current_)) w->setFocus();
        return 0;
    case plat::WmCommand: {
        const auto id = static_cast<unsigned>(plat::loWord(wParam));
        if (id == RecTabCmdClose)
            (void)closeTab();
        else if (id == RecTabCmdAdd)
            (void)addTab();
        else if (RecWin* w = windowOf(current_))
            plat::postMessage(w->id(), msg, wParam, lParam);
        return 0;
    }
    case plat::WmClose: {
        // One recording session keeps the whole container open.
        for (int t = 0; t < static_cast<int>(tabs_.size()); ++t)
            if (RecWin* w = windowOf(t); w != nullptr && w->recording()) return 0;
        // Must come before the windows close, because each one that goes takes itself out of tabs_
        // through windowGone. The loop below walks a copy for the same reason.
        saveState();
        for (int s : std::vector<int>(tabs_))
            if (auto* w = dynamic_cast<RecWin*>(driver_.recordSessions().window(s)))
                w->sendMessage(plat::WmClose);
        killTimer(recTabSpinTimer);
        std::unique_ptr<RecordTable> self = driver_.recordSessions().releaseTable();
        destroy();
        // Ownership is passed on, so the local pointer does not delete the table at the end of
        // this block while its own method is still running.
        if (self != nullptr) retireRecordTable(std::move(self));
        fillRecordSessionsMenus(driver_);
        return 0;
    }
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
