// The algorithm editor window: creation, title, modes, docking, the back
// buffer and its redraw paths, the diagram-changed reactions and the window
// procedure.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram_image.h"
#include "algo/ui/editor_live.h"
#include "algo/ui/find_dlg.h"
#include "algo/ui/group_win.h"
#include "algo/ui/prop_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/drawing.h"

namespace {

constexpr unsigned editorTimerMs = 100;
constexpr int editorToolPitch = 18;
constexpr int editorHatchStep = 20;
constexpr int editorPaneMinHeight = 30;
constexpr int editorPaneRoom = 100;
constexpr int editorAnimationStep = 3;
constexpr int editorAnimationWrap = 12;

// The window's tool buttons: command, first face, second face, tip.
struct EditorToolButton {
    unsigned command;
    int face;
    int secondFace;
    const char* tip;
};
// The array order fixes the button index used elsewhere: setToolFace(0) is the float button, 2 the
// edit button and 3 the pane button, and applyCompilerInstalled reads toolButtons_[2]. Reordering
// the rows means changing those indexes too.
constexpr EditorToolButton editorToolButtons[] = {
    {algcmd::Float, algres::FloatFace, algres::FloatFace2, "Toggle window float(Ctrl+W)"},
    {algcmd::OnTop, algres::TopFace, algres::TopFace2, "Toggle window on top"},
    {algcmd::EditMode, algres::EditFace, algres::EditFace2, "Toggle edit mode(Ctrl+E)"},
    {algcmd::MessagePane, algres::PaneFace, algres::PaneFace2, "Toggle message window(Ctrl+T)"},
};

} // namespace

// A window without a parent editor creates its own context, while a group window shares its
// parent's. The diagram works the same way: it is owned here unless an existing one is passed in
// as inside. The references context_ and diagram_ bind to objects held by ownContext_ and
// ownDiagram_, so those two have to be initialised first.
BaseSimuWin::BaseSimuWin(GuiMainPar* mainWindow, BaseSimuWin* parentEditor, Diagram* inside)
    : baseWnd(AlgFrameBackground), mainWindow_(mainWindow), parentEditor_(parentEditor),
      ownContext_(parentEditor == nullptr ? std::make_unique<AlgEditorContext>() : nullptr),
      context_(parentEditor != nullptr ? parentEditor->context() : *ownContext_),
      ownDiagram_(inside == nullptr ? std::make_unique<Diagram>() : nullptr),
      diagram_(inside != nullptr ? *inside : *ownDiagram_), groupWindows_(makeGroupWindowFactory(*this)),
      propertyWindows_(makePropertyWindowFactory(*this)), undoRing_(*this), paneSink_(*this) {
    diagram_.services.groupWindows = groupWindows_.get();
    diagram_.services.propertyWindows = propertyWindows_.get();
    if (parentEditor == nullptr) diagram_.services.io = &context_.io;
    diagram_.services.pane = &paneSink_;
    diagram_.services.hooks = this;
    // pool() casts the diagram's pool to AlgEditorPool without a check, so this type has to stay
    // installed while the window is in use.
    diagram_.setPool(std::make_unique<AlgEditorPool>(*this));
    diagram_.services.monitors = &editorMonitorFactory(*this);
    diagram_.editMode = editMode_;
    diagram_.background = plat::White;
    diagram_.scaleIntegrals = 1;
    horizontal.maximum = DiagramExtentX;
    vertical.maximum = DiagramExtentY;
    undoRing_.reset({});
}

// Teardown runs from dependents to owners: the find window refers to this editor, and the key
// receiver may be this window or its pane, so both are dealt with while the objects still exist.
BaseSimuWin::~BaseSimuWin() {
    findWindow_.reset();
    if (context_.keyReceiverWindow == this) context_.keyReceiverWindow = nullptr;
    if (context_.keyReceiverWindow != nullptr && pane_ && context_.keyReceiverWindow == &pane_->lines())
        context_.keyReceiverWindow = nullptr;
    releaseEditorLive(*this);
    // Group windows draw with the same context, so the block bitmaps are released by the top
    // editor, which also loaded them.
    if (parentEditor_ == nullptr) context_.releaseBlockBitmaps();
    pane_.reset();
    for (auto& b : ownedToolButtons_)
        b.reset();
    // The window is destroyed while this object's members still exist, because messages sent
    // during destruction still reach windowProc.
    destroy();
    diagram_.clear();
    // The editor pool was built on this window, and a diagram passed in as inside is not owned
    // here, so a plain pool replaces it before the window goes.
    diagram_.setPool(std::make_unique<LiveFieldPool>());
    forgetEditorRegistry(*this);
}

