// The X-Y scope's sampling: answers decoded into pixels with the stamp and
// divider rules, errors and pauses, the throttled posts on controller time,
// and the whole loop against the simulated network.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/xnr_answer_router.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/xy_scope_engine.h"
#include "tests/comm/comhand_support.h"
#include "tests/scope/scope_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

struct XyEngPost {
    unsigned message;
    uintptr_t w;
    intptr_t l;
    bool owner;
};

class XyEngHost : public XyScopeHost {
  public:
    bool postToScope(unsigned m, uintptr_t w, intptr_t l) override { return add({m, w, l, false}); }
    bool postToOwner(unsigned m, uintptr_t w, intptr_t l) override { return add({m, w, l, true}); }
    bool add(const XyEngPost& p) {
        std::lock_guard g(m);
        posts.push_back(p);
        return true;
    }
    std::vector<XyEngPost> of(unsigned message) {
        std::lock_guard g(m);
        std::vector<XyEngPost> out;
        for (const auto& p : posts)
            if (p.message == message) out.push_back(p);
        return out;
    }
    void clear() {
        std::lock_guard g(m);
        posts.clear();
    }
    std::mutex m;
    std::vector<XyEngPost> posts;
};

class XyEngPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t, uintptr_t, intptr_t) override { return true; }
};

// A read-list answer of slave 0: a 16-bit stamp (or 24-bit) and X, Y.
std::vector<uint8_t> xyEngAnswer(uint32_t stamp, uint32_t x, uint32_t y, bool wide = false, int slave = 0) {
    std::vector<uint8_t> p{static_cast<uint8_t>(stamp), static_cast<uint8_t>(stamp >> 8)};
    if (wide) p.push_back(static_cast<uint8_t>(stamp >> 16));
    for (uint32_t v : {x, y}) {
        uint8_t w[4];
        putFrameWord32(w, v);
        p.insert(p.end(), w, w + 4);
    }
    // A 24-bit stamp comes with L of 14 or more.
    return answerFrame(0xAA, static_cast<uint8_t>(slave), p);
}

std::vector<uint8_t> xyEngError(int n) {
    return answerFrame(0xAA, 0, {static_cast<uint8_t>(n)});
}

class XyScopeEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = scopefix::writeScopeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        sim = std::make_unique<sim::SimEngine>(specs);
        router = std::make_unique<XnrAnswerRouter>(poster, false, "", root, dir.file("com.sav"),
                                                   dir.file("wddb.sav"));
        engine = std::make_unique<XyScopeEngine>(router.get(), host, 1);
        engine->setName(0, "X_vel");
        engine->setName(1, "X_pos");
    }
    void TearDown() override {
        router->setXyScope(1, nullptr);
        router->closeCommunication();
        engine.reset();
        router.reset();
    }
    // Started on slave 0 at 20000 Hz over a 100 x 100 area, range +-1000;
    // the answers in flight already skipped.
    void startOffline() {
        ASSERT_EQ(engine->start(1.0 / 20000, 0), -1);
        engine->setRange(0, -1000, 1000);
        engine->setRange(1, -1000, 1000);
        engine->resetLayout(100, 100, 4);
        for (int i = 0; i < engine->defaultDepth(); ++i)
            engine->onReply(0, xyEngAnswer(0, 0, 0));
        host.clear();
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> sim;
    XyEngPoster poster;
    XyEngHost host;
    std::unique_ptr<XnrAnswerRouter> router;
    std::unique_ptr<XyScopeEngine> engine;
};

} // namespace

