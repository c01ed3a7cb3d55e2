// The start against a network that does not answer yet. The test holds the
// serial line between KESTRA and simctl: until it lets go, every request
// waits unanswered, so the first session's scan of the network is provably
// still running. Meanwhile the main window is up and its thread serves the
// user: a posted command is carried out and the scan's progress window is
// shown. Once the line passes the bytes, the scan ends and the start
// finishes as before: the slaves' firmware was read, then the controller list
// is filled. Closing the window while the scan waits ends the program cleanly.
// (How late the GUI thread's timer comes meanwhile is measured by
// bench/start_up_bench.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "comm/firmware_verify.h"
#include "comm/ui/my_xnr.h"
#include "kestra/main_window_command_ids.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"

using namespace kestratest;

namespace {

constexpr const char* ScanProgressTitle = "Verify XNR data base";

void makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// KESTRA's serial port: a pseudo-terminal whose other side the test holds.
// Until release() the bytes KESTRA sends are kept and nothing answers; then
// the kept bytes and everything after pass both ways between KESTRA and
// simctl's own pseudo-terminal.
class HeldLine {
  public:
    explicit HeldLine(const std::string& simPty) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        // Our own hold of KESTRA's side: the master reads no hang-up before
        // KESTRA opens the port or after it closes it.
        hold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        sim_ = ::open(simPty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (hold_ < 0 || sim_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
        makeRaw(hold_);
        makeRaw(sim_);
        path_ = name;
        thread_ = std::thread([this] { relay(); });
    }
    ~HeldLine() {
        if (thread_.joinable()) {
            tell('q');
            thread_.join();
        }
        for (int fd : {master_, hold_, sim_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    HeldLine(const HeldLine&) = delete;
    HeldLine& operator=(const HeldLine&) = delete;

    // Empty when the line could not be made.
    const std::string& path() const { return path_; }
    // KESTRA has sent something that waits for an answer.
    bool holding() const { return kept_.load() > 0 && !released_.load(); }
    void release() {
        released_.store(true);
        tell('r');
    }

  private:
    void tell(char c) { [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1); }

    void relay() {
        std::vector<uint8_t> kept;
        bool passing = false;
        pollfd p[3] = {{master_, POLLIN, 0}, {sim_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(p, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            uint8_t buf[512];
            if ((p[2].revents & POLLIN) != 0) {
                char c = 0;
                if (::read(wake_[0], &c, 1) != 1 || c == 'q') return;
                passing = true;
                // simctl hears the line at the speed KESTRA set.
                termios t{};
                if (::tcgetattr(hold_, &t) == 0) ::tcsetattr(sim_, TCSANOW, &t);
                writeAll(sim_, kept.data(), kept.size());
            }
            for (int k = 0; k < 2; ++k) {
                if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::read(p[k].fd, buf, sizeof buf);
                if (n <= 0) {
                    p[k].fd = -1; // that side is gone
                } else if (k == 1) {
                    writeAll(master_, buf, static_cast<size_t>(n));
                } else if (passing) {
                    writeAll(sim_, buf, static_cast<size_t>(n));
                } else {
                    kept.insert(kept.end(), buf, buf + n);
                    kept_.store(kept.size());
                }
            }
        }
    }

    int master_ = -1;
    int hold_ = -1;
    int sim_ = -1;
    int wake_[2] = {-1, -1};
    std::string path_;
    std::atomic<size_t> kept_{0};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

bool scanProgressShown() {
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == ScanProgressTitle) return true;
    return false;
}

// The threads of this process, but for Qt's pool (it starts its threads when
// first used and keeps them a while).
int ownThreads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        n += readText(task.path().string() + "/comm") != "Thread (pooled)\n" ? 1 : 0;
    return n;
}

class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The offscreen screen is smaller than the main window's minimum size.
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        db = copyDemoDb(tmp.path(), {});
        sim = std::make_unique<SimctlProcess>(std::vector<std::string>{"--db", db});
        ASSERT_FALSE(sim->pty().empty());
        line = std::make_unique<HeldLine>(sim->pty());
        ASSERT_FALSE(line->path().empty());
        writeSettings(tmp.path(), db, line->path());
        firmwareVerifyEnabled = true;
    }
    void TearDown() override {
        firmwareVerifyEnabled = false;
        plat::setScreenRects(std::nullopt);
    }

    // Starts the program and waits until its scan waits on the held line
    // with the window up.
    void startHeld(myapp& app) {
        ASSERT_TRUE(app.InitInstance());
        ASSERT_TRUE(app.mainFrame()->alive());
        ASSERT_TRUE(plat::processEventsUntil([&] { return line->holding() && scanProgressShown(); },
                                             kestratest::WaitMs));
        ASSERT_TRUE(app.network()->sessionScanRunning());
        EXPECT_FALSE(app.startComplete());
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;
    std::unique_ptr<HeldLine> line;
};

} // namespace

TEST_F(StartUpTest, TheWindowServesTheUserWhileTheScanWaitsAndTheStartEndsAfterIt) {
    myapp app("kestra", "0");
    startHeld(app);
    ASSERT_FALSE(HasFatalFailure());
    myXNR* net = app.network();

    // A command the user gives now is carried out while the scan still waits;
    // what the start does after the scan has not begun.
    plat::postMessage(app.mainFrame()->id(), plat::WmCommand, CmdComStatus, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return net->statusWindow() != nullptr; }, kestratest::WaitMs));
    EXPECT_TRUE(line->holding());
    EXPECT_TRUE(net->sessionScanRunning());
    EXPECT_FALSE(app.startComplete());
    EXPECT_EQ(net->statusCount(StatVerifyErrors), 0u);
    EXPECT_EQ(app.mainFrame()->controllerList->count(), 0);

    line->release();
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, kestratest::WaitMs));
    EXPECT_FALSE(net->sessionScanPending());
    EXPECT_FALSE(scanProgressShown());
    // Both slaves answered the scan and were compared with the database
    // (the demo's slaves run its load images: nothing differs), and only then
    // was the controller list filled.
    for (int slave : {0, 1}) {
        SCOPED_TRACE(slave);
        const FirmwareCheckResult result = net->firmwareResult(slave);
        EXPECT_STREQ(result.notRespondText, "");
        EXPECT_NE(result.slaveBlocks[0].checksum, 0u) << "the slave's attribute block was read";
    }
    EXPECT_EQ(net->statusCount(StatVerifyErrors), 0u);
    EXPECT_EQ(app.mainFrame()->controllerList->count(), 2);
    EXPECT_EQ(closeApp(app), 0);
}

