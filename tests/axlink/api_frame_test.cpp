// The API frame: the dispatcher's codes, posting through a command thread
// (each caller gets its own completion and result), the network objects that
// openXNR creates, and two networks side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "axlink/core/api_frame.h"
#include "axlink_test_support.h"
#include "comm/comm_constants.h"
#include "comm/xnr_database.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "toolkit/save_pass.h"
#include "toolkit/settings.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

// A command thread of plain C++: what the library's GUI thread does, without
// windows.
class FrameTestQueue : public ApiCommandQueue {
  public:
    FrameTestQueue() : worker_([this] { loop(); }) {}
    ~FrameTestQueue() override {
        {
            std::lock_guard g(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    bool runsOnCallingThread() const override { return std::this_thread::get_id() == worker_.get_id(); }

  protected:
    bool deliver(ApiPostedCommand* command) override {
        std::lock_guard g(mutex_);
        if (stop_) return false;
        queue_.push_back(command);
        wake_.notify_all();
        return true;
    }

  private:
    void loop() {
        std::unique_lock g(mutex_);
        while (true) {
            wake_.wait(g, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) break;
            ApiPostedCommand* c = queue_.front();
            queue_.pop_front();
            g.unlock();
            run(c);
            g.lock();
        }
        g.unlock();
        closeQueue();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ApiPostedCommand*> queue_;
    bool stop_ = false;
    std::thread worker_;
};

// Puts the library's GUI thread in place for one scope.
class FrameQueueInstalled {
  public:
    explicit FrameQueueInstalled(ApiCommandQueue* q) { apiLibrary().gui.store(q); }
    ~FrameQueueInstalled() { apiLibrary().gui.store(nullptr); }
};

std::string frameWriteDb(const std::string& parent, const std::string& name, unsigned accAddress) {
    using xnrfix::varLine;
    const std::string root = parent + "/" + name + "/";
    xnrfix::writeLines(root + "system.xnr", {"S 0"}, false);
    xnrfix::writeLines(root + "S/S.vrs",
                       xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                                            varLine("acc", accAddress, 4, 1)}),
                       false);
    return root;
}

TEST(ApiFrameTest, CodesOutsideTheTableGiveCodeMinus1025) {
    const struct {
        int code;
        int result;
    } cases[] = {{1024, -1}, {1053, 28}, {2000, 975}, {0, -1025}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(axlinkDispatch(c.code, nullptr, 0), c.result);
    }
    // The codes that test for a missing object answer code - 1025 without one.
    EXPECT_EQ(axlinkDispatch(ApiShowComStatus, nullptr, 0), 0);
    EXPECT_EQ(axlinkDispatch(ApiKillTvo, nullptr, 0), 3);
    EXPECT_EQ(axlinkDispatch(ApiKillAppl, nullptr, 0), 8);
    EXPECT_EQ(axlinkDispatch(ApiOpenKslDialog, nullptr, 0), 26);
    EXPECT_EQ(axlinkDispatch(ApiGetKslSrc, nullptr, 0), 27);
}

TEST(ApiFrameTest, TheBoxSwitchesSilenceTheDatabaseAndTheVerification) {
    EXPECT_EQ(apiSetMessageBoxes(1, false), 0);
    EXPECT_FALSE(showDbMessageBoxes.load());
    EXPECT_EQ(apiLibrary().verifyBoxes.load(), 1);
    EXPECT_EQ(apiSetMessageBoxes(7, true), 0);
    EXPECT_EQ(apiLibrary().verifyBoxes.load(), 0);
    EXPECT_EQ(apiSetMessageBoxes(0, true), 1);
    EXPECT_TRUE(showDbMessageBoxes.load());
    EXPECT_EQ(apiLibrary().verifyBoxes.load(), 1);
    EXPECT_EQ(apiLibrary().databaseBoxes.load(), 1);
}

TEST(ApiFrameTest, EightThreadsPostingAtOnceEachGetTheirOwnResult) {
    FrameTestQueue queue;
    FrameQueueInstalled installed(&queue);
    constexpr int threads = 8;
    std::vector<int> posted(threads, -5), dispatched(threads, -5);
    std::vector<std::thread> callers;
    std::atomic<int> ready{0};
    for (int i = 0; i < threads; ++i)
        callers.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int round = 0; round < 20; ++round) {
                int result = -5;
                posted[static_cast<size_t>(i)] = postAndWait(2000 + i, nullptr, 0, &result);
                if (result != 975 + i) return;
                dispatched[static_cast<size_t>(i)] = result;
            }
        });
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < threads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[static_cast<size_t>(i)], 1);
        EXPECT_EQ(dispatched[static_cast<size_t>(i)], 975 + i);
    }
}

