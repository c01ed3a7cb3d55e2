// The main window's layout on a size change: the bars, the right column that
// keeps its distance from the right edge, the editor and the function bar,
// the generic variable columns, the move area's children, and the message
// pane with the scope beside it; the size the content asks for; and the pane
// sizes a child asks to change.
//
// GUI thread only.
#include <algorithm>
#include <limits>

#include "algo/ui/base_simu_win.h"
#include "kestra/command_line_window.h"
#include "kestra/function_bar.h"
#include "kestra/main_window.h"
#include "kestra/main_window_internal.h"
#include "mainwin/ui/widget_axis.h"
#include "scope/scope_services.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/step_gen.h"

namespace {

constexpr int MinPaneHeight = 20;
constexpr int MinPanelHeight = 106;
constexpr int MinEditorColumn = 251;
constexpr int MaxEditorColumn = 410;
constexpr int RightColumnInset = 55;
constexpr int FunctionBarRightInset = 66; // the right column: lamps, labels, picture
constexpr int MessagePaneRightInset = 71;

} // namespace

void mywindow::layout() {
    const plat::Rect c = clientRect();
    if (c.width() <= 0) return;
    if (statusBar.alive() && statusBarShown != 0)
        statusBar.moveWindow({0, c.bottom - statusBarHeight, c.right, c.bottom});
    if (toolBar.alive() && toolBarShown != 0)
        toolBar.moveWindow({0, 0, c.right, toolBar.windowRect().height()});
    layoutRightColumn(c.width());
    layoutEditorAndBar(c.width());
    layoutGenericColumns();
    layoutMoveArea();
    layoutMessagePane(c.width(), c.height());
}

// The right column ("En", "Stop", the state lamps, their frame and images)
// keeps its distance from the right edge.
void mywindow::layoutRightColumn(int width) {
    if (enButton == nullptr) return;
    const plat::Rect r = enButton->rectInParent();
    const int edge = r.left - 30; // lamps and their labels sit left of the buttons
    const int dx = width - RightColumnInset - rightColumnOverflow() - r.left;
    auto dc = beginDraw();
    // The column's frames go with it; the outer one (above the buttons)
    // spans from the editor's right to the window's edge.
    for (const auto& f : rects())
        if (f->rect.left >= edge) {
            const bool outer = f->rect.top < r.top;
            plat::Rect m = f->rect;
            m.left = outer ? width - FunctionBarRightInset : m.left + dx;
            m.right = outer ? width : m.right + dx;
            if (m.left != f->rect.left || m.right != f->rect.right)
                f->setRect(dc.get(), m, background(), false);
        }
    if (dx == 0) {
        endDraw(dc);
        return;
    }
    for (plat::Button* b : {enButton, stopButton}) {
        if (b == nullptr) continue;
        const plat::Rect br = b->rectInParent();
        b->moveWindow({br.left + dx, br.top, br.right + dx, br.bottom});
    }
    for (const auto& l : lamps())
        if (l->x >= edge) l->move(dc.get(), dx, 0, background(), false);
    for (const auto& s : labels())
        if (s->x >= edge && s.get() != axisErrorLabel)
            s->move(dc.get(), s->x + dx, s->y, false, background());
    for (const auto& i : images())
        if (i->x >= edge && i.get() != nameListMarker) i->move(dc.get(), dx, 0, background(), false);
    endDraw(dc);
    invalidate();
}

void mywindow::layoutEditorAndBar(int width) {
    const int right = width - FunctionBarRightInset;
    if (editor != nullptr && !editor->isFloating() && editor->alive())
        editor->moveWindow({editorColumnWidth, panelTop + 66, right, std::max(scopeRect.top, panelTop + 67)});
    if (functionBar != nullptr && functionBar->alive()) {
        const plat::Rect f = functionBar->rectInParent();
        functionBar->moveWindow({functionBarLeft, f.top, std::max(right, functionBarLeft + 1), f.bottom});
    }
}

// The generic variable columns follow the editor column's width; widgets that
// would reach into the move area go off their page.
void mywindow::layoutGenericColumns() {
    const int column = ((editorColumnWidth - 10) / 2) / 8 * 8 + 4;
    const int gap = column >= 141 ? 16 : 0;
    for (const WidgetRange* r : {&page0GenVars, &page1GenVars}) {
        for (int k = r->first; k < r->end && k < widgetCount(); ++k) {
            auto* w = dynamic_cast<PARVAR*>(widget(k));
            if (w == nullptr || w->nameField() == nullptr || w->field(0) == nullptr) continue;
            TextButton* name = w->nameField();
            TextButton* value = w->field(0);
            if (name->bottom > lowerTop) {
                w->page = static_cast<int8_t>(HiddenPage);
                name->page = HiddenPage;
                value->page = HiddenPage;
                continue;
            }
            const int x = name->left;
            name->place(x, name->top, x + column, name->bottom, name->shown != 0);
            value->place(x + column + gap, value->top, x + 2 * column + gap, value->bottom,
                         value->shown != 0);
        }
    }
}

