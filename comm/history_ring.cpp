// The history ring: appending with whole-record dropping, the time span, and
// writing the log file (header, then the records from the oldest on).
#include "comm/history_ring.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/byte_io.h"
#include "comm/progress_window.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {
constexpr const char* HistoryRingTag = "history";
// Shared by all rings of the process, so dropOldest shows its message box at most once per run.
std::atomic<bool> corruptionShown{false};
} // namespace

uint32_t historyTick() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The 32-bit tick wraps after about 49.7 days. Unsigned differences stay right across one
    // wrap, which timeSpan and the posting period rely on.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

HistoryRing::HistoryRing(CountPost post, const std::string& fileName, uint32_t capacity)
    : post_(std::move(post)), fileName_(fileName), capacity_(std::max(capacity, HisMinRingBytes)) {
    try {
        buffer_.assign(capacity_, 0);
    } catch (const std::bad_alloc&) {
        // An empty buffer marks the ring as unusable: append then returns at once, without
        // counting the record as skipped.
        buffer_.clear();
        logError(HistoryRingTag, "no memory for a ring of %u bytes", capacity_);
    }
    startTime_ = lastPostTime_ = lastRecordTime_ = historyTick();
}

// ---- appending ---------------------------------------------------------------------------

void HistoryRing::logSent(uint32_t user, uint32_t mode, std::span<const uint8_t> frame) {
    uint8_t extra[5];
    ByteWriter w(extra);
    w.u32(user);
    w.u8(static_cast<uint8_t>(mode));
    append(HistorySent, extra, frame);
}

void HistoryRing::logReceived(std::span<const uint8_t> frame) {
    append(HistoryReceived, {}, frame);
}

void HistoryRing::logStateChange(int slave, int bit, int value) {
    const uint8_t data[4] = {static_cast<uint8_t>(slave), static_cast<uint8_t>(bit), 0,
                             static_cast<uint8_t>(value)};
    append(HistoryStateChange, {}, data);
}

void HistoryRing::logLinkEvent(int flag, int code, int slave) {
    const uint8_t data[4] = {static_cast<uint8_t>(flag), static_cast<uint8_t>(code), 0,
                             static_cast<uint8_t>(slave)};
    append(HistoryLinkEvent, {}, data);
}

void HistoryRing::logSlaveTable(uint32_t argument, std::span<const uint8_t, XnrSlaveTableBytes> slaveTable) {
    // With the 8-byte header this record takes 8 + 4 + 1792 = 1804 bytes, so a ring of the minimum
    // 1000 bytes skips it.
    std::array<uint8_t, 4 + XnrSlaveTableBytes> data{};
    ByteWriter w(data);
    w.u32(argument);
    w.bytes(slaveTable.data(), slaveTable.size());
    append(HistorySlaveTable, {}, data);
}

// Space is reserved first and filled afterwards, under one lock. makeRoom must run before count_
// and head_ change, since it measures from the old head_ and must not take the new record for one
// it can drop; `at` keeps the start for the three copies.
void HistoryRing::append(uint8_t kind, std::span<const uint8_t> extra, std::span<const uint8_t> data) {
    std::lock_guard g(mutex_);
    if (buffer_.empty()) return;
    const size_t total = HistoryRecordHeaderSize + extra.size() + data.size();
    // One byte stays free so that a full ring is told from an empty one; a
    // record that cannot fit is skipped rather than written over the ring.
    if (total >= capacity_ || total > UINT16_MAX) {
        ++skipped_;
        return;
    }
    lastRecordTime_ = historyTick();
    const uint32_t at = head_;
    makeRoom(static_cast<uint32_t>(total));
    ++count_;
    head_ = static_cast<uint32_t>((head_ + total) % capacity_);
    if (lastRecordTime_ - lastPostTime_ >= HistoryPostPeriodMs) {
        // The callback runs with mutex_ held, so a slow one holds up logging. Records inside the
        // period go unposted until a later record or a save posts the count.
        if (post_) post_(count_, wrapped_);
        lastPostTime_ = lastRecordTime_;
    }
    uint8_t header[HistoryRecordHeaderSize];
    ByteWriter w(header);
    // lengthAt and tickAt depend on this layout: length in bytes 0-1, kind in 2, size of `extra`
    // in 3, tick in 4-7.
    w.u16(static_cast<uint16_t>(total));
    w.u8(kind);
    w.u8(static_cast<uint8_t>(extra.size()));
    w.u32(lastRecordTime_);
    copyIn(at, header);
    copyIn(static_cast<uint32_t>((at + HistoryRecordHeaderSize) % capacity_), extra);
    copyIn(static_cast<uint32_t>((at + HistoryRecordHeaderSize + extra.size()) % capacity_), data);
}

void HistoryRing::makeRoom(uint32_t total) {
    // Drop every record that starts inside [head, head + total).
    while (count_ > 0) {
        // With records in the ring this is the free space ahead of head_, 0 when it is full. With
        // capacity 1000, head_ 900, tail_ 150 and total 300 it is 250, so the oldest record goes;
        // if that was 100 bytes long, the next pass finds 350 and stops.
        const uint32_t offset = (tail_ + capacity_ - head_) % capacity_;
        if (offset >= total) break;
        dropOldest();
    }
}

