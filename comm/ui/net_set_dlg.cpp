/*
 * Runs a small dialog that opens one socket either as a client, connecting to an address and port,
 * or as a server listening on a port. Commands reach windowProc, which calls the matching handler;
 * the handlers act on the shared MySocket and then let setIdle read the socket's state back into
 * the buttons and the state word. ServerModeFlag carries the chosen mode from one dialog to the
 * next, while the address history, port and window position go through a settings file. Create
 * must run before the other calls, because it builds the controls they use. Closing only hides the
 * window.
 */
#include "comm/ui/net_set_dlg.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "toolkit/os_error.h"
#include "toolkit/settings.h"
#include "toolkit/ui/window_state.h"

// Lives outside the dialog, so the next Create starts in the mode last left here; true selects
// server.
bool ServerModeFlag = false;

namespace {

constexpr const char* netSetDlgTag = "netsetdlg";
constexpr plat::Colorref NetDlgBackground = plat::rgb(212, 208, 200);
constexpr plat::Colorref NetDlgGrey = plat::rgb(100, 100, 100);
constexpr plat::Colorref NetDlgDarkBlue = plat::rgb(0, 0, 100);
constexpr plat::Colorref NetDlgRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref NetDlgBlue = plat::rgb(0, 0, 255);
constexpr int NetDlgStateChars = 20;
constexpr int NetDlgLabelChars = 60;

// The slot is the key for addButton and button(), the command is the id that arrives with
// WmCommand.
struct NetDlgButtonRow {
    int slot;
    const char* caption;
    int command;
    plat::Rect rect;
};
constexpr NetDlgButtonRow NetDlgButtons[] = {
    {0, ".", NetSetDlg::CmdHistory, {405, 33, 425, 55}},
    {1, "Connect", NetSetDlg::CmdConnect, {10, 110, 100, 135}},
    {2, "Disconnect", NetSetDlg::CmdDisconnect, {115, 110, 205, 135}},
    {3, "Cancel", NetSetDlg::CmdCancel, {220, 110, 310, 135}},
    {4, "Close", NetSetDlg::CmdClose, {325, 110, 415, 135}},
};

struct NetDlgStateRow {
    const char* word;
    plat::Colorref colour;
};
// Indexed by the state number, so the order matters: 0 blank, 1 waiting, 2 closed, 3 connected, 4
// listening. A new state also needs the upper limit in setState raised.
constexpr NetDlgStateRow NetDlgStates[] = {
    {"", plat::Black},       {"Wait ...", NetDlgDarkBlue}, {"Disconnect", NetDlgRed},
    {"Connect", NetDlgBlue}, {"Listen", NetDlgDarkBlue},
};

// A field "holds something" when it has a letter, a digit or an underscore.
bool netDlgHoldsWord(const std::string& text) {
    // The cast is needed because isalnum is undefined for negative char values. " . " holds
    // nothing and gets the default, "a.b" is kept.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

} // namespace

NetSetDlg::NetSetDlg(MySocket& socket) : DLG_BGCOLOR(nullptr, NetDlgBackground), socket_(socket) {}

NetSetDlg::~NetSetDlg() {
    // Takes back the pointer that Create gave the socket before any control goes away, so the
    // socket no longer refers to a dialog being destroyed.
    socket_.setDialog(nullptr);
    history_.reset();
    server_.reset();
    client_.reset();
}

bool NetSetDlg::Create(plat::Window* parent, bool visible) {
    plat::CreateParams p;
    p.className = NetSetDlgClass;
    p.title = NetSetDlgTitle;
    p.style = plat::WsCaption;
    p.rect = {100, 100, 100 + NetSetDlgWidth, 100 + NetSetDlgHeight};
    p.parent = parent;
    if (!BaseDLG::Create(p)) {
        showOsError("Fail to create net setup dialog", 0);
        return false;
    }
    // The order counts from here: the mode needs the radio buttons from layOut, setIdle needs the
    // mode because the state word depends on it, and loadSettings fills controls that must already
    // exist.
    layOut();
    socket_.setDialog(this);
    if (ServerModeFlag)
        selectServer();
    else
        onClient();
    setIdle();
    loadSettings();
    setClientSize(this, NetSetDlgWidth, NetSetDlgClientHeight, false);
    if (visible) show(plat::SwShow);
    // The stored history supplies the address first; the defaults below fill in only where no
    // usable text was loaded, so saved values win.
    if (history_->count() > 0) {
        std::string row;
        if (history_->getRow(history_->getCurrent(), row) >= 0) addressField()->setText(row);
    }
    if (!netDlgHoldsWord(addressField()->text)) addressField()->setText("localhost");
    if (!netDlgHoldsWord(portField()->text)) portField()->setText("4000");
    invalidate(true);
    return true;
}

void NetSetDlg::layOut() {
    addLabel(std::make_unique<STRW>("Address( URL):              Port:", 10, 15, NetDlgGrey, AlignLeft,
                                    NetDlgBackground, NetDlgLabelChars, nullptr));
    auto port = std::make_unique<TextButton>(this, plat::Black, 0, 0, plat::White);
    port->place(290, 10, 400, 28, true);
    portField_ = addField(std::move(port));
    auto address = std::make_unique<TextButton>(this, plat::Black, 0, 0, plat::White);
    address->place(10, 33, 400, 51, true);
    addressField_ = addField(std::move(address));
    addItem(std::make_unique<STRECT>(plat::Rect{190, 60, 340, 90}, 1, true));
    stateLabel_ = addLabel(std::make_unique<STRW>("", 200, 70, plat::Black, AlignLeft, NetDlgBackground,
                                                  NetDlgStateChars, nullptr));
    for (const auto& b : NetDlgButtons)
        if (addButton(b.slot, plat::Black, b.caption, plat::WsChild | plat::WsVisible, b.rect, this,
                      b.command) != 0)
            logDebug(netSetDlgTag, "button %d not created", b.command);
    // Returns an empty pointer when the button can't be created, which is why the users of server_
    // and client_ test for null.
    const auto makeRadio = [this](const char* caption, int command, const plat::Rect& r) {
        auto radio = std::make_unique<plat::Button>();
        plat::CreateParams p;
        p.title = caption;
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = r;
        p.parent = this;
        p.controlId = command;
        if (!radio->create(p, plat::Button::Radio)) return std::unique_ptr<plat::Button>();
        radio->setFont(font());
        return radio;
    };
    server_ = makeRadio("Server", CmdServer, {10, 60, 80, 85});
    client_ = makeRadio("Client", CmdClient, {10, 80, 80, 105});
    // The list covers the radio buttons and the state frame, so it is brought up on demand by
    // showHistory and hidden again after a pick.
    history_ = std::make_unique<ListBox>(plat::Black, NetSetupHistoryMax, ListLightBlue, DialogListRowWidth);
    history_->hScrollBar = 0;
    if (!history_->create("lbwin", {10, 60, 390, 120}, this, CmdHistoryPick))
        logDebug(netSetDlgTag, "history list not created");
}

CButtonColor* NetSetDlg::commandButton(Command c) const {
    // A command without a row in the table, such as CmdServer, gives null, and enableButton then
    // does nothing.
    for (const auto& b : NetDlgButtons)
        if (b.command == c) return button(b.slot);
    return nullptr;
}

void NetSetDlg::enableButton(Command c, bool on) {
    if (CButtonColor* b = commandButton(c)) b->enable(on);
}

bool NetSetDlg::serverChecked() const {
    return server_ != nullptr && server_->isChecked();
}

std::string NetSetDlg::stateWord() const {
    const STRW* l = label(stateLabel_);
    return l != nullptr ? l->text : std::string();
}

void NetSetDlg::setState(int state) {
    // A number outside 0 to 4 becomes 0, which keeps the table lookup below in range.
    state_ = state >= 0 && state <= 4 ? state : 0;
    // A server shows only whether it listens.
    const int shown = serverChecked() && state_ < 4 ? 0 : state_;
    if (STRW* l = label(stateLabel_))
        l->setTextColor(NetDlgStates[shown].word, NetDlgStates[shown].colour, this);
}

// Connect and Disconnect are always opposites here. A closed socket gives state 2, an open one 4
// for a server and 3 for a client.
void NetSetDlg::setOpen(bool open) {
    enableButton(CmdConnect, !open);
    enableButton(CmdDisconnect, open);
    setState(!open ? 2 : serverChecked() ? 4 : 3);
}

void NetSetDlg::setBusy() {
    setState(1);
    // For a client Connect stays enabled during the attempt; a further press ends at the
    // connecting_ test in onConnect.
    enableButton(CmdConnect, !serverChecked());
    enableButton(CmdDisconnect, false);
    enableButton(CmdCancel, true);
}

void NetSetDlg::setIdle() {
    enableButton(CmdConnect, true);
    enableButton(CmdCancel, false);
    // Comes last because it settles Connect again: with an open socket the button enabled above is
    // disabled at once.
    setOpen(socket_.isOpen());
}

void NetSetDlg::onConnect() {
    // Commands can arrive while connectTo is still running, and this stops a second attempt from
    // starting inside the first.
    if (connecting_) return;
    // atoi reads the leading digits, so "4000" gives 4000 and text without a number gives 0.
    const int port = std::atoi(portField()->text.c_str());
    if (!serverChecked()) {
        ServerModeFlag = false;
        // Copied before the call, so the history receives the address that was actually tried even
        // if the field changes meanwhile.
        const std::string address = addressField()->text;
        setBusy();
        connecting_ = true;
        socket_.connectTo(address, port, 1, 0, SocketTcp, SocketFramed);
        connecting_ = false;
        // onClose may have run during connectTo. The dialog is then hidden and its settings saved,
        // so the history and buttons are left alone. The object must outlive the call, since this
        // member is read after it.
        if (closed_) return;
        // Reached whether or not the connection succeeded; the outcome is taken from
        // socket_.isOpen() in setIdle.
        setListHead(history_.get(), address.c_str(), addressField_);
    } else {
        ServerModeFlag = true;
        setState(0);
        enableButton(CmdConnect, false);
        socket_.listenOn(port);
    }
    setIdle();
}

void NetSetDlg::onDisconnect() {
    // The socket is in the middle of its connect: that ends it first.
    if (connecting_) {
        onCancel();
        return;
    }
    ServerModeFlag = false;
    socket_.closeAll();
    setIdle();
}

void NetSetDlg::onCancel() {
    socket_.cancelBlockingCall();
}

void NetSetDlg::onClose() {
    // Ends a connect in progress first, so that the waiting onConnect can return and find closed_
    // set.
    onCancel();
    if (closed_) return;
    // Set before the remaining steps, so a second close only repeats the cancel and doesn't save
    // again.
    closed_ = true;
    saveSettings();
    socket_.setDialog(nullptr);
    if (history_) history_->show(plat::SwHide);
    show(plat::SwHide);
}

// Adjusts only the address field and history button, as a listening socket needs just the port.
// The flag and radio buttons are set by selectServer.
void NetSetDlg::onServer() {
    enableButton(CmdHistory, false);
    if (TextButton* a = addressField()) {
        a->readOnly = 1;
        a->invalidate();
    }
}

// Leaves ServerModeFlag alone: Create calls this when the flag is already false, and the command
// handler clears it beforehand.
void NetSetDlg::onClient() {
    if (server_) server_->setChecked(false);
    if (client_) client_->setChecked(true);
    enableButton(CmdHistory, true);
    if (TextButton* a = addressField()) {
        a->readOnly = 0;
        a->invalidate();
    }
}

void NetSetDlg::selectServer() {
    ServerModeFlag = true;
    if (server_) server_->setChecked(true);
    if (client_) client_->setChecked(false);
    onServer();
}

void NetSetDlg::showHistory() {
    if (!history_) return;
    // The same area as at creation, here as width and height: 390 - 10 = 380 and 120 - 60 = 60.
    history_->setPlacement(10, 60, 380, 60, false);
    history_->showAtOwner();
}

void NetSetDlg::loadSettings() {
    // Takes the furthest right and bottom edges of all screens: two 1920 wide screens side by
    // side, with right edges 1920 and 3840, give 3840.
    int width = 0, height = 0;
    const std::vector<plat::Rect> screens = plat::screenRects();
    for (const auto& s : screens) {
        width = std::max(width, s.right);
        height = std::max(height, s.bottom);
    }
    NetSetupState state;
    // Without a readable file the position, history and port stay as they are, and Create supplies
    // the defaults.
    if (!loadNetSetupFile(width, height, state)) return;
    if (state.havePosition)
        moveWindow({state.left, state.top, state.left + NetSetDlgWidth, state.top + NetSetDlgHeight});
    for (size_t i = 0; i < state.history.size(); ++i)
        history_->setRow(static_cast<int>(i), state.history[i].c_str());
    if (state.havePort) portField()->setText(state.port);
}

void NetSetDlg::saveSettings() {
    NetSetupState state;
    const plat::Rect r = windowRect();
    state.left = r.left;
    state.top = r.top;
    for (int i = 0; history_ && i < history_->count(); ++i) {
        std::string row;
        if (history_->getRow(i, row) >= 0) state.history.push_back(row);
    }
    state.port = portField()->text;
    const std::vector<uint8_t> bytes = encodeNetSetupFile(state);
    plat::RawFile f = openSettingsFileForWrite(NetSetupFileName);
    // The steps stop at the first failure, and close is tested too because a write error may only
    // show there. A failure is logged and closing goes on.
    if (!f.valid() || !f.write(bytes.data(), bytes.size()) || !f.close())
        logWarn(netSetDlgTag, "\"%s\" could not be written", NetSetupFileName);
}

plat::LResult NetSetDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand:
        switch (plat::loWord(wParam)) {
        case CmdConnect:
            onConnect();
            return 0;
        case CmdDisconnect:
            onDisconnect();
            return 0;
        case CmdCancel:
            onCancel();
            return 0;
        case CmdClose:
            onClose();
            return 0;
        case CmdServer:
            selectServer();
            return 0;
        case CmdClient:
            ServerModeFlag = false;
            onClient();
            return 0;
        case CmdHistory:
            showHistory();
            return 0;
        default:
            break;
        }
        break;
    // The history list sends its pick as a message of its own, with the id given in layOut, so it
    // is handled beside WmCommand and not inside it.
    case CmdHistoryPick:
        takeListSelection(history_.get(), addressField_);
        if (history_) history_->show(plat::SwHide);
        return 0;
    // Nobody else closes this dialog: Escape and the close box come here.
    case plat::WmClose:
        onClose();
        return 0;
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}
