// One set of firmware tool windows per controller-network object, made on
// the first open and brought forward afterwards.
#include "firmware/firmware_windows.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/comhand.h"
#include "comm/firmware_verify.h"
#include "comm/loader_windows.h"
#include "firmware/conf_win.h"
#include "firmware/firm_win.h"
#include "firmware/prog_windows.h"
#include "platform/sys/user_prompt.h"

namespace {

// Opens, finds and closes the tool windows of a network object, and routes the driver's notices to
// them through two interface objects that are registered at start-up. Each driver has one
// DriverWindows entry whose pointers say which windows are open. Loaders own themselves once they
// are open and clear their pointer when they close, while the configuration and verification
// windows are held by unique_ptr. Window ids are kept a second time in maps under a mutex, so that
// the database-load notice can post from another thread without touching the window objects.
constexpr uint32_t FirmwareWindowStyle = plat::WsCaption | plat::WsSysMenu | 0x00020000u | plat::WsVisible;

// Text beyond 199 characters is cut by snprintf. A program named "app" gives "(app) system
// configuration".
std::string firmwareTitle(const char* what) {
    char title[200];
    std::snprintf(title, sizeof title, "(%s) %s", program_invocation_short_name, what);
    return title;
}

// A null raw pointer means the window is closed. The windows receive the address of their pointer,
// so an entry must stay where it is while one of them is open.
struct DriverWindows {
    SBOOT* boot = nullptr;
    SBOOT* altera = nullptr;
    SBOOT* ksl = nullptr;
    SBOOT* autoLoad = nullptr;
    ConfWin* conf = nullptr;
    // Owns the object while conf says whether it counts as open; a leftover object is dropped at
    // the next open or with the entry.
    std::unique_ptr<ConfWin> confOwned;
    FirmWin* firm = nullptr;
    std::unique_ptr<FirmWin> firmOwned;
};

class FirmwareWindows : public LoaderWindowsUi {
  public:
    // The member pointer tells openLoader which slot of the driver's entry to use, so one template
    // serves the boot, KSL and altera windows.
    void openBootWindow(COMHAND& driver, int slave) override {
        openLoader<MBDPDLG>(driver, slave, &DriverWindows::boot, MbdpTitle, "Fail to open the boot window");
    }
    void openKslWindow(COMHAND& driver, int slave) override {
        openLoader<MCPDLG>(driver, slave, &DriverWindows::ksl, KslWindowTitle, "Fail to open the KSL window");
    }
    void openAlteraWindow(COMHAND& driver, int slave) override {
        openLoader<ALTERADLG>(driver, slave, &DriverWindows::altera, AlteraTitle,
                              "Fail to open the altera window");
    }
    void openAutoLoadWindow(COMHAND& driver, int slave) override { openAutoLoad(driver, slave); }
    // The window is opened with -1 so that no slave selection is posted; the slave goes straight
    // to loadAfterCompile instead. If the open failed the slot is null, the cast gives null and
    // nothing is loaded.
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
        // The previous object goes before the slot is filled again, so nothing its destructor does
        // to the slot can wipe the new pointer.
        set.confOwned.reset();
        auto w = std::make_unique<ConfWin>(driver, &set.conf);
        // The slot is set before open, so code that runs during the open already finds the window.
        // On failure it is cleared again before the unique_ptr deletes the object.
        set.conf = w.get();
        if (!w->open(firmwareTitle("system configuration"))) {
            set.conf = nullptr;
            return;
        }
        {
            // The id is published after a successful open, under the mutex that networkDbLoaded
            // takes.
            std::lock_guard g(postMutex_);
            confIds_[&driver] = w->id();
        }
        set.confOwned = std::move(w);
    }
    // Returns AutoLoadNoWindow when the window cannot be opened, otherwise the result of the run.
    // The window is closed after a run with result 0 and stays open after any other.
    int autoLoadPrograms(COMHAND& driver, bool compileIfNeeded, int first, int last) override {
        AUTOLDLG* w = openAutoLoad(driver, -1);
        if (w == nullptr) return AutoLoadNoWindow;
        w->firstSlave = first;
        w->lastSlave = last;
        const int errors = w->runAutoLoadAll(compileIfNeeded);
        // The close may delete the window, so w must not be used after this line.
        if (errors == 0) w->sendMessage(plat::WmClose, 0, 0);
        return errors;
    }
    // Any thread: only posts (a post to a window that is gone is dropped).
    void networkDbLoaded(COMHAND& driver, bool reload) override {
        // Holding the lock for the whole function keeps driverGone from removing the ids halfway
        // through.
        std::lock_guard g(postMutex_);
        const auto it = confIds_.find(&driver);
        if (it != confIds_.end()) plat::postMessage(it->second, ConfWinRefreshMessage, reload ? 1 : 0, 0);
        const auto f = firmIds_.find(&driver);
        // The configuration window is told of both cases (1 for a reload, 0 otherwise), but a new
        // verification is posted for a reload alone.
        if (reload && f != firmIds_.end()) postFirmWinVerify(f->second);
        const auto l = loaderIds_.find(&driver);
        if (l != loaderIds_.end())
            for (plat::WindowId id : l->second)
                plat::postMessage(id, LoaderMsgReloadList, 0, 0);
    }
    void trafficResumed(COMHAND& driver) override {
        DriverWindows* set = find(driver);
        if (set == nullptr) return;
        // The first open loader in this order is released and the search ends there, so the order
        // decides when several are open.
        for (SBOOT* w : {set->altera, set->autoLoad, set->boot, set->ksl})
            if (w != nullptr) {
                w->setBusy(false);
                return;
            }
    }
    // The first session brings an open verification window to the front, a later one makes it
    // verify again. Without such a window nothing happens.
    void sessionStarted(COMHAND& driver, bool first) override {
        DriverWindows* set = find(driver);
        if (set == nullptr || set->firm == nullptr) return;
        if (first)
            plat::postMessage(set->firm->id(), FirmWinFrontMessage, 0, 0);
        else
            postFirmWinVerify(set->firm->id());
    }
    // The verification window: brought forward and filled again, or made.
    void openFirmWin(COMHAND& driver) {
        // Follows the same steps as openSystemConfig, with the difference that a window already
        // open also gets its tree filled again.
        DriverWindows& set = windows_[&driver];
        if (set.firm != nullptr) {
            set.firm->show(plat::SwShowNormal);
            set.firm->setForeground();
            set.firm->fillTree();
            return;
        }
        set.firmOwned.reset();
        auto w = std::make_unique<FirmWin>(driver, &set.firm);
        set.firm = w.get();
        if (!w->open(firmwareTitle("verify database with firmware's"))) {
            set.firm = nullptr;
            return;
        }
        {
            std::lock_guard g(postMutex_);
            firmIds_[&driver] = w->id();
        }
        set.firmOwned = std::move(w);
    }
    void driverGone(COMHAND& driver) override {
        {
            // The ids go first, so no other thread posts to these windows while they close. The
            // lock ends with this block and is not held while the close handlers run.
            std::lock_guard g(postMutex_);
            confIds_.erase(&driver);
            firmIds_.erase(&driver);
            loaderIds_.erase(&driver);
        }
        auto it = windows_.find(&driver);
        if (it == windows_.end()) return;
        DriverWindows& w = it->second;
        if (w.conf != nullptr) w.conf->sendMessage(plat::WmClose, 0, 0);
        if (w.firm != nullptr) w.firm->sendMessage(plat::WmClose, 0, 0);
        // Iterates over the addresses of the slots, not their values, so that after the close the
        // slot can be read again to see whether the window cleared it.
        for (SBOOT** slot : {&w.boot, &w.altera, &w.ksl, &w.autoLoad}) {
            SBOOT* window = *slot;
            if (window == nullptr) continue;
            window->sendMessage(plat::WmClose, 0, 0); // deletes it
            // A window in the middle of an operation refuses; the driver
            // goes all the same, so the window must not outlive it.
            if (*slot == window) {
                *slot = nullptr;
                // The slot is already null here, so a lookup made during the destructor does not
                // find a half-destroyed window.
                delete window;
            }
        }
        // Comes last because the closing windows still write to their slots in this entry; it also
        // destroys the configuration and verification objects.
        windows_.erase(it);
    }

