// The plain block property window's display and messages: sizing, scrolling,
// the pin type marks, painting, the mouse, keys and menus, and the window
// procedure. Its layout and editing are in prop_window.cpp.
#include "algo/ui/prop_window.h"

#include <algorithm>
#include <optional>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/editor_commands.h"
#include "algo/core/line_c.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/editor_live.h"
#include "algo/ui/prop_window_ids.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/dc.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/text_button.h"

namespace {

constexpr unsigned propHelpMessage = 19664;       // the main window opens the block type's help page
// The choice handed on is the command less this id, so the range gives 0 to 9.
constexpr unsigned propWidgetChoiceFirst = 17924; // the widgets' menu: 0 general, 1 axis variable, ...
constexpr unsigned propWidgetChoiceLast = 17933;
// The scope channel is the command less this id, 0 to 19; 18026 gives channel 2.
constexpr unsigned propWidgetScopeFirst = 18024; // the widgets' menu: scope channels and the record
constexpr unsigned propWidgetScopeLast = 18043;

} // namespace

// The type indexes the string: 1 gives s, 3 gives f, or F when the segment is not 0, and 9 gives
// D. The bound leaves out the terminating zero, so type 10 and above give a blank like type 0.
char propDeclaredLetter(uint8_t type, uint8_t segment) {
    if (type == 3 && segment != 0) return 'F';
    static constexpr char letters[] = " slfp S LD";
    return type < sizeof letters - 1 ? letters[type] : ' ';
}

std::string PROP::inputCaption(int i) const {
    return printedC("in %ld", static_cast<long>(i));
}

// Records the size that sizedRect later holds the window to. With reset, a scrolled window goes
// back to the top first: a position of 40 moves the controls and marks down by 40, so that they
// sit at their unscrolled places when the client area is resized.
void PROP::setContentSize(int width, int height, bool reset) {
    sizedWidth_ = width;
    sizedHeight_ = height;
    vertical.maximum = height;
    if (reset && vertical.position != 0) {
        const int previous = vertical.position;
        vertical.position = 0;
        onMoveSize(previous, 0, nullptr);
    }
    setClientSize(this, width, height, true);
    updateScrollBars();
}

// Keeps the window exactly as wide as its content and at most as tall. The frame's share is the
// window size less the client size, so content 300 wide in a frame taking 16 gives 316. The edge
// being dragged gives way and the opposite one stays put. Until a content size is set, or without
// a window, the proposal passes unchanged.
plat::Rect PROP::sizedRect(int edges, const plat::Rect& proposed) const {
    if (sizedWidth_ <= 0 || !alive()) return proposed;
    const plat::Rect now = windowRect();
    const plat::Rect client = clientRect();
    plat::Rect r = proposed;
    const int width = sizedWidth_ + now.width() - client.width();
    if ((edges & SizingLeft) != 0)
        r.left = r.right - width;
    else
        r.right = r.left + width;
    const int most = sizedHeight_ + now.height() - client.height();
    if (r.height() > most) {
        if ((edges & SizingTop) != 0)
            r.top = r.bottom - most;
        else
            r.bottom = r.top + most;
    }
    return r;
}

// Thickens the outline of the mark under the pointer, in edit mode only. The pen width is kept in
// the mark itself and paint uses it for the rectangle.
void PROP::hoverAt(int x, int y) {
    if (!hoverMarks_ || editor_.editMode() == 0) return;
    for (auto* marks : {&inputMarks_, &paramMarks_, &outputMarks_})
        for (PinTypeMark& m : *marks) {
            const bool over = x >= m.rect.left && x < m.rect.right && y >= m.rect.top && y < m.rect.bottom;
            const int pen = over ? 2 : 1;
            // Runs on each mouse move, so a mark that keeps its pen must not be repainted.
            if (m.pen == pen) continue;
            m.pen = pen;
            // One pixel more on each side, because the two-pixel outline reaches outside the
            // rectangle and would leave traces when it thins again.
            if (alive())
                invalidateRect({m.rect.left - 1, m.rect.top - 1, m.rect.right + 1, m.rect.bottom + 1}, false);
        }
}

void PROP::onMoveSize(int dy, int dx, plat::Dc* dc) {
    // The type letters scroll with the controls.
    for (auto* marks : {&inputMarks_, &paramMarks_, &outputMarks_})
        for (PinTypeMark& m : *marks) {
            // A negative left means that the mark has no place in the window; paint skips it by
            // the same test, so it must not be moved either.
            if (m.rect.left < 0) continue;
            // Invalidated before and after the move: the first clears the old letter, the second
            // draws the new one.
            if (alive()) invalidateRect(m.rect, true);
            m.rect = {m.rect.left + dx, m.rect.top + dy, m.rect.right + dx, m.rect.bottom + dy};
            if (alive()) invalidateRect(m.rect, true);
        }
    GuiMainPar::onMoveSize(dy, dx, dc);
}

