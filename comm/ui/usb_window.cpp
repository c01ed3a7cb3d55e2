/*
 * Gives the USB link a terminal window to print to and carries work from other threads to the
 * window's own thread. Work waits in a mutex-guarded queue until a posted message makes the window
 * procedure run it. The window is built before the backend and the link, since both are given
 * access to it, and the link is torn down first.
 */
#include "comm/ui/usb_window.h"

#include "platform/sys/log.h"

UsbWindow::UsbWindow() : TermCom(UsbWindowBackground, 250, 200, 1) {}

UsbWindow::~UsbWindow() {
    if (alive()) saveState(UsbWindowStateFile);
}

bool UsbWindow::open(bool show) {
    plat::CreateParams p;
    p.className = "tersocetrwin";
    p.title = UsbWindowTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = {100, 100, 500, 400};
    if (!create(p)) return false;
    loadState(UsbWindowStateFile, show ? 1 : 0);
    if (!show) this->show(plat::SwHide);
    setPrintMode(1, 200, 250);
    return true;
}

void UsbWindow::runOnGui(std::function<void()> work) {
    {
        std::lock_guard g(queueMutex_);
        queue_.push_back(std::move(work));
    }
    plat::postMessage(id(), UsbWindowEventMessage, 0, 0);
}

plat::LResult UsbWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case UsbWindowEventMessage: {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard g(queueMutex_);
            // Swapping empties the queue in one step, so the callbacks run without the mutex. Work
            // that a callback queues through runOnGui() waits for the next message.
            work.swap(queue_);
        }
        for (auto& w : work)
            w();
        return 0;
    }
    case plat::WmClose:
        // The link owns the window: closing only hides it.
        show(plat::SwHide);
        return 0;
    default:
        break;
    }
    return TermCom::windowProc(msg, wParam, lParam);
}

std::unique_ptr<UsbWindowLink> UsbWindowLink::make(const BackendFactory& makeBackend, bool show) {
    std::unique_ptr<UsbWindowLink> link(new UsbWindowLink());
    link->window_ = std::make_unique<UsbWindow>();
    if (!link->window_->open(show)) {
        logError("usb", "the USB window could not be made");
        return nullptr;
    }
    UsbWindow* w = link->window_.get();
    auto backend = makeBackend([w](std::function<void()> work) { w->runOnGui(std::move(work)); });
    if (!backend) return nullptr;
    link->link_ = std::make_unique<UsbDriverLink>(std::move(backend), *w);
    link->link_->usb().start();
    return link;
}

UsbWindowLink::~UsbWindowLink() {
    // Null when make() gave up before building the link.
    if (link_) link_->close();
    link_.reset();
}
