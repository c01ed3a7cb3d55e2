// COMFILE's code emitter: the slave's variables, image, user and local
// variables, blocks, conditions, assignments, functions, messages, jump and
// call resolution, and the per-statement listing row and debug record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/load_kind_table.h"
#include "comm/param_file_flags.h"
#include "kslc/core/comfile.h"

namespace {

std::string emitHex(const char* format, unsigned long a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

// The table must be sorted by name, as emitInsertSorted keeps it. The pointer is writable so that
// callers can mark the record, and it holds only until the next insertion into the table.
template <class Record> Record* emitFind(std::vector<Record>& table, std::string_view name) {
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const Record& r, std::string_view n) { return r.name < n; });
    return it != table.end() && it->name == name ? &*it : nullptr;
}

// Inserting at the upper bound puts a record behind those of equal name, so several jumps to one
// label stay in the order they were emitted while emitFind's binary search keeps working.
template <class Record> void emitInsertSorted(std::vector<Record>& table, Record record) {
    const auto it = std::upper_bound(table.begin(), table.end(), record.name,
                                     [](const std::string& n, const Record& r) { return n < r.name; });
    table.insert(it, std::move(record));
}

// Gives the first operand that is a variable with a slave number. Null entries are skipped,
// because a copy or negation passes no second operand; -1 means that no operand names a slave.
int emitOtherSlave(std::initializer_list<const KslOperand*> ops) {
    for (const KslOperand* o : ops)
        if (o && !o->constant && o->slave >= 0) return o->slave;
    return -1;
}

} // namespace

// ---- the slave ------------------------------------------------------------------------------

const XnrVariable* COMFILE::findVariable(std::string_view name) const {
    const auto it = std::lower_bound(variables.begin(), variables.end(), name,
                                     [](const XnrVariable& v, std::string_view n) { return v.name < n; });
    return it != variables.end() && it->name == name ? &*it : nullptr;
}

bool COMFILE::markVariableReferenced(std::string_view name) {
    const auto v = std::lower_bound(variables.begin(), variables.end(), name,
                                    [](const XnrVariable& x, std::string_view n) { return x.name < n; });
    // The lower bound may be the end or merely the next greater name, so both are ruled out before
    // the record is touched.
    if (v == variables.end() || v->name != name) return false;
    // Only records with bit 7 set are changed; a name without that bit still counts as found and
    // gives true.
    if (v->sizeCode & 0x80) v->sizeCode = static_cast<uint8_t>(v->sizeCode & ~0x01);
    return true;
}

void COMFILE::loadSlave(const XnrDataBase& database, int slaveNumber) {
    db = &database;
    slave = slaveNumber;
    // The clamped number only indexes the database tables below; `slave` keeps the number as it
    // was passed.
    const int s = std::clamp(slaveNumber, 0, XnrMaxSlaves - 1);
    int count = 0;
    const XnrVariable* table = database.varTable(s, count);
    // A null table is paired with a count of 0, so the range is empty whatever `count` holds.
    variables.assign(table, table + (table ? count : 0));
    // The user variables in the database are those of the program's last
    // compile (its "user_.vrs"): this compile declares its own, so that a
    // second compile of an unchanged program does not find its variables
    // declared twice, and a removed declaration leaves no stale name behind.
    std::erase_if(variables, [](const XnrVariable& v) { return (v.sizeCode & 0x80) != 0; });
    // Every lookup by name is a binary search over this order, so it must be in place before the
    // first findVariable below, and declareVariable has to preserve it.
    std::sort(variables.begin(), variables.end(),
              [](const XnrVariable& a, const XnrVariable& b) { return std::strcmp(a.name, b.name) < 0; });

    const LoadKindRow* row = loadKindRow(database.slaves[s].coreType, LoadKindKsl);
    // Half the row's span gives the limit: a start of 0x1000 and an end of 0x3000 leave 0x1000
    // words. Without a row, or with a start of 0, the limit is 0.
    codeLimit = row && row->start ? static_cast<int>((row->end - row->start) / 2) : 0;
    wideModel = database.wordAddressed[s] != 0;

    const XnrVariable* stack = findVariable("stack");
    localWordSize = stack ? stack->stride : 1;

    const XnrVariable* area = findVariable("USER_VAR_ARRAY");
    // A stride below 1 counts as 1, so a named area with a length does not shrink to nothing. A
    // missing variable gives size 0, which makes declareVariable refuse with 35.
    const uint32_t size = area ? area->length * static_cast<uint32_t>(std::max<int>(area->stride, 1)) : 0;
    hasUserArea = size > 0;
    userFirst = area ? (area->address & KslAddressMask) : 0;
    // The last address is inclusive: an area at 0x100 of size 10 ends at 0x109. The placement
    // checks therefore compare with `userLast` + 1.
    userLast = hasUserArea ? userFirst + size - 1 : userFirst;
    if (!hasUserArea) reportError(10004);
    // Three cursors start at the same spot: `userW` counts words and `userH` half words for the
    // narrow model, `userIndex` counts units for the wide one. A compile advances only those of
    // its own model.
    userW = userFirst;
    userH = 2 * userFirst;
    userIndex = userFirst;

    version = -1;
    // A prefix search: the lower bound of "ksl_ver" is the first name that could begin with it.
    // "ksl_ver12" gives 12 and the bare name 1; with no such name the version stays -1 and every
    // "from version N" test fails.
    const auto ver = std::lower_bound(variables.begin(), variables.end(), std::string_view("ksl_ver"),
                                      [](const XnrVariable& v, std::string_view n) { return v.name < n; });
    if (ver != variables.end() && std::strncmp(ver->name, "ksl_ver", 7) == 0) {
        const char* digits = ver->name + 7;
        version = *digits ? std::atoi(digits) : 1;
    }
    const XnrVariable* comBuf = findVariable("com_buf");
    // The length of "com_buf" counts only from version 9 on; older versions keep 14 words even
    // when the variable exists.
    longestStatement = version >= 9 && comBuf ? static_cast<int>(comBuf->length) : 14;
    maxParams = version >= 15 ? 10 : 6;
    const XnrVariable* prl = findVariable("prl_data");
    // The cap of 8 also keeps emitPrint's encoding in bounds: its count starts at bit 11, where 8
    // still stays below bit 15, and its kinds word takes two bits for each item.
    maxPrintVars = prl ? std::min<int>(static_cast<int>(prl->length), 8) : 4;
    const XnrVariable* tmask = findVariable("tmask");
    taskCount = tmask ? static_cast<int>(tmask->length) : 0;

    // The buffer grows with the code (the limit checks bound it); a program
    // of a few statements does not pay for the whole code space.
    code.assign(static_cast<size_t>(KslCodeStart), 0);
    // Code begins behind the words reserved for the task table, which finishImage fills in at the
    // end.
    codeIndex = statementStart = KslCodeStart;
    taskTable.fill(KslUndefinedTask);
    // Entry 0 is a blank record, so the records of statements start at index 1.
    debugRecords.assign(1, UDEBUGINFO{});
}

