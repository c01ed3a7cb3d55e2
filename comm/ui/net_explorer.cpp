/*
 * Runs a window that searches the network for devices by UDP broadcast, shows them and their ports
 * in a tree, and sends commands to the selected one. The socket and the Ethernet core work on a
 * shared device table; news of a device or port comes back as posted window messages, which
 * windowProc turns into tree and detail updates. A one-second timer repeats the search, drops
 * devices the table has given up and watches the adapter list. The selection is kept as a device
 * slot and a port number, and the actions read a fresh copy of the device from the table. Settings
 * must be loaded before the socket is bound, and closing must detach the core from the terminal
 * before the terminal goes. The small dialog for a temporary address reports back by a posted
 * message, and the explorer then destroys it.
 */
#include "comm/ui/net_explorer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "comm/comhand.h"
#include "comm/relay_net.h"
#include "comm/xnr_database.h"
#include "platform/gui/dc.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* explorerTag = "explorer";
constexpr const char* explorerClassName = "EtExplorWin";
constexpr const char* explorerNewIpClassName = "DLGsetNewIpWin";
constexpr unsigned explorerTimer = 0;
constexpr unsigned explorerTimerMs = 1000;
constexpr int explorerToolBarId = 7000;
constexpr int explorerStatusId = 7001;
constexpr int explorerTerminalId = 7002;
constexpr int explorerToolImage = 20;
constexpr plat::Colorref explorerDetailsColour = plat::rgb(245, 255, 190);
constexpr plat::Colorref explorerAdaptersColour = plat::rgb(200, 231, 255);
constexpr plat::Colorref explorerNewIpColour = plat::rgb(222, 218, 210);
constexpr uint32_t explorerRed = 0x0000FF;
constexpr uint32_t explorerBroadcast = 0xFFFFFFFF;
constexpr uint16_t explorerTestBytes = 250;
constexpr int explorerTestRepeat = 2;
// Bit 1 of a port's flags: set when the port speaks UDP. It decides the protocol for chip 1, while
// chip 0 counts as UDP whatever the bit says.
constexpr uint16_t explorerPortUdpFlag = 2;

// The buttons in the order of their pictures in the tool bar's strip.
struct ExplorerTool {
    unsigned id;
    const char* tip;
    uint8_t style;
};
// createParts numbers the pictures by counting through this table, so inserting or moving a row
// here shifts the picture of every button behind it unless the strip changes too.
constexpr ExplorerTool explorerTools[] = {
    {ExplorerCmdRefresh, "Refresh devices list on the network", plat::TbStyleButton},
    {ExplorerCmdTest, "Send/recive test message", plat::TbStyleButton},
    {ExplorerCmdBootHolding, "Boot holding", plat::TbStyleCheck},
    {ExplorerCmdBoot, "Reset controller to boot mode", plat::TbStyleButton},
    {ExplorerCmdNormal, "Put controller in normal mode", plat::TbStyleButton},
    {ExplorerCmdConnect, "Connect this apllication to selected device port", plat::TbStyleButton},
    {ExplorerCmdConnectDb, "Connect + switch to the appropriate data base", plat::TbStyleButton},
    {ExplorerCmdBreak, "Break the slected connection", plat::TbStyleButton},
    {ExplorerCmdNewIp, "Set temporary new IP+port to selected device...", plat::TbStyleButton},
};

// Formats like printf into a fixed buffer. Longer results are cut to 399 characters, and a
// std::string argument has to be passed as c_str().
template <typename... Args> std::string explorerText(const char* format, Args... args) {
    char buf[400];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// A negative number stands for "not known" or "does not apply" and is shown as a dash.
std::string explorerNumber(long v) {
    return v < 0 ? std::string("-") : explorerText("%ld", v);
}
// Takes three states: negative gives a dash, 0 gives "No", anything else "Yes". Callers pass -1
// for a property the device does not have.
std::string explorerYesNo(int bit) {
    return bit < 0 ? std::string("-") : bit != 0 ? "Yes" : "No";
}

// The tree's images, 20 x 20 each at their indices (20 root, 21 device
// server, 23 controller in boot mode, 25 controller, 27 free port, 29 port
// with a peer); the image after each is the same on a selection ground.
std::vector<plat::Bitmap> explorerTreeImages() {
    // Two more than the last kind, because that kind has a selected twin behind it: with 29 as the
    // last kind the vector holds 31 entries, 0 to 30. Entries below the root's index stay empty
    // bitmaps.
    std::vector<plat::Bitmap> images(ExplorerImagePeerPort + 2);
    const plat::Colorref ground = plat::rgb(255, 255, 255);
    const plat::Colorref selectedGround = plat::rgb(255, 236, 130);
    const plat::Colorref frame = plat::rgb(40, 40, 40);
    for (int index = ExplorerImageRoot; index <= ExplorerImagePeerPort + 1; ++index) {
        // Maps a selected twin back to its kind by the parity of its distance from the server
        // image: 26 is 5 away, odd, so it becomes 25, while 25 is 4 away and stays. The root lies
        // before the server image, so the formula would turn 20 into 19; it is therefore handled
        // apart.
        const int kind =
            index == ExplorerImageRoot ? ExplorerImageRoot : index - ((index - ExplorerImageServer) & 1);
        const bool selected = index != kind;
        plat::Bitmap b(explorerToolImage, explorerToolImage);
        plat::Dc dc(b);
        dc.fillRect({0, 0, explorerToolImage, explorerToolImage}, selected ? selectedGround : ground);
        dc.selectPen(plat::Pen{plat::PsSolid, 1, frame});
        switch (kind) {
        case ExplorerImageRoot: // a screen on its stand
            dc.selectBrush(plat::solidBrush(plat::rgb(150, 200, 250)));
            dc.rectangle(2, 3, 18, 14);
            dc.fillRect({8, 14, 12, 17}, frame);
            dc.fillRect({5, 17, 15, 18}, frame);
            break;
        case ExplorerImageServer:
        case ExplorerImageBoot:
        case ExplorerImageController: { // a box with a lamp
            const plat::Colorref face = kind == ExplorerImageServer ? ExplorerServerFace
                                        : kind == ExplorerImageBoot ? ExplorerBootFace
                                                                    : ExplorerControllerFace;
            dc.selectBrush(plat::solidBrush(face));
            dc.rectangle(2, 4, 18, 16);
            dc.fillRect({13, 7, 16, 10}, plat::rgb(255, 255, 120));
            break;
        }
        default: { // a socket: filled while a peer holds it
            dc.selectBrush(plat::solidBrush(kind == ExplorerImagePeerPort ? ExplorerPeerPortFace
                                                                          : ExplorerFreePortFace));
            dc.ellipse(4, 4, 16, 16);
            break;
        }
        }
        images[static_cast<size_t>(index)] = b;
    }
    return images;
}

void explorerRegisterClass(const char* name, plat::Colorref background) {
    // The lock covers both the search and the registration, so two windows opened at once cannot
    // register the same name twice. A class that already exists keeps its first background.
    std::lock_guard lock(windowClassLock());
    if (plat::findWindowClass(name)) return;
    plat::WindowClass wc;
    wc.name = name;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(background);
    plat::registerWindowClass(wc);
}

std::string explorerChipName(int chip) {
    switch (chip) {
    case 0:
        return "28J60";
    case 1:
        return "WizNet-5200";
    default:
        return "Unowen";
    }
}

// Where the terminal's lines go while it has no window.
TermOutput& explorerLogOutput() {
    // Made on first use and kept until the program ends, so the core can hold a reference to it
    // before the terminal exists and after it has gone.
    static RelayLogOutput out;
    return out;
}

// The explorer's terminal: the Ethernet terminal's commands in a pane,
// without the menu bar of its own window.
class ExplorerTerminalPane : public EternetWindow {
  public:
    using EternetWindow::EternetWindow;
    // Goes straight to ApplTer's version and so skips whatever EternetWindow does here for a
    // window of its own.
    void onReady() override { ApplTer::onReady(); }
};

} // namespace