    // Unlike windows_[&driver], this does not create an empty entry for a driver that has none.
    DriverWindows* find(COMHAND& driver) {
        auto it = windows_.find(&driver);
        return it == windows_.end() ? nullptr : &it->second;
    }

  private:
    // The loaders delete themselves when they close (their slot is cleared
    // with them), so a reopen makes a new one.
    template <class W>
    SBOOT* openLoader(COMHAND& driver, int slave, SBOOT* DriverWindows::*slot, const char* title,
                      const char* failText) {
        DriverWindows& set = windows_[&driver];
        // A reference to the slot itself, so the assignments below change the driver's entry and
        // the window gets a lasting address.
        SBOOT*& window = set.*slot;
        if (window == nullptr) {
            auto w = std::make_unique<W>(0, LoaderBackground, &driver, &window);
            window = w.get();
            if (w->create(BootDialogClassName, title, FirmwareWindowStyle,
                          {0, 0, LoaderWidth, LoaderHeight}) == 0) {
                // Cleared before the message box, so a request that comes while the box is up does
                // not find the failed window.
                window = nullptr;
                w->destroy();
                plat::userPrompt().messageBox(failText, "", plat::MbOk | plat::MbIconError);
                return nullptr;
            }
            // Set after create succeeded, because until then the unique_ptr deletes the object on
            // failure. The release below hands the ownership to the window; without it the object
            // would be deleted twice.
            w->deleteOnClose = true;
            rememberLoader(driver, w->id());
            (void)w.release();
        } else {
            window->show(plat::SwShowNormal);
            window->setForeground();
        }
        // Slave 3 posts the command LoaderSlaveMenuBase + 3, as if picked in the menu. Being
        // posted, it runs after this call has returned; -1 leaves the window's choice alone.
        if (slave >= 0 && slave < ComSlaveCount)
            plat::postMessage(window->id(), plat::WmCommand,
                              static_cast<plat::WParam>(LoaderSlaveMenuBase + slave), 0);
        return window;
    }

