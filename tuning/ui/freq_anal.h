#pragma once
// The stepped-sine frequency analyser window: the graph window with 40 curve
// slots plus a measurement panel, a 10 ms timer that drives the measurement
// (FreqAnalProtocol) and a lock.
//
// A run moves idle (0) -> step due (1) -> waiting for the controller (2) ->
// step due (next frequency) ... -> idle. Other code starts and stops runs only
// through FreqAnalRunMessage (requestStart / requestStop post it), so the
// controller transactions always run on the window's thread.
//
// Threads: requestStart, requestStop, getStatus and errorText may be called
// from any thread; everything else belongs to the GUI thread. The lock guards
// the run state, the pending request, the result and the message; settings
// given from another thread are stored under it and shown in the fields by
// the window's own thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tuning/core/freq_anal_protocol.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/bode_view.h"
#include "tuning/ui/freq_anal_port.h"

class ProgBar;
class XnrInt;

constexpr int FreqAnalSlots = 40;
constexpr unsigned FreqAnalTimerId = 0;
constexpr unsigned FreqAnalTimerMs = 10;
constexpr const char* FreqAnalSettingsFile = "kestonmapwin.sav";
constexpr const char* FreqAnalUserStopText = "User stop";
constexpr const char* FreqAnalEmptyPlotText = "Empty plot, deleted";
constexpr const char* FreqAnalEndedText = "Frequency analyzing ended successfuly";
constexpr const char* FreqAnalSavedText = "Save to: %s + .fgr successfuly";
constexpr const char* FreqAnalSaveFailText = "Fail to save file: %s";
constexpr const char* FreqAnalTitleFormat = "Freq analyzer junior 1.19 , sl=%ld   %s %s";
constexpr plat::Colorref FreqAnalRed = 255;
constexpr plat::Colorref FreqAnalGreen = 0x006400;
constexpr uint32_t FreqAnalSlotColours[10] = {0x00FF00, 0xFF0000, 0xFF00FF, 0x0000FF, 0xFFFF00,
                                              0x000000, 0x0096FF, 0x1E9B64, 0xFFFFFF, 0x969696};

// Control ids of the measurement panel's buttons.
enum : int {
    FreqIdStart = 21100,
    FreqIdContinue,
    FreqIdSingle,
    FreqIdClearInf,
    FreqIdDelete,
    FreqIdDeleteAll,
    FreqIdStop,
};

// What a requested run is given (kept under the lock until the window's
// thread shows it).
struct FreqAnalSetup {
    double fmin = 0, fmax = 0, step = 0, amplitude = 0;
    std::string signal, input, output;
    int slave = 0, minCycles = 1;
    double idleTime = 0.1, dataTime = 0.1;
    std::string description, file;
};

class FreqAnal : public BodeView {
  public:
    FreqAnal(plat::Window* owner, plat::Colorref background, XnrInt* network, int* aliveFlag);
    ~FreqAnal() override;

    // The graph window and the measurement panel; false on failure.
    virtual bool create(const plat::CreateParams& params);

    // ---- any thread ------------------------------------------------------------------------
    // Stores a run's settings (shown by the window's thread) and marks a
    // request pending with run kind 2. Call with the lock held.
    void setup(const FreqAnalSetup& s);
    // When idle: setup, post FreqAnalRunMessage (0), 0. While a run is
    // active: -1 and FreqAnalBusyText.
    int requestStart(const FreqAnalSetup& s);
    int requestStart(double startHz, double stopHz, double stepHz, double amplitude,
                     const std::string& signal, const std::string& input, const std::string& output,
                     int slave, int minCycles, double idleTime, double dataTime,
                     const std::string& description, const std::string& resultFile);
    // A list run over the points of a points file (the first point to the
    // last, step 0.1, the other settings as given): while a run is active -1
    // and FreqAnalBusyText; a file without points -1 with the reader's
    // message; else setup, post FreqAnalRunMessage (0), 0.
    int startFromPointsFile(const std::string& pointsFile, const FreqAnalSetup& s);
    // Posts FreqAnalRunMessage (1).
    void requestStop();
    // 1 while a request is pending, else the state; the outputs may be null.
    int getStatus(double* frequency, double* progress, int* result, std::string* message);
    // The message of the last operation.
    std::string errorText() const;

    // ---- GUI thread ------------------------------------------------------------------------
    void setSlave(int slave);
    int slaveNumber() const { return slave; }
    void setSignals(const std::string& signal, const std::string& input, const std::string& output,
                    double amplitude, double offset);
    // Start or stop (mode 1 new curve, 2 continue, 0 with single); takes the lock.
    int toggleRun(int mode, int single);
    virtual void showStatus(const std::string& text, plat::Colorref colour);
    void updateControls() override;
    void selectCurve(int index) override;
    virtual void afterRun() {}
    virtual void endOfRun();
    void zeroInjection();
    void refreshTitle();
    // The curve commands.
    void clearInf();
    void deleteSelected();
    void deleteAll();
    int state() const;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // ---- fields ----------------------------------------------------------------------------
    XnrInt* network;
    int requestPending = 0;
    int runKind = 0;
    int plantReady = 0;
    int runCounter = 0;
    int slave = 0;
    int connectionInTitle = 0;
    int wordSlave = 0;
    std::string requestFile;
    double rate = 20000;
    int single = 0;
    double frequency = 0;
    double ratio = 1;
    double amplitude = 0;
    int curveSlot = 0;
    int controlsEnabled = 1;
    int advanced = 0;
    double progressScale = 1.0;
    std::string description;
    std::vector<double> frequencyList;
    int listCount = 0, listIndex = 0, listMode = 0;
    std::string message;
    int result = 0;

    ProgBar* stepBar = nullptr;
    ProgBar* sweepBar = nullptr;
    TextButton* freqField = nullptr;
    TextButton* amplitudeField = nullptr;
    TextButton* offsetField = nullptr;
    TextButton* signalField = nullptr;
    TextButton* inputField = nullptr;
    TextButton* outputField = nullptr;
    TextButton* idleField = nullptr;
    TextButton* dataField = nullptr;
    TextButton* cyclesField = nullptr;
    STRW* statusLabel = nullptr;
    plat::Button* startButton = nullptr;
    plat::Button* continueButton = nullptr;
    plat::Button* singleButton = nullptr;
    plat::Button* clearInfButton = nullptr;
    plat::Button* deleteButton = nullptr;
    plat::Button* deleteAllButton = nullptr;
    plat::Button* stopButton = nullptr;
    int analyserBottom = 0; // below the measurement panel

  protected:
    // The longest signal name (with its axis letters) a derived window fills
    // into the name fields; the panel widens to show it whole. 0: as built.
    int signalNameChars = 0;
    // The run's state, under mutex_.
    mutable std::mutex mutex_;
    int state_ = 0;
    std::unique_ptr<XnrFreqAnalPort> port_; // null without a network
    std::unique_ptr<FreqAnalProtocol> protocol_;

    // The timer's work for one tick (the lock held).
    void onTimerTick();
    void onRunMessage(int stop);
    bool onAnalyserCommand(int id);
    int toggleRunLocked(int mode, int single);
    int startRun(int mode, int single);
    void nextCurveSlot();
    void writeSettings();
    void readSettings();

  private:
    void startPoint();
    void pollPoint();
    void nextPoint();
    void buildPanel();
    void widenPanelForNames();
    void finishRun(bool complete);
    FreqAnalSetup pendingSetup_;
    bool setupToShow_ = false;
    double runMin_ = 0;       // the minimum frequency of the run, for getStatus
    bool panelBuilt_ = false; // created as an analyser: its settings are kept
};
