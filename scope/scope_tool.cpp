// The scope window: tool bar, one plot pane, name field and value label per
// channel, the time field and the status line; it owns the sampling engine
// and turns the engine's posts into drawing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "comm/xnr_database.h"
#include "mainwin/service_notice.h"
#include "platform/gui/controls.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/scope_engine.h"
#include "scope/core/scope_export.h"
#include "scope/core/scope_settings.h"
#include "scope/core/scope_view.h"
#include "scope/rec_win.h"
#include "scope/scope_obj.h"
#include "scope/scope_range_dialog.h"
#include "scope/scope_services.h"
#include "toolkit/settings.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr unsigned scopeToolLabelsMsg = 2526; // value labels changed (private)
constexpr int scopeToolStripWidth = 70;
constexpr int scopeToolRightMargin = 48;
constexpr int scopeToolNarrowMargin = 23; // the side controls hidden
constexpr int scopeToolTimeFieldId = 1100;
constexpr int scopeToolNameFieldId = 1000;
constexpr plat::Colorref scopeToolRunningBar = plat::rgb(255, 255, 155);
constexpr plat::Colorref scopeToolTimeLabel = plat::rgb(80, 80, 80);
constexpr plat::Colorref scopeToolRed = plat::rgb(255, 0, 0);
constexpr int scopeToolGridLightStart = 180;
constexpr int scopeToolSideFirstId = 1200; // "...", ".", "F", count, "R"
constexpr unsigned scopeToolScenarioFirst = 27824;
constexpr unsigned scopeToolCountFirst = 27924;
constexpr int scopeToolShowBoxFirstId = 1300; // "Enable show plot" of channel k: + k
constexpr int scopeToolCommonBoxId = 1310;
constexpr int scopeToolGridSliderId = 1311;
constexpr int scopeToolGrip = 4; // the docked scope's top edge, dragged to resize
constexpr unsigned scopeToolPaneResize = 19674;
constexpr plat::Colorref scopeToolGeneralField = plat::rgb(220, 255, 230);
constexpr plat::Colorref scopeToolAxisField = plat::rgb(255, 225, 235);
constexpr plat::Colorref scopeToolPrefixText = plat::rgb(96, 96, 96);
constexpr plat::Colorref scopeToolProgressWindow = plat::rgb(212, 208, 200);
constexpr const char* scopeToolSideTips[] = {"Start scope with pre defined variables/scenarios...",
                                             "Put scope always in top", "Fix range/ Auto range setup...",
                                             "Set number of scope channels...", "Set simulink/real time"};

// The tool bar: 13 entries (tool number or -1 for a separator) and style.
struct ScopeToolButton {
    int tool;
    uint8_t style;
    const char* tip;
};
constexpr ScopeToolButton scopeToolButtons[] = {
    {0, plat::TbStyleCheck, "Scope On/Off (PageDown)"},
    {1, plat::TbStyleCheck, "View in paper mode (Ctrl+T)"},
    {2, plat::TbStyleButton, "Toggle scopes windows (PageUp)"},
    {-1, plat::TbStyleSep, ""},
    {3, plat::TbStyleButton, "Fit graph to window"},
    {4, plat::TbStyleCheck, "Fit graph to window dynamically"},
    {5, plat::TbStyleCheck, "Fit graph to window dynamically + clip"},
    {-1, plat::TbStyleSep, ""},
    {6, plat::TbStyleButton, "Show last data with plot view tool"},
    {7, plat::TbStyleButton, "Reset scope (Ctrl+L)"},
    {8, plat::TbStyleCheck, "Toggle window float (F4)"},
    {9, plat::TbStyleCheck, "Show all plots in same window"},
    {10, plat::TbStyleButton, "Open record window..."},
};

// A channel's name field: a right click opens the general/axis menu of its
// channel; Ctrl+A toggles the channel's kind, Ctrl+R resets the plots and
// Ctrl+T toggles paper mode.
class ScopeNameField : public plat::Edit {
  public:
    ScopeNameField(ScopeTool& tool, int channel) : tool_(tool), channel_(channel) {}
    ~ScopeNameField() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == plat::WmRButtonDown) {
            plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
            clientToScreen(p);
            tool_.showChannelKindMenu(channel_, p);
            return 0;
        }
        if (msg == plat::WmChar && wParam == 1) { // Ctrl+A
            tool_.toggleGeneral(channel_);
            return 0;
        }
        if (msg == plat::WmChar && tool_.onControlChar(static_cast<int>(wParam))) return 0;
        return plat::Edit::windowProc(msg, wParam, lParam);
    }

  private:
    ScopeTool& tool_;
    int channel_;
};

// How the time field shows a span ("%g").
std::string scopeTimeText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

int64_t scopeToolNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---- the parts of the window and the engine's host -------------------------------------------

struct ScopeToolParts : public ScopeEngineHost {
    explicit ScopeToolParts(ScopeTool& t) : tool(t) {
        for (auto& id : paneIds)
            id.store(0);
    }

    bool postToScope(unsigned message, uintptr_t w, intptr_t l) override {
        const plat::WindowId id = scopeId.load();
        return id != 0 && plat::postMessage(id, message, w, l);
    }
    bool postToPane(int channel, unsigned message, uintptr_t w) override {
        const plat::WindowId id = paneIds[static_cast<size_t>(channel)].load();
        return id != 0 && plat::postMessage(id, message, w, 0);
    }
    void setValueText(int channel, const std::string& text, uint32_t colour) override {
        {
            std::lock_guard g(labelLock);
            labels[static_cast<size_t>(channel)] = text;
            labelColours[static_cast<size_t>(channel)] = colour;
        }
        // One repaint request outstanding at most.
        if (!labelsPending.exchange(true) && !postToScope(scopeToolLabelsMsg, 0, 0))
            labelsPending.store(false);
    }
    void setStatusText(const std::string& text, uint32_t colour) override {
        std::lock_guard g(labelLock);
        status = text;
        statusColour = colour;
        if (tool.alive()) tool.invalidate(false);
    }
    void channelResolved(int channel, const std::string& fieldText, bool valid, int, int typeCode,
                         uint32_t) override {
        valids[static_cast<size_t>(channel)] = valid;
        typeCodes[static_cast<size_t>(channel)] = typeCode;
        if (channel < static_cast<int>(names.size()) && names[static_cast<size_t>(channel)] &&
            names[static_cast<size_t>(channel)]->text() != fieldText)
            names[static_cast<size_t>(channel)]->setText(fieldText);
        tool.channels_[static_cast<size_t>(channel)] = fieldText;
    }
    void setBackground(uint32_t colour) override {
        background = colour;
        if (tool.alive()) tool.invalidate(true);
    }
    void samplingReset(double period) override {
        samplePeriod = period;
        columns.reset();
        for (size_t k = 0; k < panes.size(); ++k) {
            ScopeObj& p = *panes[k];
            p.setSamplePeriod(period);
            p.setValid(valids[k]);
            p.setTypeCode(typeCodes[k]);
            p.reset(true);
        }
        recomputeTimeBase();
        for (auto& p : panes)
            p->drawTrace(false);
        std::lock_guard g(labelLock);
        for (auto& l : labels)
            l.clear();
    }
    int64_t nowMs() override { return scopeToolNowMs(); }

    void recomputeTimeBase() {
        const int width = panes.empty() ? 1 : std::max(1, panes[0]->clientRect().width());
        timeBase = computeScopeTimeBase(tool.timeScale_, samplePeriod, width);
        columns.reset();
    }
    // New rows to pixel columns (the first pane of a redraw batch asks).
    void convertRows() {
        if (ScopeEngine* e = tool.engine_.get()) columns.update(e->ring(), timeBase);
    }