void mywindow::layoutMoveArea() {
    if (xyPlain != nullptr && !xyPlain->isFloating() && xyPlain->alive())
        xyPlain->moveWindow({moveArea.left - XyPlainGrowLeft, moveArea.top - XyPlainGrowTop,
                             moveArea.right + XyPlainGrowRight, moveArea.bottom + XyPlainGrowBottom});
    if (stepGenerator != nullptr && stepGenerator->alive()) {
        const int x = moveArea.left + StepGenOffset.x, y = moveArea.top + StepGenOffset.y;
        stepGenerator->moveWindow({x, y, x + StepGenWidth, y + StepGenHeight});
    }
}

// The message pane under the panel and the scope beside it, down to the message top.
void mywindow::layoutMessagePane(int width, int height) {
    const bool scopeDocked = scope != nullptr && scope->alive() && !scope->isFloating();
    if (commandLine != nullptr && commandLine->alive() && commandLine->parent() == this) {
        const int right = scopeDocked ? scopeRect.left - 3 : width - MessagePaneRightInset;
        const int h = std::max(height - statusBarHeight - messageTop - 1, MinPaneHeight);
        commandLine->moveWindow({1, messageTop, std::max(right, 2), messageTop + h});
    }
    if (scopeDocked) {
        const int right = editor != nullptr ? editor->rectInParent().right : width - FunctionBarRightInset;
        scope->moveWindow(
            {scopeRect.left, scopeRect.top, right, std::max(messageTop, scopeRect.top + MinPaneHeight)});
    }
}

// How far the state lamps' labels reach right of the buttons: the column
// stands that much further left, so the labels stay inside the window
// whatever the width of their font.
int mywindow::rightColumnOverflow() const {
    if (enButton == nullptr) return 0;
    const plat::Rect r = enButton->rectInParent();
    int reach = r.right;
    for (const auto& l : lamps())
        if (l != nullptr && l->x >= r.left - 30)
            reach = std::max(reach, l->x + l->size + 3 + l->labelWidth());
    return reach - r.right;
}

plat::Point mywindow::contentSize() const {
    constexpr int margin = 4;
    const int column =
        enButton != nullptr ? enButton->rectInParent().left - 30 : std::numeric_limits<int>::max();
    int right = 0;
    int bottom = messageTop + MinCommandLineHeight;
    const auto take = [&](const GuiObj& item, const plat::Rect& r) {
        // Items of the pages the window shows; hidden ones may wait off the panel.
        if (item.page != AllPages && (item.page < 0 || item.page >= PageCount)) return;
        if (r.left >= column) {
            bottom = std::max(bottom, r.bottom); // the right column follows the right edge
            return;
        }
        if (r.top >= messageTop) return; // under the message pane
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
    };
    for (const auto& l : labels())
        if (l != nullptr && !l->text.empty()) take(*l, l->getRect());
    for (const auto& l : lamps())
        if (l != nullptr)
            take(*l,
                 {l->x - l->size, l->y - l->size, l->x + l->size + 3 + l->labelWidth(), l->y + l->size + 1});
    for (const auto& i : images())
        if (i != nullptr) take(*i, i->rect());
    for (const auto& f : fields())
        if (f != nullptr) take(*f, {f->left, f->top, f->right, f->bottom});
    for (const auto& b : pushButtons())
        if (b.button != nullptr && b.item != nullptr && b.button->alive())
            take(*b.item, b.button->rectInParent());
    for (const auto& b : bitmapButtons())
        if (b != nullptr && b->alive()) take(*b, b->rectInParent());
    const int columnWidth = enButton != nullptr ? RightColumnInset + rightColumnOverflow() + 30 : 0;
    return {right + margin + columnWidth, bottom + margin + statusBarHeight};
}

// A child asks for a pane to grow or shrink (message 19674).
void mywindow::onPaneResize(int delta, int which) {
    switch (which) {
    case 0:
        panelHeight = std::max(panelHeight + delta, MinPanelHeight);
        computeLayout();
        break;
    case 1:
        functionBarLeft = std::max(functionBarLeft + delta, 579);
        break;
    case 2: // only while the bar's extension is open; the bar of this build has none
        return;
    case 3:
        editorColumnWidth = std::clamp(editorColumnWidth + delta, MinEditorColumn, MaxEditorColumn);
        break;
    default:
        return;
    }
    const plat::Rect c = clientRect();
    postToSelf(plat::WmSize, 0, plat::makeLParam(c.width(), c.height()));
}
