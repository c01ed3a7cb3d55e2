/*
 * Gives a network object's exports a frequency analyser and a record window to work on.
 * registerApiWindowsPage hands the dispatcher a table of functions, which it calls back with the
 * object concerned. Analysers live in a map keyed by the object's address, guarded by
 * windowsPageMutex: axlinkOpenFreqAnal fills it, axlinkWithFreqAnal borrows from it and
 * windowsPageClose empties it. The record window isn't stored here; each call looks it up again in
 * the object's record sessions, so a window that has gone is seen as null.
 */
#include "axlink/windows_page.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/record_sessions.h"
#include "grafvue/core/viewer_program.h"
#include "platform/gui/gui_types.h"
#include "platform/sys/log.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"
#include "toolkit/os_error.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/freq_anal.h"

namespace {

constexpr const char* windowsPageTag = "axlink";
constexpr const char* windowsPageAnalFail = "Fail to open the FreqAnal window";
constexpr const char* windowsPageNoRecordText = "Fail to open the record window";

bool windowsPageHasGui() {
    return apiWindowsAllowed();
}

// The analyser as programs drive it: a user's close hides it, so that the
// object's status calls find it; its run goes on.
class AxlFreqAnal : public FreqAnal {
  public:
    explicit AxlFreqAnal(MXNR& object)
        : FreqAnal(nullptr, plat::sysColor(plat::ColorMenu), &object, nullptr) {}
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == plat::WmClose) {
            show(plat::SwHide);
            return 0;
        }
        return FreqAnal::windowProc(msg, wParam, lParam);
    }
    // The columns of the last curve, under the analyser's lock (the run adds
    // points under it on the window's thread).
    int curveColumn(double* values, int first, int last, int* count, int column) {
        std::lock_guard lock(mutex_);
        // With no curves k is -1; the second test also stops a count that is ahead of the vector.
        const int k = pane1.curveCount - 1;
        if (k < 0 || static_cast<size_t>(k) >= curves.size()) return -2;
        const std::vector<ONEFREQ>& points = curves[static_cast<size_t>(k)].points;
        const int n = static_cast<int>(points.size());
        // Set before the range is checked, so a caller can learn the size from a refused call:
        // first = last = 0 gives -3 but still fills count.
        if (count != nullptr) *count = n;
        if (first < 0 || first >= last || last > n) return -3;
        if (column < 0 || column > 4) return -4;
        if (values == nullptr) return -5;
        for (int i = first; i < last; ++i) {
            const ONEFREQ& p = points[static_cast<size_t>(i)];
            const double columns[5] = {p.frequency, p.gain, p.gainDb, p.phase, p.phaseDeg};
            // Indexed by the point's number, not from zero: first 5 and last 8 write values[5] to
            // values[7].
            values[i] = columns[column];
        }
        return 0;
    }
};

struct WindowsPageEntry {
    std::unique_ptr<AxlFreqAnal> analyser;
};

// The windows are made and destroyed on the GUI thread; the analyser is also
// used by the client's threads, under this lock.
std::mutex windowsPageMutex;
std::map<MXNR*, WindowsPageEntry> windowsPageEntries;

// Any value but 0 and 1 leaves the window as it is.
void windowsPageShow(plat::Window& w, int show) {
    if (show == 1) {
        w.show(plat::SwRestore);
        w.setForeground();
    } else if (show == 0) {
        w.show(plat::SwHide);
    }
}

RecWin* windowsPageRecord(MXNR& object) {
    // Null when session 0 has no window and also when its window is not a RecWin, so callers need
    // one test for both.
    return dynamic_cast<RecWin*>(object.recordSessions().window(0));
}

int windowsPageOpenRecord(MXNR& object, int session) {
    if (!windowsPageHasGui()) {
        logWarn(windowsPageTag, "no GUI thread for the record window");
        return -1;
    }
    return object.openRecordWindow(0, true, session) != nullptr ? 0 : -1;
}

int windowsPageClip16(MXNR& object, int mask) {
    RecWin* w = windowsPageRecord(object);
    return w == nullptr ? 1 : w->setClip16(mask);
}

int windowsPageTrigger(MXNR& object, int on) {
    RecWin* w = windowsPageRecord(object);
    return w == nullptr ? 1 : w->setTrigger(on);
}

