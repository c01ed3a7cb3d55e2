#pragma once
// The network setup dialog of a socket terminal: server or client, address
// and port; Connect, Disconnect, Cancel (of a waiting connect) and Close.
// The addresses connected to before are kept in a history list and, with the
// dialog's place and the port, in "socdlg.sav".
//
// The dialog has no owner to ask for its close: Escape, the close box and
// "Close" close it themselves (saving the file and telling the socket), and
// the terminal that opened it deletes it later. GUI thread only.
#include <memory>

#include "comm/my_socket.h"
#include "comm/net_setup_file.h"
#include "toolkit/ui/drawn_dialog.h"

constexpr const char* NetSetDlgTitle = " QUORVEX soc drive 2.09";
constexpr const char* NetSetDlgClass = "dlgsocwin";
constexpr int NetSetDlgWidth = 450;
constexpr int NetSetDlgHeight = 170;
constexpr int NetSetDlgClientHeight = 145;

// Shared by every setup dialog of the program: the last choice of the radio
// buttons (false: client).
extern bool ServerModeFlag;

class NetSetDlg : public DLG_BGCOLOR, public SocketDialogView {
  public:
    enum Command : int {
        CmdConnect = 2024,
        CmdDisconnect = 2025,
        CmdCancel = 2026,
        CmdClose = 2027,
        CmdServer = 2124,
        CmdClient = 2125,
        CmdHistory = 14024,
        CmdHistoryPick = 15024,
    };

    // `socket` must outlive the dialog; the dialog registers itself with it.
    explicit NetSetDlg(MySocket& socket);
    ~NetSetDlg() override;

    // Builds the window at 100,100 (450 x 170) under `parent`, then the
    // controls and the saved state. Shown when `visible`.
    bool Create(plat::Window* parent, bool visible);

    // SocketDialogView: the socket's calls while it connects or listens.
    void setState(int state) override;
    void setOpen(bool open) override;
    void resetButtons() override { setIdle(); }

    void onConnect();
    void onDisconnect();
    void onCancel();
    void onClose();
    void onServer();
    void onClient();
    void selectServer();
    void showHistory();
    void setBusy();
    void setIdle();
    void loadSettings();
    void saveSettings();

    bool closed() const { return closed_; }
    // A connect started here still waits (the window's messages run meanwhile).
    bool connecting() const { return connecting_; }
    bool serverChecked() const;
    int state() const { return state_; }
    std::string stateWord() const;
    TextButton* addressField() const { return field(addressField_); }
    TextButton* portField() const { return field(portField_); }
    ListBox* historyList() const { return history_.get(); }
    CButtonColor* commandButton(Command c) const;
    plat::Button* radio(bool server) const { return server ? server_.get() : client_.get(); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void layOut();
    void enableButton(Command c, bool on);

    MySocket& socket_;
    int addressField_ = -1;
    int portField_ = -1;
    int stateLabel_ = -1;
    int state_ = 0;
    bool closed_ = false;
    bool connecting_ = false;
    std::unique_ptr<plat::Button> server_;
    std::unique_ptr<plat::Button> client_;
    std::unique_ptr<ListBox> history_;
};