    ScopeTool& tool;
    std::atomic<plat::WindowId> scopeId{0};
    plat::ToolBar toolBar;
    plat::ToolTipControl tips;
    int firstToolId = 0;
    std::array<uint32_t, ScopeToolButtonCount> toolStates{};
    std::vector<std::unique_ptr<ScopeObj>> panes;
    std::vector<std::unique_ptr<plat::Edit>> names;
    std::vector<std::unique_ptr<plat::Button>> showBoxes; // "Enable show plot"
    plat::Button commonBox;                               // "c.s."
    plat::Trackbar gridSlider;                            // "Grid light"
    int menuChannel = -1;                                 // the channel of the general/axis menu
    int gripY = -1;                                       // top-edge drag in progress: where it began
    int exportTotal = 0, exportDone = -1;                 // the last export's progress window
    plat::Edit timeField;
    std::array<plat::Button, 5> side;
    bool topmost = false;
    bool simulink = false;
    std::array<std::atomic<plat::WindowId>, ScopeMaxChannels> paneIds;
    std::array<bool, ScopeMaxChannels> valids{};
    std::array<int, ScopeMaxChannels> typeCodes{};
    std::array<bool, ScopeMaxChannels> general{};
    std::array<bool, ScopeMaxChannels> shown{true, true, true, true, true, true, true, true};
    std::array<double, ScopeMaxChannels> maxima{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<double, ScopeMaxChannels> minima{-1, -1, -1, -1, -1, -1, -1, -1};
    std::array<bool, ScopeMaxChannels> fixed{};
    std::array<plat::Rect, ScopeMaxChannels> labelRects{};
    std::array<plat::Rect, ScopeMaxChannels> fieldRects{};  // a name field's place, prefix included
    std::array<plat::Rect, ScopeMaxChannels> prefixRects{}; // the axis prefix in front of the field

    std::mutex labelLock;
    std::array<std::string, ScopeMaxChannels> labels;
    std::array<uint32_t, ScopeMaxChannels> labelColours{};
    std::atomic<bool> labelsPending{false};
    std::string status;
    uint32_t statusColour = ScopeStatusColour;

    uint32_t background = ScopeBackground;
    double samplePeriod = 5e-5;
    ScopeTimeBase timeBase;
    ScopePixelColumns columns;
    bool paper = false;
    int fitMode = ScopeFitNone;
    bool commonScale = true;
    int gridLight = scopeToolGridLightStart;
    plat::Rect floatRect{0, 0, 500, 400};
    plat::Rect dockRect;
    plat::Window* dockParent = nullptr;
    int rightMargin = scopeToolRightMargin;
    bool controlsShown = true;
    std::array<bool, ScopeToolButtonCount> hiddenTools{};
    int topOffset = 0;
};

// ---- the pane ------------------------------------------------------------------------------

ScopePaneColours scopePaneColours(int k) {
    static const ScopePaneColours table[] = {
        {plat::rgb(255, 255, 0), plat::rgb(112, 112, 0), plat::rgb(112, 128, 0), plat::rgb(112, 112, 0)},
        {plat::rgb(255, 128, 255), plat::rgb(112, 56, 112), plat::rgb(112, 0, 128), plat::rgb(96, 0, 96)},
        {plat::rgb(0, 255, 0), plat::rgb(0, 127, 0), plat::rgb(0, 127, 0), plat::rgb(0, 128, 0)},
        {plat::rgb(255, 255, 255), plat::rgb(111, 111, 111), plat::rgb(64, 64, 64), plat::rgb(80, 80, 80)},
        {plat::rgb(0, 255, 255), plat::rgb(0, 111, 111), plat::rgb(0, 111, 111), plat::rgb(0, 112, 112)},
        {plat::rgb(255, 128, 0), plat::rgb(127, 64, 0), plat::rgb(95, 63, 0), plat::rgb(128, 64, 0)},
        {plat::rgb(0, 128, 255), plat::rgb(0, 48, 96), plat::rgb(0, 0, 127), plat::rgb(0, 0, 128)},
        {plat::rgb(255, 0, 0), plat::rgb(96, 0, 0), plat::rgb(112, 0, 0), plat::rgb(192, 32, 0)},
    };
    return table[std::clamp(k, 0, 7)];
}

ScopeObj::ScopeObj(int channel, ScopeTool& owner)
    : channel_(channel), owner_(owner), colours_(scopePaneColours(channel)), gridColour_(colours_.grid) {}

ScopeObj::~ScopeObj() {
    destroy();
}

bool ScopeObj::createPane(const plat::Rect& r) {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = r;
    p.parent = &owner_;
    if (!create(p)) return false;
    resizeImage();
    return true;
}

void ScopeObj::resizeImage() {
    const plat::Rect c = clientRect();
    width_ = std::max(1, c.width());
    height_ = std::max(1, c.height());
    image_ = plat::Bitmap(width_ + 1, height_ + 1);
    image_.fill(background());
    strip_ = plat::Bitmap(std::max(stripRect_.width(), 1) + 1, std::max(stripRect_.height(), 1) + 1);
    strip_.fill(stripColour());
}

void ScopeObj::place(int x, int y, int width, int height) {
    const int h = std::max(height, 10);
    stripRect_ = {0, y, std::max(x, 1), y + h};
    moveWindow({x, y, x + std::max(width, 1), y + h});
    resizeImage();
}

plat::Colorref ScopeObj::stripColour() const {
    return owner_.layoutMode_ == -1 && !owner_.parts_->commonScale ? 0 : owner_.parts_->background;
}

plat::Colorref ScopeObj::background() const {
    if (!rangeSet_) return ScopePaneStartBackground;
    return range_.fixed() ? ScopeFixedBackground : 0;
}

void ScopeObj::setFixedRange(bool fixed, double maximum, double minimum) {
    range_.setFixed(fixed, maximum, minimum);
    rangeSet_ = true;
    drawTrace(false);
}

void ScopeObj::reset(bool full) {
    drawn_ = false;
    range_.reset(full);
}

void ScopeObj::swapColours(ScopeObj& other) {
    std::swap(colours_, other.colours_);
    std::swap(gridColour_, other.gridColour_);
}

void ScopeObj::setGridLight(int v) {
    gridColour_ = scopeGridLight(background(), colours_.grid, v);
}

void ScopeObj::drawGrid(plat::Dc& dc, bool onBlack) {
    const plat::Colorref bg = onBlack ? 0 : background();
    dc.fillRect({0, 0, width_ + 1, height_ + 1}, bg);
    plat::Dc strip(strip_);
    strip.fillRect({0, 0, strip_.width(), strip_.height()}, stripColour());
    if (!valid_) return;
    ScopeToolParts& parts = *owner_.parts_;
    const double span = owner_.timeScale_;
    if (!onBlack) {
        // Time grid: a nice step of at least 0.1 s and 20 pixels.
        double step = niceGridStep(span, 0, 20, width_);
        step = std::max(step, 0.1);
        const double pps = width_ / span;
        dc.selectPen({plat::PsSolid, 1, gridColour_});
        int i = 0;
        for (double t = 0; t <= span + 1e-12 && i < 1000; t += step, ++i) {
            const int x = static_cast<int>(t * pps);
            dc.moveTo(x, 0);
            dc.lineTo(x, height_);
            if (i % 5 == 0 && x + 1 < width_) {
                dc.moveTo(x + 1, 0);
                dc.lineTo(x + 1, height_);
            }
        }
        char label[32];
        std::snprintf(label, sizeof label, "%g sec", step);
        dc.setBkMode(plat::BkTransparent);
        dc.setTextColor(colours_.gridText);
        dc.drawText(label, {0, height_ - 17 - 6, width_, height_ - 17 + 8},
                    plat::DtCenter | plat::DtSingleLine);
    }
    // Value grid.
    ticks_.assign(AxisTickLimit, AxisTick{});
    double scale = 1;
    const int n = makeLinearTicks(range_.top(), range_.bottom(), 0, std::max(1, height_ - 1), 15,
                                  AxisTickLimit, ticks_.data(), scale, nullptr, nullptr);
    ticks_.resize(static_cast<size_t>(std::max(0, n)));
    dc.selectPen({plat::PsSolid, 1, onBlack ? colours_.grid : gridColour_});
    // The tick texts stand in the strip, level with their lines; on the
    // scope's colour of the common scale they are black.
    strip.setBkMode(plat::BkTransparent);
    strip.setTextColor(owner_.layoutMode_ == -1 && parts.commonScale ? plat::rgb(0, 0, 0)
                                                                     : colours_.gridText);
    for (const AxisTick& t : ticks_) {
        dc.moveTo(0, t.pixel);
        dc.lineTo(width_, t.pixel);
        if (t.kind == 2 && t.pixel + 1 < height_) {
            dc.moveTo(0, t.pixel + 1);
            dc.lineTo(width_, t.pixel + 1);
        }
        strip.drawText(t.label, {0, t.pixel - 8, strip_.width() - 3, t.pixel + 8},
                       plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
    }
}

namespace {

// One step back through the ring: the row before r and the sample time
// (in sample periods) between the two.
int scopeRowBefore(const ScopeTraceRing& ring, int r) {
    return r == 0 ? ring.rows() - 1 : r - 1;
}

long scopeStampStep(const ScopeTraceRing& ring, int r, int prev) {
    return static_cast<int16_t>(static_cast<uint16_t>(ring.stamp(r) - ring.stamp(prev)));
}

// The pen's walk along one trace, newest sample first. Samples landing on the
// same column collapse into one vertical stroke; in sweep mode the walk
// changes to the older colour where the sweep wrapped.
struct TraceStroke {
    plat::Dc& dc;
    bool paper;
    int width;
    int newestX;
    plat::Colorref olderColour;
    bool started = false, older = false;
    int lastX = 0, lo = 0, hi = 0;

    void flush() {
        if (hi > lo) {
            dc.moveTo(lastX, lo);
            dc.lineTo(lastX, hi + 1);
        }
    }
    // Adds the next (older) point; false when the walk is to stop.
    bool add(int x, int y) {
        if (!started) {
            dc.moveTo(x, y);
            started = true;
        } else if (x == lastX) {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
            return true;
        } else {
            flush();
            if (!paper && x > lastX && !older) {
                // The sweep wrapped: the older data lies to the right.
                dc.moveTo(lastX, lo);
                dc.lineTo(x - width, y);
                dc.selectPen({plat::PsSolid, 1, olderColour});
                older = true;
                dc.moveTo(x, y);
            } else {
                if (older && x <= newestX) return false;
                dc.lineTo(x, y);
            }
        }
        lastX = x;
        lo = hi = y;
        return true;
    }
};

} // namespace

void ScopeObj::trackExtremes(const ScopeTraceRing& ring, int newest, long perScreen) {
    const int bit = 1 << channel_;
    const int limit = ring.rows() - ScopeReaderMargin;
    double hi = -1e300, lo = 1e300;
    long age = 0;
    int r = newest;
    for (int walked = 0; walked < limit && age <= perScreen; ++walked) {
        if ((ring.mask(r) & bit) != 0) {
            const double v = ring.value(channel_, r);
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        const int prev = scopeRowBefore(ring, r);
        age += scopeStampStep(ring, r, prev);
        r = prev;
        if (r == newest) break;
    }
    if (hi >= lo) range_.track(hi, lo);
}

void ScopeObj::scaleRange(bool overlay) {
    const ScopeToolParts& parts = *owner_.parts_;
    bool widen = false;
    double wTop = 0, wBottom = 0;
    if (overlay && parts.commonScale) {
        widen = true;
        wTop = -1e300;
        wBottom = 1e300;
        for (size_t k = 0; k < parts.panes.size(); ++k) {
            if (!parts.shown[k] || !parts.valids[k]) continue;
            wTop = std::max(wTop, parts.panes[k]->range_.displayedTop());
            wBottom = std::min(wBottom, parts.panes[k]->range_.displayedBottom());
        }
        if (wTop < wBottom) widen = false;
    }
    range_.autoScale(widen, wTop, wBottom);
    rangeSet_ = true;
}

void ScopeObj::plotTrace(plat::Dc& dc, const ScopeTraceRing& ring, int newest, long perScreen) {
    const int bit = 1 << channel_;
    const double pixelsPerSample = owner_.parts_->timeBase.pixelsPerSample;
    const int limit = ring.rows() - ScopeReaderMargin;
    const double top = range_.top(), bottom = range_.bottom();
    const double ppu = (height_ - 1) / (top - bottom == 0 ? 1 : top - bottom);
    auto yOf = [&](double v) {
        const double y = (height_ - 1) - (v - bottom) * ppu;
        return static_cast<int>(std::clamp(y, -32767.0, 32767.0));
    };
    dc.selectPen({plat::PsSolid, 1, colours_.newest});
    TraceStroke stroke{dc, paper_, width_, paper_ ? width_ - 1 : ring.column(newest), colours_.older};
    int r = newest;
    long age = 0;
    for (int walked = 0; walked < limit; ++walked) {
        if ((ring.mask(r) & bit) != 0) {
            const int y = yOf(ring.value(channel_, r));
            const int x = paper_ ? width_ - 1 - static_cast<int>(std::floor(age * pixelsPerSample))
                                 : static_cast<int>(ring.column(r));
            if (paper_ && x < 0) break;
            if (!stroke.add(x, y)) break;
        }
        const int prev = scopeRowBefore(ring, r);
        age += scopeStampStep(ring, r, prev);
        if (age > perScreen) break;
        r = prev;
        if (r == newest) break;
    }
    if (stroke.started) stroke.flush();
}

void ScopeObj::drawTrace(bool fromMessage) {
    if (!alive()) return;
    ScopeToolParts& parts = *owner_.parts_;
    // A pane out of the panel (being destroyed) draws nothing.
    if (static_cast<size_t>(channel_) >= parts.panes.size() ||
        parts.panes[static_cast<size_t>(channel_)].get() != this)
        return;
    ScopeEngine* engine = owner_.engine_.get();
    const bool overlay = owner_.layoutMode_ == -1;
    if (!overlay && !isVisible() && fromMessage) return;
    const int newest = parts.columns.newest();
    const long perScreen = std::max(1L, parts.timeBase.samplesPerScreen);

    // The screen's extremes (not for a fixed range).
    if (engine != nullptr && newest >= 0 && !range_.fixed() && valid_)
        trackExtremes(engine->ring(), newest, perScreen);
    scaleRange(overlay);

    if (overlay) {
        if (channel_ != 0 && (!shown_ || !valid_)) {
            drawn_ = true;
            present();
            return;
        }
        if (drawn_) return;
    }
    plat::Dc dc(image_);
    const bool onBlack = overlay && channel_ != 0;
    drawGrid(dc, onBlack);
    if (engine != nullptr && newest >= 0 && valid_ && (!overlay || shown_))
        plotTrace(dc, engine->ring(), newest, perScreen);
    drawn_ = true;
    present();
}

void ScopeObj::present() {
    ScopeToolParts& parts = *owner_.parts_;
    if (owner_.layoutMode_ != -1) {
        ++presents_;
        drawn_ = false;
        invalidate(false);
        if (isVisible()) owner_.invalidateRect(stripRect_, false);
        return;
    }
    // One-pane layout: pane 0 is the canvas, its strip the shared strip.
    ScopeObj& canvas = *parts.panes[0];
    if (channel_ != 0 && canvas.drawn_ && shown_ && valid_) {
        plat::Dc dst(canvas.image_);
        plat::Dc src(image_);
        dst.bitBlt(0, 0, width_ + 1, height_ + 1, src, 0, 0, plat::RopSrcPaint);
        // Without common scale every channel's ticks show, each in its colour.
        if (!parts.commonScale) {
            plat::Dc stripDst(canvas.strip_);
            plat::Dc stripSrc(strip_);
            stripDst.bitBlt(0, 0, strip_.width(), strip_.height(), stripSrc, 0, 0, plat::RopSrcPaint);
        }
    }
    for (const auto& p : parts.panes)
        if (!p->drawn_) return;
    for (const auto& p : parts.panes)
        p->drawn_ = false;
    if (parts.commonScale) {
        // One shared range: the first shown channel's ticks stand for all.
        for (const auto& p : parts.panes) {
            if (!p->shown_ || !p->valid_) continue;
            if (p.get() != &canvas) {
                plat::Dc stripDst(canvas.strip_);
                plat::Dc stripSrc(p->strip_);
                stripDst.bitBlt(0, 0, p->strip_.width(), p->strip_.height(), stripSrc, 0, 0,
                                plat::RopSrcCopy);
            }
            break;
        }
    }
    ++canvas.presents_;
    canvas.invalidate(false);
    owner_.invalidateRect(canvas.stripRect_, false);
}

plat::LResult ScopeObj::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case ScopeMsgRedraw:
        if (wParam == 1) owner_.parts_->convertRows();
        drawTrace(true);
        if (ScopeEngine* e = owner_.engine_.get()) e->redrawHandled(channel_);
        return 0;
    case plat::WmMouseMove:
        // A drag starts in the one-pane-per-channel layout while sampling.
        if ((wParam & plat::MkLButton) != 0 && !dragging_ && owner_.layoutMode_ == 0 && owner_.isSampling()) {
            for (const auto& p : owner_.parts_->panes)
                if (p->dragging_) return 0;
            dragging_ = true;
            setCursorShape(resart::resourceCursor(resart::DragCursor));
            setCapture();
        }
        return 0;
    case plat::WmLButtonUp:
        if (dragging_) {
            dragging_ = false;
            setCursorShape(plat::CursorShape::Arrow);
            releaseCapture();
            plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
            clientToScreen(p);
            owner_.dropPane(channel_, p);
        }
        return 0;
    case plat::WmEraseBkgnd:
        return 1;
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        plat::Dc src(image_);
        dc.bitBlt(0, 0, width_ + 1, height_ + 1, src, 0, 0, plat::RopSrcCopy);
        return 0;
    }
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}

// ---- the scope window ------------------------------------------------------------------------

ScopeTool::ScopeTool(XnrAnswerRouter* net, plat::Window* owner, int mode, int bufferSamples, int number,
                     plat::Colorref background, const char* name)
    : net_(net), owner_(owner), channelCount_(std::clamp(mode, 1, ScopeMaxChannels)),
      ringRows_(std::max(bufferSamples, 1000)), parts_(std::make_unique<ScopeToolParts>(*this)) {
    parts_->background = background;
    parts_->dockParent = owner;
    if (name != nullptr) name_ = name;
    if (net != nullptr)
        engine_ = std::make_unique<ScopeEngine>(*net, *parts_, std::clamp(number, 0, XnrScopeCount - 1),
                                                ringRows_, background);
}

ScopeTool::~ScopeTool() {
    parts_->scopeId.store(0);
    for (auto& id : parts_->paneIds)
        id.store(0);
    if (engine_) engine_->stop();
    rangeDialog_.reset();
    destroyPanel();
    destroy();
}

int ScopeTool::createWindow(const std::string& className, const std::string& title, uint32_t style,
                            const plat::Rect& rect, plat::Window* parent, int firstToolId, int toolBitmap) {
    plat::CreateParams params;
    params.className = className;
    params.title = title;
    params.style = style;
    params.rect = rect;
    params.parent = parent;
    if (!create(params)) return 0;
    parts_->scopeId.store(id());
    parts_->dockParent = parent != nullptr ? parent : owner_;
    parts_->dockRect = rect;
    if (firstToolId != 0) createToolBar(firstToolId, toolBitmap);
    createSideControls();
    buildPanel();
    return 1;
}

// The tool bar under the grip, one button (and tip) per tool.
void ScopeTool::createToolBar(int firstToolId, int toolBitmap) {
    parts_->firstToolId = firstToolId;
    plat::CreateParams tp;
    tp.style = plat::WsChild | plat::WsVisible;
    tp.rect = {0, scopeToolGrip, clientRect().width(), scopeToolGrip + 16 + 7 + 2};
    tp.parent = this;
    tp.controlId = firstToolId - 1;
    if (!parts_->toolBar.create(tp)) return;
    parts_->toolBar.setBorders(0, 0, 1, 1);
    parts_->toolBar.setButtonSize(16 + 7);
    parts_->toolBar.setImageSize(16);
    if (plat::Bitmap strip = loadBitmapResource(toolBitmap); !strip.isNull())
        parts_->toolBar.setBitmap(strip);
    parts_->toolBar.setToolTips(&parts_->tips);
    int image = 0;
    for (const ScopeToolButton& b : scopeToolButtons) {
        if (b.tool < 0) {
            parts_->toolBar.addButton(-1, 0, plat::TbStateEnabled, b.style);
            continue;
        }
        parts_->tips.addTool(firstToolId + b.tool, b.tip);
        parts_->toolBar.addButton(image++, firstToolId + b.tool, plat::TbStateEnabled, b.style, b.tip);
    }
    parts_->topOffset = scopeToolGrip + parts_->toolBar.height();
}

// The time field, the side buttons, "c.s." and the grid-light slider (layout
// places them).
void ScopeTool::createSideControls() {
    plat::CreateParams fp;
    fp.style = plat::WsChild | plat::WsVisible;
    fp.rect = {0, 0, 60, 18};
    fp.parent = this;
    fp.controlId = scopeToolTimeFieldId;
    if (parts_->timeField.create(fp)) parts_->timeField.setText(scopeTimeText(timeScale_));
    const char* sideTexts[] = {"...", ".", "F", "2", "R"};
    for (int i = 0; i < 5; ++i) {
        plat::CreateParams bp;
        bp.style = plat::WsChild | plat::WsVisible;
        bp.rect = {0, 0, 20, 20};
        bp.parent = this;
        bp.title = sideTexts[i];
        bp.controlId = scopeToolSideFirstId + i;
        if (parts_->side[static_cast<size_t>(i)].create(bp, plat::Button::Push))
            parts_->side[static_cast<size_t>(i)].setToolTip(scopeToolSideTips[i]);
    }
    plat::CreateParams cp;
    cp.style = plat::WsChild;
    cp.rect = {0, 0, 44, 16};
    cp.parent = this;
    cp.title = "c.s.";
    cp.controlId = scopeToolCommonBoxId;
    if (parts_->commonBox.create(cp, plat::Button::Check)) {
        parts_->commonBox.setChecked(parts_->commonScale);
        parts_->commonBox.setToolTip("Common scale for all plots");
    }
    plat::CreateParams gp;
    gp.style = plat::WsChild | plat::WsVisible;
    gp.rect = {0, 0, 20, 100};
    gp.parent = this;
    gp.title = "Grid light";
    gp.controlId = scopeToolGridSliderId;
    if (parts_->gridSlider.create(gp, true)) {
        parts_->gridSlider.setRange(0, 255);
        parts_->gridSlider.setPos(parts_->gridLight);
        parts_->gridSlider.setToolTip("Grid light");
    }
}

void ScopeTool::buildPanel() {
    if (!alive()) return;
    for (int k = 0; k < channelCount_; ++k) {
        auto pane = std::make_unique<ScopeObj>(k, *this);
        if (!pane->createPane({scopeToolStripWidth, 0, scopeToolStripWidth + 10, 10})) {
            parts_->status = "Fail to create scope object";
            parts_->statusColour = ScopeRed;
            break;
        }
        pane->setFixedRange(parts_->fixed[static_cast<size_t>(k)], parts_->maxima[static_cast<size_t>(k)],
                            parts_->minima[static_cast<size_t>(k)]);
        pane->range().setFitMode(parts_->fitMode == ScopeFitNone ? 7 : parts_->fitMode);
        pane->setPaperMode(parts_->paper);
        parts_->paneIds[static_cast<size_t>(k)].store(pane->id());
        parts_->panes.push_back(std::move(pane));
        auto field = std::make_unique<ScopeNameField>(*this, k);
        plat::CreateParams np;
        np.style = plat::WsChild | plat::WsVisible;
        np.rect = {0, 0, scopeToolStripWidth - 4, 18};
        np.parent = this;
        np.controlId = scopeToolNameFieldId + k;
        if (field->create(np)) field->setText(channels_[static_cast<size_t>(k)]);
        parts_->names.push_back(std::move(field));
        auto box = std::make_unique<plat::Button>();
        plat::CreateParams bp;
        bp.style = plat::WsChild;
        bp.rect = {0, 0, 120, 16};
        bp.parent = this;
        bp.title = "Enable show plot";
        bp.controlId = scopeToolShowBoxFirstId + k;
        if (box->create(bp, plat::Button::Check)) box->setChecked(parts_->shown[static_cast<size_t>(k)]);
        parts_->showBoxes.push_back(std::move(box));
    }
    for (auto& p : parts_->panes)
        p->setGridLight(parts_->gridLight);
    colourNameFields();
    layout();
}

void ScopeTool::destroyPanel() {
    for (auto& id : parts_->paneIds)
        id.store(0);
    readFields();
    // Out of the lists first: a message during the windows' destruction
    // must find no half-destroyed pane.
    auto panes = std::move(parts_->panes);
    auto names = std::move(parts_->names);
    auto boxes = std::move(parts_->showBoxes);
    parts_->panes.clear();
    parts_->names.clear();
    parts_->showBoxes.clear();
    panes.clear();
    names.clear();
    boxes.clear();
}

void ScopeTool::readFields() {
    for (size_t k = 0; k < parts_->names.size(); ++k)
        if (parts_->names[k] && parts_->names[k]->alive()) channels_[k] = parts_->names[k]->text();
}

void ScopeTool::layout() {
    if (!alive()) return;
    const plat::Rect c = clientRect();
    const int top0 = parts_->topOffset;
    const int W = c.width(), H = c.height() - top0, R = parts_->rightMargin;
    const int count = static_cast<int>(parts_->panes.size());
    placeSideControls(c, count);
    if (count == 0) return;
    if (layoutMode_ > count) layoutMode_ = 0;
    const int paneWidth = std::max(1, W - R - scopeToolStripWidth);
    for (int k = 0; k < count; ++k)
        placePane(k, count, H, paneWidth);
    if (engine_) engine_->setOnePaneLayout(layoutMode_ == -1);
    placeNameFields();
    parts_->recomputeTimeBase();
    parts_->convertRows();
    for (auto& p : parts_->panes)
        p->clearDrawn();
    for (auto& p : parts_->panes)
        p->drawTrace(false);
    invalidate(true);
}

// The tool bar, the time field and the column of side controls at the right.
void ScopeTool::placeSideControls(const plat::Rect& c, int count) {
    const int top0 = parts_->topOffset;
    const int W = c.width();
    if (parts_->toolBar.alive()) parts_->toolBar.moveWindow({0, scopeToolGrip, W, top0});
    if (parts_->timeField.alive())
        parts_->timeField.moveWindow({W - 100, c.height() - 20, W - 40, c.height() - 2});
    for (int i = 0; i < 5; ++i) {
        plat::Button& b = parts_->side[static_cast<size_t>(i)];
        if (!b.alive()) continue;
        b.moveWindow({W - 44, top0 + 4 + 24 * i, W - 22, top0 + 26 + 24 * i});
    }
    if (parts_->side[3].alive()) parts_->side[3].setText(std::to_string(count));
    // Under the side buttons: "c.s." (one-pane layout only) and the grid-light slider.
    if (parts_->commonBox.alive()) {
        parts_->commonBox.moveWindow({W - 46, top0 + 4 + 24 * 5, W - 2, top0 + 20 + 24 * 5});
        parts_->commonBox.show(
            layoutMode_ == -1 && count > 0 && parts_->controlsShown ? plat::SwShowNoActivate : plat::SwHide);
    }
    if (parts_->gridSlider.alive())
        parts_->gridSlider.moveWindow(
            {W - 44, top0 + 4 + 24 * 6, W - 22, std::max(top0 + 34 + 24 * 6, c.height() - 26)});
}

// Pane k, its name field and value label: stacked (mode 0), or one pane with
// the fields below it (-1: all channels overlaid, k > 0: channel k - 1 only).
void ScopeTool::placePane(int k, int count, int H, int paneWidth) {
    const int top0 = parts_->topOffset;
    ScopeObj& p = *parts_->panes[static_cast<size_t>(k)];
    p.setOverlay(layoutMode_ == -1);
    p.setShown(parts_->shown[static_cast<size_t>(k)]);
    bool visible = true;
    plat::Rect fieldRect;
    plat::Rect labelRect;
    if (layoutMode_ == 0) {
        const int share = (H - 21) / count;
        const int y = top0 + static_cast<int>(k * share) + 4;
        p.place(scopeToolStripWidth, y, paneWidth, std::max(10, share - 16));
        fieldRect = {2, y, scopeToolStripWidth - 2, y + 18};
        labelRect = {2, y + 20, scopeToolStripWidth - 2, y + 34};
    } else {
        const int bottom = layoutMode_ == -1 ? H - 16 * count - 21 : H - 37;
        p.place(scopeToolStripWidth, top0 + 4, paneWidth, std::max(10, bottom - 4));
        visible = layoutMode_ == -1 ? k == 0 : k == layoutMode_ - 1;
        const int row = layoutMode_ == -1 ? k : 0;
        const int y = top0 + bottom + 2 + 16 * row;
        fieldRect = {scopeToolStripWidth, y, scopeToolStripWidth + 140, y + 16};
        labelRect = {scopeToolStripWidth + 150, y, scopeToolStripWidth + 300, y + 16};
        if (layoutMode_ > 0 && k != layoutMode_ - 1) {
            fieldRect = {-400, -400, -300, -380};
            labelRect = {};
        }
    }
    p.show(visible ? plat::SwShow : plat::SwHide);
    parts_->fieldRects[static_cast<size_t>(k)] = fieldRect;
    if (static_cast<size_t>(k) < parts_->showBoxes.size()) {
        plat::Button& box = *parts_->showBoxes[static_cast<size_t>(k)];
        if (box.alive()) {
            box.moveWindow({labelRect.right + 4, labelRect.top, labelRect.right + 124, labelRect.top + 16});
            box.show(layoutMode_ == -1 ? plat::SwShowNoActivate : plat::SwHide);
        }
    }
    parts_->labelRects[static_cast<size_t>(k)] = labelRect;
    if (engine_) engine_->setValueShown(k, !labelRect.empty());
}

void ScopeTool::setLayoutMode(int mode) {
    layoutMode_ = std::clamp(mode, -1, channelCount_);
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + 9, layoutMode_ == -1);
    parts_->toolStates[9] = layoutMode_ == -1 ? 1 : 0;
    layout();
}

