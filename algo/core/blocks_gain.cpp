// Code of the adder and the gain blocks.
#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "algo/core/diagram.h"

namespace {

// out = X * G; an integer X is loaded raw and converted in an unfinished
// instruction that the gain load joins.
int gainEmitMultiply(BlockEmitter& m, const std::string& x, const std::string& g) {
    const std::string out = m.out();
    m.header(
        codeText("//======%s, %s = %s * %s ========\n", m.type().c_str(), out.c_str(), x.c_str(), g.c_str()));
    // Whether the input is an integer is known only after a trial load, so the position is marked
    // first and the trial text is taken back when conversion comes out as 2.
    const int32_t before = m.mark();
    int conversion = 0;
    m.load(x, "f3", false, &conversion);
    bool joined = false;
    if (conversion == 2) {
        m.takeBack(before);
        // r3 and f3 name the same register, so the raw integer is converted in place.
        m.raw(x, "r3");
        m.put(" f3 = float r3");
        joined = true;
    }
    m.load(g, "f4", joined);
    m.put(" f3 = f3 * f4;\n");
    m.store("f3", out);
    return 0;
}

} // namespace

// Builds the sum in f0 from left to right, one input at a time through f1, with each input's sign
// choosing the operator.
int VSIGMA::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const int n = std::clamp(inputCount, 0, MaxInputs);
    auto sign = [&](int k) { return signChars[signs[static_cast<size_t>(k)] != 0 ? 1 : 0]; };
    const std::string out = m.out();
    std::string line = codeText("//======%s, %s = ", m.type().c_str(), out.c_str());
    for (int k = 0; k < n; ++k) {
        std::string name;
        // An input whose name does not resolve is left out of the header line only; the sum below
        // still goes through every input.
        if (ResolveInputName(this, k, name, nullptr) != 0) line += codeText("%c%s", sign(k), name.c_str());
    }
    line += std::string(19, '=') + "\n";
    m.header(line);
    // Without inputs just the header is written and the output is not stored.
    if (n == 0) return 0;
    m.load(m.in(0), "f0");
    bool joined = false;
    // The first input has no operator before it, so a minus is emitted as a negation, left open
    // for the next load to join.
    if (sign(0) == '-') {
        m.put(" f0 = -f0");
        joined = true;
    }
    for (int k = 1; k < n; ++k) {
        // The load of input 1 joins only an open negation; from input 2 on there is always an open
        // addition. For signs + - + the second load of f1 shares an instruction with f0 = f0 - f1,
        // which still reads the old f1 because operands are taken at the start of the instruction.
        m.load(m.in(k), "f1", joined || k >= 2);
        m.put(codeText(" f0 = f0 %c f1 ", sign(k)));
    }
    m.put(";\n");
    m.store("f0", out);
    return 0;
}

int VGAIN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    return gainEmitMultiply(m, m.in(0), m.in(1));
}

int VGAINP1::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    return gainEmitMultiply(m, m.in(0), m.p(0));
}

// The system parameters are checked before the emitter is created, so a failing check returns its
// code with no text added here.
int VGAINP::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) {
    if (int rc = CheckSystemParams(cs, *this, error); rc != 0) return rc;
    BlockEmitter m(cs, *this, text);
    return gainEmitMultiply(m, m.in(0), m.p(3));
}

// ---- changeable input count
// --------------------------------------------------------------------------------
namespace {

// Edits of the count or sign text pass 1, a sign flipped by a click passes 0. Without an owner or
// hooks the change goes unreported.
void gainPostChanged(VOBJEL& e, int wParam) {
    if (e.owner != nullptr && e.owner->services.hooks != nullptr)
        e.owner->services.hooks->elementChanged(*e.owner, wParam);
}

} // namespace

