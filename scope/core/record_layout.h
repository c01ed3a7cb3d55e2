#pragma once
// What a record session holds of its variables and samples, and how the
// controller's FIFO answers fill it.
//
// Every sample of a session is the concatenation of its variables' 16-bit
// words in variable order. A 32-bit quantity arrives high word first; a 64-bit
// quantity as its low 32-bit half followed by its high half, each high word
// first; a state bit as the 16-bit word that holds it.
#include "comm/comm_constants.h"
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int RecMaxVariables = 16;
constexpr int RecSessionLetterBase = 'A';
constexpr int RecFifoBlockWords = 125;    // words per FIFO answer, most core types
constexpr int RecFifoBlockWordsWord = 60; // core types 12 to 15
constexpr int RecNameKeep = 29;           // characters of a variable's text kept for files

// The FIFO statuses of an answer without samples.
constexpr int RecFifoBufferFull = 1;
constexpr int RecFifoLinkBusy = 100;
constexpr int RecFifoLinkErr = 104;
constexpr int RecFifoBootMode = ControllerBootModeCode;

// Words a FIFO answer of a slave of `coreType` carries at most.
constexpr int recFifoBlockWords(int coreType) {
    return coreType >= 12 && coreType <= 15 ? RecFifoBlockWordsWord : RecFifoBlockWords;
}

// One recorded variable.
struct RecVar {
    std::string name; // the field's text (at most RecNameKeep characters go to files)
    int slave = 0;
    uint32_t address = 0;
    int words = 1;        // words per sample: 1, 2 or 4
    int offset = 0;       // word offset inside a sample
    bool isFloat = false; // address bit 29, never for clipped variables or state bits
    bool clip = false;    // clipped to 16 bits
    bool stateBit = false;
    int bit = 16;           // 0..15, 16 = the whole word
    uint32_t page0 = 0;     // the slave's "page0" address
    int fifoAddressing = 0; // the slave's FIFO addressing flag
    int kind = 0;           // database type
};

// From the words per sample each variable has: word offsets as running sums, float
// flags from address bit 29 (0 when clipped or a state bit). Returns the words
// of one whole sample.
int computeSampleLayout(std::vector<RecVar>& vars);

// The "rvar_addr" entry of a variable: with 16-bit clip support its whole
// address, bit 31 set when clipped; else the address with its top four bits
// cleared.
uint32_t recAddressEntry(const RecVar& v, bool clipSupport);

// The session's sample buffer: linear, or circular (then it keeps only the
// newest words, however many arrive at once).
class RecSampleBuffer {
  public:
    // A zero-filled buffer of `capacityWords`; false when it cannot be had.
    bool reset(size_t capacityWords, int wordsPerSample, bool circular);
    // Appends words; 1 when a linear buffer is full after it, else 0.
    int store(std::span<const uint16_t> words);

    size_t capacity() const { return words_.size(); }
    size_t stored() const { return stored_; }
    size_t writePosition() const { return writePos_; }
    bool wrapped() const { return wrapped_; }
    bool circular() const { return circular_; }
    int wordsPerSample() const { return wordsPerSample_; }
    int64_t totalWords() const { return totalWords_; }
    int64_t collectedSamples() const {
        return wordsPerSample_ > 0 ? static_cast<int64_t>(stored_) / wordsPerSample_ : 0;
    }
    const uint16_t* data() const { return words_.data(); }
    // The word at sample `sample`, word `word` of the sample (0 past the end).
    uint16_t word(int64_t sample, int word) const;

  private:
    std::vector<uint16_t> words_;
    size_t stored_ = 0;
    size_t writePos_ = 0;
    bool wrapped_ = false;
    bool circular_ = false;
    int wordsPerSample_ = 1;
    int64_t totalWords_ = 0;
};

// A decoded FIFO answer (command 8): payload at byte 3 for an odd L, at byte 4
// for an even one. An answer without samples gives its FIFO status (byte 3,
// -1 when the frame has none).
struct RecFifoAnswer {
    uint8_t slaveByte = 0;
    int status = -1;
    std::vector<uint16_t> words;
};
// False when the bytes are no whole answer frame (L beyond the bytes given,
// L below 3, or a bad sum).
bool decodeFifoAnswer(std::span<const uint8_t> frame, RecFifoAnswer& out);

// The value of variable `v` in sample words `w` (its own words, as received),
// as the caller arrays get it: one word signed 16-bit (a state bit 0 or 1),
// two words signed 32-bit or single, four words a 64-bit integer or a double.
double recSampleValue(const RecVar& v, const uint16_t* w);
