// The recording protocol against the simulated controller network in
// process: what goes over the wire (frame log), how each kind of end comes
// about, the recovery of lost FIFO answers, circular order and the Sync
// re-arm. The test thread steps the session as its record thread would.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "comm/model_table.h"
#include "comm/record_sessions.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_command.h"
#include "scope/core/record_session.h"
#include "tests/comm/comhand_support.h"
#include "tests/simctl/raw_client.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t RecProtoRtrsAct = 0x220C;
constexpr uint32_t RecProtoRfifoFull = 0x2214;
constexpr uint32_t RecProtoRvarAddr = 0x2300;
constexpr uint32_t RecProtoRtf = 0x2208;
constexpr uint32_t RecProtoRnumvar = 0x2210;
constexpr uint32_t RecProtoPos = 0x2400;
constexpr uint32_t RecProtoPp = 0x2230;
constexpr uint32_t RecProtoFpos = 0x2404;
constexpr uint32_t RecProtoCnt = 0x100030;
constexpr uint32_t RecProtoBig = 0x40020;

class RecProtoHost : public RecSessionHost {
  public:
    bool post(unsigned message, intptr_t wParam) override {
        {
            std::lock_guard g(m);
            posts.emplace_back(message, wParam);
        }
        cv.notify_all();
        return true;
    }
    bool waitFor(unsigned message, int timeoutMs) {
        std::unique_lock g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& p : posts)
                if (p.first == message) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard g(m);
        posts.clear();
    }
    std::condition_variable cv;
    int last(unsigned message) {
        std::lock_guard g(m);
        for (auto it = posts.rbegin(); it != posts.rend(); ++it)
            if (it->first == message) return static_cast<int>(it->second);
        return -1;
    }
    std::mutex m;
    std::vector<std::pair<unsigned, intptr_t>> posts;
};

// Time moves only when the session sleeps, or by `step` at every reading.
class RecProtoClock : public RecClock {
  public:
    int64_t nowMs() override { return now += step; }
    void sleepMs(int ms) override { now += ms; }
    // Pauses between FIFO reads are counted, and let no time pass.
    void pauseUs(int64_t us) override { pauses.push_back(us); }
    // Set: the session's standby reader runs beside it, in real time.
    bool realTime() const override { return keepsRealTime; }
    bool keepsRealTime = false;
    int64_t now = 0;
    int64_t step = 0;
    std::vector<int64_t> pauses;
};

// The address a read or write request of the frame log names (24-bit form).
uint32_t recProtoAddress(const sim::LogEntry& e) {
    return static_cast<uint32_t>(e.bytes[4]) << 16 | e.bytes[5] << 8 | e.bytes[6];
}

std::vector<uint8_t> recProtoRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 16-bit words of a file of one-word samples.
std::vector<uint16_t> recProtoWords(const std::string& path) {
    const auto bytes = recProtoRead(path);
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        w.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return w;
}

// Each word `step` on from the one before (16 bits wrap).
void recProtoExpectSteps(const std::vector<uint16_t>& words, int step) {
    for (size_t i = 1; i < words.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(words[i] - words[i - 1]), static_cast<uint16_t>(step)) << i;
}

cpu_set_t recProtoAffinity(long thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(static_cast<pid_t>(thread), sizeof set, &set), 0);
    return set;
}

class RecProtoOpener : public RecSessionOpener {
  public:
    RecSession* openSession(int k) override {
        return k < static_cast<int>(made.size()) ? made[static_cast<size_t>(k)] : nullptr;
    }
    void closeSession(int k) override { closed.push_back(k); }
    std::vector<RecSession*> made;
    std::vector<int> closed;
};

class RecordProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override { openNetwork(0); }
    void openNetwork(int moreR) {
        session.reset();
        driver.reset();
        root = xnrfix::writeRecorderDb(dir.path(), moreR);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        // The shared generous answer time-out: a sanitizer build on a loaded
        // machine has kept an answer of this link from its receive loop for
        // longer than 300 ms, and an answer taken for lost fails the start
        // with "Communication Fail". Lost FIFO answers wait it out.
        driver->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        session = std::make_unique<RecSession>(*driver, 0, host, clock);
        session->directory = dir.path();
        engine->log().clear();
    }
    void TearDown() override {
        session.reset();
        driver.reset();
    }

    // Slave 0's plant counts its samples in "pos": pos += pp every sample,
    // pp = 1. Recorded clipped, "pos" then takes one wrapping word.
    void countSamples() {
        engine->write32(0, RecProtoPp, 1);
        sim::PlantSpec counter;
        ASSERT_TRUE(sim::parsePlantOption("0:pp>pos:1/1,-1", counter));
        ASSERT_TRUE(engine->addPlant(counter));
    }
    void setRows(std::initializer_list<const char*> names) {
        int r = 0;
        for (const char* n : names)
            session->rows[static_cast<size_t>(r++)] = n;
    }
    // Steps until the session is done; the result it posted with 1724.
    int runToEnd(int maxSteps = 20000) {
        for (int i = 0; i < maxSteps && session->state() != RecDone && session->state() != RecIdle; ++i)
            session->step();
        return host.last(RecMsgEnded);
    }
    // Waits until the slave has heard `n` FIFO reads since the log was
    // cleared. A request the session has queued need not be on the line yet
    // (the driver's receive loop writes those queued while it deals with a
    // burst of answers, the unanswered start of the recording among them),
    // and samples the test makes before the slave hears the start are never
    // taken: the slave's time may move on only once what was asked before
    // has reached it, as on a line.
    bool slaveHeardFifoReads(int n) {
        return engine->log().waitFor(
            [n](const sim::LogEntries& log) {
                return std::count_if(log.begin(), log.end(), [](const sim::LogEntry& e) {
                           return sim::isRequestOf(e, CmdReadFifo);
                       }) >= n;
            },
            30000ms);
    }
    sim::LogEntries requests(uint8_t command) const {
        sim::LogEntries out;
        for (const auto& e : engine->log().entries())
            if (e.direction == sim::Direction::Received && e.bytes.size() > 3 && e.bytes[3] == command)
                out.push_back(e);
        return out;
    }
    int writesTo(uint32_t address, uint8_t command) const {
        int n = 0;
        for (const auto& e : requests(command))
            if (e.bytes.size() > 6 && recProtoAddress(e) == address) ++n;
        return n;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<TestDriver> driver;
    RecProtoHost host;
    RecProtoClock clock;
    std::unique_ptr<RecSession> session;
};

} // namespace

