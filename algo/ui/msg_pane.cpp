// The editor's message pane: a text window of selectable lines with links to
// diagram elements, two small buttons and a top edge that drags its height.
#include <algorithm>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "platform/gui/keys.h"
#include "toolkit/ui/drawing.h"

namespace {

constexpr int paneLineLength = 200;
constexpr int paneEdgeGrip = 6;
constexpr int paneHideBelow = 20;
// Height of the editor that a drag must leave free above the pane.
constexpr int paneRoom = 100;
constexpr int paneTextLeft = 15;
constexpr int paneTextTop = 3;
constexpr int paneHideId = 59403;
constexpr int paneClearId = 59404;

} // namespace

// ---- the text window -------------------------------------------------------------------------------

KesMsgWindow::KesMsgWindow(BaseSimuWin& owner)
    : TEXTP(AlgPaneLines, AlgPaneBackground, paneLineLength), owner_(owner) {
    horizontalScrollBar = false;
}

// Holds the link for the next line. Call it before addLine, which takes the link and empties it,
// so a line added without setLink gets none.
void KesMsgWindow::setLink(const VOBJEL* a, const VOBJEL* b, BaseSimuWin* window) {
    pending_ = {a, b, window};
}

// Keeps links_ parallel to the text lines, one entry per line, so that a line number serves as the
// index of its link. An unchanged count after printing shows that the oldest line fell out.
void KesMsgWindow::addLine(const std::string& text, plat::Colorref colour) {
    const int before = lines().lineCount();
    print(text.c_str(), 0, colour, AlgPaneBackground, 1, 0);
    const int after = lines().lineCount();
    // A full window drops its oldest line; its link goes with it.
    if (after == before && !links_.empty()) links_.erase(links_.begin());
    // Grows the list to the new line count, or restores the entry erased above; the last place
    // belongs to the line just printed.
    links_.resize(static_cast<size_t>(after));
    links_.back() = pending_;
    pending_ = {};
}

void KesMsgWindow::clearLinks() {
    if (linksLocked) return;
    // Blanks the links but keeps their number, because the text lines stay and their indices must
    // still match.
    std::fill(links_.begin(), links_.end(), Link{});
    refreshSelection();
}

void KesMsgWindow::clearAll() {
    TEXTP::clear();
    links_.clear();
    pending_ = {};
}

// Marks the elements behind the selected line. A selection outside the list, or a line without a
// link, just clears the editor's selection.
void KesMsgWindow::followLink() {
    BaseSimuWin* top = owner_.topEditor();
    if (selectedLine < 0 || selectedLine >= static_cast<int>(links_.size())) {
        top->deselectAll(true);
        return;
    }
    const Link l = links_[static_cast<size_t>(selectedLine)];
    if (l.a == nullptr && l.b == nullptr) {
        top->deselectAll(true);
        return;
    }
    // Both early returns lie above this line, so once the flag is set, control runs on to the
    // reset at the end.
    top->checksBusy = 1;
    top->deselectAll(true);
    // A link without a window of its own refers to the editor that owns this pane.
    BaseSimuWin* target = l.window != nullptr ? l.window : &owner_;
    for (const VOBJEL* e : {l.a, l.b}) {
        if (e == nullptr) continue;
        // The link may outlive its element: only a listed element is marked.
        const int i = target->diagram().indexOf(e);
        if (i < 0) continue;
        VOBJEL* element = target->diagram().at(static_cast<size_t>(i));
        element->SetSelectState(markState);
        target->diagram().hasSelection = true;
        // A search's summary line of a sub-block opens the sub-block's window.
        if (markState == SelFound && element->type == TypeGroup) element->OpenProperties(PropertyWindowClass);
    }
    target->redrawAll();
    // Opening a sub-block can take the focus away; taking it back lets the next key reach this
    // text and follow another link.
    if (alive()) setFocus();
    top->checksBusy = 0;
}

plat::LResult KesMsgWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // The base handles the key or click first, so followLink works with the line selected after
    // it.
    const plat::LResult r = TEXTP::windowProc(msg, wParam, lParam);
    if (msg == plat::WmKeyDown || msg == plat::WmLButtonDown || msg == plat::WmLButtonDblClk) followLink();
    return r;
}

