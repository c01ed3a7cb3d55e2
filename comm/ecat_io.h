#pragma once
// The seam between the EtherCAT master and the wire: raw frames out, returned
// frames in. The capture library lives behind it (link_pcap.cpp); tests and
// the simulator put an in-memory slave chain behind it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The master's lines: the text and an RGB colour (0x00RRGGBB).
using EcatPrintFn = std::function<void(const std::string& text, uint32_t rgb)>;

constexpr uint32_t EcatRgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}
constexpr uint32_t EcatRed = EcatRgb(255, 0, 0);
constexpr uint32_t EcatBlue = EcatRgb(0, 0, 200);
constexpr uint32_t EcatDarkGreen = EcatRgb(0, 100, 0);
constexpr uint32_t EcatDarkBlue = EcatRgb(0, 0, 100);
constexpr uint32_t EcatBlack = EcatRgb(0, 0, 0);
constexpr uint32_t EcatDumpBlue = EcatRgb(0, 0, 155);
constexpr uint32_t EcatPurple = EcatRgb(100, 0, 100);

// The adapter the setup record names: the library's name and its description.
struct EcatAdapter {
    std::string name;
    std::string description;
};

class EcatFrameIo {
  public:
    virtual ~EcatFrameIo() = default;
    // The library's file name (the "%s" of the missing-library texts).
    virtual std::string libraryName() const = 0;
    virtual bool libraryLoaded() const = 0;
    // Why loading failed (empty when it did not).
    virtual std::string loadError() const { return {}; }
    virtual std::string libraryVersion() const { return {}; }
    virtual bool isOpen() const = 0;
    // Opens the adapter and installs the capture filter for returned frames.
    // 0; 1 failed (reported through `print`); -1 library missing.
    virtual int open(const EcatAdapter& adapter, const EcatPrintFn& print) = 0;
    // 0, or -1 when the frame could not be sent.
    virtual int send(std::span<const uint8_t> frame) = 0;
    // Waits briefly (about 1 ms) for one returned frame and copies it (at most
    // buffer.size() bytes). Its length, or 0 when none came.
    virtual size_t next(std::span<uint8_t> buffer) = 0;
    // A returned frame already captured, copied without any wait; 0 when none
    // is there, or when this I/O cannot tell without waiting.
    virtual size_t take(std::span<uint8_t> buffer) {
        (void)buffer;
        return 0;
    }
    // As next(), waiting up to `waitMs` (0: not at all). An idle exchange
    // waits this way until it has something to do of its own; a returned
    // frame ends the wait at once. An I/O that cannot wait as long as asked
    // waits as next() does.
    virtual size_t nextWithin(std::span<uint8_t> buffer, int waitMs) {
        (void)waitMs;
        return next(buffer);
    }
    // Any thread: ends the nextWithin wait under way, or else the next one,
    // at once and without a frame.
    virtual void wake() {}
    virtual std::string lastError() const = 0;
    virtual void close() = 0;
};
