#pragma once
// Shared pieces of the main-window core tests: an axis database written at
// test time, the simulated network behind the controller-network object on
// the in-process link, and an owner window that records what it is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/xnr_answer_router.h"
#include "mainwin/xnr_owner.h"
#include "platform/sys/user_prompt.h"
#include "tests/comm/comhand_support.h"
#include "tests/support/quiet_main_par_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace mwtest {

using namespace comtest;

// Slave 0 "X": normal-addressed core; axis X with most rows, axis Y with en only.
constexpr uint32_t XenAddr = 0x2100;
constexpr uint32_t XenSwAddr = 0x2104;
constexpr uint32_t XdcBlAddr = 0x2108;
constexpr uint32_t XencSgnAddr = 0x210C;
constexpr uint32_t Xenc360Addr = 0x2110;
constexpr uint32_t XePointerAddr = 0x2114;
constexpr uint32_t XvelMaxAddr = 0x2118;
constexpr uint32_t XaccAddr = 0x20002120; // float
constexpr uint32_t VbusAddr = 0x20002124; // float, controller-global
constexpr uint32_t XtstErrAddr = 0x2134;
constexpr uint32_t XtstOffsAddr = 0x2138;
constexpr uint32_t XdccAddr = 0x2130;      // write-protected
constexpr uint32_t XmaxErrAddr = 0x2200;   // array of 8
constexpr uint32_t Xsw1PosAddr = 0x100020; // 16-bit
constexpr uint32_t XtargetAddr = 0x40010;  // 64-bit integer
constexpr uint32_t XjerkAddr = 0x20040020; // 64-bit double
constexpr uint32_t YenAddr = 0x2300;
constexpr uint32_t XStatusAddr = 0x2400; // "status"
constexpr uint32_t XP2pLabel = 0x1000;
constexpr uint32_t SaveToFlashLabel = 0x1100;
// Slave 5 "W": word-addressed core with a 64-bit array of 40 elements.
constexpr int WSlave = 5;
constexpr uint32_t WdAddr = 0x800010;

inline std::string writeAxisDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/axis db/";
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog", "W 5"}, false);
    xnrfix::writeLines(root + "X/X.vrs",
                       xnrfix::sortedLines({
                           varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                           varLine("status_bak", 0x2004, 4, 2),
                           varLine("status", XStatusAddr, 4, 2),
                           varLine("pp", 0x2020, 4, 1),
                           varLine("task_st", 0x2040, 4, 16),
                           varLine("tmask", 0x2050, 4, 16),
                           varLine("Xen", XenAddr, 4, 1),
                           varLine("Xen_sw", XenSwAddr, 4, 1),
                           varLine("Xdc_bl", XdcBlAddr, 4, 1),
                           varLine("Xenc_sgn", XencSgnAddr, 4, 1),
                           varLine("Xenc_360", Xenc360Addr, 4, 1),
                           varLine("Xe_pointer", XePointerAddr, 4, 1),
                           varLine("Xvel_max", XvelMaxAddr, 4, 1),
                           varLine("Xacc", XaccAddr, 4, 1),
                           varLine("Vbus", VbusAddr, 4, 1),
                           varLine("Xtst_ph_err", XtstErrAddr, 4, 1),
                           varLine("Xtst_ph_offs", XtstOffsAddr, 4, 1),
                           varLine("Xdcc", XdccAddr, 0x44, 1),
                           varLine("Xmax_err", XmaxErrAddr, 4, 8),
                           varLine("Xsw1_pos", Xsw1PosAddr, 2, 1),
                           varLine("Xtarget", XtargetAddr, 8, 1),
                           varLine("Xjerk", XjerkAddr, 8, 1),
                           varLine("Yen", YenAddr, 4, 1),
                       }),
                       false);
    // name, bit, kind, attribute, flags (0x80: the state reads inverted)
    xnrfix::writeLines(
        root + "X/X.stt",
        {"Xrun 0 1", "XLL 1 1", "Xflt 3 1", "Xdsbl 5 1 0 80", "Xaspi_bit 7 1", "under_hv 20 1"}, false);
    xnrfix::writeLines(root + "X/prog/user_.lbl", {"SaveToFlash 00001100", "Xp2p 00001000"}, false);
    xnrfix::writeLines(root + "W/W.vrs",
                       xnrfix::sortedLines({varLine(xnrfix::modelId(WordCoreTypeExample), 0x2000, 4, 1),
                                            varLine("Wd", WdAddr, 8, 40)}),
                       false);
    return root;
}

class NullPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard g(mutex);
        posts.push_back({message, wParam, lParam});
        return true;
    }
    struct Post {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::mutex mutex;
    std::vector<Post> posts;
};

// The main window as the network object sees it: answers go to window 1.
using StubMainWindow = QuietMainParLink;

class TestNet : public XnrAnswerRouter {
  public:
    using XnrAnswerRouter::XnrAnswerRouter;
    ~TestNet() override { closeCommunication(); }
};

struct RecordingOwner : XnrOwnerWindow {
    struct Line {
        std::string text;
        uint32_t colour;
    };
    void showTextLine(const std::string& text, uint32_t colour) override { lines.push_back({text, colour}); }
    void showSlaveState(int code, int slave) override { states.push_back({code, slave}); }
    int shownPage() const override { return page; }
    void postToSelf(uint32_t message, uintptr_t w, intptr_t l) override { posts.push_back({message, w, l}); }
    AxisVarTable* axisTable() const override { return table; }
    std::vector<Line> lines;
    std::vector<std::pair<int, int>> states;
    std::vector<NullPoster::Post> posts;
    int page = 0;
    AxisVarTable* table = nullptr;
};

// The simulated network on the in-process link in front of a fresh
// controller-network object loaded from the axis database (or the one a
// test writes instead through writeDb).
class SimNetFixture : public ::testing::Test {
  protected:
    // Writes the database below `parent`; its root directory.
    virtual std::string writeDb(const std::string& parent) { return writeAxisDb(parent); }

    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = writeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        net = std::make_unique<TestNet>(poster, false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord s = fastSetup(ModeRs232);
        s.tryAgain = 1;
        net->applyComSetup(s);
        net->setMainWindow(&mainWindow);
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    }
    void TearDown() override { net.reset(); }

    // The last request of `command` the simulator received, or empty.
    std::vector<uint8_t> lastRequest(int command) const {
        std::vector<uint8_t> out;
        for (const auto& e : engine->log().entries())
            if (sim::isRequestOf(e, command)) out.assign(e.bytes.begin(), e.bytes.end());
        return out;
    }
    // Bytes 1 to L-1 of a request: the frame without its start byte (the
    // driver stamps a sequence there) and sum.
    static std::vector<uint8_t> body(std::span<const uint8_t> frame) {
        if (frame.size() < 3) return {};
        return {frame.begin() + 1, frame.end() - 1};
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    NullPoster poster;
    StubMainWindow mainWindow;
    std::unique_ptr<TestNet> net;
};

} // namespace mwtest
