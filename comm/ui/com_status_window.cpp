/*
 * Shows the driver's link settings, error counters, per-slave queue levels and logger state in a
 * window, and turns its buttons, menu items and control keys into calls on the driver. Other
 * threads only post messages; windowProc takes these on the GUI thread, and the handlers for
 * counters, queue levels and settings read the present values from the driver. A once-flag claimed
 * in postStatus is released by the handler of its message, which keeps a busy worker from filling
 * the message queue. open has to come first: it notes the GUI thread, makes the controls and only
 * then registers the window with the driver.
 */
#include "comm/ui/com_status_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/comm_constants.h"
#include "comm/history_file.h"
#include "comm/my_socket.h"
#include "comm/ui/com_state_icons.h"
#include "comm/ui/logger_dialog.h"
#include "platform/gui/keys.h"
#include "platform/sys/log.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* ComStatusTag = "comst";
constexpr int ComStatusButtonX = 244;
constexpr int ComStatusButtonWidth = 100;
constexpr int ComStatusButtonHeight = 24;
// With buttons 24 high, a step of 28 leaves 4 pixels between neighbours; the 14 buttons of the
// column reach from y 12 to y 400.
constexpr int ComStatusButtonStep = 28;
constexpr int ComStatusQueueTop = ComStatusPipeY + 12;
constexpr int ComStatusStatusBarId = 1;

// The command is also the control id of the button, which is how button() finds it again.
struct ComStatusButtonDef {
    unsigned command;
    const char* caption;
};
// The column of buttons, from the top; the on-top button sits in the corner.
constexpr ComStatusButtonDef ComStatusButtons[] = {
    {ComStOpenCom, "Open com"},        {ComStCloseCom, "Close com"},
    {ComStSetUp, "SetUp..."},          {ComStReset, "Reset"},
    {ComStStatistics, "Statistics"},   {ComStPortsDetails, "Ports details..."},
    {ComStVerifySys, "Verify sys..."}, {ComStVerifyDb, "Verify DB..."},
    {ComStStartLog, "Start Log"},      {ComStStopLog, "Stop Log"},
    {ComStSaveLog, "Save Log"},        {ComStViewLog, "View Log"},
    {ComStLogConfig, "Config..."},     {ComStRemoteTvo, "Remote-TVO"},
};

} // namespace

COMST::COMST(COMHAND& driver)
    : driver_(driver), font_(plat::Font{"Arial", 12, 400, false}),
      labels_(&comStatusLabels(ComStatusLabelSet::Serial)), loggerColour_(ComStatusLoggerGrey) {
    // -1 stands for "not drawn yet": it differs from a count of 0, so a first partial draw shows
    // the zeros too.
    shownLevels_.fill(-1);
    frames_.emplace_back(plat::Rect{4, 6, 236, 134}, 0, true);
    frames_.emplace_back(plat::Rect{4, 146, 236, 396}, 0, true);
    frames_.emplace_back(plat::Rect{4, 407, 236, 441}, 0, true);
    frames_.emplace_back(plat::Rect{4, 452, 236, 506}, 0, true);
    // The last frame spans x 240 to 348 and so leaves 4 pixels on both sides of the buttons at 244
    // to 344.
    frames_.emplace_back(plat::Rect{240, 6, 348, 506}, 0, true);
}

COMST::~COMST() {
    // Under the driver's post lock: no thread posts to us after this.
    if (registered_) driver_.setStatusSink(nullptr);
    // The dialog was given a pointer to this window, so it goes while the window still exists.
    loggerDialog_.reset();
    if (alive()) destroy();
}

