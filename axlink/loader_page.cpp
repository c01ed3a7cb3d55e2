#include "axlink/loader_page.h"

#include <mutex>
#include <set>

#include "axlink/core/api_frame.h"
#include "comm/loader_windows.h"
#include "firmware/firmware_windows.h"
#include "firmware/prog_windows.h"
#include "platform/sys/log.h"

namespace {

constexpr const char* loaderPageTag = "axlink";
// The automatic load goes from the highest slave number down.
constexpr int loaderPageFirstSlave = 31;
constexpr int loaderPageLastSlave = 0;

bool loaderPageHasGui() {
    return apiWindowsAllowed();
}

// The driver's openers in the library: the firmware tools' windows, opened
// only while the GUI thread runs (they belong to it). The objects whose
// windows were opened are remembered, so that a driver going on a client's
// thread (its windows closed on the GUI thread before) touches none.
class ApiLoaderOpeners : public LoaderWindowsUi {
  public:
    void openBootWindow(COMHAND& driver, int slave) override {
        if (take(driver)) windows().openBootWindow(driver, slave);
    }
    void openKslWindow(COMHAND& driver, int slave) override {
        if (take(driver)) windows().openKslWindow(driver, slave);
    }
    void openAlteraWindow(COMHAND& driver, int slave) override {
        if (take(driver)) windows().openAlteraWindow(driver, slave);
    }
    void openAutoLoadWindow(COMHAND& driver, int slave) override {
        if (take(driver)) windows().openAutoLoadWindow(driver, slave);
    }
    void openKslWindowFor(COMHAND& driver, int slave, bool confirm) override {
        if (take(driver)) windows().openKslWindowFor(driver, slave, confirm);
    }
    // The system configuration window is the main program's.
    void openSystemConfig(COMHAND&) override {
        logInfo(loaderPageTag, "no system configuration window in the library");
    }
    int autoLoadPrograms(COMHAND& driver, bool compileIfNeeded, int first, int last) override {
        if (!take(driver)) return AutoLoadNoWindow;
        return windows().autoLoadPrograms(driver, compileIfNeeded, first, last);
    }
    // Only posts to the windows.
    void networkDbLoaded(COMHAND& driver, bool reload) override { windows().networkDbLoaded(driver, reload); }
    void sessionStarted(COMHAND& driver, bool first) override {
        if (known(driver)) windows().sessionStarted(driver, first);
    }
    void trafficResumed(COMHAND& driver) override {
        if (known(driver)) windows().trafficResumed(driver);
    }
    void driverGone(COMHAND& driver) override {
        if (forget(driver)) windows().driverGone(driver);
    }

    bool known(COMHAND& driver) {
        std::lock_guard g(mutex_);
        return opened_.count(&driver) != 0;
    }
    bool forget(COMHAND& driver) {
        std::lock_guard g(mutex_);
        return opened_.erase(&driver) != 0;
    }

  private:
    static LoaderWindowsUi& windows() { return firmwareLoaderWindows(); }
    bool take(COMHAND& driver) {
        if (!loaderPageHasGui()) {
            logWarn(loaderPageTag, "no GUI thread for the loader windows");
            return false;
        }
        std::lock_guard g(mutex_);
        opened_.insert(&driver);
        return true;
    }

    std::mutex mutex_;
    std::set<COMHAND*> opened_;
};

ApiLoaderOpeners loaderOpeners;

int loaderPageAutoLoad(MXNR& object, int mode) {
    return loaderOpeners.autoLoadPrograms(object, mode != 0, loaderPageFirstSlave, loaderPageLastSlave);
}

int loaderPageOpenKsl(MXNR& object, int slave) {
    // A number outside 0..31 selects no slave.
    loaderOpeners.openKslWindow(object, slave);
    return loaderOpeners.known(object) && kslLoaderOf(object) != nullptr ? 0 : -1;
}

void loaderPageCloseWindows(MXNR& object) {
    loaderOpeners.driverGone(object);
}

} // namespace

void registerApiLoaderPage() {
    ApiLoaderPage page;
    page.autoLoad = loaderPageAutoLoad;
    page.openKsl = loaderPageOpenKsl;
    page.closeWindows = loaderPageCloseWindows;
    setApiLoaderPage(page);
    setLoaderWindowsUi(&loaderOpeners);
}

void unregisterApiLoaderPage() {
    setApiLoaderPage({});
    setLoaderWindowsUi(nullptr);
}

SBOOT* axlinkAutoLoadWindow(MXNR& object) {
    if (!loaderOpeners.known(object)) return nullptr;
    return autoLoaderOf(object);
}
