// Which unproved connection makes room when the relay's client slots run
// out, on a clock moved by hand and a slot table kept by the test (each
// ended connection leaves its slot at once).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "comm/relay_admission.h"

namespace {

constexpr uint32_t ClientAddress = 0x0100007f; // 127.0.0.1
constexpr int Slots = SocketClientSlots - 1;   // slot 0 is the listener

class SlotTable {
  public:
    SlotTable()
        : relay([this](int id) { return serial[static_cast<size_t>(id)]; },
                [this](uint32_t a) { return failures.count(a) != 0 ? failures.at(a) : 0; }) {}
    RelaySlots::TimePoint now() const { return RelaySlots::TimePoint{} + std::chrono::milliseconds(nowMs); }
    // A connection from `address` in the first free slot (0: none free).
    int connect(uint32_t address) {
        for (int k = 1; k <= Slots; ++k) {
            if (serial[static_cast<size_t>(k)] != 0) continue;
            serial[static_cast<size_t>(k)] = ++lastSerial;
            end(relay.accepted(k, lastSerial, address, false, now()));
            return k;
        }
        return 0;
    }
    void end(const std::optional<RelaySlots::Drop>& d) {
        if (!d) return;
        ASSERT_EQ(serial[static_cast<size_t>(d->id)], d->serial) << "ended once";
        serial[static_cast<size_t>(d->id)] = 0;
        ended.push_back(d->id);
    }
    void watch() {
        for (const RelaySlots::Drop& d : relay.due(now()))
            end(d);
    }
    bool full() const {
        for (int k = 1; k <= Slots; ++k)
            if (serial[static_cast<size_t>(k)] == 0) return false;
        return true;
    }

    long nowMs = 0;
    uint64_t lastSerial = 0;
    std::array<uint64_t, SocketClientSlots> serial{};
    std::map<uint32_t, int> failures;
    std::vector<int> ended;
    RelaySlots relay;
};

struct Held {
    uint32_t address;
    long ageMs;
    bool refused;
    int failures;
};

} // namespace

