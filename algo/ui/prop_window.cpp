// The plain block property window, the base the pages of the other kinds
// (prop_group.cpp, prop_custom.cpp, prop_filter.cpp) derive from.
#include "algo/ui/prop_window.h"

#include <algorithm>
#include <optional>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/emission.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/editor_live.h"
#include "algo/ui/prop_window_ids.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_axis.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/text_button.h"
#include "toolkit/ui/window_state.h"

namespace {

// Lays out a block's property window from its table row and carries edits back into the element.
// createOn makes the window and calls build, whose steps stack the rows by passing y along. On the
// way back, applyIfModified names variables from the label, isModified compares the fields with
// the element, and apply writes them and ends in a rebuild. Fields, widgets and marks of a
// parameter or output share one index. widgets_ owns the widgets and the other vectors only point
// at them, while applying_ keeps reload out as an edit is written.
constexpr int propRowPitch = 20;
constexpr int propValuePitch = 17;
constexpr int propNameWidth = 130;
constexpr int propInitWidth = 128;
// An initial value's field in the panel: inside its frame, right of the index.
constexpr int propInitPanelFieldWidth = PropInitPanelWidth - 36;
constexpr int propBaseWidth = 282;
constexpr int propCommentExtra = 200;
constexpr int propGainListWidth = 90;
constexpr int propGainListRowHeight = 13;
constexpr int propGainListExtra = 15;
constexpr int propValueWidth = 130;
constexpr int propMarkWidth = 14;
constexpr int propMarkHeight = 16;
constexpr int propInputPitch = 20;
constexpr int32_t propMenuMask = 0x7FFFFFE0;    // no kind entries
constexpr int32_t propVarMenuMask = 0x7FFFFFE7; // the variable window offers the kind
constexpr plat::Colorref propCaptionColour = plat::rgb(0, 100, 0);
constexpr plat::Colorref propGrey = plat::rgb(100, 100, 100);

// Holds because these callbacks are handed only to controls that a PROP puts on its own window.
PROP* propOf(baseWnd* w) {
    return static_cast<PROP*>(w);
}

// Posted because applying ends in a rebuild, which replaces the very field whose Enter is being
// handled. The first argument tells the requests apart: 0 is Enter in a field, 1 the count field,
// 2 a changed table size, 3 a count text still to be fetched and 4 a changed number of inputs.
void propEnter(baseWnd* w, void* /*argument*/) {
    plat::postMessage(w->id(), propApplyMessage, 0, 0);
}
void propCountEnter(baseWnd* w, void* /*argument*/) {
    plat::postMessage(w->id(), propApplyMessage, 1, 0);
}
void propPanelClick(baseWnd* w, void* /*argument*/) {
    propOf(w)->toggleInitPanel();
}
void propSendClick(baseWnd* w, void* /*argument*/) {
    propOf(w)->sendToController();
}
void propFetchClick(baseWnd* w, void* /*argument*/) {
    propOf(w)->fetchFromController();
}
void propArrayClick(baseWnd* w, void* /*argument*/) {
    propOf(w)->openArrayWindow();
}
void propHelpClick(baseWnd* w, void* /*argument*/) {
    propOf(w)->openHelp();
}

// The full-precision value an initial-value field still shows (set from the
// element or taken from a filter panel), as the element stores it.
std::optional<float> initFieldExact(const TextButton* f) {
    double v = 0;
    // Without such a number the result is empty and only the field's text remains to go by.
    if (!f->shownNumber(v)) return std::nullopt;
    return static_cast<float>(v);
}

const char* propCountCaption(const VOBJEL& e, PropKind kind) {
    if (kind == PropKind::Delay) return "Max delay";
    if (kind == PropKind::Lut) return "Table size";
    if (e.type == TypeSigma) return "In signs:";
    if (e.type == TypeAnd || e.type == TypeOr || e.type == TypeXor) return "In inverts:";
    return "num inputs:";
}

int propTableSize(const VOBJEL& e) {
    // A block that is not a LUT1IN reports 0, so its size does not appear to change.
    const auto* lut = dynamic_cast<const LUT1IN*>(&e);
    return lut != nullptr ? lut->tableSize : 0;
}

} // namespace

// Worked out once, in the constructor; the kind then steers layout, sizing and apply. A type not
// listed gets the plain window.
PropKind propKindOf(int type) {
    switch (type) {
    case TypeSigma:
    case TypeMax:
    case TypeMin:
    case TypeSelect:
    case TypeAnd:
    case TypeOr:
    case TypeXor:
        return PropKind::CountInputs;
    case TypeDelay:
        return PropKind::Delay;
    case TypeLut1:
    case TypeLut1Xy:
    case TypeLut1In:
    case TypeLut1XyIn:
        return PropKind::Lut;
    case TypeVar:
    case TypeAssign:
        return PropKind::Var;
    case TypeGainP:
        return PropKind::FixedGain;
    case TypeComment:
        return PropKind::Comment;
    default:
        return PropKind::Plain;
    }
}