void HistoryRing::dropOldest() {
    const uint16_t length = lengthAt(tail_);
    // This test just warns; the record is still dropped by its length unless the next test rejects
    // it.
    if (length > HistoryCorruptRecordBytes && !corruptionShown.exchange(true))
        plat::userPrompt().messageBox("FATAL error, his message size > 4000 ....", "error", plat::MbOk);
    if (length < HistoryRecordHeaderSize || length > usedBytes()) {
        // Cannot happen with whole records; start afresh rather than walk garbage.
        logError(HistoryRingTag, "bad record length %u at %u: ring cleared", length, tail_);
        // A count of 0 ends the loop in makeRoom, and append goes on to store its record in the
        // emptied ring.
        count_ = 0;
        tail_ = head_;
        wrapped_ = true;
        return;
    }
    --count_;
    tail_ = (tail_ + length) % capacity_;
    // Set when a record is lost, not when head_ passes the end of the buffer.
    wrapped_ = true;
}

void HistoryRing::copyIn(uint32_t at, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    // `at` must be below capacity_. With capacity 1000 and `at` 996, an 8-byte header puts 4 bytes
    // at the end and 4 at index 0; without a wrap the second copy has length 0.
    const size_t first = std::min<size_t>(bytes.size(), capacity_ - at);
    std::memcpy(buffer_.data() + at, bytes.data(), first);
    std::memcpy(buffer_.data(), bytes.data() + first, bytes.size() - first);
}

uint16_t HistoryRing::lengthAt(uint32_t at) const {
    // A record may start on the last byte of the buffer, which puts the second length byte at
    // index 0.
    return static_cast<uint16_t>(buffer_[at] | buffer_[(at + 1) % capacity_] << 8);
}

uint32_t HistoryRing::tickAt(uint32_t at) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(buffer_[(at + 4 + i) % capacity_]) << (8 * i);
    return v;
}

uint32_t HistoryRing::usedBytes() const {
    if (count_ == 0) return 0;
    const uint32_t used = (head_ + capacity_ - tail_) % capacity_;
    // head_ equals tail_ in an empty ring and in an exactly full one; count_ was tested above, so
    // here it means full.
    return used == 0 ? capacity_ : used;
}

// ---- questions -----------------------------------------------------------------------------

void HistoryRing::timeSpan(uint32_t& seconds, uint32_t& bytes) const {
    std::lock_guard g(mutex_);
    bytes = usedBytes();
    // The span ends at the newest record, not at the present time. Ticks 4294967000 and 2704, on
    // either side of a wrap, differ by 3000 and give 3 seconds.
    seconds = count_ == 0 || buffer_.empty() ? 0 : (lastRecordTime_ - tickAt(tail_)) / 1000;
}

uint32_t HistoryRing::count() const {
    std::lock_guard g(mutex_);
    return count_;
}

bool HistoryRing::wrapped() const {
    std::lock_guard g(mutex_);
    return wrapped_;
}

uint32_t HistoryRing::skipped() const {
    std::lock_guard g(mutex_);
    return skipped_;
}

std::vector<uint8_t> HistoryRing::records() const {
    std::lock_guard g(mutex_);
    std::vector<uint8_t> out(usedBytes());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = buffer_[(tail_ + i) % capacity_];
    return out;
}

// ---- saving ------------------------------------------------------------------------------------

int HistoryRing::saveToFile(const HistoryHeaderInfo& info, const SaveProgress& progress) {
    const int rc = writeFile(info, progress);
    // writeFile has released mutex_ by now, so logging can go on while a message is open.
    if (rc == -1) showOsError("Fail to open file: " + fileName_, plat::MbOk);
    if (rc == -2) showOsError("Fail to write to: " + fileName_, plat::MbOk);
    return rc;
}

int HistoryRing::writeFile(const HistoryHeaderInfo& info, const SaveProgress& progress) {
    // Held for the whole save, so the counts in the header match the records that follow it;
    // append waits until the file is done.
    std::lock_guard g(mutex_);
    if (post_) post_(count_, wrapped_);
    plat::RawFile f =
        plat::RawFile::open(fileName_, plat::GenericRead | plat::GenericWrite, plat::CreateAlways);
    if (!f.valid()) return -1;
    writing_.store(true);
    // Clears the flag on each return path, the early -2 ones included, and before the lock is
    // released.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{writing_};

    const uint32_t bytes = usedBytes();
    const auto window = openProgressWindow("save: " + fileName_, static_cast<int32_t>(bytes),
                                           HistorySaveWindowWidth, HistorySaveWindowHeight);
    HistoryHeaderCounts counts;
    counts.records = count_;
    counts.bytes = bytes;
    counts.savedAt = static_cast<int64_t>(std::time(nullptr));
    // Taken from the same clock as the records' ticks, which ties them to savedAt: with savedTick
    // 90000, a record at tick 60000 is 30 seconds older than the save.
    counts.savedTick = historyTick();
    const auto header = encodeHistoryHeader(info, counts);
    if (!f.write(header.data(), header.size())) return -2;

    size_t written = 0;
    uint32_t at = tail_;
    while (written < bytes) {
        // A piece ends at the last used byte, the end of the buffer or the chunk size, whichever
        // comes first. With capacity 1000, tail_ 900 and 300 bytes used, 100 bytes go out up to
        // the end, then 200 from index 0, in smaller pieces if the chunk size is lower.
        const size_t run = std::min<size_t>(bytes - written, capacity_ - at);
        const size_t piece = std::min(run, HistorySaveChunkBytes);
        if (!f.write(buffer_.data() + at, piece)) return -2;
        written += piece;
        at = static_cast<uint32_t>((at + piece) % capacity_);
        if (progress) progress(written, bytes);
        if (window) window->step(static_cast<int32_t>(written));
    }
    return f.close() ? 0 : -2;
}