// ---- creation and closing --------------------------------------------------------------------

EtExplor::EtExplor(COMHAND* driver, ExplorerAdapterSource adapters)
    : driver_(driver),
      adapterSource_(adapters ? std::move(adapters) : ExplorerAdapterSource(listNetworkAdapters)),
      core_(explorerLogOutput(), nullptr, table_), socket_(&core_) {
    // The core and the socket refer to each other: the socket got the core when it was
    // constructed, and the core learns of the socket here.
    core_.attach(&socket_);
    core_.setDisplayMode(DisplayHexDump);
}

// The owner may drop the explorer without a WmClose. closeExplorer returns at once when it has
// already run, so the shutdown steps and onClosed happen a single time.
EtExplor::~EtExplor() {
    closeExplorer();
    if (alive()) destroy();
}

// Returns false when the window cannot be created. Otherwise create has already run createParts
// through WmCreate, so the steps below can use the panes.
bool EtExplor::open(const std::string& appName) {
    explorerRegisterClass(explorerClassName, plat::sysColor(plat::ColorBtnFace));
    plat::CreateParams p;
    p.className = explorerClassName;
    p.title = "(" + appName + ") " + ExplorerTitleText;
    p.style = plat::WsOverlappedWindow;
    p.rect = {60, 60, 60 + ExplorerClientWidth, 60 + ExplorerClientHeight};
    if (!create(p)) return false;
    // The client area is 800 x 400 whatever the frame takes.
    const plat::Rect w = windowRect();
    const plat::Rect c = clientRect();
    // Adds what the frame took away. If a window 800 wide has a client area of 784, the new width
    // is 800 + 800 - 784 = 816, which leaves 800 inside.
    moveWindow({w.left, w.top, w.left + (w.right - w.left) + ExplorerClientWidth - c.right,
                w.top + (w.bottom - w.top) + ExplorerClientHeight - c.bottom});
    // Has to come before connectSocket, which picks the interface by the stored adapter address,
    // and before the adapter list, which takes its column widths from the settings.
    loadSettings();
    // The core posts instead of calling, so its news is handled in windowProc. The function holds
    // the window's id and not the object, and it is set before the socket opens so that answers to
    // the first search can already be delivered.
    core_.setExplorerPoster(
        [id = this->id()](uint32_t m, uintptr_t w2, intptr_t l) { plat::postMessage(id, m, w2, l); });
    connectSocket();
    onRefresh();
    setTimer(explorerTimer, explorerTimerMs);
    updateToolbar();
    if (settings_.havePlacement) {
        uint8_t raw[WindowStateFile::PlacementSize];
        std::copy(settings_.placement.begin(), settings_.placement.end(), raw);
        plat::WindowPlacement wp = WindowStateFile::decodePlacement(raw);
        // The stored placement may ask for a visible or maximized window. Hiding it here restores
        // the position alone; the window appears in normal state further down. An empty rectangle
        // is ignored.
        wp.showCmd = plat::SwHide;
        if (wp.normal.right > wp.normal.left && wp.normal.bottom > wp.normal.top) setPlacement(wp);
    }
    show(plat::SwShowNormal);
    placeParts();
    return true;
}

// Runs inside create(), before the settings are loaded, so the rectangles are provisional until
// placeParts sets them. A part that cannot be created does not stop the others; later code checks
// alive() or a null terminal.
void EtExplor::createParts() {
    plat::CreateParams tb;
    tb.style = plat::WsChild | plat::WsVisible;
    tb.parent = this;
    tb.rect = {0, 0, clientRect().right, 28};
    tb.controlId = explorerToolBarId;
    if (toolBar_.create(tb)) {
        toolBar_.setImageSize(explorerToolImage);
        toolBar_.setButtonSize(explorerToolImage + 6);
        toolBar_.setBitmap(resart::resourceBitmap(resart::ExplorerToolStrip));
        toolBar_.setToolTips(&tips_);
        // Counts in step with the table, so the picture number is the row number.
        int image = 0;
        for (const ExplorerTool& t : explorerTools) {
            tips_.addTool(static_cast<int>(t.id), t.tip);
            toolBar_.addButton(image++, static_cast<int>(t.id), plat::TbStateEnabled, t.style, t.tip);
        }
    }
    plat::CreateParams tr;
    tr.style = plat::WsChild | plat::WsVisible;
    tr.parent = this;
    tr.rect = {0, 28, 330, 278};
    if (tree_.create(tr)) {
        tree_.setImages(explorerTreeImages());
        tree_.setSelectedImageIsNext(true);
        // The item's data is the packed device and port number that showItem takes apart; item 0
        // means that nothing is selected.
        tree_.onSelect = [this](plat::TreeItem item) {
            if (item != 0) showItem(tree_.itemData(item));
        };
    }
    plat::CreateParams lv = tr;
    lv.rect = {330, 28, 800, 278};
    if (details_.create(lv)) {
        details_.setBackground(explorerDetailsColour);
        // The details list also shows devices and ports, whose rows mean nothing here, so a row
        // counts as an adapter number only while the root is shown. Picking the adapter already in
        // use does not reopen the socket unless adapterRefresh_ asks for it.
        details_.onSelect = [this](int row) {
            if (!rootShown_ || row < 0 || row >= static_cast<int>(adapters_.size())) return;
            if (adapters_[static_cast<size_t>(row)].addressNet != settings_.adapterNet || adapterRefresh_)
                selectAdapter(row);
        };
    }
    terminal_ = std::make_unique<ExplorerTerminalPane>(core_);
    plat::CreateParams tp;
    tp.style = plat::WsChild | plat::WsVisible;
    tp.parent = this;
    tp.rect = {0, 278, 800, 380};
    tp.controlId = explorerTerminalId;
    if (terminal_->create(tp)) {
        terminal_->setPrintMode(1, 50, 200);
        terminal_->loadState(ExplorerTerminalState, 0);
        terminal_->show(plat::SwShow);
    } else {
        // A null terminal_ tells placeParts and closeExplorer that there is no pane to move, save
        // or detach.
        terminal_.reset();
    }
    if (status_.create(*this, explorerStatusId)) status_.setParts({100, 450});
}

