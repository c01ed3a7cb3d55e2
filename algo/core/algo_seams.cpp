/*
 * Turns drawing calls into comparable text, tracks which live-field slots are lent, and answers
 * controller reads and writes from a plain list of variables. The three parts share no state. The
 * canvas only appends to its call list, so the order of drawing is part of the result. The pool
 * updates its own slot record and calls the virtual bind or release hook, which can look the slot
 * up again. The controller finds variables by exact name and stores raw 32-bit words, which become
 * floats only on reading.
 */
#include "algo/core/algo_seams.h"

#include <algorithm>
#include <cstring>

#include "toolkit/text_functions.h"

// ---- RecordingCanvas --------------------------------------------------------------------------------
namespace {
std::string rectText(const DiagRect& r) {
    return printedC("%d,%d,%d,%d", static_cast<int>(r.left), static_cast<int>(r.top),
                    static_cast<int>(r.right), static_cast<int>(r.bottom));
}

// Puts a space before each point, so callers append the result straight to the keyword: (1,2) and
// (3,4) after "polygon" give "polygon 1,2 3,4". An empty span leaves the bare keyword.
std::string pointsText(std::span<const DiagPoint> points) {
    std::string out;
    for (const DiagPoint& p : points)
        out += printedC(" %d,%d", static_cast<int>(p.x), static_cast<int>(p.y));
    return out;
}

const char* styleName(PenStyle s) {
    switch (s) {
    case PenStyle::Dot:
        return "dot";
    case PenStyle::Null:
        return "null";
    default:
        return "solid";
    }
}
} // namespace

void RecordingCanvas::setPen(uint32_t colour, int width, PenStyle style) {
    calls.push_back(printedC("pen %06X %d %s", colour, width, styleName(style)));
}
void RecordingCanvas::setBrush(uint32_t colour) {
    calls.push_back(printedC("brush %06X", colour));
}
void RecordingCanvas::setNullBrush() {
    calls.push_back("brush null");
}
void RecordingCanvas::rectangle(const DiagRect& r) {
    calls.push_back("rect " + rectText(r));
}
void RecordingCanvas::polygon(std::span<const DiagPoint> corners) {
    calls.push_back("polygon" + pointsText(corners));
}
void RecordingCanvas::ellipse(const DiagRect& r) {
    calls.push_back("ellipse " + rectText(r));
}
void RecordingCanvas::polyline(std::span<const DiagPoint> points) {
    calls.push_back("polyline" + pointsText(points));
}
void RecordingCanvas::dashedRect(const DiagRect& r, int dash, int gap, uint32_t first, uint32_t second,
                                 int width) {
    calls.push_back(
        printedC("dashrect %s %d %d %06X %06X %d", rectText(r).c_str(), dash, gap, first, second, width));
}
void RecordingCanvas::dashedLine(DiagPoint from, DiagPoint to, int dash, int phase, uint32_t first,
                                 uint32_t second, int width) {
    const DiagPoint pts[2] = {from, to};
    calls.push_back(printedC("dashline%s %d %d %06X %06X %d", pointsText(pts).c_str(), dash, phase, first,
                             second, width));
}
void RecordingCanvas::text(int32_t x, int32_t y, std::string_view t, uint32_t colour, uint32_t background,
                           unsigned align) {
    // The string goes last, so spaces inside it cannot be mistaken for further fields. It is
    // copied by length because a string_view need not end in a null character.
    calls.push_back(printedC("text %d,%d %06X %06X %u ", static_cast<int>(x), static_cast<int>(y), colour,
                             background, align) +
                    std::string(t));
}
void RecordingCanvas::glyph(int32_t x, int32_t y, char c, uint32_t colour) {
    calls.push_back(printedC("glyph %d,%d %c %06X", static_cast<int>(x), static_cast<int>(y), c, colour));
}
void RecordingCanvas::bitmap(int id, const DiagRect& where) {
    calls.push_back(printedC("bitmap %d ", id) + rectText(where));
}

// ---- LiveFieldPool -----------------------------------------------------------------------------------
int LiveFieldPool::borrow(std::string_view name, int kind) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].used) continue;
        // The slot is filled before the hook runs, since bindField receives only the index and
        // must read name and kind from the slot.
        slots_[i] = {true, std::string(name), kind};
        bindField(static_cast<int>(i));
        return static_cast<int>(i);
    }
    return -1;
}

void LiveFieldPool::giveBack(int slot) {
    // Ignores the -1 of a failed borrow and a slot already given back, so releaseField runs once
    // per loan.
    if (!valid(slot)) return;
    // Must come before the slot is cleared, while the hook can still read its name and kind.
    releaseField(slot);
    slots_[static_cast<size_t>(slot)] = {};
}

void LiveFieldPool::setName(int slot, std::string_view name) {
    if (!valid(slot)) return;
    slots_[static_cast<size_t>(slot)].name = std::string(name);
    // Binds again even when the name is unchanged.
    bindField(slot);
}

void LiveFieldPool::setKind(int slot, int kind) {
    if (!valid(slot)) return;
    slots_[static_cast<size_t>(slot)].kind = kind;
    bindField(slot);
}

int LiveFieldPool::inUse() const {
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.used; }));
}

// ---- FakeControllerIo -----------------------------------------------------------------------------------
FakeControllerIo::Var* FakeControllerIo::find(const std::string& name) {
    // The first match wins when names repeat. The pointer refers into vars, so adding or removing
    // entries can invalidate it.
    for (Var& v : vars)
        if (v.name == name) return &v;
    return nullptr;
}

bool FakeControllerIo::lookup(const std::string& name, ControllerVar& out) const {
    for (const Var& v : vars) {
        if (v.name != name) continue;
        out = v.info;
        return true;
    }
    return false;
}

bool FakeControllerIo::inAlgorithmSegments(uint32_t address) const {
    // Drops the top four bits, including the float flag in bit 29: 0x20000100 is compared as
    // 0x100. The upper bound is exclusive.
    const uint32_t a = address & 0x0FFFFFFFu;
    return a >= segmentLow && a < segmentHigh;
}

int FakeControllerIo::readBlockByName(const std::string& name, std::span<float> values, std::string& text) {
    Var* v = find(name);
    if (v == nullptr) {
        text = "no variable " + name;
        return ReadNoVariable;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // Words the variable lacks read as zero: asking four values of a three-word variable gives
        // 0 for the fourth and returns ReadPartial.
        const uint32_t w = i < v->words.size() ? v->words[i] : 0;
        // Bit 29 of the address decides how a word is read: 0x3F800000 gives 1.0 with it set,
        // while 0xFFFFFFFF gives -1.0 with it clear.
        values[i] = (v->info.address & (1u << 29)) != 0 ? std::bit_cast<float>(w)
                                                        : static_cast<float>(static_cast<int32_t>(w));
    }
    return values.size() > v->words.size() ? ReadPartial : ReadOk;
}

int FakeControllerIo::writeBlockByName(const std::string& name, std::span<const uint32_t> words,
                                       std::string& text) {
    // Tested before the lookup, so the forced code is returned even for an unknown name, and
    // stored words stay unchanged.
    if (failWrites != 0) {
        text = "write failed: " + name;
        return failWrites;
    }
    Var* v = find(name);
    if (v == nullptr) {
        text = "no variable " + name;
        return ReadNoVariable;
    }
    // Replaces the whole content, length included, so a shorter write can make a later read of the
    // old length partial.
    v->words.assign(words.begin(), words.end());
    return 0;
}
