#pragma once
// The EtherCAT master's terminal "Etercat ver 1.155": every line the master
// prints lands here (from any thread, through the terminal's print ring), and
// its command line offers the master's service operations: raw reads and
// writes, initialisation, diagnostics, EEPROM and the loopback test. Its
// distributed-clock panel above the text shows each slave's clock counter,
// system time, their differences to slave 0 and the line delays; a 100 ms
// timer copies slave 0's system time into all slaves while clock sync is on.
// GUI thread, except EcatTerminalSink::print.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "comm/ecat_io.h"
#include "comm/ui/terminal.h"
#include "platform/gui/menu.h"

class EtcMaster;

constexpr const char* EtcWinTitle = "Etercat ver 1.155";
constexpr const char* EtcWinStateFile = "ectest.sav";
constexpr plat::Colorref EtcWinBackground = plat::rgb(235, 200, 205);
constexpr unsigned EtcCmdClockSync = 1124;
constexpr unsigned EtcCmdPanel = 1125;
constexpr unsigned EtcCmdResetDiff = 1126;
constexpr unsigned EtcWinTimer = 0;
constexpr int EtcPanelRows = 7;
constexpr int EtcPanelSlaves = 32;
constexpr int EtcPanelShownHeight = 147;
constexpr int EtcPanelHiddenHeight = 2;

// Where a master prints before and while its terminal exists: lines that come
// before the window are kept (the last 200) and handed over when it attaches.
class EcatTerminalSink {
  public:
    // Any thread.
    void print(const std::string& text, uint32_t rgb);
    // A print function for the master that keeps the sink alive.
    static EcatPrintFn printerOf(std::shared_ptr<EcatTerminalSink> sink);
    void attach(TermOutput* out);
    void detach() { attach(nullptr); }
    static std::shared_ptr<EcatTerminalSink> make() { return std::make_shared<EcatTerminalSink>(); }

  private:
    std::mutex mutex_;
    TermOutput* out_ = nullptr;
    std::deque<std::pair<std::string, uint32_t>> backlog_;
};

// The "%I64d" text of a system time split in the panel's two rows: the last
// 9 characters go to L and the rest to M; 9 or fewer all go to L.
void etcSplitClock(int64_t value, std::string& upper, std::string& lower);
// The terminal's number reader: "0x" hexadecimal, else decimal.
long etcNumber(const std::string& word);

class EtcWin : public TermCom {
  public:
    explicit EtcWin(EtcMaster& master);
    ~EtcWin() override;

    // The terminal window, its state from "ectest.sav", the print ring
    // (200 lines, 50 ms), the "&Options" menu and the 100 ms timer.
    bool open();
    EtcMaster& master() { return master_; }

    void runCommand(int id) override;
    void onFunctionKey(plat::LParam keyData) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // The timer's work: clock sync, and the panel's reads at its tenth tick.
    void onClockTimer();
    void setClockSync(bool on);
    bool clockSync() const { return clockSync_; }
    void showPanel(bool on);
    int panelHeight() const { return panelShown_ ? EtcPanelShownHeight : EtcPanelHiddenHeight; }
    // F4: the clock differences read 0 from the next update on.
    void resetClockDiff();
    // Reads the counters and times of every slave into the panel's texts.
    void readClocks();
    const std::string& cell(int slave, int row) const {
        return cells_[static_cast<size_t>(slave)][static_cast<size_t>(row)];
    }

  private:
    void drawPanel(plat::Dc& dc);
    void layoutText();
    void syncMenu();

    EtcMaster& master_;
    plat::Menu bar_;
    plat::Menu options_;
    bool panelShown_ = false;
    bool clockSync_ = true;
    int tick_ = 0;
    std::array<int32_t, EtcPanelSlaves> counter_{};
    std::array<int32_t, EtcPanelSlaves> reference_{};
    std::array<int64_t, EtcPanelSlaves> systemTime_{};
    std::array<std::array<std::string, EtcPanelRows>, EtcPanelSlaves> cells_{};
};
