// The custom code blocks' property windows.
#include "algo/ui/prop_custom.h"

#include <algorithm>
#include <cstdlib>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/custom_block_types.h"
#include "algo/core/diagram.h"
#include "algo/core/record_bytes.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ksl_launch.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/text_button.h"

namespace {

constexpr unsigned customApplyMessage = 2131; // wParam 0: the counts, 1: routine and file, 2: apply
constexpr int customByRefIdBase = 1200;       // the C window's input check boxes
constexpr int customRoutineChars = 29;
constexpr int customFileChars = 249;
constexpr int customBrowsedChars = 119;
constexpr int customPrototypeHeight = 100;
constexpr plat::Colorref customMarkColour = plat::rgb(0, 30, 220);
constexpr plat::Colorref customCaptionGreen = plat::rgb(0, 100, 0);
constexpr plat::Colorref customCaptionBlue = plat::rgb(0, 0, 120);
constexpr plat::Colorref customWhite = plat::rgb(255, 255, 255);

// The cast is unchecked, so the click handlers built on it may be registered only on windows that
// are PROPCSTUM or derived from it.
PROPCSTUM* customOf(baseWnd* w) {
    return static_cast<PROPCSTUM*>(w);
}
// Enter in a field: handled once the field is done with its key (the
// handling may build the window again).
void customCountEnter(baseWnd* w, void* /*argument*/) {
    plat::postMessage(w->id(), customApplyMessage, 0, 0);
}
void customFuncEnter(baseWnd* w, void* /*argument*/) {
    plat::postMessage(w->id(), customApplyMessage, 1, 0);
}
void customTypeDefaultClick(baseWnd* w, void* /*argument*/) {
    customOf(w)->setTypeDefault();
}
void customEditClick(baseWnd* w, void* /*argument*/) {
    customOf(w)->openCodeEditor();
}
void customFileClick(baseWnd* w, void* /*argument*/) {
    customOf(w)->browseCodeFile();
}

// Reads the leading digits: "12ab" gives 12, and text without a number or a missing field gives 0.
// applyCounts clamps the result before using it.
long customFieldNumber(const TextButton* f) {
    return f != nullptr ? std::strtol(f->getText().c_str(), nullptr, 10) : 0;
}

// An index out of range or an empty slot gives an empty string, so callers need not check how many
// rows exist.
std::string customCaptionOf(const std::vector<STRW*>& captions, int k) {
    return k >= 0 && k < static_cast<int>(captions.size()) && captions[static_cast<size_t>(k)] != nullptr
               ? captions[static_cast<size_t>(k)]->text
               : std::string();
}

// An index without a mark gives (-1, -1).
plat::Point customCentreOf(const std::vector<PinTypeMark>& marks, int k) {
    if (k < 0 || k >= static_cast<int>(marks.size())) return {-1, -1};
    const plat::Rect& r = marks[static_cast<size_t>(k)].rect;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The right and bottom edges are outside, so a point on the border between two adjoining marks
// hits one of them.
bool customHit(const PinTypeMark& m, int x, int y) {
    return x >= m.rect.left && x < m.rect.right && y >= m.rect.top && y < m.rect.bottom;
}

} // namespace

// The element's type field decides the downcast and must therefore agree with its real class. Any
// other type gets null.
std::unique_ptr<PROP> makeCustomPropWindow(BaseSimuWin& editor, VOBJEL& element) {
    if (element.type == TypeCastumC)
        return std::make_unique<PROPCSTUMC>(editor, static_cast<VCASTUMC&>(element));
    if (element.type == TypeCastum)
        return std::make_unique<PROPCSTUM>(editor, static_cast<VCASTUM&>(element));
    return nullptr;
}

// ---- the assembly block's window ----------------------------------------------------------------------
PROPCSTUM::PROPCSTUM(BaseSimuWin& editor, VCASTUM& block) : PROP(editor, block), custom_(block) {
    markColour_ = customMarkColour;
    showInputs_ = true;
    setHoverMarks(true);
}

PROPCSTUM::~PROPCSTUM() = default;

// Goes by the block's type tag, so the shared code can ask which of the two blocks it serves.
bool PROPCSTUM::cBlock() const {
    return custom_.type == TypeCastumC;
}

// Lays out the rows from top to bottom and returns the y just under the frame. The fields must be
// added in the same order each time, since applyCounts restores the caret by field index.
int PROPCSTUM::buildTop() {
    const bool c = cBlock();
    int y = 2;
    auto countRow = [&](const char* caption, bool collapsed) {
        TextButton* f = addField(70, y, 100, 17, 8, customCountEnter, nullptr);
        if (collapsed) {
            // The C block takes no parameters of its own: the field stays, out of sight.
            f->shown = 0;
            return f;
        }
        addText(66, y + 2, caption, customCaptionGreen, AlignRight, PropBackground, 10);
        y += 20;
        return f;
    };
    inField_ = countRow("num in", false);
    parField_ = countRow("num par", c);
    outField_ = countRow("num out", false);
    // Three count rows end at 62 and give 68. The C block's two rows end at 42, and the minimum of
    // 55 then keeps "Func" below the File button, which ends at 49.
    y = std::max(y + 6, 55);
    addText(36, y + 2, "Func", customCaptionGreen, AlignRight, PropBackground, 6);
    funcField_ = addField(40, y, 318, 17, customRoutineChars, customFuncEnter, nullptr);
    y += 20;
    addText(36, y + 2, "File", customCaptionGreen, AlignRight, PropBackground, 6);
    fileField_ = addField(40, y, 318, 17, customFileChars, customFuncEnter, nullptr);
    y += 22;
    typeDefault_ = addButton(40, y, 100, 20, "Type default", customTypeDefaultClick, 0,
                             "Set all inputs/parammeters/output to default float type", nullptr);
    y += 24;
    editButton_ =
        addButton(210, 2, 100, 22, "Edit...", customEditClick, 0, "Open editor to edit the code", nullptr);
    fileButton_ = addButton(210, 27, 100, 22, "File...", customFileClick, 0,
                            "Select file in witch relevant code is located", nullptr);
    // The minimum width of 362 covers the routine and file fields, which reach x = 358.
    addGroupFrame(1, 0, std::max(contentWidth(), 362) - 1, y, nullptr, customCaptionGreen);
    showCounts();
    funcField_->setText(custom_.routine());
    fileField_->setText(custom_.source());
    return y + 2;
}

void PROPCSTUM::build() {
    PROP::build();
    // Runs after the base has built the window, because it writes into the caption objects of the
    // rows.
    refreshPinLabels();
}

// Writes the block's own counts into the fields, replacing whatever was typed there.
void PROPCSTUM::showCounts() {
    if (inField_ != nullptr) inField_->setText(printedC("%ld", static_cast<long>(custom_.inputCount)));
    if (parField_ != nullptr) parField_->setText(printedC("%ld", static_cast<long>(custom_.paramCount)));
    if (outField_ != nullptr) outField_->setText(printedC("%ld", static_cast<long>(custom_.outputCount)));
}

// Each edit in this window that alters the block reports it here; a block without an owner has no
// diagram to tell.
void PROPCSTUM::changed() {
    if (custom_.owner != nullptr) custom_.owner->diagramChanged(true, 2);
}

void PROPCSTUM::updateTypeDefault() {
    // Offered in edit mode while at least one type differs from the default, so it is checked
    // again after each change of type.
    if (typeDefault_ != nullptr) typeDefault_->enable(editor_.editMode() != 0 && !custom_.atDefaultTypes());
}

void PROPCSTUM::adaptToMode(int editMode) {
    // The base goes first, so that the settings below are the ones that stand for these fields.
    PROP::adaptToMode(editMode);
    const bool edit = editMode != 0;
    for (TextButton* f : {inField_, parField_, outField_, funcField_, fileField_}) {
        if (f == nullptr) continue;
        f->readOnly = edit ? 0 : 1;
        // Both colours change together: one is what the field shows now, the other its normal
        // state.
        f->normalBackground = f->background = edit ? customWhite : PropReadOnly;
    }
    updateTypeDefault();
    if (editButton_ != nullptr) editButton_->enable(edit);
    if (fileButton_ != nullptr) fileButton_->enable(edit);
}

// Takes the typed counts into the block. It either refreshes the fields, changes the pins alone or
// rebuilds the whole window, depending on which rows are affected.
void PROPCSTUM::applyCounts() {
    if (editor_.editMode() == 0 || inField_ == nullptr) return;
    const CustomCounts n = customClampCounts(customFieldNumber(inField_), customFieldNumber(parField_),
                                             customFieldNumber(outField_));
    if (n.inputs == custom_.inputCount && n.params == custom_.paramCount &&
        n.outputs == custom_.outputCount) {
        // The typed text may differ though the counts do not: "4x" reads as 4, and the field is
        // put back to "4".
        showCounts();
        invalidate();
        return;
    }
    // Parameters and outputs have rows whenever they exist, but inputs only while they are shown.
    // A change of the input count alone with hidden inputs needs no rebuild.
    const bool rows = n.params != custom_.paramCount || n.outputs != custom_.outputCount || showInputs();
    if (!rows) {
        // The input rows are hidden: only the pins change.
        custom_.setCounts(n.inputs, n.params, n.outputs);
        showCounts();
        invalidate();
        changed();
        return;
    }
    // The panel is closed and the block disconnected while the old counts still hold; after that
    // the pins may change in number.
    if (initPanelShown()) toggleInitPanel();
    custom_.Disconnect();
    custom_.setCounts(n.inputs, n.params, n.outputs);
    // Read before rebuild() replaces the fields. The index is checked again afterwards, because
    // the new window may have fewer of them.
    const int caretField = focusedField();
    rebuild();
    // The caret goes back to the field it was in, at its end.
    if (caretField >= 0 && caretField < fieldCount() && enterField(caretField))
        if (TextButton* f = field(caretField)) f->caretToEnd();
    changed();
}

void PROPCSTUM::applyFuncFile() {
    if (editor_.editMode() == 0 || funcField_ == nullptr) return;
    std::string func = funcField_->getText(), file = fileField_->getText();
    // Pressing Enter without an edit stops here, so the diagram is not reported as changed.
    if (func == custom_.routine() && file == custom_.source()) return;
    ::setFieldText(custom_.routineName, func, customRoutineChars);
    ::setFieldText(custom_.sourceFile, file, customFileChars);
    // For the C block this also rewrites the prototype shown at the bottom of the window.
    if (cBlock()) refreshPinLabels();
    changed();
}

// Finds the type mark under the point and switches the type in the block. Returns true when a mark
// was hit; outside edit mode, or on a click elsewhere, nothing changes.
bool PROPCSTUM::clickTypeLetter(int x, int y) {
    if (editor_.editMode() == 0) return false;
    // Taken once before the loops, so every hit in this click is cycled under the same setting.
    const bool first = customFirstSegment(custom_);
    bool params = false, inputs = false;
    const auto& pm = paramMarks_;
    // Bounded by both lists, so a mark without a matching type entry is never used as an index
    // into the block.
    for (size_t k = 0; k < pm.size() && k < custom_.parTypes.size(); ++k)
        if (customHit(pm[k], x, y)) {
            customCycleType(custom_.parTypes[k], custom_.parSegments[k], first);
            params = true;
        }
    const auto& om = outputMarks_;
    for (size_t j = 0; j < om.size() && j < custom_.outTypes.size(); ++j)
        if (customHit(om[j], x, y)) {
            customCycleType(custom_.outTypes[j], custom_.outSegments[j], first);
            params = true;
        }
    const auto& im = inputMarks_;
    for (size_t i = 0; i < im.size() && i < custom_.inTypes.size(); ++i)
        if (customHit(im[i], x, y)) {
            customToggleInputType(custom_.inTypes[i]);
            inputs = true;
        }
    if (!params && !inputs) return false;
    refreshTypeMarks();
    // The assembly labels cover parameters and outputs, so an input change leaves them alone. The
    // C window also refreshes for inputs, since its prototype is rewritten along with its labels.
    if (params || cBlock()) refreshPinLabels();
    changed();
    updateTypeDefault();
    return true;
}

void PROPCSTUM::setTypeDefault() {
    // With nothing to reset, the diagram is not reported as changed.
    if (custom_.atDefaultTypes()) return;
    if (typeDefault_ != nullptr) typeDefault_->enable(false);
    custom_.setDefaultTypes();
    refreshTypeMarks();
    refreshPinLabels();
    changed();
}

// Opens what the fields show now, even if the text has not been applied with Enter yet. A
// codeDirectory callback, when set, takes the place of the compiler's slave directory.
int PROPCSTUM::openCodeEditor() {
    if (fileField_ == nullptr) return 0;
    const std::string dir = codeDirectory ? codeDirectory() : editor_.context().compile.slaveDir();
    return custom_.editor.open(kslEditorProgram(), fileField_->getText(), dir, funcField_->getText());
}

void PROPCSTUM::browseCodeFile() {
    if (fileField_ == nullptr) return;
    plat::FileDialogRequest r;
    r.defaultExt = "asm";
    r.filter = "Code files (*.asm)|*.asm|Code files (*.s)|*.s|All files (*.*)|*.*||";
    std::string path;
    // Cancelling the prompt leaves the field and the block as they were.
    if (!plat::userPrompt().fileDialog(r, path)) return;
    if (path.size() > static_cast<size_t>(customBrowsedChars)) path.resize(customBrowsedChars);
    // The path goes through the field, so applyFuncFile compares, stores and reports it just like
    // typed text.
    fileField_->setText(path);
    applyFuncFile();
}

void PROPCSTUM::refreshPinLabels() {
    const std::vector<CustomCaption> captions = customAsmCaptions(custom_);
    const auto& pc = paramCaptions_;
    const auto& oc = outputCaptions_;
    for (size_t i = 0; i < captions.size(); ++i) {
        // The captions come as one list, parameters first and then outputs: with 3 parameters,
        // index 4 is output 1. Entries beyond both lists are skipped.
        STRW* s = i < pc.size() ? pc[i] : (i - pc.size() < oc.size() ? oc[i - pc.size()] : nullptr);
        if (s != nullptr)
            s->setTextColor(captions[i].text.c_str(), static_cast<plat::Colorref>(captions[i].colour), this);
    }
}

std::string PROPCSTUM::paramCaptionText(int k) const {
    return customCaptionOf(paramCaptions_, k);
}
std::string PROPCSTUM::outputCaptionText(int j) const {
    return customCaptionOf(outputCaptions_, j);
}
std::string PROPCSTUM::inputCaptionText(int i) const {
    return customCaptionOf(inputCaptions_, i);
}
plat::Colorref PROPCSTUM::paramCaptionColour(int k) const {
    return k >= 0 && k < static_cast<int>(paramCaptions_.size())
               ? paramCaptions_[static_cast<size_t>(k)]->textColour
               : 0;
}
plat::Point PROPCSTUM::paramMarkCentre(int k) const {
    return customCentreOf(paramMarks_, k);
}
plat::Point PROPCSTUM::outputMarkCentre(int j) const {
    return customCentreOf(outputMarks_, j);
}
plat::Point PROPCSTUM::inputMarkCentre(int i) const {
    return customCentreOf(inputMarks_, i);
}

plat::LResult PROPCSTUM::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case customApplyMessage:
        // These messages were posted, not sent, so the field or box that caused them has finished
        // its own handling before a rebuild can replace it.
        if (wParam == 0) {
            applyCounts();
        } else if (wParam == 1) {
            applyFuncFile();
        } else if (editor_.editMode() != 0) {
            isModified(); // finds a changed parameter to share
            apply();
        }
        return 0;
    case plat::WmLButtonDown:
        // The 16-bit casts keep the sign, so 0xFFFF reads as -1. The click then goes on to the
        // base whether or not it hit a mark.
        clickTypeLetter(static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF));
        break;
    default:
        break;
    }
    return PROP::windowProc(msg, wParam, lParam);
}

