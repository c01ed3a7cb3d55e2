// The request rings and transactions against a scripted link: putwait's
// refusals and their order, ring capacity, the transaction bound, cancelling,
// pending counts and the run-result mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "comhand_support.h"
#include "platform/sys/user_prompt.h"

using namespace comtest;

namespace {

// Drives a real driver object through a fake link, so that a test decides when an answer arrives
// and can count the frames that went out. Requests enter by putwait, which only queues and returns
// a refusal code or 0, or by comTransaction, which also waits for the result. Answers fed to the
// link come back through the driver's receive thread, so tests wait for a visible effect before
// they check anything. The tests share the fixture's driver, and those that loop over cases must
// undo their settings before the next pass.
class RingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = xnrfix::writeStandardDb(dir.path(), false);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    }
    FakeLink* open(ComSetupRecord setup) {
        // No state requests at the session start: the rings start empty.
        setup.stateRequest = 0;
        driver->applyComSetup(setup);
        auto link = std::make_unique<FakeLink>();
        // The driver takes ownership of the link, so the plain pointer is taken before the move.
        // Tests use it to feed answers and count frames, and must not delete it.
        FakeLink* raw = link.get();
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // that returns a pointer cannot do.
        EXPECT_EQ(driver->openCommunication(std::move(link)), 0);
        return raw;
    }
    ComFrame readFrame(int slave, uint32_t address = 0x2020) {
        ComFrame f{};
        buildReadFrame(f, address, slave, false);
        return f;
    }

    // Members are destroyed in reverse order: the driver goes first, while the directory with its
    // files and the prompt still exist.
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::unique_ptr<TestDriver> driver;
};