bool COMST::open(const std::string& title, int x, int y) {
    // postStatus compares against this id, so it must be set before the driver learns of the
    // window; open therefore has to run on the GUI thread.
    guiThread_ = std::this_thread::get_id();
    chooseLabels();
    plat::CreateParams p;
    p.className = ComStatusClassName;
    p.title = title;
    p.style = plat::WsCaption | plat::WsSysMenu | plat::WsClipChildren;
    p.rect = {x, y, x + ComStatusClientWidth, y + ComStatusClientHeight};
    if (!create(p)) return false;
    makeMenus();
    makeButtons();
    statusBar_ = std::make_unique<plat::StatusBar>();
    if (statusBar_->create(*this, ComStatusStatusBarId)) statusBar_->setParts({170, -1});
    // The bar goes below the rows, the client area grows by its height.
    setClientSize(this, ComStatusClientWidth, ComStatusClientHeight + statusBar_->height(), false);
    placeStatusBar();
    position_ = {x, y};
    // Registered only now, when the window and its controls exist, because a worker may post as
    // soon as the driver has the pointer.
    driver_.setStatusSink(this);
    registered_ = true;
    // Needs the buttons and the status bar made above: it enables the former and writes to the
    // latter. onSettings then fills the clients menus, which are still empty.
    showLoggerState();
    onSettings();
    show(plat::SwShow);
    return true;
}

// Keeps the bar just below the fixed 508-pixel area and as wide as the client area. A WmSize can
// arrive before the bar is made, hence the check.
void COMST::placeStatusBar() {
    if (!statusBar_ || !statusBar_->alive()) return;
    const plat::Rect c = clientRect();
    statusBar_->moveWindow({0, ComStatusClientHeight, c.right, ComStatusClientHeight + statusBar_->height()});
}

// A plain search by control id. It gives null for a command that has no button, such as the menu
// commands, so callers check the result.
plat::Button* COMST::button(unsigned command) const {
    for (const auto& b : buttons_)
        if (b && b->controlId() == static_cast<int>(command)) return b.get();
    return nullptr;
}

void COMST::makeButtons() {
    size_t k = 0;
    const auto make = [&](unsigned command, const char* caption, const plat::Rect& r) {
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams bp;
        bp.title = caption;
        bp.style = plat::WsChild | plat::WsVisible;
        bp.rect = r;
        bp.parent = this;
        bp.controlId = static_cast<int>(command);
        if (!b->create(bp, plat::Button::Push)) logDebug(ComStatusTag, "button %u not created", command);
        buttons_[k++] = std::move(b);
    };
    int y = 12;
    for (const auto& d : ComStatusButtons) {
        make(d.command, d.caption,
             {ComStatusButtonX, y, ComStatusButtonX + ComStatusButtonWidth, y + ComStatusButtonHeight});
        y += ComStatusButtonStep;
    }
    // Takes the 15th of the 16 places in buttons_. make does not check the index, so more than one
    // further button needs a larger array.
    make(ComStOnTop, ".", {ComStatusButtonX, 480, ComStatusButtonX + 16, 496});
}

// The texts after the tabs are only labels; the keys themselves are handled in onChar and must be
// kept in step with them.
void COMST::makeMenus() {
    boot_.appendItem(ComStBootMdp, "&Mdp ...\tCtrl+B");
    boot_.appendItem(ComStBootKsl, "&Ksl ...\tCtrl+U");
    boot_.appendItem(ComStBootAltera, "&ALTERA ...\tCtrl+A");
    boot_.appendItem(ComStAutoLoad, "Auto load programs");
    boot_.appendSeparator();
    boot_.appendItem(ComStEditorPath, "Set editor path ...");
    boot_.appendItem(ComStCompilerPath, "Set compiler path ...");
    network_.appendItem(ComStNetRemote, "&Remote ...");
    network_.appendItem(ComStNetLocal, "&Local  ...");
    network_.appendSeparator();
    network_.appendItem(ComStCloseRemote, "Close remote");
    network_.appendItem(ComStCloseLocal, "Close local");
    network_.appendSeparator();
    // Both clients popups are attached empty and stay attached; fillClientsMenus changes their
    // items in place.
    network_.appendPopup(&remoteClients_, "Remote: clients");
    network_.appendPopup(&localClients_, "Local:  clients");
    network_.appendSeparator();
    network_.appendItem(ComStRemoteConnect, "Remote, connect");
    network_.appendItem(ComStLocalConnect, "Local,  connect");
    network_.appendItem(ComStRemoteSetup, "Remote setup ...");
    network_.appendSeparator();
    network_.appendItem(ComStNetExplorer, "Network explorer ...");
    bar_.appendPopup(&boot_, "Boot");
    bar_.appendPopup(&network_, "Network");
    plat::setMenuBar(*this, &bar_);
}

