// The start against controllers that do not answer: the first session's scan
// of the network waits for every slave, and the main window keeps answering
// meanwhile. A timer on the GUI thread is the probe: no tick may come more
// than 100 ms late while the scan runs. The start then completes as before:
// the controller list filled from the database, the verification window
// listing the slaves that did not answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "comm/firmware_verify.h"
#include "comm/ui/my_xnr.h"
#include "firmware/firmware_windows.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"

using namespace kestratest;

namespace {

constexpr auto ProbePeriod = std::chrono::milliseconds(20);
constexpr auto MaxLate = std::chrono::milliseconds(100);
// Only a start that never ends reaches it.
constexpr int StartBoundMs = 300000;

// A network of `slaves` slaves of one normal-addressed core type, so each
// has flash areas whose attribute blocks the verification reads.
std::string writeNetwork(const std::string& parent, int slaves) {
    const std::string root = parent + "/net/";
    std::vector<std::string> lines{"// silent network"};
    for (int k = 0; k < slaves; ++k)
        lines.push_back("X " + std::to_string(k));
    xnrfix::writeLines(root + "system.xnr", lines, false);
    xnrfix::writeLines(root + "X/X.vrs", xnrfix::xVariables(), false);
    return root;
}

// A pseudo-terminal nobody reads or writes on the other side.
struct SilentTerminal {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string path;
    SilentTerminal() {
        char name[128] = {};
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, name, sizeof name) == 0)
            path = name;
    }
    ~SilentTerminal() { ::close(master); }
};

using ProbeClock = std::chrono::steady_clock;

// The GUI thread's lateness: the gaps between ticks, beyond the period, of
// consecutive ticks that both came while `during` held.
class LatenessProbe {
  public:
    explicit LatenessProbe(std::function<bool()> during) : during_(std::move(during)) {
        timer_.setInterval(static_cast<int>(ProbePeriod.count()));
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    ProbeClock::duration worst() const { return worst_; }
    int gaps() const { return gaps_; }

  private:
    void tick() {
        const auto now = ProbeClock::now();
        const bool during = during_();
        if (during && lastDuring_) {
            worst_ = std::max(worst_, now - last_ - ProbePeriod);
            ++gaps_;
        }
        last_ = now;
        lastDuring_ = during;
    }
    std::function<bool()> during_;
    QTimer timer_;
    ProbeClock::time_point last_;
    bool lastDuring_ = false;
    ProbeClock::duration worst_{};
    int gaps_ = 0;
};

struct VerifyOn {
    VerifyOn() { firmwareVerifyEnabled = true; }
    ~VerifyOn() { firmwareVerifyEnabled = false; }
};

} // namespace

TEST(StartUpTest, TheWindowAnswersWhileTheScanWaitsForSilentSlaves) {
    SilentTerminal peer;
    ASSERT_FALSE(peer.path.empty());
    struct Case {
        const char* name;
        int slaves;
    };
    const Case cases[] = {
        {"a peer that takes the requests and never answers", 20},
        {"a database of 30 slaves, none answering", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScriptedPrompt prompt;
        test::TempDir tmp;
        writeSettings(tmp.path(), writeNetwork(tmp.path(), c.slaves), peer.path);
        // Short waits per request keep the test short; the scan still waits
        // for every slave, longer than the window takes to come up.
        ComSetupRecord r;
        r.mode = ModeRs232;
        r.comPort = 1;
        r.answerTimeoutMs = 50;
        r.tryAgain = 2;
        r.timeLockMs = 50;
        ASSERT_EQ(saveComSetup(tmp.file("com.sav"), r), 0);
        VerifyOn verify;

        myapp app("kestra", "0");
        ASSERT_TRUE(app.InitInstance());
        // The window is up before the scan has ended, and answers meanwhile.
        ASSERT_TRUE(app.mainFrame()->alive());
        EXPECT_FALSE(app.startComplete());
        // The window's first layout and paint are its own work, not a wait:
        // they are done before the probe starts.
        QCoreApplication::processEvents();
        {
            LatenessProbe probe([&] { return app.network()->sessionScanRunning(); });
            ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, StartBoundMs));
            EXPECT_GT(probe.gaps(), 0);
            EXPECT_LE(probe.worst(), MaxLate);
        }
        // The start completed with the scan's results, as it did before.
        EXPECT_EQ(app.mainFrame()->controllerList->count(), c.slaves);
        EXPECT_NE(firmWindowOf(*app.network()), nullptr);
        EXPECT_EQ(closeApp(app), 0);
    }
}