// No window is created here. createOn does that later, so a derived constructor can still set
// widths and flags before the first build. An editor without a main window passes null tables to
// the base.
PROP::PROP(BaseSimuWin& editor, VOBJEL& block, plat::Colorref background)
    : GuiMainPar(editor.mainWindow() != nullptr ? editor.mainWindow()->network() : nullptr,
                 editor.mainWindow() != nullptr ? editor.mainWindow()->axisTable() : nullptr, background),
      editor_(editor), block_(block), kind_(propKindOf(block.type)) {
    menuFlags = propMenuMask;
}

PropArrayWin::PropArrayWin(GuiMainPar* mainWindow) : ArrayWin(nullptr, mainWindow, 0) {
    setStateFileName({});
}

bool PropArrayWin::open(plat::Window* owner, const std::vector<std::string>& names) {
    plat::CreateParams p;
    p.className = PropertyWindowClass;
    p.title = "View arrayes";
    p.style = plat::WsCaption | plat::WsSysMenu | plat::WsClipChildren;
    p.rect = {15, 15, 200, 400};
    p.parent = owner;
    // On failure no columns are set and openArrayWindow drops the object.
    if (!make(p)) return false;
    std::vector<WvaColumn> columns;
    for (const std::string& n : names)
        columns.push_back({n, 0, 0});
    showColumns(columns);
    return true;
}

void PROP::openArrayWindow(const std::function<int64_t(const std::string&)>& size) {
    // A second request raises the array window that is already open instead of making another.
    if (PropArrayWin* open = arrayWindow()) {
        open->show(plat::SwRestore);
        open->setForeground();
        return;
    }
    std::function<int64_t(const std::string&)> words = size;
    // Without a size function from the caller the compile state is asked. The lambda refers to
    // that state and serves only the row search below.
    if (!words) {
        const CompileState& cs = editor_.context().compile;
        words = [&cs](const std::string& name) { return VariableSize(cs, name); };
    }
    const std::vector<std::string> names = propArrayRows(block_, words);
    arrayWin_ = std::make_unique<PropArrayWin>(editor_.mainWindow());
    if (!arrayWin_->open(this, names)) arrayWin_.reset();
}

PROP::~PROP() {
    // What belongs to this window goes first and the window itself last. releaseWidgets also takes
    // the widgets off the editor's register, which must not keep pointers to deleted ones.
    arrayWin_.reset();
    releaseWidgets();
    showInputsBox_.reset();
    gainList_.reset();
    comment_.reset();
    destroy();
}

bool PROP::createOn(const plat::Rect& screenRect, const std::string& windowClass) {
    plat::CreateParams p;
    p.className = windowClass;
    p.style = plat::WsCaption | plat::WsSysMenu | 0x00020000u; // minimize box
    // The table's window sizes and scrolls; the comment's sizes freely (maximize box too).
    if (kind_ == PropKind::Lut) p.style |= plat::WsThickFrame | plat::WsVScroll;
    if (kind_ == PropKind::Comment) p.style |= plat::WsThickFrame | 0x00010000u;
    p.style |= frameStyle();
    p.exStyle = 0x8; // topmost
    p.rect = screenRect;
    if (!create(p)) return false;
    setTopmost(true);
    // Set before build, which sizes the content; besides the table's window, frameStyle can ask
    // for scrolling.
    vScrollOn = kind_ == PropKind::Lut || (frameStyle() & plat::WsVScroll) != 0;
    // Fixed width, no taller than the content; the comment's window sizes freely.
    if (kind_ != PropKind::Comment)
        setSizingHook([this](int edges, const plat::Rect& r) { return sizedRect(edges, r); });
    // build is virtual, so a derived window adds its own controls here, before anything is shown.
    build();
    show(plat::SwShowNormal);
    // Kept on the screen.
    const plat::Rect r = windowRect();
    // The size is kept and only the left and top edges are corrected: a window 300 wide at x -40
    // moves to 0 to 300.
    if (r.left < 0 || r.top < 0)
        moveWindow({std::max(r.left, 0), std::max(r.top, 0), std::max(r.left, 0) + r.width(),
                    std::max(r.top, 0) + r.height()});
    return true;
}