bool COMST::remoteRelay() const {
    return driver_.remoteRelayOpen();
}

// Keeps the address of a shared label table, not a copy. The choice depends on the link mode and
// the remote relay, so it is repeated whenever the settings change.
void COMST::chooseLabels() {
    labels_ = &comStatusLabels(comStatusLabelSet(driver_.setupField(&ComSetupRecord::mode), remoteRelay()));
}

// ---- posting ------------------------------------------------------------------------------------

void COMST::postStatus(uint32_t message, intptr_t parameter) {
    // Nothing is posted while minimized. The next paint reads all counters and queue levels from
    // the driver, so their display does not depend on the messages dropped here.
    if (minimized_.load()) return;
    const plat::WindowId window = id();
    // The GUI thread skips the once-flag, so its message is posted even while one from a worker is
    // still waiting.
    if (std::this_thread::get_id() == guiThread_) {
        plat::postMessage(window, message, static_cast<plat::WParam>(parameter), 0);
        return;
    }
    // A refused claim means that such a message is already under way; its handler will read the
    // newest value anyway. If the post fails, no handler will run, so the flag is given back here
    // or later posts would stay blocked.
    if (!gate_.claim(message, parameter)) return;
    if (!plat::postMessage(window, message, static_cast<plat::WParam>(parameter), 0))
        gate_.release(message, parameter);
}

void COMST::postLoggerCount(uint32_t count, bool wrapped) {
    // No once-flag here: the count travels in the message itself, with the wrapped mark as 1 or 0
    // in lParam.
    if (minimized_.load()) return;
    plat::postMessage(id(), MsgLoggerCount, static_cast<plat::WParam>(count), wrapped ? 1 : 0);
}

// ---- drawing ------------------------------------------------------------------------------------

void COMST::drawText(plat::Dc& dc, int x, int y, const std::string& text, plat::Colorref colour) {
    dc.setTextColor(colour);
    dc.setBkColor(loggerColour_);
    // The opaque background lets new text wipe out the old beneath it, but only as far as it
    // reaches; shorter texts need trailing blanks or a cleared area.
    dc.setBkMode(plat::BkOpaque);
    dc.textOut(x, y, text);
}