void VCHNGEINNUM::resizeForCount() {
    // Each input takes 12 units, with a floor of 20: one input gives 17 and so 20, two give 29,
    // three give 41. The top left corner stays put and only the side along which the inputs lie
    // grows.
    const int32_t size = std::max(20, 12 * inputCount + 5);
    if (orientation == 0 || orientation == 2)
        rect.bottom = rect.top + size;
    else
        rect.right = rect.left + size;
    // Runs before the pins are laid out anew for the changed count and size.
    Disconnect();
    LayoutPins();
    ShowCountInProperties();
}

void VCHNGEINNUM::ShowCountInProperties() {
    if (propWindow) propWindow->setCountText(codeText("%ld", static_cast<long>(inputCount)));
}

// A number is clamped to minInputs and maxInputs; text without one changes nothing and the old
// count is shown again.
void VCHNGEINNUM::SetCountFromText(const std::string& text) {
    char* end = nullptr;
    const long typed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        ShowCountInProperties();
        return;
    }
    const int n = static_cast<int>(std::clamp<long>(typed, minInputs, maxInputs));
    if (n == inputCount) {
        ShowCountInProperties();
        return;
    }
    // The count must be set before resizeForCount, which derives the size from it, and the notice
    // goes out last so that listeners meet the finished layout.
    inputCount = n;
    resizeForCount();
    gainPostChanged(*this, 1);
}

std::string VSIGMA::signText() const {
    std::string t;
    for (int k = 0; k < std::clamp(inputCount, 0, MaxInputs); ++k)
        t += signChars[signs[static_cast<size_t>(k)] != 0 ? 1 : 0];
    return t;
}

void VSIGMA::ShowCountInProperties() {
    if (propWindow) propWindow->setCountText(signText());
}

// The text is a run of signs and its length is the input count: "+-+" gives three inputs with
// signs 0, 1, 0. Reading stops at the first other character or at MaxInputs, so "+ -" counts as
// one.
void VSIGMA::SetCountFromText(const std::string& text) {
    std::array<uint8_t, MaxInputs> typed{};
    int n = 0;
    for (; n < MaxInputs && n < static_cast<int>(text.size()); ++n) {
        if (text[static_cast<size_t>(n)] == '-')
            typed[static_cast<size_t>(n)] = 1;
        else if (text[static_cast<size_t>(n)] != '+')
            break;
    }
    // Unlike the numeric version, a count out of range is refused, not clamped, since there would
    // be no signs for added inputs.
    if (n < minInputs || n > maxInputs) {
        ShowCountInProperties();
        return;
    }
    // The signs are compared as well as the count, so "+-" replacing "++" still counts as a
    // change.
    if (n == inputCount && std::equal(typed.begin(), typed.begin() + n, signs.begin())) {
        ShowCountInProperties();
        return;
    }
    std::copy(typed.begin(), typed.begin() + n, signs.begin());
    inputCount = n;
    resizeForCount();
    gainPostChanged(*this, 1);
}

// With ctrl held in edit mode this is more than a test: it flips the sign of the pin under the
// point. Testing the same click twice would flip it back. The returned hit is that of SimpleRect
// either way.
int VSIGMA::HitTest(int32_t x, int32_t y, int& distance, bool ctrl) {
    const int hit = SimpleRect::HitTest(x, y, distance, ctrl);
    if (hit == 0 || !ctrl || !editMode()) return hit;
    for (int k = 0; k < std::clamp(inputCount, 0, MaxInputs); ++k) {
        const InputPin& p = inputs[static_cast<size_t>(k)];
        if (!inPinBox(p.x, p.y, x, y)) continue;
        signs[static_cast<size_t>(k)] =
            static_cast<uint8_t>(1 - (signs[static_cast<size_t>(k)] != 0 ? 1 : 0));
        gainPostChanged(*this, 0);
        ShowCountInProperties();
        // Stops at the first matching pin, so overlapping pin boxes flip one sign only.
        break;
    }
    return hit;
}

