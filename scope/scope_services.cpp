// The scope services that live outside the windows: the sample rate, the
// plot-viewer start and the record sessions' hooks.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "mainwin/service_notice.h"
#include "scope/core/record_session.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"

// ---- sample rate ------------------------------------------------------------------------------
double getSlaveSampleRate(int slave, XnrInt* net, const char* prefix) {
    return net != nullptr ? getSlaveSampleRate(slave, static_cast<COMHAND&>(*net), prefix)
                          : XnrDefaultSampleRateHz;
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
