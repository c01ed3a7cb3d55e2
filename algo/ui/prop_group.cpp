// The sub-block and pin-block property windows.
#include "algo/ui/prop_group.h"

#include <algorithm>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/editor_commands.h"
#include "algo/core/line_c.h"
#include "algo/ui/base_simu_win.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_axis.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/text_button.h"

namespace {

// Two property windows built on PROP: one edits a sub-block, the other only displays a pin block
// inside it. PROP::build lays out the common rows, then the sub-block's window adds its enable
// area and the More panel below them. A changed control goes through applyIfModified, which asks
// isModified and then apply; apply writes the controls into the element, informs the inside
// diagram and lets the base rebuild the window. Check boxes, password edit and condition list
// survive a rebuild, while the drawn fields are made anew, so pointers to those are valid only
// until the next build.
constexpr int groupPropBottomArea = 75; // the enable controls under the base controls
constexpr int groupPropMorePanel = 100; // the More panel below them
constexpr int groupPropExtraWidth = 10;
constexpr int groupPropLabelX = 110;
constexpr int groupPropExtraEnableId = 1201;
constexpr int groupPropProtectId = 1202;
constexpr int groupPropPasswordId = 1203;
constexpr unsigned groupPropApplyMessage = 2024;
constexpr unsigned groupPropListMessage = 2224;
constexpr int groupPropListWidth = 120;
constexpr int groupPropListHeight = 93;
constexpr int groupPropNameChars = 15;
constexpr plat::Colorref groupPropOutCaption = plat::rgb(0, 0, 120);
constexpr plat::Colorref groupPropGreyText = plat::rgb(100, 100, 100);

void groupPropMoreClick(baseWnd* w, void* /*argument*/) {
    static_cast<PROPGROUP*>(w)->toggleMorePanel();
}
void groupPropRenameClick(baseWnd* w, void* /*argument*/) {
    static_cast<PROPGROUP*>(w)->renameAll();
}
// Enter in the condition and rename fields changes nothing by itself.
void groupPropNoEnter(baseWnd* /*w*/, void* /*argument*/) {}

// A 14 x 14 check box at (x, y), made once and moved on later builds.
void groupPropCheckBox(PROP& owner, std::unique_ptr<plat::Button>& box, int id, int x, int y,
                       const char* tip) {
    const plat::Rect r{x, y, x + 14, y + 14};
    // The box is a child window that outlives a rebuild, and the content above it may have changed
    // height, so it is moved instead of created twice.
    if (box) {
        box->moveWindow(r);
        return;
    }
    box = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = r;
    p.parent = &owner;
    p.controlId = id;
    // A box that could not be created is dropped to null, and its users test the pointer before
    // they read or set it.
    if (box->create(p, plat::Button::Check))
        owner.toolTips.addTool(id, tip);
    else
        box.reset();
}

} // namespace

std::unique_ptr<PROP> makeGroupPropWindow(BaseSimuWin& editor, VOBJEL& element) {
    // The cast relies on an element of TypeGroup being a VGROUP.
    if (element.type == TypeGroup) return std::make_unique<PROPGROUP>(editor, static_cast<VGROUP&>(element));
    if (element.type == TypeGroupIn || element.type == TypeGroupOut)
        return std::make_unique<PROPGROUPIO>(editor, element);
    return nullptr;
}

// ---- the sub-block's window
// ---------------------------------------------------------------------------------
PROPGROUP::PROPGROUP(BaseSimuWin& editor, VGROUP& group) : PROP(editor, group, PropGroupBackground) {
    showInputs_ = true;
    extraWidth_ = groupPropExtraWidth;
    // With a 32-pixel caption column the base would place the field at x 164 to 256, under the
    // ">>>" button at 220; from 110 it ends at 202.
    labelFieldX_ = groupPropLabelX;
}

PROPGROUP::~PROPGROUP() {
    // The child controls go while the window that parents them still exists; ~PROP destroys that
    // window afterwards.
    conditionList_.reset();
    passwordEdit_.reset();
    protectBox_.reset();
    extraEnableBox_.reset();
}

VGROUP& PROPGROUP::group() {
    return static_cast<VGROUP&>(block_);
}