TEST(ApiFrameTest, AClosedQueueReleasesItsCallersAndRunsNothingMore) {
    auto queue = std::make_unique<FrameTestQueue>();
    queue->closeQueue();
    ApiPostedCommand command;
    command.code = 2000;
    EXPECT_FALSE(queue->postAndWait(command));
    EXPECT_EQ(command.result, 0);
    // Without a GUI thread the dispatcher runs on the caller's thread.
    int result = 0;
    EXPECT_EQ(postAndWait(2001, nullptr, 0, &result), 976);
    EXPECT_EQ(result, 976);
}

class ApiNetworkTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (MXNR* o : made)
            apiDeleteNetwork(o);
        apiLibrary().pendingMode.store(0);
        apiLibrary().pendingId.store(0);
    }
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::vector<MXNR*> made;
};

TEST_F(ApiNetworkTest, OpenXnrMakesTheNewObjectCurrentAndTheModeChoosesItsKind) {
    const std::string root = frameWriteDb(dir.path(), "a", 0x2010);
    MXNR* first = apiOpenNetwork("", root);
    made.push_back(first);
    EXPECT_EQ(apiLibrary().currentNetwork.load(), first);
    EXPECT_EQ(first->active.load(), 1);
    EXPECT_EQ(dynamic_cast<MXNRPCU*>(first), nullptr);

    apiLibrary().pendingMode.store(1);
    apiLibrary().pendingId.store(0x3C);
    MXNR* second = apiOpenNetwork("", root);
    made.push_back(second);
    MXNR* third = apiOpenNetwork("", root);
    made.push_back(third);
    for (MXNR* o : {second, third}) {
        auto* pcu = dynamic_cast<MXNRPCU*>(o);
        ASSERT_NE(pcu, nullptr);
        EXPECT_EQ(pcu->idByte(), 0x3C);
    }
    EXPECT_EQ(first->active.load(), 0);
    EXPECT_EQ(second->active.load(), 0);
    EXPECT_EQ(apiObject(nullptr).get(), third);
    EXPECT_EQ(apiObject(apiNetworkHandle(first)).get(), first);

    // Deleting the current object leaves no current one; the others stay.
    made.pop_back();
    apiDeleteNetwork(third);
    EXPECT_EQ(apiObject(nullptr).get(), nullptr);
    EXPECT_EQ(first->activeSetup().comPort, second->activeSetup().comPort);
}

TEST_F(ApiNetworkTest, TwoNetworksOnTwoSimulatedNetworksBothWork) {
    struct Side {
        std::string root;
        std::vector<sim::SlaveSpec> specs;
        std::unique_ptr<sim::SimEngine> engine;
        MXNR* net = nullptr;
    };
    Side sides[2];
    for (int k = 0; k < 2; ++k) {
        Side& s = sides[k];
        s.root = frameWriteDb(dir.path(), k == 0 ? "a" : "b", k == 0 ? 0x2010 : 0x2020);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(s.root, s.specs, error)) << error;
        s.engine = std::make_unique<sim::SimEngine>(s.specs);
        s.engine->write32(0, k == 0 ? 0x2010 : 0x2020, 100 + static_cast<uint32_t>(k));
        s.net = apiOpenNetwork("", s.root);
        made.push_back(s.net);
        ComSetupRecord r = axltest::fastApiSetup(s.net->activeSetup());
        s.net->applyComSetup(r);
        ASSERT_EQ(s.net->openCommunication(std::make_unique<SimInProcLink>(*s.engine)), 0);
    }
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        uint32_t value = 0;
        int type = 0;
        ASSERT_EQ(sides[k].net->readVarByName(0, "acc", value, type), 0);
        EXPECT_EQ(value, 100u + static_cast<uint32_t>(k));
    }
    // The objects go before their simulated networks.
    for (Side& s : sides)
        apiDeleteNetwork(s.net);
    made.clear();
}

} // namespace