// ---- the image ------------------------------------------------------------------------------

void COMFILE::emit(uint32_t word) {
    // The buffer is extended by the one word about to be written; `codeIndex`, not the vector's
    // size, tells where the code ends.
    if (codeIndex >= static_cast<int>(code.size())) code.resize(static_cast<size_t>(codeIndex) + 1, 0);
    code[static_cast<size_t>(codeIndex++)] = word;
}

// Writes one word for a constant and one or two for a variable. `extraBits` goes into a variable's
// address word only, never into a constant or the index word.
void COMFILE::emitOperand(const KslOperand& op, bool floatOperation, uint32_t extraBits) {
    if (op.constant) {
        // The literal's own checks cannot know the operation: 1e10 is a float
        // constant but has no integer word.
        if (!kslConstantFits(op, floatOperation)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.10g", op.value);
            // The error does not end the operand: its word is still emitted, so the words that
            // follow keep their places.
            reportError(526, 0, 0, text);
        }
        emit(kslConstantWord(op, floatOperation));
        return;
    }
    emit(op.word | extraBits);
    if (op.word & KslIndexFollows) emit(op.indexWord);
}

void COMFILE::listLine(const std::string& text) {
    if (listingOn) listing += text + "\r\n";
}

// A statement is whatever lies between `statementStart` and `codeIndex`. The call has to follow
// the statement's last word, since the final line moves the start; without it the words would be
// counted into the next statement.
void COMFILE::emitStatementInfo(std::string_view text, bool internal) {
    const int first = statementStart;
    const int words = codeIndex - first;
    if (version >= 12 && words > 0) {
        uint32_t& w = code[static_cast<size_t>(first)];
        // Bits 28-31 take the number of words after the first, so a three-word statement stores 2.
        // Sixteen words or more all store 15, the most the four bits hold.
        w = (w & 0x0FFFFFFFu) | (static_cast<uint32_t>(std::min(words - 1, 15)) << 28);
    }
    if (listingOn) {
        std::string row = internal ? std::string() : std::to_string(currentLine) + ")" + std::string(text);
        // Short text is padded to column 56 to line up the code columns; longer text is kept whole
        // and pushes them to the right.
        if (row.size() < 56) row.resize(56, ' ');
        row += emitHex("%04lx: ", static_cast<unsigned long>(first));
        for (int i = 0; i < words; ++i) {
            // Nine words fit on a row. The indent of 62 is the 56 text columns plus the six
            // characters of the address and its colon.
            if (i > 0 && i % 9 == 0) row += "\r\n" + std::string(62, ' ');
            row += emitHex("%04lx ", code[static_cast<size_t>(first + i)]);
        }
        listing += row + "\r\n";
    }
    // The record is added whether or not the listing is on, and also for a statement that emitted
    // no words.
    UDEBUGINFO record;
    record.codeAddress = static_cast<uint32_t>(first);
    record.words[0] = 0;
    record.words[1] = static_cast<uint32_t>(currentLine);
    record.words[2] = static_cast<uint32_t>(currentFile);
    debugRecords.push_back(record);
    statementStart = codeIndex;
}

int COMFILE::defineTask(int task) {
    if (task < 0 || task >= taskCount || task >= KslTaskCount) {
        // The argument is the highest number allowed: with a `taskCount` of 10, and a table at
        // least that large, the message gets 9.
        reportError(28, std::min(taskCount, KslTaskCount) - 1);
        return 28;
    }
    // The marker set by loadSlave means the slot is free; anything else is the start of an earlier
    // definition of the same task.
    if (taskTable[static_cast<size_t>(task)] != KslUndefinedTask) {
        reportError(29, task);
        return 29;
    }
    // The task starts at the next word to be emitted, so this has to run before its first
    // statement.
    taskTable[static_cast<size_t>(task)] = static_cast<uint32_t>(codeIndex);
    listLine("-------  TASK  " + std::to_string(task) + "  --------");
    return 0;
}

void COMFILE::finishImage() {
    // Tasks that were never defined keep the KslUndefinedTask marker in the image. The copy relies
    // on loadSlave having reserved these words, and has to come after the last defineTask.
    for (int t = 0; t < KslTaskCount; ++t)
        code[static_cast<size_t>(t)] = taskTable[static_cast<size_t>(t)];
    code[40] = 0;
}

// ---- labels and jumps -----------------------------------------------------------------------

int COMFILE::defineLabel(std::string_view name) {
    if (name.size() > KslMaxLabelName) {
        reportError(70);
        return 70;
    }
    // Labels of a procedure have a table of their own, cleared at its end, so the same name may be
    // used again in another procedure or in the main program.
    auto& labels = inProcedure ? procLabels : mainLabels;
    if (emitFind(labels, name)) {
        reportError(22, 0, 0, name);
        return 22;
    }
    if (labels.size() >= static_cast<size_t>(KslMaxLabels)) {
        reportError(20);
        return 20;
    }
    // The label stands for the next word to be emitted. It is entered as unreferenced;
    // resolveJumps sets the flag when a jump finds it.
    emitInsertSorted(labels, KslLabelRecord{std::string(name), codeIndex, currentLine, currentFile, false});
    return 0;
}

