// Answer routing of the main program's network object, headless: answers are
// placed in the receive buffer and routed as the receive thread does, posts
// are captured. One test runs real tagged requests against the simulated
// network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "comhand_support.h"
#include "comm/xnr_answer_router.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr XnrWindowId MainId = 7;
constexpr XnrWindowId StateWordsId = 8;
constexpr XnrWindowId TaskListId = 9;
constexpr int IoSlave = 1; // extended core: its slave byte carries a mode nibble

struct Post {
    XnrWindowId window;
    uint32_t message;
    uintptr_t w;
    intptr_t l;
};

// Posts are taken under a lock because in the last test the driver's threads post while the test
// thread waits and counts. of() hands out copies, so a result stays valid while more posts arrive.
class CapturePoster : public WindowPoster {
  public:
    bool post(XnrWindowId window, uint32_t message, uintptr_t w, intptr_t l) override {
        std::lock_guard g(mutex_);
        if (window == refused) return false;
        posts_.push_back({window, message, w, l});
        return true;
    }
    std::vector<Post> of(uint32_t message) const {
        std::lock_guard g(mutex_);
        std::vector<Post> out;
        std::copy_if(posts_.begin(), posts_.end(), std::back_inserter(out),
                     [&](const Post& p) { return p.message == message; });
        return out;
    }
    size_t count() const {
        std::lock_guard g(mutex_);
        return posts_.size();
    }
    // 0 is none of the window ids FakeMain hands out, so by default its windows accept every post.
    XnrWindowId refused = 0;

  private:
    mutable std::mutex mutex_;
    std::vector<Post> posts_;
};

struct TaskReply {
    int row, offset, length, code;
};

class FakeMain : public MainParLink {
  public:
    XnrWindowId windowId() const override { return MainId; }
    XnrWindowId stateWordWindow() const override { return StateWordsId; }
    int stateWordWindowCount() const override { return 4; }
    XnrWindowId taskListWindow() const override { return TaskListId; }
    int currentSlave() const override { return current; }
    void requestStateRefresh() override { ++refreshes; }
    void updateTitle() override {}
    void notifyLoaders() override {}
    void logControllerMessage(const std::string& line) override { logged.push_back(line); }
    void onLinkLost() override { ++linkLost; }
    void restartRequestNumbering() override { ++restarts; }
    void taskListReply(int row, int offset, std::span<const uint8_t> payload, int code) override {
        taskReplies.push_back({row, offset, static_cast<int>(payload.size()), code});
    }
    int current = IoSlave;
    int refreshes = 0, linkLost = 0, restarts = 0;
    std::vector<std::string> logged;
    std::vector<TaskReply> taskReplies;
};

class FakeScope : public ScopeClient {
  public:
    void poll() override { ++polls; }
    int onReply(int code, std::span<const uint8_t>) override {
        lastCode = code;
        ++replies;
        return claims;
    }
    int activeCount() const override { return active; }
    void setActiveCount(int count) override { active = count; }
    // Differs from the starting active count of 3, so the pause test can tell which of the two a
    // resumed scope was given.
    int configuredCount() const override { return 5; }
    int polls = 0, replies = 0, lastCode = -1, claims = 1, active = 3;
};

// Routes a frame as the receive thread does: in the receive buffer, under
// the queue lock.
class Router : public XnrAnswerRouter {
  public:
    using XnrAnswerRouter::XnrAnswerRouter;
    ~Router() override { closeCommunication(); }
    // Returns what onSlaveData() returns, which for a scope's tag is the scope's own answer. A
    // failure is delivered with an empty frame and the link's code.
    int deliver(const std::vector<uint8_t>& frame, int code, uint32_t user, int slave = IoSlave,
                const ComExtraData& extra = {}) {
        std::lock_guard q(queueMutex_);
        // No length is passed on, so bytes left from a longer earlier frame could be taken for
        // part of this one; the frame itself must fit in rx_.
        rx_.fill(0);
        std::copy(frame.begin(), frame.end(), rx_.begin());
        return onSlaveData(code, user, slave, extra);
    }
    void varUpdate(int word) {
        std::lock_guard q(queueMutex_);
        onVarUpdate(IoSlave, word, 0);
    }
};