// The rows (oldest first) and new connections fill every slot but one, then
// a connection from a new address takes the last one: which row is ended to
// make room (-1: none yet).
TEST(RelaySlotsTest, RoomIsMadeByTheMostSuspectConnectionThatHadItsRoundTrip) {
    constexpr long Old = RelayAnswerGraceMs + 500;
    struct Case {
        const char* name;
        std::vector<Held> held;
        int ended;
    };
    const Case cases[] = {
        {"the oldest of those past their round trip", {{1, Old + 10, false, 0}, {2, Old, false, 0}}, 0},
        {"a refused answer first, even within its round trip", {{1, Old, false, 0}, {2, 1, true, 0}}, 1},
        {"the address with the most failures", {{1, Old + 10, false, 0}, {2, Old, false, 3}}, 1},
        {"the address with the most connections, even within their round trip",
         {{1, Old, false, 0}, {2, 5, false, 0}, {2, 1, false, 0}},
         1},
        {"none while every connection is within its round trip", {{1, 900, false, 0}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotTable t;
        std::vector<int> ids;
        long maxAge = 0;
        for (const Held& h : c.held)
            maxAge = std::max(maxAge, h.ageMs);
        // The rows come first, the fillers of the other slots just now.
        for (const Held& h : c.held) {
            t.nowMs = maxAge - h.ageMs;
            ids.push_back(t.connect(0x7f + (h.address << 24)));
            if (h.refused)
                t.end(t.relay.refused(ids.back(), t.serial[static_cast<size_t>(ids.back())], t.now()));
            t.failures[0x7f + (h.address << 24)] = h.failures;
        }
        t.nowMs = maxAge;
        for (uint32_t k = 0; k < Slots - c.held.size(); ++k)
            ASSERT_NE(t.connect(0x7f + ((100 + k) << 24)), 0);
        ASSERT_TRUE(t.full() == (c.ended < 0)) << "room is kept";
        if (c.ended >= 0) {
            EXPECT_EQ(t.ended, std::vector<int>{ids[static_cast<size_t>(c.ended)]});
            continue;
        }
        // Slots all taken: the first to outlive its round trip makes room then.
        t.nowMs = RelayAnswerGraceMs - 1;
        t.watch();
        EXPECT_TRUE(t.ended.empty());
        EXPECT_EQ(t.relay.nextDue(t.now()),
                  RelaySlots::TimePoint{} + std::chrono::milliseconds(RelayAnswerGraceMs));
        t.nowMs = RelayAnswerGraceMs;
        t.watch();
        EXPECT_EQ(t.ended, std::vector<int>{ids.front()});
    }
}

namespace {

// Eight flooders, each holding one unproved connection and opening the next
// one a millisecond after the relay ended it, from the next address: an
// ever new one, or one of a few. Every `wrongEvery`-th of them answers with
// a wrong key a millisecond after its challenge.
class Flood {
  public:
    static constexpr int Flooders = 8;
    Flood(SlotTable& t, int wrongEvery, uint32_t addresses)
        : t_(t), wrongEvery_(wrongEvery), pool_(addresses) {
        for (int f = 0; f < Flooders; ++f)
            open(f);
    }
    // One millisecond of the flood, and of the relay's watch.
    void step() {
        ++t_.nowMs;
        t_.watch();
        for (int f = 0; f < Flooders; ++f) {
            Held& h = held_[static_cast<size_t>(f)];
            if (h.id == 0 || t_.serial[static_cast<size_t>(h.id)] != h.serial) {
                if (h.id != 0) h = Held{0, 0, 0, t_.nowMs + 1, false};
                if (t_.nowMs >= h.reopenAtMs) open(f);
            } else if (wrongEvery_ != 0 && f % wrongEvery_ == 0 && !h.answered && t_.nowMs > h.sinceMs) {
                h.answered = true;
                ++t_.failures[h.address];
                t_.end(t_.relay.refused(h.id, h.serial, t_.now()));
            }
        }
    }

  private:
    struct Held {
        int id;
        uint64_t serial;
        uint32_t address;
        long reopenAtMs; // when not connected: the next try
        bool answered;
        long sinceMs = 0;
    };
    void open(int f) {
        const uint32_t n = pool_ != 0 ? next_++ % pool_ : next_++;
        const uint32_t address = 0x7f + ((2 + n) << 8); // 127.x.y.0, never the client's
        Held& h = held_[static_cast<size_t>(f)];
        h = Held{0, 0, address, t_.nowMs + 1, false, t_.nowMs};
        h.id = t_.connect(address);
        if (h.id != 0) h.serial = t_.serial[static_cast<size_t>(h.id)];
    }
    SlotTable& t_;
    int wrongEvery_;
    uint32_t pool_;
    uint32_t next_ = 0;
    std::array<Held, Flooders> held_{};
};

} // namespace

// A client with the key connects while eight flooders hold the other slots
// and answers one round trip later, round trips of all lengths up to the
// grace; the flood keeps ending and opening connections meanwhile. Pins the
// fault where ending the oldest unproved connection for room ended the
// client after as many new connections as there are slots.
TEST(RelaySlotsTest, AClientAnsweringWithinARoundTripIsNeverEndedByAFlood) {
    struct Case {
        const char* name;
        int wrongEvery;
        uint32_t addresses; // 0: ever new ones
    };
    const Case cases[] = {{"silent, from ever new addresses", 0, 0},
                          {"half of them with wrong keys, from ever new addresses", 2, 0},
                          {"half of them with wrong keys, from three addresses", 2, 3}};
    constexpr int Tries = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotTable t;
        Flood flood(t, c.wrongEvery, c.addresses);
        int proved = 0;
        for (int n = 0; n < Tries; ++n) {
            SCOPED_TRACE(n);
            // The flood's connections are past their round trip when the client comes.
            for (long k = 0; k < RelayAnswerGraceMs + n * 97; ++k)
                flood.step();
            const size_t endedBefore = t.ended.size();
            const int id = t.connect(ClientAddress);
            ASSERT_NE(id, 0) << "a free slot";
            const uint64_t serial = t.serial[static_cast<size_t>(id)];
            const long roundTripMs = 1 + (n * 53) % (RelayAnswerGraceMs - 1);
            for (long k = 0; k < roundTripMs; ++k)
                flood.step();
            EXPECT_GT(t.ended.size(), endedBefore) << "room was made while the answer was on its way";
            if (t.serial[static_cast<size_t>(id)] == serial) {
                t.relay.proved(id, serial);
                ++proved;
            }
            t.serial[static_cast<size_t>(id)] = 0; // served, it leaves
        }
        EXPECT_EQ(proved, Tries);
    }
}