// Where the panes meet: below the tool bar, above the status bar, the
// terminal's row and the tree's width as the settings hold them.
EtExplor::PaneGeometry EtExplor::paneGeometry() const {
    const plat::Rect c = clientRect();
    PaneGeometry g;
    g.right = c.right;
    g.top = toolBar_.alive() ? toolBar_.height() : 0;
    g.bottom = status_.alive() ? c.bottom - status_.height() : c.bottom;
    // std::clamp needs an upper bound that is not below the lower one, hence the inner max for a
    // very low window. With the tool bar 28 high and a row height of 250 the split lies at 278; if
    // the window is too low, it moves up but not above the tool bar.
    g.split = std::clamp(g.top + settings_.rowHeight, g.top, std::max(g.top, g.bottom - 20));
    // In a client area 30 wide the upper bound would be 10, so it is raised to 20 and the tree
    // gets 20. The stored width is not changed, so the tree regains its size when the window
    // grows.
    g.treeRight = std::clamp(settings_.treeWidth, 20, std::max(20, c.right - 20));
    return g;
}

void EtExplor::placeParts() {
    // The parts leave two strips of ExplorerSplitterBar pixels uncovered, one right of the tree
    // and one below the split. The mouse reaches this window there, which is what splitterAt
    // relies on.
    const PaneGeometry g = paneGeometry();
    const plat::Rect c = clientRect();
    if (toolBar_.alive()) toolBar_.moveWindow({0, 0, g.right, g.top});
    if (tree_.alive()) tree_.moveWindow({0, g.top, g.treeRight, g.split});
    if (details_.alive()) details_.moveWindow({g.treeRight + ExplorerSplitterBar, g.top, g.right, g.split});
    if (terminal_ && terminal_->alive())
        terminal_->moveWindow(
            {0, g.split + ExplorerSplitterBar, g.right, std::max(g.split + ExplorerSplitterBar, g.bottom)});
    if (status_.alive()) status_.moveWindow({0, g.bottom, g.right, c.bottom});
}

// Gives 1 for the upright bar beside the tree, 2 for the level bar above the terminal and 0
// elsewhere. It uses the same geometry as placeParts, so the sensitive strips match the gaps on
// screen.
int EtExplor::splitterAt(int x, int y) const {
    const PaneGeometry g = paneGeometry();
    if (y >= g.split && y < g.split + ExplorerSplitterBar) return 2;
    if (y >= g.top && y < g.split && x >= g.treeRight && x < g.treeRight + ExplorerSplitterBar) return 1;
    return 0;
}

// The bars between the panes: pressed, they follow the mouse until released;
// the sizes are kept in the settings file.
void EtExplor::onSplitterMouse(unsigned msg, int x, int y) {
    if (msg == plat::WmLButtonDown) {
        dragging_ = splitterAt(x, y);
        // With the capture held, moves and the button release arrive here even when the mouse runs
        // over a child pane or out of the window.
        if (dragging_ != 0) setCapture();
    } else if (msg == plat::WmLButtonUp || msg == plat::WmCaptureChanged) {
        // WmCaptureChanged says that the capture has already gone elsewhere, so it is given back
        // on a button release alone. Both messages end the drag.
        if (dragging_ != 0 && msg == plat::WmLButtonUp) releaseCapture();
        dragging_ = 0;
        return;
    }
    // During a drag the pressed bar decides the cursor, so the shape does not flicker when the
    // mouse runs ahead of the bar.
    const int over = dragging_ != 0 ? dragging_ : splitterAt(x, y);
    setCursorShape(over == 1   ? plat::CursorShape::SizeWE
                   : over == 2 ? plat::CursorShape::SizeNS
                               : plat::CursorShape::Arrow);
    if (dragging_ == 0 || msg != plat::WmMouseMove) return;
    // The wide limits apply to the stored sizes; paneGeometry narrows them to the present window.
    // A width of 800 in a client area 500 wide shows as 480 and stays stored as 800.
    if (dragging_ == 1)
        settings_.treeWidth = std::clamp(x, 20, 900);
    else
        settings_.rowHeight = std::clamp(y - paneGeometry().top, 20, 800);
    placeParts();
}

// Shuts down in a fixed order: the sources of new work first (timer, dialog, poster), then the
// socket, then the terminal, and the callback last.
void EtExplor::closeExplorer() {
    if (closed_) return;
    // Set before anything else, so that a call arriving while the steps below run returns at once.
    closed_ = true;
    killTimer(explorerTimer);
    if (newIp_) {
        if (newIp_->alive()) newIp_->destroy();
        newIp_.reset();
    }
    // Removed before the socket closes, so that closing it cannot post further updates to this
    // window.
    core_.setExplorerPoster({});
    // Switched off first, or the socket could take the closing for a lost link and open again.
    socket_.setAutoReconnect(false);
    socket_.closeAll();
    if (terminal_) {
        if (terminal_->alive()) terminal_->saveState(ExplorerTerminalState);
        // The core writes to its output by reference. It has to point at the lasting log output
        // before terminal_ is reset below.
        core_.setOutput(explorerLogOutput());
    }
    socket_.detachOwner();
    // Needs the window alive to read its placement, so it runs here and not after destroy().
    saveSettings();
    terminal_.reset();
    // After this returns, WmClose still passes the message to the base window, so the callback
    // must not delete the explorer.
    if (onClosed) onClosed();
}

