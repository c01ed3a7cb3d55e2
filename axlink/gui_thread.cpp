#include "axlink/gui_thread.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "axlink/core/api_frame.h"
#include "firmware/firmware_services.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/window.h"
#include "platform/sys/event.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "platform/sys/worker_thread.h"

namespace {

constexpr const char* GuiThreadTag = "axlink";
constexpr long GuiJoinBoundMs = 6000;
constexpr plat::Rect GuiWindowRect{0, 0, 300, 200};
// Every posted command comes as this message (its code travels with it, so
// that any code reaches the dispatcher and is completed).
constexpr unsigned GuiCommandMessage = 1024;
// The driver's status message: the GUI thread looks at the notify state.
constexpr unsigned GuiNotifyMessage = 2024;
// Thread messages from other programs: close, and come forward.
constexpr unsigned GuiCloseThreadMessage = 3024;
constexpr unsigned GuiForwardThreadMessage = 3025;

// The hidden window of the running GUI thread (0: none).
std::atomic<plat::WindowId> guiWindow{0};

void guiPostStatus(MXNR* object, uint32_t message, intptr_t parameter) {
    if (message == GuiNotifyMessage)
        plat::postMessage(guiWindow.load(), message, reinterpret_cast<plat::WParam>(object), parameter);
}

// Thread messages of other programs: 3024 ends the GUI thread, 3025 is
// taken (the window is never shown), the rest go to the compile workflow.
bool guiThreadMessage(const plat::FilterMessage& m) {
    if (m.window != 0) return false;
    if (m.msg == GuiCloseThreadMessage) {
        plat::postMessage(guiWindow.load(), plat::WmClose, 0, 0);
    } else if (m.msg != GuiForwardThreadMessage) {
        plat::ThreadMessage t;
        t.msg = m.msg;
        t.wParam = static_cast<int64_t>(m.wParam);
        t.lParam = m.lParam;
        t.senderPid = m.senderPid;
        handleCompilerMessage(t, apiLibrary().currentNetwork.load());
    }
    return true;
}

class ApiGuiThread;

// The hidden main window of the GUI thread.
class ThreadMainWin : public plat::Window {
  public:
    explicit ThreadMainWin(ApiGuiThread& thread) : thread_(thread) {}
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    ApiGuiThread& thread_;
};

class ApiGuiThread : public ApiCommandQueue {
  public:
    // Starts the thread and waits until its window exists; false when it failed.
    bool start() {
        if (!thread_.start([this] { return body(); })) return false;
        ready_.wait(-1);
        return guiWindow.load() != 0;
    }
    // Asks the loop to end; true when the thread ended within the bound.
    bool stop() {
        return thread_.stop([] { plat::postMessage(guiWindow.load(), plat::WmClose, 0, 0); }, GuiJoinBoundMs,
                            GuiJoinBoundMs, GuiThreadTag);
    }
    void runCommand(plat::LParam lParam) { run(reinterpret_cast<ApiPostedCommand*>(lParam)); }
    bool runsOnCallingThread() const override { return std::this_thread::get_id() == threadId_.load(); }

  protected:
    bool deliver(ApiPostedCommand* command) override {
        return plat::postMessage(guiWindow.load(), GuiCommandMessage,
                                 reinterpret_cast<plat::WParam>(command->object),
                                 reinterpret_cast<plat::LParam>(command));
    }

  private:
    int body() {
        threadId_.store(std::this_thread::get_id());
        plat::ensureGuiApp();
        plat::makeGuiThreadCaches();
        {
            ThreadMainWin window(*this);
            plat::CreateParams params;
            params.title = apiBanner();
            params.style = plat::WsOverlappedWindow | plat::WsClipChildren;
            params.rect = GuiWindowRect;
            if (!window.create(params)) {
                ready_.set();
                closeQueue();
                return 1;
            }
            guiWindow.store(window.id());
            plat::setMessageFilter(guiThreadMessage);
            if (!plat::startThreadMessagePump())
                logWarn(GuiThreadTag, "no thread messages from other programs");
            setApiStatusPoster(guiPostStatus);
            ready_.set();
            plat::runMessageLoop();
            // Nothing posted from here on runs: release every waiter.
            setApiStatusPoster(nullptr);
            closeQueue();
            plat::stopThreadMessagePump();
            plat::setMessageFilter(nullptr);
            guiWindow.store(0);
            window.destroy();
        }
        plat::releaseGuiThreadCaches();
        return 0;
    }