TEST_F(RingsTest, PutwaitRefusalsInOrder) {
    struct Case {
        const char* name;
        bool open;
        bool commOn;
        bool localOn;
        bool override;
        bool failedMark;
        int want;
    };
    // The order is proved by rows in which several refusals apply at once and one wins. In the
    // second row communication is off, local is off and the link is marked failed, yet
    // ComNotAvailable comes back. The fifth row shows that the override lifts only the local
    // block: with it set, a failed link still gives ComFail.
    const Case cases[] = {
        {"closed port", false, true, true, true, false, ComNotAvailable},
        {"communication off before local off", true, false, false, false, true, ComNotAvailable},
        {"local off before failed link", true, true, false, false, true, ComLocalBlocked},
        {"override passes local off", true, true, false, true, false, 0},
        {"failed link", true, true, true, true, true, ComFail},
        {"all well", true, true, true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComSetupRecord s = fastSetup(ModeRs232);
        s.commEnabled = c.commOn;
        s.localEnabled = c.localOn;
        if (c.open)
            open(s);
        else
            driver->applyComSetup(s);
        driver->setRecoveryPause(c.failedMark);
        EXPECT_EQ(driver->putwait(readFrame(0), 7, ReqTagged, {}, nullptr, nullptr, c.override, false),
                  c.want);
        // All cases run on the same driver, so the mark is taken back before the next case opens.
        driver->setRecoveryPause(false);
        driver->closeCommunication();
    }
}

TEST_F(RingsTest, PutwaitRefusalsOfOtherMediaInOrder) {
    using Media = TestDriver::MediaState;
    Media socketDown;
    socketDown.socket = true;
    Media relayDown;
    relayDown.relay = true;
    Media usbNotReady;
    usbNotReady.usb = true;
    Media masterWithoutSlave0;
    // etherCatSlaves is a bit mask with one bit per slave. 1u << 1 is 2, slave 1 alone; adding 1u
    // below gives 3, slaves 0 and 1. The requests of this test go to slave 0, so only the second
    // mask lets them pass.
    masterWithoutSlave0.etherCat = true;
    masterWithoutSlave0.etherCatSlaves = 1u << 1;
    Media masterWithSlave0 = masterWithoutSlave0;
    masterWithSlave0.etherCatSlaves |= 1u;
    Media connected;
    connected.socket = connected.socketConnected = connected.relay = connected.relayConnected = true;
    connected.usb = connected.usbReady = true;
    struct Case {
        const char* name;
        Media media;
        bool localOn;
        bool failedMark;
        int want;
    };
    // Read together, the rows give one chain: socket or relay not connected, local off, USB not
    // ready, failed link, EtherCAT slave not seen. Each of the first five rows also carries a
    // fault from further down the chain, which must not show.
    const Case cases[] = {
        {"socket not connected before local off", socketDown, false, true, ComNoEthernet},
        {"relay not connected before local off", relayDown, false, true, ComNoRemote},
        {"local off before USB not ready", usbNotReady, false, true, ComLocalBlocked},
        {"USB not ready before failed link", usbNotReady, true, true, ComNoUsb},
        {"failed link before EtherCAT", masterWithoutSlave0, true, true, ComFail},
        {"EtherCAT master does not see the slave", masterWithoutSlave0, true, false, ComEcatNoSlave},
        {"EtherCAT master sees the slave", masterWithSlave0, true, false, 0},
        {"every medium ready", connected, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComSetupRecord s = fastSetup(ModeRs232);
        s.localEnabled = c.localOn;
        open(s);
        driver->setMediaState(c.media);
        driver->setRecoveryPause(c.failedMark);
        EXPECT_EQ(driver->putwait(readFrame(0), 7, ReqTagged, {}, nullptr, nullptr, false, false), c.want);
        driver->setRecoveryPause(false);
        driver->setMediaState({});
        driver->closeCommunication();
    }
}

TEST_F(RingsTest, RingHolds255PendingPerSlave) {
    ComSetupRecord s = fastSetup(ModeRs232);
    // Nothing answers in this test. The long time-out keeps the requests pending until the counts
    // have been read.
    s.answerTimeoutMs = 10000;
    open(s);
    // One entry of the ring is never filled: 255 requests are accepted here and the next one is
    // refused with ComFifoFull, which also raises the StatRingFull counter by one.
    for (int i = 0; i < ComRingEntries - 1; ++i)
        ASSERT_EQ(driver->putwait(readFrame(3), 1, ReqTagged, {}, nullptr, nullptr, true, false), 0) << i;
    EXPECT_EQ(driver->putwait(readFrame(3), 1, ReqTagged, {}, nullptr, nullptr, true, false), ComFifoFull);
    EXPECT_EQ(driver->statusCount(StatRingFull), 1u);
    // Other slaves have rings of their own.
    EXPECT_EQ(driver->putwait(readFrame(5), 1, ReqTagged, {}, nullptr, nullptr, true, false), 0);
    // pendingPerSlave gets no length, so the array must have room for ComSlaveCount values.
    int counts[ComSlaveCount];
    driver->pendingPerSlave(counts);
    EXPECT_EQ(counts[3], 255);
    EXPECT_EQ(counts[5], 1);
}

TEST_F(RingsTest, PendingCountsByUserWordAndMode) {
    ComSetupRecord s = fastSetup(ModeRs232);
    s.answerTimeoutMs = 10000;
    open(s);
    struct Req {
        int slave;
        uint32_t user;
        uint32_t mode;
    };
    // Slave 0 holds users 5, 6 and 100, so [5,7) finds two. Slave 1 holds 5, 7, 8 and a relay
    // client's 5, whose extra bit puts it outside [5,9), so three are found. Seven entries are
    // tagged, and without the relay client pendingOfMode gives 6.
    const Req reqs[] = {{0, 5, ReqTagged},
                        {0, 6, ReqTagged},
                        {0, 100, ReqTagged},
                        {1, 5, ReqTagged},
                        {1, 7, ReqTagged},
                        {1, 8, ReqTagged},
                        {1, 5 | RelayClientUserBit, ReqTagged},
                        {3, 5, ReqRead}};
    plat::Event ev;
    int st = 0;
    for (const auto& r : reqs)
        ASSERT_EQ(driver->putwait(readFrame(r.slave), r.user, r.mode, {}, r.mode == ReqRead ? &st : nullptr,
                                  r.mode == ReqRead ? &ev : nullptr, true, false),
                  0);
    struct Count {
        const char* name;
        int got;
        int want;
    };
    // The upper ends are exclusive, for user words and for slaves alike: 0, 2 covers slaves 0 and
    // 1 and gives 2 + 3 = 5, while the maximum over 0, 4 is slave 1's 3. The last row asks slave 3
    // for a range that includes user 5 and still gets 0, because that entry is a ReqRead.
    const Count counts[] = {
        {"slave 0 in [5,7)", driver->pendingInRange(5, 7, 0), 2},
        {"slave 1 in [5,9)", driver->pendingInRange(5, 9, 1), 3},
        {"total over 0-1 in [5,9)", driver->totalPendingInRange(5, 9, 0, 2), 5},
        {"max over 0-3 in [5,9)", driver->maxPendingInRange(5, 9, 0, 4), 3},
        {"mode 1 without relay clients", driver->pendingOfMode(ReqTagged), 6},
        {"mode 2", driver->pendingOfMode(ReqRead), 1},
        {"mode-2 entry is not tagged", driver->pendingInRange(0, 1000, 3), 0},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    driver->cancelRequests(&ev); // `ev` and `st` end here, before the driver
}

TEST_F(RingsTest, CancelWritesStatusFourAndForgetsTheBuffers) {
    ComSetupRecord s = fastSetup(ModeRs232);
    s.answerTimeoutMs = 10000;
    s.syncProtection = 0;
    FakeLink* link = open(s);
    plat::Event ev;
    int status = -1;
    std::array<uint8_t, 20> answer{};
    // A marker value: any byte that no longer reads 0xEE was written by the driver.
    answer.fill(0xEE);
    ASSERT_EQ(driver->putwait(readFrame(0), 0, ReqRead, answer, &status, &ev, false, false), 0);
    driver->cancelRequests(&ev);
    EXPECT_EQ(status, LinkNoAnswer);
    EXPECT_EQ(driver->pendingOfMode(ReqRead), 1); // the entry stays in the ring
    // Its late answer completes the entry but reaches none of the caller's things.
    status = -1;
    link->feed(answerFrame(0xAA, 0, {1, 2, 3, 4}));
    // The answer is handled on another thread. Only when the entry has left the ring do the checks
    // below prove that nothing was written; made earlier, they would pass without testing
    // anything.
    ASSERT_TRUE(waitUntil([&] { return driver->pendingOfMode(ReqRead) == 0; }));
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(ev.isSet());
    EXPECT_EQ(answer[0], 0xEE);
}

TEST_F(RingsTest, LongAnswerNeverPassesTheCallersBuffer) {
    ComSetupRecord s = fastSetup(ModeRs232);
    s.answerTimeoutMs = 10000;
    s.syncProtection = 0;
    FakeLink* link = open(s);
    plat::Event ev;
    int status = -1;
    // The driver is given only the first 20 bytes. The last four are a guard zone that shows a
    // write past the end.
    std::array<uint8_t, 24> answer{};
    answer.fill(0xEE);
    ASSERT_EQ(
        driver->putwait(readFrame(0), 0, ReqRead, std::span(answer).first(20), &status, &ev, false, false),
        0);
    link->feed(answerFrame(0xAA, 0, std::vector<uint8_t>(36, 1))); // 40 bytes
    ASSERT_EQ(ev.wait(3000), plat::WaitResult::Signalled);
    driver->cancelRequests(&ev); // barrier
    EXPECT_EQ(status, FrameAnswerSizeError);
    // The copy is cut, not dropped: of the 40 bytes the first 20 arrive, up to the last place in
    // the buffer, and the status reports the size error.
    EXPECT_EQ(answer[19], 1);
    for (size_t i = 20; i < answer.size(); ++i)
        EXPECT_EQ(answer[i], 0xEE) << i;
}

TEST_F(RingsTest, AtMostEightTransactionsInFlight) {
    ComSetupRecord s = fastSetup(ModeRs232);
    s.answerTimeoutMs = 10000;
    // One attempt for each call, so that a retry cannot add to the number of frames sent.
    s.tryAgain = 1;
    FakeLink* link = open(s);
    std::vector<std::future<int>> calls;
    std::array<int, 10> status{};
    // Ten calls spread over slaves 0 to 3 put at most three on one slave. The limit of eight
    // therefore holds for the driver as a whole, not for each ring.
    for (int i = 0; i < 10; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            ComFrame f = readFrame(i % 4);
            std::array<uint8_t, ComAnswerBufferSize> a{};
            return driver->comTransaction(f, ReqRead, status[i], a);
        }));
    ASSERT_TRUE(link->waitSent(8, 3000ms));
    EXPECT_FALSE(link->waitSent(9, 150ms)); // the ninth waits for a place
    // Closing fails what is pending; the two waiting ones then get their turn
    // and are refused with 153. Nobody waits out the full transaction time:
    // a transaction that did would end with its time-out's status instead.
    driver->closeCommunication();
    // Which two calls wait depends on how the threads are scheduled, so refusals are counted
    // instead of expected at fixed indexes. The return code says whether the request was accepted,
    // the status how it ended: the eight accepted calls return 0 with status ComNotAvailable, the
    // two refused ones return ComNotAvailable with status LinkNoAnswer.
    int refused = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const int rc = calls[i].get();
        SCOPED_TRACE(i);
        if (rc == ComNotAvailable) {
            ++refused;
            EXPECT_EQ(status[i], LinkNoAnswer);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(status[i], ComNotAvailable);
        }
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(link->sentCount(), 8u);
    EXPECT_EQ(driver->runningThreads(), 0);
}

TEST_F(RingsTest, FailedLinkIsRetriedAfterTheLockTime) {
    ComSetupRecord s = fastSetup(ModeRs232);
    s.tryAgain = 3;
    s.timeLockMs = 40;
    FakeLink* link = open(s);
    // While this is set, each attempt is refused with ComFail before a frame is sent, so the call
    // uses up its three tries on refusals alone.
    driver->setDraining(true);
    int status = 0;
    std::array<uint8_t, ComAnswerBufferSize> a{};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->comTransaction(readFrame(0), ReqRead, status, a), ComFail);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 80ms); // two sleeps between three refusals
    EXPECT_EQ(link->sentCount(), 0u);
    driver->setDraining(false);
}

