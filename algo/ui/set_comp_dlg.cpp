/*
 * Runs a modal dialog that switches the compiler path between the registry and a directory the
 * user types or browses to, and shows the paths that result. Every edit goes straight into the
 * shared toolChainSettings; refresh then calls reselect_ and reads the outcome back from context_
 * into the labels. The path field is polled by a timer instead of being followed through change
 * notifications. savedFlag_ and savedPath_ hold the last applied state: apply moves them up to the
 * current settings, and onCancel writes them back.
 */
#include "algo/ui/set_comp_dlg.h"

#include <algorithm>

#include "algo/algo_services.h"
#include "algo/core/record_bytes.h"
#include "algo/core/tool_chain.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/print_export.h"
#include "toolkit/ui/window_state.h"

namespace {

// Set when the dialog initialises and cleared by its destructor, so running() is null before and
// after.
SetCompDlg* setCompRunning = nullptr;

constexpr int setCompLabelX = 5;
constexpr int setCompValueX = 83;
constexpr int setCompRowStep = 17;
constexpr int setCompMinWidth = 600;
constexpr int setCompHeight = 290;
constexpr int setCompValueChars = ToolRowChars;
const plat::Colorref setCompValueColour = plat::rgb(0, 0, 150);

// The separator is added on reading, so that paths are compared in one form throughout.
std::string setCompUserPath() {
    return withTrailingSeparator(std::string(fieldText(toolChainSettings.directory)));
}

// Clearing first leaves no tail of a longer old path behind a shorter one. The limit of one less
// than the array keeps its last byte free for the terminator.
void setCompStoreUserPath(const std::string& path) {
    toolChainSettings.directory.fill(0);
    setFieldText(toolChainSettings.directory, path, toolChainSettings.directory.size() - 1);
}

} // namespace

// The context is held by reference and must outlive the dialog.
SetCompDlg::SetCompDlg(plat::Window* owner, const AlgEditorContext& context, std::function<void()> reselect)
    : DlgModal(owner, plat::rgb(212, 208, 200)), context_(context), reselect_(std::move(reselect)) {}

SetCompDlg::~SetCompDlg() {
    // Tested so that an older dialog going away does not clear the pointer to a newer one.
    if (setCompRunning == this) setCompRunning = nullptr;
    if (alive()) killTimer(PathTimer);
    // The child controls go before the window that is their parent.
    registryRadio_.reset();
    userRadio_.reset();
    browse_.reset();
    edit_.reset();
    destroy();
}

SetCompDlg* SetCompDlg::running() {
    return setCompRunning;
}

void SetCompDlg::onInitDialog() {
    setCompRunning = this;
    setText("Compiler path set up");
    setClientSize(this, setCompMinWidth, setCompHeight, false);
    // Brought to 0 or 1, the form that applyEnabled compares with.
    savedFlag_ = toolChainSettings.flag != 0 ? 1 : 0;
    // Must come before addPathEdit, which fills the field from savedPath_.
    savedPath_ = setCompUserPath();
    // Seven rows and the "Tools:" line take 8 steps of 17, so the labels end at 141 and the first
    // radio button sits at 149.
    int y = addValueLabels(5) + 8;
    const uint32_t child = plat::WsChild | plat::WsVisible;
    makeButton(registryRadio_, plat::Button::Radio, RegistryRadio, "Get compiler path from registry",
               {10, y, 400, y + 20}, "Set the default compiler path as define in registry", true);
    makeButton(userRadio_, plat::Button::Radio, UserRadio, "Define compiler path", {10, y + 25, 400, y + 45},
               "Define other compiler path", true);
    (savedFlag_ != 0 ? userRadio_ : registryRadio_)->setChecked(true);
    y += 50;
    addPathEdit({10, y, 575, y + 22});
    makeButton(browse_, plat::Button::Push, BrowseButton, "..", {578, y, 598, y + 22},
               "Select path destination...", false);
    y += 34;
    addButton(0, plat::Black, "Apply", child, {180, y, 270, y + 26}, this, ApplyButton);
    addButton(1, plat::Black, "Close", child, {330, y, 420, y + 26}, this, CloseButton);
    setTimer(PathTimer, PathTimerMs);
    // The value labels were made empty; this fills them.
    refresh();
}

// A caption and an empty value per tool-chain row, "Tools:" above the tools; the y below them.
int SetCompDlg::addValueLabels(int y) {
    const char* names[] = {
        "DSP:", "Loader file:", "Asm:", "Linker:", "Loader:", "edb,vrs:", "Lib directory:"};
    for (int i = 0; i < ValueRows; ++i) {
        if (i == 2) {
            addLabel(std::make_unique<STRW>("Tools:", setCompLabelX, y, plat::Black, AlignLeft, background(),
                                            20, nullptr));
            y += setCompRowStep;
        }
        addLabel(std::make_unique<STRW>(names[i], setCompLabelX, y, plat::Black, AlignLeft, background(), 20,
                                        nullptr));
        const int index = addLabel(std::make_unique<STRW>("", setCompValueX, y, setCompValueColour, AlignLeft,
                                                          background(), setCompValueChars, nullptr));
        // Later rows are found from this index by counting, so the order in which labels are added
        // here must not change without changing valueText and refresh.
        if (i == 0) firstValue_ = index;
        y += setCompRowStep;
    }
    return y;
}

