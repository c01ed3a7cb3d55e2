// The main window's scope and the commutation window's scope sampling at the
// same time against the simulated network, each opened the way the program
// opens it: every row each one stores holds its own variables' values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/ui/my_xnr.h"
#include "kestra/main_window.h"
#include "mainwin/axis_var_table.h"
#include "scope/core/scope_engine.h"
#include "scope/scope_services.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/kestra_app_support.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/support/quiet_main_par_link.h"
#include "tools/simctl/driver_link.h"
#include "tuning/ui/dcbl_win.h"

namespace {

using xnrfix::varLine;

constexpr uint32_t scopesPosErr = 0x2400, scopesCommand = 0x2404, scopesVelFf = 0x2408, scopesEn = 0x240C;

// Slave 0 "servo" with axis X, the scope's sample clocks and its group
// protocol.
std::string writeScopesDb(const std::string& parent) {
    const std::string root = parent + "/scopes db/";
    xnrfix::writeLines(root + "system.xnr", {"servo 0"}, false);
    xnrfix::writeLines(
        root + "servo/servo.vrs",
        xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                             varLine("status_bak", 0x1004, 4, 2), varLine("guiIsActive", 0x1010, 4, 1),
                             varLine("com_ver15", 0x1014, 4, 1), varLine("fclk", 0x2000, 4, 1),
                             varLine("ecat_fclkl", 0x2004, 4, 1), varLine("simulink_ti", 0x2008, 4, 1),
                             varLine("varscope", 0x2500, 4, 2), varLine("Xpos_err", scopesPosErr, 4, 1),
                             varLine("Xcommand", scopesCommand, 4, 1), varLine("Xvel_ff", scopesVelFf, 4, 1),
                             varLine("Xen", scopesEn, 4, 1), varLine("Xp_i_g", 0x2410, 4, 1)}),
        false);
    xnrfix::writeLines(root + "servo/servo.stt", {"Xdsbl 0 1"}, false);
    xnrfix::writeLines(root + "servo/varlist.h", {"#define SAMPRATE 20000"}, false);
    return root;
}

class MainWindowScopesTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startEngine(writeScopesDb));
        std::unique_ptr<myXNR> opened;
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), opened));
        net = opened.get();
        table.setNetwork(net);
        enterTestDir();
        win = std::make_unique<mywindow>(std::move(opened), &table);
        ASSERT_TRUE(win->Create("kestramain", "scopes", plat::WsOverlappedWindow, {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<QuietMainParLink>(win->id());
        net->setMainWindow(link.get());
        win->fillControllerList(); // as the start-up does: axis X chosen
    }
    void TearDown() override {
        // Closed as the user closes the program: the commutation window and
        // the network object go with it.
        if (win && win->alive()) win->sendMessage(plat::WmClose);
        myXNR* left = win ? win->networkObject() : nullptr;
        if (left != nullptr) left->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
        leaveTestDir();
    }

    myXNR* net = nullptr; // owned by the window, deleted by its close
    std::unique_ptr<mywindow> win;
    std::unique_ptr<QuietMainParLink> link;
};

// Rows stored that do not hold `first` in channel 0 and `second` in channel 1.
int foreignRows(const ScopeEngine& engine, double first, double second) {
    const ScopeTraceRing& ring = engine.ring();
    int n = 0;
    const int stored = ring.wrapped() ? ring.rows() : ring.writeIndex();
    for (int row = 0; row < stored; ++row)
        if (ring.mask(row) != 0x03 || ring.value(0, row) != first || ring.value(1, row) != second) ++n;
    return n;
}

} // namespace

// The commutation window's scope takes the second scope slot: its requests
// must come back to it, not to the main window's scope in the first.
TEST_F(MainWindowScopesTest, MainAndCommutationScopesEachGetTheirOwnSamples) {
    engine->setClock(0, 0, 1);
    engine->write32(0, scopesPosErr, 111);
    engine->write32(0, scopesCommand, 222);
    engine->write32(0, scopesVelFf, 333);
    engine->write32(0, scopesEn, 444);

    ScopeTool* mainScope = win->scope;
    ASSERT_NE(mainScope, nullptr);
    ASSERT_FALSE(mainScope->isSampling());
    mainScope->setChannelName(0, "vel_ff");
    mainScope->setChannelName(1, "en");
    mainScope->toggleRun();
    ASSERT_TRUE(mainScope->isSampling()) << mainScope->statusText();

    // The commutation window starts its scope on "pos_err" and "command".
    win->sendMessage(plat::WmCommand, CmdDcbl, 0);
    ASSERT_NE(win->dcblWindow, nullptr);
    ASSERT_NE(win->dcblWindow->scope(), nullptr);
    auto* dcblScope = dynamic_cast<ScopeTool*>(win->dcblWindow->scope()->client());
    ASSERT_NE(dcblScope, nullptr);
    ASSERT_TRUE(dcblScope->isSampling()) << dcblScope->statusText();

    const ScopeEngine& mainRows = *mainScope->engine();
    const ScopeEngine& dcblRows = *dcblScope->engine();
    EXPECT_TRUE(plat::processEventsUntil(
        [&] { return mainRows.rowsStored() >= 20 && dcblRows.rowsStored() >= 20; }, kestratest::WaitMs))
        << "main " << mainRows.rowsStored() << " rows, commutation " << dcblRows.rowsStored() << " rows";
    mainScope->stop(1);
    dcblScope->stop(1);
    EXPECT_EQ(foreignRows(mainRows, 333.0, 444.0), 0);
    EXPECT_EQ(foreignRows(dcblRows, 111.0, 222.0), 0);
}