// When the file is missing or cannot be read, settings_ keeps the values it has. The panes are
// placed again in either case.
void EtExplor::loadSettings() {
    std::string bytes;
    if (plat::readWholeFile(settingsFilePath(ExplorerSettingsFileName), bytes, 4096))
        settings_ = decodeExplorerSettings({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    placeParts();
}

void EtExplor::saveSettings() {
    // Without a window there is no placement to read, and nothing is written.
    if (!alive()) return;
    uint8_t raw[WindowStateFile::PlacementSize];
    WindowStateFile::encodePlacement(placement(), raw);
    std::copy(std::begin(raw), std::end(raw), settings_.placement.begin());
    const auto bytes = encodeExplorerSettings(settings_);
    if (!plat::writeFileAtomic(settingsFilePath(ExplorerSettingsFileName),
                               std::string(bytes.begin(), bytes.end()), plat::AtLink::ReplaceTarget))
        logWarn(explorerTag, "\"%s\" could not be written", ExplorerSettingsFileName);
}

// The search socket, bound to the current adapter's interface when there is one.
void EtExplor::connectSocket() {
    // Read before the first connect too: a socket bound to no interface
    // would send through whichever the routes pick.
    if (adapters_.empty()) {
        std::string error;
        if (!adapterSource_(adapters_, error)) adapters_.clear();
    }
    std::string device;
    for (const auto& a : adapters_)
        if (a.addressNet == settings_.adapterNet && settings_.adapterNet != 0) device = a.name;
    // An empty name leaves the socket unbound. That is the case when no adapter is chosen (address
    // 0) or the chosen one is no longer in the list.
    socket_.setDevice(device);
    // A broadcast through the loopback adapter would carry another adapter's
    // address as its source, which devices on loopback addresses cannot
    // answer: the search speaks from the loopback address itself. Elsewhere
    // the socket stays open to answers sent by broadcast.
    const bool loopback = !device.empty() && (ntohl(settings_.adapterNet) >> 24) == 127;
    socket_.setLocalAddress(loopback ? settings_.adapterNet : 0);
    socket_.connectTo("255.255.255.255", UdpDevicePort, 0, 0, SocketUdp, SocketUdpAnswers);
}

// ---- the device table and the tree ------------------------------------------------------------

void EtExplor::onRefresh() {
    // The table is emptied together with the tree, since the slot numbers in the tree's item data
    // refer to it.
    table_.clear();
    // refresh() below returns without doing anything while an update is pending, and an update for
    // the emptied table no longer matters.
    core_.pendingUpdate.store(0);
    listAdapters();
    // Forgets the list the timer compares with, so the next tick takes any non-empty list as new.
    storedAdapters_.clear();
    socket_.sendToPeer(udpSearchRequest(true));
    refresh();
}

// Reports a failure in the terminal. The timer asks adapterSource_ directly instead, so a lasting
// failure does not print a red line every second.
bool EtExplor::readAdapters(std::vector<NetworkAdapterEntry>& out) {
    std::string error;
    if (adapterSource_(out, error)) return true;
    printRed("Fail list network adaptors: " + error);
    return false;
}

// Starts the tree again with just the root. The stored item handles are cleared first because they
// die with the items.
void EtExplor::listAdapters() {
    deviceItems_.fill(0);
    for (auto& ports : portItems_)
        ports.fill(0);
    selDevice_ = selPort_ = -1;
    // Deleting items can move the selection; with the handler detached, such a change cannot reach
    // showItem while the tree is half cleared.
    tree_.onSelect = nullptr;
    tree_.deleteAllItems();
    root_ = tree_.insertItem(0, ExplorerRootText, ExplorerImageRoot, ExplorerRootParam);
    tree_.onSelect = [this](plat::TreeItem item) {
        if (item != 0) showItem(tree_.itemData(item));
    };
    std::vector<NetworkAdapterEntry> list;
    // On failure the previous adapters_ stay in place and the root is left unselected.
    if (!readAdapters(list)) return;
    adapters_ = list;
    bool current = false;
    for (const auto& a : adapters_)
        current = current || (a.addressNet == settings_.adapterNet && a.addressNet != 0);
    if (current)
        tree_.setItemText(root_, explorerText("(%s) %s ", plat::dottedAddress(settings_.adapterNet).c_str(),
                                              ExplorerRootText));
    tree_.select(root_);
    // Called directly as well, so the adapter list is filled whether or not select() reports a
    // change.
    showItem(ExplorerRootParam);
}

void EtExplor::refresh() {
    // A posted update that windowProc has not handled yet still names a table slot. Skipping this
    // round keeps that slot from being dropped or reused in between; the next timer tick tries
    // again.
    if (core_.pendingUpdate.load() != 0) return;
    for (int gone : table_.refresh()) {
        removeDeviceItem(gone);
        logInfo(explorerTag, "device %d left the tree", gone);
    }
    // With the link up, the search goes out again and the selected port is asked for its state.
    // With the link down, this round goes into reopening the socket, and the search follows on a
    // later one.
    if (socket_.linkUp()) {
        socket_.sendToPeer(udpSearchRequest(false));
        if (selPort_ >= 0) requestPortState();
    } else {
        connectSocket();
    }
}

void EtExplor::timerTick() {
    // A selected port that did not answer two requests shows it; its count
    // starts again.
    if (selDevice_ >= 0 && selPort_ >= 0 &&
        table_.device(selDevice_).states[static_cast<size_t>(selPort_)].pending >= 2) {
        // Must come before the reset: showPortInfo reads the same count and shows the error from 2
        // on, so resetting first would hide it.
        showPortInfo(selDevice_, selPort_);
        table_.resetPending(selDevice_, selPort_);
    }
    refresh();
    std::vector<NetworkAdapterEntry> list;
    std::string error;
    // Compares with the list last seen by the timer and not with adapters_, which lets onRefresh
    // force an update by clearing it.
    if (!adapterSource_(list, error) || list == storedAdapters_) return;
    storedAdapters_ = list;
    adapters_ = list;
    // The list is redrawn only if the details do not show a device or port, so the user's view is
    // not taken away by an adapter change.
    if (rootShown_ || selDevice_ < 0) showItem(ExplorerRootParam);
}

void EtExplor::removeDeviceItem(int device) {
    if (device < 0 || device >= ExplorerDeviceMax) return;
    const plat::TreeItem item = deviceItems_[static_cast<size_t>(device)];
    // Cleared before the item is deleted, so a call made during the deletion does not find a dead
    // handle. The port items hang below the device's item and go with it, so their handles are
    // just forgotten.
    deviceItems_[static_cast<size_t>(device)] = 0;
    portItems_[static_cast<size_t>(device)].fill(0);
    // Read before deleteItem, because the tree may move its selection during the deletion and so
    // change selDevice_.
    const bool selected = selDevice_ == device;
    if (item != 0) tree_.deleteItem(item);
    // The details of a device that left go with it.
    if (selected) {
        tree_.select(root_);
        showItem(ExplorerRootParam);
    }
    updateToolbar();
}

void EtExplor::updateDevice(int device, bool added) {
    ExplorerDevice d = table_.device(device);
    // The slot may have been emptied between the posting of the message and its handling.
    if (d.address.empty()) return;
    plat::TreeItem& item = deviceItems_[static_cast<size_t>(device)];
    if (added || item == 0) {
        if (item != 0) tree_.deleteItem(item);
        // The item data holds the port in the high word and the device slot in the low word, with
        // 0xFFFF as "no port". Device 3 gets 0xFFFF0003.
        item = tree_.insertItem(root_, explorerDeviceText(d), d.data.image,
                                static_cast<intptr_t>(0xFFFF0000u + static_cast<uint32_t>(device)));
        table_.setTreeItem(device, nextKey_++);
        tree_.expand(root_, true);
        logInfo(explorerTag, "device %s found: %s", d.address.c_str(), explorerDeviceText(d).c_str());
    } else {
        tree_.setItemText(item, explorerDeviceText(d));
        tree_.setItemImage(item, d.data.image);
        logInfo(explorerTag, "device %s changed: %s", d.address.c_str(), explorerDeviceText(d).c_str());
    }
    // While the "Boot holding" button is pressed, a device in boot mode whose flag bit 1 is clear
    // gets "stopcnt" set to 1. This is tried at every update that still reports that state.
    if (d.bootMode() && (d.data.flags & 2) == 0 && bootHolding()) setVariable(d, "stopcnt", 1);
    showPorts(device);
    updateToolbar();
    // A change to the device on display redraws the same item, device or port, by its stored
    // parameter.
    if (!added && selDevice_ == device) showItem(shownItem_);
}

void EtExplor::showPorts(int device) {
    const ExplorerDevice d = table_.device(device);
    const plat::TreeItem item = deviceItems_[static_cast<size_t>(device)];
    if (item == 0) return;
    auto& ports = portItems_[static_cast<size_t>(device)];
    // The count comes from the device, so it is limited to the size of the arrays; a negative,
    // unknown count gives no ports.
    const int count = std::clamp(static_cast<int>(d.data.portCount), 0, ExplorerPortMax);
    std::array<uint32_t, ExplorerPortMax> keys = d.portKeys;
    // The items are rebuilt only when their number changed. Otherwise they keep their handles and
    // keys, and with them the selection, and only text and picture are renewed.
    if (count != d.portItems) {
        for (auto& p : ports)
            if (p != 0) {
                tree_.deleteItem(p);
                p = 0;
            }
        keys.fill(0);
        // The item data packs port and slot as showItem expects: port 2 of slot 3 is 2 * 65536 + 3
        // = 131075, or 0x00020003.
        for (int i = 0; i < count; ++i) {
            ports[static_cast<size_t>(i)] =
                tree_.insertItem(item, "", -1, static_cast<intptr_t>(i) * 65536 + device);
            keys[static_cast<size_t>(i)] = nextKey_++;
        }
        // Stores the new keys in the table, where requestPortState reads them; a key of 0 there
        // means that the port cannot be asked yet.
        table_.setPortItems(device, count, keys);
        tree_.expand(item, true);
    }
    const auto local = localAddresses();
    for (int i = 0; i < count; ++i) {
        tree_.setItemText(ports[static_cast<size_t>(i)], explorerPortText(d, i, local));
        tree_.setItemImage(ports[static_cast<size_t>(i)], d.data.ports[static_cast<size_t>(i)].image);
    }
    if (selDevice_ == device && selPort_ >= 0 && selPort_ < count) showPortInfo(device, selPort_);
}

std::vector<uint32_t> EtExplor::localAddresses() const {
    std::vector<uint32_t> out;
    for (const auto& a : adapters_)
        out.push_back(a.addressNet);
    return out;
}

// ---- the details list ------------------------------------------------------------------------

void EtExplor::addRow(const std::string& name, const std::string& value) {
    const int row = details_.insertItem(details_.count(), name);
    details_.setItemText(row, 1, value);
}

void EtExplor::showItem(intptr_t param) {
    shownItem_ = param;
    // The columns go too, not just the rows: adapters use six and a device or port uses two.
    details_.deleteAllColumns();
    // Tested before unpacking, because the root's parameter is a mark and not a device and port
    // pair.
    if (param == ExplorerRootParam) {
        rootShown_ = true;
        selDevice_ = selPort_ = -1;
        selAddress_ = 0;
        showAdapters();
        updateToolbar();
        return;
    }
    rootShown_ = false;
    // Cut to 32 bits before splitting: 0xFFFF0003 gives device 3 without a port, 0x00020003 gives
    // device 3, port 2.
    const auto raw = static_cast<uint32_t>(param);
    selDevice_ = static_cast<int>(raw & 0xFFFF);
    selPort_ = (raw >> 16) == 0xFFFF ? -1 : static_cast<int>(raw >> 16);
    // A slot outside the table deselects both, so table_.device is not asked for it; the details
    // then stay empty.
    if (selDevice_ >= ExplorerDeviceMax) selDevice_ = selPort_ = -1;
    details_.insertColumn(0, "Name", 180);
    details_.insertColumn(1, "Value", 500);
    details_.setBackground(explorerDetailsColour);
    if (selDevice_ < 0) return;
    const ExplorerDevice d = table_.device(selDevice_);
    selAddress_ = d.addressNet;
    chip_ = d.chip();
    if (selPort_ >= 0) {
        // Shows at once what the table knows, then asks the device. The answer arrives as
        // ExplorerMsgPortState and redraws the rows.
        showPortInfo(selDevice_, selPort_);
        requestPortState();
    } else {
        showDeviceInfo(d);
    }
    updateToolbar();
}

void EtExplor::showAdapters() {
    details_.deleteAllColumns();
    static const char* const names[] = {"IP", "Mask", "Adaptor Name", "MAC address", "Index", "Description"};
    for (int i = 0; i < 6; ++i)
        details_.insertColumn(i, names[i], settings_.columns[static_cast<size_t>(i)]);
    details_.setBackground(explorerAdaptersColour);
    int pick = -1;
    for (size_t i = 0; i < adapters_.size(); ++i) {
        const NetworkAdapterEntry& a = adapters_[i];
        // Row i is adapters_[i]; the selection handler in createParts uses the row number as the
        // index, so the rows must keep this order.
        const int row = details_.insertItem(static_cast<int>(i), plat::dottedAddress(a.addressNet));
        details_.setItemText(row, 1, plat::dottedAddress(a.maskNet));
        details_.setItemText(row, 2, a.name);
        details_.setItemText(row, 3, explorerMacText(a.mac));
        details_.setItemText(row, 4, explorerText("%ld", static_cast<long>(a.index)));
        details_.setItemText(row, 5, a.description);
        if (a.addressNet == settings_.adapterNet && settings_.adapterNet != 0) pick = static_cast<int>(i);
    }
    // If the stored adapter is not in the list, the first one with an address is picked. Should
    // the list report this selection, the handler in createParts adopts that adapter for the
    // search.
    if (pick < 0)
        for (size_t i = 0; i < adapters_.size() && pick < 0; ++i)
            if (adapters_[i].addressNet != 0) pick = static_cast<int>(i);
    if (pick >= 0) details_.select(pick);
}

void EtExplor::showDeviceInfo(const ExplorerDevice& d) {
    // Several rows make sense for a controller alone; other devices get -1 or a dash there.
    const bool controller = d.isController();
    const int chip = d.chip();
    addRow("Company", d.data.kind);
    addRow("Mac address", d.data.mac);
    addRow("IP", d.address);
    // Bit 2 of the flags, read for chip 0 alone. For a controller with that chip, flags of 5
    // (binary 101) give "Yes" here and "Yes" for the boot mode, which is bit 0.
    addRow("Duplex", chip == 0 ? explorerYesNo((d.data.flags >> 2) & 1) : "-");
    addRow("Boot mode", explorerYesNo(controller ? d.data.flags & 1 : -1));
    addRow("Num sockets", explorerNumber(d.data.portCount));
    addRow("Base port", explorerNumber(d.data.basePort));
    addRow("Firmware Boot", d.data.bootName);
    addRow("Firmware MDP", d.data.name);
    addRow("Firmware Altera", d.data.fpgaName);
    addRow("Core S/N", explorerCoreSerial(d));
    addRow("Com version", controller ? explorerNumber(d.data.comVersion) : "-");
    addRow("Slave id", controller ? explorerNumber(d.data.slaveId) : "-");
    addRow("BG implemented", explorerYesNo(controller ? d.data.bgTask & 1 : -1));
    addRow("ET chip name", explorerChipName(chip));
}

void EtExplor::showPortInfo(int device, int port) {
    // The timer, status messages and showPorts also call this. The test keeps them from
    // overwriting the details of another item.
    if (device != selDevice_ || port != selPort_ || rootShown_) return;
    details_.deleteAllItems();
    const ExplorerDevice d = table_.device(device);
    const ExplorerPort& p = d.data.ports[static_cast<size_t>(port)];
    const ExplorerPortState& st = d.states[static_cast<size_t>(port)];
    const bool known = p.flags != ExplorerFlagsUnknown;
    // Two requests without an answer replace the rows by an error line. A port whose flags were
    // never reported is left out of this and shows "?" as its peer.
    if (known && st.pending >= 2) {
        addRow("ERROR:", "No Response!");
        details_.setRowColors(details_.count() - 1, ExplorerNoResponseText, ExplorerNoResponseBack);
        return;
    }
    std::string peer = "?";
    if (known && p.peerNet == 0) peer = "None";
    if (known && p.peerNet != 0) {
        peer = explorerText("%s:%hu", plat::dottedAddress(p.peerNet).c_str(), p.peerPort);
        const auto local = localAddresses();
        if (std::find(local.begin(), local.end(), p.peerNet) != local.end()) peer += " (* this computer)";
    }
    addRow("Connected to", peer);
    addRow("Protocol", (p.flags & explorerPortUdpFlag) != 0 || d.chip() == 0 ? "UDP" : "TCP");
    const auto& s = st.state;
    // Reads two status bytes, low byte first: 0x88 followed by 0x13 gives 0x1388, which is 5000.
    auto u16 = [&](size_t at) { return static_cast<long>(s[at] | (s[at + 1] << 8)); };
    // A port number of 0 means that the table holds no status for this port, so the rows below
    // would have nothing to show.
    if (u16(0) == 0) return;
    addRow("Port", explorerNumber(u16(0)));
    addRow("Tr buffer size", explorerNumber(u16(2)));
    addRow("Rc buffer size", explorerNumber(u16(4)));
    addRow("Packet timeout  (sdelans_t)", explorerNumber(u16(6)));
    addRow("Packet min size (soc_min_trpac)", explorerNumber(u16(8)));
    addRow("slock", explorerNumber(s[10]));
    // Byte 11 is labelled by chip: "guiactive" for any chip other than 0, "dis_msg" for chip 0.
    addRow(d.chip() != 0 ? "guiactive" : "dis_msg", explorerNumber(s[11]));
    addRow("port slave id", explorerText("0x%0x", static_cast<unsigned>(s[12])));
}

void EtExplor::requestPortState() {
    if (selDevice_ < 0 || selPort_ < 0) return;
    const ExplorerDevice d = table_.device(selDevice_);
    const uint32_t key = d.portKeys[static_cast<size_t>(selPort_)];
    // Without a key the port has no tree item yet, and without an address there is nowhere to
    // send. Such a call is not counted as a request either.
    if (key == 0 || d.addressNet == 0) return;
    socket_.sendToAddress(
        udpPortStatusRequest(static_cast<uint16_t>(selPort_), static_cast<uint16_t>(selDevice_), key),
        d.addressNet, UdpDevicePort);
    // Counts a request as open. timerTick and showPortInfo take a count of 2 as "no response".
    table_.countRequest(selDevice_, selPort_);
}

void EtExplor::updateToolbar() {
    const ExplorerDevice d = selDevice_ >= 0 ? table_.device(selDevice_) : ExplorerDevice{};
    // An emptied slot counts as no device. The refresh and boot-holding buttons are not touched
    // here and stay usable without a selection.
    const ExplorerToolbar t =
        explorerToolbar(selDevice_ >= 0 && !d.address.empty() ? &d : nullptr, selPort_, driver_ != nullptr);
    toolBar_.setEnabled(ExplorerCmdTest, t.test);
    toolBar_.setEnabled(ExplorerCmdBoot, t.boot);
    toolBar_.setEnabled(ExplorerCmdNewIp, t.newIp);
    toolBar_.setEnabled(ExplorerCmdNormal, t.normal);
    toolBar_.setEnabled(ExplorerCmdConnect, t.connect);
    toolBar_.setEnabled(ExplorerCmdConnectDb, t.connectDb);
    toolBar_.setEnabled(ExplorerCmdBreak, t.breakLink);
    status_.setText(0, selDevice_ >= 0 ? d.address : std::string());
    status_.setText(1, selDevice_ >= 0 ? explorerDeviceText(d) : std::string());
}

bool EtExplor::bootHolding() const {
    // The button's own state is the one record of this option; updateDevice asks for it whenever a
    // device reports.
    return toolBar_.isChecked(static_cast<int>(ExplorerCmdBootHolding));
}

// ---- adapters ---------------------------------------------------------------------------------

void EtExplor::selectAdapter(int row) {
    if (row < 0 || row >= static_cast<int>(adapters_.size())) return;
    // A single use: the next pick of the same adapter does nothing again.
    adapterRefresh_ = false;
    const NetworkAdapterEntry a = adapters_[static_cast<size_t>(row)];
    settings_.adapterNet = a.addressNet;
    // Without this the old connection could come back by itself beside the new one.
    socket_.setAutoReconnect(false);
    socket_.closeAll();
    connectSocket();
    // The chosen address stays in the settings, so refresh() keeps trying to connect through this
    // adapter on later timer ticks.
    if (!socket_.linkUp()) {
        tree_.setItemText(root_, ExplorerRootText);
        printRed("The search cannot use " + a.name);
        return;
    }
    tree_.setItemText(root_,
                      explorerText("(%s) %s ", plat::dottedAddress(a.addressNet).c_str(), ExplorerRootText));
    table_.refresh(); // the answered flags start again for the new path
    refresh();
}

void EtExplor::printRed(const std::string& text) {
    core_.output().printLine(text.c_str(), explorerRed, 2);
}

// ---- actions ----------------------------------------------------------------------------------

void EtExplor::setVariable(const ExplorerDevice& d, const char* name, uint32_t value) {
    // Stays -1 when there is no driver, no database or no such variable for the device's slave.
    // Each of these ends in the red message, and nothing is sent.
    int32_t address = -1;
    if (driver_ != nullptr)
        driver_->withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) return;
            std::string n = name;
            int kind = 0, access = 0, index = 0;
            if (db->lookupVarByName(n, d.data.slaveId, kind, address, access, index) < 0) address = -1;
        });
    if (address < 0) {
        printRed(
            explorerText("Variable '%s' not found for slave %d", name, static_cast<int>(d.data.slaveId)));
        return;
    }
    // Sent after the database callback has returned; only the address found is carried out of it.
    socket_.sendToAddress(udpSetVarRequest(d.addressNet, static_cast<uint32_t>(address), value), d.addressNet,
                          UdpDevicePort);
}

