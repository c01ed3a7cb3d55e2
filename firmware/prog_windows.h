#pragma once
// The loader windows that put programs into a slave: the main and boot DSP
// program loader (MBDPDLG), the FPGA image loader (ALTERADLG), the
// controller-program window (MCPDLG) with the compile-and-load workflow, and
// the auto-load window (AUTOLDLG), which loads, slave after slave, every kind
// whose file on the PC differs from the slave's flash.
//
// GUI thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "firmware/sboot.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "toolkit/ui/text_window.h"

class COMHAND;

constexpr const char* MbdpTitle = "BDP/MDP";
constexpr const char* AlteraTitle = "ALTERA programming";
constexpr const char* KslWindowTitle = "KSL";
constexpr const char* AutoLoadTitle = "Auto load programs";
constexpr int AutoLoadWidth = 675;
constexpr const char* CompileCheckFileName = "ksldetctres.tmp";

// Commands of the loaders' own controls.
enum ProgCommand : int {
    ProgCmd0 = 6032,
    ProgCmd1 = 6033,
    ProgCmd2 = 6034,
    ProgCmd3 = 6035,
    ProgCmd4 = 6036,
    ProgCmd5 = 6037,
    ProgCmd6 = 6038,
    ProgCmd7 = 6039,
};

// A radio button of a loader with its enable mask (as the button strip's).
struct LoaderRadio {
    std::unique_ptr<plat::Button> button;
    uint32_t mask = 0;
};

// What the three file loaders share: the file operations on the file field,
// radio buttons whose masks follow the mode state.
class ProgLoader : public SBOOT, public HelpTargetWindow {
  public:
    using SBOOT::SBOOT;
    // F1 opens the loaders' page.
    HelpTarget helpTarget() const override { return {HelpLoadersPage, ""}; }
    // SBOOT's load / compare / attributes of `kind` with the window's file.
    int loadFile(int kind, bool confirm, bool suspendTraffic);
    int compareKind(int kind, bool codeOnly, bool checkSize);
    void showFileAttributes(int kind);
    void updateControls() override;
    bool radioChecked(int index) const;
    bool radioEnabled(int index) const;
    uint32_t radioMask(int index) const;
    void clickRadio(int index);
    bool bootAccess() const;
    void setBootAccess(bool on);
    // The path a load of `kind` takes: the file field, or the slave's
    // compiled program for the controller program.
    virtual std::string loadPath(int kind);

  protected:
    void addRadio(int index, int id, const std::string& text, int x, int y, uint32_t mask,
                  const std::string& tip, bool first);
    virtual void onOwnCommand(int id) = 0;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    std::array<LoaderRadio, 3> radios_;
};

class MBDPDLG : public ProgLoader {
  public:
    MBDPDLG(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot = nullptr);
    int createControls() override;
    void compareWithFlash() override;
    int selectedKind() const { return selectedRadio == 1 ? 1 : 0; }

  protected:
    void onOwnCommand(int id) override;
};

class ALTERADLG : public ProgLoader {
  public:
    ALTERADLG(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot = nullptr);
    int createControls() override;
    void compareWithFlash() override;
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMsgs,
                    int slaveNamedFile) override;
    void selectImage(int index);
    int selectedKind() const;

  protected:
    void onOwnCommand(int id) override;

  private:
    int image_ = 1;
};

class MCPDLG : public ProgLoader {
  public:
    MCPDLG(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot = nullptr);
    ~MCPDLG() override;
    int createControls() override;
    void compareWithFlash() override;
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMsgs,
                    int slaveNamedFile) override;
    std::string loadPath(int kind) override;
    void compile(int packSources);
    void edit();
    void load();
    void loadAfterCompile(int slave, bool confirm);
    // The slots of "Compare code only" and "Compile no zip".
    int compareCodeSlot() const { return 12; }
    int compileNoZipSlot() const { return 13; }

  protected:
    void onOwnCommand(int id) override;
};

// The log pane of the auto-load window.
class AutoLoadLog : public TextWindow {
  public:
    AutoLoadLog();
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
    // The text of line `line` without trailing blanks.
    std::string lineText(int line) const;
    int count() const { return lines_.lineCount(); }
    // The colour of the character at (line, column).
    plat::Colorref colourAt(int line, int column) const;
};

class AUTOLDLG : public SBOOT, public HelpTargetWindow {
  public:
    // F1 opens the loaders' page.
    HelpTarget helpTarget() const override { return {HelpLoadersPage, ""}; }
    AUTOLDLG(int arg, plat::Colorref background, COMHAND* driver, bool modal, SBOOT** ownerSlot = nullptr);
    ~AUTOLDLG() override;
    int createControls() override;
    void updateControls() override;
    void writeState(std::vector<uint8_t>& data) override;
    std::string readState(const std::vector<uint8_t>& data) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // The start question answered with anything but OK returns that answer.
    int runAutoLoad(bool ask);
    // Ticks the four kinds, runs without asking; the run's error count.
    int runAutoLoadAll(bool compileIfNeeded);
    void userStop();
    void stop();
    void enableKinds();

    int firstSlave = 31;
    int lastSlave = 0;
    int errors() const { return runErrors_; }
    int loaded() const { return loaded_; }
    bool running() const { return running_; }
    AutoLoadLog* log() const { return log_.get(); }
    plat::Button* kindBox(int index) const { return kinds_[static_cast<size_t>(index)].get(); }
    bool confirmLoads() const;

  private:
    void autoLoadStep();
    void startSlave();
    bool slaveNeedsLoads();
    void enterBootMode();
    int loadKind(int index, bool dryRun);
    void report(int kind, const std::string& arg = {});
    void nextSlave();
    void enableIdle(bool idle);
    int doLoadFile(int kind, bool confirm);

    bool modal_;
    int current_ = 31;
    int step_ = 0;
    bool bootNeeded_ = false;
    int runErrors_ = 0;
    int slaveErrors_ = 0;
    int loaded_ = 0;
    bool running_ = false;
    bool compileIfNeeded_ = true;
    int32_t confirm_ = 0;
    std::array<int32_t, 4> kindFlags_{1, 1, 1, 1};
    uint32_t needMask_ = 0;
    std::array<std::unique_ptr<plat::Button>, 4> kinds_;
    std::unique_ptr<plat::Button> compileBox_;
    std::unique_ptr<AutoLoadLog> log_;
};

// ---- the compile-and-load workflow --------------------------------------------------------------
// 1 when the slave has the controller-program variables; otherwise a box
// says why and 0.
int checkKslSupport(COMHAND& driver, int slave);
// -1 no controller program, 1 main source unknown, 0 the compiler started.
int compileSlaveProgram(COMHAND& driver, int slave, int mode);
// Runs the compiler in a checking mode and reads its verdict: the error
// count, 0 without a controller program, -1 when the check file did not come
// in time, -2 without a main source, -3 when it could not be parsed. `log`
// (may be null) gets the lines of the test.
int testCompileNeeded(COMHAND& driver, int slave, AutoLoadLog* log, int mode);