std::string PROPGROUP::inputCaption(int i) const {
    const auto& g = static_cast<const VGROUP&>(block_);
    // The extra enable input is the last one: three inputs read IN0, IN1, Enb with it and IN0,
    // IN1, IN2 without.
    if (g.enableInput != 0 && i == g.inputCount - 1) return "Enb";
    return printedC("IN%ld", static_cast<long>(i));
}

void PROPGROUP::build() {
    // PROP::build calls refreshInputs and adaptToMode, both overridden here, before the controls
    // below are made again. Pointers from the previous build would refer to removed objects by
    // then, so they are cleared first.
    moreButton_ = nullptr;
    conditionField_ = findField_ = replaceField_ = nullptr;
    const bool reopen = morePanelShown_;
    // Cleared before the base part as well, or its adaptToMode could toggle the panel in the
    // middle of the build; reopen remembers the state.
    morePanelShown_ = false;
    VGROUP& g = group();
    PROP::build();
    const bool edit = editor_.editMode() != 0;
    // With a common part 200 high, h is 275: the enable area fills the last 75 pixels and the More
    // panel starts at 276, outside the window until it is enlarged.
    const int h = contentHeight_ + groupPropBottomArea;
    contentHeight_ = h;
    moreButton_ = addButton(220, 1, 70, 20, ">>>", groupPropMoreClick, 0, "More ....", nullptr);
    markOutputsReadOnly();
    buildEnableArea(h);
    buildMorePanel(h);
    // The counts the rows were built for; reload compares them with the element to choose between
    // a rebuild and a refresh.
    shownInputs_ = g.inputCount;
    shownOutputs_ = g.outputCount;
    shownEnable_ = g.enableInput;
    updatePasswordField();
    // Needed again, since the call inside PROP::build came before the More button and the
    // condition field existed.
    adaptToMode(edit ? 1 : 0);
    setContentSize(contentWidth_, contentHeight_, true);
    if (reopen && edit) toggleMorePanel();
}

// The outputs are named by the inside: shown, never typed.
void PROPGROUP::markOutputsReadOnly() {
    // The lock lasts because this class's adaptToMode leaves the output fields alone.
    for (size_t j = 0; j < outputFields_.size(); ++j) {
        TextButton* f = outputFields_[j];
        f->readOnly = 1;
        f->normalBackground = f->background = PropReadOnly;
        addText(4, f->top + 2, printedC("OUT%ld", static_cast<long>(j)).c_str(), groupPropOutCaption,
                AlignLeft, background(), 8);
    }
}

// The enable input and its condition, in the bottom area ending at h.
void PROPGROUP::buildEnableArea(int h) {
    VGROUP& g = group();
    addGroupFrame(10, h - 72, contentWidth_ - 20, 68, nullptr, 0);
    groupPropCheckBox(*this, extraEnableBox_, groupPropExtraEnableId, 20, h - 64, "Add extra enable input");
    addText(35, h - 64, "Add extra enable input", plat::Black, AlignLeft, background(), 30);
    addText(20, h - 41, "Condition to enable subblock:", plat::Black, AlignLeft, background(), 40);
    conditionField_ = addField(20, h - 28, 160, 17, 20, groupPropNoEnter, nullptr);
    // If the list cannot be created, the field still shows the condition but clickCondition opens
    // nothing.
    if (!conditionList_) {
        conditionList_ = std::make_unique<ListBox>(0, MaxEnableCondition + 1, ListLightBlue, 12);
        conditionList_->hScrollBar = 0;
        conditionList_->deleteKey = 0;
        if (!conditionList_->create("lbwin",
                                    {20, h - 10, 20 + groupPropListWidth, h - 10 + groupPropListHeight}, this,
                                    groupPropListMessage))
            conditionList_.reset();
    }
    // A stored value outside 0 to MaxEnableCondition is shown as row 0, which also keeps the index
    // into EnableConditionTexts valid.
    const int row = g.enableCondition >= 0 && g.enableCondition <= MaxEnableCondition ? g.enableCondition : 0;
    if (conditionList_) {
        // Setting row count() appends, so a row's number equals the condition number kept in the
        // element.
        conditionList_->clear();
        for (const char* text : EnableConditionTexts)
            conditionList_->setRow(conditionList_->count(), text);
        conditionList_->setPlacement(20, h - 10, groupPropListWidth, groupPropListHeight, false);
        conditionList_->select(row);
    }
    conditionField_->setText(EnableConditionTexts[static_cast<size_t>(row)]);
    if (extraEnableBox_) extraEnableBox_->setChecked(g.enableInput != 0);
}