// An index out of range, -1 included, gives null, so callers can pass one unchecked and test the
// result.
TextButton* PROP::paramField(int k) const {
    return k >= 0 && k < static_cast<int>(paramFields_.size()) ? paramFields_[static_cast<size_t>(k)]
                                                               : nullptr;
}
TextButton* PROP::outputField(int j) const {
    return j >= 0 && j < static_cast<int>(outputFields_.size()) ? outputFields_[static_cast<size_t>(j)]
                                                                : nullptr;
}
TextButton* PROP::initField(int k, int i) const {
    // A hidden parameter has an empty row, so asking for its values gives null.
    if (k < 0 || k >= static_cast<int>(initFields_.size())) return nullptr;
    const auto& row = initFields_[static_cast<size_t>(k)];
    return i >= 0 && i < static_cast<int>(row.size()) ? row[static_cast<size_t>(i)] : nullptr;
}
int PROP::initFieldCount() const {
    int n = 0;
    // Fields that were made but are not shown are left out.
    for (const auto& row : initFields_)
        for (TextButton* f : row)
            n += f != nullptr && f->shown != 0 ? 1 : 0;
    return n;
}

// Takes ownership. A widget made with new has to come through here, so that releaseWidgets both
// unregisters and deletes it.
void PROP::adopt(XNROBJ* widget) {
    widgets_.emplace_back(widget);
    registerEditorWidget(editor_, widget);
}

void PROP::releaseWidgets() {
    // Cleared so that it cannot point at a widget deleted below.
    menuWidget_ = nullptr;
    // Unregistered while still alive; the vectors cleared after widgets_ hold bare pointers to the
    // same objects.
    for (auto& w : widgets_)
        unregisterEditorWidget(editor_, w.get());
    widgets_.clear();
    paramWidgets_.clear();
    outputWidgets_.clear();
    inputWidgets_.clear();
    paramMarks_.clear();
    outputMarks_.clear();
    inputMarks_.clear();
}

PARVAR* PROP::makeVariableWidget(const std::string& name, int kind, int nameX, int y, int values, bool hidden,
                                 std::vector<PinTypeMark>& marks, int nameWidth, int valueWidth) {
    // Name, type mark and value stand side by side. In the variable box's window, nameX 26 and
    // width 114 put the mark at 142 and the value at 160.
    const int markX = nameX + nameWidth + 2;
    const int valueX = markX + propMarkWidth + 4;
    auto* w = new PARVAR(this, name.c_str(), kind, valueX, y, nameWidth, valueWidth, 0, std::max(values, 1));
    adopt(w);
    if (TextButton* n = w->nameField()) {
        n->place(nameX, y, nameX + nameWidth, y + 17, !hidden);
        n->setText(name);
    }
    w->bind();
    // A hidden widget is suspended but still gets a mark below, which keeps marks and widgets on
    // the same index.
    if (hidden) w->setSuspended(1);
    marks.push_back({{markX, y, markX + propMarkWidth, y + propMarkHeight}, 1, '-'});
    return w;
}

void PROP::buildInputs(int w, int& y) {
    // A count outside 0 to MaxInputs is clamped, which bounds the number of rows.
    const int n = std::clamp(block_.inputCount, 0, MaxInputs);
    const int top = y;
    const int markX = w + 4 + propNameWidth + 2;
    for (int i = 0; i < n; ++i) {
        auto* g = new GENVAR(this, std::string(), -1, markX + propMarkWidth + 4, y, 0, propValueWidth, false);
        g->colourLabel = 1;
        adopt(g);
        inputWidgets_.push_back(g);
        inputCaptions_.push_back(
            addText(w, y + 2, inputCaption(i).c_str(), propCaptionColour, AlignRight, background(), 8));
        inputMarks_.push_back({{markX, y, markX + propMarkWidth, y + propMarkHeight}, 1, '-'});
        y += propInputPitch;
    }
    // The frame starts 14 above the first row to make room for its title. Three inputs from y 42
    // end at 102, the frame spans 28 to 104, and y moves on to 110.
    addGroupFrame(w - 30, top - 14, markX + propMarkWidth + propValueWidth + 8 - (w - 30), y - top + 16,
                  "Inputs", propCaptionColour);
    y += 8;
    // The widgets were made without names and get them here. The call is virtual, so an override
    // runs while the window is half built.
    refreshInputs();
}

