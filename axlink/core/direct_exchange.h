#pragma once
// The exchanges that only the API makes: a pair of variables with the
// controller's time stamp, 64-bit variables by name, a list of up to 20
// variables of mixed sizes, one combined read-and-write of two arrays, and
// whether the code at a label runs in a task.
//
// Each runs on the caller's thread through the driver's waited transaction;
// the database lock is taken only around the lookups and never across an
// exchange. Results are driver codes (0 success).
//
// The answer decoders are apart, pure, for the tests and the fuzzer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class XnrDataBase;
class XnrInt;

constexpr int DirectScopeRestart = 300;  // controller error 3 to the pair read
constexpr int DirectScopeTwoNames = 301; // fewer than two names
constexpr int DirectNot64 = 220;
constexpr int DirectIs64 = 221;
constexpr int DirectInBoot = 261;
constexpr int DirectWriteDenied = 270;  // write address in the bit region
constexpr int DirectWriteTooLong = 271; // write count below 0 or above 240 bytes
constexpr int DirectReadDenied = 272;   // read address in the bit region
constexpr int DirectReadTooLong = 274;  // read count below 0 or above 248 bytes
constexpr int DirectNotInternal = 276;  // an address outside the internal memory
constexpr int DirectLabelUnknown = 251;
constexpr int DirectPacMaxNames = 20;
constexpr size_t DirectPacNameChars = 24;
constexpr size_t DirectScopeNameChars = 39;
constexpr int DirectMaxReadBytes = 248;
constexpr int DirectMaxWriteBytes = 240;
constexpr int DirectPacMinComVersion = 15;
constexpr int DirectArrayMinComVersion = 16;
constexpr uint8_t DirectGetAndSetCommand = 18;

// ---- decoders --------------------------------------------------------------------------
// The pair read's answer (command 9 of two addresses): 0 with the 16-bit stamp
// (bytes 3-4, low byte first) and the two values (frame order from byte 5; a
// float where the address has bit 29, else a signed integer); an error answer
// gives 300 for controller error 3, 261 for the boot code, else 400 + n; 114
// for an answer of another length.
int decodeScopePairAnswer(std::span<const uint8_t> answer, const uint32_t (&addresses)[2],
                          double (&values)[2], uint16_t& stamp);
// A list answer (command 16): 0 when the payload (bytes 3 to L - 1) is exactly
// `total` bytes, copied unchanged to `out` (total bytes); an error answer
// 400 + n; else 114.
int decodePacAnswer(std::span<const uint8_t> answer, size_t total, uint8_t* out);
// The combined exchange's answer (command 18): an error answer gives 261 when
// its slave byte has the boot bit, else 400 + n; a length byte other than
// readBytes + 3 gives 114; else 0 with the read bytes copied to `out`.
int decodeGetAndSetAnswer(std::span<const uint8_t> answer, size_t readBytes, uint8_t* out);

// The elements from the one a looked-up name addresses to the end of its
// variable: `lookedUp` is the name as the database's lookup rewrote it
// ("x[16]"), `index` its table index. 0 when that element lies outside the
// variable; a variable of no stated length holds one element.
int directElementsLeft(const XnrDataBase& db, const std::string& lookedUp, int index, int slave);
// The elements a read from that element may take: on through the variables
// that follow it, up to the end of the last variable of the slave's table
// with the same element size and stride. 0 when the element lies outside
// its variable.
int directElementsReadable(const XnrDataBase& db, const std::string& lookedUp, int index, int slave);

// ---- exchanges ----------------------------------------------------------------------------
// The first two names of `names` (name characters, "[", "]", "^") read in one
// request: 301 for fewer than two; 200 + lookup error; a transaction error as
// it is; else as decodeScopePairAnswer.
int directScopePair(XnrInt& net, int slave, const char* names, double (&values)[2], uint16_t& stamp);
// A 64-bit variable by name: 200 + lookup error, 220 when it is not 64-bit,
// else readVar64 / writeVar64 at its address (words in their order).
int directGetVarN64(XnrInt& net, int slave, const char* name, uint32_t (&words)[2], uint8_t* status);
int directSetVarN64(XnrInt& net, int slave, const char* name, const uint32_t (&words)[2], uint8_t* status);
// Up to 20 names (the rest are not read), each variable's size code into
// sizeCodes (when not null) and the answer's bytes unchanged into buffer:
// 203 unknown name, 273 no name, 274 widths above 252 bytes, 272 a protected
// address, 501 communication version below 15, 400 + n, 114 (counted and
// posted to the status window).
int directGetPac(XnrInt& net, int slave, const char* names, uint8_t* sizeCodes, void* buffer,
                 uint8_t* status);
// One request that reads readCount elements of the read variable and writes
// writeCount elements of the write variable (2 bytes each for a 16-bit
// variable, else 4):
// 203, 272, 270, 221, 274, 271, 501, 276, a transaction error, 261, 400 + n,
// 114 (counted and posted). Negative counts, a name whose element lies
// outside its variable, a write past the variable's end and a read past the
// last variable that follows (directElementsReadable) are refused like
// oversized ones.
int directGetAndSetArray(XnrInt& net, int slave, const char* readName, int readCount, void* readBuffer,
                         const char* writeName, int writeCount, const void* writeBuffer, uint8_t* status);
// The float form of it: at most 100 write values converted from double
// before, at most 100 read values to double after a successful exchange.
int directGetAndSetArrayFloat(XnrInt& net, int slave, const char* readName, int readCount, double* readValues,
                              const char* writeName, int writeCount, const double* writeValues,
                              uint8_t* status);
// Whether the code at `label` is what an entry of "task_st" runs: task = -1,
// 251 unknown label (text: its error text); a read error as it is (its text
// set); else 0 with task = the first such entry (-1: none) and the text
// "'<label>' is not running" or "Ok, '<label>' is running by task <n>".
int directIsKslLabelRun(XnrInt& net, int slave, const char* label, int& task, std::string* text);