ScopeObj* ScopeTool::pane(int channel) const {
    return channel >= 0 && channel < static_cast<int>(parts_->panes.size())
               ? parts_->panes[static_cast<size_t>(channel)].get()
               : nullptr;
}

bool ScopeTool::ownsWindow(plat::WindowId window) const {
    if (window == id()) return true;
    for (const auto& p : parts_->panes)
        if (p->id() == window) return true;
    for (const auto& f : parts_->names)
        if (f && f->id() == window) return true;
    return parts_->timeField.alive() && parts_->timeField.id() == window;
}

std::string ScopeTool::statusText() const {
    std::lock_guard g(parts_->labelLock);
    return parts_->status;
}

bool ScopeTool::isToolChecked(int tool) const {
    return tool >= 0 && tool < ScopeToolButtonCount && parts_->toolStates[static_cast<size_t>(tool)] != 0;
}

void ScopeTool::applyToolStates() {
    for (int t = 0; t < ScopeToolButtonCount; ++t)
        if (parts_->toolStates[static_cast<size_t>(t)] != 0) {
            if (t == 0 && engine_ && engine_->running()) continue;
            parts_->toolStates[static_cast<size_t>(t)] = 0;
            runTool(t);
        }
}

void ScopeTool::showControls(bool show) {
    parts_->controlsShown = show;
    parts_->rightMargin = show ? scopeToolRightMargin : scopeToolNarrowMargin;
    const int cmd = show ? plat::SwShowNoActivate : plat::SwHide;
    for (plat::Button& b : parts_->side)
        if (b.alive()) b.show(cmd);
    if (parts_->gridSlider.alive()) parts_->gridSlider.show(cmd);
    layout();
}