// A read answer of slave `slaveByte` carrying `value` (frame word order).
std::vector<uint8_t> readAnswer(uint8_t slaveByte, uint32_t value) {
    // The high half goes first and each half has its low byte first: 0x12345678 becomes 34 12 78
    // 56. The value's low byte is therefore payload byte 2, which the full-ring test relies on.
    return answerFrame(0xAA, slaveByte,
                       {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24),
                        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// Each test gets a fresh standard database and a router with the fake main window attached and no
// link open; only the last test opens one.
class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        router = std::make_unique<Router>(poster, false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        router->setMainWindow(&main);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    CapturePoster poster;
    FakeMain main;
    // Declared last and so destroyed first, while the poster, the main window and the directory it
    // uses are still there.
    std::unique_ptr<Router> router;
};

TEST_F(RouterTest, AnswersGoWhereTheirTagSays) {
    FakeScope scope, xy;
    router->setScope(2, &scope);
    router->setXyScope(1, &xy);
    const uint32_t base = router->requestIdBase();
    const auto good = readAnswer(IoSlave, 0x12345678);

    // A tag in the request range puts the answer in the ring, and the post only announces it: w is
    // the tag, l the slot. takeAnswer() needs both, and gives the tag's distance from the base as
    // the index, here 5.
    router->deliver(good, 0, base + 5);
    const auto ring = poster.of(MsgAnswer);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].window, MainId);
    EXPECT_EQ(ring[0].w, base + 5);
    AnswerRingEntry e;
    int index = -1;
    ASSERT_TRUE(router->takeAnswer(base + 5, static_cast<int>(ring[0].l), e, index));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(e.payloadLength, 4);
    EXPECT_EQ(e.code, 0);
    EXPECT_FALSE(router->takeAnswer(base + 5, static_cast<int>(ring[0].l), e, index)) << "taken once";

    // For a tag in the value range the post itself carries the number in w, so there is nothing to
    // take from the ring.
    router->deliver(good, 0, TagValueFirst + 100);
    const auto value = poster.of(4124);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].w, 0x12345678u);
    EXPECT_EQ(value[0].l, 0);

    // The tag holds both the row and the position in it: 201 past the first has to come out as row
    // 2 at offset 240.
    router->deliver(good, 0, TagTaskListFirst + 201);
    ASSERT_EQ(main.taskReplies.size(), 1u);
    EXPECT_EQ(main.taskReplies[0].row, 2);
    EXPECT_EQ(main.taskReplies[0].offset, 240);
    EXPECT_EQ(main.taskReplies[0].length, 4);

    EXPECT_EQ(router->deliver(good, 0, TagScopeFirst + 2), 1);
    EXPECT_EQ(scope.replies, 1);
    EXPECT_EQ(router->deliver(good, 0, TagXyScopeFirst + 1), 1);
    EXPECT_EQ(xy.replies, 1);
}

TEST_F(RouterTest, GoodAnswersAreRefinedBeforeTheyAreRouted) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int want;
    };
    // All are delivered with code 0, a success for the link; the result comes from the frame. A
    // single data byte is the controller's status: 0 stays a success, 7 becomes 407. The boot bit
    // in the slave byte wins over a good value.
    const Case cases[] = {
        {"value", readAnswer(IoSlave, 1), 0},
        {"short success", answerFrame(0xAA, IoSlave, {0}), 0},
        {"controller error", answerFrame(0xAA, IoSlave, {7}), 407},
        {"boot bit", readAnswer(IoSlave | AnswerBootModeBit, 1), ComSlaveInBoot},
    };
    const uint32_t base = router->requestIdBase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same tag serves every case because each answer is taken before the next is
        // delivered; posts pile up, so the newest is the last.
        router->deliver(c.frame, 0, base);
        const auto posts = poster.of(MsgAnswer);
        ASSERT_FALSE(posts.empty());
        AnswerRingEntry e;
        int index = 0;
        ASSERT_TRUE(router->takeAnswer(base, static_cast<int>(posts.back().l), e, index));
        EXPECT_EQ(e.code, c.want);
    }
}

