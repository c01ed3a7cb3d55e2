#pragma once
// "Compiler path set up": the DSP, the boot kernel and the tool chain's
// program paths for the current axis, and the choice between the installed
// tool chain (the settings store's key) and a directory of the user's own.
// Changes take effect at once (the tool chain is chosen again) and are kept
// only by "Apply": closing the dialog restores the choice it was opened with.
//
// GUI thread only.
#include <functional>
#include <memory>
#include <string>

#include "toolkit/ui/drawn_dialog.h"

class AlgEditorContext;

class SetCompDlg : public DlgModal {
  public:
    static constexpr int RegistryRadio = 1124;
    static constexpr int UserRadio = 1125;
    static constexpr int PathEdit = 1324;
    static constexpr int ApplyButton = 1224;
    static constexpr int CloseButton = 1225;
    static constexpr int BrowseButton = 1226;
    static constexpr unsigned PathTimer = 1;
    static constexpr unsigned PathTimerMs = 250;
    // Rows shown: the DSP, the loader file and the tool rows 0, 2, 3, 4, 5.
    static constexpr int ValueRows = 7;

    // Shows the tool chain of `context`; `reselect` chooses it again for the
    // current axis.
    SetCompDlg(plat::Window* owner, const AlgEditorContext& context, std::function<void()> reselect);
    ~SetCompDlg() override;
    // The dialog while it runs, or null.
    static SetCompDlg* running();

    std::string valueText(int row) const;
    bool applyEnabled() const;
    plat::Edit* pathEdit() const { return edit_.get(); }
    // Shows the current choice's paths and updates the enables.
    void refresh();
    void apply();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void onInitDialog() override;
    void onOK() override {}
    void onCancel() override;

  private:
    void readEditPath();
    // The steps of onInitDialog.
    int addValueLabels(int y);
    void makeButton(std::unique_ptr<plat::Button>& b, plat::Button::Kind kind, int id, const char* caption,
                    const plat::Rect& r, const char* tip, bool dialogFont);
    void addPathEdit(const plat::Rect& r);
    void updateEnables();

    const AlgEditorContext& context_;
    std::function<void()> reselect_;
    int savedFlag_ = 0;
    std::string savedPath_;
    std::unique_ptr<plat::Button> registryRadio_, userRadio_, browse_;
    std::unique_ptr<plat::Edit> edit_;
    int firstValue_ = -1;
};
