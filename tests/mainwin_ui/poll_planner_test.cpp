// The parameter window's registry and polling: poll order, answer splitting,
// and the requests and answers against the simulated network (list reads per
// slave, block reads for arrays, requests in flight, stale tags, lost link).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "comm/frames.h"
#include "comm/usb_driver_link.h"
#include "comm/usb_fake_backend.h"
#include "mainwin/poll_planner.h"
#include "tests/mainwin/mainwin_support.h"
#include "tools/simctl/usb_fake_port.h"

using namespace mwtest;

namespace {

// An upper bound and not a delay: the waiting helpers return as soon as their condition holds.
constexpr auto Wait = std::chrono::milliseconds(5000);

// A widget that keeps what the poller shows on it. For an array just field 0 is recorded, so an
// answer of eight elements does not add eight texts.
class ProbeGen : public GENXNROBJ {
  public:
    ProbeGen(const std::string& name, AxisVarTable* t, int count = 1, int slave = 0)
        : GENXNROBJ(nullptr, 0, name, slave, 0, count, t) {
        fieldCount = count;
    }
    void showValue(const std::string& text, uint32_t, int field) override {
        if (field == 0) shown.push_back(text);
    }
    void notifyChange() override { ++changes; }
    std::vector<std::string> shown;
    int changes = 0;
};

// Keeps the last link state, but counts the lost-link calls, so that a repeated report of the same
// loss can be told from the first one.
struct Hooks : ParPoller::Hooks {
    void showLinkState(int s) override { state = s; }
    void linkLostHandled() override { ++lost; }
    int state = 0;
    int lost = 0;
};

class PollerTest : public SimNetFixture {
  protected:
    void SetUp() override {
        // The base fixture comes first because the table and the poller below are given its
        // network.
        SimNetFixture::SetUp();
        table.setNetwork(net.get());
        table.bindAxis(0, "X");
        owned = std::make_unique<ParPoller>(net.get(), &hooks);
        poller = owned.get();
    }
    ProbeGen* add(const std::string& name, int count = 1, int slave = 0) {
        auto* w = new ProbeGen(name, &table, count, slave);
        w->bind();
        // A refused widget still belongs to the caller and is deleted here. An accepted one stays
        // with the poller, which the tests empty with deleteAll. The null result lets a test see
        // that the registry is full.
        if (!poller->registerWidget(w)) {
            delete w;
            return nullptr;
        }
        return w;
    }
    // Hands the announced answers to the poller until pred holds.
    template <class Pred> bool pump(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + Wait;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<NullPoster::Post> posts;
            {
                // The posts are swapped out under the lock and handled after it is released, so
                // the network side can go on posting while onAnswer runs.
                std::lock_guard g(poster.mutex);
                posts.swap(poster.posts);
            }
            // Posts other than answers are dropped, because these tests have no window to receive
            // them.
            for (const auto& p : posts)
                if (p.message == MsgAnswer)
                    poller->onAnswer(static_cast<uint32_t>(p.wParam), static_cast<int>(p.lParam));
            if (pred()) return true;
            std::this_thread::yield();
        }
        // One last look after the deadline, so a condition that came true in the final pass still
        // counts.
        return pred();
    }
    size_t requests(int command) const { return engine->log().countReceived(command); }
    int pending(int slave) const {
        // Counts one slave's requests within the current tag range. Requests sent under an earlier
        // range are not included, unlike in idle(), which looks at tagged requests as a whole.
        return net->pendingInRange(net->requestIdBase(), net->requestIdEnd(), slave);
    }
    bool idle() const { return net->pendingOfMode(ReqTagged) == 0; }

    AxisVarTable table;
    Hooks hooks;
    std::unique_ptr<ParPoller> owned;
    ParPoller* poller = nullptr;
};

} // namespace