namespace {

// A client's handle is a token: it finds its object only while the library
// holds it. A deleted handle, a second delete, the object's own address, junk
// or an event find nothing (each of them used to be taken for an object).
TEST_F(ApiNetworkTest, OnlyAHandleTheLibraryIssuedAndStillHoldsFindsItsObject) {
    const std::string root = frameWriteDb(dir.path(), "a", 0x2010);
    void* handle = nullptr;
    MXNR* net = apiOpenNetwork("", root, &handle);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(apiObject(handle).get(), net);
    unsigned char junk[64];
    std::memset(junk, 0xA5, sizeof junk);
    ApiEventHandle event = apiCreateEvent(false, false);
    const struct {
        const char* name;
        void* handle;
    } foreign[] = {{"its address", net},
                   {"junk", junk},
                   {"a small number", reinterpret_cast<void*>(1)},
                   {"an event", event}};
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apiObject(c.handle), nullptr);
    }
    apiCloseEvent(event);

    apiDeleteNetwork(net);
    EXPECT_EQ(apiObject(handle), nullptr);
    apiDeleteNetwork(net);
    // A later object never answers to the old handle, wherever it lives.
    void* next = nullptr;
    made.push_back(apiOpenNetwork("", root, &next));
    EXPECT_NE(next, handle);
    EXPECT_EQ(apiObject(handle), nullptr);
    EXPECT_EQ(apiObject(next).get(), made.back());
}

// A call that found the object keeps it while another thread deletes it: it
// goes when the call lets go (before, the call went on in freed memory).
TEST_F(ApiNetworkTest, ACallHoldingTheObjectOutlivesItsDelete) {
    void* handle = nullptr;
    MXNR* net = apiOpenNetwork("", frameWriteDb(dir.path(), "a", 0x2010), &handle);
    ASSERT_NE(net, nullptr);
    ApiNetworkLease held = apiObject(handle);
    apiDeleteNetwork(net);
    EXPECT_EQ(apiObject(handle), nullptr);
    EXPECT_EQ(apiObject(nullptr), nullptr);
    int length = 0, kind = 0;
    EXPECT_EQ(held->lookupVar("acc", 0, length, kind), 0x2010);
    const std::weak_ptr<MXNR> watch = held;
    held.reset();
    EXPECT_TRUE(watch.expired());
}

// A call of another thread that still holds a deleted object opens no window
// for it (that window would go with the object on the call's thread, under
// the GUI thread that paints it), and no waiter of its ring stays behind:
// neither the two waiting as it goes nor one that comes later.
std::atomic<int> frameKslOpened{0};

TEST_F(ApiNetworkTest, ACallHoldingADeletedObjectOpensNoWindowAndWaitsForNothing) {
    void* handle = nullptr;
    MXNR* net = apiOpenNetwork("", frameWriteDb(dir.path(), "a", 0x2010), &handle);
    ASSERT_NE(net, nullptr);
    ApiLoaderPage page;
    page.openKsl = [](MXNR&, int) {
        ++frameKslOpened;
        return 0;
    };
    setApiLoaderPage(page);
    struct Restore {
        ~Restore() { setApiLoaderPage({}); }
    } restore;
    ApiNetworkLease held = apiObject(handle);
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            held->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
            ++returned;
        });
    apiDeleteNetwork(net);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_EQ(held->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, -1), ApiMsgEmpty);
    EXPECT_EQ(axlinkDispatch(ApiOpenKslDialog, held.get(), 0), ApiMisuse);
    EXPECT_EQ(frameKslOpened.load(), 0);
}

