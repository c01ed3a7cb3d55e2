// The main program's network object with real windows: answers of tagged
// requests to the simulated network reach a capturing window by their tag,
// the window takes them from the answer ring as the main window does, a moved
// tag base turns late answers into harmless stale ones, and a window that
// falls behind loses the newest answers, never a stored one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "comm/progress_window.h"
#include "comm/relay_net.h"
#include "comm/ui/my_xnr.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "tests/comm/comhand_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

// Reads go from the network object through a pseudo-terminal to a simulated slave, and their
// answers come back as messages to the capture window, which fetches the data from the answer
// ring. The fixture connects this chain once per test, and the tests differ in when they let the
// window run. Waiting with processEventsUntil delivers messages as they come; waitUntil leaves
// them queued, so that answers pile up in the ring. The relay test adds a second driver that sends
// its request over a local socket.
constexpr int WaitMs = 5000;
constexpr int IoSlave = 1;
constexpr uint32_t DoutAddr = 0x2030; // slave 1 "dout"

// Takes every announced answer at once, as the main window's handler does.
class CaptureWindow : public plat::Window {
  public:
    ~CaptureWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        // The window exists before the network object does, so the pointer is tested before it is
        // used.
        if (msg == MsgAnswer && net != nullptr) {
            AnswerRingEntry e;
            int index = -1;
            // On success the widget index and the answer's first word are kept. A refused tag
            // counts as stale, and its entry is not read.
            if (net->takeAnswer(static_cast<uint32_t>(w), static_cast<int>(l), e, index))
                taken.push_back({index, getFrameWord32(e.payload.data())});
            else
                ++stale;
        } else if (msg >= 1024) {
            // Messages from 1024 up are application messages; keeping them lets tests look for
            // value answers and the link-opened notice.
            other.push_back({msg, w});
        }
        return defWindowProc(msg, w, l);
    }
    // Borrowed from the fixture, which sets it as soon as the network object is made.
    XnrAnswerRouter* net = nullptr;
    std::vector<std::pair<int, uint32_t>> taken; // widget index, value
    std::vector<std::pair<unsigned, plat::WParam>> other;
    int stale = 0;
};

// Supplies the network object with the capture window's id and the slave in use. The other windows
// are reported as 0 and the notifications do nothing, since no test here looks at them.
class MainLink : public MainParLink {
  public:
    explicit MainLink(XnrWindowId id) : id_(id) {}
    XnrWindowId windowId() const override { return id_; }
    XnrWindowId stateWordWindow() const override { return 0; }
    int stateWordWindowCount() const override { return 0; }
    XnrWindowId taskListWindow() const override { return 0; }
    int currentSlave() const override { return IoSlave; }
    void requestStateRefresh() override {}
    void updateTitle() override {}
    void notifyLoaders() override {}
    void logControllerMessage(const std::string&) override {}
    void onLinkLost() override {}
    void restartRequestNumbering() override {}
    void taskListReply(int, int, std::span<const uint8_t>, int) override {}

  private:
    XnrWindowId id_;
};

class MyXnrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::string error;
        // Simulator and driver read the same database folder, so they agree on slaves and
        // addresses.
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        pty = std::make_unique<sim::PtyServer>(*engine, false);
        ASSERT_EQ(pty->open(), 0);
        ::setenv("COM7", pty->path().c_str(), 1);

        plat::CreateParams p;
        p.title = "answers";
        ASSERT_TRUE(window.create(p));
        // The link copies the window id in its constructor, so the window has to be created first.
        link = std::make_unique<MainLink>(window.id());
        net = std::make_unique<myXNR>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        window.net = net.get();
        net->setMainWindow(link.get());
        ComSetupRecord s = fastSetup(ModeRs232);
        // Port 7 pairs with the COM7 variable set above, which holds the pseudo-terminal's path.
        s.comPort = 7;
        net->applyComSetup(s);
        ASSERT_EQ(net->openCommunication(), 0);
        // A known value in the simulated slave, which the reads must bring back.
        engine->write32(IoSlave, DoutAddr, 0xCAFE0001);
    }
    void TearDown() override {
        // The network object goes first, while the pseudo-terminal, the link and the window it
        // works with still exist.
        net.reset();
        pty->close();
    }
    // Queues n reads of "dout" tagged base + first..
    void sendReads(uint32_t base, int first, int n) {
        for (int i = first; i < first + n; ++i) {
            ComFrame f{};
            buildReadFrame(f, DoutAddr, IoSlave, true);
            // The tag is the base plus the loop index, so sendReads(base, 7, 1) queues one read
            // tagged base + 7. Zero means the request was accepted.
            ASSERT_EQ(net->putwait(f, base + static_cast<uint32_t>(i), ReqTagged, {}, nullptr, nullptr, false,
                                   false),
                      0);
        }
    }
    // True once no tagged request is pending. The answers may still lie in the ring, which is why
    // callers also look at answersWaiting or droppedAnswers.
    bool answered() const { return net->pendingOfMode(ReqTagged) == 0; }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::PtyServer> pty;
    CaptureWindow window;
    std::unique_ptr<MainLink> link;
    std::unique_ptr<myXNR> net;
};