// The More panel, below the window until it opens.
void PROPGROUP::buildMorePanel(int h) {
    // The lowest control ends at h + 92, within the 100 pixels that opening adds. contentHeight_
    // stays at h, so a closed panel lies past the window's lower edge.
    addGroupFrame(2, h + 1, contentWidth_ - 4, 45, nullptr, 0);
    addText(110, h + 7, "Find:", plat::Black, AlignRight, background(), 8);
    findField_ = addField(112, h + 5, 110, 17, groupPropNameChars, groupPropNoEnter, nullptr);
    addText(110, h + 27, "Replace with:", plat::Black, AlignRight, background(), 16);
    replaceField_ = addField(112, h + 25, 110, 17, groupPropNameChars, groupPropNoEnter, nullptr);
    addButton(225, h + 13, 95, 25, "Rename all", groupPropRenameClick, 0,
              "Rename all parameters/outputs in the group", nullptr);
    groupPropCheckBox(*this, protectBox_, groupPropProtectId, 100, h + 59, "Protect subblock by password");
    addText(116, h + 59, "protected", plat::Black, AlignLeft, background(), 12);
    addText(96, h + 77, "password:", plat::Black, AlignRight, background(), 12);
    buildPasswordEdit({100, h + 75, 260, h + 92});
    // Loaded from the element on each build, so a rebuild replaces a password typed but not
    // applied.
    if (passwordEdit_) passwordEdit_->setText(group().password());
    if (protectBox_) protectBox_->setChecked(group().passwordSet != 0);
}

// Made once and moved on later builds; a secret is not shown as typed.
void PROPGROUP::buildPasswordEdit(const plat::Rect& r) {
    if (passwordEdit_) {
        passwordEdit_->moveWindow(r);
        return;
    }
    passwordEdit_ = std::make_unique<plat::Edit>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    p.rect = r;
    p.parent = this;
    p.controlId = groupPropPasswordId;
    if (passwordEdit_->create(p)) {
        passwordEdit_->setMasked(true);
        passwordEdit_->setLimit(PasswordBytes);
    } else {
        passwordEdit_.reset();
    }
}

void PROPGROUP::toggleMorePanel() {
    morePanelShown_ = !morePanelShown_;
    if (moreButton_ != nullptr) moreButton_->setText(morePanelShown_ ? "<<<" : ">>>");
    // Refilled on each opening, including the one after a rebuild, which overwrites what was typed
    // there.
    if (morePanelShown_ && findField_ != nullptr) findField_->setText(commonNamePrefix(group().inside()));
    // contentHeight_ keeps the closed height, so repeated toggling cannot add up: 275 closed, 375
    // open, 275 again.
    setContentSize(contentWidth_, contentHeight_ + (morePanelShown_ ? groupPropMorePanel : 0), true);
    invalidate();
}

int PROPGROUP::renameAll() {
    if (findField_ == nullptr || replaceField_ == nullptr || editor_.editMode() == 0) return 0;
    Diagram& inside = group().inside();
    const int changed =
        renameInNames(editor_.context().compile, inside, findField_->getText(), replaceField_->getText());
    if (changed == 0) return 0;
    inside.diagramChanged(true, 2);
    // The outputs take their names from the inside, so the window's fields have to follow the
    // renaming.
    refreshInputs();
    return changed;
}

int PROPGROUP::shownRow() const {
    // The result is -1 when there is no list or no valid row.
    if (!conditionList_) return -1;
    const int row = conditionList_->getCurrent();
    return row >= 0 && row < conditionList_->count() ? row : -1;
}

bool PROPGROUP::clickCondition(int x, int y) {
    const TextButton* f = conditionField_;
    // The read-only flag already combines edit mode and the enable box, so one test covers both.
    if (!conditionList_ || f == nullptr || f->readOnly != 0) return false;
    if (x <= f->left || x >= f->right || y <= f->top || y >= f->bottom) return false;
    // The choice does not come back through this call but later, as groupPropListMessage.
    conditionList_->setPlacement(f->left, f->bottom + 1, groupPropListWidth, groupPropListHeight, false);
    conditionList_->showAtOwner();
    return true;
}