TEST_F(RecordProtocolTest, CompleteRecordingWritesItsFilesAndTalksAsExpected) {
    // A recording still runs on the slave: the start ends it first.
    engine->write32(0, RecProtoRtrsAct, 1);
    countSamples();
    engine->write32(0, RecProtoFpos, std::bit_cast<uint32_t>(-2.5f));
    engine->write32(0, RecProtoCnt, static_cast<uint32_t>(-3));
    setRows({"pos", "fpos", "cnt"});
    session->settings.samples = 100;
    session->settings.rate = 4;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    EXPECT_EQ(session->wordsPerSample(), 2 + 2 + 1);
    EXPECT_EQ(writesTo(RecProtoRfifoFull, sim::CmdWrite), 1);
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_EQ(session->finish(1), 3);
    EXPECT_EQ(session->state(), RecIdle);

    // The address list (clip support: whole addresses), rtrs_act -1 then 1.
    const auto blockWrites = requests(sim::CmdWriteBlock);
    ASSERT_FALSE(blockWrites.empty());
    EXPECT_EQ(recProtoAddress(blockWrites.front()), RecProtoRvarAddr);
    EXPECT_EQ(engine->read32(0, RecProtoRvarAddr + 1), 0x20002404u);
    EXPECT_EQ(engine->read32(0, 0x2210), 3u);
    EXPECT_EQ(engine->read32(0, 0x2208), 4u);
    EXPECT_EQ(writesTo(RecProtoRtrsAct, sim::CmdWrite), 1);       // -1, waited
    EXPECT_EQ(writesTo(RecProtoRtrsAct, sim::CmdWriteQueued), 2); // 1, then the stop
    EXPECT_LE(engine->recorderStats(0).stopWrites, 3 + 1);
    // Two FIFO requests stay out: 25 samples an answer make 4 answers taken,
    // and the two still out at the end are waited for.
    EXPECT_EQ(requests(sim::CmdFifo).size(), 4u + 2u);

    const auto pos = recProtoRead(dir.file("ksrec00_1.dat"));
    const auto fpos = recProtoRead(dir.file("ksrec00_2.dat"));
    const auto cnt = recProtoRead(dir.file("ksrec00_3.dat"));
    ASSERT_EQ(pos.size(), 400u);
    ASSERT_EQ(fpos.size(), 400u);
    ASSERT_EQ(cnt.size(), 200u);
    // What the slave held: "pos" moved by the plant 4 samples (the rate)
    // from one recorded sample to the next, the written values as written.
    for (int i = 1; i < 100; i += 33) {
        SCOPED_TRACE(i);
        int32_t p0 = 0, p = 0;
        float f = 0;
        int16_t c = 0;
        std::memcpy(&p0, pos.data() + 4 * (i - 1), 4);
        std::memcpy(&p, pos.data() + 4 * i, 4);
        std::memcpy(&f, fpos.data() + 4 * i, 4);
        std::memcpy(&c, cnt.data() + 2 * i, 2);
        EXPECT_GT(p0, 0);
        EXPECT_EQ(p - p0, 4);
        EXPECT_EQ(f, -2.5f);
        EXPECT_EQ(c, -3);
    }
    const auto index = recProtoRead(dir.file("gtvo.rec"));
    ASSERT_EQ(index.size(), 384u);
    double period = 0;
    std::memcpy(&period, index.data() + 16, 8);
    EXPECT_DOUBLE_EQ(period, 4 / 20000.0);
    EXPECT_EQ(index[24 + 1 * 120 + 108], 1); // the float plot
    EXPECT_EQ(index[24 + 2 * 120 + 104], 2);
    long count = 0;
    EXPECT_EQ(session->getRecordStatus(count), 0);
    EXPECT_EQ(count, 100);
    EXPECT_NE(session->line(2).text.find("Data Collection ended successfuly"), std::string::npos);
}

TEST_F(RecordProtocolTest, PlainSlaveGetsMaskedAddresses) {
    session->windowSlave = 1;
    setRows({"fpos", "cnt"});
    session->clips[1] = true; // no clip support on this slave: ignored
    session->settings.samples = 20;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_EQ(engine->read32(1, RecProtoRvarAddr), 0x00002404u);
    EXPECT_EQ(session->variables()[1].words, 1);
    EXPECT_EQ(session->finish(1), 2);
    EXPECT_EQ(recProtoRead(dir.file("ksrec01_2.dat")).size(), 40u);
}

TEST_F(RecordProtocolTest, SixtyFourBitVariableBecomesDoubles) {
    session->windowSlave = 2;
    // Beyond the 32-bit integers, in the low half of the 64-bit element.
    const uint32_t written = 3000000000u;
    engine->write32(2, RecProtoBig, written);
    setRows({"big", "pos"});
    session->settings.samples = 30;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    EXPECT_EQ(session->wordsPerSample(), 4 + 2);
    ASSERT_EQ(runToEnd(), 1);
    ASSERT_EQ(session->finish(1), 2);
    const auto big = recProtoRead(dir.file("ksrec02_1.dat"));
    ASSERT_EQ(big.size(), 240u);
    double d = 0;
    std::memcpy(&d, big.data() + 8 * 29, 8);
    EXPECT_EQ(d, static_cast<double>(written));
    const auto index = recProtoRead(dir.file("gtvo.rec"));
    EXPECT_EQ(index[24 + 104], 8);
    EXPECT_EQ(index[24 + 108], 1);
}