TEST_F(MyXnrTest, AnswersReachTheWindowByTheirTag) {
    sendReads(net->requestIdBase(), 0, 10);
    sendReads(TagValueFirst, 100, 1); // a value answer: message 4124
    auto valuePosts = [&] {
        return std::count_if(window.other.begin(), window.other.end(),
                             [](const auto& m) { return m.first == 4124; });
    };
    // Ring answers and the value answer are awaited together, as they arrive by different
    // messages.
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return window.taken.size() == 10 && valuePosts() == 1; }, WaitMs));
    // The widget index is the tag minus the base, so ten reads give 0 to 9 in the order they were
    // sent.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(window.taken[static_cast<size_t>(i)], std::make_pair(i, 0xCAFE0001u));
    }
    EXPECT_NE(
        std::find(window.other.begin(), window.other.end(), std::make_pair(4124u, plat::WParam{0xCAFE0001u})),
        window.other.end());
    EXPECT_NE(std::find(window.other.begin(), window.other.end(),
                        std::make_pair(unsigned{MsgLinkOpened}, plat::WParam{0})),
              window.other.end());
    EXPECT_EQ(window.stale, 0);
    EXPECT_EQ(net->answersWaiting(), 0);
}

TEST_F(MyXnrTest, MovingTheTagBaseMakesStaleAnswersHarmless) {
    // Kept before nextMessageRing moves the base, since the first five reads carry tags of this
    // range.
    const uint32_t old = net->requestIdBase();
    sendReads(old, 0, 5);
    // This wait does not run the window's messages, so the five answers stay in the ring.
    ASSERT_TRUE(waitUntil([&] { return answered() && net->answersWaiting() == 5; }));
    net->nextMessageRing(); // before the window saw any of them
    // A new value tells answers of the second range from those of the first.
    engine->write32(IoSlave, DoutAddr, 0xBEEF0002);
    sendReads(net->requestIdBase(), 0, 5);
    // Five old answers are refused and five new ones taken, ten announcements in total.
    ASSERT_TRUE(plat::processEventsUntil([&] { return window.stale + window.taken.size() == 10; }, WaitMs));
    EXPECT_EQ(window.stale, 5);
    ASSERT_EQ(window.taken.size(), 5u);
    for (const auto& [index, value] : window.taken)
        EXPECT_EQ(value, 0xBEEF0002u) << "only answers of the new range reach widgets, index " << index;
    // The refused answers do not stay behind as occupied ring entries.
    EXPECT_EQ(net->answersWaiting(), 0);
}

TEST_F(MyXnrTest, AWindowFallingBehindLosesTheNewestAnswersOnly) {
    const uint32_t base = net->requestIdBase();
    sendReads(base, 0, AnswerRingEntries + 3);
    // The window is not run here, so nothing leaves the ring: it fills up, and the three reads
    // beyond its size are counted as dropped.
    ASSERT_TRUE(waitUntil([&] { return answered() && net->droppedAnswers() == 3; }));
    EXPECT_EQ(net->answersWaiting(), AnswerRingEntries);
    ASSERT_TRUE(plat::processEventsUntil([&] { return window.taken.size() == AnswerRingEntries; }, WaitMs));
    for (int i = 0; i < AnswerRingEntries; ++i)
        ASSERT_EQ(window.taken[static_cast<size_t>(i)].first, i) << "stored in order, none written over";
    EXPECT_EQ(window.stale, 0);
    // Room again: the next answer is stored and delivered.
    sendReads(base, 7, 1);
    // The window has emptied the ring by now, so this read, tagged base + 7, finds room.
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return window.taken.size() == AnswerRingEntries + 1; }, WaitMs));
}