// ---- the C block's window ------------------------------------------------------------------------------
PROPCSTUMC::PROPCSTUMC(BaseSimuWin& editor, VCASTUMC& block) : PROPCSTUM(editor, block), cblock_(block) {}

// The check boxes and the prototype are children of this window, so they are released here, before
// the base class takes the window down.
PROPCSTUMC::~PROPCSTUMC() {
    byRef_.clear();
    prototype_.reset();
}

plat::Button* PROPCSTUMC::byRefBox(int i) const {
    return i >= 0 && i < static_cast<int>(byRef_.size()) ? byRef_[static_cast<size_t>(i)].get() : nullptr;
}

void PROPCSTUMC::build() {
    // The old boxes belong to rows that are about to be replaced, so they go before the base
    // builds new ones.
    byRef_.clear();
    // Calls PROP::build and not PROPCSTUM::build, because refreshPinLabels here also fills the
    // boxes and the prototype, which are made further down.
    PROP::build();
    // Per input its passing box and its caption, left of the input's row.
    for (size_t i = 0; i < inputMarks_.size(); ++i) {
        const int rowY = inputMarks_[i].rect.top;
        if (i < inputCaptions_.size() && inputCaptions_[i] != nullptr) {
            inputCaptions_[i]->x = 18;
            inputCaptions_[i]->alignment = AlignLeft;
        }
        auto box = std::make_unique<plat::Button>();
        plat::CreateParams p;
        p.style = plat::WsChild | plat::WsVisible;
        // The box ends at x = 18, where the caption begins. A row at y = 100 gets a box from 101
        // to 115.
        p.rect = {4, rowY + 1, 18, rowY + 15};
        p.parent = this;
        p.controlId = customByRefIdBase + static_cast<int>(i);
        // Stops instead of skipping: a box's position in byRef_ is also its input number, and a
        // gap would tie later boxes to the wrong inputs.
        if (!box->create(p, plat::Button::Check)) break;
        toolTips.addTool(p.controlId, "Toggle input: 'by value' or 'by ref'");
        byRef_.push_back(std::move(box));
    }
    // The prototype across the window under the common controls.
    const int oldHeight = contentHeight_;
    // The prototype takes the added 100 pixels. With an old height of 300 the caption stands at
    // 300 and the text box runs from 315 to 398.
    contentHeight_ += customPrototypeHeight;
    addText(4, oldHeight, "C function prototype:", plat::Black, AlignLeft, background(), 24);
    const plat::Rect r{2, oldHeight + 15, contentWidth_ - 2, contentHeight_ - 2};
    // The text box outlives a rebuild and is just moved to its new place. If creation fails it is
    // dropped, and refreshPinLabels then skips it.
    if (!prototype_) {
        prototype_ = std::make_unique<plat::Edit>();
        plat::CreateParams p;
        p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
        p.rect = r;
        p.parent = this;
        if (prototype_->create(p, true))
            prototype_->setReadOnly(true);
        else
            prototype_.reset();
    } else {
        prototype_->moveWindow(r);
    }
    setContentSize(contentWidth_ + (initPanelShown_ ? PropInitPanelWidth : 0), contentHeight_, true);
    // The boxes were just made, so the current mode has to be applied to them before their states
    // are filled in.
    adaptToMode(editor_.editMode());
    refreshPinLabels();
}