void COMST::drawSettings(plat::Dc& dc) {
    ComStatusFacts facts;
    facts.portOpen = driver_.isOpen();
    facts.commOn = driver_.commEnabled();
    facts.remoteRelay = remoteRelay();
    facts.writeThread = driver_.writeThreadRunning();
    // Holds only the fields copied below. A setting newly shown by comStatusSettingsTexts has to
    // be copied here as well, or its text will not follow the driver.
    ComSetupRecord r;
    r.mode = driver_.setupField(&ComSetupRecord::mode);
    r.comPort = driver_.setupField(&ComSetupRecord::comPort);
    r.baudIndex = driver_.setupField(&ComSetupRecord::baudIndex);
    r.parity = driver_.setupField(&ComSetupRecord::parity);
    r.answerTimeoutMs = driver_.setupField(&ComSetupRecord::answerTimeoutMs);
    r.writeTimeoutMs = driver_.setupField(&ComSetupRecord::writeTimeoutMs);
    r.timeLockMs = driver_.setupField(&ComSetupRecord::timeLockMs);
    r.tryAgain = driver_.setupField(&ComSetupRecord::tryAgain);
    r.messageScan = driver_.setupField(&ComSetupRecord::messageScan);
    r.localEnabled = driver_.setupField(&ComSetupRecord::localEnabled);
    r.ipPort = driver_.setupField(&ComSetupRecord::ipPort);
    r.tcpNoDelay = driver_.setupField(&ComSetupRecord::tcpNoDelay);
    r.canBitRate = driver_.setupField(&ComSetupRecord::canBitRate);
    r.protocol = static_cast<int16_t>(driver_.activeSetup().protocol);
    std::memcpy(r.ipAddress, driver_.activeSetup().ipAddress, sizeof r.ipAddress);
    // The value column is cleared first: a link of another kind leaves
    // rows empty that were filled.
    dc.fillRect({ComStatusValueX, 10, 200, 132}, loggerColour_);
    for (const ComStatusText& t : comStatusSettingsTexts(r, facts))
        drawText(dc, ComStatusValueX, t.y, t.text, t.colour);
    // The remote relay overrides the mode's own cell. The cell starts at x 202, to the right of
    // the column cleared up to 200.
    comDrawStateCell(dc, facts.remoteRelay ? ComStateCellRemote : r.mode, 202, 12);
    // Exactly one of the two buttons is enabled, following the port state at this moment, so an
    // opening or closing shows here after the next paint.
    if (plat::Button* b = button(ComStCloseCom)) b->enable(facts.portOpen);
    if (plat::Button* b = button(ComStOpenCom)) b->enable(!facts.portOpen);
}

void COMST::drawCounter(plat::Dc& dc, int kind) {
    const int y = comStatusCounterY(kind);
    // A negative y means the kind has no place in the window. paint relies on this, as it calls
    // for each kind from 1 up without asking first.
    if (y < 0) return;
    const int row = comStatusCounterRow(kind);
    const char* label = row >= 0 ? (*labels_)[static_cast<size_t>(row)] : "";
    const uint32_t value = driver_.statusCount(kind);
    const ComCounterLook look =
        comStatusCounterLook(kind, value, driver_.setupField(&ComSetupRecord::mode), remoteRelay(), label);
    ++counterDraws_;
    // Cleared before the look is checked, so a counter that is no longer to be drawn loses its old
    // number as well.
    dc.fillRect({ComStatusValueX, y, 232, y + 12}, loggerColour_);
    if (!look.drawn) return;
    char text[24];
    std::snprintf(text, sizeof text, "%ld ", static_cast<long>(value));
    drawText(dc, ComStatusValueX, y, text, look.colour);
}

// With `all` false only the levels that differ from shownLevels_ are drawn, which keeps queue
// messages cheap. paint passes true because it has just wiped the background and the remembered
// values are no longer on the screen.
void COMST::drawQueueLevels(plat::Dc& dc, bool all) {
    int counts[ComSlaveCount];
    driver_.pendingPerSlave(counts);
    for (int i = 0; i < ComSlaveCount; ++i) {
        if (!all && counts[i] == shownLevels_[static_cast<size_t>(i)]) continue;
        shownLevels_[static_cast<size_t>(i)] = counts[i];
        ++queueDraws_;
        // One digit and three blanks already fill the four characters, so index 4 is always within
        // the text: 12 gives "12   ", cut to "12  ". The blanks cover what a longer number left
        // behind.
        char text[24];
        std::snprintf(text, sizeof text, "%ld   ", static_cast<long>(counts[i]));
        text[4] = '\0'; // four characters drawn
        // Eight slaves to a row: slave 10 is in column 2 of row 1, so at x 18 + 50 = 68 and 12
        // pixels below the first row.
        drawText(dc, 18 + 25 * (i % 8), ComStatusQueueTop + 12 * (i / 8), text, ComStatusQueueBlue);
    }
}

