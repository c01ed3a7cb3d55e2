// The driver's openers of the firmware tool windows, handed to the windows'
// registration (comm/loader_windows.h).
#include <atomic>

#include "comm/comhand_internals.h"
#include "comm/loader_windows.h"
#include "platform/sys/log.h"

namespace {

// Forwards the driver's requests for firmware tool windows to one process-wide registered
// implementation, and stands in for it when none is set. The COMHAND methods add only the driver
// itself to their arguments, and loaderWindowsUi() picks the target anew on each call. So a
// registration takes effect from the next request on, and without one the requests end as a log
// line or do nothing.
constexpr const char* ComhandLoadersTag = "loaders";

class HeadlessLoaderWindows : public LoaderWindowsUi {
  public:
    void openBootWindow(COMHAND&, int) override { missing("BDP/MDP"); }
    void openKslWindow(COMHAND&, int) override { missing("KSL"); }
    void openAlteraWindow(COMHAND&, int) override { missing("ALTERA programming"); }
    void openAutoLoadWindow(COMHAND&, int) override { missing("Auto load programs"); }
    void openKslWindowFor(COMHAND&, int, bool) override { missing("KSL"); }
    void openSystemConfig(COMHAND&) override { missing("system configuration"); }
    // Unlike the window openers this has a result, so the caller learns from AutoLoadNoWindow that
    // nothing was loaded.
    int autoLoadPrograms(COMHAND&, bool, int, int) override {
        missing("Auto load programs");
        return AutoLoadNoWindow;
    }
    // The two notifications ask for no window, so they pass without a log line.
    void networkDbLoaded(COMHAND&, bool) override {}
    void driverGone(COMHAND&) override {}

  private:
    static void missing(const char* window) {
        logInfo(ComhandLoadersTag, "no window \"%s\" in this program", window);
    }
};

HeadlessLoaderWindows headlessLoaders;
std::atomic<LoaderWindowsUi*> registeredLoaders{nullptr};

} // namespace

// Keeps the pointer only, so the object must outlive its registration; null brings the logging
// fallback back.
void setLoaderWindowsUi(LoaderWindowsUi* ui) {
    registeredLoaders.store(ui);
}

LoaderWindowsUi& loaderWindowsUi() {
    LoaderWindowsUi* ui = registeredLoaders.load();
    return ui != nullptr ? *ui : headlessLoaders;
}

void COMHAND::openBootWindow(int slave) {
    loaderWindowsUi().openBootWindow(*this, slave);
}
void COMHAND::openKslWindow(int slave) {
    loaderWindowsUi().openKslWindow(*this, slave);
}
void COMHAND::openAlteraWindow(int slave) {
    loaderWindowsUi().openAlteraWindow(*this, slave);
}
void COMHAND::openAutoLoadWindow(int slave) {
    loaderWindowsUi().openAutoLoadWindow(*this, slave);
}
void COMHAND::openKslWindowFor(int slave, bool confirm) {
    loaderWindowsUi().openKslWindowFor(*this, slave, confirm);
}
void COMHAND::openSystemConfig() {
    loaderWindowsUi().openSystemConfig(*this);
}
int COMHAND::autoLoadPrograms(bool compileIfNeeded, int first, int last) {
    return loaderWindowsUi().autoLoadPrograms(*this, compileIfNeeded, first, last);
}