// Edit mode depends on an installed compiler. If a tool chain change takes the compiler away while
// editing, the window drops back to view mode as well as disabling the button.
void BaseSimuWin::applyCompilerInstalled() {
    if (DrCButton* b = toolButtons_[2]) b->enable(context_.compilerInstalled);
    if (!context_.compilerInstalled && editMode_ != 0) SetEditMode(0, 1);
}

void BaseSimuWin::SelectToolChain(XnrAnswerRouter* net, int slave) {
    context_.SelectToolChain(net, slave);
    applyCompilerInstalled();
}

void BaseSimuWin::reselectToolChain() {
    context_.reselectToolChain();
    applyCompilerInstalled();
}

BaseSimuWin* BaseSimuWin::topEditor() {
    BaseSimuWin* w = this;
    while (w->parentEditor_ != nullptr)
        w = w->parentEditor_;
    return w;
}

AlgEditorPool& BaseSimuWin::pool() {
    return static_cast<AlgEditorPool&>(diagram_.pool());
}

// ---- creation ---------------------------------------------------------------------------------

void BaseSimuWin::createContents() {
    const bool top = parentEditor_ == nullptr;
    // The buttons sit in a row 18 pixels apart, so their left edges are 0, 18, 36 and 54, and the
    // modified icon follows at 80.
    for (size_t k = 0; k < std::size(editorToolButtons); ++k) {
        const EditorToolButton& b = editorToolButtons[k];
        // The buttons click with their own command ids as control ids; their
        // press and release notices (commands 0 and 1) do nothing here.
        ownedToolButtons_[k] = std::make_unique<DrCButton>(
            this, 0, b.face, static_cast<int>(k) * editorToolPitch, 0, static_cast<int>(b.command));
        DrCButton* button = ownedToolButtons_[k].get();
        toolButtons_[k] = button;
        button->setFaceBitmap(1, b.secondFace);
        button->setToolTip(b.tip);
    }
    if (MyImage* icon = addImage(algres::ModifiedIcon, 80, 0, 16, 16)) {
        // The icon is kept as an index into images(), which setImageShown checks and uses later.
        // It starts on the hidden page because a new window is not modified.
        modifiedIcon_ = static_cast<int>(images().size()) - 1;
        icon->page = AlgHiddenPage;
    }
    if (top) {
        context_.loadBlockBitmaps();
        // The index is read before the two images are added, so compileLamp_ is the success image
        // and compileLamp_ + 1 the failure image. setCompileLamp counts on that order, and the
        // match lamp pair follows the same pattern.
        compileLamp_ = static_cast<int>(images().size());
        addImage(algres::CompileLampOk, 0, 20, 16, 16);
        addImage(algres::CompileLampFail, 0, 20, 16, 16);
        matchLamp_ = static_cast<int>(images().size());
        addImage(algres::MatchLampOk, 0, 37, 16, 16);
        addImage(algres::MatchLampBad, 0, 37, 16, 16);
        for (int i = compileLamp_; i < static_cast<int>(images().size()); ++i)
            images()[static_cast<size_t>(i)]->page = AlgHiddenPage;
        createEditorLive(*this);
    }
    // The menus come before the pane is hidden, because showMessagePane sets a tick in menus_[4],
    // and the scale tick below needs menus_[1].
    buildMenus();
    pane_ = std::make_unique<AlgMsgPane>(*this);
    pane_->createIn(*this);
    showMessagePane(false);
    updateTitle();
    updateEditMenu();
    menus_[1].checkItem(algcmd::ScaleIntegrals, scaleIntegrals != 0);
    if (top) setTimer(AnimationTimerId, editorTimerMs);
    // This comes last because it needs the edit button, and it may call SetEditMode, which touches
    // the menus as well.
    applyCompilerInstalled();
}