bool ScopeTool::controlsShown() const {
    return parts_->controlsShown;
}

void ScopeTool::hideToolButtons(const std::array<int, ScopeToolButtonCount>& flags) {
    for (int t = 0; t < ScopeToolButtonCount; ++t) {
        parts_->hiddenTools[static_cast<size_t>(t)] = flags[static_cast<size_t>(t)] == 1;
        if (parts_->toolBar.alive())
            parts_->toolBar.hideButton(parts_->firstToolId + t, parts_->hiddenTools[static_cast<size_t>(t)]);
    }
}

bool ScopeTool::isToolHidden(int tool) const {
    return tool >= 0 && tool < ScopeToolButtonCount && parts_->hiddenTools[static_cast<size_t>(tool)];
}

void ScopeTool::checkToolButton(int tool, bool on) {
    if (tool < 0 || tool >= ScopeToolButtonCount) return;
    parts_->toolStates[static_cast<size_t>(tool)] = on ? 1 : 0;
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + tool, on);
}

// A tool-bar command: check tools flip their state first.
void ScopeTool::runTool(int tool) {
    auto& states = parts_->toolStates;
    switch (tool) {
    case 0:
        toggleRun();
        break;
    case 1:
        togglePaper();
        break;
    case 2:
        onScopeKey(plat::ScanPageUp);
        break;
    case 3:
    case 4:
    case 5:
        runFitTool(tool);
        break;
    case 6:
        showInPlotViewer();
        break;
    case 7:
        clearPlots(1);
        break;
    case 8:
        toggleFloat();
        break;
    case 9: {
        const bool on = states[9] == 0;
        checkToolButton(9, on);
        setLayoutMode(on ? -1 : 0);
        break;
    }
    case 10:
        copyToRecordWindows();
        break;
    default:
        break;
    }
}