// Takes the count from its field into the block, in edit mode only. The window is rebuilt only if
// it shows inputs for a counted block and the number differs from the one it was laid out for.
void PROP::onCount() {
    if (countField_ == nullptr || editor_.editMode() == 0) return;
    block_.SetCountFromText(countField_->getText());
    if (kind_ == PropKind::CountInputs && showInputs_ && block_.inputCount != shownInputCount_) rebuild();
}

// Only the client width changes here: the panel adds PropInitPanelWidth to the content width, and
// the scroll position is kept because reset is false. Variables, and blocks with no visible
// parameter, have no panel to open.
void PROP::toggleInitPanel() {
    if (kind_ == PropKind::Var || !layout_.anyVisibleParam) return;
    initPanelShown_ = !initPanelShown_;
    if (panelButton_ != nullptr) panelButton_->setText(initPanelShown_ ? "<<" : ">>");
    setContentSize(contentWidth_ + (initPanelShown_ ? PropInitPanelWidth : 0), contentHeight_, false);
    invalidate();
}

// Posted rather than sent, so the window does not wait for the help page; without a live main
// window nothing happens.
void PROP::openHelp() {
    GuiMainPar* main = editor_.mainWindow();
    if (main != nullptr && main->alive())
        plat::postMessage(main->id(), propHelpMessage, static_cast<plat::WParam>(block_.type), 0);
}

HelpTarget PROP::helpTarget() const {
    return {HelpMainPage, blockTypeHelpTopic(block_.type)};
}

PARVAR* PROP::paramWidget(int k) const {
    return k >= 0 && k < static_cast<int>(paramWidgets_.size()) ? paramWidgets_[static_cast<size_t>(k)]
                                                                : nullptr;
}
// Null when the index is out of range. onWidgetMenuCommand counts on this: in a window with no
// output widget, its comparison with outputWidget(0) fails for a real widget.
PARVAR* PROP::outputWidget(int j) const {
    return j >= 0 && j < static_cast<int>(outputWidgets_.size()) ? outputWidgets_[static_cast<size_t>(j)]
                                                                 : nullptr;
}
GENVAR* PROP::inputWidget(int i) const {
    return i >= 0 && i < static_cast<int>(inputWidgets_.size()) ? inputWidgets_[static_cast<size_t>(i)]
                                                                : nullptr;
}
// Read from the mark, so it is the letter last set by refreshTypeMarks. Zero means an index out of
// range or a letter not yet set, which paint shows as a blank.
char PROP::paramLetter(int k) const {
    return k >= 0 && k < static_cast<int>(paramMarks_.size()) ? paramMarks_[static_cast<size_t>(k)].letter
                                                              : 0;
}
char PROP::outputLetter(int j) const {
    return j >= 0 && j < static_cast<int>(outputMarks_.size()) ? outputMarks_[static_cast<size_t>(j)].letter
                                                               : 0;
}
char PROP::inputLetter(int i) const {
    return i >= 0 && i < static_cast<int>(inputMarks_.size()) ? inputMarks_[static_cast<size_t>(i)].letter
                                                              : 0;
}

// The early return spares a rebuild when the choice is already in effect.
void PROP::setShowInputs(bool on) {
    if (showInputs_ == on) return;
    showInputs_ = on;
    rebuild();
}

// Binds the input widgets again to the names their inputs resolve to now. An input that does not
// resolve gets an empty name, and a widget already on the right name is left alone. The marks come
// last, since their letters depend on the new bindings.
void PROP::refreshInputs() {
    if (!showInputs_) return;
    for (size_t i = 0; i < inputWidgets_.size(); ++i) {
        std::string name;
        if (ResolveInputName(&block_, static_cast<int>(i), name, nullptr) == 0) name.clear();
        GENVAR* g = inputWidgets_[i];
        if (g->variableName() != name) g->setVariable(name, -1);
    }
    refreshTypeMarks();
}