TEST_F(RouterTest, AFullRingDropsTheNewestAndCountsIt) {
    const uint32_t base = router->requestIdBase();
    // Nothing is taken meanwhile, so the first AnswerRingEntries answers fill the ring and the
    // last two find no slot.
    for (uint32_t i = 0; i < AnswerRingEntries + 2; ++i)
        router->deliver(readAnswer(IoSlave, i), 0, base + i);
    const auto posts = poster.of(MsgAnswer);
    ASSERT_EQ(posts.size(), static_cast<size_t>(AnswerRingEntries));
    EXPECT_EQ(router->droppedAnswers(), 2u);
    EXPECT_EQ(router->answerRingHead(), 0);
    // Every stored answer is still its own: nothing was written over.
    for (const auto& p : posts) {
        AnswerRingEntry e;
        int index = 0;
        ASSERT_TRUE(router->takeAnswer(static_cast<uint32_t>(p.w), static_cast<int>(p.l), e, index));
        // Answer i was sent with value i and tag base + i, so its low byte has to equal its index;
        // the cast allows for indexes above 255.
        EXPECT_EQ(e.payload[2], static_cast<uint8_t>(index)) << "value low byte";
    }
    router->deliver(readAnswer(IoSlave, 1), 0, base + 1);
    EXPECT_EQ(poster.of(MsgAnswer).size(), static_cast<size_t>(AnswerRingEntries + 1));
}

