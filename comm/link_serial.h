#pragma once
// The serial link of modes 0 (RS485) and 1 (RS232): a termios port in raw mode.
// "COM n" is the device the setting COM<n> names (settings file or
// environment), else /dev/ttyS<n-1>.
#include <memory>
#include <mutex>
#include <string>

#include "comm/link.h"

namespace plat {
class SerialPort;
}

// The device path of "COM n".
std::string comDevicePath(int comPort);

class SerialLink : public Link {
  public:
    // `writeTimeoutMs` bounds one send on a stalled line.
    SerialLink(std::string path, int baud, int parityIndex, long writeTimeoutMs);
    ~SerialLink() override;

    int open() override;
    int send(std::span<const uint8_t> frame) override;
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override;
    int receiveAtFrameStart(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got,
                            LinkGate& gate) override;
    bool assists() const override;
    int assistReceive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override;
    void interrupt() override;
    bool limitWait(std::chrono::milliseconds timeout) override;
    void close() override;
    void purge() override;
    LinkLineErrors takeLineErrors() override;

    const std::string& path() const { return path_; }

  private:
    // Sends (the write thread's among them) against a close and open of the
    // port by another thread (a vanished adapter opened again).
    std::mutex ioMutex_;
    std::string path_;
    int baud_;
    int parityIndex_;
    long writeTimeoutMs_;
    std::unique_ptr<plat::SerialPort> port_;
};

// The link of a mode that is not a serial one: open() gives ComNotAvailable.
class UnavailableLink : public Link {
  public:
    int open() override;
    int send(std::span<const uint8_t>) override;
    int receive(std::span<uint8_t>, std::chrono::milliseconds, size_t& got) override;
    void interrupt() override {}
    void close() override {}
};