void COMFILE::emitJump(uint32_t opcode, std::string_view label, bool mainTable) {
    emit(opcode);
    // Inside a procedure the jump normally waits in the procedure's table; with `mainTable` it
    // waits in the main one and can then only reach main-program labels.
    auto& jumps = (mainTable || !inProcedure) ? mainJumps : procJumps;
    if (jumps.size() >= static_cast<size_t>(KslMaxJumps)) {
        reportError(23);
        return;
    }
    // The stored index is one past the opcode word. It serves twice: index - 1 is the word to
    // patch, and the index itself is the base of the offset.
    emitInsertSorted(jumps, KslLabelRecord{std::string(label), codeIndex, currentLine, currentFile, false});
}

void COMFILE::patchOffset(int at, int offset) {
    // From version 9 the offset has 20 bits and ends at bit 27, leaving bits 28-31 to the word
    // count of emitStatementInfo; before that it has 24 bits. An offset of -3 in the 20-bit form
    // adds 0x0FFFFD00.
    const uint32_t mask = version >= 9 ? 0xFFFFFu : 0xFFFFFFu;
    // The offset is or-ed in, so its bits must still be zero: a word may be patched once only.
    code[static_cast<size_t>(at)] |= (static_cast<uint32_t>(offset) & mask) << 8;
}

void COMFILE::resolveJumps(bool procedureScope) {
    auto& labels = procedureScope ? procLabels : mainLabels;
    auto& jumps = procedureScope ? procJumps : mainJumps;
    // Each jump is settled on its own, so one unknown label does not keep the others from being
    // patched or reported.
    for (const auto& j : jumps) {
        KslLabelRecord* l = emitFind(labels, j.name);
        if (!l) {
            reportError(24, j.line, j.file, j.name);
            continue;
        }
        // A jump word at 50 has index 51; with its label at 60 the offset is 9 and goes into word
        // 50.
        const int offset = l->index - j.index;
        patchOffset(j.index - 1, offset);
        l->referenced = true;
        char buf[160];
        std::snprintf(buf, sizeof buf, "FILE %d: line=%ld  gotolabel=%s delta=%04x ", j.file, j.line,
                      j.name.c_str(), static_cast<unsigned>(offset));
        listLine(buf);
    }
    // Labels that no jump used get warning 10000, unless their name begins with an underscore.
    for (const auto& l : labels)
        if (!l.referenced && l.name.compare(0, 1, "_") != 0) reportError(10000, 0, 0, l.name);
}

// ---- blocks -----------------------------------------------------------------------------------

void COMFILE::openIf() {
    emit(0x90);
    // The word just emitted has no target yet. `fix` remembers it until openElse or endBlock knows
    // where the branch ends.
    blocks.push_back({0, codeIndex - 1, 0, -1});
}

void COMFILE::openElse() {
    // Only an open if can take an else. Since the block is turned into kind 1 below, a second else
    // for the same if ends here as well.
    if (blocks.empty() || blocks.back().kind != 0) {
        reportError(45);
        return;
    }
    emit(0x80);
    Block& b = blocks.back();
    // Taken after the 0x80 word, so the failed condition lands on the first word of the else part.
    // With 0x90 at 100 and 0x80 at 120 the offset is 121 - 101 = 20.
    const int offset = codeIndex - (b.fix + 1);
    patchOffset(b.fix, offset);
    listLine(emitHex(" /addj= %04lx", static_cast<unsigned long>(b.fix)) +
             emitHex(" del= %04lx/ ", static_cast<uint32_t>(offset)));
    // The block now waits for the target of the 0x80 word, which skips the else part once the if
    // part has run.
    b = {1, codeIndex - 1, 0, -1};
}

void COMFILE::openWhile(int conditionStart) {
    emit(0x90);
    // The start of the condition goes into `extra`, because each pass has to jump back there and
    // test again.
    blocks.push_back({2, codeIndex - 1, conditionStart, -1});
}

void COMFILE::openLoop(const KslOperand& count) {
    // The loop needs a frame slot for its counter; the slot's index is placed in bits 16 and up of
    // the first word and again in the closing words.
    const int t = takeHidden('l');
    emit(0x9D + (static_cast<uint32_t>(t) << 16) + (count.constant ? KslOpImmediate : 0));
    emitOperand(count, false, count.constant ? 0 : KslFloatBit);
    // The return point is taken after the count operand, so a further pass starts at the body and
    // does not load the count again.
    blocks.push_back({3, 0, codeIndex, t});
}

int COMFILE::endBlock() {
    // A procedure's own block is not closed here but by endProcedure, so an "end" too many inside
    // a procedure is reported instead of ending it.
    if (blocks.empty() || blocks.back().kind == 4) {
        reportError(44);
        return 44;
    }
    // Copied, since pop_back destroys the entry while its fields are still needed.
    const Block b = blocks.back();
    blocks.pop_back();
    switch (b.kind) {
    case 0:
    case 1: {
        const int offset = codeIndex - (b.fix + 1);
        patchOffset(b.fix, offset);
        listLine(std::to_string(currentLine) + ")end if" +
                 emitHex(" /addj= %04lx", static_cast<unsigned long>(b.fix)) +
                 emitHex(" del= %04lx/ ", static_cast<uint32_t>(offset)));
        break;
    }
    case 2: {
        // The jump back is emitted first so that the exit lands behind it. With the condition at
        // 100, 0x90 at 103 and 0x80 at 110, the jump back gets 100 - 111 = -11 and the exit 111 -
        // 104 = 7.
        emit(0x80);
        const int at = codeIndex - 1;
        patchOffset(at, b.extra - (at + 1));
        const int offset = codeIndex - (b.fix + 1);
        patchOffset(b.fix, offset);
        listLine(emitHex(" /addj= %04lx", static_cast<unsigned long>(b.fix)) +
                 emitHex(" del= %04lx/ ", static_cast<uint32_t>(offset)));
        break;
    }
    case 3: {
        emit(0x98);
        const int at = codeIndex - 1;
        // This instruction has two words, the second being the counter's frame index, so the
        // offset counts from `at` + 2 and not from `at` + 1 as for the other jumps.
        patchOffset(at, b.extra - (at + 2));
        emit(static_cast<uint32_t>(b.hidden));
        releaseHidden();
        break;
    }
    default:
        break;
    }
    return 0;
}