// ---- the gain triangle
// ----------------------------------------------------------------------------------------
GainShape gainShape(const DiagRect& r, int orientation, int displayMode, DiagPoint input0, DiagPoint glyph) {
    // Points a and b are the ends of the base and apex is the tip, which points right, down, left
    // or up for orientations 0 to 3. For the rectangle 0, 0, 40, 20 at orientation 0 they are
    // (0,0), (0,20) and (40,10). In display mode 0 the second input sits halfway from a to the
    // apex at (20,5), stored as (18,3).
    GainShape g;
    const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    g.centre = {cx, cy};
    switch (orientation & 3) {
    case 0:
        g.a = {r.left, r.top};
        g.b = {r.left, r.bottom};
        g.apex = {r.right, cy};
        g.text = {r.left + glyph.x + input0.x, cy - 6};
        g.align = 0;
        break;
    case 1:
        g.a = {r.right, r.top};
        g.b = {r.left, r.top};
        g.apex = {cx, r.bottom};
        g.text = {cx, r.top + glyph.y + input0.y};
        g.align = 6;
        break;
    case 2:
        g.a = {r.right, r.top};
        g.b = {r.right, r.bottom};
        g.apex = {r.left, cy};
        g.text = {r.left - 2 + input0.x, cy - 6};
        g.align = 2;
        break;
    default:
        g.a = {r.left, r.bottom};
        g.b = {r.right, r.bottom};
        g.apex = {cx, r.top};
        g.text = {cx, r.top + input0.y};
        g.align = 14;
        break;
    }
    // Display mode 1 moves the second input to the other slanted side.
    const DiagPoint side = displayMode == 1 ? g.b : g.a;
    const auto half = [](int32_t p, int32_t q) {
        // The sum is formed in double so that it cannot overflow; halves round away from zero, so
        // 0 and 5 give 3.
        return static_cast<int32_t>(std::lround((static_cast<double>(p) + static_cast<double>(q)) / 2.0));
    };
    // Pin positions are relative to the block, offset by 2 from its corner, hence the subtraction.
    g.input1 = {half(g.apex.x, side.x) - (r.left + 2), half(g.apex.y, side.y) - (r.top + 2)};
    return g;
}

GainShape VGAIN::shape() const {
    const DiagPoint in0 = inputCount > 0 ? DiagPoint{inputs[0].x, inputs[0].y} : DiagPoint{0, 0};
    return gainShape(rect, orientation, displayMode, in0, glyphOffset);
}

void VGAIN::LayoutPins() {
    const int count = inputCount;
    // The base layout is shown at most one input, so it places input 0 as if it were alone. The
    // true count must be put back before shape() is called and before the early return.
    inputCount = std::min(count, 1);
    SimpleRect::LayoutPins();
    inputCount = count;
    if (count < 2) return;
    const GainShape g = shape();
    inputs[1].x = g.input1.x;
    inputs[1].y = g.input1.y;
}

int VGAIN::CycleDisplayMode() {
    displayMode = displayMode == 0 ? 1 : 0;
    // The second input depends on the display mode, so the pins have to be laid out again.
    LayoutPins();
    return 1;
}

void VGAIN::DrawBody(Canvas& dc, bool overlayOnly) {
    if (!overlayOnly) {
        const GainShape g = shape();
        dc.setBrush(fillColour);
        dc.setPen(frameColour, selectState == SelHover ? 2 : 1, PenStyle::Solid);
        const DiagPoint triangle[] = {g.a, g.b, g.apex};
        dc.polygon(triangle);
        if (type == TypeGain) {
            dc.setPen(Black, 1, PenStyle::Solid);
            const DiagPoint down[] = {{g.centre.x - 3, g.centre.y - 3}, {g.centre.x + 4, g.centre.y + 4}};
            const DiagPoint up[] = {{g.centre.x + 3, g.centre.y - 3}, {g.centre.x - 4, g.centre.y + 4}};
            dc.polyline(down);
            dc.polyline(up);
        }
        // Pins and text come after the filled triangle, which would otherwise cover them.
        DrawPins(dc);
        if (type != TypeGain)
            dc.text(g.text.x, g.text.y, std::string(paramName(0)).substr(0, 4), Black, White, g.align);
    }
    drawMarking(dc);
}
