#include "axlink/gui_thread.h"

#include <memory>
#include <mutex>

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

  protected:
    bool deliver(ApiPostedCommand* command) override {
        return plat::postMessage(guiWindow.load(), GuiCommandMessage,
                                 reinterpret_cast<plat::WParam>(command->object),
                                 reinterpret_cast<plat::LParam>(command));
    }

  private:
    int body() {
        plat::ensureGuiApp();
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
            if (!plat::startThreadMessagePump()) logWarn(GuiThreadTag, "no thread messages from other programs");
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
        return 0;
    }

    plat::WorkerThread thread_;
    plat::Event ready_{true, false};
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

} // namespace

void startGuiThread() {
    std::lock_guard g(guiThreadMutex);
    // Also a thread that a thread message has ended stays until killGuiThread:
    // the commands then run on the caller's thread.
    if (guiThreadObject) return;
    auto thread = std::make_unique<ApiGuiThread>();
    if (!thread->start()) {
        logWarn(GuiThreadTag, "the GUI thread did not start");
        // Joined by the worker's destructor: the body has returned.
        return;
    }
    setApiVersionText(true);
    apiLibrary().gui.store(thread.get());
    guiThreadObject = std::move(thread);
}

void killGuiThread() {
    std::lock_guard g(guiThreadMutex);
    if (!guiThreadObject) return;
    apiLibrary().gui.store(nullptr);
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