// ---- conditions --------------------------------------------------------------------------------

void COMFILE::emitCompare(KslCompareOp op, const KslOperand& a, const KslOperand& b, char join) {
    // Timeout and bit test have no float form: a float operand is reported with its own code for
    // each side, yet the words are still written as integers.
    const bool integerOnly = op == KslCmpTimeout || op == KslCmpBitTest;
    const bool f = !integerOnly && (a.isFloat() || b.isFloat());
    if (integerOnly && a.isFloat()) reportError(op == KslCmpTimeout ? 518 : 521);
    if (integerOnly && b.isFloat()) reportError(op == KslCmpTimeout ? 519 : 522);
    const uint32_t joinBits = join == '&' ? KslAndTerm : join == '|' ? KslOrTerm : 0;
    emit(op + joinBits + (b.constant ? KslOpImmediate : 0) + (f ? KslOpFloat : 0));
    // The right operand comes first. Both use the same `f`, so an integer constant compared with a
    // float variable is written as a float word.
    emitOperand(b, f);
    emitOperand(a, f);
}

void COMFILE::emitStateTerm(uint32_t stateNumber, bool negated, char join) {
    const uint32_t joinBits = join == '&' ? KslAndTerm : join == '|' ? KslOrTerm : 0;
    emit(0xB8 + (stateNumber << 16) + joinBits + (negated ? 1u : 0u));
}

uint32_t COMFILE::stateNumber(int ofSlave, uint32_t s) const {
    // The compiled slave's own states keep their numbers, as do those of a negative slave number
    // or when no database is loaded.
    if (ofSlave < 0 || ofSlave == slave || !db) return s;
    int count = 0;
    // The step between slaves comes from slave 0's table and counts only entries with a name. With
    // 256 names or fewer it is 256, so state 5 of slave 2 becomes 517.
    const XnrState* states = db->stateTable(0, count);
    int named = 0;
    for (int i = 0; states && i < count; ++i)
        if (states[i].name[0]) ++named;
    return s | static_cast<uint32_t>(ofSlave) * static_cast<uint32_t>(std::max(256, named));
}

// ---- assignments and functions -------------------------------------------------------------------

int COMFILE::emitAssignment(uint32_t opcode, const KslOperand& d, const KslOperand& a, const KslOperand* b) {
    const bool sourceOther = emitOtherSlave({&a, b}) >= 0;
    // The instruction has one slave field, at bit 11, so a source and a destination that both
    // carry a slave number are refused, even if the number is the same.
    if (sourceOther && d.slave >= 0) {
        reportError(17);
        return 17;
    }
    const int other = emitOtherSlave({&d, &a, b});
    // The compound flag is removed only to recognise the operation; the word emitted below keeps
    // it.
    const uint32_t base = opcode & ~KslCompoundAssign;
    const bool bitwise = base == KslAssignAnd || base == KslAssignOr || base == KslAssignXor;
    // Bitwise operations are never done in float, whatever the operands' types; `f` also decides
    // how constants are converted.
    const bool f = !bitwise && (d.isFloat() || a.isFloat() || (b && b->isFloat()));
    const bool constant = a.constant || (b && b->constant);
    uint32_t w = opcode + (other >= 0 ? static_cast<uint32_t>(other) << 11 : 0) +
                 (constant ? KslOpImmediate : 0) + (f ? KslOpFloat : 0);
    // KslOpImmediate only says that one of the sources is a constant. As bitwise operations have
    // no float form, the float bit is used here to tell that it is `b`.
    if (bitwise && b && b->constant) w |= KslOpFloat;
    const uint32_t extra = bitwise ? KslFloatBit : 0;
    emit(w);
    // The order is fixed: second source, first source, destination. The same holds for
    // emitFunction, which writes its arguments from last to first.
    if (b) emitOperand(*b, f, extra);
    emitOperand(a, f, extra);
    emitOperand(d, f, extra);
    return 0;
}

int COMFILE::emitFunction(std::string_view name, const KslOperand& d, const std::vector<KslOperand>& args,
                          bool destinationOfOtherSlave) {
    const KslFunction* fn = kslFindFunction(name);
    // All checks come before the first emit, so a refused call leaves no words of its own in the
    // image.
    if (!fn) {
        reportError(6, 0, 0, name);
        return 6;
    }
    if (fn->minVersion > 0 && version < fn->minVersion) {
        reportError(520, fn->minVersion, version, name);
        return 520;
    }
    // The table's operand count includes the destination, so a function with two arguments is
    // listed with 3.
    if (static_cast<int>(args.size()) + 1 != fn->operands) {
        reportError(14);
        return 14;
    }
    if ((destinationOfOtherSlave || d.slave >= 0) && !fn->slaveDestination) {
        reportError(516, 0, 0, name);
        return 516;
    }
    // Without float support the word after the instruction (the last argument) must be an integer.
    if (!fn->floatAllowed && args.back().isFloat()) {
        reportError(517);
        return 517;
    }
    bool anyFloat = d.isFloat();
    bool anyConstant = false;
    int other = d.slave;
    for (const auto& a : args) {
        anyFloat = anyFloat || a.isFloat();
        anyConstant = anyConstant || a.constant;
        // The destination's slave has precedence; otherwise the first argument with a slave number
        // supplies it.
        if (other < 0 && !a.constant && a.slave >= 0) other = a.slave;
    }
    const bool f = fn->floatAllowed && anyFloat;
    // The variable operands of "unsign" are marked with KslFloatBit, as those of the bitwise
    // assignments are.
    const uint32_t extra = std::string_view(fn->name) == "unsign" ? KslFloatBit : 0;
    emit(fn->opcode + (other >= 0 ? static_cast<uint32_t>(other) << 11 : 0) +
         (anyConstant ? KslOpImmediate : 0) + (f ? KslOpFloat : 0));
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        emitOperand(*it, f, extra);
    emitOperand(d, f, extra);
    return 0;
}