void COMST::paint(plat::Dc& dc) {
    const plat::Font previous = dc.selectFont(font_);
    // The background comes first, since everything after it is drawn on top; the colour is the
    // logger's and the texts use it too.
    dc.fillRect(clientRect(), loggerColour_);
    for (STRECT& f : frames_)
        f.draw(&dc);
    for (const ComStatusRow& r : comStatusFixedRows()) {
        const char* label = r.label;
        // The link's own labels for the port, baud and parity rows.
        if (r.y == 24) label = (*labels_)[20];
        if (r.y == 36) label = (*labels_)[21];
        if (r.y == 48) label = (*labels_)[22];
        drawText(dc, ComStatusLabelX, r.y, label, r.colour);
    }
    // Counter labels go by row, the values below by kind; comStatusCounterY inside drawCounter
    // brings the two together.
    for (int row = 0; row < ComStatusCounterRows; ++row)
        drawText(dc, ComStatusLabelX, ComStatusFirstCounterY + ComStatusRowStep * row,
                 (*labels_)[static_cast<size_t>(row)], ComStatusBlack);
    drawSettings(dc);
    drawQueueLevels(dc, true);
    for (int kind = 1; kind <= StatInvalidLength; ++kind)
        drawCounter(dc, kind);
    dc.selectFont(previous);
}

// ---- messages -----------------------------------------------------------------------------------

void COMST::onKind(int kind) {
    // Released before the counter is read: a change during the drawing can then post again.
    // Released afterwards, that change could be lost. onQueue and onSettings keep the same order.
    gate_.release(MsgStatusKind, kind);
    ++kindMessages_;
    plat::Dc dc(*this);
    const plat::Font previous = dc.selectFont(font_);
    drawCounter(dc, kind);
    dc.selectFont(previous);
}

void COMST::onQueue() {
    gate_.release(MsgQueueLevel, 0);
    plat::Dc dc(*this);
    const plat::Font previous = dc.selectFont(font_);
    drawQueueLevels(dc, false);
    dc.selectFont(previous);
}

void COMST::onSettings() {
    gate_.release(MsgStatusSettings, 0);
    // The labels and menus are renewed before the window is invalidated, because the paint that
    // follows uses labels_.
    chooseLabels();
    fillClientsMenus();
    invalidate(true);
}

void COMST::fillClientsMenus() {
    for (const bool local : {false, true}) {
        std::array<ClientPortEntry, SocketClientSlots> clients{};
        // Only the first ten clients are listed, as clientIds_ and the command ranges have room
        // for no more.
        const int count = std::min(driver_.relayClients(local, clients.data()), ComStClientItems);
        const unsigned first = local ? ComStLocalClientFirst : ComStRemoteClientFirst;
        plat::Menu& menu = clientsMenu(local);
        menu.removeAll();
        for (int k = 0; k < count; ++k) {
            const ClientPortEntry& c = clients[static_cast<size_t>(k)];
            char text[240];
            std::snprintf(text, sizeof text, "%ld: %s", static_cast<long>(c.id), c.address);
            menu.appendItem(first + static_cast<unsigned>(k), text,
                            c.isTarget != 0 ? unsigned{plat::MfChecked} : 0u);
            // The id is kept beside the item since the command only tells its position: command
            // 3026 is the third remote client, k = 2, with its id in clientIds_[0][2].
            clientIds_[local ? 1 : 0][static_cast<size_t>(k)] = c.id;
        }
        clientCounts_[local ? 1 : 0] = count;
    }
}

// The list may be older than the relay's clients: the relay picks by id and
// ignores one that has gone.
bool COMST::pickClient(unsigned command) {
    for (const bool local : {false, true}) {
        const unsigned first = local ? ComStLocalClientFirst : ComStRemoteClientFirst;
        if (command < first || command >= first + ComStClientItems) continue;
        const size_t side = local ? 1 : 0;
        const int k = static_cast<int>(command - first);
        // A command in the range but past the listed clients picks nothing, yet still counts as
        // handled. With two local clients, 4025 gives k = 1 and is picked, while 4026 is only
        // swallowed.
        if (k < clientCounts_[side]) driver_.pickRelayClient(local, clientIds_[side][static_cast<size_t>(k)]);
        return true;
    }
    return false;
}