TEST(XyScopeTablesTest, RangesTrailRateAndDepth) {
    EXPECT_DOUBLE_EQ(xyRangeHalfWidth(1, 2), 1.0);    // "1.0 volt"
    EXPECT_DOUBLE_EQ(xyRangeHalfWidth(0, 0), 2457.6); // "2048" in ADC units
    EXPECT_DOUBLE_EQ(xyRangeHalfWidth(1, 99), 10.0);  // limited to the last entry
    // The trail ramp: the newest of a full trail is brightest, the oldest dark.
    EXPECT_EQ(xyTrailIntensity(1000, 1000, 999), 254);
    EXPECT_EQ(xyTrailIntensity(1000, 1000, 0), 0);
    EXPECT_EQ(xyTrailIntensity(20, 10, 0), 127);
    EXPECT_EQ(xyTrailIntensity(20, 40, 0), 0); // never below 0
    struct Case {
        double rate;
        int divider;
    } cases[] = {{20000, 1}, {5000, 4}, {3000, 6}, {0.5, 1}, {1e8, 1}, {NAN, 1}, {1, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(xyRateDividerFor(c.rate, 1.0 / 20000), c.divider);
    }
    ComSetupRecord s;
    s.mode = ModeRs232;
    EXPECT_EQ(xyScopeDepthFor(s), 4);
    s.mode = ModeEthernet;
    s.ipPort = 10001;
    EXPECT_EQ(xyScopeDepthFor(s), 4);
    s.ipPort = 5000;
    EXPECT_EQ(xyScopeDepthFor(s), 2);
}

TEST(XyScopeTablesTest, AnswerDecodingAndAxes) {
    EXPECT_EQ(xyStampStep(65535, 3, false), 4);
    EXPECT_EQ(xyStampStep(0xFFFFFF, 2, true), 3);
    EXPECT_EQ(xyStampStep(10, 5, false), -5);
    const XyAnswer a = xyDecodeAnswer(xyEngAnswer(0x1234, static_cast<uint32_t>(-5), 7));
    EXPECT_EQ(a.kind, XyAnswer::Sample);
    EXPECT_EQ(a.stamp, 0x1234u);
    EXPECT_EQ(static_cast<int32_t>(a.rawX), -5);
    EXPECT_EQ(a.rawY, 7u);
    EXPECT_EQ(xyDecodeAnswer(xyEngAnswer(0xABCDEF, 1, 2, true)).stamp, 0xABCDEFu);
    EXPECT_EQ(xyDecodeAnswer(xyEngError(9)).kind, XyAnswer::ControllerError);
    // Short or lying frames are no samples.
    auto cut = xyEngAnswer(1, 2, 3);
    cut[1] = 9;
    EXPECT_EQ(xyDecodeAnswer(cut).kind, XyAnswer::Invalid);
    cut[1] = 200;
    EXPECT_EQ(xyDecodeAnswer(cut).kind, XyAnswer::Invalid);

    // A limit that is not a number leaves the axis without ticks or scale.
    XyScopeAxis bad;
    bad.min = NAN;
    bad.layout(100);
    EXPECT_EQ(bad.tickCount, 0);
    EXPECT_EQ(bad.toPixelX(5), 0);
}

TEST_F(XyScopeEngineTest, AnswersBecomePixelsWithTheStampRules) {
    startOffline();
    engine->setSamplePeriod(0.05); // every sample draws
    struct Case {
        const char* what;
        uint32_t stamp;
        bool wide;
        int32_t x, y;
        int divider;
        int64_t step; // 0: dropped
        int32_t px, py;
    } cases[] = {
        {"centre", 20000, false, 0, 0, 1, 20000, 50, 50},
        {"on to the top", 40000, false, 0, 0, 1, 20000, 50, 50},
        {"near the wrap", 60000, false, 0, 0, 1, 20000, 50, 50},
        {"last before the wrap", 65535, false, 0, 0, 1, 5535, 50, 50},
        {"16-bit wrap", 3, false, 1000, 1000, 1, 4, 100, 0},
        {"24-bit base", 0xFFFFFF, true, -1000, -1000, 1, 0xFFFFFF - 3, 0, 100},
        {"24-bit wrap", 2, true, 500, -500, 1, 3, 75, 75},
        {"below the divider", 4, true, 0, 0, 3, 0, 0, 0},
        {"at the divider", 5, true, 0, 0, 3, 3, 50, 50},
    };
    std::vector<std::array<int32_t, 2>> pts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->setRateDivider(c.divider);
        const int64_t before = engine->accumulatedTime();
        const uint64_t samples = engine->samplesAccepted();
        host.clear();
        engine->onReply(0,
                        xyEngAnswer(c.stamp, static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y), c.wide));
        EXPECT_EQ(engine->accumulatedTime() - before, c.step);
        if (c.step == 0) {
            EXPECT_EQ(engine->samplesAccepted(), samples);
            EXPECT_TRUE(host.posts.empty()); // silently
            continue;
        }
        // The newest point as the draw message hands it out.
        {
            ASSERT_EQ(host.of(XyMsgDraw).size(), 1u);
            ASSERT_TRUE(engine->takeNewPoints(pts));
            ASSERT_FALSE(pts.empty());
            EXPECT_EQ(pts.back()[0], c.px);
            EXPECT_EQ(pts.back()[1], c.py);
        }
    }

    // A mirrored X axis draws from the right.
    engine->setRateDivider(1);
    engine->setRange(0, 1000, -1000);
    engine->resetLayout(100, 100, 4);
    EXPECT_EQ(engine->axis(0).toPixelX(1000), 0);
    EXPECT_EQ(engine->axis(0).toPixelX(-1000), 100);
    EXPECT_EQ(engine->axis(0).toPixelX(500), 25);
    engine->setRange(1, 1000, -1000);
    engine->resetLayout(100, 100, 4);
    EXPECT_EQ(engine->axis(1).toPixelY(1000), 100);
    EXPECT_EQ(engine->axis(1).toPixelY(-1000), 0);
}

