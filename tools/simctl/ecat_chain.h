#pragma once
// A simulated EtherCAT line: up to 32 slaves, each with the register and
// process memory of its EtherCAT controller, its EEPROM and the firmware
// that serves the two mailbox rings with the simulator's engine. A frame
// goes through the slaves in order and comes back, or is lost.
//
// Written apart from the master's frame code on purpose (see sim_frame.h).
//
// The slaves serve position, station and broadcast reads and writes, the
// broadcast read-write (a broadcast read ORs each slave's bytes in) and
// FRMW; each counts the position field of position and broadcast
// datagrams up, as slave controllers do.
//
// Each slave: station address (0x0010), loop control (0x0101: 0x0C closes
// port 1, so frames turn back there), AL control (0x0120: 0x72 resets the
// rings and rewrites the information block, 0x78 latches a counter to
// 0x1770), EEPROM interface (0x0500-0x050F), sync managers (0x0830), port
// receive times and clocks (0x0900-0x092F) with a per-hop delay, information
// block (0x1700), rings (0x17E0/0x17F0, 0x1800, 0x1C00). The firmware only
// overwrites transmit-ring bytes the master has read; what does not fit
// waits in the slave.
//
// Faults: dropped frames, partial answers (a slave ignores an address), a
// cable break after a slave, hot removal (at once or on a schedule), an echo
// mode, answers written with a wrong slave number or a broken sum, and raw
// bytes put in a transmit ring. A slave can also write a steady stream of
// messages into its transmit ring at a given rate; that stream does not wait
// for room (see streamTx). Thread-safe.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/simctl/sim_engine.h"

namespace sim {

constexpr int EcatMemBytes = 0x2000;
constexpr int EcatEepromSize = 4096;

// The stream's `count`th message from `slave`: a controller message (number
// 0) whose sequence byte and eight parameters carry the count (39 bytes).
Bytes ecatStreamMessage(int slave, uint32_t count);

class EcatChain : public PushSink {
  public:
    // `engine` (may be null) answers the requests found in the receive rings;
    // slave position p is the engine's slave number p.
    EcatChain(SimEngine* engine, int slaves);
    ~EcatChain() override;
    EcatChain(const EcatChain&) = delete;
    EcatChain& operator=(const EcatChain&) = delete;

    // One frame through the line: the frame as it comes back, or nothing.
    std::optional<Bytes> process(std::span<const uint8_t> frame);

    void deliver(const Bytes& frame) override;
    bool halfDuplex() const override { return false; }

    int slaves() const;
    // Nanoseconds from slave k to slave k + 1 and back to k's port 1, one way.
    void setHopDelay(int slave, uint32_t ns);
    void setCableBreakAfter(int slave); // -1: none
    void setRemoved(int slave, bool removed);
    void setEcho(int slave, bool on);
    void dropFrames(int count);
    // Slave `slave` leaves datagrams at register `ado` untouched (no working
    // counter); -1 clears.
    void refuse(int slave, int ado);
    void setInfo(int slave, const std::string& first, const std::string& second, uint16_t status);
    void setStatusWord(int slave, uint16_t status);
    // The slave's next `count` answers go into its transmit ring naming
    // another slave (wrong slave) or with a broken sum; -1: every one.
    enum class AnswerFault { None, WrongSlave, BadSum };
    void corruptAnswers(int slave, AnswerFault fault, int count);
    // Hot removal on a schedule: the slave leaves `after` from now and comes
    // back `back` later (negative: stays away).
    void scheduleRemoval(int slave, std::chrono::milliseconds after, std::chrono::milliseconds back);
    // Raw bytes into the slave's transmit ring, as its firmware would write them.
    void injectTx(int slave, std::span<const uint8_t> bytes);
    // The slave writes ecatStreamMessage(slave, n) into its transmit ring for
    // n = 0, 1, ... (on from the last one an earlier stream wrote), at
    // `bytesPerSecond` from now on by `nowUs` (microseconds, monotonic;
    // empty: the steady clock); 0 stops it. The messages due are written
    // whenever a frame passes the line. Like a controller printing flat out,
    // the stream does not wait for the master: what it writes more than a
    // ring ahead of the master's reads goes over bytes not read yet (counted
    // by streamOverwritten). Only behind answers that wait for room does it
    // wait with them.
    void streamTx(int slave, uint32_t bytesPerSecond, std::function<int64_t()> nowUs = {});
    // The stream's messages written so far, and its bytes written over
    // unread ones.
    uint32_t streamMessages(int slave) const;
    uint64_t streamOverwritten(int slave) const;

    std::vector<uint8_t> memory(int slave, uint16_t address, size_t n) const;
    std::vector<uint8_t> eeprom(int slave) const;
    void setEeprom(int slave, std::span<const uint8_t> bytes);

  private:
    struct Slave;
    struct Datagram;
    // When a frame passes a slave going out and on its way back, in ns.
    struct Passage {
        int64_t arrival;
        int64_t returnArrival;
    };

    void processSlave(Slave& s, int position, std::vector<uint8_t>& f, int64_t arrival,
                      int64_t returnArrival);
    void serveDatagram(Slave& s, uint8_t* d, size_t n, Passage when, std::optional<uint16_t>& readEnd);
    void readDatagram(Slave& s, const Datagram& g, bool merge, Passage when,
                      std::optional<uint16_t>& readEnd);
    void writeDatagram(Slave& s, const Datagram& g, const uint8_t* bytes, int weight, Passage when);
    void readHook(Slave& s, uint16_t ado, size_t n, int64_t arrival);
    void writeHook(Slave& s, uint16_t ado, size_t n, int64_t arrival, int64_t returnArrival);
    void firmwareRx(Slave& s);
    void writeTx(Slave& s, std::span<const uint8_t> bytes);
    void writeStream(Slave& s);
    const Slave* slaveAt(int slave) const;
    void flushBacklog(Slave& s);
    void resetRings(Slave& s);
    void writeInfo(Slave& s);
    void takePushes();
    void applySchedule();
    void corrupt(Slave& s, Bytes& answer);

    SimEngine* engine_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Slave>> slaves_;
    int breakAfter_ = -1;
    int dropCount_ = 0;
    int64_t timeNs_ = 1'000'000'000;
    std::mutex pushMutex_; // a leaf: the engine calls deliver() under its lock
    std::vector<Bytes> pushes_;
};

} // namespace sim
