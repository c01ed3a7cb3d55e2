#pragma once
// The firmware verification windows:
//   MsgVerSlWin, the small progress window of a verification ("Slave:",
//     "Name:", "Stop");
//   FirmWin, "(%s) verify database with firmware's": a tree of the slaves
//     whose icons tell how their firmware compares with the database's load
//     files, the comparison pane MsgVersionWin of the selected slave, and a
//     status bar with the slave's program directories. With "Enable change
//     configuration" the tree also edits the slaves' names and program
//     directories in the system file.
//
// The verification itself is the driver's (comm/firmware_verify.h); these
// windows only read its per-slave results. GUI thread only.
#include <array>
#include <memory>
#include <string>

#include "comm/firmware_verify.h"
#include "platform/gui/controls.h"
#include "toolkit/ui/drawn_dialog.h"

class COMHAND;
class FirmWin;

constexpr const char* FirmWinClassName = "firmclassname";
constexpr uint32_t FirmWinStyle = 0x2CF0000;
constexpr plat::Rect FirmWinRect{50, 50, 550, 400};
constexpr plat::Colorref FirmPaneBackground = plat::rgb(235, 235, 235);
constexpr unsigned FirmWinFrontMessage = 1124;
constexpr unsigned FirmWinVerifyMessage = 1134;
constexpr int FirmTreeWidth = 140;
constexpr int FirmStatusHeight = 20;
constexpr int FirmEditIcon = 39;
constexpr int FirmLabelChars = 24;
constexpr int FirmEditChars = 30;
constexpr intptr_t FirmNameItemBit = 0x80000000;
constexpr intptr_t FirmDirItemBit = 0x40000000;

// Posts 1134 (verify again) to the window; any thread. The posts are
// counted, so that a verification drops one more that waits behind it.
bool postFirmWinVerify(plat::WindowId window);

enum FirmCommand : int {
    FirmCmdClose = 1024,
    FirmCmdLoad = 1025,
    FirmCmdRefresh = 1026,
    FirmCmdChangeConfig = 1034,
};

// What a slave's record says against its files.
struct FirmCounts {
    int errors = 0;
    int missing = 0;
    int differing = 0;
    int presentKinds = 0;
};
// hasKsl: the slave has the controller-program variables; hasAppl: an
// application FPGA.
FirmCounts countFirmwareDifferences(const FirmwareCheckResult& r, bool hasKsl, bool hasAppl);
// The tree icon of a slave: 11 errors, 12 missing, 14 missing and
// differing, 13 differing, 10 equal; 10 more in boot mode without errors.
int firmSlaveIcon(const FirmCounts& c, bool boot);

// ---- the progress window -------------------------------------------------------------------------
class MsgVerSlWin : public DLG_BGCOLOR {
  public:
    explicit MsgVerSlWin(COMHAND& driver);
    bool create(bool visible);
    void showSlave(int slave, int attempt);
    // 1 when the user asked to stop ("Stop" or Esc), after dispatching the
    // window's waiting messages.
    int checkAbort();
    void stop() { stopped_ = true; }
    // The verification closes the window with 1; the user cannot.
    void closeByVerification();
    bool stopped() const { return stopped_; }
    std::string slaveLine() const;

    void paint(plat::Dc& dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    COMHAND& driver_;
    int slave_ = -1;
    int attempt_ = 0;
    bool stopped_ = false;
    bool escape_ = false;
};

// ---- the comparison pane -------------------------------------------------------------------------
class MsgVersionWin : public DLG_BGCOLOR {
  public:
    MsgVersionWin(COMHAND& driver, FirmWin& owner);
    bool create(plat::Window* parent, const plat::Rect& rect);
    void setSlave(int slave);
    int slave() const { return slave_; }
    bool changeConfig() const;
    void setChangeConfig(bool on);
    // Redraws the boot-state line only.
    void showBootState();
    // The texts and colours of the last paint (tests): each as "x,y:text".
    const std::vector<std::pair<std::string, plat::Colorref>>& drawn() const { return drawn_; }
    bool drawnText(const std::string& text, plat::Colorref* colour = nullptr) const;
    // The distance between the rows of a kind's block, at least the font's
    // height, and between the blocks.
    int rowPitch() const;
    int kindPitch() const;

    void paint(plat::Dc& dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    int drawKind(plat::Dc& dc, int block, const char* title, int firstFile, int fileCount);
    void drawFileColumn(plat::Dc& dc, int file, int column, int t, int block);
    void drawLabel(plat::Dc& dc, int x, int y, const std::string& s, plat::Colorref colour);
    void drawBootState(plat::Dc& dc);

    COMHAND& driver_;
    FirmWin& owner_;
    int slave_ = -1;
    int y_ = 50;
    int differences_ = 0;
    std::unique_ptr<plat::Button> changeBox_;
    std::vector<std::pair<std::string, plat::Colorref>> drawn_;
};

// ---- the verification window ---------------------------------------------------------------------
class FirmWin : public DLG_BGCOLOR {
  public:
    // `slot` (may be null) is cleared when the window closes.
    FirmWin(COMHAND& driver, FirmWin** slot);
    ~FirmWin() override;

    bool open(const std::string& title);
    void fillTree();
    void showSlave(int slave);
    // Label edits of the name and directory children: whether `item` may be
    // edited, and the end of an edit (an empty text changes nothing). 1 the
    // system file was written, 0 nothing to do, -1 refused (a name that
    // cannot become a file name) or not written.
    bool beginLabelEdit(plat::TreeItem item);
    int endLabelEdit(plat::TreeItem item, const std::string& text);
    // The timer's work: follows the slaves' boot state.
    void followBootStates();

    // ---- what the window shows (tests) ---------------------------------------------------
    plat::TreeView& tree() { return tree_; }
    MsgVersionWin& pane() { return *pane_; }
    plat::StatusBar& statusBar() { return status_; }
    plat::TreeItem slaveItem(int slave) const { return items_[static_cast<size_t>(slave)]; }
    // The editable children (with "Enable change configuration"), 0 otherwise.
    plat::TreeItem nameItem(int slave) const { return nameItems_[static_cast<size_t>(slave)]; }
    plat::TreeItem dirItem(int slave) const { return dirItems_[static_cast<size_t>(slave)]; }
    plat::TreeItem rootItem() const { return root_; }
    int slaveIcon(int slave) const { return icons_[static_cast<size_t>(slave)]; }
    int rootIcon() const { return rootIcon_; }
    const FirmCounts& counts(int slave) const { return counts_[static_cast<size_t>(slave)]; }
    // The verification's record of the slave as the window keeps it.
    const FirmwareCheckResult& result(int slave) const { return results_[static_cast<size_t>(slave & 31)]; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void layOut();
    void onSelect(plat::TreeItem item);
    void onActivate(plat::TreeItem item);
    void finishEditor(bool keep);
    void refreshResults();

    COMHAND& driver_;
    FirmWin** slot_;
    plat::TreeView tree_;
    plat::StatusBar status_;
    std::unique_ptr<MsgVersionWin> pane_;
    std::unique_ptr<plat::Edit> editor_;
    plat::TreeItem editing_ = 0;
    plat::TreeItem root_ = 0;
    std::array<plat::TreeItem, 32> items_{};
    std::array<plat::TreeItem, 32> nameItems_{};
    std::array<plat::TreeItem, 32> dirItems_{};
    std::array<int, 32> icons_{};
    std::array<FirmCounts, 32> counts_{};
    std::array<FirmwareCheckResult, 32> results_{};
    int rootIcon_ = 0;
    int height_ = 200;
};