void COMST::onLoggerCount(uint32_t count, bool wrapped) {
    if (statusBar_) {
        char text[24];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
        statusBar_->setText(1, text);
        // The olive stays until showLoggerState sets the bar's colour again; later counts do not
        // take it back.
        if (wrapped) statusBar_->setBackground(ComStatusOlive);
    }
    if (loggerDialog_ && loggerDialog_->alive()) loggerDialog_->showValues(count);
}

// Grey means no logger runs, green that it runs and writes its file, red that it runs without
// writing one. Everything is asked from the driver, so call this after each start or stop.
void COMST::showLoggerState() {
    const bool ring = driver_.historyRunning();
    if (ring)
        loggerColour_ = driver_.historyWritingFile() ? ComStatusLoggerGreen : ComStatusLoggerRed;
    else
        loggerColour_ = ComStatusLoggerGrey;
    if (plat::Button* b = button(ComStStopLog)) b->enable(ring);
    if (plat::Button* b = button(ComStSaveLog)) b->enable(ring);
    if (plat::Button* b = button(ComStStartLog)) b->enable(!ring);
    if (statusBar_) {
        statusBar_->setBackground(loggerColour_);
        if (ring) {
            uint32_t seconds = 0, bytes = 0, count = 0;
            driver_.historySpan(seconds, bytes, count);
            statusBar_->setText(0, driver_.historySettings().fileName);
            statusBar_->setText(1, std::to_string(count));
        } else {
            statusBar_->setText(0, "");
            statusBar_->setText(1, "");
        }
    }
    // The colour is the background of the whole window, so all of it is redrawn.
    invalidate(true);
}

// At most one logger dialog exists. An open one is brought to the front; a closed one still held
// is replaced.
void COMST::openLoggerDialog() {
    if (loggerDialog_ && loggerDialog_->alive()) {
        loggerDialog_->setForeground();
        return;
    }
    loggerDialog_ = std::make_unique<hisDlg>(this, driver_);
    plat::CreateParams p;
    p.rect = hisDlgPlacement(windowRect());
    // Dropped when creation fails, so the next click tries again with a fresh one.
    if (!loggerDialog_->Create(p)) loggerDialog_.reset();
}

void COMST::command(unsigned id) {
    switch (id) {
    case ComStVerifySys:
        driver_.openSystemConfig();
        break;
    case ComStVerifyDb:
        driver_.verifyDb(0, ComSlaveCount - 1, true);
        driver_.openVerifyWindow();
        break;
    case ComStStatistics:
        driver_.openStatistics();
        break;
    case ComStReset: {
        driver_.resetStatusCounts();
        driver_.onOpened();
        // Only the value column from the first counter to the row of ComStatusVerErrorsY is
        // invalidated; the labels do not change.
        invalidateRect({ComStatusValueX, ComStatusFirstCounterY, 232, ComStatusVerErrorsY + 12}, true);
        break;
    }
    case ComStCloseCom:
        driver_.closeCommunication();
        break;
    case ComStOpenCom:
        driver_.openCommunication();
        break;
    case ComStSetUp:
        driver_.openComSetup(false);
        break;
    case ComStStartLog:
        // The state is read back afterwards, so the buttons and the colour show whether a logger
        // really runs.
        driver_.createHistory();
        showLoggerState();
        break;
    case ComStStopLog:
        driver_.stopHistory();
        showLoggerState();
        break;
    case ComStSaveLog:
        driver_.saveHistory();
        break;
    case ComStViewLog:
        driver_.runLogViewer();
        break;
    case ComStLogConfig:
        openLoggerDialog();
        break;
    case ComStRemoteTvo:
        driver_.runToolProcess("wintvo", 0);
        break;
    case ComStPortsDetails: {
        const plat::Rect r = windowRect();
        driver_.openPortsDetails(r.right, r.top);
        break;
    }
    case ComStOnTop:
        toggleTopmost(this, button(ComStOnTop));
        break;
    default:
        // Whatever is not a button ends up in menuCommand, which ignores ids it does not know.
        menuCommand(id);
        break;
    }
}

