// The sub-block window and its password dialog.
#include "algo/ui/group_win.h"

#include <algorithm>

#include "algo/core/blocks.h"
#include "algo/ui/editor_live.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int passMaxChars = 99;
// Set while a PassDlg runs: onInitDialog stores itself here and the destructor clears it, so
// running() gives null between dialogs.
PassDlg* passRunning = nullptr;
constexpr int passClientWidth = 280, passClientHeight = 112;
// closeStep moves the window and then adds this step, so the frames lie at 0, 0.1 and so on up to
// about 1.0. That makes 11 ticks, roughly 550 ms at 50 ms each.
constexpr double groupCloseStep = 0.1;
// Set a little above 1 so that rounding in the summed steps cannot cost the last frame, the one
// that lands on the element.
constexpr double groupCloseEnd = 1.01;

class GroupWindowFactory : public SubBlockWindowFactory {
  public:
    explicit GroupWindowFactory(BaseSimuWin& editor) : editor_(editor) {}
    std::unique_ptr<SubBlockWindow> make(VGROUP& group) override {
        return std::make_unique<GroupWin>(editor_.mainWindow(), editor_, group);
    }

  private:
    BaseSimuWin& editor_;
};

plat::Rect groupToPlat(const DiagRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Linear mix, cut toward zero: from 101 to 200 at t = 0.5 gives 150.5 and returns 150.
int groupBlend(int from, int to, double t) {
    return static_cast<int>(from * (1 - t) + to * t);
}

} // namespace

std::unique_ptr<SubBlockWindowFactory> makeGroupWindowFactory(BaseSimuWin& editor) {
    return std::make_unique<GroupWindowFactory>(editor);
}

// ---- the password dialog
// -----------------------------------------------------------------------------------
PassDlg::PassDlg(plat::Window* owner, const VGROUP& group)
    : DlgModal(owner, plat::rgb(212, 208, 200)), group_(group) {}

PassDlg* PassDlg::running() {
    return passRunning;
}

PassDlg::~PassDlg() {
    // Clears the pointer if it still names this dialog, so a dialog started later keeps its own
    // entry.
    if (passRunning == this) passRunning = nullptr;
    // The entry is a child of this window, so it goes before the window is destroyed.
    entry_.reset();
    destroy();
}

void PassDlg::onInitDialog() {
    passRunning = this;
    setText("Need password to open subblock");
    setClientSize(this, passClientWidth, passClientHeight, false);
    addLabel(
        std::make_unique<STRW>("Enter password:", 12, 14, plat::Black, AlignLeft, background(), 40, nullptr));
    messageLabel_ = addLabel(
        std::make_unique<STRW>("", 12, 62, plat::rgb(200, 0, 0), AlignLeft, background(), 40, nullptr));
    entry_ = std::make_unique<plat::Edit>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    p.rect = {12, 34, passClientWidth - 12, 56};
    p.parent = this;
    p.controlId = EntryId;
    if (entry_->create(p)) {
        entry_->setMasked(true);
        entry_->setLimit(passMaxChars);
        entry_->setFocus();
    }
    const uint32_t style = plat::WsChild | plat::WsVisible;
    addButton(0, plat::Black, "OK", style, {60, 82, 130, 106}, this, plat::IdOk);
    addButton(1, plat::Black, "Cancel", style, {150, 82, 220, 106}, this, plat::IdCancel);
}

std::string PassDlg::message() const {
    STRW* l = messageLabel_ >= 0 ? label(messageLabel_) : nullptr;
    return l != nullptr ? l->text : std::string();
}

// A match ends the modal loop with IdOk, which open() takes as leave to go on. A mismatch writes
// the red message line and leaves the dialog running for another try.
void PassDlg::onOK() {
    std::string typed = entry_ ? entry_->text() : std::string();
    if (typed.size() > passMaxChars) typed.resize(passMaxChars);
    if (group_.passwordMatches(typed)) {
        endDialog(plat::IdOk);
        return;
    }
    if (STRW* l = messageLabel_ >= 0 ? label(messageLabel_) : nullptr) l->setText("incorrect password", this);
}

