// Stand-in for the scope and data recording until they exist. The main scope
// is a real child window, so the main window docks and lays it out as it will
// the real one; it paints its class background and a caption, keeps what the
// main window sets and reads (axis, channels, time span, floating) and takes
// no answers. The X-Y windows cannot be opened: their create prints one line
// in the message pane. The sample rate and the plot-viewer start are the
// real thing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "mainwin/service_notice.h"
#include "scope/core/record_session.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"

namespace {

constexpr plat::Colorref CaptionColour = plat::rgb(100, 100, 100);

// A resize of the host, so its layout runs again after a dock change.
void postResize(plat::Window* host) {
    if (host == nullptr || !host->alive()) return;
    const plat::Rect client = host->clientRect();
    const auto size = static_cast<plat::LParam>((client.bottom & 0xFFFF) << 16 | (client.right & 0xFFFF));
    plat::postMessage(host->id(), plat::WmSize, 0, size);
}

} // namespace

// ---- the main scope -------------------------------------------------------------------------
ScopeTool::ScopeTool(XnrAnswerRouter* net, plat::Window* owner, int /*mode*/, int /*bufferSamples*/, int /*reserved1*/,
                     plat::Colorref /*background*/, int /*reserved2*/)
    : net_(net), owner_(owner) {}

ScopeTool::~ScopeTool() {
    destroy();
}

int ScopeTool::createWindow(const std::string& className, const std::string& title, uint32_t style,
                            const plat::Rect& rect, plat::Window* parent, int /*firstToolId*/, int /*toolBitmap*/) {
    plat::CreateParams params;
    params.className = className;
    params.title = title;
    params.style = style;
    params.rect = rect;
    params.parent = parent;
    return create(params) ? 1 : 0;
}

void ScopeTool::applyToolStates() {}
void ScopeTool::clearPlots(int /*withCursors*/) {}
int ScopeTool::loadSettings(const std::string& /*fileName*/) {
    return 0;
}
int ScopeTool::saveSettings(const std::string& /*fileName*/) {
    return 0;
}

int ScopeTool::maxChannels() const {
    int version = 0;
    if (net_ != nullptr)
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves)
                version = db->comVersion[static_cast<size_t>(slave_)];
        });
    return version < ScopeNewComVersion ? ScopeOldComVersionChannels : ScopeMaxChannels;
}

void ScopeTool::restartSampling() {}
void ScopeTool::setAxis(int slave) {
    slave_ = slave;
}
void ScopeTool::setAxisPrefix(const std::string& prefix, int /*restart*/) {
    prefix_ = prefix;
}

void ScopeTool::setChannelName(int channel, const std::string& name) {
    if (channel >= 0 && channel < ScopeMaxChannels) channels_[static_cast<size_t>(channel)] = name;
}

const std::string& ScopeTool::channelName(int channel) const {
    static const std::string none;
    return channel >= 0 && channel < ScopeMaxChannels ? channels_[static_cast<size_t>(channel)] : none;
}

void ScopeTool::setTimeScale(double seconds) {
    timeScale_ = std::max(seconds, ScopeMinTimeScaleSec);
}

void ScopeTool::showVariables(const std::array<std::string, ScopeMaxChannels>& names, double timeScale,
                              uint32_t /*flags*/, const std::array<int, ScopeMaxChannels>& /*options*/) {
    for (int c = 0; c < ScopeMaxChannels; ++c)
        if (!names[static_cast<size_t>(c)].empty()) setChannelName(c, names[static_cast<size_t>(c)]);
    if (timeScale >= 0.0) setTimeScale(timeScale);
}

void ScopeTool::stop(int /*clear*/) {
    sampling_.store(false);
}

void ScopeTool::toggleFloat() {
    floating_.store(!floating_.load());
    postResize(owner_);
}

void ScopeTool::poll() {}

int ScopeTool::onReply(int /*code*/, std::span<const uint8_t> /*frame*/) {
    return 0;
}

