#pragma once
// The code image of a KSL program and the words each statement emits: the
// contract with the controller's KSL interpreter.
//
// Image: words 0-39 the task table (the code index where task n starts, 63
// when undefined), 40-63 zero (42: where the packed sources start), code from
// word 64. Code indexes count 32-bit words from word 0.
//
// Rules of the emitter, where the encodings leave a choice:
//  - a float operand (a float variable or a constant written with '.') makes
//    the comparison or the operation a float one (bit 0 of the instruction
//    word); in an assignment the destination counts as an operand;
//  - a variable of another slave keeps its database address word; the slave
//    goes into bits 11-15 of the instruction word;
//  - hidden "__loop"/"__state" locals take the next free word of the current
//    frame (the procedure's, or one starting at 0 outside procedures) and
//    free it when their block closes;
//  - a debug record or listing line carries the line counter at the
//    statement's end, as error lines do;
//  - an "event" message line's first hexadecimal number is 0 (the second is
//    the event's value);
//  - an integer constant up to 0xFFFFFFFF keeps its 32 bits (0xFFFFFFFF is
//    -1); other constants convert to integers with saturation (NaN gives
//    0), though the compiler rejects a constant that does not fit (526).
//
// Memory models: slaves whose memory is counted in 16-bit units (the wide
// model) allocate user variables by a 16-bit index, with short variables in
// the region from 0x400000 and 64-bit ones from 0x800000 (bits 22 and 23 of
// the address word); every other slave uses the SHARC model (32-bit words,
// short variables by 16-bit half addresses).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int KslTaskCount = 40;
constexpr uint32_t KslUndefinedTask = 63;
constexpr int KslCodeStart = 64;
constexpr int KslArchiveStartWord = 42;
constexpr int KslCodeSpare = 1000; // room beyond the code-space limit
constexpr int KslMaxLabels = 600;
constexpr int KslMaxJumps = 600;
constexpr int KslMaxProcedures = 500;
constexpr int KslMaxCalls = 1200;
constexpr int KslMaxLocals = 200;
constexpr int KslMaxProgramLocals = 5000;
constexpr int KslMaxMessageLines = 1000;
constexpr int KslMaxBlocks = 200;
constexpr size_t KslMaxLabelName = 24;

// Bits of an operand word.
constexpr uint32_t KslAddressMask = 0xFFFFFF;
constexpr uint32_t KslWide16Bit = 1u << 22;
constexpr uint32_t KslWide64Bit = 1u << 23;
constexpr uint32_t KslAddressOf = 1u << 25;
constexpr uint32_t KslLocalBit = 1u << 26;
constexpr uint32_t KslDereference = 1u << 27;
constexpr uint32_t KslPointerBit = 1u << 28; // in an index word: post-increment
constexpr uint32_t KslFloatBit = 1u << 29;
constexpr uint32_t KslUserBit = 1u << 30;
constexpr uint32_t KslIndexFollows = 1u << 31;
// Bits of an instruction word.
constexpr uint32_t KslOpFloat = 1u << 0;
constexpr uint32_t KslOpImmediate = 1u << 1;
constexpr uint32_t KslAndTerm = 0x4000;
constexpr uint32_t KslOrTerm = 0x8000;

enum class KslType { Short, Long, Float, Long64, Float64 };

// One operand as the statement compiler hands it over: a variable (its
// address word and, with KslIndexFollows, an index word) or a constant.
struct KslOperand {
    bool constant = false;
    double value = 0;          // constant
    bool floatLiteral = false; // constant written with '.'
    uint32_t word = 0;         // variable: the address word
    uint32_t indexWord = 0;
    int slave = -1; // another slave's variable: its number; -1 the compiled slave
    int elementSize = 1;

    bool isFloat() const { return constant ? floatLiteral : (word & KslFloatBit) != 0; }
    static KslOperand number(double v, bool withPoint = false) {
        KslOperand o;
        o.constant = true;
        o.value = v;
        o.floatLiteral = withPoint;
        return o;
    }
    static KslOperand variable(uint32_t addressWord, int elementSize = 1, int slave = -1) {
        KslOperand o;
        o.word = addressWord;
        o.elementSize = elementSize;
        o.slave = slave;
        return o;
    }
    // '[' index ']' with an index variable ('[' i '+' ']': postIncrement).
    KslOperand& indexBy(uint32_t indexAddressWord, bool postIncrement = false);
    // '[' n ']': folded into the address (or, dereferenced, an index word).
    KslOperand& indexAt(int64_t n);
    KslOperand& addressOf() {
        word |= KslAddressOf;
        return *this;
    }
    KslOperand& dereference() {
        word |= KslDereference;
        return *this;
    }
};

// The least magnitude that rounds to infinity as a float (FLT_MAX plus half
// its last step): a constant this large has no float constant word.
constexpr double KslFloatOverflow = 0x1.ffffffp+127;

// The constant word of `value` in an integer or a float operation.
uint32_t kslConstantWord(const KslOperand& constant, bool floatOperation);
// Whether kslConstantWord holds `constant` without saturating: in 32 bits,
// signed or unsigned, in an integer operation; finite in a float one.
bool kslConstantFits(const KslOperand& constant, bool floatOperation);
// Saturated conversion of a constant to a 32-bit integer; NaN gives 0.
int32_t kslToInt32(double value);

struct KslLabelRecord {
    std::string name;
    int index = 0; // label: where it stands; jump: the index after the jump word
    long line = 0;
    int file = 0;
    bool referenced = false;
};

struct KslProcedureRecord {
    std::string name;
    int index = 0; // start, or for a call the index after the call word
    long line = 0;
    int file = 0;
    int flags = 0;
    bool noBody = true;
    int params = 0;
    std::array<int, 10> paramTypes{};
    std::array<bool, 10> paramPointers{};
    int argWords = 0; // call: the words after the call word
};

struct KslLocalRecord {
    std::string name;
    uint32_t address = 0;
    uint8_t flags = 0;
    uint32_t length = 1;
    int firstIndex = 0;
    int lastIndex = 0;
};

// Assignment forms and their opcodes.
enum KslAssignOp : uint32_t {
    KslAssignCopy = 0x04,
    KslAssignRead = 0x0A, // d = n^v
    KslAssignNeg = 0x30,
    KslAssignAdd = 0x10,
    KslAssignSub = 0x14,
    KslAssignMul = 0x18,
    KslAssignDiv = 0x1C,
    KslAssignMod = 0x20,
    KslAssignAnd = 0x24,
    KslAssignOr = 0x28,
    KslAssignXor = 0x2C,
    KslAssignShl = 0x20070,
};
constexpr uint32_t KslCompoundAssign = 0x1000000; // d += a and the like

// Comparison terms of conditions.
enum KslCompareOp : uint32_t {
    KslCmpEq = 0xA0,
    KslCmpGt = 0xA4,
    KslCmpLt = 0xA8,
    KslCmpGe = 0xAC,
    KslCmpLe = 0xB0,
    KslCmpNe = 0xB4,
    KslCmpTimeout = 0x70,
    KslCmpBitTest = 0x40070,
};

struct KslFunction {
    const char* name;
    uint32_t opcode;
    int operands; // destination included
    bool slaveDestination;
    bool floatAllowed;
    int minVersion; // 0: any
};
const KslFunction* kslFindFunction(std::string_view name);

// A message line of a print statement: the variable count, each variable's
// operand word, the two header numbers and the format in double quotes.
std::string kslPrintMessageLine(const std::vector<uint32_t>& varWords, uint32_t headerA, uint32_t headerB,
                                std::string_view format);