void PROP::build() {
    releaseWidgets();
    // On a rebuild the objects behind these pointers are gone, and a control that this block lacks
    // has to read as null afterwards.
    labelField_ = nullptr;
    countField_ = nullptr;
    panelButton_ = sendButton_ = fetchButton_ = nullptr;
    paramFields_.clear();
    outputFields_.clear();
    initFields_.clear();
    hasInitFields_ = false;
    // The variable box has a layout of its own, and buildVar also does the closing steps that are
    // skipped here.
    if (kind_ == PropKind::Var) {
        buildVar();
        return;
    }
    layout_ = propLayout(block_);
    setText(layout_.title);
    // Needs layout_, which tells the shown parameters from the hidden ones. With w 32 and no extra
    // width the content is 314 wide and the initial values start at 321.
    const int w = nameColumnWidth();
    contentWidth_ = extraWidth_ + propBaseWidth + w;
    initX_ = contentWidth_ + 7;
    paramCaptions_.clear();
    outputCaptions_.clear();
    inputCaptions_.clear();
    // A family's own controls may come first; the common ones follow below them.
    const int top = buildTop();
    addButton(2, top + 2, 22, 22, "?", propHelpClick, 0, "Help", nullptr);
    int y = top + 28;
    // Steps that take y move it below what they added, so their order here is the order on the
    // window.
    if (block_.inputCount > 0) buildShowInputs(w, top, y);
    for (const PropParamRow& r : layout_.params)
        buildParam(r, w, y);
    y += 4;
    buildOutputs(w, y);
    if (layout_.labelField) buildLabelField(top);
    if (kind_ == PropKind::FixedGain) buildGainList();
    if (layout_.anyVisibleParam) buildInitPanel(top, y);
    // Set before the count row and the comment, which are placed at contentHeight_.
    contentHeight_ = y + 4;
    if (kind_ == PropKind::CountInputs || kind_ == PropKind::Delay || kind_ == PropKind::Lut) buildCountRow();
    // The comment's window is sized in buildComment; for the others an open initial-value panel
    // widens the content.
    if (kind_ == PropKind::Comment)
        buildComment();
    else
        setContentSize(contentWidth_ + (initPanelShown_ ? PropInitPanelWidth : 0), contentHeight_, true);
    // Last, because the fields have to exist. adaptToMode is virtual and runs before a derived
    // build has made its own controls, so an override must expect null pointers.
    refreshTypeMarks();
    adaptToMode(editor_.editMode());
}

// The captions' column: wide enough for the longest output or shown parameter caption.
int PROP::nameColumnWidth() const {
    const BlockType& t = block_.row();
    // The first output's name counts even for a block without outputs.
    size_t longest = t.outName[0] != nullptr ? std::string(t.outName[0]).size() : 0;
    for (int j = 1; j < block_.outputCount && j < MaxOutputs; ++j)
        if (t.outName[static_cast<size_t>(j)] != nullptr)
            longest = std::max(longest, std::string(t.outName[static_cast<size_t>(j)]).size());
    for (const PropParamRow& r : layout_.params)
        if (!r.hidden && t.parName[static_cast<size_t>(r.k)] != nullptr)
            longest = std::max(longest, std::string(t.parName[static_cast<size_t>(r.k)]).size());
    // Three characters give 8 * 3 + 4 = 28, raised to 32; five give 44.
    return std::max(8 * static_cast<int>(longest) + 4, 32);
}

// The "Show inputs" check box, and the input rows while it is checked.
void PROP::buildShowInputs(int w, int top, int& y) {
    if (!showInputsBox_) {
        showInputsBox_ = std::make_unique<plat::Button>();
        plat::CreateParams p;
        p.style = plat::WsChild | plat::WsVisible;
        // At x 25 or more the box stays clear of the help button, which ends at 24.
        p.rect = {std::max(w, 25), top + 6, std::max(w, 25) + 14, top + 20};
        p.parent = this;
        p.controlId = propShowInputsId;
        if (showInputsBox_->create(p, plat::Button::Check))
            toolTips.addTool(propShowInputsId, "Show inputs");
        else
            showInputsBox_.reset();
    }
    // The flag decides, not the box: the rows appear even if the box could not be created.
    if (showInputsBox_) showInputsBox_->setChecked(showInputs_);
    if (showInputs_) {
        y += 14;
        buildInputs(w, y);
    }
}

// A hidden parameter keeps its name in a widget off the window and has no initial values.
void PROP::buildParam(const PropParamRow& r, int w, int& y) {
    const std::string name(block_.paramName(r.k));
    // It is still entered in each vector, because reload takes the position there as the
    // parameter's number; skipping it would shift the ones that follow.
    if (r.hidden) {
        PARVAR* hidden = makeVariableWidget(name, 1, -5000, y, 1, true, paramMarks_);
        paramWidgets_.push_back(hidden);
        paramFields_.push_back(hidden->nameField());
        initFields_.emplace_back();
        return;
    }
    const char* caption = block_.row().parName[static_cast<size_t>(r.k)];
    paramCaptions_.push_back(addText(w, y + 2, caption != nullptr ? caption : "", propCaptionColour,
                                     AlignRight, background(), 30));
    PARVAR* pw = makeVariableWidget(name, 1, w + 4, y, r.valueCount, false, paramMarks_);
    paramWidgets_.push_back(pw);
    paramFields_.push_back(pw->nameField());
    // Fields that are not shown are made all the same, and currentEdit leaves them out.
    const bool shown = propShowsInitFields(block_, r.k, name);
    initFields_.push_back(buildInitFields(r, y, shown));
    hasInitFields_ = hasInitFields_ || (shown && r.valueCount > 0);
    // One value takes 17 + 2 = 19 pixels and three take 51 + 4 = 55; a parameter without values
    // still takes one row.
    y += std::max(1, r.valueCount) * propValuePitch + (r.valueCount > 1 ? 4 : 2);
}