TEST(PollOrder, SinglesBySlaveThenArrays) {
    struct Case {
        const char* name;
        std::vector<PollCandidate> widgets;
        int quota;
        std::vector<int> want; // registry indices
    };
    // Each candidate is a slave and an element count. In the first case, with a quota of 2, slave
    // 1 gives 0 and 2, slave 2 gives 1 and 4, and the next turn picks up the remaining 3. In the
    // second case the single value 3 goes first, then the arrays take turns: 0 for slave 0, 2 for
    // slave 1, and 1 for slave 0 again.
    const Case cases[] = {
        {"slaves interleave by quota", {{1, 1}, {2, 1}, {1, 1}, {1, 1}, {2, 1}}, 2, {0, 2, 1, 4, 3}},
        {"arrays last, one per slave per turn", {{0, 8}, {0, 8}, {1, 4}, {0, 1}}, 20, {3, 0, 2, 1}},
        {"registry order within a slave", {{3, 1}, {3, 1}, {3, 1}}, 20, {0, 1, 2}},
        {"empty", {}, 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto order = buildPollOrder(c.widgets, c.quota);
        std::vector<int> got;
        for (const auto& e : order)
            got.push_back(e.index);
        EXPECT_EQ(got, c.want);
    }
}

TEST(PollAnswer, DecodesValues) {
    // A single answer carries its high half first, with each half little-endian: 34 12 is 0x1234
    // and 78 56 is 0x5678, which gives 0x12345678. The group answers below are little-endian
    // throughout.
    const uint8_t single[] = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(decodeSingleValue(single), 0x12345678u);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<int> widths;
        int want;
        std::vector<uint32_t> values;
    };
    // The data must be as long as the widths add up to, so both 10 and 5 bytes fail against 4 + 4.
    // A 2-byte FE FF widens to 0xFFFFFFFE. An 8-byte member yields its low four bytes, here 1, and
    // the following member still starts after all eight.
    const Case cases[] = {
        {"4-byte members plain little-endian",
         {0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0},
         {4, 4},
         0,
         {0x12345678, 1}},
        {"2-byte member sign-extended", {0xFE, 0xFF, 5, 0, 0, 0}, {2, 4}, 0, {0xFFFFFFFE, 5}},
        {"8-byte member", {1, 0, 0, 0, 2, 0, 0, 0, 3, 0}, {8, 2}, 0, {1, 3}},
        {"10 bytes for widths 4 and 4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {4, 4}, FrameAnswerSizeError, {}},
        {"too short", {1, 2, 3, 4, 5}, {4, 4}, FrameAnswerSizeError, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GroupMemberValue> out;
        ASSERT_EQ(decodeGroupAnswer(c.data, c.widths, out), c.want);
        if (c.want != 0) continue;
        ASSERT_EQ(out.size(), c.values.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].value, c.values[i]);
    }
}

TEST_F(PollerTest, RegistryLimitAndRenumbering) {
    std::vector<ProbeGen*> ws;
    for (int i = 0; i < 10; ++i)
        ws.push_back(add("Xen"));
    // The range is half open: indices 3, 4 and 5 go, and the widget that was at 6 moves down to 3.
    poller->removeWidgets(3, 6);
    ASSERT_EQ(poller->count(), 7);
    const std::vector<ProbeGen*> want{ws[0], ws[1], ws[2], ws[6], ws[7], ws[8], ws[9]};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(poller->widget(k), want[static_cast<size_t>(k)]);
        // The tag has to follow the index after a removal, since tags are what identify a widget
        // to the rest of the window.
        EXPECT_EQ(poller->widget(k)->tag, k);
    }
    poller->removeWidgets(5, 5); // empty range: nothing
    EXPECT_EQ(poller->count(), 7);
    // Filling stops one short of the limit, so that the last free place and the first refusal can
    // be checked separately.
    while (poller->count() < WidgetRegistryMax - 1)
        ASSERT_NE(add("Xen"), nullptr);
    ProbeGen* last = add("Xen");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->tag, WidgetRegistryMax - 1);
    EXPECT_EQ(add("Xen"), nullptr);
    poller->deleteAll();
}

