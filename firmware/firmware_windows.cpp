// One set of firmware tool windows per controller-network object, made on
// the first open and brought forward afterwards.
#include "firmware/firmware_windows.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <memory>

#include "comm/comhand.h"
#include "comm/loader_windows.h"
#include "firmware/conf_win.h"
#include "firmware/prog_windows.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr uint32_t FirmwareWindowStyle = plat::WsCaption | plat::WsSysMenu | 0x00020000u | plat::WsVisible;

std::string firmwareTitle(const char* what) {
    char title[200];
    std::snprintf(title, sizeof title, "(%s) %s", program_invocation_short_name, what);
    return title;
}

struct DriverWindows {
    SBOOT* boot = nullptr;
    SBOOT* altera = nullptr;
    SBOOT* ksl = nullptr;
    SBOOT* autoLoad = nullptr;
    ConfWin* conf = nullptr;
    std::unique_ptr<ConfWin> confOwned;
};

class FirmwareWindows : public LoaderWindowsUi {
  public:
    void openBootWindow(COMHAND& driver, int slave) override {
        openLoader<MBDPDLG>(driver, slave, &DriverWindows::boot, MbdpTitle, "Fail to open the boot window");
    }
    void openKslWindow(COMHAND& driver, int slave) override {
        openLoader<MCPDLG>(driver, slave, &DriverWindows::ksl, KslWindowTitle, "Fail to open the KSL window");
    }
    void openAlteraWindow(COMHAND& driver, int slave) override {
        openLoader<ALTERADLG>(driver, slave, &DriverWindows::altera, AlteraTitle, "Fail to open the altera window");
    }
    void openAutoLoadWindow(COMHAND& driver, int slave) override {
        openAutoLoad(driver, slave);
    }
    void openKslWindowFor(COMHAND& driver, int slave, bool confirm) override {
        openKslWindow(driver, -1);
        if (auto* w = dynamic_cast<MCPDLG*>(windows_[&driver].ksl)) w->loadAfterCompile(slave, confirm);
    }
    void openSystemConfig(COMHAND& driver) override {
        DriverWindows& set = windows_[&driver];
        if (set.conf != nullptr) {
            set.conf->show(plat::SwShowNormal);
            set.conf->setForeground();
            return;
        }
        set.confOwned.reset();
        auto w = std::make_unique<ConfWin>(driver, &set.conf);
        set.conf = w.get();
        if (!w->open(firmwareTitle("system configuration"))) {
            set.conf = nullptr;
            return;
        }
        {
            std::lock_guard g(postMutex_);
            confIds_[&driver] = w->id();
        }
        set.confOwned = std::move(w);
    }
    int autoLoadPrograms(COMHAND& driver, bool compileIfNeeded, int first, int last) override {
        AUTOLDLG* w = openAutoLoad(driver, -1);
        if (w == nullptr) return -1;
        w->firstSlave = first;
        w->lastSlave = last;
        const int errors = w->runAutoLoadAll(compileIfNeeded);
        if (errors == 0) w->sendMessage(plat::WmClose, 0, 0);
        return errors;
    }
    // Any thread: only posts (a post to a window that is gone is dropped).
    void networkDbLoaded(COMHAND& driver) override {
        std::lock_guard g(postMutex_);
        const auto it = confIds_.find(&driver);
        if (it != confIds_.end()) plat::postMessage(it->second, ConfWinRefreshMessage, 1, 0);
    }
    void driverGone(COMHAND& driver) override {
        {
            std::lock_guard g(postMutex_);
            confIds_.erase(&driver);
        }
        auto it = windows_.find(&driver);
        if (it == windows_.end()) return;
        DriverWindows& w = it->second;
        if (w.conf != nullptr) w.conf->sendMessage(plat::WmClose, 0, 0);
        for (SBOOT** slot : {&w.boot, &w.altera, &w.ksl, &w.autoLoad}) {
            SBOOT* window = *slot;
            if (window == nullptr) continue;
            window->sendMessage(plat::WmClose, 0, 0); // deletes it
            // A window in the middle of an operation refuses; the driver
            // goes all the same, so the window must not outlive it.
            if (*slot == window) {
                *slot = nullptr;
                delete window;
            }
        }
        windows_.erase(it);
    }

    DriverWindows* find(COMHAND& driver) {
        auto it = windows_.find(&driver);
        return it == windows_.end() ? nullptr : &it->second;
    }

  private:
    // The loaders delete themselves when they close (their slot is cleared
    // with them), so a reopen makes a new one.
    template <class W>
    SBOOT* openLoader(COMHAND& driver, int slave, SBOOT* DriverWindows::*slot, const char* title, const char* failText) {
        DriverWindows& set = windows_[&driver];
        SBOOT*& window = set.*slot;
        if (window == nullptr) {
            auto w = std::make_unique<W>(0, LoaderBackground, &driver, &window);
            window = w.get();
            if (w->create(BootDialogClassName, title, FirmwareWindowStyle, {0, 0, LoaderWidth, LoaderHeight}) == 0) {
                window = nullptr;
                w->destroy();
                plat::userPrompt().messageBox(failText, "", plat::MbOk | plat::MbIconError);
                return nullptr;
            }
            w->deleteOnClose = true;
            (void)w.release();
        } else {
            window->show(plat::SwShowNormal);
            window->setForeground();
        }
        if (slave >= 0 && slave < ComSlaveCount)
            plat::postMessage(window->id(), plat::WmCommand, static_cast<plat::WParam>(LoaderSlaveMenuBase + slave), 0);
        return window;
    }

    AUTOLDLG* openAutoLoad(COMHAND& driver, int slave) {
        DriverWindows& set = windows_[&driver];
        if (set.autoLoad == nullptr) {
            auto w = std::make_unique<AUTOLDLG>(0, LoaderBackground, &driver, false, &set.autoLoad);
            set.autoLoad = w.get();
            if (w->create(BootDialogClassName, AutoLoadTitle, FirmwareWindowStyle, {0, 0, AutoLoadWidth, LoaderHeight}) ==
                0) {
                set.autoLoad = nullptr;
                w->destroy();
                plat::userPrompt().messageBox("Fail to open the Auto Load window", "", plat::MbOk | plat::MbIconError);
                return nullptr;
            }
            w->deleteOnClose = true;
            (void)w.release();
        } else {
            set.autoLoad->show(plat::SwShowNormal);
            set.autoLoad->setForeground();
        }
        (void)slave;
        return static_cast<AUTOLDLG*>(set.autoLoad);
    }

    std::map<COMHAND*, DriverWindows> windows_;
    std::mutex postMutex_;
    std::map<COMHAND*, plat::WindowId> confIds_;
};

FirmwareWindows firmwareWindows;

} // namespace

void registerFirmwareWindows() {
    setLoaderWindowsUi(&firmwareWindows);
}

void unregisterFirmwareWindows() {
    setLoaderWindowsUi(nullptr);
}

SBOOT* bootLoaderOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? w->boot : nullptr;
}
SBOOT* alteraLoaderOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? w->altera : nullptr;
}
MCPDLG* kslLoaderOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? dynamic_cast<MCPDLG*>(w->ksl) : nullptr;
}
ConfWin* configWindowOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? w->conf : nullptr;
}
AUTOLDLG* autoLoaderOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? dynamic_cast<AUTOLDLG*>(w->autoLoad) : nullptr;
}
