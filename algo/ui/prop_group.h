#pragma once
// The property windows of a sub-block and of the pin blocks inside it.
//
// The sub-block's window (opened by its window's SubBlock > Properties) sets
// the label, the extra enable input and its condition, the password, and
// renames the names of everything inside at once (the More panel below the
// controls). A pin block's window names the pin and shows the variable that
// feeds it; nothing in it can be edited.
//
// GUI thread only.
#include <memory>
#include <string>

#include "algo/ui/prop_window.h"

class VGROUP;

constexpr plat::Colorref PropGroupBackground = plat::rgb(200, 230, 212);

class PROPGROUP : public PROP {
  public:
    PROPGROUP(BaseSimuWin& editor, VGROUP& group);
    ~PROPGROUP() override;

    bool isModified() override;
    void apply() override;
    void refreshInputs() override;
    void adaptToMode(int editMode) override;
    void reload() override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // ">>>" / "<<<": the More panel opens below the controls, "Find:" filled
    // with the beginning all names inside share.
    void toggleMorePanel();
    // "Rename all": the "Find:" text replaced by the "Replace with:" text in
    // the names inside; the number of names changed (no undo step for none).
    int renameAll();
    // A row of the condition list was chosen: the field shows it, the window applies.
    void chooseCondition(int row);
    // The extra-enable ("protected") box was clicked (or set by `on`).
    void setExtraEnable(bool on);
    void setProtected(bool on);

    bool morePanelShown() const { return morePanelShown_; }
    plat::Button* moreButton() const { return moreButton_; }
    plat::Button* extraEnableBox() const { return extraEnableBox_.get(); }
    TextButton* conditionField() const { return conditionField_; }
    ListBox* conditionList() const { return conditionList_.get(); }
    TextButton* findField() const { return findField_; }
    TextButton* replaceField() const { return replaceField_; }
    plat::Edit* passwordField() const { return passwordEdit_.get(); }
    // Left click at (x, y): the condition list opens when the click lies
    // strictly inside the editable condition field; true when it did.
    bool clickCondition(int x, int y);

  protected:
    void build() override;
    std::string inputCaption(int i) const override;

  private:
    VGROUP& group();
    // The steps of build after the common controls; h is the bottom area's end.
    void markOutputsReadOnly();
    void buildEnableArea(int h);
    void buildMorePanel(int h);
    void buildPasswordEdit(const plat::Rect& r);
    void updateConditionField();
    void updatePasswordField();
    int shownRow() const;

    bool morePanelShown_ = false;
    plat::Button* moreButton_ = nullptr;
    std::unique_ptr<plat::Button> extraEnableBox_;
    std::unique_ptr<plat::Button> protectBox_;
    std::unique_ptr<plat::Edit> passwordEdit_;
    std::unique_ptr<ListBox> conditionList_;
    TextButton* conditionField_ = nullptr;
    TextButton* findField_ = nullptr;
    TextButton* replaceField_ = nullptr;
    int shownInputs_ = -1;
    int shownOutputs_ = -1;
    int shownEnable_ = -1;
};

class PROPGROUPIO : public PROP {
  public:
    PROPGROUPIO(BaseSimuWin& editor, VOBJEL& pin);
    void refreshInputs() override;
    // Nothing in the window can be edited.
    void adaptToMode(int /*editMode*/) override {}
    // "IN2 of sb1".
    std::string caption() const;

  protected:
    void build() override;

  private:
    STRW* pinCaption_ = nullptr;
};

// The window of a sub-block (PROPGROUP) or a pin block (PROPGROUPIO); null
// for any other element.
std::unique_ptr<PROP> makeGroupPropWindow(BaseSimuWin& editor, VOBJEL& element);
