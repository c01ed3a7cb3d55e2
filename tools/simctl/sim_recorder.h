#pragma once
// The data recorder of one simulated slave. The PC drives it through
// variables: "rvar_addr" (the address list), "rnumvar", "rtf" (rate divider),
// "rtrs_act" (1 start, 2 start armed for a group, -1 stop; it reads 0 again
// once stopped), "rfifo_full" (1 ends a recording), "rec_trig_mode" (1 waits
// for the trigger input), "rec_samp_fac"; or by running "RecordSync". Samples
// go into the FIFO in "rec_buf" ("rp_trs" the write position, "rp_fifo" the
// read position, as offsets or addresses by the core type's FIFO addressing
// flag), which command 8 drains: up to 125 words an answer (60 on word-
// addressed cores), alternately with odd and even L.
//
// A sample holds what the slave's memory holds for each recorded variable
// when it is taken; between two samples the slave runs "rtf" of its own
// samples (its plant and analyser, through the step the engine gives), so a
// recording shows the plant moving at the recording's rate. Samples that
// find the FIFO full are lost: they are counted as overruns, and "rfifo_full"
// holds the count of this recording's lost samples for the PC to read (a
// write of 1 by the PC still ends the recording). FIFO requests are answered
// one at a time in the order they arrive, each taking what the FIFO holds
// then, so several requests in flight never see a word twice.
// Samples are made on demand: a fixed number per FIFO request, or as many as
// a real-time clock says are due (the clock setClock gives, the steady clock
// without it); in real time a write of the PC first takes the samples due
// before it, so that the recording shows the change where it came.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tools/simctl/sim_frame.h"
#include "tools/simctl/slave_memory.h"
#include "tools/simctl/slave_model.h"

namespace sim {

constexpr size_t RecorderFifoFallbackWords = 4096; // a slave without "rec_buf"

struct RecorderConfig {
    int samplesPerRequest = -1; // -1: one full answer's worth per FIFO request
    int64_t sampleLimit = -1;   // samples after which the slave stops sampling; -1 none
    double realTimeHz = 0.0;    // above 0: the base rate of a real-time clock instead
    bool rtrsNeverClears = false;
    int statusOnce = -1;  // the next FIFO answer is this status alone
    int dropRequests = 0; // FIFO requests lost before the slave sees them
};

struct RecorderStats {
    int64_t generated = 0;    // samples made (overruns included)
    int64_t overruns = 0;     // samples lost to a full FIFO
    size_t peakFill = 0;      // most words ever waiting in the FIFO
    int64_t longestGapUs = 0; // longest time between two FIFO requests while sampling
    int starts = 0;
    int stopWrites = 0; // "rtrs_act" := -1 seen
    bool running = false;
};

class SimRecorder {
  public:
    SimRecorder(const SlaveSpec& spec, SlaveMemory& memory);
    bool present() const { return rtrsAct_ != 0; }

    // After the PC wrote `addr` (memory already holds the value).
    void afterWrite(uint32_t addr, uint32_t clock);
    // Command 7 at `function`: true when it was "RecordSync" (started).
    bool onRun(uint32_t function, uint32_t clock);
    // The hardware trigger input.
    void trigger(uint32_t clock);
    // Nothing for a request that is lost on its way. `arrival`: when the
    // request reached the slave (the epoch: now); the samples due by then are
    // in the FIFO when it is answered, those since come with the next.
    std::optional<Bytes> answerFifo(uint8_t start, uint8_t slaveByte, bool boot,
                                    std::chrono::steady_clock::time_point arrival = {});
    // The PC read `words` FIFO words from `addr` by block reads: a read that
    // starts at the read position takes them out of the FIFO ("rp_fifo"
    // shows it with the next FIFO answer).
    void onBufferRead(uint32_t addr, size_t words);

    void configure(const RecorderConfig& c) { config_ = c; }
    const RecorderConfig& config() const { return config_; }
    void setClock(std::function<std::chrono::steady_clock::time_point()> clock) { clock_ = std::move(clock); }
    // Before a write of the PC that reached the slave at `arrival` (the
    // epoch: now): in real time, the samples due by then.
    void catchUp(std::chrono::steady_clock::time_point arrival);
    // Runs `samples` samples of the slave (its time between two recordings).
    void setSlaveSteps(std::function<void(long)> steps) { slaveSteps_ = std::move(steps); }
    // True while samples are being made: the recorder then runs the slave's time.
    bool sampling() const { return running_ && !exhausted_; }
    // Writes "rp_trs" and "rp_fifo" from the FIFO's positions.
    void publishPositions();
    // Takes `samples` samples now (while sampling), as time passing would.
    void advance(int64_t samples);
    RecorderStats stats() const;

  private:
    struct Entry {
        uint32_t address = 0;
        int words = 2;
    };
    uint32_t addressOf(const char* name, uint32_t* length = nullptr) const;
    void start(uint32_t clock);
    void stop();
    void generate(int64_t samples);
    // The entry's value now, in its words (high word first; 64-bit values
    // low half first).
    void sampleOf(const Entry& e, uint16_t* out) const;
    // "rtf": the slave's own samples from one recorder sample to the next.
    long divider() const;
    void makeDue(std::chrono::steady_clock::time_point at);
    size_t fill() const;
    Entry entryOf(uint32_t entry) const;
    std::chrono::steady_clock::time_point now() const {
        return clock_ ? clock_() : std::chrono::steady_clock::now();
    }
    // When a request that arrived at `arrival` is answered as of.
    std::chrono::steady_clock::time_point answeredAt(std::chrono::steady_clock::time_point arrival) const;

    const SlaveSpec& spec_;
    SlaveMemory& memory_;
    RecorderConfig config_;
    std::function<void(long)> slaveSteps_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    uint32_t rtrsAct_ = 0, rvarAddr_ = 0, rnumvar_ = 0, rtf_ = 0, rfifoFull_ = 0, trigMode_ = 0, startT_ = 0,
             sampFac_ = 0, recBuf_ = 0, rpTrs_ = 0, rpFifo_ = 0, recordSync_ = 0;
    bool hasRecordSync_ = false;
    bool relative_ = false;
    std::vector<uint16_t> ring_;
    size_t write_ = 0, read_ = 0;
    std::vector<Entry> entries_;
    int wordsPerSample_ = 0;
    bool running_ = false;
    bool waitTrigger_ = false;
    bool exhausted_ = false;
    bool evenNext_ = false;
    int64_t next_ = 0;
    uint32_t lost_ = 0; // this recording's samples lost to a full FIFO
    std::chrono::steady_clock::time_point t0_{};
    std::chrono::steady_clock::time_point lastRequest_{};
    RecorderStats stats_;
};

} // namespace sim
