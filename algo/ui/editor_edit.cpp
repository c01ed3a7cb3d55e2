// Mouse editing of the diagram, the selection, the clipboard shared by every
// editor window, delete, the undo ring and the editor's keys.
#include <algorithm>
#include <utility>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram_image.h"
#include "algo/core/line_c.h"
#include "algo/ui/editor_live.h"
#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/drawing.h"

namespace {

constexpr int editHitBound = 1000000;
constexpr int editMoveMargin = 11;
constexpr int editWireMargin = 7;
constexpr int editPasteStep = 30;
constexpr int editMenuBelow = 5;
constexpr int editEdgeGrip = 4;

// The program's clipboard: the image of the elements last copied or cut.
struct EditClipboard {
    std::vector<uint8_t> image;
    DiagPoint origin;
};
EditClipboard& editClipboard() {
    static EditClipboard c;
    return c;
}

DiagRect editUnite(const DiagRect& a, const DiagRect& b) {
    if (a.right <= a.left && a.bottom <= a.top) return b;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

} // namespace

// ---- hit test, cursor, selection --------------------------------------------------------------------

int BaseSimuWin::hitTest(int x, int y, bool ctrl) {
    int best = -1;
    int bound = editHitBound;
    for (int i = static_cast<int>(diagram_.size()) - 1; i >= 0; --i) {
        int distance = editHitBound;
        if (diagram_.at(static_cast<size_t>(i))->HitTest(x, y, distance, ctrl) == 0) continue;
        if (distance < bound) {
            bound = distance;
            best = i;
        }
    }
    return best;
}

void BaseSimuWin::updateCursor(int index) {
    wireEndDrag_ = false;
    newWireFromPin_ = false;
    if (!alive()) return;
    if (index < 0 || index >= static_cast<int>(diagram_.size())) {
        if (editMode_ != 0 && !shiftHeld())
            setCursorShape(panning_ ? editorCursor(CursorGrab) : plat::CursorShape::Arrow);
        else
            setCursorShape(editorCursor(panning_ ? CursorGrab : CursorHand));
        return;
    }
    VOBJEL& e = *diagram_.at(static_cast<size_t>(index));
    if (e.grabbed != GrabBody && editMode_ != 0) {
        setCursorShape(editorCursor(CursorWire));
        if (e.grabbed == GrabPin && !e.isLine())
            newWireFromPin_ = true;
        else
            wireEndDrag_ = true;
        return;
    }
    setCursorShape(editorCursor(e.selectState == SelSelected && editMode_ != 0 ? CursorMove : CursorElement));
}

void BaseSimuWin::selectObject(int index, bool redraw, bool exclusive) {
    bool changed = false;
    const bool valid = index >= 0 && index < static_cast<int>(diagram_.size());
    if (exclusive && (!valid || diagram_.at(static_cast<size_t>(index))->selectState != SelSelected)) {
        for (auto& e : diagram_.elements)
            if (e->SetSelectState(SelNormal) != SelNormal) changed = true;
        diagram_.hasSelection = false;
    }
    if (valid) {
        // The chosen element goes on top.
        auto it = diagram_.elements.begin() + index;
        std::unique_ptr<VOBJEL> e = std::move(*it);
        diagram_.elements.erase(it);
        VOBJEL* raw = e.get();
        diagram_.elements.push_back(std::move(e));
        const bool wasSelected = raw->selectState == SelSelected;
        raw->SetSelectState(!wasSelected || exclusive ? SelSelected : SelNormal);
        changed = true;
        if (raw->selectState == SelSelected) {
            diagram_.hasSelection = true;
        } else {
            diagram_.hasSelection = std::any_of(diagram_.elements.begin(), diagram_.elements.end(),
                                                [](const auto& o) { return o->selectState == SelSelected; });
        }
    }
    if (redraw && changed) redrawAll();
}

void BaseSimuWin::deselectAll(bool redraw) {
    bool changed = false;
    for (auto& e : diagram_.elements)
        if (e->SetSelectState(SelNormal) != SelNormal) changed = true;
    diagram_.hasSelection = false;
    if (redraw && changed) redrawAll();
}

void BaseSimuWin::selectOnly(const VOBJEL* only) {
    DiagRect dirty;
    diagram_.hasSelection = false;
    for (auto& e : diagram_.elements) {
        const int want = e.get() == only ? SelSelected : SelNormal;
        if (e.get() == only) diagram_.hasSelection = true;
        if (e->SetSelectState(want) != want) dirty = editUnite(dirty, e->GetRect());
    }
    if (dirty.right > dirty.left)
        redrawRect(dirty.left - 2, dirty.top - 2, dirty.right + 2, dirty.bottom + 2);
}

void BaseSimuWin::selectAll() {
    for (auto& e : diagram_.elements)
        e->SetSelectState(SelSelected);
    diagram_.hasSelection = !diagram_.elements.empty();
    redrawAll();
}

void BaseSimuWin::selectInBand() {
    const DiagRect band{band_.left, band_.top, band_.right, band_.bottom};
    for (auto& e : diagram_.elements) {
        const DiagRect r = e->GetRect();
        if (r.left >= band.left && r.top >= band.top && r.right <= band.right && r.bottom <= band.bottom) {
            e->SetSelectState(SelSelected);
            diagram_.hasSelection = true;
        }
    }
}

// ---- moving ---------------------------------------------------------------------------------------------

DiagRect BaseSimuWin::selectionExtent(bool withLinks) const {
    DiagRect all;
    bool any = false;
    for (auto& e : diagram_.elements) {
        if (e->selectState != SelSelected) continue;
        const DiagRect r = e->GetExtent(withLinks);
        all = any ? editUnite(all, r) : r;
        any = true;
    }
    return any ? all : DiagRect{};
}

void BaseSimuWin::moveSelection(int dx, int dy, bool undoStep) {
    if (editMode_ == 0) return;
    const bool withLinks = shiftHeld();
    const DiagRect before = selectionExtent(withLinks);
    if (before.right <= before.left && before.bottom <= before.top) return;
    // The selection stays within the diagram's extent (diagram coordinates).
    const int32_t left = before.left + diagram_.originX;
    const int32_t right = before.right + diagram_.originX;
    const int32_t top = before.top + diagram_.originY;
    const int32_t bottom = before.bottom + diagram_.originY;
    if (left + dx < 1) dx = 1 - left;
    if (right + dx > DiagramExtentX) dx = DiagramExtentX - right;
    if (top + dy < 1) dy = 1 - top;
    if (bottom + dy > DiagramExtentY) dy = DiagramExtentY - bottom;
    for (auto& e : diagram_.elements)
        if (e->selectState == SelSelected) e->MoveBy(dx, dy, 1, withLinks);
    if (undoStep) {
        diagram_.diagramChanged(true, 0);
    } else {
        const DiagRect after = selectionExtent(withLinks);
        const DiagRect u = editUnite(before, after);
        redrawRect(u.left - editMoveMargin, u.top - editMoveMargin, u.right + editMoveMargin,
                   u.bottom + editMoveMargin);
    }
    if (editMode_ != 0 && alive()) setCursorShape(editorCursor(CursorMove));
}

// A lone block with one input and one output (or a gain) dropped on a wire
// is put into it: the wire is cut at the block's pins.
void BaseSimuWin::insertIntoWire() {
    VOBJEL* block = nullptr;
    int selected = 0;
    for (auto& e : diagram_.elements)
        if (e->selectState == SelSelected) {
            block = e.get();
            ++selected;
        }
    if (selected != 1 || block->isLine() || block->type == TypeVar) return;
    if (!(block->inputCount == 1 && block->outputCount == 1) && block->type != TypeGain) return;
    const InputPin& in = block->inputs[0];
    const OutputPin& out = block->outputs[0];
    const DiagRect a{block->rect.left + in.x, block->rect.top + in.y, block->rect.left + in.x + PinBox,
                     block->rect.top + in.y + PinBox};
    const DiagRect b{block->rect.left + out.x, block->rect.top + out.y, block->rect.left + out.x + PinBox,
                     block->rect.top + out.y + PinBox};
    for (size_t i = 0; i < diagram_.size(); ++i) {
        VOBJEL* e = diagram_.at(i);
        LinePiece p;
        LinePiece q;
        if (e->CutAtRects(a, b, p, q) == 0) continue;
        auto* old = static_cast<LineC*>(e);
        const int32_t bend = old->displayMode;
        auto first = std::make_unique<LineC>(&diagram_, p.start.x, p.start.y);
        first->setPoints(p.start, p.end);
        auto second = std::make_unique<LineC>(&diagram_, q.start.x, q.start.y);
        second->setPoints(q.start, q.end);
        const bool firstStraight = p.start.x == p.end.x || p.start.y == p.end.y;
        const bool secondStraight = q.start.x == q.end.x || q.start.y == q.end.y;
        if (!firstStraight)
            first->SetDisplayMode(bend);
        else if (!secondStraight)
            second->SetDisplayMode(bend);
        old->Disconnect();
        diagram_.elements[i] = std::move(first);
        std::unique_ptr<VOBJEL> tail = std::move(second);
        diagram_.append(tail);
        return;
    }
}

// ---- placing
// ------------------------------------------------------------------------------------------------

void BaseSimuWin::armAdd(int type) {
    pendingAdd_ = -1;
    if (type < TypeLine || type > LastElementType) return;
    pendingAdd_ = type;
    if (alive()) setCursorShape(editorCursor(CursorAdd));
}

bool BaseSimuWin::appendElement(std::unique_ptr<VOBJEL> e) {
    if (!e) return false;
    return diagram_.append(e);
}

void BaseSimuWin::placePending(int x, int y) {
    const int type = pendingAdd_;
    pendingAdd_ = -1;
    std::unique_ptr<VOBJEL> e = createElement(type, &diagram_, x, y);
    if (!e) {
        if (type == TypeVar || type == TypeAssign) reportFieldLimit(*this);
        return;
    }
    if (appendElement(std::move(e))) diagram_.diagramChanged(true, 2);
}

// ---- mouse
// ---------------------------------------------------------------------------------------------------

void BaseSimuWin::setBandFrame(const plat::Rect& r) {
    if (bandShown_) drawDragFrame(*this, band_.left, band_.top, band_.right, band_.bottom);
    band_ = r;
    bandShown_ = r.right > r.left || r.bottom > r.top;
    if (bandShown_) drawDragFrame(*this, band_.left, band_.top, band_.right, band_.bottom);
}

// The docked top editor's edges: 3 left, 2 right, 0 bottom; -1 inside.
int BaseSimuWin::dockedEdgeAt(int x, int y) const {
    if (floating_ || parentEditor_ != nullptr || !alive()) return -1;
    const plat::Rect c = clientRect();
    if (x < editEdgeGrip) return 3;
    if (x >= c.right - editEdgeGrip) return 2;
    if (y >= c.bottom - editEdgeGrip) return 0;
    return -1;
}

void BaseSimuWin::onMouseMove(int x, int y, plat::WParam keys) {
    if (edgeDrag_ >= 0 || (!buttonDown_ && dockedEdgeAt(x, y) >= 0)) {
        const int edge = edgeDrag_ >= 0 ? edgeDrag_ : dockedEdgeAt(x, y);
        setCursorShape(edge == 0 ? plat::CursorShape::SizeNS : plat::CursorShape::SizeWE);
        return;
    }
    if (pendingAdd_ >= 0) {
        setCursorShape(editorCursor(CursorAdd));
        return;
    }
    if ((keys & plat::MkLButton) != 0 && buttonDown_)
        onDragMove(x, y);
    else
        onHoverMove(x, y);
}

void BaseSimuWin::onDragMove(int x, int y) {
    if (rubberBand_) {
        setBandFrame(
            {std::min(press_.x, x), std::min(press_.y, y), std::max(press_.x, x), std::max(press_.y, y)});
        return;
    }
    if (panning_) {
        panTo(x, y);
        return;
    }
    if (dragPending_) {
        if (std::abs(x - press_.x) <= AlgDragThreshold && std::abs(y - press_.y) <= AlgDragThreshold) return;
        dragPending_ = false;
    }
    if (newWireFromPin_) startNewWire(x, y);
    if (!wireEndDrag_) {
        moveSelection(x - press_.x, y - press_.y, false);
        press_ = {x, y};
        if (editMode_ != 0) diagram_.diagramChanged(false, 1);
        moved_ = true;
        return;
    }
    dragWireEnd(x, y);
}

// Scrolls the diagram by the pointer's way since the last move.
void BaseSimuWin::panTo(int x, int y) {
    const int dx = press_.x - x;
    const int dy = press_.y - y;
    press_ = {x, y};
    const int oldH = horizontal.position;
    const int oldV = vertical.position;
    horizontal.position = std::clamp(oldH + dx, 0, DiagramExtentX);
    vertical.position = std::clamp(oldV + dy, 0, DiagramExtentY);
    onMoveSize(oldV - vertical.position, oldH - horizontal.position, nullptr);
    updateScrollBars();
}

// A drag from a free pin draws a new wire whose end follows the pointer.
void BaseSimuWin::startNewWire(int x, int y) {
    newWireFromPin_ = false;
    deselectAll(true);
    hot_ = -1;
    auto line = std::make_unique<LineC>(&diagram_, press_.x, press_.y);
    line->setPoints({press_.x, press_.y}, {x, y});
    LineC* raw = line.get();
    if (appendElement(std::move(line))) {
        raw->grabbed = GrabEnd;
        raw->SetSelectState(SelSelected);
        hot_ = static_cast<int>(diagram_.size()) - 1;
        diagram_.hasSelection = true;
        wireEndDrag_ = true;
    }
}

void BaseSimuWin::dragWireEnd(int x, int y) {
    if (hot_ < 0 || hot_ >= static_cast<int>(diagram_.size())) {
        moved_ = false;
        return;
    }
    VOBJEL& e = *diagram_.at(static_cast<size_t>(hot_));
    const DiagRect before = e.GetRect();
    e.MoveTo(x, y);
    const DiagRect u = editUnite(before, e.GetRect());
    diagram_.diagramChanged(false, 1);
    redrawRect(u.left - editWireMargin, u.top - editWireMargin, u.right + editWireMargin,
               u.bottom + editWireMargin);
    setCursorShape(editorCursor(CursorWire));
    wireEndDrag_ = true;
    moved_ = true;
}

void BaseSimuWin::onHoverMove(int x, int y) {
    const int index = hitTest(x, y, false);
    updateCursor(index);
    if (index == hot_) return;
    DiagRect dirty;
    if (hot_ >= 0 && hot_ < static_cast<int>(diagram_.size())) {
        VOBJEL& old = *diagram_.at(static_cast<size_t>(hot_));
        if (old.selectState < SelSelected) old.SetSelectState(SelNormal);
        dirty = old.GetRect();
    }
    if (index >= 0) {
        VOBJEL& now = *diagram_.at(static_cast<size_t>(index));
        if (now.selectState < SelSelected) now.SetSelectState(SelHover);
        dirty = editUnite(dirty, now.GetRect());
        if (editMode_ == 0 && now.isLine() && focus_) {
            showVariableTip(*this, now, x, y);
        } else {
            hideVariableTip(*this);
        }
    } else {
        hideVariableTip(*this);
    }
    hot_ = index;
    if (dirty.right > dirty.left)
        redrawRect(dirty.left - 2, dirty.top - 2, dirty.right + 2, dirty.bottom + 2);
}

void BaseSimuWin::onLeftDown(int x, int y, plat::WParam keys) {
    hideVariableTip(*this);
    setFocus();
    press_ = {x, y};
    if (pendingAdd_ >= 0) {
        placePending(x, y);
        return;
    }
    // The docked editor does not size itself: an edge drag goes to the window it docks in.
    if (const int edge = dockedEdgeAt(x, y); edge >= 0) {
        edgeDrag_ = edge;
        setCapture();
        return;
    }
    // A variable box's name field takes the click for typing.
    if (editMode_ != 0 && pool().editableNameAt(x, y) != nullptr) {
        focusFieldAt(x, y);
        return;
    }
    setCapture();
    focusFieldAt(-20000, -20000);
    const bool ctrl = (keys & plat::MkControl) != 0;
    hot_ = hitTest(x, y, ctrl);
    selectObject(hot_, true, !ctrl);
    if (hot_ >= 0) {
        hot_ = static_cast<int>(diagram_.size()) - 1;
        dragPending_ = true;
        buttonDown_ = true;
        moved_ = false;
        updateCursor(hot_);
        return;
    }
    const bool shift = shiftHeld() || (keys & plat::MkShift) != 0;
    if (editMode_ != 0 && !shift) {
        rubberBand_ = true;
        band_ = {};
        bandShown_ = false;
        buttonDown_ = true;
        updateCursor(-1);
        return;
    }
    panning_ = true;
    buttonDown_ = true;
    updateCursor(-1);
}

void BaseSimuWin::onLeftUp(int x, int y) {
    plat::Window::releaseCapture();
    if (edgeDrag_ >= 0) {
        const int edge = std::exchange(edgeDrag_, -1);
        const int moved = edge == 0 ? y - press_.y : x - press_.x;
        plat::Window* host = parent();
        if (moved != 0 && host != nullptr && host->alive())
            plat::postMessage(host->id(), algmsg::DockedEdgeDrag,
                              static_cast<plat::WParam>(static_cast<intptr_t>(moved)), edge);
        return;
    }
    buttonDown_ = false;
    panning_ = false;
    dragPending_ = false;
    if (rubberBand_) {
        rubberBand_ = false;
        const plat::Rect r = band_;
        setBandFrame({});
        if (r.right > r.left || r.bottom > r.top) {
            band_ = r;
            selectInBand();
            band_ = {};
            redrawAll();
        }
        moved_ = false;
    }
    if (hot_ >= 0 && hot_ < static_cast<int>(diagram_.size())) {
        VOBJEL& e = *diagram_.at(static_cast<size_t>(hot_));
        if (e.selectState != SelSelected) e.SetSelectState(SelHover);
    }
    if (moved_) {
        if (editMode_ != 0) insertIntoWire();
        diagram_.diagramChanged(true, 0);
        moved_ = false;
    }
}

void BaseSimuWin::onRightDown(int x, int y) {
    hot_ = hitTest(x, y, false);
    selectObject(hot_, true, true);
    plat::Point screen{x, y};
    clientToScreen(screen);
    if (hot_ >= 0) {
        hot_ = static_cast<int>(diagram_.size()) - 1;
        VOBJEL& e = *diagram_.at(static_cast<size_t>(hot_));
        plat::Menu popup;
        for (const MenuRow& row : e.ContextMenuRows(true)) {
            if (row.id == 0) {
                popup.appendSeparator();
                continue;
            }
            popup.appendItem(static_cast<unsigned>(row.id), row.text,
                             (row.greyed ? plat::MfGrayed : 0u) | (row.checked ? plat::MfChecked : 0u));
        }
        plat::trackPopupMenu(popup, screen.x, screen.y, *this);
        return;
    }
    if (editMode_ == 0) return;
    pasteOffset_ = {x - editClipboard().origin.x, y - editClipboard().origin.y};
    plat::Menu popup;
    popup.appendItem(algcmd::PasteHere, "&Paste\tCtrl+V",
                     editClipboard().image.empty() ? plat::MfGrayed : 0u);
    popup.appendSeparator();
    popup.appendItem(algcmd::SelectAll, "Selecet all\tCtrl+A");
    plat::trackPopupMenu(popup, screen.x, screen.y + editMenuBelow, *this);
}

// ---- clipboard, delete, undo ----------------------------------------------------------------------------

void BaseSimuWin::copySelection() {
    if (!diagram_.hasSelection || editMode_ == 0) return;
    EditClipboard& c = editClipboard();
    if (!BuildImage(diagram_, false, editPasteStep, editPasteStep, c.image)) return;
    c.origin = {diagram_.minCorner.x + editPasteStep, diagram_.minCorner.y + editPasteStep};
}

void BaseSimuWin::cutSelection() {
    if (!diagram_.hasSelection || editMode_ == 0) return;
    EditClipboard& c = editClipboard();
    if (!BuildImage(diagram_, false, 0, 0, c.image)) return;
    c.origin = diagram_.minCorner;
    deleteSelection();
}

void BaseSimuWin::paste(bool atOffset) {
    EditClipboard& c = editClipboard();
    if (editMode_ == 0 || c.image.empty()) return;
    pendingAdd_ = -1;
    deselectAll(false);
    const DiagPoint offset{pasteOffset_.x, pasteOffset_.y};
    // The image is copied: the restore may run a copy that replaces the clipboard.
    const std::vector<uint8_t> image = c.image;
    const int rc =
        RestoreImage(diagram_, image, false, false, SelSelected, atOffset ? &offset : nullptr, nullptr);
    if (rc != ImageOk) {
        const char* text = imageErrorText(rc);
        plat::userPrompt().messageBox(text != nullptr ? text : "", fileName_,
                                      plat::MbIconError | plat::MbTopmost);
    }
    diagram_.hasSelection = std::any_of(diagram_.elements.begin(), diagram_.elements.end(),
                                        [](const auto& e) { return e->selectState == SelSelected; });
    diagram_.diagramChanged(true, 0);
    copySelection();
}

void BaseSimuWin::deleteSelection() {
    if (!diagram_.hasSelection || editMode_ == 0) return;
    if (hot_ >= 0 && hot_ < static_cast<int>(diagram_.size())) {
        VOBJEL& e = *diagram_.at(static_cast<size_t>(hot_));
        if (e.selectState != SelSelected) e.SetSelectState(SelNormal);
    }
    hot_ = -1;
    for (auto& e : diagram_.elements)
        e->Disconnect();
    const size_t before = diagram_.size();
    std::erase_if(diagram_.elements, [](const auto& e) { return e->selectState == SelSelected; });
    if (diagram_.lastSelected != nullptr && diagram_.indexOf(diagram_.lastSelected) < 0)
        diagram_.lastSelected = nullptr;
    if (diagram_.size() == before) {
        diagram_.reconnect();
        return;
    }
    wireEndDrag_ = false;
    diagram_.hasSelection = false;
    if (alive()) setCursorShape(plat::CursorShape::Arrow);
    diagram_.diagramChanged(true, 2);
}

void BaseSimuWin::restoreImage(std::span<const uint8_t> image) {
    hot_ = -1;
    RestoreImage(diagram_, image, true, false, SelNormal, nullptr, nullptr);
    diagram_.hasSelection = false;
    diagram_.diagramChanged(false, 0);
}

void BaseSimuWin::undo() {
    if (editMode_ == 0) return;
    undoRing_.undo();
    if (parentEditor_ != nullptr) parentEditor_->diagram().diagramChanged(true, 2);
}

void BaseSimuWin::redo() {
    if (editMode_ == 0) return;
    undoRing_.redo();
    if (parentEditor_ != nullptr) parentEditor_->diagram().diagramChanged(true, 2);
}

void UndoRing::reset(std::vector<uint8_t> image) {
    for (auto& i : images_)
        i.clear();
    used_.fill(false);
    first_ = last_ = current_ = 0;
    if (!image.empty()) {
        images_[0] = std::move(image);
        used_[0] = true;
    }
    savedSlot_ = owner_.isModified() ? -1 : 0;
    updateMenu();
}

void UndoRing::push(std::vector<uint8_t> image) {
    if (last_ != current_) {
        last_ = current_;
        // The saved slot survives only inside first..current.
        if (savedSlot_ >= 0) {
            const int span = (current_ - first_ + AlgUndoSlots) % AlgUndoSlots;
            const int at = (savedSlot_ - first_ + AlgUndoSlots) % AlgUndoSlots;
            if (at > span) savedSlot_ = -1;
        }
    }
    if (image.empty()) {
        reset({});
        return;
    }
    last_ = current_ = (last_ + 1) % AlgUndoSlots;
    if (last_ == first_) {
        if (savedSlot_ == first_) savedSlot_ = -1;
        images_[static_cast<size_t>(first_)].clear();
        used_[static_cast<size_t>(first_)] = false;
        first_ = (first_ + 1) % AlgUndoSlots;
    }
    images_[static_cast<size_t>(last_)] = std::move(image);
    used_[static_cast<size_t>(last_)] = true;
    updateMenu();
}

void UndoRing::restoreCurrent() {
    owner_.restoreImage(images_[static_cast<size_t>(current_)]);
    owner_.setModified(current_ != savedSlot_);
    updateMenu();
}

void UndoRing::undo() {
    if (current_ == first_) {
        plat::userPrompt().beep();
        updateMenu();
        return;
    }
    current_ = (current_ + AlgUndoSlots - 1) % AlgUndoSlots;
    restoreCurrent();
}

void UndoRing::redo() {
    if (current_ == last_) {
        plat::userPrompt().beep();
        updateMenu();
        return;
    }
    current_ = (current_ + 1) % AlgUndoSlots;
    restoreCurrent();
}

void UndoRing::updateMenu() {
    owner_.menu(1).enableItem(algcmd::Undo, canUndo() && owner_.editMode() != 0);
    owner_.menu(1).enableItem(algcmd::Redo, canRedo() && owner_.editMode() != 0);
}

// ---- element commands
// ------------------------------------------------------------------------------------------

void BaseSimuWin::rotateOrCycle(bool rotate) {
    if (editMode_ == 0 || !diagram_.hasSelection || diagram_.elements.empty()) return;
    bool changed = false;
    for (auto& e : diagram_.elements)
        if (e->selectState == SelSelected && (rotate ? e->Rotate() : e->CycleDisplayMode()) != 0)
            changed = true;
    if (changed) diagram_.diagramChanged(true, 0);
}

void BaseSimuWin::stepElements() {
    sortExecutionOrder(diagram_);
    steps_.clear();
    std::vector<VOBJEL*> order;
    for (auto& e : diagram_.elements)
        if (!e->isLine()) order.push_back(e.get());
    std::stable_sort(order.begin(), order.end(), [](const VOBJEL* a, const VOBJEL* b) {
        if (a->rect.left != b->rect.left) return a->rect.left < b->rect.left;
        return a->rect.top < b->rect.top;
    });
    if (order.empty()) return;
    if (stepPos_ >= order.size()) stepPos_ = 0;
    deselectAll(false);
    order[stepPos_]->SetSelectState(SelFound);
    redrawAll();
    stepPos_ = (stepPos_ + 1) % order.size();
}

// ---- keys
// --------------------------------------------------------------------------------------------------------

void BaseSimuWin::onKeyDownMsg(plat::WParam vk) {
    // A key hides the variable tip.
    hideVariableTip(*this);
    if (focusedField() >= 0) return;
    switch (vk) {
    case plat::VkUp:
        moveSelection(0, -1, true);
        break;
    case plat::VkLeft:
        moveSelection(-1, 0, true);
        break;
    case plat::VkRight:
        moveSelection(1, 0, true);
        break;
    case plat::VkDown:
        moveSelection(0, 1, true);
        break;
    case plat::VkDelete:
        deleteSelection();
        break;
    default:
        break;
    }
}

bool BaseSimuWin::onCharMsg(int c) {
    switch (c) {
    case 1:
        selectAll();
        return true; // Ctrl+A
    case 3:
        copySelection();
        return true; // Ctrl+C
    case 4:
        rotateOrCycle(false);
        return true; // Ctrl+D
    case 6:
        openFind();
        return true; // Ctrl+F
    case 15:
        open();
        return true; // Ctrl+O
    case 16:
        onCommand(algcmd::Dots);
        return true; // Ctrl+P
    case 18:
        rotateOrCycle(true);
        return true; // Ctrl+R
    case 20:
        toggleMessagePane();
        return true; // Ctrl+T
    case 21:
        stepElements();
        return true; // Ctrl+U
    case 22:
        paste(false);
        return true; // Ctrl+V
    case 24:
        cutSelection();
        return true; // Ctrl+X
    case 25:
        redo();
        return true; // Ctrl+Y
    case 26:
        undo();
        return true; // Ctrl+Z
    case 27:
        onCommand(algcmd::Unselect);
        return true; // Esc
    default:
        break;
    }
    if (focusedField() >= 0) return false;
    if (c >= '1' && c <= '8') {
        watchSelection(*this, c - '1');
        return true;
    }
    if (c == 'j' || c == 'J' || c == 'q' || c == 'Q') {
        watchSelection(*this, c == 'j' || c == 'J' ? WatchRecordAdd : WatchRecordReplace);
        return true;
    }
    return false;
}

bool BaseSimuWin::commitFieldEntry(const void* control) {
    VOBJEL* owner = nullptr;
    for (auto& e : diagram_.elements)
        if (e->OwnsControl(control)) {
            owner = e.get();
            break;
        }
    if (owner == nullptr) return false;
    diagram_.diagramChanged(true, 1);
    const std::string name = owner->GetOutputName(0);
    if (name.empty()) return true;
    for (auto& e : topEditor()->diagram_.elements)
        if (e.get() != owner) e->SyncParamByName(name, *owner, 0);
    return true;
}