void EtExplor::sendTestMessage() {
    if (selDevice_ < 0) return;
    const ExplorerDevice d = table_.device(selDevice_);
    // The core learns the message size before the first one leaves, so an answer cannot arrive
    // ahead of it.
    core_.setTest(explorerTestBytes);
    for (int i = 0; i < explorerTestRepeat; ++i)
        socket_.sendToAddress(udpTestRequest(explorerTestBytes), d.addressNet, UdpDevicePort);
}

void EtExplor::bootDevice() {
    if (selDevice_ < 0) return;
    // A copy, so the device asked about is the one reset, even if the table changes while the
    // question is open. The second button, Cancel, is the default.
    const ExplorerDevice d = table_.device(selDevice_);
    const std::string text =
        explorerText("Are you sure you want to Boot: %s, ip=%s", d.data.name.c_str(), d.address.c_str());
    if (plat::userPrompt().messageBox(text, "Confirm",
                                      plat::MbOkCancel | plat::MbIconWarning | plat::MbDefButton2 |
                                          plat::MbTopmost) != plat::IdOk)
        return;
    setVariable(d, "sw_reset", 1);
}

void EtExplor::normalMode() {
    if (selDevice_ < 0) return;
    // Sets "comreboot" without a question, unlike bootDevice.
    setVariable(table_.device(selDevice_), "comreboot", 1);
}

