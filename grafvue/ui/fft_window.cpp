/*
 * Shows the choices for a transform, runs it on a worker thread and reports the result through a
 * callback on the GUI thread. A click on Run starts nothing itself: it posts the chosen row and
 * length to the owner, and the transform begins when run() is called with the input. The worker
 * shares a reference-counted job with the window and posts the job's serial when it ends, which
 * finished() matches against the current job. Call setup() before run(), since the step total
 * behind the percentage comes from it.
 */
#include "grafvue/ui/fft_window.h"

#include <cstdio>

#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr unsigned fftDoneMessage = plat::WmUser + 311; // wParam the run's serial
constexpr unsigned fftProgressTimer = 7;
constexpr int fftClientWidth = 440, fftClientHeight = 210;

plat::Font fftFont() {
    return plat::Font{"Arial", 15, 400, false};
}

} // namespace

// A run: what the worker works on and hands back. The worker keeps its own
// reference, so a run that Stop dropped ends on its own.
struct FftWindow::Job {
    uint64_t serial = 0;
    // Shared by both threads during a run: the window raises the stop flag and reads the step
    // counter while the transform works.
    FftProgress progress;
    FftInput input;
    std::vector<std::complex<double>> spectrum;
    // Stays -1 until the worker stores a result, so a run whose thread never started reports the
    // memory failure.
    int result = -1;
    std::function<void(int, FftInput&&, std::vector<std::complex<double>>&&)> done;
};

FftWindow::FftWindow(plat::Window* owner, int mode, plat::Colorref background)
    : owner_(owner), ownerId_(owner != nullptr ? owner->id() : plat::WindowId{}), mode_(mode),
      background_(background) {}

FftWindow::~FftWindow() {
    // Only the current run still needs the flag, because clickStop() raised it for the runs it
    // dropped. It must be raised before the joins, or they would wait for the whole transform.
    if (job_) job_->progress.stop = true;
    for (auto& w : workers_)
        (void)w.second->joinFor(-1);
}

bool FftWindow::createWindow(const char* title, const plat::Rect* rect, bool visible) {
    plat::WindowClass wc;
    wc.name = "dlgwin";
    wc.hasBackground = true;
    wc.background = plat::solidBrush(background_);
    if (!plat::findWindowClass(wc.name)) plat::registerWindowClass(wc);
    plat::CreateParams p;
    p.className = "dlgwin";
    p.title = title != nullptr ? title : FftWindowTitle;
    p.style = plat::WsCaption | plat::WsSysMenu;
    p.rect = rect != nullptr ? *rect : plat::Rect{200, 200, 650, 410};
    if (!create(p)) return false;
    // The client area is 440 x 210 whatever the frame takes.
    const plat::Rect outer = windowRect(), inner = clientRect();
    // Outer size minus client size is what the frame takes, and that is added to the wanted client
    // size. If the 450 x 210 window had a client area of 434 x 181, the frame would be 16 x 29 and
    // the window would become 456 x 239. A rectangle given by the caller is kept as it is.
    if (rect == nullptr)
        moveWindow({outer.left, outer.top,
                    outer.left + fftClientWidth + (outer.right - outer.left - inner.right),
                    outer.top + fftClientHeight + (outer.bottom - outer.top - inner.bottom)});
    auto child = [&](plat::Button& b, plat::Button::Kind kind, const char* text, plat::Rect r, int id) {
        plat::CreateParams c;
        c.title = text;
        c.style = plat::WsChild | (mode_ == 0 ? static_cast<uint32_t>(plat::WsVisible) : 0u);
        c.rect = r;
        c.parent = this;
        c.controlId = id;
        b.create(c, kind);
        b.setFont(fftFont());
    };
    child(plotButton_, plat::Button::Push, "", {10, 8, 220, 30}, FftPlotListId);
    // The rows are 26 apart, with tops at 38, 64, 90 and 116, and their ids run from FftMethodId
    // to FftMethodId + 3. onCommand() turns the id back into the method index.
    for (int i = 0; i < 4; ++i)
        child(methods_[static_cast<size_t>(i)], plat::Button::Radio, "", {10, 38 + 26 * i, 430, 60 + 26 * i},
              FftMethodId + i);
    child(runButton_, plat::Button::Push, "Run FFT", {10, 146, 110, 170}, FftRunId);
    child(stopButton_, plat::Button::Push, "Stop", {120, 146, 220, 170}, FftStopId);
    // In the other mode this button is never created, so later code has to test alive() before
    // using it.
    if (mode_ == 0) child(cancelButton_, plat::Button::Push, "Cancel", {230, 146, 330, 170}, FftCancelId);
    stopButton_.enable(false);
    updatePlotButton();
    if (visible) show(plat::SwShowNormal);
    return true;
}