// A native button with its tip (when it was made); a radio takes the dialog's font.
void SetCompDlg::makeButton(std::unique_ptr<plat::Button>& b, plat::Button::Kind kind, int id,
                            const char* caption, const plat::Rect& r, const char* tip, bool dialogFont) {
    b = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = r;
    p.parent = this;
    p.controlId = id;
    p.title = caption;
    if (!b->create(p, kind)) return;
    if (dialogFont) b->setFont(font());
    toolTips.addTool(id, tip);
}

void SetCompDlg::addPathEdit(const plat::Rect& r) {
    edit_ = std::make_unique<plat::Edit>();
    plat::CreateParams e;
    e.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    e.rect = r;
    e.parent = this;
    e.controlId = PathEdit;
    if (edit_->create(e)) {
        edit_->setFont(font());
        // One less than the settings array, to leave room for the terminator.
        edit_->setLimit(static_cast<int>(ToolChainDirBytes) - 1);
        edit_->setText(savedPath_);
    }
}

// Captions and values alternate, hence the step of 2; the "Tools:" label adds one from row 2 on.
// Row 1 is at firstValue_ + 2 and row 3 at firstValue_ + 7. A row out of range, or a call before
// the labels exist, gives an empty string.
std::string SetCompDlg::valueText(int row) const {
    STRW* l = firstValue_ >= 0 && row >= 0 && row < ValueRows
                  ? label(firstValue_ + 2 * row + (row >= 2 ? 1 : 0))
                  : nullptr;
    return l != nullptr ? l->text : std::string();
}

void SetCompDlg::refresh() {
    // First, because the tool chain read below is the result of this choice.
    if (reselect_) reselect_();
    const ToolChain& c = context_.toolChain();
    const std::string values[ValueRows] = {c.processor,          c.bootKernel,       c.rows[ToolAsmShared],
                                           c.rows[ToolCompiler], c.rows[ToolLoader], c.rows[ToolSorter],
                                           c.rows[ToolLibrary]};
    int widest = 0;
    {
        // The block releases the device context before the window is resized.
        plat::Dc dc(*this);
        dc.selectFont(font());
        for (int i = 0; i < ValueRows; ++i) {
            if (STRW* l = label(firstValue_ + 2 * i + (i >= 2 ? 1 : 0))) l->setText(values[i].c_str(), this);
            widest = std::max(widest, dc.textExtent(values[i]).cx);
        }
    }
    // Wide enough for the longest value: a text of 560 pixels gives 83 + 5 + 560 = 648, while one
    // up to 512 stays at the minimum of 600.
    const int width = std::max(setCompMinWidth, setCompValueX + 5 + widest);
    if (width != client().right - client().left && client().right > 0)
        setClientSize(this, width, setCompHeight, true);
    updateEnables();
}

// True when the choice differs from the applied one or, with the user's own path chosen, when the
// typed path does. A path left in the disabled field does not count, nor does a missing final
// separator.
bool SetCompDlg::applyEnabled() const {
    const int flag = toolChainSettings.flag != 0 ? 1 : 0;
    if (flag != savedFlag_) return true;
    return flag == 1 && edit_ && withTrailingSeparator(edit_->text()) != savedPath_;
}

void SetCompDlg::updateEnables() {
    const bool user = userRadio_ && userRadio_->isChecked();
    if (edit_) edit_->enable(user);
    if (browse_) browse_->enable(user);
    if (CButtonColor* a = button(0)) a->enable(applyEnabled());
}

// The settings already hold the new values; applying only makes them the state that onCancel
// returns to.
void SetCompDlg::apply() {
    savedFlag_ = toolChainSettings.flag != 0 ? 1 : 0;
    savedPath_ = setCompUserPath();
    updateEnables();
}

void SetCompDlg::readEditPath() {
    if (!edit_) return;
    std::string typed = edit_->text();
    if (typed.size() > ToolChainDirBytes - 1) typed.resize(ToolChainDirBytes - 1);
    typed = withTrailingSeparator(typed);
    // The timer calls this every 250 ms, so without this test the tool chain would be chosen again
    // four times a second.
    if (typed == setCompUserPath()) return;
    setCompStoreUserPath(typed);
    refresh();
}

void SetCompDlg::onCancel() {
    // Unapplied changes are dropped.
    toolChainSettings.flag = savedFlag_;
    setCompStoreUserPath(savedPath_);
    // The tool chain was chosen from the dropped settings, so it is chosen again from the restored
    // ones.
    if (reselect_) reselect_();
    // A further tick would read the field and store the dropped path again.
    if (alive()) killTimer(PathTimer);
    endDialog(plat::IdCancel);
}

plat::LResult SetCompDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmTimer && wParam == PathTimer) {
        readEditPath();
        return 0;
    }
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case RegistryRadio:
        case UserRadio:
            // Both radio buttons arrive here, and the state of the user's one decides the flag.
            toolChainSettings.flag = userRadio_ && userRadio_->isChecked() ? 1 : 0;
            refresh();
            return 0;
        case BrowseButton: {
            std::string dir = edit_ ? edit_->text() : std::string();
            if (selectDirectory(dir) == plat::IdOk && edit_) {
                edit_->setText(withTrailingSeparator(dir));
                readEditPath();
                // Repeated because readEditPath returns early when the path chosen is the one
                // already stored.
                refresh();
            }
            return 0;
        }
        case ApplyButton:
            // The timer may be up to 250 ms behind the typing, so the field is read before its
            // path is taken as applied.
            readEditPath();
            apply();
            return 0;
        case CloseButton:
            onCancel();
            return 0;
        default:
            break;
        }
    }
    return DlgModal::windowProc(msg, wParam, lParam);
}