// The tool buttons' clicks come as their own commands: the buttons are made
// without callbacks, so route them here.
void BaseSimuWin::setToolFace(int k, bool second) {
    if (DrCButton* b = toolButtons_[static_cast<size_t>(k)]) b->showFace(second ? 1 : 0);
}

// An index of -1 or one past the end is ignored, so callers need not check whether the image was
// created. An unchanged page returns early, which avoids a redraw when a lamp or icon keeps its
// state.
void BaseSimuWin::setImageShown(int index, bool shown) {
    if (index < 0 || index >= static_cast<int>(images().size())) return;
    MyImage& img = *images()[static_cast<size_t>(index)];
    const int32_t want = shown ? AllPages : AlgHiddenPage;
    if (img.page == want) return;
    img.page = want;
    if (alive()) redrawRect(img.x, img.y, img.x + img.width, img.y + img.height);
}

// ---- title, modified flag, lamps ------------------------------------------------------------------

AxisVarTable* BaseSimuWin::axisTable() const {
    return mainWindow_ != nullptr ? mainWindow_->axisTable() : nullptr;
}

// The title joins the file name, a star when modified, and the axis. With file name "pump", slave
// 3 and prefix "X" a modified diagram gives "pump* ,  3:X ". Without an axis table the slave is 0
// and the prefix empty.
void BaseSimuWin::updateTitle() {
    int slave = 0;
    std::string prefix;
    if (AxisVarTable* t = axisTable()) {
        slave = t->slave();
        prefix = t->prefix();
    }
    char tail[64];
    // snprintf cuts the axis part to fit the 64 bytes, so a very long prefix is shortened instead
    // of overrunning the buffer.
    std::snprintf(tail, sizeof tail, " ,  %ld:%s ", static_cast<long>(slave), prefix.c_str());
    std::string title = fileName_;
    if (modified_) title += "*";
    title += tail;
    setImageShown(modifiedIcon_, modified_);
    if (alive()) setText(title);
}

void BaseSimuWin::setModified(bool on) {
    // The compile check runs before the early return below, so the lamp follows further edits even
    // when the modified flag is already set. It is limited to the top editor with a loaded compile
    // database, and busy_ suppresses it.
    if (parentEditor_ == nullptr && context_.compile.db != nullptr && !busy_) {
        ::checkChanged(context_.compile, diagram_);
        setCompileLamp(compileData(diagram_).status);
    }
    if (on == modified_) return;
    modified_ = on;
    diagram_.modified = on;
    updateTitle();
}

// State 0 shows the success lamp and 1 the failure lamp; another value hides both. The last state
// is cached so that repeated calls cost nothing, and a negative compileLamp_ means this window has
// no lamps. Failure also sets hatch bit 0.
void BaseSimuWin::setCompileLamp(int state) {
    if (compileLamp_ < 0 || state == compileLampState_) return;
    compileLampState_ = state;
    setImageShown(compileLamp_, state == 0);
    setImageShown(compileLamp_ + 1, state == 1);
    setEditorHatchBit(0, state == 1);
    redrawForHatch();
}

// The values run opposite to the compile lamp: here 1 is the good state and 0 the bad one. A
// mismatch uses hatch bit 1, so clearing one fault leaves the hatch up while the other remains.
void BaseSimuWin::setMatchLamp(int state) {
    if (matchLamp_ < 0 || state == matchLampState_) return;
    matchLampState_ = state;
    setImageShown(matchLamp_, state == 1);
    setImageShown(matchLamp_ + 1, state == 0);
    setEditorHatchBit(1, state == 0);
    redrawForHatch();
}

// A changed hatch is drawn or removed over the whole window.
void BaseSimuWin::redrawForHatch() {
    static int drawnHatch = 0;
    if (editorHatchFlags() == drawnHatch) return;
    drawnHatch = editorHatchFlags();
    redrawAll();
}

// ---- modes ----------------------------------------------------------------------------------------