std::string PROPCSTUMC::inputCaption(int i) const {
    // The range is tested before passing is indexed; an input outside it gets the by-value
    // caption.
    return customCInputCaption(i, i >= 0 && i < MaxInputs && cblock_.passing[static_cast<size_t>(i)] != 0);
}

void PROPCSTUMC::apply() {
    // Labels and prototype are refreshed first, because applying can build the window again.
    refreshPinLabels();
    PROPCSTUM::apply();
}

// Writes the block's state into the window: captions, check marks and prototype. A box that could
// not be created is passed over, while its caption still shows how the input is passed.
void PROPCSTUMC::refreshPinLabels() {
    const auto& oc = outputCaptions_;
    for (size_t j = 0; j < oc.size(); ++j)
        if (oc[j] != nullptr)
            oc[j]->setTextColor(customCOutputCaption(static_cast<int>(j)).c_str(), customCaptionBlue, this);
    const auto& ic = inputCaptions_;
    for (size_t i = 0; i < ic.size() && i < cblock_.passing.size(); ++i) {
        const bool byRef = cblock_.passing[i] != 0;
        if (ic[i] != nullptr)
            ic[i]->setTextColor(customCInputCaption(static_cast<int>(i), byRef).c_str(), customCaptionBlue,
                                this);
        if (plat::Button* b = byRefBox(static_cast<int>(i))) b->setChecked(byRef);
    }
    if (prototype_) prototype_->setText(cblock_.prototypeText());
}