void ScopeTool::togglePaper() {
    checkToolButton(1, parts_->toolStates[1] == 0);
    parts_->paper = parts_->toolStates[1] != 0;
    for (auto& p : parts_->panes)
        p->setPaperMode(parts_->paper);
    clearPlots(0);
}

// Tool 3 fits every pane once and clears the other two; 4 (dynamic) and 5
// (clip) exclude each other.
void ScopeTool::runFitTool(int tool) {
    if (tool == 3) {
        checkToolButton(4, false);
        checkToolButton(5, false);
        parts_->fitMode = ScopeFitNone;
        for (auto& p : parts_->panes) {
            p->range().setFitMode(ScopeFitOnce);
            p->drawTrace(false);
        }
        return;
    }
    const bool on = parts_->toolStates[static_cast<size_t>(tool)] == 0;
    checkToolButton(tool, on);
    if (on) checkToolButton(tool == 4 ? 5 : 4, false);
    parts_->fitMode = on ? (tool == 4 ? ScopeFitDynamic : ScopeFitClip) : ScopeFitNone;
    for (auto& p : parts_->panes)
        p->range().setFitMode(parts_->fitMode);
}

void ScopeTool::clearPlots(int withRange) {
    if (engine_) engine_->clearRing();
    parts_->columns.reset();
    for (auto& p : parts_->panes) {
        if (withRange != 0) p->reset(true);
        p->clearDrawn();
    }
    for (auto& p : parts_->panes)
        p->drawTrace(false);
}

int ScopeTool::loadSettings(const std::string& fileName) {
    ScopeSettingsFile s;
    if (!loadScopeSettingsFile(settingsFilePath(fileName), s)) return 1;
    destroyPanel();
    channelCount_ = static_cast<int>(s.channelCount);
    for (size_t k = 0; k < ScopeMaxChannels; ++k) {
        channels_[k] = s.texts[k];
        parts_->general[k] = s.general[k] != 0;
        parts_->maxima[k] = s.maxima[k];
        parts_->minima[k] = s.minima[k];
        parts_->fixed[k] = s.fixed[k] != 0;
    }
    for (size_t t = 0; t < ScopeSettingsTools; ++t)
        parts_->toolStates[t] = s.tools[t];
    parts_->floatRect = {s.floatRect[0], s.floatRect[1], s.floatRect[2], s.floatRect[3]};
    layoutMode_ = s.layoutMode;
    buildPanel();
    setTimeScale(s.timeSpan);
    return 0;
}

int ScopeTool::saveSettings(const std::string& fileName) {
    readFields();
    ScopeSettingsFile s;
    s.channelCount = static_cast<uint32_t>(channelCount_);
    for (size_t k = 0; k < ScopeMaxChannels; ++k) {
        s.texts[k] = channels_[k];
        s.general[k] = parts_->general[k] ? 1 : 0;
        const ScopeObj* p = k < parts_->panes.size() ? parts_->panes[k].get() : nullptr;
        s.maxima[k] = p != nullptr ? p->range().fixedMax() : parts_->maxima[k];
        s.minima[k] = p != nullptr ? p->range().fixedMin() : parts_->minima[k];
        s.fixed[k] = (p != nullptr ? p->range().fixed() : parts_->fixed[k]) ? 1 : 0;
    }
    s.timeSpan = timeScale_;
    s.layoutMode = layoutMode_;
    if (floating_.load() && alive()) {
        const plat::Rect r = windowRect();
        parts_->floatRect = r;
    }
    s.floatRect = {parts_->floatRect.left, parts_->floatRect.top, parts_->floatRect.right,
                   parts_->floatRect.bottom};
    for (size_t t = 0; t < ScopeSettingsTools; ++t)
        s.tools[t] = parts_->toolStates[t];
    return saveScopeSettingsFile(settingsFilePath(fileName), s) ? 0 : 1;
}

int ScopeTool::maxChannels() const {
    if (engine_) return engine_->maxChannels();
    return ScopeOldComVersionChannels;
}

void ScopeTool::startSampling() {
    if (!engine_) return;
    readFields();
    engine_->defaultSlave = slave_;
    engine_->simulink = parts_->simulink;
    engine_->channelCount = static_cast<int>(parts_->panes.empty() ? channelCount_ : parts_->panes.size());
    for (int k = 0; k < ScopeMaxChannels; ++k) {
        ScopeChannel& ch = engine_->channels[static_cast<size_t>(k)];
        ch.text = channels_[static_cast<size_t>(k)];
        ch.axisPrefix = prefixes_[static_cast<size_t>(k)];
        ch.general = parts_->general[static_cast<size_t>(k)];
    }
}

void ScopeTool::afterSetup() {
    const bool running = engine_ && engine_->running();
    sampling_.store(running);
    parts_->toolStates[0] = running ? 1 : 0;
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId, running);
    if (running) engine_->poll();
}

void ScopeTool::toggleRun() {
    if (!engine_) return;
    if (engine_->running()) {
        stop(1);
        return;
    }
    startSampling();
    engine_->start();
    afterSetup();
}

void ScopeTool::restartSampling() {
    if (!engine_ || !engine_->running()) return;
    startSampling();
    engine_->setupSampling();
    afterSetup();
}

void ScopeTool::setAxis(int slave) {
    slave_ = slave;
}

void ScopeTool::setAxisPrefix(const std::string& prefix, int restart) {
    prefix_ = prefix;
    for (int k = 0; k < ScopeMaxChannels; ++k)
        setChannelPrefix(k, prefix, 0);
    setTitleAxis(prefix);
    if (restart != 0) restartSampling();
}

void ScopeTool::setChannelPrefix(int channel, const std::string& prefix, int restart) {
    if (channel < 0 || channel >= ScopeMaxChannels) return;
    const auto k = static_cast<size_t>(channel);
    if (prefix != prefixes_[k]) {
        prefixes_[k] = prefix;
        placeNameFields();
        if (!parts_->prefixRects[k].empty()) invalidateRect(parts_->prefixRects[k], false);
    }
    if (restart != 0) restartSampling();
}

void ScopeTool::setTitleAxis(const std::string& prefix) {
    char title[120];
    std::snprintf(title, sizeof title, ScopeTitleAxisFormat, prefix.c_str());
    if (alive()) setText(title);
}

void ScopeTool::setChannelName(int channel, const std::string& name) {
    if (channel < 0 || channel >= ScopeMaxChannels) return;
    channels_[static_cast<size_t>(channel)] = name.substr(0, 119);
    if (channel < static_cast<int>(parts_->names.size()) && parts_->names[static_cast<size_t>(channel)])
        parts_->names[static_cast<size_t>(channel)]->setText(channels_[static_cast<size_t>(channel)]);
}

const std::string& ScopeTool::channelName(int channel) const {
    static const std::string none;
    return channel >= 0 && channel < ScopeMaxChannels ? channels_[static_cast<size_t>(channel)] : none;
}

void ScopeTool::setTimeScale(double seconds) {
    timeScale_ = scopeClampTimeSpan(seconds);
    if (parts_->timeField.alive()) {
        const std::string text = scopeTimeText(timeScale_);
        if (parts_->timeField.text() != text) parts_->timeField.setText(text);
    }
    parts_->recomputeTimeBase();
    clearPlots(0);
}

void ScopeTool::setChannelCount(int n) {
    if (n < 1 || n > ScopeMaxChannels || n == channelCount_) return;
    if (engine_) engine_->acquireReplyBusy();
    destroyPanel();
    channelCount_ = n;
    if (engine_) engine_->channelCount = n;
    buildPanel();
    layoutMode_ = 0;
    parts_->toolStates[9] = 0;
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + 9, false);
    layout();
    if (engine_) engine_->releaseReplyBusy();
    if (rangeDialog_) {
        rangeDialog_.reset();
        openRangeDialog();
    }
    restartSampling();
}