// ---- messages ----------------------------------------------------------------------------------------

int COMFILE::printMessageIndex(const std::string& line) {
    // Equal lines share one entry, which saves room in a table of limited size. The index counts
    // from 0, whereas the instructions store it plus 1.
    const auto it = std::find(messageTable.begin(), messageTable.end(), line);
    if (it != messageTable.end()) return static_cast<int>(it - messageTable.begin());
    if (messageTable.size() >= static_cast<size_t>(KslMaxMessageLines)) {
        reportError(109);
        return -1;
    }
    messageTable.push_back(line);
    return static_cast<int>(messageTable.size()) - 1;
}

int COMFILE::emitLoadSave(bool save, std::string_view name) {
    // Load and save lines are never shared.
    if (messageTable.size() >= static_cast<size_t>(KslMaxMessageLines)) {
        reportError(109);
        return 109;
    }
    messageTable.push_back(emitHex("0 %08lx ", save ? ParamFileSaveFlag : ParamFileLoadFlag) +
                           emitHex("%08lx \"", 0) + std::string(name) + "\" ");
    // After the append the table's size is the new line's number counted from 1, the same
    // numbering emitPrint gets with `m` + 1.
    emit(((static_cast<uint32_t>(messageTable.size())) << 16) + 0xE8);
    return 0;
}

int COMFILE::emitPrint(uint32_t opcode, std::string_view format, const std::vector<PrintItem>& items,
                       uint32_t headerA, uint32_t headerB) {
    const int n = static_cast<int>(items.size());
    if (n > maxPrintVars) {
        reportError(58, maxPrintVars);
        return 58;
    }
    // The extended form carries its operands in the code. The plain form, used for 0xD4 and before
    // version 2, names them only in the message line, which is why it accepts nothing but simple
    // variables.
    const bool extended = opcode != 0xD4 && version >= 2;
    std::vector<uint32_t> words;
    for (int i = 0; i < n; ++i) {
        const PrintItem& it = items[static_cast<size_t>(i)];
        if (!extended) {
            const uint32_t w = it.op.word;
            int code = 0;
            if (it.kind != 0 || it.op.constant)
                code = 14;
            else if (w & KslIndexFollows)
                code = 75;
            else if (w & KslDereference)
                code = 426;
            else if (w & KslLocalBit)
                code = 427;
            else if (w & KslAddressOf)
                code = 428;
            if (code) {
                // The position is given from 1, so the first item is reported as parameter 1.
                reportError(code, i + 1);
                return code;
            }
        }
        words.push_back(it.kind == 1 ? it.state : it.op.word);
    }
    // The message entry is secured before anything is emitted, so a full table leaves the code
    // unchanged.
    const int m = printMessageIndex(kslPrintMessageLine(words, headerA, headerB, format));
    if (m < 0) return 109;
    const uint32_t head = opcode + (static_cast<uint32_t>(m + 1) << 16);
    if (!extended) {
        emit(head);
        return 0;
    }
    // The item count goes in from bit 11. Without items the instruction ends here, with no kinds
    // word behind it.
    emit(head + (static_cast<uint32_t>(n) << 11));
    if (n == 0) return 0;
    // Two bits for each item, the first lowest: kinds 0, 1 and 2 give 0 + (1 << 2) + (2 << 4) =
    // 36.
    uint32_t kinds = 0;
    for (int i = 0; i < n; ++i)
        kinds |= static_cast<uint32_t>(items[static_cast<size_t>(i)].kind & 3) << (2 * i);
    emit(kinds);
    for (const auto& it : items) {
        if (it.kind == 1)
            emit(it.state);
        else
            emitOperand(it.op, false, it.kind == 2 ? KslFloatBit : 0);
    }
    return 0;
}

int COMFILE::emitEvent(bool ret, uint32_t value) {
    // An event is a message line with no variables and no text and the value as its second header,
    // so repeating an event with the same value reuses the entry.
    const int m = printMessageIndex(kslPrintMessageLine({}, 0, value, ""));
    if (m < 0) return 109;
    emit((ret ? 0x80D8u : 0xD8u) + (static_cast<uint32_t>(m + 1) << 16));
    return 0;
}

// ---- user variables ---------------------------------------------------------------------------------------