void EtExplor::connectApplication() {
    if (driver_ == nullptr || selDevice_ < 0 || selPort_ < 0) return;
    const ExplorerDevice d = table_.device(selDevice_);
    const int chip = d.chip();
    const ExplorerPort& p = d.data.ports[static_cast<size_t>(selPort_)];
    // Chip 0 is reached by UDP, chip 1 by what the port's flag says, and any other chip by TCP.
    const int protocol = chip == 0   ? SocketUdp
                         : chip == 1 ? ((p.flags & explorerPortUdpFlag) != 0 ? SocketUdp : SocketTcp)
                                     : SocketTcp;
    // The ports of a device are numbered upwards from its base port: with base port 5000, port 2
    // is reached at 5002.
    driver_->connectEthernet(d.address, d.data.basePort + selPort_, driver_->activeSetup().localPort,
                             protocol, 0);
    driver_->sendSetupToRelayClients();
    refresh();
}

void EtExplor::connectWithDatabase() {
    if (driver_ == nullptr || selDevice_ < 0) return;
    const ExplorerDevice d = table_.device(selDevice_);
    // Copied out of the callback, so the file test, the question and selectDatabase run after it
    // has returned. The file name is appended directly, so the directory must end with its
    // separator.
    std::string root;
    driver_->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) root = db->rootDir();
    });
    // A name that is no plain file name (a device may call itself
    // "../../x") is looked for nowhere.
    const std::string name = explorerDatabaseName(d);
    // Used in the question alone, where it may show the device's raw name; the file actually
    // looked up is built from the checked name.
    const std::string file = (d.data.basePort == UdpPlainPort ? d.data.kind : d.data.name) + ".xnr";
    if (!name.empty() && plat::fileExists(root + name + ".xnr")) {
        driver_->selectDatabase(root, name + ".xnr");
    } else {
        const std::string text = explorerText(
            "Not found configuration file '%s' in directory '%s'\n Continue?", file.c_str(), root.c_str());
        if (plat::userPrompt().messageBox(text, "No found configuration file",
                                          plat::MbYesNo | plat::MbIconWarning | plat::MbDefButton2) !=
            plat::IdYes)
            return;
    }
    // Reached with the new database, or with the present one when the user chose to go on without
    // a matching file.
    connectApplication();
}

