// The "Axis Error" message (see axis_fail_msg.h).
#include "mainwin/ui/axis_fail_msg.h"

#include <cstdio>
#include <memory>

#include "mainwin/var_name_tables.h"

namespace {

// Shows a small pop-up for a disabled axis and runs it until it is closed. installAxisFailMsg
// gives the axis table a maker function, which builds an AxisFailMsg, opens it and parks it in one
// static owner while the table gets a plain pointer. From then on windowProc drives everything: it
// creates the buttons, blinks the headline, paints the fault list and turns clicks into calls. The
// closing paths shared by the buttons, Enter and WmClose meet in closeNow, which unlinks the table
// and destroys the window but leaves the object to its owner.
constexpr unsigned axisFailBlinkTimer = 1;
constexpr unsigned axisFailBlinkMs = 300;
constexpr int axisFailButtonWidth = 120;
constexpr int axisFailButtonHeight = 35;
constexpr plat::Colorref axisFailRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref axisFailGrey = 0x646464;
constexpr int axisFailLineStep = 14;
// The fault lines start at y 60 and step by 14, so three faults sit at 60, 74 and 88.
constexpr int axisFailFirstLine = 60;
constexpr int axisFailEnableRow = VarEn;

void axisFailButton(plat::Button& b, plat::Window* parent, unsigned id, const std::string& text,
                    const plat::Rect& r, plat::Button::Kind kind, const std::string& tip = {}) {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = parent;
    p.rect = r;
    p.title = text;
    p.controlId = static_cast<int>(id);
    b.create(p, kind);
    if (!tip.empty()) b.setToolTip(tip);
}

} // namespace

// The headline is formatted once here, so it stays valid after closeNow drops the table pointer.
// Without a table the axis prefix is empty, and a text over 79 characters is cut.
AxisFailMsg::AxisFailMsg(int identifier, AxisVarTable* table, std::vector<int> positions,
                         plat::Colorref background)
    : identifier_(identifier), table_(table), positions_(std::move(positions)), background_(background) {
    char text[80];
    std::snprintf(text, sizeof text, "-- Axis %s is disabled --", table_ != nullptr ? table_->prefix() : "");
    headline_ = text;
}

AxisFailMsg::~AxisFailMsg() {
    // After closeNow both tests fail and nothing is reported twice. They matter when the object is
    // freed while its window is still open.
    if (table_ != nullptr) table_->failWindowGone(this);
    if (alive()) destroy();
}

bool AxisFailMsg::open(const std::string& className) {
    plat::CreateParams p;
    p.className = className;
    p.title = AxisFailTitle;
    p.style = plat::WsCaption | plat::WsVisible | plat::WsPopup;
    p.exStyle = plat::WsExTopmost;
    const std::vector<plat::Rect> screens = plat::screenRects();
    // Falls back to 1024 x 768 when no screen is reported. There the window lands at left (1024 -
    // 420) / 2 = 302 and top (768 - 220) / 2 = 274.
    const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    const int left = screen.left + (screen.width() - AxisFailWidth) / 2;
    const int top = screen.top + (screen.height() - AxisFailHeight) / 2;
    p.rect = {left, top, left + AxisFailWidth, top + AxisFailHeight};
    if (!create(p)) return false;
    setTopmost(true);
    show(plat::SwShow);
    return true;
}

std::vector<std::string> AxisFailMsg::faultTexts() const {
    std::vector<std::string> out;
    // Each position goes through two tables: the fail list gives a state number, and that state's
    // row gives the text. Position 0 and positions past the list are skipped, so the result can be
    // shorter than positions_.
    for (int position : positions_)
        if (position > 0 && position < AxisFailStateCount)
            out.emplace_back(
                AxisStateTable[static_cast<size_t>(AxisFailStateList[static_cast<size_t>(position)])]
                    .description);
    return out;
}