// A float variable carries the float bit in its address and the size code of
// any 32-bit variable (4), as the demo database writes them: its words are
// floats on either axis, the integer on the other axis stays an integer.
TEST_F(XyScopeEngineTest, FloatVariablesAreDecodedOnEitherAxis) {
    const uint32_t half = std::bit_cast<uint32_t>(500.0f);
    const auto minusHalf = static_cast<uint32_t>(-500);
    struct Case {
        const char *x, *y;
        uint32_t rawX, rawY;
    } cases[] = {{"fvar", "X_pos", half, minusHalf}, {"X_vel", "fvar", minusHalf, half}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y);
        engine->setName(0, c.x);
        engine->setName(1, c.y);
        startOffline();
        engine->setSamplePeriod(0.05); // every sample draws
        const int f = std::string(c.x) == "fvar" ? 0 : 1;
        EXPECT_TRUE(engine->isFloat(f));
        EXPECT_FALSE(engine->isFloat(1 - f));
        EXPECT_DOUBLE_EQ(engine->value(f, std::bit_cast<uint32_t>(1.0f)), 1.0);
        EXPECT_DOUBLE_EQ(engine->value(1 - f, 0xFFFFFFFFu), -1.0);
        engine->onReply(0, xyEngAnswer(20000, c.rawX, c.rawY));
        std::vector<std::array<int32_t, 2>> pts;
        ASSERT_TRUE(engine->takeNewPoints(pts));
        ASSERT_FALSE(pts.empty());
        // +500 lies three quarters across, -500 one quarter (Y from the bottom).
        const int32_t p = f == 0 ? 75 : 25;
        EXPECT_EQ(pts.back()[0], p);
        EXPECT_EQ(pts.back()[1], p);
    }
}