// One initial-value field per value of the parameter, indexed from the second on.
std::vector<TextButton*> PROP::buildInitFields(const PropParamRow& r, int y, bool shown) {
    std::vector<TextButton*> fields;
    for (int i = 0; i < r.valueCount; ++i) {
        if (i >= 1)
            addText(initX_ - 2, y + propValuePitch * i + 2, printedC("[%ld]", static_cast<long>(i)).c_str(),
                    propGrey, AlignRight, background(), 8);
        // initX_ lies beyond contentWidth_, so these fields are out of sight until the panel
        // widens the window.
        TextButton* v = addField(initX_ + 20, y + propValuePitch * i, propInitPanelFieldWidth, 16, 30,
                                 propEnter, nullptr);
        v->setDouble(static_cast<double>(block_.GetParamValue(r.k, i)));
        v->shown = shown ? 1 : 0;
        fields.push_back(v);
    }
    return fields;
}

void PROP::buildOutputs(int w, int& y) {
    const BlockType& t = block_.row();
    // Capped at MaxOutputs because the table of output names is read with the same index.
    for (int j = 0; j < std::min(block_.outputCount, MaxOutputs); ++j) {
        const char* caption = t.outName[static_cast<size_t>(j)];
        outputCaptions_.push_back(addText(w, y + 2, caption != nullptr ? caption : "", propCaptionColour,
                                          AlignRight, background(), 30));
        PARVAR* ow =
            makeVariableWidget(std::string(block_.outputName(j)), 1, w + 4, y, 1, false, outputMarks_);
        outputWidgets_.push_back(ow);
        outputFields_.push_back(ow->nameField());
        y += propRowPitch;
    }
}

void PROP::buildLabelField(int top) {
    // Left of the ">>" button.
    const int labelX = labelFieldX_ >= 0 ? labelFieldX_ : contentWidth_ - 160;
    // With a content width of 314 the field spans 154 to 246, and the ">>" button starts at 252. A
    // labelFieldX_ of 0 or more replaces this position.
    addText(labelX - 4, top + 6, "Name:", plat::Black, AlignRight, background(), 8);
    labelField_ = addField(labelX, top + 4, 92, 17, LabelBytes - 1, propEnter, nullptr);
    labelField_->setText(std::string(block_.labelText()));
}

// The initial-value panel's frame and its ">>", "<-" and "->" buttons.
void PROP::buildInitPanel(int top, int& y) {
    // The title above the first value's row; the buttons inside the frame.
    addGroupFrame(initX_ - 4, top + 16, PropInitPanelWidth - 6, std::max(y + 8 - top, 60), "Init values",
                  propGrey);
    // Lies within the closed width, so it can be reached before the panel is open.
    panelButton_ = addButton(contentWidth_ - 62, top + 2, 60, 20, initPanelShown_ ? "<<" : ">>",
                             propPanelClick, 0, "Show parameters init values(Ctrl+I)", nullptr);
    sendButton_ =
        addButton(initX_, y + 2, 45, 18, "<-", propSendClick, 0, "Set parameters with init value ", nullptr);
    fetchButton_ = addButton(initX_ + 50, y + 2, 45, 18, "->", propFetchClick, 0,
                             "Set init value from controller", nullptr);
    // Covers the button row, which ends at y + 20, and the frame, which ends at y + 24 unless its
    // minimum height of 60 applies.
    y += 24;
}

// The count row of the blocks with a variable number of inputs or values.
void PROP::buildCountRow() {
    addText(98, contentHeight_ + 2, propCountCaption(block_, kind_), plat::Black, AlignRight, background(),
            16);
    // Enter here posts a request of its own, as currentEdit does not read this field.
    countField_ =
        addField(100, contentHeight_, kind_ == PropKind::Lut ? 90 : 150, 17, 40, propCountEnter, nullptr);
    if (kind_ == PropKind::Lut)
        addButton(200, contentHeight_ - 4, 95, 25, "View array...", propArrayClick, 0,
                  "View the arrays in separate window...", nullptr);
    contentHeight_ += kind_ == PropKind::Lut ? 30 : 30;
    // Remembered so that setCountText can tell when the rows no longer fit the element.
    shownTableSize_ = propTableSize(block_);
    shownInputCount_ = block_.inputCount;
    // The element writes its count text into its open window, which it knows once this window exists.
    if (block_.propertyWindow() == this)
        block_.ShowCountInProperties();
    else
        plat::postMessage(id(), propApplyMessage, 3, 0);
}