// ---- the window
// --------------------------------------------------------------------------------------------
GroupWin::GroupWin(GuiMainPar* mainWindow, BaseSimuWin& parentEditor, VGROUP& group)
    : BaseSimuWin(mainWindow, &parentEditor, &group.inside()), group_(group) {
    diagram().background = plat::White;
}

GroupWin::~GroupWin() {
    if (alive()) killTimer(AlgGroupCloseTimer);
}

// Builds the window on first use and does nothing when it already exists. Closing just hides the
// window, so later openings reuse it with its state.
bool GroupWin::ensureCreated() {
    if (alive()) return true;
    plat::CreateParams p;
    p.className = AlgGroupClassName;
    p.title = "---";
    p.style = AlgGroupWindowStyle;
    p.rect = groupToPlat(group_.windowRect);
    if (!create(p)) return false;
    // Its own menu bar, with the SubBlock menu (the sub-block's properties).
    plat::setMenuBar(*this, &menuBarMenu());
    // A window made while the editor above is in edit mode has to start in that mode; later
    // changes arrive through editModeChanged.
    if (BaseSimuWin* up = parentEditor()) SetEditMode(up->editMode(), 0);
    return true;
}

bool GroupWin::shown() const {
    return alive() && isVisible();
}

void GroupWin::open() {
    // Read once at the start, because show() below changes the answer and the later steps still
    // need to know whether this call brought the window up.
    const bool wasHidden = !shown();
    if (wasHidden) {
        // The password is asked while unlocked is 0. Success sets it to 1, so later openings skip
        // the dialog; cancelling returns before any window is created.
        if (group_.passwordSet != 0 && group_.unlocked == 0) {
            PassDlg dlg(parentEditor(), group_);
            if (dlg.DoModal() != plat::IdOk) return;
            group_.unlocked = 1;
        }
        if (!ensureCreated()) return;
        // A close message sent to a hidden window still starts the animation. Its timer must stop
        // here, or the next ticks would shrink the reopened window into the element.
        if (closing_) killTimer(AlgGroupCloseTimer);
        closing_ = false;
    }
    setFileName(std::string(group_.labelText()));
    updateTitle();
    if (wasHidden) showEditorWidgets(*this, true);
    // Copied before showing, because the move and size messages of a visible window overwrite
    // group_.windowRect in windowProc.
    const DiagRect keep = group_.windowRect;
    show(plat::SwShowNormal);
    // Placed once shown, when the frame is known.
    if (wasHidden) moveWindow(groupToPlat(keep));
    setForeground();
    const plat::Rect c = clientRect();
    // Sends the size once more, so the layout runs even when moveWindow changed nothing. The width
    // sits in the low 16 bits and the height in the high ones: 640 by 480 packs as 480 << 16 |
    // 640.
    sendMessage(plat::WmSize, 0, static_cast<plat::LParam>((c.bottom & 0xFFFF) << 16 | (c.right & 0xFFFF)));
    if (wasHidden) redrawAll();
}

// Goes through WmClose, with wParam 1 for hiding at once and 0 for the animation. A window that
// was never created has nothing to close.
void GroupWin::close(bool atOnce) {
    if (alive()) sendMessage(plat::WmClose, atOnce ? 1 : 0, 0);
}

// Both ways of closing end here. The window is hidden and not destroyed, and the timer is stopped
// before closing_ is reset.
void GroupWin::hideNow() {
    if (closing_) killTimer(AlgGroupCloseTimer);
    closing_ = false;
    show(plat::SwHide);
    showEditorWidgets(*this, false);
}

plat::Rect GroupWin::elementScreenRect() const {
    plat::Point a{group_.rect.left, group_.rect.top};
    plat::Point b{group_.rect.right, group_.rect.bottom};
    if (const BaseSimuWin* up = const_cast<GroupWin*>(this)->parentEditor()) {
        up->clientToScreen(a);
        up->clientToScreen(b);
    }
    return {a.x, a.y, b.x, b.y};
}

