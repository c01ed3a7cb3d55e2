#pragma once
// The scope window's parts and its sampling engine's host, shared by the
// window's own sources: scope_tool.cpp (building, layout, messages, painting),
// scope_tool_commands.cpp (what its tools, keys and menus do) and
// scope_obj.cpp (the plot panes). Nothing else includes it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "scope/core/scope_engine.h"
#include "scope/core/scope_view.h"
#include "scope/scope_services.h"

// The parts hold the panes by name only: a pane draws with the parts
// (scope_obj.cpp), so the parts cannot stand on the pane's header.
class ScopeObj;

constexpr unsigned scopeToolLabelsMsg = 2526; // value labels changed (private)
constexpr int scopeToolRightMargin = 48;
constexpr int scopeToolGridLightStart = 180;

// How the time field shows a span ("%g").
inline std::string scopeTimeText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

inline int64_t scopeToolNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ScopeToolParts : public ScopeEngineHost {
    // Made and dropped where the panes are whole (scope_tool.cpp).
    explicit ScopeToolParts(ScopeTool& t);
    ~ScopeToolParts() override;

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
    void samplingReset(double period) override;
    int64_t nowMs() override { return scopeToolNowMs(); }

    void recomputeTimeBase();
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