plat::LResult AxisFailMsg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate: {
        const plat::Rect c = clientRect();
        // The two buttons take the band from 60 to 25 above the bottom edge, and the check box
        // fits below them, from 20 to 2.
        const int top = c.bottom - 60;
        axisFailButton(close_, this, AxisFailClose, "Close",
                       {50, top, 50 + axisFailButtonWidth, top + axisFailButtonHeight}, plat::Button::Push,
                       "Close this message");
        axisFailButton(enable_, this, AxisFailEnable, "Enable",
                       {190, top, 190 + axisFailButtonWidth, top + axisFailButtonHeight}, plat::Button::Push,
                       "Enable axis and close this message");
        axisFailButton(dontShow_, this, AxisFailDontShow, "Dont show this message again",
                       {5, c.bottom - 20, 250, c.bottom - 2}, plat::Button::Check);
        setTimer(axisFailBlinkTimer, axisFailBlinkMs);
        return 0;
    }
    case plat::WmEraseBkgnd: {
        // The message carries the drawing context in wParam. Returning 1 reports the background as
        // erased.
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        if (dc != nullptr) dc->fillRect(clientRect(), background_);
        return 1;
    }
    case plat::WmPaint:
        paint();
        return 0;
    case plat::WmTimer:
        if (wParam == axisFailBlinkTimer) {
            headlineShown_ = !headlineShown_;
            // The headline is drawn between y 10 and 28, so the top 30 rows suffice. The erase
            // flag is needed: in the off phase paint draws no headline, and the old red text would
            // stay.
            invalidateRect({0, 0, clientRect().right, 30}, true);
            return 0;
        }
        break;
    case plat::WmCommand:
        switch (plat::loWord(wParam)) {
        case AxisFailClose:
            closeNow();
            return 0;
        case AxisFailEnable:
            onEnableAxis();
            return 0;
        case AxisFailDontShow:
            // Sets the table's flag and leaves the window open.
            if (table_ != nullptr) table_->muted = 1;
            return 0;
        default:
            return 0;
        }
    case plat::WmChar:
        // 13 is the character code of the Enter key.
        if (wParam == 13) closeNow();
        return 0;
    case plat::WmClose:
        closeNow();
        return 0;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

void AxisFailMsg::paint() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    // Text is drawn without its own background, so the colour laid down by WmEraseBkgnd shows
    // through.
    dc.setBkMode(plat::BkTransparent);
    dc.selectFont(plat::Font{"Arial", 16, 700, false});
    if (headlineShown_) {
        dc.setTextColor(axisFailRed);
        dc.drawText(headline_, {0, 10, c.right, 28}, plat::DtCenter | plat::DtSingleLine);
    }
    dc.selectFont(plat::Font{"Arial", 13, 400, false});
    dc.setTextColor(axisFailGrey);
    dc.drawText("Error(s) description:", {0, 40, c.right, 54}, plat::DtCenter | plat::DtSingleLine);
    int y = axisFailFirstLine;
    dc.setTextColor(axisFailRed);
    for (const std::string& t : faultTexts()) {
        dc.drawText(t, {0, y, c.right, y + axisFailLineStep}, plat::DtCenter | plat::DtSingleLine);
        y += axisFailLineStep;
    }
    dc.selectPen(plat::Pen{plat::PsSolid, 1, axisFailGrey});
    dc.selectBrush(plat::nullBrush());
    // Drawn last because the frame's bottom follows the list: two faults leave y at 88 and the
    // frame ends at 90. The null brush keeps the texts inside from being painted over.
    dc.rectangle(20, 55, c.right - 20, y + 2);
}

void AxisFailMsg::onEnableAxis() {
    // The write must come before closeNow, which clears table_.
    if (table_ != nullptr) table_->writeU32(axisFailEnableRow, 1);
    closeNow();
}

// Posts the close instead of performing it, so the caller returns before the window goes; closeNow
// then runs from the message loop.
void AxisFailMsg::requestClose() {
    if (alive()) plat::postMessage(id(), plat::WmClose, 0, 0);
}

// The table forgets the window before it goes. The object stays until the
// next message replaces it (it may be closing from its own handler).
void AxisFailMsg::closeNow() {
    if (table_ != nullptr) table_->failWindowGone(this);
    // Clearing the pointer keeps the destructor from reporting again, and makes a second closeNow
    // do nothing.
    table_ = nullptr;
    if (alive()) {
        killTimer(axisFailBlinkTimer);
        destroy();
    }
}

namespace {
std::unique_ptr<AxisFailMsg>& axisFailLastWindow() {
    static std::unique_ptr<AxisFailMsg> last;
    return last;
}
} // namespace

void installAxisFailMsg() {
    setAxisFailWindowMaker([](AxisVarTable& table, const std::vector<int>& positions, int identifier,
                              const std::string& className, uint32_t background) -> AxisFailWindow* {
        auto w = std::make_unique<AxisFailMsg>(identifier, &table, positions, background);
        // On failure the new object is freed on return and the previously stored one stays in
        // place.
        if (!w->open(className)) return nullptr;
        // Storing the new window frees the one before it, whose destructor closes it if it is
        // still open. The table gets a non-owning pointer that holds until the next replacement or
        // dropAxisFailMsg.
        axisFailLastWindow() = std::move(w);
        return axisFailLastWindow().get();
    });
}

void dropAxisFailMsg() {
    axisFailLastWindow().reset();
}