void PROP::refreshTypeMarks() {
    // A bound widget knows its variable's type; an unbound one, or a custom
    // block's own declaration, gives the declared type.
    const bool customAsm = block_.type == TypeCastum;
    // The two custom types differ: for TypeCastum the declaration also decides the parameters,
    // while for TypeCastumC it decides only inputs and outputs, and parameters may follow their
    // bound variable.
    const bool custom = customAsm || block_.type == TypeCastumC;
    auto letterOf = [](const XNROBJ* w, bool useDeclaration, char declared) {
        // The declared letter is the fallback throughout: for a missing or unresolved widget here,
        // and below for a widget that is no PAR or whose own letter is blank.
        if (useDeclaration || w == nullptr || !w->resolved()) return declared;
        const auto* par = dynamic_cast<const PAR*>(w);
        const char c = par != nullptr ? par->typeLetterText()[0] : ' ';
        return c == ' ' ? declared : c;
    };
    auto set = [this](PinTypeMark& m, char c) {
        if (m.letter == c) return;
        m.letter = c;
        if (alive()) invalidateRect(m.rect, false);
    };
    for (size_t k = 0; k < paramMarks_.size(); ++k) {
        const int kk = static_cast<int>(k);
        // There can be more marks than widgets; a mark without one shows its declared type.
        const XNROBJ* w = k < paramWidgets_.size() ? paramWidgets_[k] : nullptr;
        set(paramMarks_[k],
            letterOf(w, customAsm, propDeclaredLetter(block_.ParamType(kk), block_.ParamSegment(kk))));
    }
    for (size_t j = 0; j < outputMarks_.size(); ++j) {
        const int jj = static_cast<int>(j);
        const XNROBJ* w = j < outputWidgets_.size() ? outputWidgets_[j] : nullptr;
        set(outputMarks_[j],
            letterOf(w, custom, propDeclaredLetter(block_.OutputType(jj), block_.OutputSegment(jj))));
    }
    for (size_t i = 0; i < inputMarks_.size(); ++i) {
        // Inputs pass segment 0 below, so a declared type 3 shows as f here and not as F.
        const XNROBJ* w = i < inputWidgets_.size() ? inputWidgets_[i] : nullptr;
        set(inputMarks_[i],
            letterOf(w, custom, propDeclaredLetter(block_.InputType(static_cast<int>(i)), 0)));
    }
}

// Offers the click to each widget in turn until one takes it. That widget stays in menuWidget_ for
// the menu command that follows; if none takes it, both menuWidget_ and the main window's popup
// index are cleared, so a later command finds no stale target.
bool PROP::rightClick(int x, int y) {
    const auto self = static_cast<uintptr_t>(id());
    GuiMainPar* main = editor_.mainWindow();
    for (auto& w : widgets_) {
        // The menu's commands may arrive while it is still open: the widget is known first.
        menuWidget_ = w.get();
        if (main != nullptr) main->setPopupWidget(main->findWidget(w.get()));
        if (w->onMouse(x, y, self, self) != 0) return true;
    }
    menuWidget_ = nullptr;
    if (main != nullptr) main->setPopupWidget(-1);
    return false;
}

// Only the first output widget of a variable's window has a choice to handle here: 0 makes the
// variable general, 1 an axis variable. The cast to VVAR rests on the kind_ test. Returns 1 if the
// kind was set, 0 otherwise.
int PROP::onWidgetMenuCommand(XNROBJ* widget, int choice) {
    if (kind_ != PropKind::Var || widget == nullptr || widget != outputWidget(0)) return 0;
    if (choice != 0 && choice != 1) return 0;
    static_cast<VVAR&>(block_).setKind(choice == 0 ? KindGeneral : KindAxis);
    return 1;
}

// Draws the marks over what the base window painted. The previous mode, colour, pen and brush are
// kept and put back at the end, because the device context belongs to the caller.
void PROP::paint(plat::Dc* dc) {
    GuiMainPar::paint(dc);
    if (dc == nullptr) return;
    const int oldMode = dc->setBkMode(plat::BkTransparent);
    const plat::Colorref oldText = dc->setTextColor(markColour_);
    const plat::Pen oldPen = dc->selectPen(plat::Pen{plat::PsSolid, 1, markColour_});
    // The null brush leaves the inside of each rectangle unfilled, so only the outline is drawn.
    const plat::Brush oldBrush = dc->selectBrush(plat::nullBrush());
    textFont* font = sharedBitmapFont();
    for (const auto* marks : {&inputMarks_, &paramMarks_, &outputMarks_})
        for (const PinTypeMark& m : *marks) {
            if (m.rect.left < 0) continue;
            // The pen differs from mark to mark, 2 wide under the pointer. The pen this returns is
            // not needed, as oldPen was saved before the loop.
            dc->selectPen(plat::Pen{plat::PsSolid, m.pen, markColour_});
            dc->rectangle(m.rect.left, m.rect.top, m.rect.right, m.rect.bottom);
            const char c = m.letter == 0 ? ' ' : m.letter;
            if (font != nullptr)
                font->drawGlyph(dc, m.rect.left + 3, m.rect.top + 3, static_cast<unsigned char>(c));
            else
                dc->textOut(m.rect.left + 3, m.rect.top + 1, std::string(1, c));
        }
    dc->selectBrush(oldBrush);
    dc->selectPen(oldPen);
    dc->setTextColor(oldText);
    dc->setBkMode(oldMode);
}