TEST_F(PollerTest, JoinsSinglesIntoListReadsAndArraysIntoBlockReads) {
    engine->write32(0, XenAddr, 11);
    engine->write32(0, XenSwAddr, 22);
    // This bit pattern is -3 as a signed number, which is how the widget has to show it.
    engine->write32(0, XdcBlAddr, 0xFFFFFFFD);
    engine->write32(0, XmaxErrAddr, 44);
    // The array is registered between the single values on purpose: it must not split them into
    // two list reads.
    ProbeGen* a = add("Xen");
    ProbeGen* b = add("Xmax_err", 8);
    ProbeGen* c = add("Xen_sw");
    ProbeGen* d = add("Xdc_bl");
    poller->pollWidgets();
    ASSERT_TRUE(pump(
        [&] { return !a->shown.empty() && !b->shown.empty() && !c->shown.empty() && !d->shown.empty(); }));
    EXPECT_EQ(requests(16), 1u); // one list read of three addresses
    EXPECT_EQ(requests(10), 1u); // one block read
    EXPECT_EQ(requests(0), 0u);
    const auto list = lastRequest(16);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(a->shown.back(), "11");
    EXPECT_EQ(c->shown.back(), "22");
    EXPECT_EQ(d->shown.back(), "-3");
    EXPECT_EQ(b->shown.back(), "44");
    EXPECT_EQ(poller->currentPendingLimit(), PendingLimitNormal);
    poller->deleteAll();
}

TEST_F(PollerTest, OneInFlightAfterAFailureUntilAGoodAnswer) {
    ProbeGen* a = add("Xen");
    // The fault spoils one list read, so the poll after it can succeed and lift the limit again.
    engine->addFault({0, 16, sim::FaultKind::Error, 5, 1});
    poller->pollWidgets();
    ASSERT_TRUE(pump([&] { return poller->currentPendingLimit() == PendingLimitAfterError; }));
    EXPECT_EQ(a->shown.back(), "Com err");
    // A second poll is needed because the limit goes back to normal on a good answer and not with
    // time.
    poller->pollWidgets();
    ASSERT_TRUE(pump([&] { return poller->currentPendingLimit() == PendingLimitNormal; }));
    poller->deleteAll();
}

TEST_F(PollerTest, DropsAnswersOfAnOldTagRange) {
    ProbeGen* a = add("Xen");
    poller->pollWidgets();
    add("Xen_sw"); // a registry change moves the tag range on
    // The request count guards against passing too early: with nothing sent yet, nothing would be
    // pending either.
    ASSERT_TRUE(pump([&] { return requests(16) == 1 && net->pendingOfMode(ReqTagged) == 0; }));
    ASSERT_TRUE(pump([&] { return net->answersWaiting() == 0; })); // every announced answer handled
    // This proves something just because the answer has been taken from the ring by now. It was
    // handled and discarded, not merely late.
    EXPECT_TRUE(a->shown.empty());
    poller->deleteAll();
}

TEST_F(PollerTest, LostLinkClearsWidgetsAndReplyCodes) {
    ProbeGen* a = add("Xen");
    poller->pollWidgets();
    ASSERT_TRUE(pump([&] { return !a->shown.empty(); }));
    net->closeCommunication();
    // The closed link is noticed by the next poll, which reports the state, runs the lost-link
    // hook and notifies the widgets.
    poller->pollWidgets();
    EXPECT_EQ(poller->lastLinkState(), ComNotAvailable);
    EXPECT_EQ(hooks.state, ComNotAvailable);
    EXPECT_EQ(hooks.lost, 1);
    EXPECT_EQ(a->changes, 1);
    for (int c : SlaveReplyCodes)
        EXPECT_EQ(c, -1);
    poller->pollWidgets(); // the same state again: nothing new
    EXPECT_EQ(hooks.lost, 1);
    poller->deleteAll();
}

namespace {
class PollerUsbOut : public TermOutput {
  public:
    void printLine(const char*, uint32_t, int) override {}
};
} // namespace

// An open USB link whose adapter is absent asks nothing of it: the widgets
// show the link state, and polling starts when the adapter arrives.
TEST_F(PollerTest, UsbLinkPollsOnlyWhileItsAdapterIsThere) {
    net->closeCommunication();
    auto device = std::make_shared<FakeUsbBackend>();
    sim::SimUsbPort port(*engine, device);
    PollerUsbOut out;
    net->setUsbLinkFactory([&]() -> std::unique_ptr<Link> {
        auto link = std::make_unique<UsbDriverLink>(device, out);
        link->usb().start();
        return link;
    });
    ComSetupRecord s = fastSetup(ModeUsb);
    s.tryAgain = 1;
    net->applyComSetup(s);
    // Opening succeeds although no adapter is plugged in; the missing adapter shows up later as
    // the link state.
    ASSERT_EQ(net->openCommunication(), 0);
    ProbeGen* a = add("Xen");
    // The log size is taken before the polls, so an unchanged size shows that no frame at all
    // reached the simulated controller.
    const size_t before = engine->log().entries().size();
    for (int i = 0; i < 5; ++i)
        poller->pollWidgets();
    EXPECT_EQ(poller->lastLinkState(), ComNoUsb);
    EXPECT_TRUE(idle());
    EXPECT_EQ(engine->log().entries().size(), before);

    device->plug();
    // The link is not reopened after plugging in: one poll on the existing link must be enough to
    // start reading.
    poller->pollWidgets();
    EXPECT_TRUE(pump([&] { return !a->shown.empty(); }));
    poller->deleteAll();
    // The link was built with objects local to this test body, which are gone before the fixture's
    // TearDown runs, so it is closed while they still exist.
    net->closeCommunication();
}