namespace {

// Where a variable goes in the user area, and the word that addresses it.
struct KslPlace {
    // In the narrow model this is a half-word address for a short and a word address for the other
    // types; in the wide model it is a unit index with the width bits added.
    uint32_t word = 0;
    int stride = 1;
};

// The wide model: short in one unit, long and float in two, 64-bit in four,
// the wider ones on an even unit. Error 34 when the area is full.
int emitPlaceWide(COMFILE& c, KslType type, uint32_t length, KslPlace& place) {
    const bool is64 = type == KslType::Long64 || type == KslType::Float64;
    const uint32_t units = type == KslType::Short ? 1 : is64 ? 4 : 2;
    uint32_t index = c.userIndex;
    // An odd index is moved up by one for the wider types: a long declared at 0x101 goes to 0x102
    // and leaves the index at 0x104. The unit passed over is not used later.
    if (units >= 2 && (index & 1)) ++index;
    // Computed in 64 bits, so that a huge length fails the check below instead of wrapping round
    // to a small index.
    const uint64_t next = static_cast<uint64_t>(index) + static_cast<uint64_t>(units) * length;
    if (next > static_cast<uint64_t>(c.userLast) + 1) {
        c.reportError(34, static_cast<long>((c.userLast - c.userFirst + 1) / 2));
        return 34;
    }
    // The cursor moves only after the check, so a refused declaration takes no room.
    c.userIndex = static_cast<uint32_t>(next);
    place.word = index | (type == KslType::Short ? KslWide16Bit : 0) | (is64 ? KslWide64Bit : 0);
    place.stride = static_cast<int>(units);
    return 0;
}

// The narrow model: words from W, shorts as half words from H; a short fills
// the free half of a word first. Error 34 when the area is full.
int emitPlaceNarrow(COMFILE& c, KslType type, uint32_t length, KslPlace& place) {
    // Works on copies, stored back only when the variable fits. `w` is the next free word and `h`
    // the next free half word; an odd `h` is the free second half of a word begun earlier.
    uint64_t w = c.userW, h = c.userH;
    uint32_t address = 0;
    if (type == KslType::Short) {
        // Nothing lies between the last short and the next free word, so even an array can go on
        // directly from `h`.
        if (w == (h + 1) / 2) {
            address = static_cast<uint32_t>(h);
            h += length;
            w = (h + 1) / 2;
        } else if (length == 1) {
            // `h` is a gap left behind by words placed later. From W 100 and H 200: a short takes
            // 200, a long takes word 101, and the next short fills 201, after which H is 204.
            address = static_cast<uint32_t>(h);
            h = 2 * w;
        } else {
            // An array does not fit into the single free half, so it starts on a fresh word and
            // the gap is given up.
            address = static_cast<uint32_t>(2 * w);
            h = 2 * w + length;
            w = (h + 1) / 2;
        }
    } else {
        address = static_cast<uint32_t>(w);
        w += length;
        // An even `h` marks no gap and has to follow the words just taken; an odd one stays, so
        // that a later short can fill it.
        if (h % 2 == 0) h = 2 * w;
    }
    // The last half word of the area is 2 x last + 1: a short there leaves H at 2 x last + 2.
    if (w > static_cast<uint64_t>(c.userLast) + 1 || h > 2 * static_cast<uint64_t>(c.userLast) + 2) {
        c.reportError(34, static_cast<long>(c.userLast - c.userFirst + 1));
        return 34;
    }
    c.userW = static_cast<uint32_t>(w);
    c.userH = static_cast<uint32_t>(h);
    place.word = address;
    return 0;
}

} // namespace

int COMFILE::declareVariable(std::string_view name, KslType type, uint32_t length, bool readOnly,
                             bool levelProtected, float min, float max) {
    // The name must be shorter than its field, so that at least one byte remains behind the copied
    // text.
    if (name.size() >= XnrVarNameSize) {
        reportError(31);
        return 31;
    }
    // The list holds the slave's own variables as well as those declared so far, so a clash with
    // either is caught before any room is taken.
    if (findVariable(name)) {
        reportError(36, 0, 0, name);
        return 36;
    }
    const bool is64 = type == KslType::Long64 || type == KslType::Float64;
    const bool isFloat = type == KslType::Float || type == KslType::Float64;
    if (is64 && !wideModel) {
        reportError(525);
        return 525;
    }
    if (!hasUserArea) {
        reportError(35);
        return 35;
    }
    // A length of 0 is taken as 1, so a declaration always occupies room.
    if (length == 0) length = 1;
    KslPlace place;
    if (int e = wideModel ? emitPlaceWide(*this, type, length, place)
                          : emitPlaceNarrow(*this, type, length, place))
        return e;
    XnrVariable v;
    std::memcpy(v.name, name.data(), name.size());
    // The two values differ in bit 29, which marks a float.
    v.address = place.word | (isFloat ? 0x60000000u : 0x40000000u);
    // Bit 7 marks a user variable and bit 0 says that nothing has referred to it yet;
    // markVariableReferenced clears the latter.
    v.sizeCode = static_cast<uint8_t>(0x81 | (readOnly ? 0x40 : 0) | (levelProtected ? 0x20 : 0));
    v.length = length;
    v.min = min;
    v.max = max;
    v.stride = static_cast<int8_t>(place.stride);
    v.kind = type == KslType::Short ? 1 : is64 ? (isFloat ? 9 : 8) : (isFloat ? 3 : 2);
    const auto at = std::lower_bound(variables.begin(), variables.end(), name,
                                     [](const XnrVariable& x, std::string_view n) { return x.name < n; });
    // The insertion keeps the list sorted, but may move its records: pointers obtained from
    // findVariable before this call must not be used afterwards.
    variables.insert(at, v);
    return 0;
}

uint32_t COMFILE::userWordsUsed() const {
    // Units are counted in pairs and rounded up, so 5 units used are reported as 3 words.
    if (wideModel) return (userIndex - userFirst + 1) / 2;
    return std::max(userW, (userH + 1) / 2) - userFirst;
}

// ---- procedures and locals -----------------------------------------------------------------------------

int COMFILE::declareProcedure(std::string_view name, int params, bool body) {
    KslProcedureRecord* p = emitFind(procedures, name);
    // A prototype is refused once the name is known in any form. A body is accepted for a new name
    // or for one that has had only a prototype.
    if (p && (!body || !p->noBody)) {
        reportError(400, 0, 0, name);
        return 400;
    }
    if (!p) {
        if (procedures.size() >= static_cast<size_t>(KslMaxProcedures)) {
            reportError(401);
            return 401;
        }
        KslProcedureRecord r;
        r.name = std::string(name);
        r.params = params;
        emitInsertSorted(procedures, std::move(r));
        // Searched again, because the record was moved into the table and its place depends on the
        // sort order.
        p = emitFind(procedures, name);
    }
    if (!body) return 0;
    p->noBody = false;
    // The entry point is the next word emitted; resolveCalls measures its offsets to it, also for
    // calls that came before the body.
    p->index = codeIndex;
    p->line = currentLine;
    p->file = currentFile;
    inProcedure = true;
    procedureName = std::string(name);
    frameSize = 0;
    locals.clear();
    procLabels.clear();
    procJumps.clear();
    // This entry marks the procedure's bottom on the block stack: endBlock stops at it and
    // endProcedure removes it.
    blocks.push_back({4, 0, 0, -1});
    listLine("--- Procedure " + procedureName + " ---");
    return 0;
}