void ScopeTool::showVariables(const std::array<std::string, ScopeMaxChannels>& names, double timeScale,
                              uint32_t flags, const std::array<int, ScopeMaxChannels>& options) {
    const int n = maxChannels();
    int highest = -1;
    for (int k = 0; k < n; ++k)
        if (!names[static_cast<size_t>(k)].empty()) highest = k;
    if (highest < 0) return;
    if (highest + 1 > channelCount_) setChannelCount(highest + 1);
    stop(0);
    for (int k = 0; k < n; ++k) {
        if (names[static_cast<size_t>(k)].empty()) continue;
        setChannelName(k, names[static_cast<size_t>(k)]);
        parts_->general[static_cast<size_t>(k)] = options[static_cast<size_t>(k)] != 0;
    }
    colourNameFields();
    if (timeScale > 0) setTimeScale(timeScale);
    const int tool = static_cast<int>(flags);
    if (tool > 0 && tool < ScopeToolButtonCount && parts_->toolStates[static_cast<size_t>(tool)] == 0)
        runTool(tool);
    toggleRun();
}

void ScopeTool::putVarInScope(int channel, const std::string& name, bool general) {
    if (channel < 0 || channel >= ScopeMaxChannels || name.empty()) return;
    std::array<std::string, ScopeMaxChannels> names;
    std::array<int, ScopeMaxChannels> options{};
    for (int k = 0; k < channelCount_; ++k) {
        names[static_cast<size_t>(k)] = channels_[static_cast<size_t>(k)];
        options[static_cast<size_t>(k)] = parts_->general[static_cast<size_t>(k)] ? 1 : 0;
    }
    readFields();
    for (int k = 0; k < channelCount_; ++k)
        names[static_cast<size_t>(k)] = channels_[static_cast<size_t>(k)];
    names[static_cast<size_t>(channel)] = name;
    options[static_cast<size_t>(channel)] = general ? 1 : 0;
    showVariables(names, -1.0, 4, options);
}

void ScopeTool::stop(int clear) {
    if (engine_) engine_->stop();
    sampling_.store(false);
    {
        std::lock_guard g(parts_->labelLock);
        for (auto& l : parts_->labels)
            l.clear();
        if (clear != 0) {
            parts_->status.clear();
            parts_->statusColour = ScopeStatusColour;
        }
    }
    parts_->toolStates[0] = 0;
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId, false);
    if (alive()) invalidate(false);
}

void ScopeTool::toggleFloat() {
    plat::Window* dock = parts_->dockParent;
    const bool floating = !floating_.load();
    if (alive() && dock != nullptr) {
        show(plat::SwHide);
        if (floating) {
            parts_->dockRect = rectInParent();
            setParent(nullptr, true);
            moveWindow(parts_->floatRect);
        } else {
            parts_->floatRect = windowRect();
            setParent(dock, false);
            moveWindow(parts_->dockRect);
        }
        show(plat::SwShow);
        if (!floating) dock->setFocus();
    }
    floating_.store(floating);
    parts_->toolStates[8] = floating ? 1 : 0;
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + 8, floating);
    layout();
    if (dock != nullptr && dock->alive()) {
        const plat::Rect client = dock->clientRect();
        const auto size = static_cast<plat::LParam>((client.bottom & 0xFFFF) << 16 | (client.right & 0xFFFF));
        plat::postMessage(dock->id(), plat::WmSize, 0, size);
    }
}

bool ScopeTool::onScopeKey(int scanCode) {
    if (scanCode == plat::ScanPageDown) {
        toggleRun();
        return true;
    }
    if (scanCode == plat::ScanPageUp) {
        if (parts_->hiddenTools[2]) return false;
        const int count = static_cast<int>(parts_->panes.size());
        const int next = layoutMode_ < 0 ? 0 : (layoutMode_ + 1) % (count + 1);
        parts_->toolStates[9] = 0;
        if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + 9, false);
        layoutMode_ = next;
        layout();
        return true;
    }
    return false;
}

void ScopeTool::poll() {
    if (engine_) engine_->poll();
}

int ScopeTool::onReply(int code, std::span<const uint8_t> frame) {
    return engine_ ? engine_->onReply(code, frame) : 0;
}

int ScopeTool::activeCount() const {
    return engine_ ? engine_->activeCount() : 0;
}

void ScopeTool::setActiveCount(int count) {
    if (engine_) engine_->setActiveCount(count);
}

int ScopeTool::configuredCount() const {
    return engine_ ? engine_->configuredCount() : 0;
}

plat::LResult ScopeTool::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case ScopeMsgRate:
        onRateMessage(wParam, lParam);
        return 0;
    case ScopeMsgError:
        onErrorMessage(wParam, lParam);
        return 0;
    case scopeToolLabelsMsg + 1:
        rangeDialog_.reset();
        return 0;
    case ScopeMsgClear:
        clearPlots(0);
        return 0;
    case plat::WmClose:
        // A floating scope closed from its frame goes back into its dock:
        // the owner keeps it and shows it again by F4.
        if (floating_.load() && parts_->dockParent != nullptr && parts_->dockParent->alive()) {
            toggleFloat();
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case ScopeMsgStop:
        stop(1);
        return 0;
    case scopeToolLabelsMsg:
        parts_->labelsPending.store(false);
        for (const plat::Rect& r : parts_->labelRects)
            if (!r.empty()) invalidateRect(r, false);
        return 0;
    case plat::WmCommand:
        if (onCommand(plat::loWord(wParam), plat::hiWord(wParam))) return 0;
        return defWindowProc(msg, wParam, lParam);
    case plat::WmEraseBkgnd: {
        plat::Dc dc(*this);
        dc.fillRect(clientRect(), parts_->background);
        return 1;
    }
    case plat::WmPaint:
        paintFace();
        return 0;
    default:
        return onInputMessage(msg, wParam, lParam);
    }
}

// Mouse, keyboard, slider and size messages.
plat::LResult ScopeTool::onInputMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmVScroll:
        if (parts_->gridSlider.alive() && static_cast<plat::WindowId>(lParam) == parts_->gridSlider.id()) {
            const int code = plat::loWord(wParam);
            setGridLight(code == plat::SbThumbTrack ? static_cast<int>(plat::hiWord(wParam))
                                                    : parts_->gridSlider.pos());
        }
        return 0;
    case plat::WmChar:
        if (onControlChar(static_cast<int>(wParam))) return 0;
        return defWindowProc(msg, wParam, lParam);
    case plat::WmLButtonDown:
        // The docked scope's top edge: its drag resizes the pane above.
        if (!floating_.load() && plat::yOfLParam(lParam) < scopeToolGrip) {
            parts_->gripY = plat::yOfLParam(lParam);
            setCapture();
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case plat::WmMouseMove:
        setCursorShape(!floating_.load() && (parts_->gripY >= 0 || plat::yOfLParam(lParam) < scopeToolGrip)
                           ? plat::CursorShape::SizeNS
                           : plat::CursorShape::Arrow);
        return defWindowProc(msg, wParam, lParam);
    case plat::WmLButtonUp:
        if (parts_->gripY >= 0) {
            releaseCapture();
            const int delta = plat::yOfLParam(lParam) - parts_->gripY;
            parts_->gripY = -1;
            if (delta != 0 && parts_->dockParent != nullptr && parts_->dockParent->alive())
                plat::postMessage(parts_->dockParent->id(), scopeToolPaneResize,
                                  static_cast<plat::WParam>(static_cast<intptr_t>(delta)), 0);
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case plat::WmSize:
        if (!parts_->panes.empty()) {
            layout();
        }
        return defWindowProc(msg, wParam, lParam);
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}

void ScopeTool::onRateMessage(plat::WParam wParam, plat::LParam lParam) {
    if (!engine_ || !engine_->running()) return;
    const double ms = std::max<double>(1.0, static_cast<double>(wParam));
    const double rate = static_cast<double>(lParam) * 1000.0 / (ms * std::max(1, engine_->validChannels()));
    char text[160];
    std::snprintf(text, sizeof text, "%s DSP rate=%gHz, Rate=%0.1fHz ", engine_->decimation() ? "Max" : "",
                  engine_->maxRate(), rate);
    parts_->setStatusText(text, ScopeRateColour);
}

void ScopeTool::onErrorMessage(plat::WParam wParam, plat::LParam lParam) {
    const int code = static_cast<int>(wParam);
    const int slave = static_cast<int>(lParam >> 16);
    const bool controller = (lParam & 1) != 0;
    if (code == 0) {
        parts_->setStatusText({}, ScopeStatusColour);
        return;
    }
    const std::string text = scopeErrorText(code, controller, slave, net_);
    parts_->setStatusText(text, ScopeRed);
    if (engine_) {
        std::lock_guard g(parts_->labelLock);
        for (int k = 0; k < static_cast<int>(parts_->panes.size()); ++k)
            if (engine_->channels[static_cast<size_t>(k)].slave == slave) {
                parts_->labels[static_cast<size_t>(k)] = scopeLabelErrorText(text);
                parts_->labelColours[static_cast<size_t>(k)] = ScopeRed;
            }
    }
    invalidate(false);
}

// The commands of the tool bar, the side buttons, their menus and the panel's
// fields; false for one the scope leaves to the default handling.
bool ScopeTool::onCommand(int command, int code) {
    if (parts_->firstToolId != 0 && command >= parts_->firstToolId &&
        command < parts_->firstToolId + ScopeToolButtonCount) {
        runTool(command - parts_->firstToolId);
        return true;
    }
    if (command >= scopeToolSideFirstId && command < scopeToolSideFirstId + 5 && code == plat::BnClicked) {
        onSideButton(command - scopeToolSideFirstId);
        return true;
    }
    if ((command == static_cast<int>(ScopeGeneralCommand) || command == static_cast<int>(ScopeAxisCommand)) &&
        parts_->menuChannel >= 0) {
        const int k = parts_->menuChannel;
        parts_->menuChannel = -1;
        if (isGeneral(k) != (command == static_cast<int>(ScopeGeneralCommand))) toggleGeneral(k);
        return true;
    }
    if (command >= scopeToolShowBoxFirstId && command < scopeToolShowBoxFirstId + ScopeMaxChannels &&
        code == plat::BnClicked) {
        const auto k = static_cast<size_t>(command - scopeToolShowBoxFirstId);
        if (k < parts_->showBoxes.size()) setShowPlot(static_cast<int>(k), parts_->showBoxes[k]->isChecked());
        return true;
    }
    if (command == scopeToolCommonBoxId && code == plat::BnClicked) {
        setCommonScale(parts_->commonBox.isChecked());
        return true;
    }
    return onMenuOrFieldCommand(command, code);
}

bool ScopeTool::onMenuOrFieldCommand(int command, int code) {
    if (command >= static_cast<int>(scopeToolScenarioFirst) &&
        command < static_cast<int>(scopeToolScenarioFirst) + ScopeScenarioRows) {
        runScenario(command - static_cast<int>(scopeToolScenarioFirst));
        return true;
    }
    if (command >= static_cast<int>(scopeToolCountFirst) &&
        command < static_cast<int>(scopeToolCountFirst) + ScopeMaxChannels) {
        const int n = command - static_cast<int>(scopeToolCountFirst) + 1;
        if (n <= maxChannels()) setChannelCount(n);
        return true;
    }
    if (command == scopeToolTimeFieldId && code == plat::EnKillFocus) {
        // The field shows the span rounded: only another text is a new span.
        const std::string text = parts_->timeField.text();
        const double v = std::atof(text.c_str());
        if (v > 0 && v != timeScale_ && text != scopeTimeText(timeScale_)) setTimeScale(v);
        return true;
    }
    if (command >= scopeToolNameFieldId && command < scopeToolNameFieldId + ScopeMaxChannels &&
        code == plat::EnKillFocus) {
        const int k = command - scopeToolNameFieldId;
        if (k < static_cast<int>(parts_->names.size()) &&
            parts_->names[static_cast<size_t>(k)]->text() != channels_[static_cast<size_t>(k)])
            restartSampling();
        return true;
    }
    return false;
}

// The side buttons: scenarios menu, on top, range dialog, channel count menu, simulink.
void ScopeTool::onSideButton(int which) {
    plat::Button& b = parts_->side[static_cast<size_t>(which)];
    const plat::Rect r = b.windowRect();
    if (which == 0) {
        plat::Menu menu;
        const auto rows = scopeScenarios(axisHasPerr());
        for (int i = 0; i < ScopeScenarioRows; ++i)
            menu.appendItem(scopeToolScenarioFirst + static_cast<unsigned>(i),
                            rows[static_cast<size_t>(i)].first + ", " + rows[static_cast<size_t>(i)].second);
        plat::trackPopupMenu(menu, r.left, r.bottom, *this);
    } else if (which == 1) {
        parts_->topmost = !parts_->topmost;
        setTopmost(parts_->topmost);
    } else if (which == 2) {
        openRangeDialog();
    } else if (which == 3) {
        plat::Menu menu;
        const int max = maxChannels();
        for (int n = 1; n <= ScopeMaxChannels; ++n)
            menu.appendItem(scopeToolCountFirst + static_cast<unsigned>(n - 1), std::to_string(n),
                            (n > max ? plat::MfGrayed : 0u) | (n == channelCount_ ? plat::MfChecked : 0u));
        plat::trackPopupMenu(menu, r.left, r.bottom, *this);
    } else {
        toggleSimulink();
    }
}

void ScopeTool::paintFace() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.setBkMode(plat::BkTransparent);
    paintStrips(dc);
    paintPrefixes(dc);
    std::lock_guard g(parts_->labelLock);
    paintLabels(dc);
    paintStatus(dc, c);
}