void PROP::buildComment() {
    // The text is loaded only when the control is made, so a rebuild keeps what was typed.
    if (!comment_) {
        comment_ = std::make_unique<plat::Edit>();
        plat::CreateParams p;
        p.style = plat::WsChild | plat::WsVisible | plat::WsBorder | plat::WsVScroll | plat::WsHScroll;
        p.rect = {1, contentHeight_, contentWidth_ + propCommentExtra - 2, contentHeight_ + propCommentExtra};
        p.parent = this;
        p.controlId = propCommentId;
        if (comment_->create(p, true)) {
            comment_->setLimit(CommentTextBytes);
            comment_->setText(static_cast<VCOMMENT&>(block_).text());
        }
    }
    setClientSize(this, contentWidth_ + propCommentExtra, contentHeight_ + propCommentExtra, true);
}

void PROP::buildVar() {
    // build returns right after this, so size, type marks and edit mode are dealt with at the end
    // here.
    auto& box = static_cast<VVAR&>(block_);
    contentWidth_ = 285;
    contentHeight_ = 44;
    setText(printedC("%s: %s", blockDisplayName(block_.type).c_str(), box.GetOutputName(0).c_str()));
    addButton(2, 2, 22, 22, "?", propHelpClick, 0, "Help", nullptr);
    // The value at x 160 above the initial value; the name left of it.
    PARVAR* vw = makeVariableWidget(std::string(box.outputName(0)), box.kind == KindGeneral ? 0 : 1, 26, 2, 1,
                                    false, outputMarks_, 114, 120);
    outputWidgets_.push_back(vw);
    TextButton* name = vw->nameField();
    outputFields_.push_back(name);
    const bool shown = propVarShowsInitField(box);
    if (shown) addText(158, 24, "Init value:", plat::Black, AlignRight, PropBackground, 16);
    TextButton* v = addField(160, 22, propInitWidth, 16, 30, propEnter, nullptr);
    v->setDouble(static_cast<double>(box.GetParamValue(0, 0)));
    // The field exists even when it is not shown, which keeps initFields_[0][0] there for reload
    // and applyEdit.
    v->shown = shown ? 1 : 0;
    initFields_.push_back({v});
    hasInitFields_ = shown;
    setContentSize(contentWidth_, contentHeight_, true);
    refreshTypeMarks();
    adaptToMode(editor_.editMode());
}

void PROP::buildGainList() {
    // The list opens under the label field, so without that field there is no list.
    if (labelField_ == nullptr) return;
    const std::vector<int> offered = propOfferedGainSets(block_);
    const int rows = static_cast<int>(offered.size());
    // Six offered sets give 13 * 6 + 15 = 93 pixels.
    const int height = propGainListRowHeight * rows + propGainListExtra;
    const TextButton* f = labelField_;
    // Made once with room for the whole table, then refilled below on each build with the sets
    // offered at that time.
    if (!gainList_) {
        gainList_ = std::make_unique<ListBox>(0, static_cast<int>(FixedGainTable.size()), ListLightBlue, 12);
        gainList_->hScrollBar = 0;
        gainList_->deleteKey = 0;
        if (!gainList_->create("lbwin",
                               {f->left, f->bottom + 1, f->left + propGainListWidth, f->bottom + 1 + height},
                               this, propGainListMessage)) {
            gainList_.reset();
            return;
        }
    }
    gainList_->clear();
    for (int r : offered)
        gainList_->setRow(gainList_->count(), FixedGainTable[static_cast<size_t>(r)].set);
    gainList_->setPlacement(f->left, f->bottom + 1, propGainListWidth, height, false);
}

bool PROP::openGainList(int x, int y) {
    const TextButton* f = labelField_;
    // The list opens only over an editable label field, edges excluded; the choice arrives later
    // as propGainListMessage.
    if (!gainList_ || f == nullptr || f->readOnly != 0) return false;
    if (x <= f->left || x >= f->right || y <= f->top || y >= f->bottom) return false;
    gainList_->showAtOwner();
    return true;
}

void PROP::chooseGainSet(int row) {
    if (!gainList_ || labelField_ == nullptr || editor_.editMode() == 0) return;
    // A negative row means that the list already holds the choice.
    if (row >= 0) gainList_->select(row);
    std::string chosen;
    if (gainList_->getRow(gainList_->getCurrent(), chosen) < 0) return;
    takeListSelectionTo(gainList_.get(), labelField_);
    // Looked up by text, because list rows number only the offered sets: with table entries 2 and
    // 5 offered, row 1 is entry 5.
    for (const FixedGain& g : FixedGainTable) {
        if (chosen != g.set) continue;
        const std::string shared = g.shared;
        renameFromLabel(&shared);
        break;
    }
    // Read after the renaming, so the edit contains the names that the chosen set brings.
    const PropEdit edit = currentEdit();
    int changed = -1;
    if (propIsModified(block_, edit, changed) != 0) applyEdit(edit, changed);
}

