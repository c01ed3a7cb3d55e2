#include "toolkit/ui/tab_strip.h"

#include <algorithm>
#include <cstring>

#include "toolkit/ui/drawing.h"

namespace {

// Text lines of a tab: the name, and the second text this far below it.
constexpr int SecondLineOffset = 15;
constexpr int TextInset = 3;
constexpr int CurrentTextTop = 3;
constexpr int OtherTextTop = 5;
// Tabs other than the current one start this far below the strip's top.
constexpr int LowTabDrop = 2;
// The current tab reaches this far to the left of its place.
constexpr int CurrentTabWiden = 3;
// A tab's 2-pixel right edge, right of its texts (the current tab's bold copy
// may touch it).
constexpr int TabTextRightRoom = 2;
// The smallest size a strip's font is brought down to so its texts fit:
// smaller letters of the bitmap-like (not smoothed) font are not read.
constexpr int SmallestFittedHeight = 10;

void copyText(std::array<char, PropPageTextSize>& slot, const char* text) {
    slot.fill(0);
    if (text == nullptr) return;
    const size_t n = strnlen(text, PropPageTextSize - 1);
    std::memcpy(slot.data(), text, n);
}

void line(plat::Dc* dc, int x0, int y0, int x1, int y1) {
    dc->moveTo(x0, y0);
    dc->lineTo(x1, y1);
}

struct FrameGeometry {
    int left, top, right, bottom, tabWidth, tabHeight, tabCount, current;
    int joint() const { return top + tabHeight; } // where the tabs meet the page
    int tabTop(int k) const { return k == current ? top : top + LowTabDrop; }
};

void drawDarkEdges(plat::Dc* dc, const FrameGeometry& g) {
    const int b = g.joint();
    for (int i = 0; i < 2; ++i) {
        line(dc, g.left + i, g.bottom - i, g.right - i, g.bottom - i);
        dc->lineTo(g.right - i, b + i);
    }
    for (int k = 0; k < g.tabCount; ++k)
        for (int i = 0; i < 2; ++i) {
            const int x = g.left + (k + 1) * g.tabWidth - 2 - i;
            line(dc, x, b + i, x, g.tabTop(k) + i);
        }
}

void drawLightEdges(plat::Dc* dc, const FrameGeometry& g) {
    const int b = g.joint();
    for (int i = 0; i < 2; ++i) {
        line(dc, g.left + i, g.bottom - i, g.left + i, b + i);
        dc->lineTo(g.right + 1 - i, b + i);
    }
    for (int k = 0; k < g.tabCount; ++k) {
        int x0 = g.left + k * g.tabWidth;
        const int x1 = x0 + g.tabWidth - 2;
        if (k == g.current) x0 = std::max(g.left, x0 - CurrentTabWiden);
        for (int i = 0; i < 2; ++i) {
            line(dc, x0 + i, b - i, x0 + i, g.tabTop(k) + i);
            dc->lineTo(x1 + 1 - i, g.tabTop(k) + i);
        }
    }
}

} // namespace

void drawTabFrame(plat::Dc* dc, int left, int top, int right, int bottom, int tabWidth, int tabHeight,
                  int tabCount, int current, plat::Colorref darkColour, plat::Colorref lightColour,
                  plat::Colorref backgroundColour) {
    if (dc == nullptr) return;
    const FrameGeometry g{left, top, right, bottom, tabWidth, tabHeight, tabCount, current};
    const int b = g.joint();
    fillRectColor(dc, left, top, right + 1, b + 1, backgroundColour);
    const plat::Pen previous = selectPen(dc, darkColour, plat::PsSolid, 1);
    drawDarkEdges(dc, g);
    selectPen(dc, lightColour, plat::PsSolid, 1);
    drawLightEdges(dc, g);
    dc->selectPen(previous);
    // Opens the page line under the current tab, between its two edges.
    const int currentLeft = left + current * tabWidth;
    fillRectColor(dc, std::max(left + 2, currentLeft - 1), b, currentLeft + tabWidth - 2, b + 3,
                  backgroundColour);
}

PropPageBase::PropPageBase(plat::Window* ownerWindow, const plat::Rect& rectangle, int width, int height,
                           int count, plat::Colorref background)
    : owner(ownerWindow), rect(rectangle), backgroundColour(background), tabWidth(width), tabHeight(height),
      tabCount(std::clamp(count, 0, PropPageMaxTabs)) {
    enabled.fill(1);
}

int PropPageBase::addTab() {
    if (tabCount >= PropPageMaxTabs) return -1;
    return tabCount++;
}

void PropPageBase::setTabText(int i, const char* nameText, const char* secondLine) {
    if (i < 0 || i >= PropPageMaxTabs) return;
    copyText(names[i], nameText);
    copyText(seconds[i], secondLine);
}

int PropPageBase::removeTab(int i) {
    if (i < 0 || i >= tabCount) return -1;
    for (int k = i; k + 1 < tabCount; ++k) {
        enabled[k] = enabled[k + 1];
        names[k] = names[k + 1];
        seconds[k] = seconds[k + 1];
    }
    --tabCount;
    // The freed slot starts afresh, so a later addTab gets a clean tab.
    enabled[tabCount] = 1;
    names[tabCount].fill(0);
    seconds[tabCount].fill(0);
    return tabCount;
}