void PROPCSTUMC::takeByRefChecks() {
    if (editor_.editMode() == 0) return;
    // Reads all boxes and not just the clicked one, so the block matches the whole column
    // afterwards. Ticking box 2 sets passing[2] to 1, and the refresh shows it in the caption and
    // the prototype.
    for (size_t i = 0; i < byRef_.size() && i < cblock_.passing.size(); ++i)
        cblock_.passing[i] = byRef_[i]->isChecked() ? 1 : 0;
    refreshPinLabels();
    // Applied once the box is done with its click: applying builds the window again.
    plat::postMessage(id(), customApplyMessage, 2, 0);
}

void PROPCSTUMC::adaptToMode(int editMode) {
    // The loop runs over the boxes that exist, so the call also works before the first one is
    // made.
    for (auto& b : byRef_)
        b->enable(editMode != 0);
    PROPCSTUM::adaptToMode(editMode);
}

plat::LResult PROPCSTUMC::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        const int command = static_cast<int>(plat::loWord(wParam));
        // Box i sends the id 1200 + i, so three boxes claim 1200 to 1202. All other commands go on
        // to the base window.
        if (command >= customByRefIdBase && command < customByRefIdBase + static_cast<int>(byRef_.size())) {
            takeByRefChecks();
            return 0;
        }
    }
    return PROPCSTUM::windowProc(msg, wParam, lParam);
}