TEST_F(XyScopeEngineTest, ErrorsPostOncePerChangeAndPause) {
    startOffline();
    struct Case {
        const char* what;
        int code;
        std::vector<uint8_t> frame;
        int error;
        int wait;
    } cases[] = {
        {"link time-out", 5, xyEngAnswer(1, 0, 0), 105, 0},
        {"scope time-out", 0, xyEngError(3), 3, XyErrorPausePolls},
        {"boot mode", 0, xyEngError(252), 252, XyErrorPausePolls},
        {"other controller error", 0, xyEngError(17), 417, 0},
        {"back to good", 0, xyEngAnswer(2, 0, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.clear();
        const int waitBefore = engine->waitCount();
        engine->onReply(c.code, c.frame);
        const auto errors = host.of(XyMsgError);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].w, static_cast<uintptr_t>(c.error));
        EXPECT_EQ(engine->waitCount(), c.wait != 0 ? c.wait : waitBefore);
        // The same error again posts nothing.
        host.clear();
        engine->onReply(c.code, c.frame);
        EXPECT_TRUE(host.of(XyMsgError).empty());
    }
    // The pause: 20 polls send nothing (no link: a poll that would send
    // posts the refusal).
    engine->onReply(0, xyEngError(3));
    host.clear();
    for (int i = 0; i < XyErrorPausePolls - 1; ++i)
        engine->poll();
    EXPECT_TRUE(host.posts.empty());
    engine->poll();
    EXPECT_EQ(host.of(XyMsgError).size(), 1u); // the refusal of the closed link
}

TEST_F(XyScopeEngineTest, PostsAreThrottledOnControllerTime) {
    startOffline();
    engine->setSamplePeriod(1.0 / 20000); // draw every 1000 steps, rate every 10000
    uint32_t stamp = 0;
    int draws = 0;
    std::vector<std::array<int32_t, 2>> pts;
    // 200 answers 100 steps apart: 20000 steps of controller time.
    for (int i = 0; i < 200; ++i) {
        stamp = (stamp + 100) & 0xFFFF;
        engine->onReply(0, xyEngAnswer(stamp, static_cast<uint32_t>(i), static_cast<uint32_t>(-i)));
        // The window draws what each message announces.
        if (static_cast<int>(host.of(XyMsgDraw).size()) > draws) {
            ++draws;
            ASSERT_TRUE(engine->takeNewPoints(pts));
            EXPECT_EQ(pts.size(), draws == 1 ? 10u : 10u);
        }
    }
    EXPECT_EQ(draws, 20);
    const auto rates = host.of(XyMsgRate);
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].w, 10000u);
    EXPECT_EQ(rates[0].l, 100);
    // Every draw tells the owner the latest raw pair.
    const auto samples = host.of(XyMsgSample);
    ASSERT_EQ(samples.size(), 20u);
    EXPECT_TRUE(samples.back().owner);
    EXPECT_EQ(samples.back().w, 199u);
    EXPECT_EQ(static_cast<int32_t>(samples.back().l), -199);

    // While the window still draws, no second draw is posted.
    host.clear();
    for (int i = 0; i < 30; ++i) {
        stamp = (stamp + 100) & 0xFFFF;
        engine->onReply(0, xyEngAnswer(stamp, 1, 1));
    }
    EXPECT_EQ(host.of(XyMsgDraw).size(), 1u);
    ASSERT_TRUE(engine->takeNewPoints(pts));
    EXPECT_FALSE(engine->takeNewPoints(pts)); // a stale message finds nothing
    // A redraw drops what was announced.
    stamp = (stamp + 1000) & 0xFFFF;
    engine->onReply(0, xyEngAnswer(stamp, 1, 1));
    engine->resetLayout(100, 100, 4);
    EXPECT_FALSE(engine->takeNewPoints(pts));
}