void COMST::menuCommand(unsigned id) {
    switch (id) {
    // The loaders open without a slave chosen (-1).
    case ComStBootMdp:
        driver_.openBootWindow(-1);
        break;
    case ComStBootKsl:
        driver_.openKslWindow(-1);
        break;
    case ComStBootAltera:
        driver_.openAlteraWindow(-1);
        break;
    case ComStAutoLoad:
        driver_.openAutoLoadWindow(-1);
        break;
    case ComStEditorPath:
        driver_.chooseEditorPath();
        break;
    case ComStCompilerPath:
        driver_.chooseCompilerPath();
        break;
    case ComStNetRemote:
    case ComStRemoteConnect:
        driver_.startRemoteNet();
        break;
    case ComStNetLocal:
        driver_.createLocalNet(true);
        break;
    case ComStCloseRemote:
        // The link is opened again at once, so this item restarts the communication and does not
        // leave it closed.
        driver_.closeCommunication();
        driver_.openCommunication();
        break;
    case ComStCloseLocal:
        driver_.closeLocalNet();
        break;
    case ComStLocalConnect:
        driver_.connectLocalNet();
        break;
    case ComStRemoteSetup:
        driver_.openComSetup(true);
        break;
    case ComStNetExplorer:
        driver_.openNetworkExplorer();
        break;
    default:
        break;
    }
}

// Ctrl with a letter arrives as the letter's place in the alphabet: A is 1, B is 2, U is 21.
// Escape is 27.
bool COMST::onChar(plat::WParam key) {
    switch (key) {
    case 1:
        command(ComStBootAltera);
        return true; // Ctrl+A
    case 2:
        command(ComStBootMdp);
        return true; // Ctrl+B
    case 21:
        command(ComStBootKsl);
        return true; // Ctrl+U
    case 27:
        // Posted, not handled on the spot, so the window closes only after this character message
        // is finished.
        plat::postMessage(id(), plat::WmClose, 0, 0);
        return true;
    default:
        return false;
    }
}

plat::LResult COMST::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd:
        return eraseClientAndBelow(*this, wParam, loggerColour_);
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paint(dc);
        return 0;
    }
    case MsgStatusKind:
        onKind(static_cast<int>(wParam));
        return 0;
    case MsgQueueLevel:
        onQueue();
        return 0;
    case MsgStatusSettings:
        onSettings();
        return 0;
    case MsgLoggerCount:
        onLoggerCount(static_cast<uint32_t>(wParam), lParam != 0);
        return 0;
    case DialogCloseMessage:
        // Sent for a dialog that has closed; the object is deleted here and not by itself. Without
        // a logger dialog the message goes on to the base class.
        if (wParam == 0 && loggerDialog_) {
            loggerDialog_.reset();
            return 0;
        }
        break;
    case plat::WmChar:
        if (onChar(wParam)) return 0;
        break;
    case plat::WmMove: {
        // Moving the window frees all once-flags, so a flag left set does not hold back its
        // message for good.
        gate_.clearAll();
        const plat::Rect r = windowRect();
        position_ = {r.left, r.top};
        break;
    }
    case plat::WmSize:
        // A wParam of 1 is the minimized state. The flag is atomic because the posting threads
        // read it.
        minimized_.store(wParam == 1);
        placeStatusBar();
        break;
    case plat::WmCommand:
        // The clients' ids are tried first, since command() does not know them and would drop
        // them.
        if (!pickClient(plat::loWord(wParam))) command(plat::loWord(wParam));
        return 0;
    case plat::WmDestroy:
        // The driver lets go of the window before it disappears. Clearing registered_ spares the
        // destructor a second call, and the position is read while the window still has one.
        if (registered_) {
            driver_.setStatusSink(nullptr);
            registered_ = false;
        }
        {
            const plat::Rect r = windowRect();
            position_ = {r.left, r.top};
        }
        break;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