void EtExplor::breakConnection() {
    if (selDevice_ < 0 || selPort_ < 0) return;
    const ExplorerDevice d = table_.device(selDevice_);
    const ExplorerPort& p = d.data.ports[static_cast<size_t>(selPort_)];
    // The actual port number, base port plus index, cut to 16 bits. The request names the
    // connection by it and not by the index.
    const auto port = static_cast<unsigned short>(d.data.basePort + selPort_);
    const std::string text =
        explorerText("Are you sure you want to break connection:\n %s:%hu <--> %s:%hu", d.address.c_str(),
                     port, plat::dottedAddress(p.peerNet).c_str(), p.peerPort);
    if (plat::userPrompt().messageBox(text, "Confirm",
                                      plat::MbOkCancel | plat::MbIconWarning | plat::MbDefButton2 |
                                          plat::MbTopmost) != plat::IdOk)
        return;
    socket_.sendToAddress(udpCloseRequest(port, 1), d.addressNet, UdpDevicePort);
    refresh();
}

void EtExplor::openNewIpDialog() {
    // There is one dialog at a time; a second request brings the open one to the front.
    if (newIp_ && newIp_->alive()) {
        newIp_->setForeground();
        return;
    }
    if (selDevice_ < 0) return;
    // The dialog remembers the slot selected now. The selection may change later without changing
    // the device it is meant for.
    newIp_ = std::make_unique<DLGsetNewIp>(*this, selDevice_);
    if (!newIp_->open()) {
        newIp_.reset();
        plat::userPrompt().messageBox("Fail to open the DLGsetNewIp window", "Error",
                                      plat::MbOk | plat::MbIconError);
        return;
    }
    // Done last, once the dialog is open: ExplorerNewIpDone, which the dialog posts, is what
    // enables this window again.
    enable(false);
}

void EtExplor::sendNewIp(int device, const std::string& address, uint16_t basePort) {
    const ExplorerDevice d = table_.device(device);
    // The device may have left the table while the dialog was open.
    if (d.address.empty()) return;
    // Sent as a broadcast that carries the present address next to the new one, so the request
    // itself says which device is meant.
    socket_.sendToAddress(udpNewIpRequest(parseIpText(d.address), parseIpText(address), basePort),
                          explorerBroadcast, UdpDevicePort);
    {
        // The device answers at its new address as a new device.
        table_.forget(device);
    }
    // The old entry goes from the tree as it went from the table, and the refresh that follows
    // searches again so the device can show up anew.
    removeDeviceItem(device);
    refresh();
}