// A link whose blocked read sleeps through the first wake-up it is given:
// closing asks again within its bound, and the receive thread, which uses the
// driver, has ended before the close returns.
TEST_F(RingsTest, ClosingStopsAReceiveThreadThatIgnoresItsFirstWakeUp) {
    class Stubborn : public FakeLink {
      public:
        void interrupt() override {
            // exchange returns the old value: the first call finds false, sets the flag and does
            // nothing, and later calls reach the real wake-up.
            if (ignored_.exchange(true)) FakeLink::interrupt();
        }

      private:
        std::atomic<bool> ignored_{false};
    };
    // open() is not used here because it always builds a plain FakeLink.
    driver->applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(driver->openCommunication(std::make_unique<Stubborn>()), 0);
    EXPECT_GE(driver->runningThreads(), 1);
    driver->closeCommunication();
    EXPECT_EQ(driver->runningThreads(), 0);
    EXPECT_FALSE(driver->isOpen());
    EXPECT_TRUE(prompt.boxes().empty());
}

// The receive loop takes in what one read brings: several answers, or a
// frame cut anywhere. However the stream is cut, each answer goes to its own
// request, in order.
TEST_F(RingsTest, AnswersAreMatchedHoweverTheReadsCutTheStream) {
    class Recording : public TestDriver {
      public:
        using TestDriver::TestDriver;
        // Closing must happen here and not be left to the base destructor: by then the mutex and
        // the list are already destroyed, while the receive thread could still be calling
        // onSlaveData.
        ~Recording() override { closeCommunication(); }
        int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) override {
            // User words below 100 go on to the normal handling, so only the test's own requests,
            // 101 to 103, are recorded.
            if (user < 100) return TestDriver::onSlaveData(code, user, slave, extra);
            std::lock_guard g(mutex);
            answers.emplace_back(code, user);
            return 1;
        }
        // Returns a copy made under the lock, because the receive thread may append while the test
        // compares.
        std::vector<std::pair<int, uint32_t>> taken() {
            std::lock_guard g(mutex);
            return answers;
        }
        std::mutex mutex;
        std::vector<std::pair<int, uint32_t>> answers;
    };
    struct Case {
        const char* name;
        std::vector<size_t> cuts; // where the stream of three answers is cut
    };
    // Each answer is 8 bytes, so the frames start at 0, 8 and 16. Cuts at 1, 10 and 13 give pieces
    // of 1, 9, 3 and 11 bytes: the second piece ends the first frame and begins the next. Cuts
    // must rise and stay below 24.
    const Case cases[] = {
        {"all in one read", {}},
        {"cut inside the header and the payload", {1, 10, 13}},
        {"byte by byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old driver goes first, since the new one is built on the same files.
        driver.reset();
        auto recording = std::make_unique<Recording>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        // The reference keeps access to taken() after the pointer moves into the fixture's
        // base-class pointer. The object itself stays where it is.
        Recording& d = *recording;
        driver = std::move(recording);
        // Fed a byte at a time on a loaded machine, the answers can take longer
        // than the usual answer time-out: nothing here is a silent controller.
        ComSetupRecord setup = fastSetup(ModeRs232);
        setup.answerTimeoutMs = 30000;
        FakeLink* link = open(setup);
        // Counting starts here, so that a frame sent during opening is not taken for one of the
        // three requests.
        const size_t before = link->sentCount();
        for (uint32_t user = 101; user <= 103; ++user)
            ASSERT_EQ(d.putwait(readFrame(0), user, ReqTagged, {}, nullptr, nullptr, false, false), 0);
        ASSERT_TRUE(link->waitSent(before + 3, 3000ms));
        std::vector<uint8_t> stream;
        const auto sent = link->sent();
        for (size_t i = before; i < before + 3; ++i) {
            const uint8_t value = static_cast<uint8_t>(i);
            // The answer repeats the first byte of the request it belongs to, which is why all
            // three frames must have been sent before the stream can be built.
            const auto a = answerFrame(sent[i][0], 0, {value, 0, 0, 0});
            stream.insert(stream.end(), a.begin(), a.end());
        }
        ASSERT_EQ(stream.size(), 24u);
        size_t from = 0;
        for (size_t cut : c.cuts) {
            link->feed({stream.begin() + static_cast<std::ptrdiff_t>(from),
                        stream.begin() + static_cast<std::ptrdiff_t>(cut)});
            // Waits until the piece has been read. Without this, several pieces could be taken in
            // by one read and the cut would not be tested.
            ASSERT_TRUE(link->waitTaken(3000ms));
            from = cut;
        }
        link->feed({stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end()});
        ASSERT_TRUE(waitUntil([&] { return d.taken().size() >= 3; }));
        const std::vector<std::pair<int, uint32_t>> want = {{0, 101}, {0, 102}, {0, 103}};
        EXPECT_EQ(d.taken(), want);
        EXPECT_EQ(d.statusCount(StatChecksum), 0u);
        EXPECT_EQ(d.statusCount(StatStartByte), 0u);
    }
}

TEST(RunResult, MapsAnswerByte) {
    struct Case {
        int8_t byte;
        int want;
    };
    // Bytes from 0 to 99 give 1000 plus the byte. From 100 up, and for negative bytes, the result
    // is 700 plus the magnitude: 100 gives 800, -4 gives 704. -128 gives 828, although 128 does
    // not fit in an int8_t, so the sign must be turned in a wider type.
    const Case cases[] = {{0, 1000}, {5, 1005}, {99, 1099}, {100, 800}, {127, 827},
                          {-1, 701}, {-2, 702}, {-4, 704},  {-128, 828}};
    for (const auto& c : cases) {
        // Without the cast, int8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(COMHAND::runResultOf(c.byte), c.want);
    }
}

} // namespace