// The focused field is noted before the base class sees the key, because handling Enter may move
// the focus. It is then compared with the name fields of the parameter and output widgets. The
// apply message is posted, so applying starts only after the key has been dealt with.
int PROP::keyToField(int character) {
    // Enter in a variable's name field applies the window as Enter in its own fields does.
    const TextButton* before = field(focusedField());
    const int taken = GuiMainPar::keyToField(character);
    if (taken != 0 && character == '\r' && before != nullptr) {
        for (PARVAR* w : paramWidgets_)
            if (w->nameField() == before) plat::postMessage(id(), propApplyMessage, 0, 0);
        for (PARVAR* w : outputWidgets_)
            if (w->nameField() == before) plat::postMessage(id(), propApplyMessage, 0, 0);
    }
    return taken;
}

int PROP::sendToController() {
    return block_.WriteParamsToController();
}

// Reads the initial values back for this block. Gives -1 when the block is in no diagram, and
// passes on an error code before anything is copied or rebuilt.
int PROP::fetchFromController() {
    Diagram* d = block_.owner;
    if (d == nullptr) return -1;
    const int rc = updateInitValues(editor_.context().compile, *d, &block_);
    if (rc != 0) return rc;
    for (size_t k = 0; k < paramFields_.size(); ++k) {
        // Only parameters whose initial-value field is shown are passed on to other blocks.
        if (k >= initFields_.size() || initFields_[k].empty() || initFields_[k][0]->shown == 0) continue;
        const std::string name = block_.GetParamName(static_cast<int>(k));
        // The search covers the elements of the top diagram, not just the block's own, so another
        // element there using the same parameter name takes the value too.
        for (auto& other : d->top()->elements)
            if (other.get() != &block_) other->SyncParamByName(name, block_, static_cast<int>(k));
    }
    // Last, so that the fields are filled from the values just fetched.
    rebuild();
    return 0;
}

// The message groups give the result of a message they answer alone; nothing
// sends the message on to the base window (after their own part, for some).
plat::LResult PROP::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (auto r = onOwnMessage(msg, wParam, lParam)) return *r;
    if (auto r = onFrameMessage(msg, wParam)) return *r;
    if (auto r = onMouseMessage(msg, lParam)) return *r;
    if (msg == plat::WmCommand && onCommandMessage(wParam)) return 0;
    return baseWnd::windowProc(msg, wParam, lParam);
}

// The message's parameter picks the action: 1 reads the count field, 2 rebuilds, 3 and 4 refresh
// the count shown or the inputs, and other values, such as the 0 that keyToField posts, apply the
// edited fields. Case 4 does not read the field: it compares the block's present count with the
// one laid out.
void PROP::onApplyMessage(plat::WParam wParam) {
    if (wParam == 1)
        onCount();
    else if (wParam == 2)
        rebuild();
    else if (wParam == 3)
        block_.ShowCountInProperties();
    else if (wParam == 4) {
        if (showInputs_ && block_.inputCount != shownInputCount_) rebuild();
    } else
        applyIfModified();
}

std::optional<plat::LResult> PROP::onOwnMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case propApplyMessage:
        onApplyMessage(wParam);
        return 0;
    case MsgReapplyUnit:
        // A widget's unit changed: the registry it belongs to applies it.
        if (GuiMainPar* main = editor_.mainWindow()) main->refreshWidget(static_cast<int>(lParam));
        return 0;
    case propGainListMessage:
        chooseGainSet(-1);
        return 0;
    default:
        return std::nullopt;
    }
}