// A redraw restarts the time counters wherever the controller's clock
// stands: the first answer after it is the new time origin, so the answers
// that follow are neither dropped (a 16-bit stamp in its upper half lies
// "behind" 0) nor drawn at once alone with a time jump of the whole stamp.
TEST_F(XyScopeEngineTest, TheFirstAnswerAfterARedrawIsTheTimeOrigin) {
    struct Case {
        const char* what;
        uint32_t origin;
        bool wide;
    } cases[] = {
        {"16-bit stamp in its upper half", 0x9000, false},
        {"16-bit stamp in its lower half", 0x1000, false},
        {"24-bit stamp far from 0", 0x500000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOffline(); // draws every 1000 steps, shows the rate every 10000
        engine->resetLayout(100, 100, 4);
        for (int i = 0; i < engine->defaultDepth() - 1; ++i)
            engine->onReply(0, xyEngAnswer(0, 0, 0)); // in flight before the redraw
        host.clear();
        const uint32_t mask = c.wide ? 0xFFFFFFu : 0xFFFFu;
        // 2501 answers 4 steps apart: 10000 steps after the origin.
        for (uint32_t i = 0; i <= 2500; ++i)
            engine->onReply(0, xyEngAnswer((c.origin + 4 * i) & mask, i, i, c.wide));
        EXPECT_EQ(engine->accumulatedTime(), 10000);
        EXPECT_EQ(engine->samplesAccepted(), 2500u);
        // A draw per 1000 steps, the first after 250 answers, not one at once.
        const auto draws = host.of(XyMsgDraw);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].w - draws[0].l, 250u);
        const auto rates = host.of(XyMsgRate);
        ASSERT_EQ(rates.size(), 1u);
        EXPECT_EQ(rates[0].w, 10000u);
        EXPECT_EQ(rates[0].l, 2500);
    }
}

TEST_F(XyScopeEngineTest, SamplesFromTheSimulatedNetwork) {
    router->applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(router->openCommunication(std::make_unique<SimInProcLink>(*sim)), 0);
    sim->write32(0, scopefix::XVelAddr, static_cast<uint32_t>(-1000));
    sim->write32(0, scopefix::XPosAddr, 1000);
    // The 16-bit stamp wraps from 65535 to 3.
    sim->setClock(0, 65000, 4);
    engine->setName(1, "nothere");
    EXPECT_EQ(engine->start(-1.0, 0), 1);
    EXPECT_FALSE(engine->requestBuilt());
    engine->setName(1, "X_pos");
    ASSERT_EQ(engine->start(-1.0, 0), -1);
    EXPECT_DOUBLE_EQ(engine->samplePeriod(), 1.0 / 20000);
    engine->setRange(0, -1000, 1000);
    engine->setRange(1, -1000, 1000);
    engine->resetLayout(200, 200, 4);
    router->setXyScope(1, engine.get());
    engine->poll();
    ASSERT_TRUE(waitUntil([&] { return engine->samplesAccepted() >= 2; }));
    const auto first = engine->timeAndSamples();
    const int64_t t0 = first.first;
    const uint64_t s0 = first.second;
    // Past the wrap of the 16-bit stamp: (65536 - 65000) / 4 answers.
    ASSERT_TRUE(waitUntil([&] { return engine->samplesAccepted() >= s0 + 150; }, 20s));
    engine->setRun(false);
    const auto [t1, s1] = engine->timeAndSamples();
    // Each accepted answer stepped 4, the wrap included.
    EXPECT_EQ(t1 - t0, 4 * static_cast<int64_t>(s1 - s0));
    engine->setRun(true);
    EXPECT_LE(router->totalPendingInRange(engine->tag(), engine->tag() + 1, 0, 1), 4);

    // Errors 3 and 252 of the controller pause the polling.
    for (int n : {3, 252}) {
        SCOPED_TRACE(n);
        host.clear();
        sim->addFault({0, 9, sim::FaultKind::Error, n, 1});
        engine->poll();
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& p : host.of(XyMsgError))
                if (p.w == static_cast<uintptr_t>(n)) return true;
            return false;
        }));
        EXPECT_EQ(engine->waitCount() > 0, true);
        sim->clearFaults();
        for (int i = 0; i < XyErrorPausePolls; ++i)
            engine->poll();
    }
    engine->setRun(false);
    router->setXyScope(1, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return router->totalPendingInRange(engine->tag(), engine->tag() + 1, 0, 32) == 0; }));
    router->closeCommunication();
}