void PROPGROUP::chooseCondition(int row) {
    if (!conditionList_ || conditionField_ == nullptr) return;
    // A row of -1 comes from the list's own message, when the list already holds the selection.
    if (row >= 0) conditionList_->select(row);
    takeListSelectionTo(conditionList_.get(), conditionField_);
    applyIfModified();
}

void PROPGROUP::setExtraEnable(bool on) {
    if (!extraEnableBox_) return;
    // A click has already switched the box and passes its state in, so only a call with a
    // different state sets it.
    if (extraEnableBox_->isChecked() != on) extraEnableBox_->setChecked(on);
    updateConditionField();
    applyIfModified();
}

void PROPGROUP::setProtected(bool on) {
    if (!protectBox_) return;
    if (protectBox_->isChecked() != on) protectBox_->setChecked(on);
    updatePasswordField();
    applyIfModified();
}

void PROPGROUP::updateConditionField() {
    TextButton* f = conditionField_;
    if (f == nullptr) return;
    // Takes both edit mode and a checked enable box; clickCondition relies on the flag set here.
    const bool editable = editor_.editMode() != 0 && extraEnableBox_ && extraEnableBox_->isChecked();
    f->readOnly = editable ? 0 : 1;
    f->normalBackground = f->background = editable ? plat::White : PropReadOnly;
    f->textColour = editable ? plat::Black : groupPropGreyText;
    f->invalidate();
}

void PROPGROUP::updatePasswordField() {
    if (!passwordEdit_) return;
    // Edit mode is not asked, as adaptToMode closes the More panel outside it.
    const bool editable = protectBox_ && protectBox_->isChecked();
    passwordEdit_->setReadOnly(!editable);
    passwordEdit_->setBackground(editable ? plat::White : PropReadOnly);
    passwordEdit_->setTextColor(editable ? plat::Black : groupPropGreyText);
}

bool PROPGROUP::isModified() {
    changedParam_ = -1;
    VGROUP& g = group();
    // A control that could not be created counts as unchanged. An early return leaves
    // changedParam_ at -1, so the base's apply is told of no changed parameter.
    if (protectBox_ && protectBox_->isChecked() != (g.passwordSet != 0)) return true;
    if (extraEnableBox_ && extraEnableBox_->isChecked() != (g.enableInput != 0)) return true;
    if (conditionList_ && shownRow() != g.enableCondition) return true;
    if (passwordEdit_ && passwordEdit_->text() != g.password()) return true;
    return PROP::isModified();
}

void PROPGROUP::apply() {
    VGROUP& g = group();
    if (protectBox_) g.passwordSet = protectBox_->isChecked() ? 1 : 0;
    // The password is asked again at the next opening.
    g.unlocked = 0;
    if (extraEnableBox_) g.enableInput = extraEnableBox_->isChecked() ? 1 : 0;
    if (conditionList_) g.enableCondition = shownRow();
    if (passwordEdit_) {
        std::string typed = passwordEdit_->text();
        // The shortened text goes back into the field, so the next isModified finds field and
        // element equal.
        if (typed.size() > static_cast<size_t>(PasswordBytes)) typed.resize(PasswordBytes);
        g.setPassword(typed);
        passwordEdit_->setText(typed);
    }
    // The sub-block's pins follow its inside and the enable input; the window
    // is built again once everything is applied.
    applying_ = true;
    // A reload arriving during this call returns at once. Otherwise it could rebuild the window
    // and lose a typed label before PROP::apply reads the fields.
    g.inside().diagramChanged(false, 2);
    applying_ = false;
    PROP::apply();
}

void PROPGROUP::reload() {
    if (applying_ || !alive()) return;
    const VGROUP& g = group();
    // Another pin count needs another number of rows, and the enable input changes a caption to
    // Enb; PROP::reload only refreshes rows that exist.
    if (g.inputCount != shownInputs_ || g.outputCount != shownOutputs_ || g.enableInput != shownEnable_) {
        rebuild();
        return;
    }
    PROP::reload();
}

void PROPGROUP::refreshInputs() {
    VGROUP& g = group();
    // When PROP::build calls this for the input rows, the outputs are not made yet and the loop
    // has nothing to do.
    for (size_t j = 0; j < outputFields_.size(); ++j) {
        const std::string name(g.outputName(static_cast<int>(j)));
        if (outputFields_[j]->getText() == name) continue;
        if (PARVAR* w = outputWidget(static_cast<int>(j)))
            w->setVariableName(name);
        else
            outputFields_[j]->setText(name);
    }
    if (showInputs_)
        PROP::refreshInputs();
    else
        refreshTypeMarks();
}