std::optional<plat::LResult> PROP::onFrameMessage(unsigned msg, plat::WParam wParam) {
    switch (msg) {
    case plat::WmSetFocus:
        // Focus on the window makes its block the sole selection in the editor; the message then
        // still reaches the base window.
        editor_.selectOnly(&block_);
        return std::nullopt;
    case plat::WmSize:
        // The comment's text fills the client area below the controls.
        if (kind_ == PropKind::Comment && comment_ && comment_->alive()) {
            const plat::Rect c = clientRect();
            // The two max calls keep the rectangle at least one pixel wide and high when the
            // window is smaller than its controls.
            comment_->moveWindow(
                {1, contentHeight_, std::max(2, c.right - 2), std::max(contentHeight_ + 1, c.bottom - 1)});
        }
        return std::nullopt;
    case plat::WmChar:
        // Tab opens or closes the initial-value panel.
        if (wParam == 9) {
            toggleInitPanel();
            return 0;
        }
        // Escape. The close is posted, so the window is not torn down while this key is still
        // being handled.
        if (wParam == 27) {
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        return std::nullopt;
    case plat::WmClose:
        // Closing destroys the window and its widgets leave the registry; the
        // element makes a new window when asked again.
        releaseWidgets();
        arrayWin_.reset();
        comment_.reset();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<plat::LResult> PROP::onMouseMessage(unsigned msg, plat::LParam lParam) {
    // The 16-bit cast keeps the sign: a low word of 0xFFFF is -1, a point left of the client area,
    // not 65535.
    const int x = static_cast<int16_t>(lParam & 0xFFFF);
    const int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    switch (msg) {
    case plat::WmMouseMove:
        hoverAt(x, y);
        return std::nullopt;
    case plat::WmRButtonDown:
        // The click counts as handled whether or not a widget took it, so it does not go on to the
        // base window.
        rightClick(x, y);
        return 0;
    case plat::WmLButtonDown:
        if (kind_ == PropKind::FixedGain && openGainList(x, y)) return 0;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// False for the commands the base window handles.
bool PROP::onCommandMessage(plat::WParam wParam) {
    const auto command = static_cast<unsigned>(plat::loWord(wParam));
    if (command == propShowInputsId) {
        // Without a check box the inputs are hidden.
        setShowInputs(showInputsBox_ && showInputsBox_->isChecked());
        return true;
    }
    if (command >= propWidgetChoiceFirst && command <= propWidgetChoiceLast) {
        onWidgetChoice(static_cast<int>(command - propWidgetChoiceFirst));
        return true;
    }
    if (command >= propWidgetScopeFirst && command <= propWidgetScopeLast) {
        // Taken and cleared at once, so that one opened menu serves one command.
        XNROBJ* w = menuWidget_;
        menuWidget_ = nullptr;
        GuiMainPar* main = editor_.mainWindow();
        // The index is looked up now and not remembered from the click, because the registry may
        // have changed while the menu was open.
        const int k = main != nullptr && w != nullptr ? main->findWidget(w) : -1;
        if (k >= 0) main->putWidgetInScope(static_cast<int>(command - propWidgetScopeFirst), k);
        return true;
    }
    // Only a user's edit counts: outside edit mode, or for another block type, the notification
    // goes to the base window.
    if (plat::loWord(wParam) == propCommentId && plat::hiWord(wParam) == plat::EnChange && comment_ &&
        editor_.editMode() != 0 && block_.type == TypeComment) {
        onCommentChanged();
        return true;
    }
    return false;
}

// A choice of the widget menu for the widget it was opened on.
void PROP::onWidgetChoice(int choice) {
    XNROBJ* w = menuWidget_;
    menuWidget_ = nullptr;
    if (w == nullptr) return;
    // The result is ignored on purpose of the flow below: the display is set for the same choice
    // even when it also changed the variable's kind.
    onWidgetMenuCommand(w, choice);
    GuiMainPar* main = editor_.mainWindow();
    const int k = main != nullptr ? main->findWidget(w) : -1;
    // A registered widget is changed through the main window. One that is not registered takes
    // only choices 3 to 5, as formats 0 to 2: choice 4 sets format 1.
    if (k >= 0)
        main->setWidgetDisplay(choice, k);
    else if (choice >= 3 && choice <= 5)
        w->setDisplayFormat(choice - 3);
    // A new kind or display can change the type letter.
    refreshTypeMarks();
}

void PROP::onCommentChanged() {
    auto& c = static_cast<VCOMMENT&>(block_);
    std::string text = comment_->text();
    // Only the stored text is cut to the limit; the control keeps what was typed.
    if (text.size() > static_cast<size_t>(CommentTextBytes)) text.resize(CommentTextBytes);
    // Equal text returns without a notification, so the diagram is not marked changed for nothing.
    if (text != c.text()) {
        c.setText(text);
        // Held true just for the call, so code reached from the notification can tell that the
        // change came from this window.
        applying_ = true;
        if (c.owner != nullptr) c.owner->diagramChanged(true, 2);
        applying_ = false;
    }
}