void BaseSimuWin::toggleEditMode() {
    if (!context_.compilerInstalled) {
        char text[160];
        std::snprintf(text, sizeof text, AlgNoCompilerText, context_.dspName.c_str());
        plat::userPrompt().messageBox(text, AlgNoCompilerCaption, plat::MbIconError | plat::MbTopmost);
        return;
    }
    SetEditMode(editMode_ == 0 ? 1 : 0, 1);
}

// Elements hear of the new mode first, then open edits are cancelled, and after that the
// background and the picture change. Properties are refreshed in a second pass, once the diagram
// is already in its new mode.
void BaseSimuWin::SetEditMode(int on, int redraw) {
    editMode_ = on != 0 ? 1 : 0;
    diagram_.editMode = editMode_;
    for (auto& e : diagram_.elements)
        e->OnEditModeChanged(editMode_);
    cancelEdits();
    if (editMode_ != 0) {
        diagram_.background = parentEditor_ == nullptr ? AlgEditBackground : AlgGroupEditBackground;
        setToolFace(2, true);
        // Forgetting the cached state makes the next setCompileLamp call take effect even if the
        // compile status is the same as before.
        compileLampState_ = AlgLampNone;
        if (redraw != 0)
            diagram_.diagramChanged(false, 0);
        else
            redrawAll();
    } else {
        diagram_.background = plat::White;
        setToolFace(2, false);
        redrawAll();
    }
    for (auto& e : diagram_.elements)
        e->RefreshPropertiesForMode();
    updateModeMenus();
    updateEditMenu();
    updateCursor(hot_);
}

void BaseSimuWin::toggleFloat() {
    // A group window has no docked form, so the command becomes a close request. It is posted, not
    // sent, so it is handled after the current message has finished.
    if (parentEditor_ != nullptr) {
        if (alive()) plat::postMessage(id(), plat::WmClose, 0, 0);
        return;
    }
    // The flag flips even when no window exists yet; the work below needs a live window.
    floating_ = !floating_;
    if (!alive()) return;
    deselectAll(false);
    if (floating_) {
        // The docked placement and parent are saved before setParent, since reparenting would
        // change what they report. The other branch saves floatRect_ first for the same reason, so
        // each form returns to its last position.
        dockedPlacement_ = placement();
        dockParent_ = parent();
        setParent(nullptr, true);
        plat::setMenuBar(*this, &bar_);
        moveWindow(floatRect_);
        show(plat::SwShowNormal);
        setToolFace(0, true);
    } else {
        floatRect_ = windowRect();
        plat::setMenuBar(*this, nullptr);
        // If no dock parent was recorded, the main window takes the editor back.
        setParent(dockParent_ != nullptr ? dockParent_ : mainWindow_, false);
        setPlacement(dockedPlacement_);
        if (mainWindow_ != nullptr && mainWindow_->alive()) mainWindow_->setFocus();
        setToolFace(0, false);
    }
    menus_[4].checkItem(algcmd::Float, floating_);
    if (onTop_) setTopmost(true);
    // The pane must leave 100 pixels for the diagram but keep at least 30 itself. With a client
    // height of 400, a pane of 350 shrinks to 300; with a height of 100 the limit is 30.
    if (pane_)
        pane_->height =
            std::min(pane_->height, std::max(editorPaneMinHeight, clientRect().height() - editorPaneRoom));
    layoutPane();
    redrawAll();
    // The main window's size has not changed, so it would get no size message of its own. Posting
    // one with its current client width in the low word and height in the high word makes it
    // handle its layout again.
    if (mainWindow_ != nullptr && mainWindow_->alive()) {
        const plat::Rect c = mainWindow_->clientRect();
        plat::postMessage(mainWindow_->id(), plat::WmSize, 0,
                          static_cast<plat::LParam>((c.bottom & 0xFFFF) << 16 | (c.right & 0xFFFF)));
    }
}

// ---- the message pane -------------------------------------------------------------------------------

void BaseSimuWin::layoutPane() {
    // The pane spans the full width along the bottom edge: with a client height of 500 and a pane
    // height of 120 its top is at 380. A height below 30 is raised and stays raised.
    if (!pane_ || !pane_->alive()) return;
    const plat::Rect c = clientRect();
    pane_->height = std::max(pane_->height, editorPaneMinHeight);
    pane_->moveWindow({0, c.bottom - pane_->height, c.right, c.bottom});
    pane_->layout();
}