TEST_F(RouterTest, MovingTheTagBaseMakesOldAnswersStale) {
    const uint32_t old = router->requestIdBase();
    router->deliver(readAnswer(IoSlave, 1), 0, old + 3);
    router->nextMessageRing();
    EXPECT_EQ(main.restarts, 1);
    EXPECT_EQ(router->requestIdBase(), 0x180000u);
    EXPECT_EQ(router->requestIdEnd(), 0x180000u + RequestIdSpan);
    AnswerRingEntry e;
    int index = 0;
    const auto posts = poster.of(MsgAnswer);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(router->takeAnswer(old + 3, static_cast<int>(posts[0].l), e, index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(router->answersWaiting(), 0) << "the stale answer is freed";

    // Stale answers left untaken never block the ring.
    for (uint32_t i = 0; i < AnswerRingEntries; ++i)
        router->deliver(readAnswer(IoSlave, i), 0, old + i);
    // A ring's length of old answers was delivered and none was taken. The fresh answer must still
    // find room, with nothing counted as dropped.
    router->nextMessageRing();
    const uint32_t now = router->requestIdBase();
    router->deliver(readAnswer(IoSlave, 9), 0, now + 9);
    EXPECT_EQ(router->droppedAnswers(), 0u);
    const auto last = poster.of(MsgAnswer).back();
    ASSERT_TRUE(router->takeAnswer(now + 9, static_cast<int>(last.l), e, index));
    EXPECT_EQ(index, 9);
}

TEST_F(RouterTest, NextMessageRingWrapsAfterTheLastStep) {
    // Ends only if the base lands exactly on 0x7FF80000. Another 0x100000 would give 0x80080000,
    // too large for a positive 32-bit int, so the base starts again at 0x80000.
    while (router->requestIdBase() != 0x7FF80000u)
        router->nextMessageRing();
    router->nextMessageRing();
    EXPECT_EQ(router->requestIdBase(), 0x80000u);
}

TEST_F(RouterTest, AnUndeliveredAnnouncementFreesItsSlot) {
    // A window that never hears of an answer will never take it, so a failed post has to free the
    // slot at once.
    poster.refused = MainId;
    router->deliver(readAnswer(IoSlave, 1), 0, router->requestIdBase());
    EXPECT_EQ(router->answersWaiting(), 0);
}

TEST_F(RouterTest, FailuresOfAnsweringSlavesAreDroppedOthersRouted) {
    const uint32_t base = router->requestIdBase();
    // Never answered: the slave is idle, so its failure reaches the widget.
    router->deliver({}, LinkNoAnswer, base, IoSlave);
    ASSERT_EQ(poster.of(MsgAnswer).size(), 1u);
    EXPECT_EQ(router->lastCode(), LinkNoAnswer);
    router->deliver(readAnswer(IoSlave, 1), 0, base + 1);
    // Counts posts of every kind, so that a dropped failure cannot slip through as some other
    // message.
    const size_t before = poster.count();
    router->deliver({}, LinkNoAnswer, base + 2, IoSlave);
    EXPECT_EQ(poster.count(), before) << "answered just now: dropped without any post";
    EXPECT_FALSE(router->isLinkIdle(IoSlave));
    // -1 is no slave and does not count as idle; slave 0 has not answered in this test and does.
    EXPECT_FALSE(router->isLinkIdle(-1));
    EXPECT_TRUE(router->isLinkIdle(0));
}

TEST_F(RouterTest, ModeNibbleIsPostedOnChangeOnly) {
    router->deliver(readAnswer(IoSlave | 0x20, 1), 0, TagValueFirst);
    router->deliver(readAnswer(IoSlave | 0x20, 1), 0, TagValueFirst);
    auto modes = poster.of(MsgModeNibble);
    ASSERT_EQ(modes.size(), 1u);
    // The mode is the high nibble of the slave byte: 0x21 gives 2. The second, equal answer posted
    // nothing.
    EXPECT_EQ(modes[0].w, 2u);
    // An answer of a slave the main window does not show posts nothing.
    router->deliver(readAnswer(0x30, 1), 0, TagValueFirst, 0);
    EXPECT_EQ(poster.of(MsgModeNibble).size(), 1u);
}

TEST_F(RouterTest, StateWordPostsCoalesceUntilHandled) {
    router->varUpdate(3);
    router->varUpdate(3);
    // While a post for word 3 waits to be handled, further changes add none; stateWordHandled()
    // opens the way for the next.
    EXPECT_EQ(poster.of(MsgStateWord).size(), 1u);
    router->stateWordHandled(3);
    router->varUpdate(3);
    router->varUpdate(9); // beyond the window's words
    const auto posts = poster.of(MsgStateWord);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].window, StateWordsId);
    EXPECT_EQ(posts[1].w, 3u);
}

TEST_F(RouterTest, IdlePassRotatesScopesAndPauseStopsIt) {
    FakeScope a, b, xy;
    router->setScope(1, &a);
    // Places 1 and 6 have empty ones between them: a single idle pass has to reach both.
    router->setScope(6, &b);
    router->setXyScope(0, &xy);
    router->onIdle();
    EXPECT_EQ(a.polls, 1);
    EXPECT_EQ(b.polls, 1);
    EXPECT_EQ(xy.polls, 1);

    // The pause sets the active counts to 0. resume() gives a plain scope its configured 5, but
    // the XY scope gets back the 3 it had, so that count must be saved before it is cleared.
    router->waitIdle(1);
    EXPECT_EQ(main.linkLost, 1);
    EXPECT_EQ(a.active, 0);
    EXPECT_EQ(xy.active, 0);
    router->onIdle();
    EXPECT_EQ(a.polls, 1) << "paused";
    router->resume();
    EXPECT_EQ(a.active, 5) << "from its configured count";
    EXPECT_EQ(xy.active, 3) << "its saved count";
    const auto tasks = poster.of(MsgPollingResumed);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].w, 0u);
    EXPECT_EQ(tasks[1].w, 1u);
    EXPECT_EQ(a.polls, 2) << "resume runs an idle pass";
}

