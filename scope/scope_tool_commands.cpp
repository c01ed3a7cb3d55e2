// What the scope window's tools, keys and menus do: sampling, the settings
// files, channels and their kinds, the range dialog and scenarios, and the
// trace to the plot viewer and the record windows.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "comm/xnr_database.h"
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
#include "scope/scope_tool_parts.h"
#include "toolkit/settings.h"
#include "toolkit/ui/progress_bars.h"

namespace {

constexpr plat::Colorref scopeToolProgressWindow = plat::rgb(212, 208, 200);

} // namespace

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

int ScopeTool::takeReply(int code, std::span<const uint8_t> frame) {
    return engine_ ? engine_->takeReply(code, frame) : 0;
}

void ScopeTool::afterLoopSend() {
    if (engine_) engine_->afterLoopSend();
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