    plat::WorkerThread thread_;
    plat::Event ready_{true, false};
    std::atomic<std::thread::id> threadId_{};
};

plat::LResult ThreadMainWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == GuiCommandMessage) {
        thread_.runCommand(lParam);
        return 0;
    }
    if (msg == GuiNotifyMessage) {
        if (wParam != 0) apiHandleNotify(*reinterpret_cast<MXNR*>(wParam));
        return 0;
    }
    if (msg == plat::WmClose) {
        plat::quitMessageLoop(0);
        return 0;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

std::mutex guiThreadMutex;
std::unique_ptr<ApiGuiThread> guiThreadObject;

// The window layer needs a display to make its application object (the
// offscreen platform, or an X or Wayland display); without one it would end
// the process. A client that did not ask for the GUI thread keeps running.
bool guiDisplayAvailable() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != 0;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view p = platform != nullptr ? platform : "";
    if (p.starts_with("xcb")) return set("DISPLAY");
    if (p.starts_with("wayland")) return set("WAYLAND_DISPLAY");
    return !p.empty() || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The process exits: the library ends as its unload would (the current
// network goes, its windows close on the thread, then the thread ends) while
// the thread and all it uses are still there; the unload hook then finds
// nothing left to do. Qt makes statics of its own on the thread whenever it
// first needs them (the text shaper at a window's first paint), and the exit
// destroys statics in the reverse order of their making: the thread must not
// run on among them.
void guiThreadAtExit() {
    try {
        apiUnload();
        killGuiThread();
    } catch (...) {
    }
}

// exit() runs the exiting thread's thread-local destructors before any exit
// handler or static destructor, so this guard on the main thread ends the
// library before anything else goes, whatever was made when.
struct GuiThreadExitGuard {
    GuiThreadExitGuard() = default;
    GuiThreadExitGuard(const GuiThreadExitGuard&) = delete;
    GuiThreadExitGuard& operator=(const GuiThreadExitGuard&) = delete;
    ~GuiThreadExitGuard() { guiThreadAtExit(); }
};

// Under guiThreadMutex: the running thread, or a new one (null when it did
// not start).
ApiGuiThread* guiThreadStarted() {
    // Also a thread that a thread message has ended stays until killGuiThread:
    // the commands then run on the caller's thread.
    if (guiThreadObject) return guiThreadObject.get();
    auto thread = std::make_unique<ApiGuiThread>();
    if (!thread->start()) {
        logWarn(GuiThreadTag, "the GUI thread did not start");
        // Joined by the worker's destructor: the body has returned.
        return nullptr;
    }
    guiThreadObject = std::move(thread);
    apiLibrary().windows.store(guiThreadObject.get());
    // For an exit on a thread other than the main one: it runs before this
    // file's statics, Qt's caches that the thread made at its start and the
    // unload hook go (yet after what Qt made since).
    static bool exitHandlerSet = false;
    if (!exitHandlerSet) exitHandlerSet = std::atexit(guiThreadAtExit) == 0;
    return guiThreadObject.get();
}

} // namespace

void guardGuiThreadExit() {
    if (!plat::onMainThread()) return;
    static thread_local GuiThreadExitGuard guard;
    static_cast<void>(&guard);
}

void startGuiThread() {
    std::lock_guard g(guiThreadMutex);
    // A thread the library started for its windows becomes the client's.
    ApiGuiThread* thread = guiThreadStarted();
    if (thread == nullptr || apiLibrary().gui.load() != nullptr) return;
    setApiVersionText(true);
    apiLibrary().gui.store(thread);
}

ApiCommandQueue* startWindowThread() {
    std::lock_guard g(guiThreadMutex);
    if (!guiThreadObject && !guiDisplayAvailable()) {
        logWarn(GuiThreadTag, "no display for the library's windows");
        return nullptr;
    }
    return guiThreadStarted();
}

void killGuiThread() {
    std::lock_guard g(guiThreadMutex);
    if (!guiThreadObject) return;
    apiLibrary().gui.store(nullptr);
    apiLibrary().windows.store(nullptr);
    // Asked on the thread itself: it cannot wait for itself. Its loop ends
    // when this command returns; the object stays, as the thread uses it.
    if (guiThreadObject->runsOnCallingThread()) {
        plat::postMessage(guiWindow.load(), plat::WmClose, 0, 0);
        static_cast<void>(guiThreadObject.release());
        return;
    }
    if (!guiThreadObject->stop()) {
        plat::userPrompt().messageBox("Fail to kill winThread", "AXLINK error",
                                      plat::MbOk | plat::MbIconError | plat::MbTaskModal | plat::MbTopmost);
        // The thread still runs and uses the object: keep it.
        guiThreadObject->closeQueue();
        static_cast<void>(guiThreadObject.release());
        return;
    }
    guiThreadObject.reset();
}

bool guiThreadRunning() {
    std::lock_guard g(guiThreadMutex);
    return guiThreadObject && !guiThreadObject->closed();
}