bool BaseSimuWin::messagePaneShown() const {
    return pane_ && pane_->alive() && pane_->isVisible();
}

void BaseSimuWin::showMessagePane(bool show) {
    if (!pane_ || !pane_->alive()) return;
    if (show) layoutPane();
    pane_->show(show ? plat::SwShow : plat::SwHide);
    menus_[4].checkItem(algcmd::MessagePane, show);
    setToolFace(3, show);
}

void BaseSimuWin::toggleMessagePane() {
    showMessagePane(!messagePaneShown());
}

void BaseSimuWin::clearMessagePane() {
    if (pane_ && pane_->alive()) pane_->lines().clearAll();
}

// Text printed before the pane has a window is dropped, not queued.
void BaseSimuWin::printMessage(const std::string& text, plat::Colorref colour, const VOBJEL* link) {
    if (!pane_ || !pane_->alive()) return;
    if (link != nullptr) pane_->lines().setLink(link, nullptr, this);
    pane_->lines().addLine(text, colour);
}

void AlgPaneSink::print(const std::string& text, uint32_t colour, const VOBJEL* link) {
    owner_.printMessage(text, colour, link);
}

void AlgPaneSink::show() {
    // The window has to exist first, because showMessagePane returns without effect while the pane
    // is not alive.
    owner_.ensureCreated();
    owner_.showMessagePane(true);
}

void AlgPaneSink::clear() {
    owner_.clearMessagePane();
}

void AlgPaneSink::setLinkMarking(int state) {
    if (owner_.pane() != nullptr) owner_.pane()->lines().markState = state;
}

void AlgPaneSink::redrawDiagram() {
    owner_.redrawAll();
}

// ---- drawing ---------------------------------------------------------------------------------------

void BaseSimuWin::ensureBuffer() {
    // The buffer is kept while the client rectangle stays the same. A new one does not carry over
    // the old picture, which is why the size handler follows with redrawAll. It is one pixel
    // larger than the client area and at least 1 by 1, so a minimised window still gets a valid
    // bitmap.
    const plat::Rect c = clientRect();
    if (!buffer_.isNull() && c == bufferClient_) return;
    bufferClient_ = c;
    diagram_.viewHeight = c.height();
    buffer_ = plat::Bitmap(std::max(1, c.width() + 1), std::max(1, c.height() + 1));
}

bool BaseSimuWin::hatchShown() const {
    return editMode_ == 0 && editorHatchFlags() != 0;
}

void BaseSimuWin::drawHatch(plat::Dc& dc, const plat::Rect& area) {
    if (!hatchShown()) return;
    // Lines where x - y, and where x + y, is a multiple of the step.
    for (int y = area.top; y < area.bottom; ++y) {
        // The remainder is taken twice because % gives a negative result for negative operands in
        // C++. For y = 25 and area.left = 7, first is 5 and x starts at 25, where x - y is 0;
        // second is 15 and x starts at 15, where x + y is 40. Using window coordinates makes
        // partly redrawn areas join up with their surroundings.
        const int first = ((y % editorHatchStep) + editorHatchStep) % editorHatchStep;
        for (int x = area.left + ((first - area.left) % editorHatchStep + editorHatchStep) % editorHatchStep;
             x < area.right; x += editorHatchStep)
            dc.setPixel(x, y, AlgHatchColour);
        const int second = (editorHatchStep - first) % editorHatchStep;
        for (int x = area.left + ((second - area.left) % editorHatchStep + editorHatchStep) % editorHatchStep;
             x < area.right; x += editorHatchStep)
            dc.setPixel(x, y, AlgHatchColour);
    }
}