void GroupWin::closeStep() {
    // A tick may still arrive after the closing has ended; it must not move the window.
    if (!closing_) return;
    // Worked out anew at each step, so the animation still ends on the element if the editor above
    // moves meanwhile.
    const plat::Rect to = elementScreenRect();
    moveWindow({groupBlend(closeStart_.left, to.left, progress_),
                groupBlend(closeStart_.top, to.top, progress_),
                groupBlend(closeStart_.right, to.right, progress_),
                groupBlend(closeStart_.bottom, to.bottom, progress_)});
    progress_ += groupCloseStep;
    if (progress_ > groupCloseEnd) hideNow();
}

void GroupWin::editModeChanged(int mode) {
    // Skips a mode the window already has, so SetEditMode runs for real changes.
    if (mode != editMode()) SetEditMode(mode, 0);
}

void GroupWin::titleChanged() {
    const std::string label(group_.labelText());
    if (!alive() || label == fileName()) return;
    setFileName(label);
    updateTitle();
}

void GroupWin::drawOverlays() {
    if (shown() && !closing_) drawAnimation();
}

void GroupWin::Save() {
    if (BaseSimuWin* up = parentEditor()) up->Save();
}

void GroupWin::toggleEditMode() {
    if (BaseSimuWin* up = parentEditor()) up->toggleEditMode();
}

void GroupWin::compileAxis() {
    if (BaseSimuWin* up = parentEditor()) up->compileAxis();
}

void GroupWin::onCommand(unsigned id) {
    switch (id) {
    case algcmd::Save:
    case algcmd::SaveAs:
    case algcmd::Open:
    case algcmd::CompileAndLoad:
    case algcmd::EditMode:
    case algcmd::Compile:
    case algcmd::Recompile:
    case algcmd::CompileAll:
    case algcmd::RecompileAll:
    case algcmd::DesignRules:
    case algcmd::TestConnection:
    case algcmd::LoadToController:
        // The editor above may itself be a GroupWin, which passes the command on in the same way
        // until it reaches the top.
        if (BaseSimuWin* up = parentEditor()) up->command(id);
        return;
    case algcmd::SubBlockProperties: {
        // The sub-block's own property window (the element itself opens this window).
        VOBJEL& e = group_;
        // The qualified call bypasses virtual dispatch and runs the VOBJEL version itself,
        // whatever the element's class overrides.
        e.VOBJEL::OpenProperties("propGroupCl");
        return;
    }
    default:
        BaseSimuWin::onCommand(id);
    }
}

plat::LResult GroupWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        invalidateObjects();
        if (wParam == 1) {
            hideNow();
            return 0;
        }
        {
            VOBJEL& e = group_;
            e.VOBJEL::CloseProperties();
        }
        // Set before the first animated move: from now on WmMove and WmSize leave
        // group_.windowRect alone, so the shrinking frames do not replace the size the user chose.
        closing_ = true;
        closeStart_ = windowRect();
        progress_ = 0;
        setTimer(AlgGroupCloseTimer, AlgGroupCloseMs);
        // Returns without the base handler, so the message does not destroy the window; closeStep
        // hides it after the last frame.
        return 0;
    case plat::WmTimer:
        if (wParam == AlgGroupCloseTimer) {
            closeStep();
            return 0;
        }
        break;
    case plat::WmMove:
    case plat::WmSize: {
        const plat::LResult r = BaseSimuWin::windowProc(msg, wParam, lParam);
        // Stored after the base has handled the message, and just for a visible window that is not
        // closing, so the next open() restores a place the user saw.
        if (!closing_ && isVisible()) {
            const plat::Rect w = windowRect();
            group_.windowRect = {w.left, w.top, w.right, w.bottom};
        }
        return r;
    }
    case plat::WmSetFocus: {
        const plat::LResult r = BaseSimuWin::windowProc(msg, wParam, lParam);
        // Focusing this window selects its element in the editor above, unless that editor is
        // busy.
        if (BaseSimuWin* up = parentEditor(); up != nullptr && !up->isBusy()) up->selectOnly(&group_);
        return r;
    }
    default:
        break;
    }
    return BaseSimuWin::windowProc(msg, wParam, lParam);
}