TEST_F(RecordProtocolTest, ClippedVariableTakesOneWord) {
    setRows({"pos"});
    session->clips[0] = true;
    session->settings.samples = 10;
    ASSERT_EQ(session->begin(), 0);
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_EQ(engine->read32(0, RecProtoRvarAddr), 0x80002400u);
    EXPECT_EQ(session->wordsPerSample(), 1);
}

// A processor of the simulator's machine stands still while it answers a
// FIFO read (the answering thread held at the engine's gate). Its second
// reader goes on reading: a FIFO read that comes meanwhile keeps the time it
// arrived, and is answered as of then. Nothing recorded after it arrived is
// taken for it, however late it is answered.
TEST_F(RecordProtocolTest, AReadWaitingForAStoppedSimulatorIsAnsweredAsOfItsArrival) {
    simtest::RealTimeIo realTime;
    sim::TcpServer tcp(*engine);
    ASSERT_EQ(tcp.open(0), 0);
    auto pc = simtest::openSocketClient(SOCK_STREAM, tcp.port());
    ASSERT_TRUE(pc->ok());
    sim::RecorderConfig config;
    config.realTimeHz = 1e6; // a sample every microsecond
    engine->configureRecorder(0, config);
    engine->write32(0, RecProtoRnumvar, 1);
    engine->write32(0, RecProtoRvarAddr, RecProtoPos);
    engine->write32(0, RecProtoRtf, 1);
    const auto beforeStart = std::chrono::steady_clock::now();
    ASSERT_EQ(
        pc->exchange(sim::sealFrame(sim::Bytes{0xAA, 0, 0, 0x01, 0x00, 0x22, 0x0C, 0x00, 0x00, 0x01, 0x00}))
            .size(),
        5u);
    const auto afterStart = std::chrono::steady_clock::now();
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
    engine->setRequestGate([&] {
        std::unique_lock l(m);
        if (released) return;
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return released; });
    });
    const sim::Bytes fifoRead = sim::sealFrame(sim::Bytes{0xAA, 0, 0, sim::CmdFifo});
    pc->send(fifoRead);
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, simtest::RawClient::Deadline, [&] { return held; }));
    }
    const uint64_t before = tcp.bytesReceived();
    pc->send(fifoRead);
    ASSERT_TRUE(simtest::waitUntil([&] { return tcp.bytesReceived() >= before + fifoRead.size(); }));
    const auto seen = std::chrono::steady_clock::now();
    // Answered as of its handling, the second read would take what is
    // recorded until then: at least 2000 samples more than by now.
    while (std::chrono::steady_clock::now() <
           seen + (afterStart - beforeStart) + std::chrono::milliseconds(2))
        std::this_thread::yield();
    {
        std::lock_guard l(m);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pc->readFrame().has_value());
    ASSERT_TRUE(pc->readFrame().has_value());
    engine->setRequestGate({});
    const auto byArrival = std::chrono::duration_cast<std::chrono::microseconds>(seen - beforeStart).count();
    EXPECT_LE(engine->recorderStats(0).generated, byArrival + 1);
}

// A recording in real time (simctl's --record-real-time) on the slave's
// clock, here a fake one the test moves: 600 samples at 1 kHz take 0.6 s of
// it, and a write made at 0.3 s, as the PC makes it, shows from there on:
// "pos" integrates "pp" every sample of the 20 kHz slave.
TEST_F(RecordProtocolTest, ARealTimeRecordingHoldsAStepMadeDuringIt) {
    std::atomic<int64_t> slaveMs{0};
    engine->setFirmwareClock(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(slaveMs.load())); });
    engine->setRecordRealTime(0, true);
    countSamples();
    engine->write32(0, RecProtoPp, 0);
    setRows({"pos"});
    session->settings.samples = 600;
    session->settings.rate = 20;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    for (int i = 0; i < 100000 && session->state() != RecDone && session->state() != RecIdle; ++i) {
        if (++slaveMs == 300) {
            ASSERT_EQ(driver->writeVarByName(0, "pp", 1), 0);
        }
        session->step();
    }
    ASSERT_EQ(host.last(RecMsgEnded), 1);
    ASSERT_EQ(session->finish(1), 1);
    const auto bytes = recProtoRead(dir.file("ksrec00_1.dat"));
    ASSERT_EQ(bytes.size(), 4u * 600);
    std::vector<int32_t> pos(600);
    std::memcpy(pos.data(), bytes.data(), bytes.size());
    // Sample k is taken k ms after the start, which the session's first
    // steps send: the step shows about 300 samples in.
    const auto moved = std::find_if(pos.begin(), pos.end(), [](int32_t p) { return p != 0; });
    ASSERT_NE(moved, pos.end()) << "the step is in the recording";
    EXPECT_NEAR(moved - pos.begin(), 300, 3);
    for (auto p = moved + 1; p != pos.end(); ++p)
        ASSERT_EQ(*p - *(p - 1), 20) << "the plant's response, 20 slave samples apart";
}

TEST_F(RecordProtocolTest, RtrsActThatNeverClearsIsError21) {
    sim::RecorderConfig c;
    c.rtrsNeverClears = true;
    engine->configureRecorder(0, c);
    setRows({"pos"});
    EXPECT_EQ(session->begin(), 1);
    EXPECT_EQ(session->errorText().rfind("Fail to set rtrs_act after 12 tryes", 0), 0u)
        << session->errorText();
    EXPECT_EQ(host.last(RecMsgError), 21);
    EXPECT_FALSE(session->active());
}

