#pragma once
// The FFT window: the plot to transform, the way to bring the x range to a
// transform length (four methods with their step counts), Run, Stop and
// Cancel, and the progress of a run. The transform runs on a worker; Stop
// ends the run at once (the worker's late result is dropped) and the window
// refuses to close while a run goes.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grafvue/core/fft_transform.h"
#include "grafvue/core/fft_window_setup.h"
#include "grafvue/core/plot_window_model.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/sys/worker_thread.h"

constexpr unsigned FftRunMessage = 13024;    // to the owner: wParam the plot's row, lParam N
constexpr unsigned FftClosedMessage = 13025; // to the owner
constexpr int FftPlotListId = 1024;
constexpr int FftMethodId = 1124; // to 1127
constexpr int FftRunId = 1224, FftStopId = 1225, FftCancelId = 1226;
constexpr plat::Colorref FftProgressColour = plat::rgb(245, 120, 16);

class FftWindow : public plat::Window {
  public:
    // Mode 0 in the viewer; 1 the compact mode (controls hidden, no Cancel,
    // only the total steps shown).
    FftWindow(plat::Window* owner, int mode, plat::Colorref background);
    ~FftWindow() override;

    // The window of the viewer ("FFT ver 1.0", shown); the compact mode's
    // caller gives its own title, rectangle and visibility.
    bool createWindow(const char* title = nullptr, const plat::Rect* rect = nullptr, bool visible = true);
    // The transform of `n` values on the calling thread, as a run does it
    // (plan, transform, 2 / n scaling) with the step counts shown: 0 done,
    // -1 no memory.
    int runHere(const double* x, int64_t n, std::complex<double>* out);
    // The range and the record's sample count: lengths, texts, methods.
    void setup(int32_t first, int32_t end, int32_t limit);
    // The names of the set's plots; -1 for the plots that are not valid
    // (not offered). `selected` is the row chosen at first.
    void fillPlotList(const std::vector<std::string>& names, const std::vector<bool>& usable, int selected);
    int selectedPlot() const { return selected_; }
    // The checked method (3 when none).
    int method() const;
    const FftWindowSetup& current() const { return setup_; }

    // Runs the transform of `input` on a worker; `done` gets the result (0
    // done, 1 stopped, -1 memory) on the GUI thread, with the spectrum when
    // it worked. Nothing is told for a run that Stop ended: Stop itself
    // reports 1 at once.
    void run(FftInput&& input,
             std::function<void(int, FftInput&&, std::vector<std::complex<double>>&&)> done);
    bool running() const { return job_ != nullptr; }
    // The owner's answer to a run: 0 closes, -1 shows the memory box, 1 stays.
    void runResult(int result);

    // As the user's clicks do.
    void clickRun();
    void clickStop();
    void choosePlot(int row);
    void showPlotList();
    bool onCommand(int id); // false: not one of the window's commands
    void showProgress();
    void checkMethod(int m);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    struct Job;
    void paint();
    void requestClose();
    void setRunning(bool on);
    void updatePlotButton();
    void finished(uint64_t serial);

    plat::Window* owner_;
    plat::WindowId ownerId_;
    int mode_;
    plat::Colorref background_;
    FftWindowSetup setup_;
    std::vector<std::string> names_;
    std::vector<bool> usable_;
    int selected_ = -1;
    plat::Button plotButton_;
    std::array<plat::Button, 4> methods_;
    plat::Button runButton_, stopButton_, cancelButton_;
    std::shared_ptr<Job> job_;
    uint64_t serial_ = 0;
    std::vector<std::pair<uint64_t, std::unique_ptr<plat::WorkerThread>>> workers_; // by run serial
    int shownPercent_ = -1;
};