plat::LResult ScopeTool::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg != plat::WmPaint) return defWindowProc(msg, wParam, lParam);
    plat::PaintDc dc(*this);
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(CaptionColour);
    dc.textOut(4, 4, ScopeTitle);
    return 0;
}

// ---- the X-Y windows ------------------------------------------------------------------------
XYPLAIN::XYPLAIN(plat::Window* owner) : owner_(owner) {}
XYPLAIN::~XYPLAIN() {
    destroy();
}

int XYPLAIN::create(int /*slaveX*/, int /*slaveY*/, const std::string& /*prefixX*/, const std::string& /*prefixY*/,
                    const std::string& /*className*/, const std::string& /*title*/, uint32_t /*style*/,
                    const plat::Rect& /*rect*/, plat::Window* /*parent*/) {
    return reportServiceUnavailable(XyPlainTitle);
}

void XYPLAIN::bindAxis(int /*slaveX*/, int /*slaveY*/, const std::string& /*prefixX*/, const std::string& /*prefixY*/) {}
void XYPLAIN::saveState() {}

void XYPLAIN::toggleFloat() {
    floating_ = !floating_;
    if (owner_ != nullptr && owner_->alive()) plat::postMessage(owner_->id(), XyPlainEndMessage, 1, 0);
    postResize(owner_);
}

xyGenScope::xyGenScope(GuiMainPar* /*parameterWindow*/, XnrAnswerRouter* /*net*/, plat::Colorref /*background*/) {}
xyGenScope::~xyGenScope() {
    destroy();
}

int xyGenScope::create(const std::string& /*className*/, const std::string& /*title*/, uint32_t /*style*/,
                       const plat::Rect& /*rect*/) {
    return reportServiceUnavailable(XyScopeTitle);
}

void xyGenScope::applyVariables() {}

// ---- sample rate ------------------------------------------------------------------------------
double getSlaveSampleRate(int slave, XnrInt* net, const char* prefix) {
    return net != nullptr ? getSlaveSampleRate(slave, static_cast<COMHAND&>(*net), prefix) : XnrDefaultSampleRateHz;
}

// ---- the plot viewer ------------------------------------------------------------------------
plat::NamedEvent GFocusEvent;
plat::NamedEvent GReloadEvent;

bool openPlotViewerEvents() {
    if (!GFocusEvent.isOpen()) GFocusEvent.open(GFocusEventName, true);
    if (!GReloadEvent.isOpen()) GReloadEvent.open(GReloadEventName, true);
    return GFocusEvent.isOpen() && GReloadEvent.isOpen();
}

void closePlotViewerEvents() {
    GFocusEvent.close();
    GReloadEvent.close();
}

namespace {
PlotViewerFinder plotViewerFinder = nullptr;
} // namespace

void setPlotViewerFinder(PlotViewerFinder finder) {
    plotViewerFinder = finder;
}

ProgramSlot& plotViewerSlot() {
    static ProgramSlot slot;
    return slot;
}

int startPlotViewer(const std::string& argument) {
    ProgramSlot& slot = plotViewerSlot();
    if (slot.process.load() != 0) {
        if (openPlotViewerEvents()) GFocusEvent.set();
        return 1;
    }
    std::string program;
    // A double quote in the path would end the quoted program word early and
    // let the rest of the path become arguments: such a path is not taken.
    if (plotViewerFinder == nullptr || !plotViewerFinder(program) || program.find('"') != std::string::npos) {
        noticeNotAvailable(PlotViewerTitle);
        return 0;
    }
    char processArg[64];
    std::snprintf(processArg, sizeof processArg, PlotViewerProcessIdFormat, PlotViewerProcessIdKey,
                  static_cast<long>(getpid()));
    // The path may hold blanks: quoted for the argument splitter.
    const std::string line = "\"" + program + "\" " + argument + processArg;
    (void)runProgram(line, nullptr, slot, 0);
    return 0;
}

// ---- record sessions -------------------------------------------------------------------------
RecordServices& scopeRecordServices() {
    return recordWindowServices();
}

void recordThreadStep(COMHAND& driver, RecordWindow& window, int session) {
    recordWindowServices().recordThreadStep(driver, window, session);
}
