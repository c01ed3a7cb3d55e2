#include "axlink/gui_thread.h"

#include <memory>
#include <mutex>

#include "axlink/core/api_frame.h"
#include "platform/gui/window.h"
#include "platform/sys/event.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "platform/sys/worker_thread.h"

namespace {

constexpr const char* GuiThreadTag = "axlink";
constexpr long GuiJoinBoundMs = 6000;
constexpr plat::Rect GuiWindowRect{0, 0, 300, 200};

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
        return windowId_.load() != 0;
    }
    // Asks the loop to end; true when the thread ended within the bound.
    bool stop() {
        return thread_.stop([this] { plat::postMessage(windowId_.load(), plat::WmClose, 0, 0); }, GuiJoinBoundMs,
                            GuiJoinBoundMs, GuiThreadTag);
    }
    void runCommand(plat::LParam lParam) { run(reinterpret_cast<ApiPostedCommand*>(lParam)); }

  protected:
    bool deliver(ApiPostedCommand* command) override {
        return plat::postMessage(windowId_.load(), static_cast<unsigned>(command->code),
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
            windowId_.store(window.id());
            ready_.set();
            plat::runMessageLoop();
            // Nothing posted from here on runs: release every waiter.
            closeQueue();
            window.destroy();
        }
        windowId_.store(0);
        return 0;
    }

    plat::WorkerThread thread_;
    plat::Event ready_{true, false};
    std::atomic<plat::WindowId> windowId_{0};
};

plat::LResult ThreadMainWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg >= static_cast<unsigned>(ApiCommandFirst) && msg <= static_cast<unsigned>(ApiCommandLast)) {
        thread_.runCommand(lParam);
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