void PropPageBase::setTabEnabled(int i, bool on) {
    if (i < 0 || i >= PropPageMaxTabs) return;
    const int32_t flag = on ? 1 : 0;
    if (enabled[i] == flag) return;
    enabled[i] = flag;
    if (owner == nullptr || !owner->alive()) return;
    plat::Dc dc(*owner);
    draw(&dc, i, false);
}

int PropPageBase::select(int i) {
    if (i < 0 || i >= tabCount || enabled[i] == 0) return -1;
    currentTab = i;
    redraw();
    return i;
}

int PropPageBase::tabAt(int x, int y) {
    for (int k = 0; k < tabCount; ++k) {
        if (enabled[k] == 0) continue;
        const plat::Rect r{rect.left + k * tabWidth, rect.top, rect.left + (k + 1) * tabWidth,
                           rect.top + tabHeight};
        if (!r.contains({x, y})) continue;
        if (k == currentTab) return -1;
        currentTab = k;
        redraw();
        return k;
    }
    return -1;
}

void PropPageBase::redraw() {
    if (owner == nullptr || !owner->alive()) return;
    plat::Dc dc(*owner);
    draw(&dc, -1, true);
}

void PropPageBase::setRect(plat::Dc* dc, const plat::Rect& rectangle, bool redrawNow) {
    if (moveMask == 0) return;
    if (owner != nullptr)
        owner->invalidateRect({rect.left, rect.bottom - 1, rect.right, rect.bottom + 2}, true);
    drawTabFrame(dc, rect.left, rect.top, rect.right, rect.bottom, tabWidth, tabHeight, tabCount, currentTab,
                 backgroundColour, backgroundColour, backgroundColour);
    rect = rectangle;
    if (redrawNow) draw(dc, -1, true);
}

// Whether the texts fit their tabs in the dc's font: each line within the
// tab's width, and the lower line `lineOffset` below the name above the
// page line.
bool PropPageBase::textsFit(plat::Dc* dc, int lineOffset) const {
    bool twoLines = false;
    int widest = 0, height = 0;
    for (int k = 0; k < tabCount; ++k) {
        for (const char* text : {names[k].data(), seconds[k].data()}) {
            const plat::Size ext = dc->textExtent(text);
            widest = std::max(widest, ext.cx);
            height = std::max(height, ext.cy);
        }
        twoLines = twoLines || seconds[k][0] != 0;
    }
    return TextInset + widest + TabTextRightRoom <= tabWidth &&
           OtherTextTop + (twoLines ? lineOffset : 0) + height <= tabHeight;
}

// Selects the strip's font, or, when the texts do not fit their tabs at its
// size, the largest smaller size at which they do, its lines closer (one
// text height apart). The tabs keep their size. Returns the line offset.
int PropPageBase::selectFittedFont(plat::Dc* dc) const {
    plat::Font fitted = font != nullptr ? *font : dc->font();
    dc->selectFont(fitted);
    if (textsFit(dc, SecondLineOffset)) return SecondLineOffset;
    int offset = SecondLineOffset;
    for (int h = std::abs(fitted.height) - 1; h >= SmallestFittedHeight; --h) {
        fitted.height = h;
        dc->selectFont(fitted);
        offset = std::min(SecondLineOffset, dc->textExtent("Ag").cy - 1);
        if (textsFit(dc, offset)) break;
    }
    return offset;
}

void PropPageBase::draw(plat::Dc* dc, int tab, bool full) {
    if (dc == nullptr) return;
    if (full)
        drawTabFrame(dc, rect.left, rect.top, rect.right, rect.bottom, tabWidth, tabHeight, tabCount,
                     currentTab, FrameDarkColor, FrameLightColor, backgroundColour);
    const plat::Colorref oldBk = dc->setBkColor(backgroundColour);
    const plat::Colorref oldText = dc->textColor();
    const int oldMode = dc->setBkMode(plat::BkOpaque);
    const plat::Font oldFont = dc->font();
    const int lineOffset = selectFittedFont(dc);
    if (tab < 0) {
        for (int k = 0; k < tabCount; ++k)
            drawTabTexts(dc, k, lineOffset);
    } else if (tab < tabCount) {
        drawTabTexts(dc, tab, lineOffset);
    }
    dc->selectFont(oldFont);
    dc->setBkMode(oldMode);
    dc->setTextColor(oldText);
    dc->setBkColor(oldBk);
}

void PropPageBase::drawTabTexts(plat::Dc* dc, int k, int lineOffset) {
    const int x = rect.left + TextInset + k * tabWidth;
    const int y = rect.top + (k == currentTab ? CurrentTextTop : OtherTextTop);
    dc->setTextColor(enabled[k] != 0 ? enabledTextColour : disabledTextColour);
    dc->setBkMode(plat::BkOpaque);
    // The lower line first: the name's descenders reach into the top of its
    // cell, which the name's own cell then paints without covering a letter.
    dc->textOut(x, y + lineOffset, seconds[k].data());
    dc->textOut(x, y, names[k].data());
    if (k != currentTab) return;
    // The current tab is written again one pixel to the right: a bold look.
    dc->setBkMode(plat::BkTransparent);
    dc->textOut(x + 1, y, names[k].data());
    dc->textOut(x + 1, y + lineOffset, seconds[k].data());
}

const char* PropPageBase::name(int i) const {
    return i >= 0 && i < PropPageMaxTabs ? names[i].data() : "";
}

const char* PropPageBase::secondText(int i) const {
    return i >= 0 && i < PropPageMaxTabs ? seconds[i].data() : "";
}