// Layers go down from back to front: background, hatch, element bodies, then what the base window
// paints. Everything is clipped to area, so the same routine serves full and partial redraws.
void BaseSimuWin::drawScene(plat::Dc& dc, const plat::Rect& area) {
    dc.setClipRect(area);
    dc.fillRect(area, diagram_.background);
    drawHatch(dc, area);
    DcCanvas canvas(dc, &context_);
    const plat::Font saved = dc.selectFont(plat::Font{"Arial", 12, 400, false});
    for (auto& e : diagram_.elements) {
        const DiagRect r = e->GetExtent(false);
        // Elements clear of the area by more than 2 pixels are skipped; the margin covers strokes
        // drawn slightly outside their extent.
        if (r.right + 2 < area.left || r.left - 2 > area.right || r.bottom + 2 < area.top ||
            r.top - 2 > area.bottom)
            continue;
        e->DrawBody(canvas, false);
    }
    dc.selectFont(saved);
    // The call names baseWnd explicitly, because the paint override in this class merely copies
    // the buffer and would not draw the base window's content.
    baseWnd::paint(&dc);
    dc.setClipRect({});
}

void BaseSimuWin::present(const plat::Rect& r) {
    if (!alive()) return;
    // The caret is hidden during the copy, since drawing over a visible caret leaves traces of it.
    // The inner block releases both device contexts before the caret returns.
    plat::Window::hideCaret();
    {
        plat::Dc win(*this);
        plat::Dc src(buffer_);
        win.bitBlt(r.left, r.top, r.width(), r.height(), src, r.left, r.top);
    }
    plat::Window::showCaret();
}

void BaseSimuWin::redrawAll() {
    if (!alive()) return;
    // A full redraw cancels a pending add, with -1 meaning none, and the cursor is updated to
    // match. redrawRect leaves it alone.
    if (pendingAdd_ >= 0) {
        pendingAdd_ = -1;
        updateCursor(hot_);
    }
    ensureBuffer();
    plat::Dc dc(buffer_);
    const plat::Rect all{0, 0, buffer_.width(), buffer_.height()};
    drawScene(dc, all);
    updateEditMenu();
    present(all);
}

void BaseSimuWin::redraw(Diagram& d, VOBJEL* e) {
    if (&d != &diagram_ || e == nullptr) return;
    DiagRect r = e->GetExtent(false);
    // A separator's lamp can reach further right than its extent, so the rectangle is widened to
    // include it.
    if (const auto* s = dynamic_cast<const VSEPERATOR*>(e)) r.right = std::max(r.right, s->lampRect().right);
    redrawRect(r.left - 2, r.top - 2, r.right + 2, r.bottom + 2);
}

void BaseSimuWin::redrawRect(int left, int top, int right, int bottom) {
    if (!alive()) return;
    ensureBuffer();
    // The rectangle grows a little more and is cut to the buffer. An element from 10 to 20 arrives
    // from redraw as 8 to 22 and becomes 7 to 24 here. One that lies wholly outside the buffer
    // ends up empty and is dropped below.
    const plat::Rect r{std::max(0, left - 1), std::max(0, top - 1), std::min(buffer_.width(), right + 2),
                       std::min(buffer_.height(), bottom + 2)};
    if (r.right <= r.left || r.bottom <= r.top) return;
    plat::Dc dc(buffer_);
    drawScene(dc, r);
    present(r);
}

void BaseSimuWin::paint(plat::Dc* dc) {
    ensureBuffer();
    plat::Dc src(buffer_);
    dc->bitBlt(0, 0, buffer_.width(), buffer_.height(), src, 0, 0);
}

// The animated parts go straight to the window and not into the buffer, so the buffer keeps the
// still picture and the next present covers them.
void BaseSimuWin::drawAnimation() {
    if (!alive() || buffer_.isNull()) return;
    plat::Dc win(*this);
    DcCanvas canvas(win, &context_);
    for (auto& e : diagram_.elements)
        e->DrawBody(canvas, true);
}

void BaseSimuWin::onTimerStep() {
    // The phase runs 0, 3, 6, 9 and back to 0, moving one step per 100 ms timer tick.
    int phase = diagram_.dashPhase + editorAnimationStep;
    if (phase >= editorAnimationWrap) phase -= editorAnimationWrap;
    diagram_.dashPhase = phase;
    drawAnimation();
    stepEditorRunLamp(*this);
}

// ---- diagram changes ---------------------------------------------------------------------------------