// Each kind answers a missing window in its own way: Start gives 1 and a text, Status gives -1,
// and Stop gives 0 because nothing is left to stop.
int windowsPageRecordCall(MXNR& object, ApiRecordRequest& request) {
    RecWin* w = windowsPageRecord(object);
    switch (request.kind) {
    case ApiRecordKind::Start:
        if (w == nullptr) {
            request.text = windowsPageNoRecordText;
            return 1;
        }
        (void)object.recordSessions().startRecordThread(0);
        return w->startRecordInto(request.names, request.rate, request.samples, request.file, request.text,
                                  request.flags, request.arrays);
    case ApiRecordKind::Status:
        if (w == nullptr) return -1;
        return w->getRecordStatus(request.count);
    case ApiRecordKind::Stop:
        if (w != nullptr) w->requestStop();
        return 0;
    }
    return -1;
}

void windowsPageClose(MXNR& object) {
    WindowsPageEntry gone;
    {
        // A client call inside axlinkWithFreqAnal holds this lock, so it ends before the entry is
        // taken out; a later one finds no entry and gets -1.
        std::lock_guard g(windowsPageMutex);
        const auto it = windowsPageEntries.find(&object);
        if (it == windowsPageEntries.end()) return;
        gone = std::move(it->second);
        windowsPageEntries.erase(it);
    }
    // Destroyed outside the lock: no client call waits on a window going.
}

} // namespace

void axlinkOpenFreqAnal(MXNR& object, int show) {
    if (!windowsPageHasGui()) {
        logWarn(windowsPageTag, "no GUI thread for the analyser window");
        return;
    }
    AxlFreqAnal* w = nullptr;
    {
        std::lock_guard g(windowsPageMutex);
        // This adds an empty entry when there is none. If creation fails the entry stays with a
        // null analyser, which the next open tries again and axlinkWithFreqAnal treats as no
        // analyser.
        WindowsPageEntry& e = windowsPageEntries[&object];
        if (e.analyser == nullptr) {
            auto made = std::make_unique<AxlFreqAnal>(object);
            plat::CreateParams p;
            p.className = FreqAnalClassName;
            p.title = FreqAnalTitle;
            p.style = plat::WsOverlappedWindow;
            p.rect = FreqAnalCreateRect;
            if (!made->create(p)) {
                showOsError(windowsPageAnalFail, plat::MbIconError);
                return;
            }
            // Created hidden unless it is to be shown.
            if (show != 1) made->show(plat::SwHide);
            // Stored after create has succeeded, so client threads don't meet an analyser without
            // its window.
            e.analyser = std::move(made);
        }
        // The pointer outlives the lock because windows are destroyed on this same GUI thread, so
        // no close can come in between.
        w = e.analyser.get();
    }
    windowsPageShow(*w, show);
}

int axlinkWithFreqAnal(MXNR& object, const std::function<int(FreqAnal&)>& f) {
    std::lock_guard g(windowsPageMutex);
    const auto it = windowsPageEntries.find(&object);
    if (it == windowsPageEntries.end() || it->second.analyser == nullptr) return -1;
    // `f` runs with windowsPageMutex held, which is not recursive: it must not open, close or look
    // up an analyser through this page. Its result is passed on unchanged.
    return f(*it->second.analyser);
}

int axlinkFreqCurveColumn(MXNR& object, double* values, int first, int last, int* count, int column) {
    // Zeroed first, so that count is also defined for -1 and -2, where curveColumn does not set
    // it.
    if (count != nullptr) *count = 0;
    return axlinkWithFreqAnal(object, [&](FreqAnal& a) {
        // The cast holds because the map stores nothing but AxlFreqAnal objects.
        return static_cast<AxlFreqAnal&>(a).curveColumn(values, first, last, count, column);
    });
}

void registerApiWindowsPage() {
    setRecordServices(&recordWindowServices());
    // The record window's "Graph" starts the viewer the main program starts.
    setPlotViewerFinder(findPlotViewerProgram);
    ApiWindowsPage page;
    page.openFreqAnal = axlinkOpenFreqAnal;
    page.openRecord = windowsPageOpenRecord;
    page.setRecClip16 = windowsPageClip16;
    page.setTrigger = windowsPageTrigger;
    page.record = windowsPageRecordCall;
    page.closeWindows = windowsPageClose;
    setApiWindowsPage(page);
}