void EtExplor::onCommand(unsigned id) {
    switch (id) {
    case ExplorerCmdRefresh:
        onRefresh();
        break;
    case ExplorerCmdTest:
        sendTestMessage();
        break;
    case ExplorerCmdBoot:
        bootDevice();
        break;
    case ExplorerCmdNormal:
        normalMode();
        break;
    case ExplorerCmdConnect:
        connectApplication();
        break;
    case ExplorerCmdConnectDb:
        connectWithDatabase();
        break;
    case ExplorerCmdBreak:
        breakConnection();
        break;
    case ExplorerCmdNewIp:
        openNewIpDialog();
        break;
    // The boot-holding button ends here too: it needs no action, since the tool bar keeps its
    // checked state and bootHolding() reads it.
    default:
        break;
    }
}

// Gives 0, the "no item" value, for a slot outside the table or one without an item.
plat::TreeItem EtExplor::deviceItem(int device) const {
    return device >= 0 && device < ExplorerDeviceMax ? deviceItems_[static_cast<size_t>(device)] : 0;
}

plat::TreeItem EtExplor::portItem(int device, int port) const {
    if (device < 0 || device >= ExplorerDeviceMax || port < 0 || port >= ExplorerPortMax) return 0;
    return portItems_[static_cast<size_t>(device)][static_cast<size_t>(port)];
}

plat::LResult EtExplor::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate:
        createParts();
        return 0;
    case plat::WmSize:
        placeParts();
        return 0;
    case plat::WmLButtonDown:
    case plat::WmLButtonUp:
    case plat::WmMouseMove:
    case plat::WmCaptureChanged:
        onSplitterMouse(msg, plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        // A lost capture is also passed to the base window; the other mouse messages end here.
        if (msg != plat::WmCaptureChanged) return 0;
        break;
    case plat::WmTimer:
        if (wParam == explorerTimer) timerTick();
        return 0;
    case plat::WmCommand:
        onCommand(static_cast<unsigned>(plat::loWord(wParam)));
        return 0;
    case ExplorerMsgNew:
    case ExplorerMsgChanged:
        // Cleared before the update, so the core may post the next one and refresh() works again.
        core_.pendingUpdate.store(0);
        updateDevice(static_cast<int>(wParam), msg == ExplorerMsgNew);
        return 0;
    case ExplorerMsgPortState: {
        core_.pendingUpdate.store(0);
        // Packed like the tree's item data, with the slot in the low word and the port in the high
        // word. The state itself is already in the table.
        const auto where = static_cast<uint32_t>(lParam);
        const int device = static_cast<int>(where & 0xFFFF);
        const int port = static_cast<int>(where >> 16);
        if (device == selDevice_ && port == selPort_) showPortInfo(device, port);
        return 0;
    }
    case ExplorerNewIpDone:
        // Enabled before the dialog is destroyed, so that this window can become active when the
        // dialog goes.
        enable(true);
        if (newIp_) {
            if (newIp_->alive()) newIp_->destroy();
            newIp_.reset();
        }
        return 0;
    case plat::WmClose:
        // Runs while the window and its panes still exist, since the terminal state and the
        // placement are read from them. The base window then carries out the closing.
        closeExplorer();
        break;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

// ---- the new-IP dialog ------------------------------------------------------------------------

DLGsetNewIp::DLGsetNewIp(EtExplor& explorer, int device) : explorer_(explorer), device_(device) {}

// Fills the fields with the device's present address and base port. Returns false when the window
// cannot be created, and the explorer then stays enabled.
bool DLGsetNewIp::open() {
    explorerRegisterClass(explorerNewIpClassName, explorerNewIpColour);
    plat::CreateParams p;
    p.className = explorerNewIpClassName;
    p.title = "Set temporary new IP";
    p.style = plat::WsOverlappedWindow;
    p.rect = {300, 300, 600, 450};
    if (!create(p)) return false;
    const ExplorerDevice d = explorer_.table().device(device_);
    static const char* const captions[] = {"New IP:", "New base port:"};
    for (int i = 0; i < 2; ++i) {
        auto label = std::make_unique<plat::Button>();
        plat::CreateParams lp;
        lp.style = plat::WsChild | plat::WsVisible;
        lp.parent = this;
        // The rows are 25 apart: the second caption spans 35 to 51, level with the port field
        // below.
        lp.rect = {10, 10 + 25 * i, 115, 26 + 25 * i};
        lp.title = captions[i];
        label->create(lp, plat::Button::Push);
        label->setText(captions[i]);
        // The captions are buttons used as plain text, so they are disabled to keep them from
        // being pressed.
        label->enable(false);
        labels_[static_cast<size_t>(i)] = std::move(label);
    }
    plat::CreateParams e;
    e.style = plat::WsChild | plat::WsVisible;
    e.parent = this;
    e.rect = {120, 10, 280, 26};
    e.controlId = 1;
    address_.create(e);
    address_.setText(d.address);
    e.rect = {120, 35, 280, 51};
    e.controlId = 2;
    port_.create(e);
    port_.setText(explorerText("%ld", static_cast<long>(d.data.basePort)));
    plat::CreateParams b;
    b.style = plat::WsChild | plat::WsVisible;
    b.parent = this;
    b.rect = {10, 75, 110, 110};
    b.controlId = static_cast<int>(ExplorerNewIpApply);
    b.title = "Apply";
    apply_.create(b, plat::Button::Push);
    apply_.setText("Apply");
    b.rect = {130, 75, 230, 110};
    b.controlId = static_cast<int>(ExplorerNewIpCancel);
    b.title = "Cancel";
    cancel_.create(b, plat::Button::Push);
    cancel_.setText("Cancel");
    show(plat::SwShowNormal);
    setForeground();
    return true;
}

void DLGsetNewIp::apply() {
    // Text that is no number gives 0, and a value outside the range is moved to its end: 70000
    // becomes 65535.
    const long port = std::strtol(port_.text().c_str(), nullptr, 10);
    explorer_.sendNewIp(device_, address_.text(), static_cast<uint16_t>(std::clamp(port, 0L, 65535L)));
    finish();
}

void DLGsetNewIp::finish() {
    // Posted and not called, because the explorer destroys this dialog on that message and the
    // handler running here has to return first. Hiding makes the dialog vanish at once.
    if (explorer_.alive()) plat::postMessage(explorer_.id(), ExplorerNewIpDone, 0, 0);
    show(plat::SwHide);
}

plat::LResult DLGsetNewIp::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand:
        if (plat::loWord(wParam) == ExplorerNewIpApply)
            apply();
        else if (plat::loWord(wParam) == ExplorerNewIpCancel)
            finish();
        return 0;
    case plat::WmClose:
        // The message is not passed on, so the base window does not close the dialog here; the
        // explorer destroys it, as it does after Apply and Cancel.
        finish();
        return 0;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
