/*
 * Simulates a slave's data recorder: writes to its control variables start and stop it, samples of
 * the slave's memory fill a ring, and FIFO answers or block reads drain it. Controls and positions
 * live in the slave's memory, while the ring, its indices and the counters are kept here. start()
 * latches the variable list and resets the positions; generate() then makes samples, driven by
 * FIFO requests, by catchUp() in real time or by advance(). Changes to the list take effect at the
 * next start.
 */
#include "tools/simctl/sim_recorder.h"

#include <algorithm>
#include <utility>

#include "comm/comm_constants.h"
#include "comm/model_table.h"

namespace sim {

namespace {

// Clears the top four bits, so addresses compare equal whatever flags an entry carries there;
// entryOf() reads bit 31 before it is lost.
constexpr uint32_t RecorderAddrMask = 0x0FFFFFFF;

void recorderPut16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

// Address 0 stands for a variable the slave lacks, and optional ones are tested for it before use.
// The ring gets at least two words, since fill() divides by its size and one word stays free.
SimRecorder::SimRecorder(const SlaveSpec& spec, SlaveMemory& memory) : spec_(spec), memory_(memory) {
    rtrsAct_ = addressOf("rtrs_act");
    rvarAddr_ = addressOf("rvar_addr");
    rnumvar_ = addressOf("rnumvar");
    rtf_ = addressOf("rtf");
    rfifoFull_ = addressOf("rfifo_full");
    trigMode_ = addressOf("rec_trig_mode");
    startT_ = addressOf("rec_start_t");
    sampFac_ = addressOf("rec_samp_fac");
    uint32_t length = 0;
    recBuf_ = addressOf("rec_buf", &length);
    rpTrs_ = addressOf("rp_trs");
    rpFifo_ = addressOf("rp_fifo");
    for (const SimLabel& l : spec.labels)
        if (l.name == "RecordSync") {
            recordSync_ = l.value & 0xFFFFFF;
            hasRecordSync_ = true;
        }
    relative_ = recorderCoreData(spec.coreType).fifoAddressing == 1;
    ring_.assign(recBuf_ != 0 && length > 1 ? length : RecorderFifoFallbackWords, 0);
    if (present()) publishPositions();
}

uint32_t SimRecorder::addressOf(const char* name, uint32_t* length) const {
    for (const SimVariable& v : spec_.variables)
        if (v.name == name) {
            if (length != nullptr) *length = v.arrayLength;
            return v.address & RecorderAddrMask;
        }
    return 0;
}

// The width comes from recordWords when set, else from the memory: 2 bytes make one word, 8 bytes
// four, other widths two. An address that matches no variable keeps the default of two words.
SimRecorder::Entry SimRecorder::entryOf(uint32_t entry) const {
    Entry e;
    e.address = entry & RecorderAddrMask;
    for (const SimVariable& v : spec_.variables)
        if ((v.address & RecorderAddrMask) == e.address) {
            if (v.recordWords != 0)
                e.words = v.recordWords;
            else
                e.words = memory_.widthAt(e.address) == 2 ? 1 : memory_.widthAt(e.address) == 8 ? 4 : 2;
            break;
        }
    // Clipped: the low 16 bits.
    if ((entry & 0x80000000u) != 0) e.words = 1;
    return e;
}

// Fills up to four words of out. The 64-bit value 0x1111222233334444 gives 0x3333, 0x4444, 0x1111,
// 0x2222.
void SimRecorder::sampleOf(const Entry& e, uint16_t* out) const {
    const uint64_t v = memory_.readElement(e.address);
    if (e.words <= 1) {
        out[0] = static_cast<uint16_t>(v);
        return;
    }
    const auto lo = static_cast<uint32_t>(v);
    out[0] = static_cast<uint16_t>(lo >> 16);
    out[1] = static_cast<uint16_t>(lo);
    if (e.words == 2) return;
    const auto hi = static_cast<uint32_t>(v >> 32);
    out[2] = static_cast<uint16_t>(hi >> 16);
    out[3] = static_cast<uint16_t>(hi);
}

// At least 1, because makeDue() divides by it.
long SimRecorder::divider() const {
    return std::max<int32_t>(1, static_cast<int32_t>(memory_.read32(rtf_)));
}

// Does not touch "rtrs_act": onRun() and trigger() set it to 1 afterwards, while in afterWrite()
// the PC's own value stays.
void SimRecorder::start(uint32_t clock) {
    entries_.clear();
    const auto count = static_cast<int32_t>(memory_.read32(rnumvar_));
    const int stride = memory_.strideAt(rvarAddr_);
    for (int32_t k = 0; k < std::clamp(count, 0, 16); ++k)
        entries_.push_back(entryOf(memory_.read32(rvarAddr_ + static_cast<uint32_t>(k * stride))));
    wordsPerSample_ = 0;
    for (const Entry& e : entries_)
        wordsPerSample_ += e.words;
    write_ = read_ = 0;
    next_ = 0;
    exhausted_ = false;
    waitTrigger_ = false;
    // An empty list leaves the recorder stopped, although the start is still counted.
    running_ = wordsPerSample_ > 0;
    t0_ = now();
    stats_.longestGapUs = 0;
    lost_ = 0;
    if (rfifoFull_ != 0) memory_.write32(rfifoFull_, 0);
    if (startT_ != 0) memory_.write32(startT_, clock);
    ++stats_.starts;
    publishPositions();
}

void SimRecorder::stop() {
    running_ = false;
    waitTrigger_ = false;
}

// Each variable is acted on by the value now in memory. The loss count that generate() stores in
// "rfifo_full" does not come through here, so a count of 1 does not end the recording.
void SimRecorder::afterWrite(uint32_t addr, uint32_t clock) {
    if (!present()) return;
    addr &= RecorderAddrMask;
    if (addr == rtrsAct_) {
        const auto v = static_cast<int32_t>(memory_.read32(rtrsAct_));
        if (v == 1 || v == 2) {
            start(clock);
        } else if (v == -1) {
            ++stats_.stopWrites;
            stop();
            if (!config_.rtrsNeverClears) memory_.write32(rtrsAct_, 0);
        }
    } else if (rfifoFull_ != 0 && addr == rfifoFull_ && memory_.read32(rfifoFull_) == 1) {
        stop();
        memory_.write32(rfifoFull_, 0);
        if (!config_.rtrsNeverClears) memory_.write32(rtrsAct_, 0);
    } else if (trigMode_ != 0 && addr == trigMode_) {
        waitTrigger_ = memory_.read32(trigMode_) == 1;
    }
}

bool SimRecorder::onRun(uint32_t function, uint32_t clock) {
    if (!present() || !hasRecordSync_ || (function & 0xFFFFFF) != recordSync_) return false;
    start(clock);
    memory_.write32(rtrsAct_, 1);
    return true;
}

// start() clears the wait, so further triggers do nothing until "rec_trig_mode" is written with 1
// again.
void SimRecorder::trigger(uint32_t clock) {
    if (!waitTrigger_) return;
    start(clock);
    memory_.write32(rtrsAct_, 1);
}

// Adding the size first keeps the unsigned difference from wrapping: with 4096 words, write 5 and
// read 4090 give 11. Equal positions mean empty.
size_t SimRecorder::fill() const {
    return (write_ + ring_.size() - read_) % ring_.size();
}

void SimRecorder::publishPositions() {
    const uint32_t base = relative_ ? 0 : recBuf_;
    if (rpTrs_ != 0) memory_.write32(rpTrs_, base + static_cast<uint32_t>(write_));
    if (rpFifo_ != 0) memory_.write32(rpFifo_, base + static_cast<uint32_t>(read_));
}

void SimRecorder::generate(int64_t samples) {
    uint16_t w[4];
    const long between = divider();
    for (int64_t n = 0; n < samples; ++n) {
        if (config_.sampleLimit >= 0 && next_ >= config_.sampleLimit) {
            exhausted_ = true;
            return;
        }
        // Lost samples count too, so the real-time clock does not ask for them again and the
        // sample limit includes them.
        ++next_;
        ++stats_.generated;
        // One word stays free, or a full ring would look empty. With 8 words and 2 per sample, a
        // sample fits at fill 4 but is lost at fill 6.
        if (fill() + static_cast<size_t>(wordsPerSample_) >= ring_.size()) {
            ++stats_.overruns;
            if (rfifoFull_ != 0) memory_.write32(rfifoFull_, ++lost_);
        } else {
            for (const Entry& e : entries_) {
                sampleOf(e, w);
                for (int j = 0; j < e.words; ++j) {
                    ring_[write_] = w[j];
                    if (recBuf_ != 0) memory_.write16(recBuf_ + static_cast<uint32_t>(write_), w[j]);
                    write_ = (write_ + 1) % ring_.size();
                }
            }
            stats_.peakFill = std::max(stats_.peakFill, fill());
        }
        // The slave's time moves on even when the sample was lost.
        if (slaveSteps_) slaveSteps_(between);
    }
}

void SimRecorder::makeDue(std::chrono::steady_clock::time_point at) {
    if (!running_ || wordsPerSample_ <= 0) return;
    if (config_.realTimeHz > 0.0) {
        const double elapsed = std::chrono::duration<double>(at - t0_).count();
        const auto factor =
            sampFac_ != 0 ? std::max<int32_t>(1, static_cast<int32_t>(memory_.read32(sampFac_))) : 1;
        // The total due since the start, not since the last call, so fractions are not lost. At
        // 16000 Hz, "rtf" 4 and factor 1, 10 ms make 40 due; with 35 already taken, 5 are made.
        const auto due =
            static_cast<int64_t>(elapsed * config_.realTimeHz / static_cast<double>(divider() * factor));
        if (due > next_) generate(due - next_);
    } else {
        // The default fills one answer with whole samples: 125 words at 4 per sample give 31. A
        // sample larger than the block still yields one.
        const int block = coreWordAddressed(spec_.coreType) ? 60 : 125;
        const int64_t n =
            config_.samplesPerRequest >= 0 ? config_.samplesPerRequest : std::max(1, block / wordsPerSample_);
        generate(n);
    }
    publishPositions();
}

void SimRecorder::advance(int64_t samples) {
    if (!running_ || wordsPerSample_ <= 0 || samples <= 0) return;
    generate(samples);
    publishPositions();
}

// An arrival later than the clock is cut to now, so no samples are made ahead of time.
std::chrono::steady_clock::time_point
SimRecorder::answeredAt(std::chrono::steady_clock::time_point arrival) const {
    const auto at = now();
    return arrival == std::chrono::steady_clock::time_point{} ? at : std::min(arrival, at);
}

void SimRecorder::catchUp(std::chrono::steady_clock::time_point arrival) {
    if (config_.realTimeHz > 0.0) makeDue(answeredAt(arrival));
}

std::optional<Bytes> SimRecorder::answerFifo(uint8_t start, uint8_t slaveByte, bool boot,
                                             std::chrono::steady_clock::time_point arrival) {
    // The requests of one link arrive in order, but two links may hand them
    // over out of it: time never runs back for the FIFO.
    const auto at = std::max(lastRequest_, answeredAt(arrival));
    // The first request after a start has no earlier one within the recording, so it sets no gap.
    if (running_ && lastRequest_ > t0_)
        stats_.longestGapUs = std::max<int64_t>(
            stats_.longestGapUs,
            std::chrono::duration_cast<std::chrono::microseconds>(at - lastRequest_).count());
    lastRequest_ = at;
    if (config_.dropRequests > 0) {
        // Time passes for the slave even when the request is lost.
        --config_.dropRequests;
        makeDue(at);
        return std::nullopt;
    }
    Bytes b = {start, 0, slaveByte};
    int status = -1;
    // Boot mode answers with its code at once: no samples are made, and a pending statusOnce is
    // kept for a later request.
    if (boot)
        status = ControllerBootModeCode;
    else if (config_.statusOnce >= 0)
        status = std::exchange(config_.statusOnce, -1);
    if (status < 0) {
        makeDue(at);
        const size_t block = coreWordAddressed(spec_.coreType) ? 60 : 125;
        const size_t n = std::min(fill(), block);
        // Status 1 says the sample limit is reached and the FIFO drained, 0 that nothing is
        // waiting yet.
        if (n == 0)
            status = exhausted_ && running_ ? 1 : 0;
        else {
            // Every second data answer carries a zero byte before its words. For 125 words L is
            // 253 without it and 254 with it, so the parity of L tells where the data begins.
            // Status answers leave the alternation as it is.
            if (evenNext_) b.push_back(0);
            evenNext_ = !evenNext_;
            for (size_t i = 0; i < n; ++i) {
                recorderPut16(b, ring_[read_]);
                read_ = (read_ + 1) % ring_.size();
            }
            publishPositions();
        }
    }
    if (status >= 0) b.push_back(static_cast<uint8_t>(status));
    return sealFrame(std::move(b));
}

// A read from another address leaves the FIFO alone. The count is cut to the fill, so the read
// position cannot pass the write position.
void SimRecorder::onBufferRead(uint32_t addr, size_t words) {
    if (recBuf_ == 0 || (addr & RecorderAddrMask) != recBuf_ + static_cast<uint32_t>(read_)) return;
    // "rp_fifo" keeps telling where the last FIFO answer ended until the
    // next one: the PC checks it against the span it just read.
    read_ = (read_ + std::min(words, fill())) % ring_.size();
}

RecorderStats SimRecorder::stats() const {
    RecorderStats s = stats_;
    s.running = running_;
    return s;
}

} // namespace sim