// The visible top-level window titled `title`, or null.
QWidget* myXnrTopLevel(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

// Saving the log and the EtherCAT EEPROM transfers show the toolkit's
// progress window, centred on the screen, while they run.
TEST_F(MyXnrTest, LongOperationsShowTheToolkitsProgressWindow) {
    // A fixed screen makes the centred position predictable: (1000 - 400) / 2 = 300 and (800 -
    // 100) / 2 = 350.
    plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1000, 800}});
    auto progress = openProgressWindow("save: x.log", 1000, 400, 100);
    ASSERT_NE(progress, nullptr);
    progress->step(1000);
    const QWidget* shown = myXnrTopLevel("save: x.log");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->frameGeometry().topLeft(), QPoint(300, 350)); // 400 x 100 centred
    progress.reset();
    // Releasing the object takes the window off the screen; the search skips hidden widgets.
    EXPECT_EQ(myXnrTopLevel("save: x.log"), nullptr);
    // Drops the fixed screen again, so that it does not carry over into later tests.
    plat::setScreenRects(std::nullopt);
}

TEST_F(MyXnrTest, ASecondObjectFindsTheToolkitMade) {
    int w = 0, h = 0;
    toolkitScreenSize(w, h);
    EXPECT_GT(w, 0);
    // Built while the fixture's object is alive, with save files of its own. The unchanged screen
    // size shows that the toolkit setup survives a second object.
    auto second = std::make_unique<myXNR>(false, "", root, dir.file("com2.sav"), dir.file("wddb2.sav"));
    int w2 = 0, h2 = 0;
    toolkitScreenSize(w2, h2);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(w2, h2));
}

} // namespace

namespace {

// The local relay's setup window: on which thread the relay's requests end.
class MyXnrRelaySetupSink : public ComStatusSink {
  public:
    // Runs on whichever thread posts the status, so the list is guarded and the thread's id is the
    // thing recorded. Messages other than 3024 are left out.
    void postStatus(uint32_t message, intptr_t) override {
        if (message != 3024) return;
        std::lock_guard g(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so the caller can read it while posts go on.
    std::vector<std::thread::id> seen() {
        std::lock_guard g(mutex);
        return threads;
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

} // namespace

// A remote station's request is carried out on the GUI thread through the
// relay terminal's message, not on the client's receive thread.
TEST_F(MyXnrTest, RemoteRequestsOfTheLocalRelayRunOnTheGuiThread) {
    const std::string secret = dir.file("relay.key");
    { std::ofstream(secret) << "window relay secret\n"; }
    ::chmod(secret.c_str(), 0600);
    test::ScopedEnv secretFile{RelaySecretSetting, secret};
    // The relay terminal keeps its state in the settings directory.
    test::ScopedEnv settings{"XNR_SAV", dir.path()};
    // The network object holds this local's address until forgetSetupWindow at the end of the
    // test.
    MyXnrRelaySetupSink sink;
    net->setSetupWindow(&sink, false);
    // Port 0 lets the system pick a free port, which is read back below for the client.
    ASSERT_EQ(net->openLocalNet(0), 0);
    const uint16_t port = net->localNetSocket()->localPort();
    // Plays the remote station, with its own save files so that it does not share the fixture's.
    TestDriver b(1, "", root, dir.file("b.sav"), dir.file("bwd.sav"));
    b.applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(b.openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(plat::processEventsUntil(
        [&] { return b.remoteNet() != nullptr && b.remoteNet()->verified() && b.remoteRelayConnected(); },
        WaitMs));
    // Starting from the active setup and changing one number makes the request's arrival easy to
    // recognise.
    ComSetupRecord r = net->activeSetup();
    r.ipPort = 4777;
    b.sendRemoteRequest(RelayRequestSetup{RelayApplySetup, r});
    // Events must run here, because the request is carried out by a message on this thread.
    ASSERT_TRUE(plat::processEventsUntil([&] { return net->activeSetup().ipPort == 4777; }, WaitMs));
    ASSERT_EQ(sink.seen().size(), 1u);
    // The test's own thread runs the event loop, so its id stands for the GUI thread.
    EXPECT_EQ(sink.seen()[0], std::this_thread::get_id());
    // The client leaves first, then the relay closes, and the sink is detached before it goes out
    // of scope.
    b.closeRemoteNet();
    net->closeLocalNet();
    net->forgetSetupWindow(false);
}