TEST_F(PollerTest, AtMostThreeRequestsInFlightPerSlave) {
    // Every answer comes late, but well inside the driver's answer time-out:
    // a delay past it would turn each request into time-outs and retries.
    engine->addFault({-1, -1, sim::FaultKind::LateAnswer, 25, -1});
    // Arrays are used because each needs a block read of its own, while single values would be
    // joined into one request. Eight per slave is well above the limit.
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(add("Xmax_err", 8), nullptr);
        ASSERT_NE(add("Wd", 40, WSlave), nullptr);
    }
    std::array<int, 2> most{};
    const size_t before = requests(10);
    // Polls until both slaves were seen at the limit and polling went on as
    // answers came, however slowly the machine runs.
    auto done = [&] {
        return most[0] == PendingLimitNormal && most[1] == PendingLimitNormal && requests(10) > before + 3;
    };
    const auto end = std::chrono::steady_clock::now() + 6 * Wait;
    while (!done() && std::chrono::steady_clock::now() < end) {
        poller->pollWidgets();
        // The count is taken right after polling, when new requests have just been added and the
        // limit is most likely to be reached.
        most[0] = std::max(most[0], pending(0));
        most[1] = std::max(most[1], pending(WSlave));
        ASSERT_LE(pending(0), PendingLimitNormal);
        ASSERT_LE(pending(WSlave), PendingLimitNormal);
        std::this_thread::yield();
    }
    EXPECT_EQ(most[0], PendingLimitNormal);
    EXPECT_EQ(most[1], PendingLimitNormal);
    EXPECT_GT(requests(10), before + 3); // polling went on as answers came
    // The delay is lifted before waiting for the remaining answers, and the widgets are deleted
    // once nothing is in flight.
    engine->clearFaults();
    ASSERT_TRUE(waitUntil([&] { return idle(); }, Wait));
    poller->deleteAll();
}

TEST_F(PollerTest, PausesWhileSixtyFourAnswersWaitUnhandled) {
    for (int i = 0; i < AnswersWaitingPause + 6; ++i)
        ASSERT_NE(add("Xmax_err", 8), nullptr);
    // The window does not take its answers: they pile up in the ring.
    const auto end = std::chrono::steady_clock::now() + Wait;
    while (net->answersWaiting() < AnswersWaitingPause && std::chrono::steady_clock::now() < end) {
        poller->pollWidgets();
        // Waiting for idle after each poll keeps the in-flight limit from holding requests back,
        // so the pause can come just from the unhandled answers. waitUntil is used because pump
        // would take them.
        ASSERT_TRUE(waitUntil([&] { return idle(); }, Wait));
    }
    ASSERT_GE(net->answersWaiting(), AnswersWaitingPause);
    const size_t paused = requests(10);
    poller->pollWidgets();
    // A request sent by mistake gets time to arrive before the count is compared.
    ASSERT_TRUE(waitUntil([&] { return idle(); }, Wait));
    EXPECT_EQ(requests(10), paused);
    ASSERT_TRUE(pump([&] { return net->answersWaiting() == 0; })); // the window catches up
    poller->pollWidgets();
    ASSERT_TRUE(waitUntil([&] { return idle(); }, Wait));
    EXPECT_GT(requests(10), paused); // polling goes on
    // With a condition that is already true, pump makes a single pass and hands over the posted
    // answers before the widgets are deleted.
    pump([] { return true; });
    poller->deleteAll();
}