// The user closes the window while the scan waits: the closed link ends the
// scan at once, its worker is joined, its progress window goes, and the rest
// of the start never runs on the deleted network object.
TEST_F(StartUpTest, ClosingTheWindowDuringTheScanEndsTheProgramCleanly) {
    myapp app("kestra", "0");
    const int threadsBefore = ownThreads();
    startHeld(app);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(closeApp(app), 0);
    // The driver's threads and the scan's worker are gone with it.
    EXPECT_LE(ownThreads(), threadsBefore);
    EXPECT_FALSE(app.startComplete());
    EXPECT_FALSE(scanProgressShown());
    // What the scan's worker posted before it ended finds nothing to act on.
    plat::processEvents();
    EXPECT_FALSE(app.startComplete());
}

// The user closes only the link while the scan waits: the scan ends with it,
// and the rest of the start still runs on the window that goes on.
TEST_F(StartUpTest, DisconnectingDuringTheScanStillEndsTheStart) {
    myapp app("kestra", "0");
    startHeld(app);
    ASSERT_FALSE(HasFatalFailure());
    plat::postMessage(app.mainFrame()->id(), plat::WmCommand, CmdDisconnect, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, kestratest::WaitMs));
    EXPECT_FALSE(app.network()->isOpen());
    EXPECT_FALSE(app.network()->sessionScanPending());
    EXPECT_FALSE(scanProgressShown());
    EXPECT_EQ(app.mainFrame()->controllerList->count(), 2);
    EXPECT_EQ(closeApp(app), 0);
}
