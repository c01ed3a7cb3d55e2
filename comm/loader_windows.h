#pragma once
// The driver's openers of the firmware tool windows: the loaders (boot and
// main DSP program, FPGA images, controller program, auto-load) and the
// system configuration window. The windows live above this library: the
// program registers them at start-up through setLoaderWindowsUi. Without a
// registration the openers only log that the windows are missing.
//
// GUI thread, except networkDbLoaded, which the driver calls from the thread
// that loaded the database (the registered side only posts).
class COMHAND;

constexpr int AutoLoadNoWindow = -2;

class LoaderWindowsUi {
  public:
    virtual ~LoaderWindowsUi() = default;
    // Create the window once per driver or bring it forward; the loaders are
    // then told the slave (below 32) to select.
    virtual void openBootWindow(COMHAND& driver, int slave) = 0;
    virtual void openKslWindow(COMHAND& driver, int slave) = 0;
    virtual void openAlteraWindow(COMHAND& driver, int slave) = 0;
    virtual void openAutoLoadWindow(COMHAND& driver, int slave) = 0;
    // The controller-program window, then the load of the slave's freshly
    // compiled program (asking first when `confirm` is set).
    virtual void openKslWindowFor(COMHAND& driver, int slave, bool confirm) = 0;
    virtual void openSystemConfig(COMHAND& driver) = 0;
    // Runs the auto-load over first..last without the user; the number of
    // errors (the window closes only when there were none), AutoLoadNoWindow
    // when the window could not be opened.
    virtual int autoLoadPrograms(COMHAND& driver, bool compileIfNeeded, int first, int last) = 0;
    // After every load of the database (any thread); `reload` as the load
    // was asked for.
    virtual void networkDbLoaded(COMHAND& driver, bool reload) = 0;
    // After the driver started a session (`first`: the link's first since it
    // opened) or was asked to again (GUI thread).
    virtual void sessionStarted(COMHAND& /*driver*/, bool /*first*/) {}
    // The driver let its background traffic run again: the busy mark of the
    // first loader window that exists is cleared (the FPGA-image loader, the
    // auto-load, the program loader, the controller-program window).
    virtual void trafficResumed(COMHAND& /*driver*/) {}
    // The driver goes: its windows close.
    virtual void driverGone(COMHAND& driver) = 0;
};

// Null restores the headless default.
void setLoaderWindowsUi(LoaderWindowsUi* ui);
LoaderWindowsUi& loaderWindowsUi();
