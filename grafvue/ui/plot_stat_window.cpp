/*
 * Shows plot statistics as a painted table and keeps the window's height fitted to the number of
 * rows. createWindow and refresh copy the rows from the shared model into rows_, fitClient sizes
 * the window from them, and paint draws them. The range and period texts below the table are not
 * cached but read from the model at each paint. Esc and the close box only post StatClosedMessage,
 * so ending the window is left to the owner.
 */
#include "grafvue/ui/plot_stat_window.h"

#include "platform/gui/keys.h"

namespace {

constexpr plat::Colorref statGrey = plat::rgb(100, 100, 100);

plat::Colorref statColour(uint32_t c) {
    return c & 0xFFFFFF;
}

} // namespace

// Only the owner's id is kept, and a null owner gives an empty id. The model is held by reference,
// so it must outlive this window.
PlotStatWindow::PlotStatWindow(plat::Window* owner, PlotWindowModel& model, plat::Colorref background)
    : ownerId_(owner != nullptr ? owner->id() : plat::WindowId{}), model_(model), background_(background) {}

bool PlotStatWindow::createWindow(plat::Point corner) {
    plat::WindowClass wc;
    wc.name = "statistcl";
    wc.hasBackground = true;
    wc.background = plat::solidBrush(background_);
    if (!plat::findWindowClass(wc.name)) plat::registerWindowClass(wc);
    plat::CreateParams p;
    p.className = "statistcl";
    p.title = "Plot statistics";
    p.style = plat::WsCaption | plat::WsSysMenu;
    p.rect = {corner.x, corner.y, corner.x + 570, corner.y + 250};
    if (!create(p)) return false;
    rows_ = plotStatisticsRows(model_);
    shownRows_ = rows_.size();
    fitClient();
    show(plat::SwShowNormal);
    return true;
}

void PlotStatWindow::fitClient() {
    // Outer size less client size is the frame's share, added so that the client area itself
    // becomes 570 by h. An outer width of 570 with a client of 554 gives 570 + 16 = 586.
    const plat::Rect outer = windowRect(), inner = clientRect();
    const int h = plotStatHeight(static_cast<int>(rows_.size()));
    moveWindow({outer.left, outer.top, outer.left + PlotStatWidth + (outer.right - outer.left - inner.right),
                outer.top + h + (outer.bottom - outer.top - inner.bottom)});
}

void PlotStatWindow::refresh() {
    rows_ = plotStatisticsRows(model_);
    // The height depends on the row count alone, so new values in the same number of rows need
    // only a repaint.
    if (rows_.size() != shownRows_) {
        shownRows_ = rows_.size();
        fitClient();
    }
    invalidate(true);
}

void PlotStatWindow::paint() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.fillRect(c, background_);
    dc.setBkMode(1);
    dc.selectFont(plat::Font{"Arial", 14, 400, false});
    dc.setTextColor(statGrey);
    dc.textOut(5, 5, "Plot Name");
    dc.textOut(158, 5, "Maximum");
    dc.textOut(278, 5, "Minimum");
    auto doubleLine = [&](int y) {
        dc.fillRect({0, y, c.right, y + 1}, statGrey);
        dc.fillRect({0, y + 3, c.right, y + 4}, statGrey);
    };
    doubleLine(19);
    // Each row takes 60 pixels. After two rows top is 156, so the column lines end at 136, where
    // the last double line begins, and the range texts stand at 140.
    int top = 36;
    for (const PlotStatRow& r : rows_) {
        dc.setTextColor(statColour(r.colour));
        dc.textOut(4, top - 14, r.name);
        dc.setTextColor(statGrey);
        dc.textOut(4, top + 2, r.type);
        dc.textOut(154, top - 14, r.maximum);
        dc.textOut(274, top - 14, r.minimum);
        dc.textOut(154, top + 2, "samp:");
        dc.textOut(194, top + 2, r.maxIndex);
        dc.textOut(274, top + 2, "samp:");
        dc.textOut(314, top + 2, r.minIndex);
        const char* labels[4] = {" Avr:", " Rip:", " Rms:", "RipA:"};
        const std::string* values[4] = {&r.average, &r.ripple, &r.rms, &r.rippleAbs};
        for (int k = 0; k < 4; ++k) {
            dc.textOut(394, top - 14 + 13 * k, labels[k]);
            dc.textOut(434, top - 14 + 13 * k, *values[k]);
        }
        doubleLine(top + 40);
        top += 60;
    }
    for (int x : {149, 269, 389}) {
        dc.fillRect({x, 19, x + 1, top - 20}, statGrey);
        dc.fillRect({x + 3, 19, x + 4, top - 20}, statGrey);
    }
    dc.setTextColor(plat::rgb(0, 0, 0));
    dc.textOut(5, top - 16, plotStatRangeText(model_));
    dc.textOut(365, top - 16, plotStatPeriodText(model_));
}

plat::LResult PlotStatWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint:
        paint();
        return 0;
    case plat::WmKeyDown:
        if (wParam != plat::VkEscape) return defWindowProc(msg, wParam, lParam);
        [[fallthrough]];
    case plat::WmClose:
        plat::postMessage(ownerId_, StatClosedMessage, 0, 0);
        return 0;
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}
