// A printl command from the simulated controller to the interpreter: the
// slave pushes a message whose record carries the printl-command flag over
// the pseudo-terminal, the receive thread stores it, the store posts 13034 to
// a real window, and that window's handler runs the line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comm/printl.h"
#include "comm/ui/my_xnr.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "tests/comm/comhand_support.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr unsigned E2ePrintlMessage = 13034;
constexpr int E2eWaitMs = 5000;
constexpr int E2eMessagesShownKind = 22; // the statistics kind every shown message counts

class E2ePrintlWindow : public plat::Window, public TermOutput {
  public:
    ~E2ePrintlWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg == E2ePrintlMessage && net != nullptr)
            net->printlStore().dispatch(static_cast<int>(w), *this);
        return defWindowProc(msg, w, l);
    }
    void printLine(const char* text, uint32_t, int) override { printed.push_back(text); }
    XnrAnswerRouter* net = nullptr;
    std::vector<std::string> printed;
};

} // namespace

TEST(PrintlEndToEndTest, ASlavePushReachesTheInterpreterBy13034) {
    plat::ensureGuiApp();
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    // Message 4 of slave 0 is a printl command; message 1 is plain text.
    xnrfix::writeLines(
        root + "X/prog/user_.msg",
        {"2 00000001 00000002 0000000a 0000000b \"Axis %d at %d\"", "0 00000105 00000000 \"plain\"",
         "1 00000007", "12 1 2 3 4 5 6 7 8 9 10 \"eight args\"", "0 80000000 00000000 \"msgdir from_slave\""},
        false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    sim::PtyServer pty(engine, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM7", pty.path().c_str(), 1);

    E2ePrintlWindow window;
    plat::CreateParams p;
    p.title = "printl";
    ASSERT_TRUE(window.create(p));
    auto net = std::make_unique<myXNR>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    window.net = net.get();
    ComSetupRecord s = fastSetup(ModeRs232);
    s.comPort = 7;
    net->applyComSetup(s);
    ASSERT_EQ(net->openCommunication(), 0);

    // Switched off: the push is dropped without a count.
    engine.pushMessage(0, 4, {});
    engine.pushMessage(0, 1, {});
    ASSERT_TRUE(plat::processEventsUntil(
        [&] { return net->requestStats().counter(E2eMessagesShownKind) >= 2; }, E2eWaitMs));
    EXPECT_EQ(net->printlStore().lost(), 0);

    net->printlStore().setFileStore(true, window.id(), E2ePrintlMessage);
    engine.pushMessage(0, 1, {}); // plain text: not a command
    engine.pushMessage(0, 4, {});
    ASSERT_TRUE(plat::processEventsUntil([&] { return !window.printed.empty(); }, E2eWaitMs));
    EXPECT_EQ(window.printed, (std::vector<std::string>{"message dir set to: from_slave/"}));
    EXPECT_EQ(net->printlStore().interpreter()->messageDir(), "from_slave/");
    net.reset();
    pty.close();
}