void BaseSimuWin::diagramChanged(Diagram& d, bool undoStep, int redrawMode) {
    if (&d != &diagram_) return;
    // Links in the pane point at diagram elements, which the change may have moved or removed, so
    // they are cleared before anything else.
    if (pane_ && pane_->alive()) pane_->lines().clearLinks();
    if (undoStep && editMode_ != 0) {
        setModified(true);
        std::vector<uint8_t> image;
        // The undo step is a full image of the diagram after the change. If the image cannot be
        // built, no step is pushed.
        if (BuildImage(diagram_, true, 0, 0, image)) undoRing_.push(std::move(image));
    }
    // Mode 1 is the cheap path: imageA_ holds the last recorded image and imageB_ is scratch
    // space. Swapping them records the new image without copying it.
    if (redrawMode == 1) {
        // Redraw only when the image differs from the last one drawn.
        if (!BuildImage(diagram_, true, 0, 0, imageB_)) return;
        if (imageB_ == imageA_) return;
        imageA_.swap(imageB_);
        redrawAll();
        return;
    }
    // The other modes redraw regardless, but still refresh imageA_ so that a later mode 1 call
    // compares with the present state.
    BuildImage(diagram_, true, 0, 0, imageA_);
    redrawAll();
}

void BaseSimuWin::opened(Diagram& d, std::span<const uint8_t> image) {
    if (&d != &diagram_) return;
    // The flags are set directly because setModified would first run the compile check. The loaded
    // image becomes the starting point of the undo ring, which drops the steps of the previous
    // diagram.
    modified_ = false;
    diagram_.modified = false;
    undoRing_.reset(std::vector<uint8_t>(image.begin(), image.end()));
}

void BaseSimuWin::saved(Diagram& d) {
    if (&d != &diagram_) return;
    modified_ = false;
    diagram_.modified = false;
    undoRing_.markSaved();
    updateTitle();
}

void BaseSimuWin::scaleFlagChanged(Diagram& d) {
    if (&d != &diagram_) return;
    scaleIntegrals = diagram_.scaleIntegrals != 0 ? 1 : 0;
    menus_[1].checkItem(algcmd::ScaleIntegrals, scaleIntegrals != 0);
}

void BaseSimuWin::elementChanged(Diagram& d, int wParam) {
    if (&d != &diagram_) return;
    // Zero means that the element has already shown its change, so an undo step is recorded
    // without a redraw, and just in edit mode. Other values go through the diagram's full change
    // path.
    if (wParam == 0) {
        if (editMode_ == 0) return;
        setModified(true);
        std::vector<uint8_t> image;
        if (BuildImage(diagram_, true, 0, 0, image)) undoRing_.push(std::move(image));
        return;
    }
    diagram_.diagramChanged(true, 0);
}

void BaseSimuWin::releaseWidgets() {
    releaseEditorWidgets(*this);
}

void BaseSimuWin::invalidateObjects() {
    for (auto& e : diagram_.elements)
        e->CloseProperties();
}

// ---- the scroll and Shift hooks ------------------------------------------------------------------------

void BaseSimuWin::onMoveSize(int dy, int dx, plat::Dc* dc) {
    // Scrolling moves the elements themselves, and the origin moves the opposite way so that
    // position plus origin stays constant. An element at 100 with origin 0 and dx = -30 ends at 70
    // with origin 30. Note that dy comes before dx in the parameters.
    if (dx == 0 && dy == 0) return;
    for (auto& e : diagram_.elements)
        e->MoveBy(dx, dy, 0, false);
    diagram_.originX -= dx;
    diagram_.originY -= dy;
    baseWnd::onMoveSize(dy, dx, dc);
    redrawAll();
}

void BaseSimuWin::onShift() {
    // A rubber band keeps its meaning whatever Shift does meanwhile.
    if (rubberBand_) return;
    // Releasing Shift ends panning in edit mode, unless this window holds the mouse capture, in
    // which case a drag in progress carries on.
    if (!shiftHeld() && editMode_ != 0 && plat::Window::capture() != this) panning_ = false;
    if (pendingAdd_ < 0) updateCursor(hot_);
}

// ---- the window procedure ---------------------------------------------------------------------------

