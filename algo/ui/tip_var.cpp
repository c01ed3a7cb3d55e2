// The editor's variable tip (see tip_var.h).
#include "algo/ui/tip_var.h"

#include <algorithm>

#include "algo/ui/base_simu_win.h"
#include "platform/gui/dc.h"
#include "platform/gui/keys.h"

namespace {

constexpr int tipVarCharWidth = 8;
constexpr int tipVarExtraWidth = 146;
constexpr unsigned tipVarRedraw = 17724; // the main window's widget redraw
constexpr plat::Colorref tipVarBackground = plat::rgb(255, 255, 225);

} // namespace

// Keeps the tip by reference, so the tip must outlive the field.
TipVarField::TipVarField(XnrOwnerWindow* owner, TipVar& tip)
    : GENXNROBJ(owner, 0, std::string("X_ref_pos"), -1, 0, 1), tip_(tip) {}

// Turns a reply into text and colour, from the error code if there is one and otherwise from the
// value, and hands both to the tip, which does the drawing.
void TipVarField::onReply(uint32_t v, int error) {
    XNROBJ::onReply(v, error);
    std::string text;
    uint32_t colour = 0;
    if (error != 0)
        replyErrorText(error, text, colour);
    else
        formatValue(v, colour, text);
    tip_.setValue(text, colour);
}

TipVar::~TipVar() {
    if (alive()) destroy();
}

// The style lacks the visible flag, so the window stays hidden until showTip. It takes width_ as
// the last call of place left it.
bool TipVar::createHidden() {
    plat::CreateParams p;
    p.className = TipVarClassName;
    p.style = plat::WsPopup | plat::WsBorder;
    p.rect = {0, 0, width_, TipVarHeight};
    p.parent = &editor_;
    return create(p);
}

void TipVar::place(plat::Point screen, const std::string& name) {
    name_ = name;
    // Cleared so that the previous variable's value is not shown beside the new name.
    value_.clear();
    // A name of 10 characters gives 8 * 10 + 146 = 226 pixels. The result is capped below at the
    // width of the widest screen, not of all screens together.
    width_ = tipVarCharWidth * static_cast<int>(name.size()) + tipVarExtraWidth;
    int screenWidth = 0;
    for (const plat::Rect& r : plat::screenRects())
        screenWidth = std::max(screenWidth, r.width());
    if (screenWidth > 0) width_ = std::min(width_, screenWidth);
    if (alive()) {
        moveWindow({screen.x, screen.y, screen.x + width_, screen.y + TipVarHeight}, false);
        invalidate();
    }
}

// Repeated equal replies cause no repaint. The value is stored even while the tip is hidden, and
// only the value's rectangle is invalidated; it must match the field rectangle in the paint code.
void TipVar::setValue(const std::string& text, uint32_t colour) {
    if (text == value_ && colour == colour_) return;
    value_ = text;
    colour_ = colour;
    if (alive() && isVisible()) invalidateRect({width_ - TipVarFieldWidth - 5, 1, width_ - 5, 17}, false);
}

void TipVar::showTip() {
    // Shown without activation, so the keyboard focus stays where it was.
    if (alive()) show(plat::SwShowNoActivate);
}

void TipVar::hideTip() {
    if (alive() && isVisible()) show(plat::SwHide);
}

plat::LResult TipVar::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        const plat::Rect c = clientRect();
        dc.fillRect(c, tipVarBackground);
        dc.setBkMode(plat::BkTransparent);
        dc.setTextColor(plat::rgb(0, 0, 0));
        dc.drawText(name_, {2, 0, width_ - TipVarFieldWidth - 7, 18},
                    plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
        const plat::Rect field{width_ - TipVarFieldWidth - 5, 1, width_ - 5, 17};
        dc.fillRect(field, plat::White);
        // Only the low 24 bits are a colour; the top byte is masked off.
        dc.setTextColor(colour_ & 0xFFFFFF);
        dc.drawText(value_, {field.left + 2, field.top, field.right, field.bottom},
                    plat::DtLeft | plat::DtVCenter | plat::DtSingleLine);
        return 0;
    }
    case plat::WmEraseBkgnd:
        // Reports the background as erased, since painting fills the whole client area; this
        // avoids flicker.
        return 1;
    case plat::WmKeyDown:
        dismiss_();
        return 0;
    case plat::WmChar:
        // Editor shortcuts keep working through the tip.
        dismiss_();
        // Only control characters are passed on, such as 3 for Ctrl+C; a printable one just
        // dismisses the tip.
        if (wParam < 0x20) plat::postMessage(editor_.id(), plat::WmChar, wParam, lParam);
        return 0;
    case plat::WmClose:
        // A plain close dismisses the tip through the callback and keeps the window for reuse; a
        // nonzero parameter lets the base class close it.
        if (wParam == 0) {
            dismiss_();
            return 0;
        }
        break;
    case tipVarRedraw:
        invalidate();
        return 0;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