// The panes' label strips: every pane's in the one-pane-per-channel layout,
// else the one of the pane on show.
void ScopeTool::paintStrips(plat::Dc& dc) {
    for (size_t k = 0; k < parts_->panes.size(); ++k) {
        const ScopeObj& p = *parts_->panes[k];
        const bool onShow =
            layoutMode_ == 0 || (layoutMode_ == -1 ? k == 0 : static_cast<int>(k) == layoutMode_ - 1);
        if (!onShow || p.strip().isNull()) continue;
        const plat::Rect& r = p.stripRect();
        plat::Dc src(p.strip());
        dc.bitBlt(r.left, r.top, r.width(), r.height(), src, 0, 0, plat::RopSrcCopy);
    }
}

// An axis channel's prefix, in front of its name and in its field's colour.
void ScopeTool::paintPrefixes(plat::Dc& dc) {
    for (size_t k = 0; k < parts_->panes.size(); ++k) {
        const plat::Rect& r = parts_->prefixRects[k];
        if (r.empty()) continue;
        dc.fillRect(r, scopeToolAxisField);
        dc.setTextColor(scopeToolPrefixText);
        dc.drawText(prefixes_[k], {r.left, r.top, r.right - 1, r.bottom},
                    plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
    }
}

// The channels' values (the caller holds the label lock).
void ScopeTool::paintLabels(plat::Dc& dc) {
    for (size_t k = 0; k < parts_->panes.size(); ++k) {
        const plat::Rect& r = parts_->labelRects[k];
        if (r.empty()) continue;
        dc.fillRect(r, parts_->background);
        dc.setTextColor(parts_->labelColours[k]);
        dc.drawText(parts_->labels[k], {r.left + 10, r.top, r.right, r.bottom},
                    plat::DtLeft | plat::DtSingleLine);
        // The channel's trace colour in front of its value.
        dc.fillRect({r.left, r.bottom - 10, r.left + 8, r.bottom - 2}, parts_->panes[k]->colours().newest);
    }
}

// The status line, the time axis caption and, while sampling, the running bar
// (the caller holds the label lock).
void ScopeTool::paintStatus(plat::Dc& dc, const plat::Rect& c) {
    const plat::Rect statusRect{5, c.height() - 16, std::max(6, c.width() - 160), c.height()};
    dc.fillRect(statusRect, parts_->background);
    dc.setTextColor(parts_->statusColour);
    dc.drawText(parts_->status, statusRect, plat::DtLeft | plat::DtSingleLine);
    dc.setTextColor(scopeToolTimeLabel);
    dc.drawText("Time(s)", {c.width() - 160, c.height() - 18, c.width() - 102, c.height()},
                plat::DtRight | plat::DtSingleLine);
    if (parts_->toolBar.alive() && engine_ && engine_->running())
        dc.fillRect({0, parts_->topOffset - 2, c.width(), parts_->topOffset}, scopeToolRunningBar);
}

// ---- range dialog, scenarios, simulink ---------------------------------------------------------

void ScopeTool::openRangeDialog() {
    if (rangeDialog_ && rangeDialog_->alive()) {
        rangeDialog_->show(plat::SwShow);
        rangeDialog_->setForeground();
        return;
    }
    rangeDialog_ = std::make_unique<ScopeRangeDialog>(*this);
    if (!rangeDialog_->open()) {
        rangeDialog_.reset();
        std::lock_guard g(parts_->labelLock);
        parts_->status = ScopeRangeOpenFailText;
        parts_->statusColour = ScopeRed;
    }
}

void ScopeTool::rangeDialogClosed() {
    // Not from inside the dialog's own message: it goes after the message.
    if (rangeDialog_) {
        rangeDialog_->show(plat::SwHide);
        plat::postMessage(id(), scopeToolLabelsMsg + 1, 0, 0);
    }
}

bool ScopeTool::axisHasPerr() const {
    bool found = false;
    if (net_ != nullptr)
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) return;
            std::string name = prefixes_[0] + "perr";
            int k = 0, a = 0, i = 0;
            int32_t address = 0;
            found = db->lookupVarByName(name, slave_, k, address, a, i) >= 0;
        });
    return found;
}

void ScopeTool::runScenario(int row) {
    if (row < 0 || row >= ScopeScenarioRows) return;
    const ScopeScenario sc = scopeScenarios(axisHasPerr())[static_cast<size_t>(row)];
    std::array<std::string, ScopeMaxChannels> names;
    std::array<int, ScopeMaxChannels> general{};
    names[0] = sc.first;
    names[1] = sc.second;
    general[0] = sc.firstGeneral ? 1 : 0;
    general[1] = sc.secondGeneral ? 1 : 0;
    showVariables(names, -1.0, 4, general);
}

bool ScopeTool::simulink() const {
    return parts_->simulink;
}

void ScopeTool::toggleSimulink() {
    parts_->simulink = !parts_->simulink;
    if (engine_) engine_->simulink = parts_->simulink;
    if (parts_->side[4].alive()) parts_->side[4].setText(parts_->simulink ? "S" : "R");
    restartSampling();
}

// ---- channel kinds, swaps, the one-pane boxes and the grid light -------------------------------

bool ScopeTool::isGeneral(int channel) const {
    return channel >= 0 && channel < ScopeMaxChannels && parts_->general[static_cast<size_t>(channel)];
}

void ScopeTool::setGeneral(int channel, bool general) {
    if (channel < 0 || channel >= ScopeMaxChannels) return;
    parts_->general[static_cast<size_t>(channel)] = general;
    colourNameFields();
    restartSampling();
}

// A general channel's field is green and shows the name alone; an axis
// channel's is pink, with the axis prefix in front of the name.
void ScopeTool::colourNameFields() {
    for (size_t k = 0; k < parts_->names.size(); ++k)
        if (parts_->names[k] && parts_->names[k]->alive())
            parts_->names[k]->setBackground(parts_->general[k] ? scopeToolGeneralField : scopeToolAxisField);
    placeNameFields();
}