void COMFILE::endProcedure() {
    while (!blocks.empty() && blocks.back().kind != 4)
        blocks.pop_back();
    if (!blocks.empty()) blocks.pop_back();
    emit(0xE4);
    emitStatementInfo("end");
    // The jumps must be resolved while the procedure's tables are still filled; they are cleared a
    // few lines below.
    resolveJumps(true);
    // A `lastIndex` of 0 means the local's range is still open. Those of earlier procedures were
    // closed at their own end and keep their values.
    for (auto& l : programLocals)
        if (l.lastIndex == 0) l.lastIndex = codeIndex;
    listLine("---   Procedure END ---");
    procLabels.clear();
    procJumps.clear();
    locals.clear();
    frameSize = 0;
    inProcedure = false;
}

const KslLocalRecord* COMFILE::findLocal(std::string_view name) const {
    for (const auto& l : locals)
        if (l.name == name) return &l;
    return nullptr;
}

int COMFILE::declareLocal(std::string_view name, bool isFloat, uint32_t length, bool pointer) {
    // Only the current procedure's names are checked, since `locals` is emptied at each start and
    // end of a body.
    if (findLocal(name)) {
        reportError(406, 0, 0, name);
        return 406;
    }
    if (locals.size() >= static_cast<size_t>(KslMaxLocals)) {
        reportError(405);
        return 405;
    }
    if (programLocals.size() >= static_cast<size_t>(KslMaxProgramLocals)) {
        reportError(417);
        return 417;
    }
    if (length == 0) length = 1;
    KslLocalRecord r;
    r.name = std::string(name);
    // The address is the frame position times the size of an element: position 3 with a size of 2
    // gives 6. The type bits are added on top.
    r.address = static_cast<uint32_t>(localWordSize * frame()) | (isFloat ? 0x64000000u : 0x44000000u) |
                (pointer ? KslPointerBit : 0);
    r.length = length;
    r.firstIndex = codeIndex;
    frame() += static_cast<int>(length);
    locals.push_back(r);
    // Kept twice: `locals` serves lookups and is cleared with the procedure, while `programLocals`
    // collects the locals of the whole program with their code ranges.
    programLocals.push_back(r);
    return 0;
}

int COMFILE::takeHidden(char /*kind*/) {
    // Gives the slot that was free and moves the frame up by one. Slots form a stack, so the one
    // taken last has to be released first.
    return frame()++;
}

void COMFILE::releaseHidden() {
    if (frame() > 0) --frame();
}

int COMFILE::emitCall(std::string_view name, const std::vector<KslOperand>& args) {
    if (calls.size() >= static_cast<size_t>(KslMaxCalls)) {
        reportError(412);
        return 412;
    }
    emit(0xE0);
    // The call's index is that of the descriptor, one past the 0xE0 word that resolveCalls
    // patches.
    const int callIndex = codeIndex;
    // Bits 0-7 hold the argument count, bits 8-15 the frame size in use, and from bit 16 one bit
    // marks each constant among the first 16 arguments. Two arguments, the second constant, with a
    // frame of 5 give 0x20502.
    uint32_t descriptor =
        static_cast<uint32_t>(args.size() & 0xFF) | (static_cast<uint32_t>(frame() & 0xFF) << 8);
    for (size_t i = 0; i < args.size() && i < 16; ++i)
        if (args[i].constant) descriptor |= 1u << (16 + i);
    emit(descriptor);
    for (const auto& a : args)
        emitOperand(a, a.isFloat());
    KslProcedureRecord r;
    r.name = std::string(name);
    r.index = callIndex;
    r.line = currentLine;
    r.file = currentFile;
    // Includes the descriptor, so index plus `argWords` is the first word after the whole call.
    r.argWords = codeIndex - callIndex;
    calls.push_back(std::move(r));
    return 0;
}

void COMFILE::resolveCalls() {
    for (const auto& c : calls) {
        const KslProcedureRecord* p = emitFind(procedures, c.name);
        if (!p) {
            // Error 413 is given no line or file, so the current position is set to that of the
            // call first; 423 below receives both as arguments.
            currentLine = c.line;
            currentFile = c.file;
            reportError(413, 0, 0, c.name);
            continue;
        }
        if (p->noBody) {
            reportError(423, c.line, c.file, c.name);
            continue;
        }
        // Offsets count from the end of the call: 0xE0 at 200 with a descriptor and two argument
        // words ends at 204, so a procedure at 150 gives -54, patched into word 200.
        const int offset = p->index - (c.index + c.argWords);
        patchOffset(c.index - 1, offset);
        char buf[160];
        std::snprintf(buf, sizeof buf, "FILE:%d: line=%ld  call proc=%s delta=%04x ", c.file, c.line,
                      c.name.c_str(), static_cast<unsigned>(offset));
        listLine(buf);
    }
    // A prototype that never got a body is warned about even when nothing calls it.
    for (const auto& p : procedures)
        if (p.noBody) reportError(10002, 0, 0, p.name);
}

// ---- statements of one or a few words ------------------------------------------------------------------

void COMFILE::emitOperandStatement(uint32_t opcode, const KslOperand& op) {
    emit(opcode + (op.constant ? KslOpImmediate : 0));
    emitOperand(op, false, !op.constant && opcode != 0xCC ? KslFloatBit : 0u);
}

namespace {
uint32_t emitStateKindBits(int kind) {
    return kind == 2 ? 0x8000u : kind == 1 ? 0x4000u : 0u;
}
} // namespace

void COMFILE::emitSetState(int kind, uint32_t s) {
    emit(0xBC + emitStateKindBits(kind) + (s << 16));
}

void COMFILE::emitSetStateOf(int kind, const KslOperand& v) {
    emit(0x4BC + emitStateKindBits(kind));
    emitOperand(v, false, KslFloatBit);
}

