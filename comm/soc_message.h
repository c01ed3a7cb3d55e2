#pragma once
// The framing between two copies of the program over TCP (socket mode 0). A
// stream carries messages back to back: a code byte, a length byte L and L-1
// further bytes. Code 'f' is the long form: a 16-bit length N (low byte
// first) that counts itself, the sub-code and the data, so the message is
// N+1 bytes. Controller frames travel as they are (their start byte is the
// code, their length byte L).
//
// TCP hands the stream over in arbitrary pieces, so the walker keeps an
// unfinished message until its rest arrives and hands on whole messages only.
// The lengths come from the peer: a long form shorter than its own header or
// longer than the largest request drops the connection.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

constexpr uint8_t SocCodeSkip = 1;
constexpr uint8_t SocCodeText = '#';
constexpr uint8_t SocCodeLong = 'f';
constexpr int SocTextMax = 118;     // longest text line shown
constexpr int SocLongMinN = 3;      // the long form's length counts its own 3 header bytes
constexpr int SocLongMaxN = 1003;   // 1000 data bytes
constexpr int SocLongMaxData = 995; // sendLong's limit: count + 4 bytes on the wire
constexpr size_t SocMessageMax = SocLongMaxN + 1;

// True for the codes that are controller frames: '3', 'D' to 'G', 'U', 'w'
// and every code with bit 7 set.
bool socFrameCode(uint8_t code);

class SocMessageHandler {
  public:
    virtual ~SocMessageHandler() = default;
    // A text line, cut at its first NUL (at most L-1 bytes).
    virtual void onText(std::string_view text) = 0;
    // A text line longer than 118 characters (the count is L-1).
    virtual void onTextTooLong(int count) = 0;
    virtual void onLong(int subCode, std::span<const uint8_t> data) = 0;
    // A controller frame, L+1 bytes.
    virtual void onFrame(std::span<const uint8_t> frame) = 0;
    virtual void onCodeError(uint8_t code) = 0;
};

class SocMessageWalker {
  public:
    // Walks `bytes` (with what an earlier call kept), handing on each whole
    // message in order. False when a long form's length is out of range: the
    // connection is to be dropped and nothing after it is handed on; `badN`
    // tells the length.
    bool feed(std::span<const uint8_t> bytes, SocMessageHandler& handler, int& badN);
    void reset() { carry_.clear(); }
    size_t kept() const { return carry_.size(); }

  private:
    // The length of the message at `p` (n bytes there): 0 when more bytes are
    // needed to tell, -1 when the long form's length is bad.
    static long messageLength(const uint8_t* p, size_t n, int& badN);
    static void deliver(const uint8_t* p, size_t length, SocMessageHandler& handler);

    std::vector<uint8_t> carry_;
};

// The long form: 'code', count + 3 (low, high), sub-code, data. Empty when
// the count is 996 or more.
std::vector<uint8_t> buildSocLong(uint8_t code, uint8_t subCode, std::span<const uint8_t> data);
// A text line: '#', L, the text and its terminating 0 (L - 1 bytes). The
// text is cut to 117 characters.
std::vector<uint8_t> buildSocText(std::string_view text);