// The error texts by kind: fixed ones, ones that take the call's name, slave
// or code, and an unknown kind. Each is kept padded with 32 blanks and posted
// with its kind.
TEST_F(RecordProtocolTest, ErrorTextsByKind) {
    struct Case {
        int code, kind, slave;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {0, 1, 0, "", "The record chanel is busy"},
        {0, 3, 0, "rec.dat", "Fail to open file 'rec.dat'"},
        {0, 6, 3, "", "Slave 3 is in boot mode"},
        {0, 12, 2, "Xen", "Not found 'Xen' at slave 2 in condition line"},
        {1, 19, 4, "", "Error multi session. Session=B still recording slave 4"},
        {0, 20, 0, "", "Error multi session. All sessions need  set to different slaves"},
        {0, 24, 1, "Xbig", "Slave 1 not support record 64 bit variable/state 'Xbig'"},
        {0, 99, 0, "", "Error 99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        session->recordError(c.code, c.kind, c.slave, c.text);
        EXPECT_EQ(session->errorText(), std::string(c.want) + std::string(32, ' '));
        EXPECT_EQ(host.last(RecMsgError), c.kind);
    }
}

TEST_F(RecordProtocolTest, EndsAndTheirResults) {
    struct Case {
        const char* name;
        int samplesPerRequest;
        int64_t sampleLimit;
        int statusOnce;
        int64_t clockStep;
        const char* stop;
        int result;
        const char* suffix;
    };
    const Case cases[] = {
        {"buffer full", -1, 30, -1, 0, nullptr, 1, ", buffer full"},
        {"link busy", -1, -1, 100, 0, nullptr, 0, ", Link busy"},
        {"link err", -1, -1, 104, 0, nullptr, 0, ", Link err"},
        {"boot mode", -1, -1, 252, 0, nullptr, 0, ", Boot mode"},
        {"time out", 0, -1, -1, 700, nullptr, 0, ", Time out"},
        {"event stop", -1, -1, -1, 0, "pos>=0", 1, ", Event stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::RecorderConfig config;
        config.samplesPerRequest = c.samplesPerRequest;
        config.sampleLimit = c.sampleLimit;
        config.statusOnce = c.statusOnce;
        engine->configureRecorder(0, config);
        clock.step = c.clockStep;
        host.clear();
        setRows({"cnt"});
        session->settings.samples = 100000;
        session->settings.stopEvent = c.stop != nullptr;
        session->settings.stopLine = c.stop != nullptr ? c.stop : "";
        ASSERT_EQ(session->begin(), 0) << session->errorText();
        EXPECT_EQ(runToEnd(), c.result);
        EXPECT_NE(session->line(1).text.find(c.suffix), std::string::npos) << session->line(1).text;
        if (std::strcmp(c.name, "event stop") == 0) {
            EXPECT_EQ(session->buffer().collectedSamples(), 11 * 125);
        }
        if (std::strcmp(c.name, "buffer full") == 0) {
            EXPECT_EQ(session->samplesToWrite(), 30);
        }
        session->finish(c.result);
        EXPECT_EQ(session->state(), RecIdle);
    }
}

TEST_F(RecordProtocolTest, UserStopAndCircularOrder) {
    countSamples();
    setRows({"pos"});
    session->clips[0] = true;
    session->settings.samples = 10;
    session->settings.circular = true;
    ASSERT_EQ(session->begin(), 0);
    for (int i = 0; i < 8; ++i)
        session->step();
    session->requestStop();
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_NE(session->line(1).text.find(", User stop"), std::string::npos);
    EXPECT_NE(session->line(1).text.find("(circular)"), std::string::npos);
    ASSERT_EQ(session->finish(1), 1);
    // The newest ten, oldest first.
    const auto words = recProtoWords(dir.file("ksrec00_1.dat"));
    ASSERT_EQ(words.size(), 10u);
    recProtoExpectSteps(words, session->settings.rate);
    const RecSampleBuffer& b = session->buffer();
    EXPECT_EQ(words.back(), b.data()[(b.writePosition() + b.capacity() - 1) % b.capacity()]);
}

TEST_F(RecordProtocolTest, LostFifoAnswersAreRecoveredFromTheBuffer) {
    struct Case {
        const char* name;
        int perRequest;
        int answersFirst; // answers taken before the requests get lost
        int drop;
        int result;
        const char* counter;
    };
    const Case cases[] = {
        {"rcv", 100, 2, 2, 1, "rcv=1,rcvbig=0,rcvwrap=0,rcvfail=0"},
        {"rcvwrap", 100, 9, 2, 1, "rcv=1,rcvbig=0,rcvwrap=1,rcvfail=0"},
        {"rcvbig", 300, 1, 2, 2, "rcv=0,rcvbig=1"},
        {"rcvfail", 100, 2, 1, 2, "rcvfail=1"},
    };
    countSamples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::RecorderConfig config;
        config.samplesPerRequest = c.perRequest;
        engine->configureRecorder(0, config);
        host.clear();
        setRows({"pos"});
        session->clips[0] = true;
        session->settings.samples = 1500;
        // The reads of the cases before are no longer counted.
        engine->log().clear();
        ASSERT_EQ(session->begin(), 0);
        while (session->state() != RecCollect)
            session->step();
        // The two requests out now are answered; the next ones get lost.
        for (int i = 0; i < c.answersFirst - 2; ++i)
            session->step();
        ASSERT_TRUE(slaveHeardFifoReads(c.answersFirst));
        config.dropRequests = c.drop;
        engine->configureRecorder(0, config);
        EXPECT_EQ(runToEnd(), c.result);
        EXPECT_NE(session->line(0).text.find(c.counter), std::string::npos) << session->line(0).text;
        if (c.result == 1) {
            // Nothing lost, nothing doubled: the slave's count moves by the
            // rate from sample to sample.
            const RecSampleBuffer& b = session->buffer();
            for (int64_t i = 1; i < b.collectedSamples(); ++i)
                ASSERT_EQ(static_cast<uint16_t>(b.word(i, 0) - b.word(i - 1, 0)), session->settings.rate)
                    << i;
            EXPECT_EQ(b.collectedSamples(), 1500);
        } else {
            EXPECT_NE(session->line(1).text.find(", Comm Stop"), std::string::npos);
        }
        session->finish(c.result);
    }
}

TEST_F(RecordProtocolTest, SyncRearmsWithoutSendingTheAddressListAgain) {
    setRows({"pos"});
    session->sync = true;
    session->settings.samples = 200;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    EXPECT_TRUE(session->sync);
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_TRUE(session->rearming());
    EXPECT_EQ(session->finish(1), 1);
    EXPECT_EQ(session->state(), RecBegin); // armed again at once
    for (int i = 0; i < 3; ++i)
        session->step();
    session->requestStop();
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_FALSE(session->rearming());
    session->finish(1);
    EXPECT_EQ(requests(sim::CmdWriteBlock).size(), 1u);
    EXPECT_EQ(engine->recorderStats(0).starts, 2);
    EXPECT_GE(requests(sim::CmdRun).size() + requests(sim::CmdRun | 0x20).size(), 2u);
}

// The hardware trigger arms through "rec_trig_mode" (never "rtrs_act" := 1):
// nothing comes and nothing times out until the input fires, then the
// recording runs to its end from the trigger on.
TEST_F(RecordProtocolTest, TriggerArmsThroughTrigModeAndWaitsForTheInput) {
    constexpr uint32_t recProtoTrigMode = 0x2218;
    countSamples();
    setRows({"pos"});
    session->clips[0] = true;
    session->trigger = true;
    session->settings.samples = 50;
    clock.step = 50; // would time out quickly if the wait counted
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    EXPECT_TRUE(session->trigger);
    for (int i = 0; i < 40; ++i)
        session->step();
    EXPECT_EQ(engine->read32(0, recProtoTrigMode), 1u);
    EXPECT_EQ(writesTo(recProtoTrigMode, sim::CmdWrite), 1);
    EXPECT_EQ(writesTo(RecProtoRtrsAct, sim::CmdWriteQueued), 0);
    EXPECT_EQ(session->state(), RecCollect);
    EXPECT_EQ(session->buffer().collectedSamples(), 0);
    EXPECT_EQ(engine->recorderStats(0).starts, 0);
    engine->fireRecordTrigger(0);
    ASSERT_EQ(runToEnd(), 1) << session->line(1).text;
    EXPECT_EQ(engine->recorderStats(0).starts, 1);
    ASSERT_EQ(session->finish(1), 1);
    const auto words = recProtoWords(dir.file("ksrec00_1.dat"));
    ASSERT_EQ(words.size(), 50u);
    recProtoExpectSteps(words, session->settings.rate);
}

// Steps every session of the table until each has ended, then hands their
// ends to the group in session order; the group's common sample count.
long recProtoRunGroup(RecSessionTable& table, RecProtoHost& host) {
    std::vector<RecSession*> open;
    for (RecSession* s : table)
        if (s != nullptr && s->state() != RecIdle) open.push_back(s);
    for (int i = 0; i < 20000; ++i) {
        bool any = false;
        for (RecSession* s : open)
            if (s->state() != RecDone && s->state() != RecIdle) {
                s->step();
                any = true;
            }
        if (!any) break;
    }
    long common = -1;
    for (RecSession* s : open)
        common = groupMemberEnded(table, *s, host.last(RecMsgEnded) == 0 ? 0 : 1);
    return common;
}

TEST_F(RecordProtocolTest, CommandRecordingOfTwoSlavesIsOneAlignedGroup) {
    struct Case {
        const char* name;
        int flags;
        bool arrays;
        const char* file;
    };
    const Case cases[] = {{"arrays", 0, true, ""},
                          {"memory only", RecOptionMemoryOnly, true, ""},
                          {"text and bundle", 0, false, "rec.txt"}};
    countSamples();
    engine->write32(1, RecProtoFpos, std::bit_cast<uint32_t>(0.5f));
    engine->write32(0, RecProtoCnt, static_cast<uint32_t>(-3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("gtvo.rec"));
        engine->log().clear();
        engine->setClock(0, 1000, 0);
        engine->setClock(1, 1008, 0); // two steps of 4 cycles later
        RecSession second(*driver, 1, host, clock);
        second.directory = dir.path();
        RecProtoOpener opener;
        opener.made = {nullptr, &second};
        RecSessionTable table{};
        table[0] = session.get();
        std::vector<double> a(100, -1), b(100, -1), f(100, -1);
        std::vector<double*> arrays;
        if (c.arrays) arrays = {a.data(), b.data(), f.data()};
        std::string message;
        ASSERT_EQ(startCommandRecording(table, opener, *session, {"0^pos", "1^fpos", "0^cnt"}, 4, 100, c.file,
                                        message, c.flags, arrays),
                  0)
            << message;
        EXPECT_EQ(message, "Start record ok");
        EXPECT_EQ(second.groupFactor, 2); // 10000 Hz against 20000 Hz
        EXPECT_EQ(second.settings.rate, 2);
        EXPECT_EQ(engine->read32(1, 0x2224), 2u);
        EXPECT_EQ(recProtoRunGroup(table, host), 98);
        int armed = 0; // members start with "rtrs_act" := 2
        for (const auto& e : requests(sim::CmdWriteQueued))
            if ((e.bytes[2] & 0x1F) == 1 && recProtoAddress(e) == RecProtoRtrsAct && e.bytes[9] == 2) ++armed;
        EXPECT_EQ(armed, 1);
        EXPECT_EQ(session->drop, 2);
        EXPECT_EQ(second.drop, 0);
        long count = 0;
        EXPECT_EQ(session->getRecordStatus(count), 0);
        EXPECT_EQ(count, 98);
        EXPECT_EQ(std::filesystem::exists(dir.file("gtvo.rec")), c.flags == 0);
        if (c.arrays) {
            // Slave 0's samples start two later: its third comes first, and
            // its count moves by its rate from one to the next.
            const RecSampleBuffer& own = session->buffer();
            EXPECT_EQ(a[0], static_cast<double>(static_cast<int32_t>(own.word(2, 0) << 16 | own.word(2, 1))));
            EXPECT_EQ(a[97] - a[0], 97.0 * 4);
            EXPECT_EQ(b[0], 0.5);
            EXPECT_EQ(f[97], -3.0);
            EXPECT_EQ(f[98], -1.0);
        }
        if (c.flags == 0) {
            RecHeader h;
            std::vector<RecPlot> plots;
            time_t t = 0;
            ASSERT_EQ(loadRecIndex(dir.file("gtvo.rec"), h, plots, t), 3);
            EXPECT_EQ(h.samplesPerPlot, 98);
            EXPECT_EQ(plots[0].plotName, "0^pos");
            EXPECT_EQ(plots[1].plotName, "0^cnt");
            EXPECT_EQ(plots[2].plotName, "1^fpos");
            EXPECT_EQ(plots[2].dataFile, "ksrec01_1.dat");
        }
        if (*c.file != 0) {
            const auto text = recProtoRead(dir.file("rec.txt"));
            EXPECT_EQ(text.size(), 99u * (4 * 30 + 1));
            EXPECT_TRUE(std::filesystem::exists(dir.file("rec.gpp")));
        }
    }
}

TEST_F(RecordProtocolTest, CommandRecordingRefusals) {
    RecProtoOpener opener;
    RecSessionTable table{};
    table[0] = session.get();
    std::string message;
    EXPECT_EQ(startCommandRecording(table, opener, *session, {"9^pos"}, 4, 100, "", message, 0, {}), 1);
    EXPECT_EQ(message, "Slave 9 is not defined in database");
    std::vector<std::string> many;
    for (int i = 0; i < 17; ++i)
        many.push_back("pos");
    EXPECT_EQ(startCommandRecording(table, opener, *session, many, 4, 100, "", message, 0, {}), 1);
    EXPECT_EQ(message, "Slave 0 can record up to  16 variables");
    EXPECT_TRUE(session->busy);
}

TEST_F(RecordProtocolTest, NineSlavesGiveNineFileSetsInOneIndex) {
    openNetwork(6); // slaves 0 to 8
    std::vector<std::unique_ptr<RecSession>> more;
    RecProtoOpener opener;
    opener.made.push_back(nullptr);
    for (int k = 1; k < 9; ++k) {
        more.push_back(std::make_unique<RecSession>(*driver, k, host, clock));
        more.back()->directory = dir.path();
        opener.made.push_back(more.back().get());
    }
    RecSessionTable table{};
    table[0] = session.get();
    std::vector<std::string> names;
    for (int s = 0; s < 9; ++s)
        names.push_back(std::to_string(s) + "^cnt");
    std::string message;
    ASSERT_EQ(startCommandRecording(table, opener, *session, names, 4, 50, "", message, 0, {}), 0) << message;
    EXPECT_EQ(recProtoRunGroup(table, host), 50);
    RecHeader h;
    std::vector<RecPlot> plots;
    time_t t = 0;
    ASSERT_EQ(loadRecIndex(dir.file("gtvo.rec"), h, plots, t), 9);
    for (int s = 0; s < 9; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(plots[static_cast<size_t>(s)].plotName, std::to_string(s) + "^cnt");
        EXPECT_TRUE(std::filesystem::exists(dir.file(recDataFileName(s, 1))));
    }
}

TEST_F(RecordProtocolTest, StartConditionWaitsAndBadLinesFail) {
    setRows({"cnt"});
    session->settings.samples = 20;
    session->settings.startEvent = true;
    session->settings.startLine = "pos>=5";
    ASSERT_EQ(session->begin(), 0);
    for (int i = 0; i < 5; ++i)
        session->step();
    EXPECT_EQ(session->state(), RecWaitStart);
    EXPECT_EQ(session->line(1).text, "Waiting to event");
    engine->write32(0, 0x2400, 7);
    ASSERT_EQ(runToEnd(), 1);
    session->finish(1);

    struct Case {
        const char* line;
        int kind;
        const char* text;
    };
    for (const Case& c : {Case{"pos", 10, "Not found releation in condition line"},
                          Case{"speed>1", 12, "Not found 'speed' at slave 0 in condition line"},
                          Case{"pos>x", 11, "Syntex error in condition line"}}) {
        SCOPED_TRACE(c.line);
        host.clear();
        session->settings.stopEvent = true;
        session->settings.stopLine = c.line;
        ASSERT_EQ(session->begin(), 0);
        EXPECT_EQ(runToEnd(), 0);
        EXPECT_EQ(host.last(RecMsgError), c.kind);
        EXPECT_EQ(session->errorText().rfind(c.text, 0), 0u) << session->errorText();
        EXPECT_EQ(host.last(RecMsgNoRearm), 0);
        session->finish(0);
    }
}

namespace {

// The driver's record thread stepping a session, as the window side wires it.
class RecThreadWindow : public RecordWindow {
  public:
    explicit RecThreadWindow(RecSession& s) : session(s) {}
    int recordId() const override { return session.index(); }
    int slave() const override { return session.windowSlave; }
    bool busy() const override { return session.active(); }
    void setStopping(bool) override { session.requestStop(1); }
    int getRecordStatus(long& count) override { return session.getRecordStatus(count); }
    void syncUpdVarsCheck() override {}
    void onUpdVarsCheck() override {}
    void requestStop() override { session.requestStop(1); }
    void saveSettings() override {}
    int startRecord(const std::vector<std::string>&, int, int, const std::string&, std::string&,
                    int) override {
        return 1;
    }
    void checkVariables() override {}
    void updateTitle() override {}
    void dockInTab(RecordTable&) override {}
    void bringForward() override {}
    RecSession& session;
};

class RecThreadServices : public RecordServices {
  public:
    std::unique_ptr<RecordWindow> createRecordWindow(COMHAND&, int, uintptr_t, bool) override {
        return std::make_unique<RecThreadWindow>(*session);
    }
    std::unique_ptr<RecordTable> createRecordTable(COMHAND&, uintptr_t, int) override { return nullptr; }
    void recordThreadStep(COMHAND&, RecordWindow& window, int) override {
        static_cast<RecThreadWindow&>(window).session.step();
    }
    void closePlotViewer() override {}
    RecSession* session = nullptr;
};

} // namespace

TEST_F(RecordProtocolTest, TheDriversRecordThreadRunsTheSession) {
    RecThreadServices services;
    services.session = session.get();
    setRecordServices(&services);
    ASSERT_NE(driver->openRecordWindow(0, false, 0), nullptr);
    ASSERT_TRUE(driver->startRecordThread(0));
    setRows({"pos"});
    session->settings.samples = 500;
    ASSERT_EQ(session->begin(), 0);
    ASSERT_TRUE(host.waitFor(RecMsgEnded, 30000));
    EXPECT_EQ(host.last(RecMsgEnded), 1);
    EXPECT_EQ(session->finish(1), 1);
    // A second recording on the same thread: the rest after the first end
    // must not swallow the new start.
    host.clear();
    ASSERT_EQ(session->begin(), 0);
    ASSERT_TRUE(host.waitFor(RecMsgEnded, 30000));
    EXPECT_EQ(session->finish(host.last(RecMsgEnded)), 1);
    driver->stopRecordThread(0);
    driver->closeRecordSessions();
    setRecordServices(nullptr);
}

namespace {

// The value of "pos" in sample i: clipped (one word) or whole (two words).
int64_t recProtoPos(const RecSampleBuffer& b, int64_t i, int words) {
    return words == 1 ? b.word(i, 0) : static_cast<int64_t>(b.word(i, 0)) << 16 | b.word(i, 1);
}

struct RecProtoWidth {
    int words;
    std::initializer_list<const char*> rows;
    int depth; // FIFO reads in flight at 20000 Hz with the fixture's 1024-word FIFO
};

const RecProtoWidth RecProtoWidths[] = {
    {1, {"pos"}, 2},
    {4, {"pos", "fpos"}, 5},
    {16, {"pos", "pos", "pos", "pos", "pos", "pos", "pos", "pos"}, 8},
};

} // namespace

// The record thread wakes late again and again: each time the slave has put
// what it records meanwhile into its FIFO (as much as half the FIFO). The
// reads in flight must carry it away before the next late wake-up, in order
// and without a word twice.
TEST_F(RecordProtocolTest, PipelinedReadsKeepUpWithALateRecordThread) {
    countSamples();
    for (const RecProtoWidth& w : RecProtoWidths) {
        SCOPED_TRACE(w.words);
        sim::RecorderConfig config;
        config.samplesPerRequest = 0; // the slave records only when the test says time passed
        engine->configureRecorder(0, config);
        host.clear();
        setRows(w.rows);
        session->clips[0] = w.words == 1;
        const int burst =
            std::min(100, 512 / w.words); // a late wake-up of 5 ms at 20000 Hz, at most half the FIFO
        const int rounds = 40;
        session->settings.samples = burst * rounds;
        session->settings.rate = 1;
        engine->log().clear();
        ASSERT_EQ(session->begin(), 0) << session->errorText();
        while (session->state() != RecCollect)
            session->step();
        EXPECT_EQ(session->fifoDepth(), w.depth);
        EXPECT_EQ(recFifoDepth(w.words, 20000.0, 1024, 125), w.depth);
        const int64_t overrunsBefore = engine->recorderStats(0).overruns;
        for (int r = 0; r < rounds; ++r) {
            // The first reads, and one more for each step since.
            ASSERT_TRUE(slaveHeardFifoReads(w.depth * (r + 1))) << r;
            engine->advanceRecorder(0, burst);
            // The thread wakes once for each read that was in flight.
            for (int d = 0; d < w.depth; ++d)
                session->step();
        }
        EXPECT_EQ(runToEnd(), 1) << session->line(1).text;
        EXPECT_EQ(engine->recorderStats(0).overruns, overrunsBefore);
        EXPECT_EQ(session->lostSamples(), 0);
        const RecSampleBuffer& b = session->buffer();
        ASSERT_EQ(b.collectedSamples(), burst * rounds);
        const int64_t mask = w.words == 1 ? 0xFFFF : 0xFFFFFFFF;
        for (int64_t i = 1; i < b.collectedSamples(); ++i)
            ASSERT_EQ((recProtoPos(b, i, w.words) - recProtoPos(b, i - 1, w.words)) & mask, 1) << i;
        session->finish(1);
    }
}

// A near-empty answer holds the next FIFO read back until about half a block
// has gathered (not longer than an eighth of the FIFO lasts); a full one does
// not: the raised threads do not spin on an empty FIFO.
TEST_F(RecordProtocolTest, ShortFifoAnswersPaceTheNextReadFullOnesDoNot) {
    countSamples();
    sim::RecorderConfig config;
    config.samplesPerRequest = 0;
    engine->configureRecorder(0, config);
    const struct {
        std::vector<const char*> rows;
        int64_t pauseUs; // 62 words at the width's rate, or the FIFO's eighth
    } widths[] = {
        {{"pos", "pos", "pos", "pos", "pos", "pos", "pos", "pos"}, 193}, // 16 words: 62 / 0.32 per us
        {{"pos"}, 1550}};                                                // 2 words: 62 / 0.04 per us
    for (const auto& w : widths) {
        SCOPED_TRACE(w.rows.size());
        session->rows.fill({});
        for (size_t r = 0; r < w.rows.size(); ++r)
            session->rows[r] = w.rows[r];
        session->settings.samples = 1000;
        session->settings.rate = 1;
        engine->log().clear();
        ASSERT_EQ(session->begin(), 0) << session->errorText();
        while (session->state() != RecCollect)
            session->step();
        const int depth = session->fifoDepth();
        clock.pauses.clear();
        // The reads in flight were answered empty.
        for (int d = 0; d < depth; ++d)
            session->step();
        ASSERT_EQ(clock.pauses.size(), static_cast<size_t>(depth));
        for (int64_t us : clock.pauses)
            EXPECT_EQ(us, w.pauseUs);
        // A block's worth: the reads in flight were answered before it (empty),
        // the first one sent after it takes it, and no pause follows that one.
        ASSERT_TRUE(slaveHeardFifoReads(2 * depth));
        engine->advanceRecorder(0, 125 / session->wordsPerSample() + 1);
        for (int d = 0; d < depth; ++d)
            session->step();
        EXPECT_EQ(clock.pauses.size(), static_cast<size_t>(2 * depth));
        session->step();
        EXPECT_EQ(clock.pauses.size(), static_cast<size_t>(2 * depth));
        session->requestStop();
        runToEnd();
        session->finish(2);
    }
}

// The record thread standing still (no steps taken): the standby reader goes
// on reading the FIFO, beyond the reads the record thread keeps out, until
// its slots are out. The record thread then takes every answer: each sample
// once, in order. The standby ran on a processor of its own.
TEST_F(RecordProtocolTest, TheStandbyReaderReadsWhileTheRecordThreadStandsStill) {
    countSamples();
    clock.keepsRealTime = true;
    sim::RecorderConfig config;
    config.samplesPerRequest = 10;
    engine->configureRecorder(0, config);
    setRows({"pos"});
    session->clips[0] = true;
    session->settings.samples = 2000;
    session->settings.rate = 1;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    while (session->state() != RecCollect)
        session->step();
    const size_t most = static_cast<size_t>(session->fifoDepth() + RecStandbySlots);
    auto fifoReads = [](const sim::LogEntries& entries) {
        return std::count_if(entries.begin(), entries.end(), [](const sim::LogEntry& e) {
            return e.direction == sim::Direction::Received && e.bytes.size() > 3 &&
                   e.bytes[3] == sim::CmdFifo;
        });
    };
    ASSERT_TRUE(engine->log().waitFor(
        [&](const sim::LogEntries& entries) { return static_cast<size_t>(fifoReads(entries)) >= most; },
        std::chrono::seconds(20)));
    // Its slots out, it waits for the record thread.
    EXPECT_EQ(static_cast<size_t>(fifoReads(engine->log().entries())), most);
    ASSERT_EQ(runToEnd(), 1);
    EXPECT_EQ(session->finish(1), 1);
    const auto words = recProtoWords(dir.file("ksrec00_1.dat"));
    ASSERT_EQ(words.size(), 2000u);
    recProtoExpectSteps(words, session->settings.rate);
    // It held a processor of its own, not the record thread's (which it was
    // started on): a stop of that one processor would stop both.
    if (session->readerProcessor() >= 0 && std::thread::hardware_concurrency() > 1) {
        EXPECT_GE(session->standbyProcessor(), 0);
        EXPECT_NE(session->standbyProcessor(), session->readerProcessor());
    }
}

// A FIFO that overflowed anyway: the slave counts the samples it lost in
// "rfifo_full"; the session shows the count and does not claim success, and
// still writes what it has.
// Two sessions collecting at once on their own threads: one holds a
// processor for its threads; the driver's receive thread is back on its
// processors once both have ended, and the next session holds one again.
TEST_F(RecordProtocolTest, OneSessionAtATimeHoldsAProcessor) {
    openNetwork(1);
    const std::vector<long> takers = driver->receiveThreadIds();
    ASSERT_FALSE(takers.empty());
    const cpu_set_t before = recProtoAffinity(takers.front());
    RecProtoHost otherHost;
    RecProtoClock otherClock;
    RecSession other(*driver, 1, otherHost, otherClock);
    other.directory = dir.path();
    other.windowSlave = 1;
    other.rows[0] = "cnt";
    setRows({"cnt"});
    session->settings.samples = other.settings.samples = 1000000;
    auto collect = [](RecSession& s) {
        ASSERT_EQ(s.begin(), 0) << s.errorText();
        while (s.state() != RecCollect)
            s.step();
    };
    collect(*session);
    const bool realTime = session->readerBoost() == plat::ThreadBoost::Fifo ||
                          session->readerBoost() == plat::ThreadBoost::RoundRobin;
    EXPECT_EQ(session->holdsProcessor(), realTime);
    bool otherHeld = true;
    std::thread([&] {
        // A record thread of its own starts at normal priority; this one
        // would take the raised test thread's.
        sched_param normal{};
        (void)::sched_setscheduler(0, SCHED_OTHER, &normal);
        collect(other);
        otherHeld = other.holdsProcessor();
        other.requestStop();
        while (other.state() != RecDone && other.state() != RecIdle)
            other.step();
        other.finish(2);
    }).join();
    EXPECT_FALSE(otherHeld);
    if (realTime) {
        const cpu_set_t pinned = recProtoAffinity(takers.front());
        EXPECT_EQ(CPU_COUNT(&pinned), 1);
    }
    session->requestStop();
    runToEnd();
    session->finish(2);
    EXPECT_FALSE(session->holdsProcessor());
    const cpu_set_t after = recProtoAffinity(takers.front());
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    collect(*session);
    EXPECT_EQ(session->holdsProcessor(), realTime);
    session->requestStop();
    runToEnd();
    session->finish(2);
}

TEST_F(RecordProtocolTest, SamplesLostToAFullFifoReachTheUserAsRfifoFull) {
    countSamples();
    sim::RecorderConfig config;
    config.samplesPerRequest = 0;
    engine->configureRecorder(0, config);
    setRows({"pos", "pos", "pos", "pos", "pos", "pos", "pos", "pos"});
    session->settings.samples = 1000;
    session->settings.rate = 1;
    ASSERT_EQ(session->begin(), 0) << session->errorText();
    while (session->state() != RecCollect)
        session->step();
    ASSERT_TRUE(slaveHeardFifoReads(session->fifoDepth()));
    // Far longer than the FIFO lasts: 100 samples of 16 words into 1024 words.
    engine->advanceRecorder(0, 100);
    const int64_t lost = engine->recorderStats(0).overruns;
    ASSERT_GT(lost, 0);
    for (int i = 0; i < 64 && session->buffer().collectedSamples() < 100 - lost; ++i)
        session->step();
    session->requestStop();
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_EQ(session->lostSamples(), lost);
    const std::string expected = "rfifo_full: " + std::to_string(lost) + " samples lost at slave 0";
    EXPECT_EQ(session->errorText().rfind(expected, 0), 0u) << session->errorText();
    EXPECT_EQ(host.last(RecMsgError), 0);
    EXPECT_EQ(session->finish(2), 8);
    EXPECT_EQ(session->line(2).text.rfind(expected, 0), 0u) << session->line(2).text;
    EXPECT_EQ(session->line(2).colour, 0xFFu);
    EXPECT_EQ(session->buffer().collectedSamples(), 100 - lost);
}