// Opening a database that is not there gives no object and leaves the
// current one as it was (it used to give a handle to an empty network).
TEST_F(ApiNetworkTest, AMissingDatabaseOpensNothing) {
    const std::string root = frameWriteDb(dir.path(), "a", 0x2010);
    MXNR* current = apiOpenNetwork("", root);
    made.push_back(current);
    const struct {
        const char* name;
        std::string file, directory;
    } missing[] = {{"no directory", "", dir.path() + "/nosuch/"}, {"no system file", "other.xnr", root}};
    for (const auto& c : missing) {
        SCOPED_TRACE(c.name);
        void* handle = nullptr;
        EXPECT_EQ(apiOpenNetwork(c.file, c.directory, &handle), nullptr);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(apiObject(nullptr).get(), current);
        EXPECT_EQ(current->active.load(), 1);
    }
}

TEST_F(ApiNetworkTest, UnloadDeletesOnlyTheCurrentNetwork) {
    const std::string root = frameWriteDb(dir.path(), "a", 0x2010);
    MXNR* kept = apiOpenNetwork("", root);
    made.push_back(kept);
    apiOpenNetwork("", root);
    apiUnload();
    EXPECT_EQ(apiLibrary().currentNetwork.load(), nullptr);
    int length = 0, kind = 0;
    EXPECT_EQ(kept->lookupVar("acc", 0, length, kind), 0x2010);
}

} // namespace