plat::LResult BaseSimuWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // The handlers are tried in turn and an empty optional means "not mine", so a handler that
    // returns 0 keeps the message from the base window.
    if (auto r = onFrameMessage(msg, wParam, lParam)) return *r;
    if (auto r = onMouseMessage(msg, wParam, lParam)) return *r;
    if (auto r = onInputMessage(msg, wParam, lParam)) return *r;
    return baseWnd::windowProc(msg, wParam, lParam);
}

std::optional<plat::LResult> BaseSimuWin::onFrameMessage(unsigned msg, plat::WParam wParam,
                                                         plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate:
        createContents();
        return 0;
    case plat::WmClose:
        // Closing a floating window docks it again, and closing a docked one does nothing; the
        // window is not destroyed here.
        if (floating_) toggleFloat();
        return 0;
    case plat::WmSize: {
        // The base window handles the new size first, then the pane is placed, and the redraw
        // comes last because it replaces the buffer for the new client area.
        const plat::LResult r = baseWnd::windowProc(msg, wParam, lParam);
        layoutPane();
        redrawAll();
        return r;
    }
    case plat::WmSetFocus:
        focus_ = true;
        if (pane_ && pane_->alive()) setCurrentMessageWindow(&pane_->lines());
        return baseWnd::windowProc(msg, wParam, lParam);
    case plat::WmKillFocus:
        focus_ = false;
        buttonDown_ = false;
        // Losing the focus normally drops the selection, but while checksBusy is nonzero the
        // selection is kept.
        if (checksBusy == 0) deselectAll(true);
        return baseWnd::windowProc(msg, wParam, lParam);
    case plat::WmTimer:
        if (wParam == AnimationTimerId) onTimerStep();
        return 0;
    case algmsg::ElementChanged:
        elementChanged(diagram_, static_cast<int>(wParam));
        return 0;
    case algmsg::FindClosed:
        findWindow_.reset();
        return 0;
    default:
        return std::nullopt;
    }
}

std::optional<plat::LResult> BaseSimuWin::onMouseMessage(unsigned msg, plat::WParam wParam,
                                                         plat::LParam lParam) {
    const int x = plat::xOfLParam(lParam);
    const int y = plat::yOfLParam(lParam);
    switch (msg) {
    case plat::WmMouseMove:
        onMouseMove(x, y, wParam);
        return 0;
    case plat::WmLButtonDown:
        onLeftDown(x, y, wParam);
        return 0;
    case plat::WmLButtonUp:
        onLeftUp(x, y);
        return 0;
    case plat::WmLButtonDblClk:
        // hot_ is an index into the diagram and may be negative or out of date, so both bounds are
        // checked before use. With Ctrl held the double click is swallowed.
        if ((wParam & plat::MkControl) == 0 && hot_ >= 0 && hot_ < static_cast<int>(diagram_.size()))
            diagram_.at(static_cast<size_t>(hot_))->OpenProperties(PropertyWindowClass);
        return 0;
    case plat::WmRButtonDown:
        onRightDown(x, y);
        return 0;
    default:
        return std::nullopt;
    }
}

// Commands and keys; the base window keeps the commands of its own callbacks.
std::optional<plat::LResult> BaseSimuWin::onInputMessage(unsigned msg, plat::WParam wParam,
                                                         plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand:
        // Ids in the half-open range that starts at BaseWndCommandBase belong to registered
        // callbacks. Others, including the tool buttons' own command ids, go to onCommand.
        if (const int id = static_cast<int>(plat::loWord(wParam));
            id >= BaseWndCommandBase && id < BaseWndCommandBase + callbackCount())
            return baseWnd::windowProc(msg, wParam, lParam);
        onCommand(static_cast<unsigned>(plat::loWord(wParam)));
        return 0;
    case plat::WmKeyDown:
        // A key press is forwarded to the base window even after it was handled here, whereas a
        // character stops at onCharMsg if that returns true.
        onKeyDownMsg(wParam);
        return baseWnd::windowProc(msg, wParam, lParam);
    case plat::WmChar:
        if (onCharMsg(static_cast<int>(wParam))) return 0;
        return baseWnd::windowProc(msg, wParam, lParam);
    default:
        return std::nullopt;
    }
}
