#pragma once
// The "Math operation" window: two plot lists, the eleven operations with
// the fields of the chosen one, the new plot's name and colour, Create, Close
// and Stop. The computation runs on a worker on copies of its operands; the
// window refuses to close while it runs.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "grafvue/core/math_operation.h"
#include "grafvue/core/plot_window_model.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/sys/worker_thread.h"

constexpr unsigned MathClosedMessage = 3024;                                  // to the owner, wParam 0
constexpr int MathPlot1Id = 1024, MathPlot2Id = 1025, MathOperationId = 1124; // to 1134
constexpr int MathColourId = 1224, MathCreateId = 1225, MathCloseId = 1226, MathStopId = 1227;
constexpr int MathFieldId = 1324; // to 1327
constexpr int MathFitOnlyId = 1330, MathNameId = 1331;

class MathWindow : public plat::Window {
  public:
    // `changed` is called after a plot was added to the set.
    MathWindow(plat::Window* owner, PlotWindowModel& model, std::function<void()> changed);
    ~MathWindow() override;

    bool createWindow();
    // Keeps the chosen rows while they are still plots of the set.
    void fillPlotLists();
    void chooseOperation(int op);
    void choosePlot(int list, int row);
    // "Create": checks, then runs on the worker.
    void createPlot();
    void stop();
    bool running() const { return job_ != nullptr; }

    int operation() const { return operation_; }
    const std::string& message() const { return message_; }
    plat::Colorref messageColour() const { return messageColour_; }
    std::string nameText() const { return name_.text(); }
    void setField(int i, const std::string& text) { fields_[static_cast<size_t>(i)].setText(text); }
    uint32_t colour() const { return colour_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    struct Job;
    void paint();
    void layoutFields();
    void setDefaultName();
    void setRunning(bool on);
    void finished();
    MathRequest request() const;

    plat::WindowId ownerId_;
    PlotWindowModel& model_;
    std::function<void()> changed_;
    MathOperations ops_;
    int operation_ = MathDerived;
    std::array<int, 2> rows_{{-1, -1}};
    uint32_t colour_ = 0;
    std::string message_;
    plat::Colorref messageColour_ = 0;
    std::array<plat::Button, 2> lists_;
    std::array<plat::Button, MathOperationCount> radios_;
    std::array<plat::Edit, 4> fields_;
    plat::Button fitOnly_;
    plat::Edit name_;
    plat::Button colourButton_, createButton_, closeButton_, stopButton_;
    std::shared_ptr<Job> job_;
    plat::WorkerThread worker_;
};