namespace {

TEST_F(ApiNetworkTest, TheGuiThreadClearsTheNotifyStatesItActsOn) {
    const std::string root = frameWriteDb(dir.path(), "a", 0x2010);
    MXNR* net = apiOpenNetwork("", root);
    made.push_back(net);
    const struct {
        int state;
        int after;
    } cases[] = {{5, 0}, {6, 0}, {8, 0}, {10, 0}, {7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        net->setNotifyState(c.state);
        apiHandleNotify(*net);
        EXPECT_EQ(net->notifyState(), c.after);
    }
    // The database was read again: the variable is still found.
    int length = 0, kind = 0;
    EXPECT_EQ(net->lookupVar("acc", 0, length, kind), 0x2010);
}

} // namespace

namespace {

// The library's own window thread as the test starts it, and what the loader
// page saw of the thread it ran on.
std::unique_ptr<FrameTestQueue> frameOwnThread;
int frameStarts = 0;
ApiCommandQueue* frameStartOwnThread() {
    ++frameStarts;
    if (!frameOwnThread) frameOwnThread = std::make_unique<FrameTestQueue>();
    apiLibrary().windows.store(frameOwnThread.get());
    return frameOwnThread.get();
}
ApiCommandQueue* frameNoOwnThread() {
    return nullptr;
}

struct FramePageSeen {
    std::thread::id thread;
    bool windows = false;
};
FramePageSeen frameSeen;
void frameSee() {
    frameSeen = {std::this_thread::get_id(), apiWindowsAllowed()};
}

// Without the client's GUI thread, the first command that opens a window
// starts the library's own; it and the commands that use its windows run
// there, and each caller gets its command's own result (not the 1 of a
// client's GUI thread). Until then, and when the thread cannot start, they
// run on the caller's thread, where no window may be made.
TEST_F(ApiNetworkTest, WindowCommandsRunOnTheLibrarysOwnThreadStartedOnFirstNeed) {
    MXNR* net = apiOpenNetwork("", frameWriteDb(dir.path(), "a", 0x2010));
    made.push_back(net);
    ApiLoaderPage page;
    page.openKsl = [](MXNR&, int slave) {
        frameSee();
        return 40 + slave;
    };
    page.autoLoad = [](MXNR&, int) {
        frameSee();
        return 7;
    };
    page.closeWindows = [](MXNR&) { frameSee(); };
    setApiLoaderPage(page);
    struct Restore {
        ~Restore() {
            setApiLoaderPage({});
            setApiWindowThreadStarter(nullptr);
            apiLibrary().windows.store(nullptr);
            frameOwnThread.reset();
        }
    } restore;
    const std::thread::id here = std::this_thread::get_id();

    setApiWindowThreadStarter(frameNoOwnThread);
    EXPECT_EQ(postAndWait(ApiOpenKslDialog, net, 3), 43);
    EXPECT_EQ(frameSeen.thread, here);
    EXPECT_FALSE(frameSeen.windows);

    frameStarts = 0;
    setApiWindowThreadStarter(frameStartOwnThread);
    postAndWait(ApiCloseWindows, net, 0); // uses windows: none runs yet
    EXPECT_EQ(frameSeen.thread, here);
    EXPECT_EQ(frameStarts, 0);
    const struct {
        int code;
        int result;
    } onOwnThread[] = {{ApiOpenKslDialog, 45}, {ApiLoadXnrSw, 7}, {ApiCloseWindows, 0}};
    for (const auto& c : onOwnThread) {
        SCOPED_TRACE(c.code);
        int dispatched = -9;
        EXPECT_EQ(postAndWait(c.code, net, 5, &dispatched), c.result);
        EXPECT_EQ(dispatched, c.result);
        EXPECT_NE(frameSeen.thread, here);
        EXPECT_TRUE(frameSeen.windows);
    }
    EXPECT_EQ(frameStarts, 1);
    EXPECT_EQ(net->lastResult.load(), 7);
    EXPECT_FALSE(apiWindowsAllowed());
}

constexpr const char* FrameWindowFile = "axlwin.sav";

int frameReadOnlyFolder(const std::string&, plat::SaveStep step) {
    return step == plat::SaveStep::Create ? EROFS : 0;
}

// A settings file that a window of the library cannot save as it closes is
// always logged; it is shown in a box only to a client that asked for the
// library's GUI thread and left its error boxes on (a library cannot know
// whether any other client has a user to see one). The old file stays.
TEST_F(ApiNetworkTest, WindowSavesThatFailAtTheCloseAreBoxedOnlyForAGuiClient) {
    MXNR* net = apiOpenNetwork("", frameWriteDb(dir.path(), "a", 0x2010));
    made.push_back(net);
    ApiLoaderPage page;
    page.closeWindows = [](MXNR&) { plat::writeFileAtomic(settingsFilePath(FrameWindowFile), "new"); };
    setApiLoaderPage(page);
    struct Restore {
        ~Restore() {
            setApiLoaderPage({});
            plat::setSaveFaultHook(nullptr);
            apiSetMessageBoxes(0, false);
        }
    } restore;
    struct Case {
        const char* name;
        bool guiThread;
        int boxesOff; // disErrMsgBox's argument
        size_t wantBoxes;
    };
    const Case cases[] = {
        {"no GUI thread of the client: logged only", false, 0, 0},
        {"the client's GUI thread: one box", true, 0, 1},
        {"the client switched the error boxes off", true, 1, 0},
    };
    const std::string path = dir.file(FrameWindowFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plat::writeFileAtomic(path, "old"));
        prompt.clear();
        apiSetMessageBoxes(c.boxesOff, false);
        FrameTestQueue queue;
        std::optional<FrameQueueInstalled> installed;
        if (c.guiThread) installed.emplace(&queue);
        plat::setSaveFaultHook(frameReadOnlyFolder);
        postAndWait(ApiCloseWindows, net, 0);
        plat::setSaveFaultHook(nullptr);
        const auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), c.wantBoxes);
        if (c.wantBoxes != 0) {
            EXPECT_EQ(boxes[0].caption, SaveFailureCaption);
            EXPECT_NE(boxes[0].text.find(path + ": " + std::strerror(EROFS)), std::string::npos)
                << boxes[0].text;
        }
        std::string kept;
        EXPECT_TRUE(plat::readWholeFile(path, kept, 100));
        EXPECT_EQ(kept, "old");
    }
}

} // namespace