void PROP::adaptToMode(int editMode) {
    const bool edit = editMode != 0;
    // A null field is skipped, so the calls below need not know which controls the block has.
    auto paint = [](TextButton* f, bool editable, plat::Colorref colour) {
        if (f == nullptr) return;
        f->readOnly = editable ? 0 : 1;
        f->normalBackground = f->background = editable ? colour : PropReadOnly;
    };
    if (kind_ == PropKind::Var) {
        auto& box = static_cast<VVAR&>(block_);
        // The name of a driven variable stays locked even in edit mode.
        const bool nameEditable = edit && box.driven == 0;
        paint(outputField(0), nameEditable,
              box.kind == KindAxis ? PropEditableName : plat::rgb(220, 255, 230));
        menuFlags = nameEditable ? propVarMenuMask : propMenuMask;
    } else {
        const BlockType& t = block_.row();
        // A name with a suffix in the block table stays locked in edit mode too; one without can
        // be typed.
        for (size_t k = 0; k < paramFields_.size(); ++k)
            paint(paramFields_[k], edit && (t.parSuffix[k] == nullptr || t.parSuffix[k][0] == 0),
                  PropEditableName);
        for (size_t j = 0; j < outputFields_.size(); ++j)
            paint(outputFields_[j], edit && (t.outSuffix[j] == nullptr || t.outSuffix[j][0] == 0),
                  PropEditableName);
        paint(labelField_, edit, PropEditableName);
        paint(countField_, edit, PropEditableValue);
    }
    for (auto& row : initFields_)
        for (TextButton* f : row)
            paint(f, edit, PropEditableValue);
    if (comment_ && comment_->alive()) comment_->setReadOnly(!edit);
    // Sending needs only shown initial values; fetching changes them, so it needs edit mode as
    // well.
    if (sendButton_ != nullptr) sendButton_->enable(hasInitFields_);
    if (fetchButton_ != nullptr) fetchButton_->enable(hasInitFields_ && edit);
    invalidate();
}

void PROP::restoreAndRaise() {
    // Rebuilt before it is raised, so the window comes up with the element's present state and
    // drops typing that was not applied.
    rebuild();
    show(plat::SwShowNormal);
    setForeground();
}

void PROP::reload() {
    // While an edit is being written a refresh would be wasted, as applyEdit rebuilds the window
    // at the end.
    if (applying_ || !alive()) return;
    // The fields take the element's names and values; the layout stays.
    auto rename = [](PARVAR* w, TextButton* f, const std::string& name) {
        // An unchanged name is left alone. A changed one goes through the widget where there is
        // one, so that its variable follows the text.
        if (f == nullptr || f->getText() == name) return;
        if (w != nullptr)
            w->setVariableName(name);
        else
            f->setText(name);
    };
    for (size_t j = 0; j < outputFields_.size(); ++j)
        rename(outputWidget(static_cast<int>(j)), outputFields_[j],
               std::string(block_.outputName(static_cast<int>(j))));
    for (size_t k = 0; k < paramFields_.size(); ++k)
        rename(paramWidget(static_cast<int>(k)), paramFields_[k],
               std::string(block_.paramName(static_cast<int>(k))));
    refreshInputs();
    refreshTypeMarks();
    // Overwrites typing that was not applied; the empty row of a hidden parameter is passed over.
    for (size_t k = 0; k < initFields_.size(); ++k)
        for (size_t i = 0; i < initFields_[k].size(); ++i)
            initFields_[k][i]->setDouble(
                static_cast<double>(block_.GetParamValue(static_cast<int>(k), static_cast<int>(i))));
    if (labelField_ != nullptr) labelField_->setText(std::string(block_.labelText()));
    invalidate();
}

void PROP::rebuild() {
    if (!alive()) return;
    // build adds controls without removing the earlier ones, so they are cleared here. Field
    // pointers taken before this call are invalid after it.
    releaseWidgets();
    clearObjects();
    build();
    invalidate();
}

void PROP::setFieldText(int k, int i, const std::string& text) {
    if (TextButton* f = initField(k, i)) {
        f->setText(text);
        invalidate();
    }
}

void PROP::setCountText(const std::string& text) {
    // Blocks without a count row ignore the text.
    if (countField_ == nullptr) return;
    countField_->setText(text);
    if (kind_ == PropKind::Lut) {
        const int now = propTableSize(block_);
        // The rebuild is posted, not run inside the element's call, and buildCountRow then records
        // the new size. Without a rebuild it is recorded here.
        if (propLutNeedsRebuild(shownTableSize_, now)) {
            plat::postMessage(id(), propApplyMessage, 2, 0);
        } else {
            shownTableSize_ = now;
        }
    }
    // With its inputs shown the window gets a row per input: it is built
    // again (after the element's change is done); hidden, only the text changes.
    if (kind_ == PropKind::CountInputs && showInputs_ && block_.inputCount != shownInputCount_)
        plat::postMessage(id(), propApplyMessage, 4, 0);
    invalidate();
}

