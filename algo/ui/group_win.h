#pragma once
// The sub-block window: an editor window on the inside of a sub-block
// element, top-level and hidden until the element opens it (after its
// password, when one guards it). It keeps the element's window rectangle
// while the user moves or sizes it, closes with a short animation into the
// element, and passes the file, mode and compile commands to the editor
// above it, so a command given in any nested window acts on the top editor.
//
// GUI thread only.
#include <memory>
#include <string>

#include "algo/ui/base_simu_win.h"
#include "toolkit/ui/drawn_dialog.h"

class VGROUP;

constexpr const char* AlgGroupClassName = "algClG";
constexpr uint32_t AlgGroupWindowStyle = 0x06CF0000u;
constexpr unsigned AlgGroupCloseTimer = 7;
constexpr unsigned AlgGroupCloseMs = 50;

// "Need password to open subblock": the entry shows a mark per character;
// OK compares it with the sub-block's password and stays open with
// "incorrect password" when it differs.
class PassDlg : public DlgModal {
  public:
    static constexpr int EntryId = 1001;
    static constexpr int MessageId = 1003;
    PassDlg(plat::Window* owner, const VGROUP& group);
    ~PassDlg() override;
    plat::Edit* entry() const { return entry_.get(); }
    std::string message() const;
    // The dialog while it runs, or null.
    static PassDlg* running();

  protected:
    void onInitDialog() override;
    void onOK() override;

  private:
    const VGROUP& group_;
    std::unique_ptr<plat::Edit> entry_;
    int messageLabel_ = -1;
};

class GroupWin : public BaseSimuWin, public SubBlockWindow {
  public:
    GroupWin(GuiMainPar* mainWindow, BaseSimuWin& parentEditor, VGROUP& group);
    ~GroupWin() override;

    // SubBlockWindow.
    void open() override;
    void close(bool atOnce) override;
    bool shown() const override;
    void editModeChanged(int mode) override;
    // A renamed sub-block renames its window.
    void titleChanged() override;
    void drawOverlays() override;

    // The file and mode commands of the editor above.
    void Save() override;
    void toggleEditMode() override;
    void compileAxis() override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    VGROUP& group() { return group_; }
    bool closing() const { return closing_; }
    double closeProgress() const { return progress_; }
    // One step of the closing animation (the 50 ms timer's tick).
    void closeStep();
    // The element's rectangle in screen coordinates of the editor above.
    plat::Rect elementScreenRect() const;

  protected:
    void onCommand(unsigned id) override;

  private:
    bool ensureCreated() override;
    void hideNow();

    VGROUP& group_;
    bool closing_ = false;
    plat::Rect closeStart_{};
    double progress_ = 0;
};

// The factory an editor registers on its diagram: windows for its sub-blocks.
std::unique_ptr<SubBlockWindowFactory> makeGroupWindowFactory(BaseSimuWin& editor);