int COMFILE::emitIncrement(const KslOperand& d, bool decrement) {
    if (d.isFloat()) {
        reportError(432);
        return 432;
    }
    emit(decrement ? 0x38 : 0x34);
    emitOperand(d, false, KslFloatBit);
    return 0;
}

void COMFILE::emitConstantArray(const KslOperand& d, const std::vector<KslOperand>& values) {
    const bool f = d.isFloat();
    emit(f ? 0x59 : 0x58);
    emitOperand(d, f);
    emit(static_cast<uint32_t>(values.size()));
    // The destination's type decides how each constant is converted, so integers listed for a
    // float array are written as float words.
    for (const auto& v : values)
        emitOperand(v, f);
}

void COMFILE::emitText(const KslOperand& d, std::string_view text) {
    const bool high = !text.empty() && text[0] == '\\';
    if (high) text.remove_prefix(1);
    const bool f = d.isFloat();
    emit(f ? 0x59 : 0x58);
    emitOperand(d, f);
    // Rounded up to whole words: five characters take two words, and the unused bytes of the last
    // stay zero. An empty text gives a count of 0 and no data words.
    const size_t n = (text.size() + 3) / 4;
    emit(static_cast<uint32_t>(n));
    for (size_t w = 0; w < n; ++w) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4 && 4 * w + k < text.size(); ++k) {
            // The cast to unsigned char keeps characters above 127 from being sign-extended over
            // the other bytes of the word.
            const uint32_t ch = static_cast<unsigned char>(text[4 * w + k]);
            // For "AB" the normal order gives 0x4241 and the high order 0x41420000.
            word |= high ? ch << (24 - 8 * k) : ch << (8 * k);
        }
        emit(word);
    }
}

void COMFILE::emitStateAssign(uint32_t s) {
    emit(0x30F8 + (s << 16));
}

void COMFILE::emitStateAssignOf(const KslOperand& v) {
    emit(0x34F8);
    emitOperand(v, false);
}

int COMFILE::emitStateToVar(const KslOperand& d) {
    if (version < 8) {
        reportError(523, 0, 8);
        return 523;
    }
    const uint32_t of = d.slave >= 0 ? static_cast<uint32_t>(d.slave) : 0;
    emit(0x38F8 + (of << 16));
    emitOperand(d, false);
    return 0;
}

void COMFILE::emitSubConditionOpen(int t) {
    emit(0xF8 + (static_cast<uint32_t>(t) << 16));
}

void COMFILE::emitSubConditionClose(int t, char join, bool negated) {
    if (join == 0) {
        // At the start of a condition nothing has to be joined, so a word is needed only for the
        // negation.
        if (negated) emit(0x28F8);
        return;
    }
    // The code in bits 11 and up is 1 for and, 2 for or, and 2 more when negated, so a negated or
    // gives 4.
    const uint32_t k = 1 + (join == '|' ? 1 : 0) + (negated ? 2 : 0);
    emit(0xF8 + (static_cast<uint32_t>(t) << 16) + (k << 11));
}

void COMFILE::emitTillPrefix() {
    emit(0x5F);
    emit(0x18);
}

void COMFILE::emitTillEnd(int conditionStart) {
    emit(0x90);
    // `codeIndex` is already past the 0x90 word and so is the base of the offset: a condition
    // starting at 80 with its 0x90 at 84 gives 80 - 85 = -5.
    patchOffset(codeIndex - 1, conditionStart - codeIndex);
}

void COMFILE::emitRun(std::string_view label, const KslOperand& task) {
    // The offset is measured from the word after this one, where the task operand begins, and not
    // from the end of the statement.
    emitJump(0xC0, label, true);
    emitOperand(task, false);
}

void COMFILE::emitRunOf(const KslOperand& v, const KslOperand& task) {
    emit(0xD0);
    emitOperand(v, false, KslFloatBit);
    emitOperand(task, false);
}

int COMFILE::emitRunRemote(int ofSlave, std::string_view label, const KslOperand& task) {
    int32_t value = 0;
    int index = 0;
    if (!db || db->lookupLabel(std::string(label), ofSlave, value, index) != 0) {
        reportError(350, 0, ofSlave, label);
        return 350;
    }
    emit(0x78 + (static_cast<uint32_t>(ofSlave) << 11));
    // The label's value comes from the database and is complete at once, so no jump record is made
    // and resolveJumps has no part in it.
    emit(static_cast<uint32_t>(value));
    emitOperand(task, false);
    return 0;
}

void COMFILE::emitInterruptMake(uint32_t s, bool inverted, std::string_view label) {
    emit((inverted ? 0x755u : 0x754u) + (s << 16));
    emitJump(0, label, true); // the word that holds the label's offset
}

void COMFILE::emitInterrupt(uint32_t opcode, uint32_t s) {
    emit(opcode + (s << 16));
}

void COMFILE::emitInterruptOf(uint32_t opcode, const KslOperand& v) {
    // KslOpImmediate is added without looking at `v`; it is what sets this form apart from the one
    // emitInterrupt writes with the state in the word.
    emit(opcode + KslOpImmediate);
    emitOperand(v, false);
}

int COMFILE::emitOpenLink(const KslOperand& d, const KslOperand& a, const KslOperand& b) {
    if (slave != 0) {
        reportError(300);
        return 300;
    }
    uint32_t opcode = 0;
    int n = -1;
    // The test is for above 0, as neither slave 0 nor an absent slave number (-1) can be the far
    // end. When both operands name a slave, `a` decides.
    if (a.slave > 0) {
        opcode = 0xC4;
        n = a.slave;
    } else if (d.slave > 0) {
        opcode = 0xC8;
        n = d.slave;
    } else {
        reportError(301);
        return 301;
    }
    const bool constant = a.constant || b.constant;
    emit(opcode + (static_cast<uint32_t>(n) << 11) + (constant ? KslOpImmediate : 0));
    emitOperand(b, false);
    emitOperand(a, false);
    emitOperand(d, false);
    return 0;
}