PropEdit PROP::currentEdit() const {
    // Starts from the element's own state, so a name without a field counts as unchanged.
    PropEdit edit = propEditOf(block_);
    for (size_t j = 0; j < outputFields_.size() && j < edit.outputNames.size(); ++j)
        edit.outputNames[j] = outputFields_[j]->getText();
    for (size_t k = 0; k < paramFields_.size() && k < edit.paramNames.size(); ++k)
        edit.paramNames[k] = paramFields_[k]->getText();
    // Filled in step with initTexts, so text i and exact value i come from the same field.
    edit.initExact.assign(edit.initTexts.size(), {});
    for (size_t k = 0; k < edit.initTexts.size(); ++k) {
        // A parameter whose fields are not shown ends up with an empty list instead of the
        // element's texts.
        edit.initTexts[k].clear();
        if (k < initFields_.size())
            for (TextButton* f : initFields_[k])
                if (f->shown != 0) {
                    edit.initTexts[k].push_back(f->getText());
                    edit.initExact[k].push_back(initFieldExact(f));
                }
    }
    edit.label = labelField_ != nullptr ? labelField_->getText() : std::string();
    return edit;
}

void PROP::renameFromLabel(const std::string* explicitName) {
    if (labelField_ == nullptr) return;
    std::vector<std::string> outs, pars;
    for (TextButton* f : outputFields_)
        outs.push_back(f->getText());
    for (TextButton* f : paramFields_)
        pars.push_back(f->getText());
    // Works on copies of the field texts. Only the window's names change here; the element gets
    // them when the edit is applied.
    propNamesFromLabel(block_, labelField_->getText(), explicitName, outs, pars);
    // Each widget so named is bound to its new variable.
    auto rename = [](PARVAR* w, TextButton* f, const std::string& name) {
        if (f->getText() == name) return;
        if (w != nullptr)
            w->setVariableName(name);
        else
            f->setText(name);
    };
    for (size_t j = 0; j < outs.size(); ++j)
        rename(outputWidget(static_cast<int>(j)), outputFields_[j], outs[j]);
    for (size_t k = 0; k < pars.size(); ++k)
        rename(paramWidget(static_cast<int>(k)), paramFields_[k], pars[k]);
}

void PROP::applyEdit(const PropEdit& edit, int changedParam) {
    // Makes reload return at once if the change below reaches this window.
    applying_ = true;
    if (kind_ == PropKind::Var) {
        auto& box = static_cast<VVAR&>(block_);
        const std::string name = outputFields_.empty() ? std::string() : outputFields_[0]->getText();
        // The pool gets the name before SyncFromControls runs; a box without an owner or a valid
        // slot skips this.
        if (box.owner != nullptr && box.owner->pool().valid(box.slot))
            box.owner->pool().setName(box.slot, name);
        box.SyncFromControls();
        // An initial value that is not shown is not written back.
        if (!initFields_.empty() && initFields_[0][0]->shown != 0) {
            const TextButton* f = initFields_[0][0];
            box.SetParamValue(propInitValue(f->getText(), initFieldExact(f), box.GetParamValue(0, 0)), 0, 0);
        }
        if (box.owner != nullptr) box.owner->diagramChanged(true, 2);
    } else {
        propApply(block_, edit, changedParam);
    }
    applying_ = false;
    // Shows what the element now holds, which need not be what was typed. The fields are replaced,
    // so callers must not use earlier field pointers after this.
    rebuild();
}

void PROP::applyIfModified() {
    if (editor_.editMode() == 0) return;
    // Comes before the comparison, so that names derived from a new label count as changes too.
    renameFromLabel(nullptr);
    if (isModified()) apply();
}

bool PROP::isModified() {
    // Reset first, so the result of an earlier comparison cannot reach apply.
    changedParam_ = -1;
    // The variable box's window applies on every Enter.
    if (kind_ == PropKind::Var) return true;
    return propIsModified(block_, currentEdit(), changedParam_) != 0;
}

void PROP::apply() {
    if (kind_ == PropKind::Var) {
        // An empty edit is enough, because applyEdit reads the variable's fields itself.
        applyEdit({}, -1);
        return;
    }
    // Relies on isModified having run just before, as that sets changedParam_; it is cleared
    // afterwards for the next round.
    applyEdit(currentEdit(), changedParam_);
    changedParam_ = -1;
}