void ScopeTool::placeNameFields() {
    if (!alive()) return;
    plat::Dc dc(*this);
    for (size_t k = 0; k < parts_->names.size(); ++k) {
        const plat::Rect old = parts_->prefixRects[k];
        plat::Rect field = parts_->fieldRects[k];
        plat::Rect prefix{};
        // A field moved out of sight (another channel alone on show) keeps no prefix.
        if (!parts_->general[k] && !prefixes_[k].empty() && field.left >= 0 && !field.empty()) {
            const int width = std::min(dc.textExtent(prefixes_[k]).cx + 4, field.width() / 2);
            prefix = {field.left, field.top, field.left + width, field.bottom};
            field.left += width;
        }
        parts_->prefixRects[k] = prefix;
        if (parts_->names[k] && parts_->names[k]->alive() && !parts_->fieldRects[k].empty() &&
            parts_->names[k]->rectInParent() != field)
            parts_->names[k]->moveWindow(field);
        if (old != prefix) {
            if (!old.empty()) invalidateRect(old, true);
            if (!prefix.empty()) invalidateRect(prefix, false);
        }
    }
}

std::string ScopeTool::fieldPrefix(int channel) const {
    return channel >= 0 && channel < ScopeMaxChannels &&
                   !parts_->prefixRects[static_cast<size_t>(channel)].empty()
               ? prefixes_[static_cast<size_t>(channel)]
               : std::string();
}

void ScopeTool::toggleGeneral(int channel) {
    setGeneral(channel, !isGeneral(channel));
}

void ScopeTool::showChannelKindMenu(int channel, plat::Point screen) {
    if (channel < 0 || channel >= static_cast<int>(parts_->panes.size())) return;
    parts_->menuChannel = channel;
    plat::Menu menu;
    const bool general = isGeneral(channel);
    menu.appendItem(ScopeGeneralCommand, "General variable\tCtrl+A", general ? plat::MfChecked : 0u);
    menu.appendItem(ScopeAxisCommand, "Axis variable\tCtrl+A", general ? 0u : plat::MfChecked);
    plat::trackPopupMenu(menu, screen.x, screen.y, *this);
}

bool ScopeTool::onControlChar(int ch) {
    if (ch == 18) { // Ctrl+R
        clearPlots(1);
        return true;
    }
    if (ch == 20) { // Ctrl+T
        runTool(1);
        return true;
    }
    return false;
}

void ScopeTool::swapChannels(int a, int b) {
    const int n = static_cast<int>(parts_->panes.size());
    if (a == b || a < 0 || b < 0 || a >= n || b >= n) return;
    readFields();
    const auto ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
    std::swap(channels_[ua], channels_[ub]);
    std::swap(parts_->general[ua], parts_->general[ub]);
    ScopeObj& pa = *parts_->panes[ua];
    ScopeObj& pb = *parts_->panes[ub];
    const ScopePaneRange ra = pa.range(), rb = pb.range();
    pa.swapColours(pb);
    pa.setFixedRange(rb.fixed(), rb.fixedMax(), rb.fixedMin());
    pb.setFixedRange(ra.fixed(), ra.fixedMax(), ra.fixedMin());
    for (size_t k : {ua, ub}) {
        parts_->fixed[k] = parts_->panes[k]->range().fixed();
        parts_->maxima[k] = parts_->panes[k]->range().fixedMax();
        parts_->minima[k] = parts_->panes[k]->range().fixedMin();
        parts_->panes[k]->setGridLight(parts_->gridLight);
        if (parts_->names[k] && parts_->names[k]->alive()) parts_->names[k]->setText(channels_[k]);
    }
    if (rangeDialog_ && rangeDialog_->alive()) rangeDialog_->refill();
    colourNameFields();
    restartSampling();
    invalidate(false);
}

void ScopeTool::dropPane(int channel, plat::Point screen) {
    for (const auto& p : parts_->panes)
        if (p->channel() != channel && p->isVisible() && p->windowRect().contains(screen)) {
            swapChannels(channel, p->channel());
            return;
        }
}

void ScopeTool::setShowPlot(int channel, bool on) {
    if (channel < 0 || channel >= ScopeMaxChannels) return;
    parts_->shown[static_cast<size_t>(channel)] = on;
    if (static_cast<size_t>(channel) < parts_->showBoxes.size() &&
        parts_->showBoxes[static_cast<size_t>(channel)]->alive() &&
        parts_->showBoxes[static_cast<size_t>(channel)]->isChecked() != on)
        parts_->showBoxes[static_cast<size_t>(channel)]->setChecked(on);
    layout();
}

bool ScopeTool::showPlot(int channel) const {
    return channel >= 0 && channel < ScopeMaxChannels && parts_->shown[static_cast<size_t>(channel)];
}

void ScopeTool::setCommonScale(bool on) {
    parts_->commonScale = on;
    if (parts_->commonBox.alive() && parts_->commonBox.isChecked() != on) parts_->commonBox.setChecked(on);
    for (auto& p : parts_->panes)
        p->clearDrawn();
    for (auto& p : parts_->panes)
        p->drawTrace(false);
}

bool ScopeTool::commonScale() const {
    return parts_->commonScale;
}

void ScopeTool::setGridLight(int v) {
    parts_->gridLight = std::clamp(v, 0, 255);
    if (parts_->gridSlider.alive() && parts_->gridSlider.pos() != parts_->gridLight)
        parts_->gridSlider.setPos(parts_->gridLight);
    for (auto& p : parts_->panes)
        p->setGridLight(parts_->gridLight);
    // A running scope redraws on its own.
    if (isSampling()) return;
    for (auto& p : parts_->panes)
        p->clearDrawn();
    for (auto& p : parts_->panes)
        p->drawTrace(false);
}

int ScopeTool::gridLight() const {
    return parts_->gridLight;
}

plat::Window* ScopeTool::nameField(int channel) const {
    return channel >= 0 && channel < static_cast<int>(parts_->names.size())
               ? parts_->names[static_cast<size_t>(channel)].get()
               : nullptr;
}

std::pair<int, int> ScopeTool::exportProgress() const {
    return {parts_->exportDone, parts_->exportTotal};
}

// ---- the trace to the plot viewer ------------------------------------------------------------

int ScopeTool::showInPlotViewer() {
    if (!engine_) return 1;
    ScopeExportInput in;
    in.ring = &engine_->ring();
    in.tickPeriod = engine_->samplePeriod();
    in.channels = static_cast<int>(parts_->panes.size());
    int valid = 0;
    for (int k = 0; k < in.channels; ++k) {
        in.names.push_back(channels_[static_cast<size_t>(k)].substr(0, 30));
        const bool v = parts_->valids[static_cast<size_t>(k)];
        in.selected.push_back(v ? 1 : 0);
        if (v) ++valid;
    }
    in.skip = parts_->simulink ? 0 : engine_->depth() + 1;
    // "Convert data...": centred on the screen, a step per channel.
    std::unique_ptr<WinProgBar> progress;
    parts_->exportDone = -1;
    parts_->exportTotal = 0;
    in.progress = [&](int done, int total) {
        if (!progress) {
            const std::vector<plat::Rect> screens = plat::screenRects();
            const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
            const int x = screen.left + (screen.width() - 300) / 2,
                      y = screen.top + (screen.height() - 100) / 2;
            progress = std::make_unique<WinProgBar>(x, y, x + 300, y + 100, ScopeExportProgressTitle, total,
                                                    plat::rgb(255, 255, 255), scopeToolProgressWindow,
                                                    plat::rgb(0, 0, 200), 0, nullptr);
        }
        progress->step(done);
        parts_->exportDone = done;
        parts_->exportTotal = total;
    };
    std::string message;
    int rc = 0;
    {
        std::lock_guard r(engine_->ring().lock());
        rc = convertScopeTraces(in, std::filesystem::current_path().string(), message);
    }
    progress.reset();
    if (rc != 0) {
        plat::userPrompt().messageBox(message, "ERROR", plat::MbOk | plat::MbIconError | plat::MbTopmost);
        return rc;
    }
    parts_->setStatusText(message, ScopeStatusColour);
    char argument[16];
    std::snprintf(argument, sizeof argument, "*%ld", static_cast<long>(valid));
    if (startPlotViewer(argument) == 1 && openPlotViewerEvents()) GReloadEvent.set();
    return 0;
}

// ---- the variables to the record windows -----------------------------------------------------

int ScopeTool::copyToRecordWindows() {
    if (!engine_ || net_ == nullptr || engine_->blockCount() == 0) return 0;
    auto* table = dynamic_cast<RecTab*>(net_->openRecordTable(id(), static_cast<int>(ScopeBackground)));
    if (table == nullptr) return 0;
    const size_t need = static_cast<size_t>(engine_->blockCount());
    while (table->tabs().size() < need && table->addTab()) {
    }
    // Sessions beyond the groups close, the last first.
    while (table->tabs().size() > need) {
        const size_t before = table->tabs().size();
        table->select(static_cast<int>(before) - 1);
        if (!table->closeTab() || table->tabs().size() >= before) break;
    }
    size_t tab = 0;
    std::vector<RecWin*> windows;
    for (int s = 0; s < ScopeEngineSlaves && tab < table->tabs().size(); ++s) {
        const uint8_t mask = engine_->group(s).channelMask;
        if (mask == 0) continue;
        auto* w = dynamic_cast<RecWin*>(net_->findRecordWindow(table->tabs()[tab++]));
        if (w == nullptr) continue;
        windows.push_back(w);
        w->setSlave(s);
        bool first = true;
        for (int k = 0; k < ScopeMaxChannels; ++k) {
            if ((mask >> k & 1) == 0) continue;
            // The field's name: after the slave and '^', before any '&'.
            const ScopeChannelText t = parseScopeChannelText(channels_[static_cast<size_t>(k)]);
            const auto c = static_cast<size_t>(k);
            const std::string name = (parts_->general[c] ? std::string() : prefixes_[c]) + t.name;
            w->addVariable(name, first ? 1 : 0);
            first = false;
        }
    }
    for (RecWin* w : windows)
        w->setMultiSession(need > 1);
    return static_cast<int>(windows.size());
}