int FftWindow::runHere(const double* x, int64_t n, std::complex<double>* out) {
    setup(0, static_cast<int32_t>(n), static_cast<int32_t>(n));
    // The repaint is forced now because the transform below blocks this thread, and no paint
    // message would be handled until it ends.
    invalidate(true);
    updateWindow();
    std::vector<double> input;
    try {
        input.assign(x, x + n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Without a progress object this run reports no steps and cannot be stopped.
    return fftRun(input.data(), out, n, nullptr);
}

void FftWindow::setup(int32_t first, int32_t end, int32_t limit) {
    setup_ = fftWindowSetup(first, end, limit);
    if (mode_ == 0 && methods_[0].alive()) {
        for (size_t i = 0; i < 4; ++i) {
            methods_[i].enable(true);
            methods_[i].setChecked(false);
            methods_[i].setText(setup_.texts[i]);
            methods_[i].enable(setup_.enabled[i]);
        }
        // The last method is the default, matching what method() returns when nothing is checked.
        methods_[3].setChecked(true);
    }
    invalidate(true);
}

void FftWindow::fillPlotList(const std::vector<std::string>& names, const std::vector<bool>& usable,
                             int selected) {
    names_ = names;
    usable_ = usable;
    // Makes the flags as long as the names, so that a row valid for one is valid for the other.
    // With three names and two flags, the third plot counts as not usable.
    usable_.resize(names_.size(), false);
    // A row outside the list becomes -1, which clickRun() refuses with a message box.
    selected_ = selected >= 0 && selected < static_cast<int>(names_.size()) ? selected : -1;
    updatePlotButton();
}

void FftWindow::updatePlotButton() {
    if (plotButton_.alive())
        plotButton_.setText(selected_ >= 0 ? names_[static_cast<size_t>(selected_)] + "  v"
                                           : std::string("  v"));
}

int FftWindow::method() const {
    for (int i = 0; i < 4; ++i)
        if (methods_[static_cast<size_t>(i)].alive() && methods_[static_cast<size_t>(i)].isChecked())
            return i;
    return 3;
}

void FftWindow::choosePlot(int row) {
    // A row outside the list leaves the earlier choice standing.
    if (row >= 0 && row < static_cast<int>(names_.size())) selected_ = row;
    updatePlotButton();
}

void FftWindow::checkMethod(int m) {
    // The window keeps the radio group exclusive itself by setting all four buttons. An index
    // outside 0 to 3 clears them all, which method() then reads as 3.
    for (int i = 0; i < 4; ++i)
        methods_[static_cast<size_t>(i)].setChecked(i == m);
}

void FftWindow::clickRun() {
    if (running()) return;
    // The -1 test has to come first, since the row is used as an index right after it.
    if (selected_ < 0 || !usable_[static_cast<size_t>(selected_)]) {
        plat::userPrompt().beep();
        plat::userPrompt().messageBox("No plot to perform FFT on it", "FFT error",
                                      plat::MbTopmost | plat::MbIconError);
        return;
    }
    const int m = method();
    // Records the method in the setup, because the message carries just the row and the length. An
    // owner can read it through current().
    setup_.checked = m;
    if (owner_ != nullptr)
        plat::postMessage(ownerId_, FftRunMessage, static_cast<plat::WParam>(selected_),
                          static_cast<plat::LParam>(setup_.powerLength));
}

void FftWindow::setRunning(bool on) {
    runButton_.enable(!on);
    stopButton_.enable(on);
    if (cancelButton_.alive()) cancelButton_.enable(!on);
    // -1 means that no run is shown; a run starts at 0, and showProgress() repaints when the
    // percentage moves away from this value.
    shownPercent_ = on ? 0 : -1;
    if (on)
        setTimer(fftProgressTimer, 50);
    else
        killTimer(fftProgressTimer);
    invalidate(true);
}

void FftWindow::run(FftInput&& input,
                    std::function<void(int, FftInput&&, std::vector<std::complex<double>>&&)> done) {
    if (running()) return;
    auto job = std::make_shared<Job>();
    job->serial = ++serial_;
    // The method is read here, before the next statement moves the input into the job.
    job->progress.total = setup_.steps(input.method);
    job->input = std::move(input);
    job->done = std::move(done);
    // The job becomes current before the thread starts, so running() already holds and the done
    // message will find its serial.
    job_ = job;
    setRunning(true);
    const plat::WindowId self = id();
    auto worker = std::make_unique<plat::WorkerThread>();
    // The thread captures the job and the window's id but not the window object, so it touches no
    // members of the window.
    const bool started = worker->start([job, self] {
        const int64_t n = job->input.n;
        try {
            // Sized on the worker inside the try block, so that a failed allocation becomes result
            // -1 instead of an exception leaving the thread.
            job->spectrum.resize(static_cast<size_t>(n));
            job->result = fftRun(job->input.values.data(), job->spectrum.data(), n, &job->progress);
        } catch (const std::bad_alloc&) {
            job->result = -1;
        }
        plat::postMessage(self, fftDoneMessage, static_cast<plat::WParam>(job->serial), 0);
        return 0;
    });
    if (started) {
        // Several workers can be listed at once: after a Stop, a new run may begin while the old
        // thread is still winding down. The serial tells them apart.
        workers_.emplace_back(job->serial, std::move(worker));
        return;
    }
    // No thread for the run: it ends as a run without memory does (result -1).
    plat::postMessage(self, fftDoneMessage, static_cast<plat::WParam>(job->serial), 0);
}

void FftWindow::finished(uint64_t serial) {
    // The worker of this run has posted as its last act: join it.
    for (auto it = workers_.begin(); it != workers_.end(); ++it)
        if (it->first == serial) {
            (void)it->second->joinFor(-1);
            workers_.erase(it);
            break;
        }
    if (!job_ || job_->serial != serial) return; // a run that Stop dropped
    // The job is taken out and the buttons are reset before the callback runs, so the callback
    // sees running() as false and may start another run.
    std::shared_ptr<Job> job = std::move(job_);
    setRunning(false);
    if (job->done) job->done(job->result, std::move(job->input), std::move(job->spectrum));
}

void FftWindow::clickStop() {
    if (!job_) return;
    // The flag goes up while the job is still at hand; once job_ is empty, the destructor can no
    // longer reach this run to stop it.
    job_->progress.stop = true;
    std::shared_ptr<Job> job = std::move(job_);
    setRunning(false);
    if (job->done) job->done(1, std::move(job->input), {});
}

void FftWindow::runResult(int result) {
    if (result == 0) {
        // Posted rather than called, so the close is handled after the current message has
        // returned. It then goes through requestClose() like a click on the close box. Result 1
        // matches neither branch and leaves the window open.
        plat::postMessage(id(), plat::WmClose, 0, 0);
    } else if (result == -1) {
        plat::userPrompt().beep();
        plat::userPrompt().messageBox("Memory Foalt while executing FFT", "FFT error",
                                      plat::MbTopmost | plat::MbIconError);
    }
}

void FftWindow::requestClose() {
    if (running()) return;
    // With an owner the window only announces the wish to close and stays alive; destroying it is
    // left to the owner. Without one it destroys itself.
    if (owner_ != nullptr)
        plat::postMessage(ownerId_, FftClosedMessage, 0, 0);
    else
        destroy();
}

void FftWindow::paint() {
    plat::PaintDc dc(*this);
    dc.setBkMode(1);
    dc.selectFont(fftFont());
    dc.setTextColor(plat::rgb(0, 0, 0));
    if (mode_ == 1) {
        dc.textOut(10, 180, fftTotalStepsText(setup_.steps(method())));
        return;
    }
    dc.textOut(250, 8, setup_.samplesText);
    dc.textOut(250, 22, setup_.powerText);
    dc.textOut(10, 176, fftStepsText(setup_.steps(method())));
    if (running()) {
        const int pct = static_cast<int>(std::max(0, shownPercent_));
        dc.fillRect({10, 194, 430, 206}, plat::rgb(255, 255, 255));
        // The full bar is 420 wide and starts at x = 10, so 25 percent fills it from 10 to 115.
        dc.fillRect({10, 194, 10 + 420 * pct / 100, 206}, FftProgressColour);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d%%   ", pct);
        dc.setTextColor(plat::rgb(0, 0, 200));
        dc.textOut(350, 150, buf);
    }
}

void FftWindow::showPlotList() {
    plat::Menu list;
    // Menu ids are the row plus one, because a return of 0 from the menu means that nothing was
    // chosen. Row 0 has id 1, and the one is taken off again below.
    for (size_t i = 0; i < names_.size(); ++i)
        list.appendItem(static_cast<unsigned>(i + 1), names_[i],
                        usable_[i] ? 0u : static_cast<unsigned>(plat::MfGrayed));
    // The lower left corner of the plot button, so that the list drops down from it.
    plat::Point at{10, 30};
    clientToScreen(at);
    const int chosen = plat::trackPopupMenu(list, at.x, at.y, *this);
    if (chosen > 0) choosePlot(chosen - 1);
}

bool FftWindow::onCommand(int id) {
    switch (id) {
    case FftPlotListId:
        showPlotList();
        return true;
    case FftRunId:
        clickRun();
        return true;
    case FftStopId:
        clickStop();
        return true;
    case FftCancelId:
        requestClose();
        return true;
    default:
        if (id >= 1 && static_cast<size_t>(id) <= names_.size())
            return true; // the plot list's own command, handled by its menu
        if (id >= FftMethodId && id < FftMethodId + 4) {
            checkMethod(id - FftMethodId);
            invalidate(true);
            return true;
        }
        return false;
    }
}

void FftWindow::showProgress() {
    if (!job_) return;
    const int64_t total = job_->progress.total;
    // 512 of 2048 steps give 25. A total of zero gives 0 instead of a division by zero.
    const int pct = total > 0 ? static_cast<int>(job_->progress.done.load() * 100 / total) : 0;
    // The timer fires more often than the percentage changes, so repainting only on a change
    // avoids needless drawing.
    if (pct != shownPercent_) {
        shownPercent_ = pct;
        invalidate(false);
    }
}

plat::LResult FftWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint:
        paint();
        return 0;
    case plat::WmCommand:
        // The low 16 bits of wParam hold the command id; the upper bits carry a notification code.
        if (onCommand(static_cast<int>(wParam & 0xFFFF))) return 0;
        return defWindowProc(msg, wParam, lParam);
    case plat::WmTimer:
        if (wParam == fftProgressTimer) showProgress();
        return 0;
    case plat::WmKeyDown:
        if (wParam == plat::VkEscape) {
            requestClose();
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case plat::WmClose:
        // Not passed on to the default handling, which would destroy the window even while a run
        // goes.
        requestClose();
        return 0;
    default:
        if (msg == fftDoneMessage) {
            finished(static_cast<uint64_t>(wParam));
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    }
}