    // Separate from openLoader because the constructor takes one more argument and the window has
    // its own width; the order of slot, create, deleteOnClose and release is the same.
    AUTOLDLG* openAutoLoad(COMHAND& driver, int slave) {
        DriverWindows& set = windows_[&driver];
        if (set.autoLoad == nullptr) {
            auto w = std::make_unique<AUTOLDLG>(0, LoaderBackground, &driver, false, &set.autoLoad);
            set.autoLoad = w.get();
            if (w->create(BootDialogClassName, AutoLoadTitle, FirmwareWindowStyle,
                          {0, 0, AutoLoadWidth, LoaderHeight}) == 0) {
                set.autoLoad = nullptr;
                w->destroy();
                plat::userPrompt().messageBox("Fail to open the Auto Load window", "",
                                              plat::MbOk | plat::MbIconError);
                return nullptr;
            }
            w->deleteOnClose = true;
            rememberLoader(driver, w->id());
            (void)w.release();
        } else {
            set.autoLoad->show(plat::SwShowNormal);
            set.autoLoad->setForeground();
        }
        (void)slave;
        // The static cast holds because this function alone stores a window in autoLoad.
        return static_cast<AUTOLDLG*>(set.autoLoad);
    }

    void rememberLoader(COMHAND& driver, plat::WindowId id) {
        std::lock_guard g(postMutex_);
        // One list per driver for all kinds of loaders, since the reload message goes to each of
        // them alike.
        std::vector<plat::WindowId>& ids = loaderIds_[&driver];
        // Ids of closed windows go as new ones come (a post to them is dropped).
        std::erase_if(ids, [](plat::WindowId w) { return plat::findWindow(w) == nullptr; });
        ids.push_back(id);
    }

    // Map nodes do not move when others are added or erased, which keeps the slot addresses held
    // by the windows valid. Not covered by the mutex, so GUI thread only.
    std::map<COMHAND*, DriverWindows> windows_;
    // Guards the three id maps below.
    std::mutex postMutex_;
    std::map<COMHAND*, plat::WindowId> confIds_;
    std::map<COMHAND*, plat::WindowId> firmIds_;
    std::map<COMHAND*, std::vector<plat::WindowId>> loaderIds_;
};

FirmwareWindows firmwareWindows;

// The verification's progress window and its result window.
class FirmwareVerifyWindows : public FirmwareVerifyUi {
  public:
    void openProgress(COMHAND& driver, bool visible) override {
        // Kept after the progress window closes, so verifyWindowOpen can still look up the
        // driver's windows.
        driver_ = &driver;
        progress_ = std::make_unique<MsgVerSlWin>(driver);
        // Shown for the verifications a user asked for.
        if (!progress_->create(visible && driver.verifyingInteractively())) progress_.reset();
    }
    void showSlave(int slave, int attempt) override {
        if (progress_) progress_->showSlave(slave, attempt);
    }
    bool checkAbort() override { return progress_ && progress_->checkAbort() != 0; }
    void closeProgress() override {
        // The window is told that the verification ends it before the object is destroyed.
        if (progress_) progress_->closeByVerification();
        progress_.reset();
    }
    bool verifyWindowOpen() const override {
        DriverWindows* set = driver_ != nullptr ? firmwareWindows.find(*driver_) : nullptr;
        return set != nullptr && set->firm != nullptr;
    }
    // The driver asks for the window when a verification found something to
    // show, the automatic one after a session start as well as a user's.
    void openVerifyWindow(COMHAND& driver) override { firmwareWindows.openFirmWin(driver); }

    MsgVerSlWin* progress() const { return progress_.get(); }

  private:
    COMHAND* driver_ = nullptr;
    std::unique_ptr<MsgVerSlWin> progress_;
};

FirmwareVerifyWindows verifyWindows;

} // namespace

void registerFirmwareWindows() {
    // Both objects have static storage, so the registered pointers stay valid until
    // unregisterFirmwareWindows replaces them with null.
    setLoaderWindowsUi(&firmwareWindows);
    setFirmwareVerifyUi(&verifyWindows);
}

LoaderWindowsUi& firmwareLoaderWindows() {
    return firmwareWindows;
}

void unregisterFirmwareWindows() {
    setLoaderWindowsUi(nullptr);
    setFirmwareVerifyUi(nullptr);
}

FirmWin* firmWindowOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? w->firm : nullptr;
}

MsgVerSlWin* verifyProgressWindow() {
    return verifyWindows.progress();
}

SBOOT* bootLoaderOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    return w != nullptr ? w->boot : nullptr;
}
MCPDLG* kslLoaderOf(COMHAND& driver) {
    DriverWindows* w = firmwareWindows.find(driver);
    // The slot has the base type SBOOT; the cast also gives null for a null slot, so callers need
    // a single test.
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