void PROPGROUP::adaptToMode(int editMode) {
    const bool edit = editMode != 0;
    // The base version is not called: in edit mode it would unlock output names that have no
    // suffix in the block table.
    if (labelField_ != nullptr) {
        labelField_->readOnly = edit ? 0 : 1;
        labelField_->normalBackground = labelField_->background = edit ? PropEditableName : PropReadOnly;
    }
    if (!edit && morePanelShown_) toggleMorePanel();
    updateConditionField();
    if (moreButton_ != nullptr) moreButton_->enable(edit);
    if (extraEnableBox_) extraEnableBox_->enable(edit);
    invalidate();
}

plat::LResult PROPGROUP::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmLButtonDown:
        // The words are read as signed 16-bit values: lParam 0x00500032 gives x 50 and y 80, and a
        // word of 0xFFFF gives -1.
        if (clickCondition(static_cast<int16_t>(lParam & 0xFFFF),
                           static_cast<int16_t>((lParam >> 16) & 0xFFFF)))
            return 0;
        break;
    case groupPropListMessage:
        chooseCondition(-1);
        return 0;
    case plat::WmCommand: {
        const auto command = static_cast<int>(plat::loWord(wParam));
        if (command == groupPropExtraEnableId && extraEnableBox_) {
            setExtraEnable(extraEnableBox_->isChecked());
            return 0;
        }
        if (command == groupPropProtectId && protectBox_) {
            setProtected(protectBox_->isChecked());
            return 0;
        }
        // The apply is posted, so that it and its rebuild run after the focus change is finished.
        // Other notifications from the field are consumed without effect.
        if (command == groupPropPasswordId) {
            // Enter in the password field (or leaving it) applies the window.
            if (plat::hiWord(wParam) == plat::EnKillFocus)
                plat::postMessage(id(), groupPropApplyMessage, 0, 0);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return PROP::windowProc(msg, wParam, lParam);
}

// ---- the pin block's window
// ---------------------------------------------------------------------------------
PROPGROUPIO::PROPGROUPIO(BaseSimuWin& editor, VOBJEL& pin) : PROP(editor, pin) {
    // The base then builds the input row, and build hides the check box that could remove it.
    showInputs_ = true;
}

std::string PROPGROUPIO::caption() const {
    // A pin that is not a VGROUPIN shows number 0, and one without an owning group shows nothing
    // after "of".
    const auto* pin = dynamic_cast<const VGROUPIN*>(&block_);
    const VGROUP* g = block_.owner != nullptr ? block_.owner->owningGroup : nullptr;
    return printedC("%s%ld of %s", block_.type == TypeGroupOut ? "OUT" : "IN",
                    static_cast<long>(pin != nullptr ? pin->pinNumber : 0),
                    g != nullptr ? std::string(g->labelText()).c_str() : "");
}

void PROPGROUPIO::build() {
    // PROP::build runs refreshInputs before the caption is made again, when the old pointer refers
    // to a removed object.
    pinCaption_ = nullptr;
    // One input row: the variable that feeds the pin.
    const int32_t inputs = block_.inputCount, outputs = block_.outputCount;
    // PROP::build takes its row counts from the element, so the element carries these for the
    // length of that call and gets its own back right after.
    block_.inputCount = 1;
    block_.outputCount = 0;
    PROP::build();
    block_.inputCount = inputs;
    block_.outputCount = outputs;
    if (showInputsBox_) showInputsBox_->show(plat::SwHide);
    pinCaption_ = addText(30, 2, "", groupPropOutCaption, AlignLeft, background(), 100);
    refreshInputs();
}

void PROPGROUPIO::refreshInputs() {
    std::string name;
    if (block_.type == TypeGroupIn)
        name = block_.GetOutputName(0); // the variable feeding the sub-block's input
    else if (ResolveInputName(&block_, 0, name, nullptr) == 0)
        name.clear();
    // The widget is bound again only when the variable differs.
    if (GENVAR* g = inputWidget(0); g != nullptr && g->variableName() != name) g->setVariable(name, -1);
    refreshTypeMarks();
    if (pinCaption_ != nullptr) pinCaption_->setText(caption().c_str(), this);
}
