#pragma once
// The history logger's byte ring. Records (frames sent and received, state-bit
// changes, link failures, database reloads) are stored back to back, each
// behind an 8-byte header: total length (16-bit), kind, extra length and the
// millisecond tick. A record may wrap around the end of the buffer. When the
// ring is full the oldest whole records are dropped to make room, so count
// and tail always describe whole records; a record that could never fit is
// skipped (and counted) instead of being written over the ring.
//
// Appending is a bounded copy under the ring's own lock: no allocation, no
// file access. The same lock covers the time span and the saving, so a save
// sees a consistent ring while the transport threads go on appending after it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "comm/history_file.h"

enum HistoryKind : uint8_t {
    HistorySent = 1,
    HistoryReceived = 2,
    HistoryStateChange = 3,
    HistoryLinkEvent = 4,
    HistorySlaveTable = 5,
};

constexpr size_t HistorySaveChunkBytes = 1000000;
constexpr int HistorySaveWindowWidth = 400;
constexpr int HistorySaveWindowHeight = 100;
constexpr uint32_t HistoryPostPeriodMs = 1000;
constexpr uint16_t HistoryCorruptRecordBytes = 4000;

// Millisecond tick of the records' timer (monotonic, wraps at 32 bits).
uint32_t historyTick();

class HistoryRing {
  public:
    // Told the record count and whether records were dropped, at most once a
    // second while logging and once per save. Called under the ring's lock:
    // it must only queue.
    using CountPost = std::function<void(uint32_t count, bool wrapped)>;
    // Told the bytes written so far of the total, after each piece of a save.
    using SaveProgress = std::function<void(size_t done, size_t total)>;

    // `capacity` is raised to 1000 bytes. The buffer is zeroed; hasNoBuffer()
    // tells whether it could not be had.
    HistoryRing(CountPost post, const std::string& fileName, uint32_t capacity);
    HistoryRing(const HistoryRing&) = delete;
    HistoryRing& operator=(const HistoryRing&) = delete;

    bool hasNoBuffer() const { return buffer_.empty(); }
    const std::string& fileName() const { return fileName_; }
    uint32_t capacity() const { return capacity_; }
    // Always 0: passed to the log viewer with its reload message.
    uint32_t viewerWord() const { return 0; }

    // Any thread.
    void logSent(uint32_t user, uint32_t mode, std::span<const uint8_t> frame);
    void logReceived(std::span<const uint8_t> frame);
    void logStateChange(int slave, int bit, int value);
    void logLinkEvent(int flag, int code, int slave);
    void logSlaveTable(uint32_t argument, std::span<const uint8_t, XnrSlaveTableBytes> slaveTable);

    // Seconds from the oldest record to the newest and the bytes held.
    void timeSpan(uint32_t& seconds, uint32_t& bytes) const;
    uint32_t count() const;
    bool wrapped() const;
    // Records skipped because they were larger than the ring.
    uint32_t skipped() const;
    // True while the log file is being written.
    bool writingFile() const { return writing_.load(); }

    // Writes header and records to the log file, in a progress window "save:
    // <file>" stepped by the bytes written: 0; -1 "Fail to open file: %s";
    // -2 "Fail to write to: %s" (both shown with the system's error text).
    int saveToFile(const HistoryHeaderInfo& info, const SaveProgress& progress = {});

    // The stored records from the oldest to the newest, as they go to the file.
    std::vector<uint8_t> records() const;

  private:
    void append(uint8_t kind, std::span<const uint8_t> extra, std::span<const uint8_t> data);
    void makeRoom(uint32_t total);
    void dropOldest();
    void copyIn(uint32_t at, std::span<const uint8_t> bytes);
    uint16_t lengthAt(uint32_t at) const;
    uint32_t tickAt(uint32_t at) const;
    uint32_t usedBytes() const;
    int writeFile(const HistoryHeaderInfo& info, const SaveProgress& progress);

    CountPost post_;
    std::string fileName_;
    uint32_t capacity_ = 0;
    std::vector<uint8_t> buffer_;
    mutable std::mutex mutex_;
    uint32_t count_ = 0;
    uint32_t tail_ = 0;
    uint32_t head_ = 0;
    uint32_t lastPostTime_ = 0;
    uint32_t lastRecordTime_ = 0;
    uint32_t startTime_ = 0;
    bool wrapped_ = false;
    uint32_t skipped_ = 0;
    std::atomic<bool> writing_{false};
};
