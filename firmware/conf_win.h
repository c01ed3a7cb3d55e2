#pragma once
// The system configuration window: the controller network as the slaves
// describe themselves (the boot firmware's name and the protected main-program
// and controller-program names in their flash) beside the system file of the
// database, with every difference marked, and the dialog that rewrites the
// system file from what the slaves report.
//
// Names read from flash become slave names and program directories, and so
// paths: only printable names without blanks, separators or ".." are
// proposed; others are shown in red and never written.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/progress_bars.h"

class COMHAND;
class UpdConfModal;

constexpr const char* ConfWinClassName = "firmclassname";
constexpr uint32_t ConfWinStyle = 0x2CF0000;
constexpr plat::Rect ConfWinRect{50, 50, 550, 400};
constexpr plat::Colorref ConfWinBackground = plat::rgb(235, 235, 235);
constexpr unsigned ConfWinRefreshMessage = 1134;
constexpr int ConfStatusUnknownCore = 507;

enum ConfCommand : int { ConfCmdClose = 1024, ConfCmdUpdate = 1025, ConfCmdRefresh = 1026 };

struct ConfigRecord {
    std::string boot;
    std::string mainProgram;
    std::string ksl; // "\\" + name, or "\\." when equal to the main-program name
    uint32_t status = 0;
    std::string errorText;
    int coreType = -1;
};

// One probe of the boot name: core type, offset from the end of its boot
// program area, and where that core keeps the two protected names.
struct ConfProbe {
    int coreType;
    uint32_t offset;
    uint32_t mainAddress;
    uint32_t kslAddress;
};
constexpr ConfProbe ConfProbes[4] = {
    {16, 12, 0x10FB000, 0x10FB010},
    {13, 12, 0x318010, 0x318020},
    {19, 6, 0x40FF800, 0x40FF808},
    {12, 12, 0xB8010, 0xB8020},
};

// True for a name that may become a slave name or a program directory.
bool confNameAcceptable(const std::string& name);
// Replaces the system file at `path` with `lines` (each followed by "\n"):
// written whole beside it, then renamed into its place, so a failure leaves
// the old file. False (the OS error shown) on failure.
bool replaceSystemFile(const std::string& path, const std::vector<std::string>& lines);

class ConfWin : public DLG_BGCOLOR {
  public:
    // `slot` (may be null) is cleared when the window closes.
    ConfWin(COMHAND& driver, ConfWin** slot);
    ~ConfWin() override;

    bool open(const std::string& title);
    void refresh();
    void openUpdateDialog();
    // Dispatches the messages waiting for this window; its close waits.
    void pumpMessages();

    const ConfigRecord& record(int slave) const { return records_[static_cast<size_t>(slave)]; }
    // The database's side of the row differs from what the slave reports.
    bool rowDiffers(int slave) const;
    bool updateEnabled() const;
    // The lines the update dialog proposes (75 characters each).
    std::vector<std::string> proposedLines() const;
    // Runs inside the update dialog's modal loop once it shows (tests act
    // on the dialog from here).
    std::function<void(UpdConfModal&)> whileDialogShows;

    void paint(plat::Dc& dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    int readName(int slave, uint32_t address, std::string& name, ConfigRecord& rec);
    bool probeSlave(int s, ConfigRecord& rec);
    void drawRow(plat::Dc& dc, int slave);
    void drawHeader(plat::Dc& dc);
    void updateButtons();

    COMHAND& driver_;
    ConfWin** slot_;
    std::array<ConfigRecord, 32> records_;
    std::string root_;
    std::string systemName_;
    std::string systemPath_;
    std::unique_ptr<ProgBar> progress_;
    bool pumping_ = false;
    bool progressShown_ = false;
    UpdConfModal* dialog_ = nullptr;
    int lowestY_ = 90;
};

class UpdConfModal : public DlgModal {
  public:
    UpdConfModal(ConfWin& owner, COMHAND& driver, std::vector<std::string> lines, std::string path);
    // "Ok": writes the system file (through a temporary file and a rename);
    // 1 ends the dialog, 0 keeps it open (nothing to write).
    int writeFile();
    const std::vector<std::string>& lines() const { return lines_; }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void onInitDialog() override;

  private:
    COMHAND& driver_;
    std::vector<std::string> lines_;
    std::string path_;
};