// ---- the bar --------------------------------------------------------------------------------------------

AlgMsgPane::AlgMsgPane(BaseSimuWin& owner) : owner_(owner), text_(std::make_unique<KesMsgWindow>(owner)) {}

// The buttons and the text are children of this window and are released before it is destroyed.
AlgMsgPane::~AlgMsgPane() {
    hide_.reset();
    clear_.reset();
    text_.reset();
    destroy();
}

bool AlgMsgPane::createIn(BaseSimuWin& owner) {
    plat::CreateParams p;
    // Created without WsVisible, so the pane stays hidden until it is shown.
    p.style = plat::WsChild;
    p.parent = &owner;
    p.rect = {0, 0, 300, height};
    if (!create(p)) return false;
    plat::CreateParams t;
    t.style = plat::WsChild | plat::WsVisible | plat::WsVScroll;
    t.parent = this;
    t.rect = {10, 10, 270, 250};
    text_->create(t);
    hide_ = std::make_unique<DrCButton>(this, algmsg::PaneHide, algres::PaneHideFace, 0, 0, paneHideId);
    hide_->setToolTip(" Hide message window");
    clear_ = std::make_unique<DrCButton>(this, algmsg::PaneClear, algres::PaneClearFace, 0, 15, paneClearId);
    clear_->setToolTip("Clear message window");
    return true;
}

void AlgMsgPane::layout() {
    if (!alive()) return;
    const plat::Rect c = clientRect();
    if (text_ && text_->alive())
        text_->moveWindow({paneTextLeft, paneTextTop, std::max(paneTextLeft + 1, c.right - 3),
                           std::max(paneTextTop + 1, c.bottom - 3)});
}

void AlgMsgPane::drawBar(int y) {
    // The bar is drawn twice to erase it: an inverted strip on the editor.
    const plat::Rect r = rectInParent();
    // The offset y counts from the pane's top, so adding r.top turns it into the editor's
    // coordinates.
    drawDragFrame(owner_, 0, r.top + y, owner_.clientRect().right - 1, r.top + y + 2);
}

plat::LResult AlgMsgPane::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const int y = plat::yOfLParam(lParam);
    switch (msg) {
    case plat::WmCommand: {
        const unsigned id = plat::loWord(wParam);
        if (id == paneHideId)
            owner_.command(algmsg::PaneHide);
        else if (id == paneClearId)
            text_->clearAll();
        return 0;
    }
    case plat::WmSize:
        layout();
        return 0;
    case plat::WmMouseMove: {
        if (dragging_ || std::abs(y) < paneEdgeGrip) setCursorShape(plat::CursorShape::SizeNS);
        if (!dragging_) return 0;
        // The highest place the bar may reach. With a height of 150 in an editor 600 high it is
        // 150 - (600 - 100) = -350, which caps the pane at 500.
        const int limit = height - (owner_.clientRect().height() - paneRoom);
        const int candidate = std::max(y, limit);
        if (candidate != barY_) {
            // Drawing at the old place erases that bar, so barY_ must hold exactly the offset last
            // drawn.
            drawBar(barY_);
            barY_ = candidate;
            drawBar(barY_);
        }
        return 0;
    }
    case plat::WmLButtonDown:
        if (std::abs(y) >= paneEdgeGrip) return 0;
        owner_.deselectAll(true);
        barY_ = y;
        drawBar(barY_);
        setCapture();
        dragging_ = true;
        return 0;
    case plat::WmLButtonUp: {
        if (!dragging_) return 0;
        // Erases the last bar before showMessagePane changes the layout and with it the pane's
        // top, from which the bar is placed.
        drawBar(barY_);
        dragging_ = false;
        plat::Window::releaseCapture();
        const int limit = height - (owner_.clientRect().height() - paneRoom);
        // Dragging up gives a negative y and a taller pane: a height of 150 and y = -50 make 200.
        const int newHeight = height - std::max(y, limit);
        if (newHeight < paneHideBelow) {
            // A pane dragged below 20 is hidden, and height keeps its former value for the next
            // showing. From 150, y = 135 would leave 15 and so hides it.
            owner_.showMessagePane(false);
            return 0;
        }
        height = newHeight;
        owner_.showMessagePane(true);
        return 0;
    }
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