TEST_F(RouterTest, ControllerMessagesGoToTheStatusTerminal) {
    struct Terminal : MessageTerminal {
        void setPrintMode(int period, int lines) override { mode = {period, lines}; }
        void printLine(const std::string& text, int colour) override { printed.push_back({text, colour}); }
        std::pair<int, int> mode;
        std::vector<std::pair<std::string, int>> printed;
    } terminal;
    router->showMessage("lost", "1:", 1, 0, 0);
    EXPECT_TRUE(main.logged.empty()) << "no terminal, nothing shown";
    router->setStatusTerminal(&terminal);
    EXPECT_EQ(terminal.mode, std::make_pair(50, 500));
    router->showMessage("axis ready", " 0:", 34, 0, 0);
    ASSERT_EQ(terminal.printed.size(), 1u);
    EXPECT_EQ(terminal.printed[0], std::make_pair(std::string(" 0:axis ready"), 34));
    // One entry: the message shown without a terminal was not kept for later.
    ASSERT_EQ(main.logged.size(), 1u);
}

TEST_F(RouterTest, LookupVarInfoIncludesStates) {
    int length = 0, kind = 0, stride = 0;
    uint8_t size = 0;
    EXPECT_EQ(router->lookupVarInfo("Apos", 0, length, size, kind, stride),
              static_cast<int32_t>(xnrfix::XArrayVar));
    EXPECT_EQ(length, 8);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(router->lookupVarInfo("flt", 0, length, size, kind, stride), 3);
    // The size tells the two apart: the variable Apos has 4, a state has XnrStateSizeCode and no
    // array length.
    EXPECT_EQ(size, XnrStateSizeCode);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(router->lookupVarInfo("nosuch", 0, length, size, kind, stride), XnrUndefinedAddress);
}

// Real tagged requests through the driver to the simulated network.
TEST_F(RouterTest, TaggedReadsOfTheSimulatedNetworkArriveInTheRing) {
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    sim::PtyServer pty(engine, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM7", pty.path().c_str(), 1);
    ComSetupRecord s = fastSetup(ModeRs232);
    // Selects COM7, which the environment variable above points at the pseudo-terminal; the
    // variable must be set before the open.
    s.comPort = 7;
    router->applyComSetup(s);
    ASSERT_EQ(router->openCommunication(), 0);
    constexpr uint32_t DoutAddr = 0x2030;
    engine.write32(IoSlave, DoutAddr, 0xCAFE0001);
    const uint32_t base = router->requestIdBase();
    // No answer is taken until all have come, so this must not exceed AnswerRingEntries.
    constexpr int Requests = 20;
    for (int i = 0; i < Requests; ++i) {
        ComFrame f{};
        buildReadFrame(f, DoutAddr, IoSlave, true);
        ComExtraData extra;
        extra.count = 1;
        // The request's number travels beside the tag and comes back with the answer, where it
        // must match the index; a mixed-up answer would show.
        extra.words[0] = static_cast<uint16_t>(i);
        ASSERT_EQ(router->putwait(f, base + static_cast<uint32_t>(i), ReqTagged, {}, nullptr, nullptr, false,
                                  false, &extra),
                  0);
    }
    ASSERT_TRUE(waitUntil([&] { return poster.of(MsgAnswer).size() == Requests; }));
    for (const auto& p : poster.of(MsgAnswer)) {
        AnswerRingEntry e;
        int index = 0;
        ASSERT_TRUE(router->takeAnswer(static_cast<uint32_t>(p.w), static_cast<int>(p.l), e, index));
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.extra.words[0], index);
        EXPECT_EQ(getFrameWord32(e.payload.data()), 0xCAFE0001u);
    }
    // The router goes first: its threads must stop using the port before the pseudo-terminal and
    // the engine, locals of this test, are gone.
    router->closeCommunication();
    pty.close();
}

} // namespace
