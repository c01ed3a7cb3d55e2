// The files a compile writes for the current axis and the slave files it reads.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/emission.h"
#include "platform/sys/raw_file.h"

namespace {

constexpr size_t genMaxReadBytes = 64u << 20;
// Limits for genChunks. Blank and comment lines count as pieces too, and a line longer than the
// character limit uses up more than one.
constexpr int genIn0Lines = 100;
constexpr size_t genIn0LineChars = 298;
constexpr int genModuleLines = 100;
constexpr size_t genModuleLineChars = 198;
constexpr int genDefprfLines = 40;
constexpr size_t genDefprfLineChars = 149;
constexpr size_t genMapLineChars = 139;

// The file cut as a line reader with a bounded buffer reads it: pieces of at
// most `maxChars` characters, each ending after its line feed or at the bound.
std::vector<std::string> genChunks(const std::string& text, size_t maxChars, int maxPieces) {
    // With a limit of 2, "ab\ncd" is cut into "ab", the line feed alone, and "cd". A negative
    // `maxPieces` means no limit. `maxChars` must be at least 1, or the position would never move
    // on.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size() && (maxPieces < 0 || static_cast<int>(out.size()) < maxPieces)) {
        size_t n = std::min(maxChars, text.size() - at);
        const size_t lf = text.find('\n', at);
        if (lf != std::string::npos && lf < at + n) n = lf - at + 1;
        out.push_back(text.substr(at, n));
        at += n;
    }
    return out;
}

// Text files are read with CR LF taken as one line feed.
bool genRead(const std::string& path, std::string& text) {
    if (!plat::readWholeFile(path, text, genMaxReadBytes)) return false;
    // Compacts the text in place; the write position never passes the read position. A CR without
    // a line feed behind it is kept.
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r)
        if (!(text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n')) text[w++] = text[r];
    text.resize(w);
    return true;
}

// A line as written to a text file: its line feed becomes CR LF.
std::string genCrLf(const std::string& line) {
    // The reverse of genRead for one line. A piece without a line feed, such as the last line or a
    // cut one, is passed on unchanged, so no break appears where the source had none.
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) + "\r\n" : line;
}

std::string genStripEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// "C:/work" becomes "/work", so that two paths can be compared whether or not they name the drive.
std::string genDropDrive(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])) != 0 ? p.substr(2)
                                                                                               : p;
}

// The type code is what makes this cast valid: an element with TypeGroup has to be a VGROUP. Null
// and other blocks give null.
VGROUP* genGroup(VOBJEL* e) {
    return e != nullptr && e->type == TypeGroup ? static_cast<VGROUP*>(e) : nullptr;
}

std::string genGroupLabel(const Diagram& window) {
    return window.owningGroup != nullptr ? std::string(window.owningGroup->labelText()) : std::string();
}

// Runs the elements' `emit` in execution order; each failure counts once.
template <class Emit> int genEmitAll(CompileState& cs, Diagram& window, Emit emit) {
    // A failing block does not stop the others, so one compile reports the errors of the whole
    // window. The order holds element indices made by sortExecutionOrder and goes stale when
    // elements are added or removed after it.
    int failures = 0;
    for (int index : compileData(window).order) {
        VOBJEL* e = window.at(static_cast<size_t>(index));
        std::string error;
        if (emit(e, error) == 0) continue;
        reportCompileError(cs, window, e, CompileErrorEmit, error);
        ++failures;
    }
    return failures;
}

} // namespace

void algFileNames(const CompileState& cs, std::string& sPath, std::string& hPath) {
    const std::string d = cs.slaveDir(), a = cs.prefix();
    sPath = d + a + "alg.s";
    hPath = d + a + "alg.h";
}

// Blocks run from left to right, and from top to bottom where their left edges are equal:
// positions (100,50), (100,20), (40,90) run as the third, second, first. Lines are left out. The
// stable sort keeps the element order for blocks at the same place, so the generated code does not
// change between compiles.
void sortExecutionOrder(Diagram& window) {
    std::vector<int>& order = compileData(window).order;
    order.clear();
    for (size_t i = 0; i < window.size(); ++i)
        if (!window.at(i)->isLine()) order.push_back(static_cast<int>(i));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const DiagRect& ra = window.at(static_cast<size_t>(a))->rect;
        const DiagRect& rb = window.at(static_cast<size_t>(b))->rect;
        return ra.left != rb.left ? ra.left < rb.left : ra.top < rb.top;
    });
}

// Declares the variables in two passes: first the blocks whose type has a variable layout, then
// the rest. The second group starts at start32 and start40, where the index registers will point,
// so its variables are the ones that get short operands. A top window runs both passes in one
// call; a sub-block runs the one that cs.declarationPhase names.
int writeDeclarations(CompileState& cs, Diagram& window) {
    WindowCompile& wc = compileData(window);
    const bool top = window.owningGroup == nullptr;
    int errors = 0;
    auto pass = [&](bool firstPass) {
        for (int index : wc.order) {
            VOBJEL* e = window.at(static_cast<size_t>(index));
            // A sub-block declares its inside in both passes.
            if (genGroup(e) == nullptr && (e->row().varLayout != 0) != firstPass) continue;
            std::string error;
            if (e->EmitDeclarations(cs, wc.header, &error) == 0) continue;
            reportCompileError(cs, window, e, CompileErrorEmit, error);
            ++errors;
        }
    };
    // In phase 1 a sub-block skips this setup, because clearing the header or the counters would
    // lose what its first pass declared.
    if (top || cs.declarationPhase == 0) {
        if (top) {
            cs.declarationPhase = 0;
            cs.includeDone.fill(false);
        }
        wc.header.clear();
        if (top) {
            // Without a clock the key is 0.
            const int64_t now = cs.clock != nullptr ? cs.clock->now() : 0;
            // The low 32 bits as a signed number: the controller's key variable reads the same.
            const auto key = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now)));
            wc.header.appendLine(
                codeText("%s%s,%ld); // _int _ro\n",
                         cs.segmentDefined[0] ? "init_var(d32_kestra," : "init_var(d40_kestra,",
                         cs.keyVariable.c_str(), static_cast<long>(key)));
        } else {
            wc.header.appendLine(
                codeText("//--------------- variable decleration of group:  %s ----------------------- \n",
                         genGroupLabel(window).c_str()));
        }
        // Must come before the passes, which walk this order; later the code and reset emitters
        // walk it too.
        sortExecutionOrder(window);
        // Offsets start at zero in every window, which is why a record also remembers the window
        // that declared it.
        wc.next32 = wc.next40 = 0;
        pass(true);
        // Remembers where the second pass begins. If the first pass placed 10 words, start32 is
        // 10, and genIndexBases looks for the variable with that offset.
        wc.start32 = wc.next32;
        wc.start40 = wc.next40;
        if (errors != 0) return errors;
        // The sub-block's second pass waits for a call made after the top window has set phase 1.
        if (!top) return 0;
        cs.declarationPhase = 1;
    }
    pass(false);
    return errors;
}

// Appends the headers of all nested sub-blocks, a group's own before those inside it. It relies on
// the execution order and headers that writeDeclarations left in every window. The first append
// that fails is reported and ends the walk at all levels.
int collectGroupHeaders(CompileState& cs, Diagram& window, CodeTextBuf& top) {
    for (int index : compileData(window).order) {
        VGROUP* g = genGroup(window.at(static_cast<size_t>(index)));
        if (g == nullptr) continue;
        if (compileData(g->inside()).header.appendTo(top) != 0) {
            reportCompileError(cs, window, nullptr, 19, "");
            return 1;
        }
        if (collectGroupHeaders(cs, g->inside(), top) != 0) return 1;
    }
    return 0;
}

namespace {

// The axis base registers: i5 at the axis block, i7 at its offset. False when one is missing.
bool genSetAxisBases(CompileState& cs, Diagram& window, const std::string& a) {
    const std::string accName = a + "acc";
    const ControllerLookup acc = lookupController(cs, accName);
    // A state has a bit number in place of a word address and cannot serve as a base.
    if (!acc.known() || acc.state()) {
        cs.print(window, codeText("Fail find base axis variable: %s", accName.c_str()), 0, PaneRed);
        return false;
    }
    // The register points 32 words past the variable, so the displacements -32 to 31 reach it and
    // the 63 words after it. An address of 0x1000 gives 0x1020.
    cs.accAddress = static_cast<int32_t>((static_cast<uint32_t>(acc.address) & 0xFFFFFFu) + 32u);
    // readDefprf leaves -1 when the offset is not found, so it has to run before any code is
    // written. On failure i7Base is reset, so that no base from an earlier axis stays in use.
    if (cs.ioffs > 0) {
        cs.i7Base = static_cast<int32_t>(static_cast<int64_t>(cs.accAddress) + cs.ioffs);
        return true;
    }
    cs.i7Base = UnsetBase;
    cs.print(window, "Fail to find I7 base address", 0, PaneRed);
    return false;
}

void genTopHeader(CompileState& cs, const WindowCompile& wc, const std::string& a, const std::string& label) {
    CodeTextBuf& t = cs.asmText;
    // The diagram's path is shown relative to the slave directory when it lies inside it,
    // otherwise in full. The drives are dropped first, so a path with a drive still matches a
    // directory without one.
    const std::string file = genDropDrive(wc.fileName), dir = genDropDrive(cs.slaveDir());
    const std::string shown =
        !dir.empty() && file.compare(0, dir.size(), dir) == 0 ? file.substr(dir.size()) : wc.fileName;
    t.appendLine("//asm code, created by QUORVX-kestra \n");
    t.appendLine(codeText("%s %s\n", "//schame_file:", shown.c_str()));
    t.appendLine("\n");
    t.appendLine(codeText(".global %s;\n", label.c_str()));
    t.appendLine(codeText("%s: // ----Start of %s algorithm ----\n", label.c_str(), a.c_str()));
    t.appendLine("\n");
    const std::string run = a + "alg_run";
    // The run flag is written only if the controller knows the variable, since the assembly would
    // otherwise name an undefined symbol.
    EmitSetRunFlag(t, lookupController(cs, run).known() ? run : std::string());
}

// Starts the axis's code afresh; false when its base registers cannot be set.
bool genBeginTop(CompileState& cs, Diagram& window, const std::string& a, const std::string& label) {
    // The counters restart along with the text, since the labels numbered from them have to be
    // unique within one axis's file. Clearing before the base check also means that a failed start
    // leaves no code of the previous axis behind.
    cs.groupEndCounter = 0;
    cs.cCallCounter = 0;
    cs.asmText.clear();
    if (!genSetAxisBases(cs, window, a)) return false;
    genTopHeader(cs, compileData(window), a, label);
    return true;
}

// A sub-block with an enable input skips its inside while the condition fails;
// gives the label jumped to, empty when there is none.
std::string genBeginGroup(CompileState& cs, Diagram& window, const std::string& a) {
    CodeTextBuf& t = cs.asmText;
    t.appendLine("\n");
    t.appendLine(codeText("//****************************   start  group:  %s  "
                          "********************************************************* \n",
                          genGroupLabel(window).c_str()));
    std::string skipLabel;
    if (VGROUP* g = window.owningGroup; g != nullptr && g->enableInput != 0) {
        // The counter makes the label unique across all sub-blocks of the axis: with prefix "x_"
        // the first is x_GropEnd0, the next x_GropEnd1.
        skipLabel = codeText("%sGropEnd%ld", a.c_str(), static_cast<long>(cs.groupEndCounter++));
        EmitEnableJump(cs, *g, t, skipLabel);
    }
    return skipLabel;
}

// Points an index register 32 words into a block, or marks the block unused (-1).
std::string genIndexBase(CodeTextBuf& t, const VariableRecord* first, int64_t& start, const char* format) {
    // No variable in this block: -1 makes emissionInReach refuse, so no operand relies on a
    // register that was never loaded.
    if (first == nullptr) {
        start = -1;
        return std::string();
    }
    std::string line = codeText(format, first->name.c_str());
    t.appendLine(line);
    // Must match the "+ 32" in the formats passed in. A block starting at 10 now has base 42, and
    // the displacement offset - 42 is right for a register pointing at the first variable plus 32.
    start += 32;
    return line;
}

// The index-register bases: the first variable of the second pass in each block.
void genIndexBases(CompileState& cs, Diagram& window, WindowCompile& wc) {
    // Empty lines tell genEndGroup that this window did not load the register.
    wc.i0Line.clear();
    wc.i2Line.clear();
    const VariableRecord* first32 = nullptr;
    const VariableRecord* first40 = nullptr;
    for (const VariableRecord& r : cs.variableTable) {
        if (r.declaringWindow != &window) continue;
        if (r.block40 == 0 && r.offset == wc.start32) first32 = &r;
        if (r.block40 != 0 && r.offset == wc.start40) first40 = &r;
    }
    // Moves the window's start by 32 in place. Running this twice without writeDeclarations in
    // between would look for a first variable at the wrong offset.
    wc.i0Line = genIndexBase(cs.asmText, first32, wc.start32,
                             " i0 = %s + 32; // pointer to 32 bit variables block\n");
    wc.i2Line = genIndexBase(cs.asmText, first40, wc.start40,
                             " i2 = %s + 32; // pointer to 40 bit variables block\n");
}

void genEndGroup(CodeTextBuf& t, Diagram& window, const WindowCompile& wc, const std::string& skipLabel) {
    // Give the parent's code its own bases back.
    const WindowCompile* parent = window.parent != nullptr ? window.parent->compile.get() : nullptr;
    // Only a register that this sub-block loaded needs restoring, and the parent's saved line is
    // repeated to do it.
    if (!wc.i2Line.empty() && parent != nullptr) t.appendLine(parent->i2Line);
    if (!wc.i0Line.empty() && parent != nullptr) t.appendLine(parent->i0Line);
    // The label stands after the restored bases on purpose. The enable jump is taken before this
    // sub-block loads i0 and i2, so on that path they still hold the parent's values.
    if (!skipLabel.empty()) t.appendLine(skipLabel + ":\n");
    t.appendLine(codeText("//****************************   End  group:  %s  "
                          "********************************************************* \n",
                          genGroupLabel(window).c_str()));
}

} // namespace

// Writes a window's code into the axis's one text buffer; the top window clears it and sub-blocks
// add to it. It needs the offsets and order made by writeDeclarations. Returns the number of
// failed blocks, or 1 when the axis's base registers cannot be set.
int writeAlgorithmCode(CompileState& cs, Diagram& window) {
    WindowCompile& wc = compileData(window);
    const bool top = window.owningGroup == nullptr;
    const std::string a = cs.prefix();
    const std::string label = a + "alg";
    CodeTextBuf& t = cs.asmText;
    std::string skipLabel;
    if (top) {
        if (!genBeginTop(cs, window, a, label)) return 1;
    } else {
        skipLabel = genBeginGroup(cs, window, a);
    }
    // Has to follow the group's start, so that the enable jump skips the register loads, and come
    // before the blocks, whose short operands are computed from the bases set here.
    genIndexBases(cs, window, wc);
    t.appendLine("\n");
    const int failures =
        genEmitAll(cs, window, [&](VOBJEL* e, std::string& error) { return e->EmitCode(cs, t, error); });
    t.appendLine("\n");
    if (top)
        t.appendLine(codeText("%s.end: rts; // ----End of %s algorithm ----\n", label.c_str(), a.c_str()));
    else
        genEndGroup(t, window, wc, skipLabel);
    return failures;
}

int writeResetCode(CompileState& cs, Diagram& window) {
    return genEmitAll(cs, window,
                      [&](VOBJEL* e, std::string& error) { return e->EmitReset(cs, cs.asmText, error); });
}

// Adds a second routine behind the algorithm in the same buffer. It must be called after
// writeAlgorithmCode for the top window, which clears that buffer.
int appendEnableSection(CompileState& cs, Diagram& window) {
    CodeTextBuf& t = cs.asmText;
    const std::string a = cs.prefix(), e = a + "set_en";
    t.appendLine("\n");
    t.appendLine("\n");
    t.appendLine(codeText(".global %s;\n", e.c_str()));
    t.appendLine(codeText("%s: // ******** called when axis set to enable *************\n", e.c_str()));
    const int failures = writeResetCode(cs, window);
    t.appendLine("\n");
    t.appendLine(codeText("%s.end: rts; // ******** End of %s set enable ********\n", e.c_str(), a.c_str()));
    return failures;
}

// Writes one file name per line for buildLinkList to read back. With no C files registered the
// result is an empty file, which replaces an older list.
int writeCModuleList(CompileState& cs, std::string& error) {
    const std::string path = cs.slaveDir() + cs.prefix() + "cmoduls.in1";
    std::string text;
    for (const std::string& f : cs.axisCFiles)
        text += f + "\r\n";
    if (plat::writeFileAtomic(path, text)) return 0;
    error = codeText("Fail to create file '%s'", path.c_str());
    return 1;
}

int registerCFile(CompileState& cs, const std::string& fileName, std::string* error) {
    // Checked before the limit, so several blocks may share a file and a full list still accepts a
    // name it already holds. Names are compared as exact text.
    if (std::find(cs.axisCFiles.begin(), cs.axisCFiles.end(), fileName) != cs.axisCFiles.end()) return 0;
    if (static_cast<int>(cs.axisCFiles.size()) >= MaxAxisCFiles) {
        if (error != nullptr)
            *error = codeText("Too mach C files, limit is %ld", static_cast<long>(MaxAxisCFiles));
        return CompileErrorEmit;
    }
    if (static_cast<int>(fileName.size()) >= MaxCFileNameLength) {
        if (error != nullptr)
            *error = codeText("File name too mach long, length limit is %ld",
                              static_cast<long>(MaxCFileNameLength));
        return CompileErrorEmit;
    }
    cs.axisCFiles.push_back(fileName);
    return 0;
}

// Builds the slave's .ind file from its .in0 file and the C modules of all its axes. Failures are
// reported through `error`, which is empty on success.
void buildLinkList(CompileState& cs, std::string& error) {
    error.clear();
    const std::string d = cs.slaveDir(), s = cs.slaveName();
    const std::string in0 = d + s + ".in0", ind = d + s + ".ind";
    std::string text;
    if (!genRead(in0, text)) {
        error = codeText("Fail to open file '%s'", in0.c_str());
        return;
    }
    std::string out;
    std::string libDir = cs.libraryDir;
    if (!libDir.empty() && libDir.back() != '/' && libDir.back() != '\\') libDir += '/';
    for (const std::string& line : genChunks(text, genIn0LineChars, genIn0Lines)) {
        // Drops blank lines, which are a lone line feed, and lines starting with a slash.
        if (line.size() < 2 || line[0] == '/') continue;
        if (!libDir.empty() && line.find(".dlb") != std::string::npos &&
            line.find("VisualDSP") != std::string::npos && line.find('\\') != std::string::npos) {
            // Points a library of the tool's installation at the configured directory instead. The
            // line is kept from its last backslash on, including a closing quote and the line
            // feed; only the opening quote has to be added.
            out += genCrLf("\"" + libDir + line.substr(line.rfind('\\') + 1));
            continue;
        }
        out += genCrLf(line);
    }
    std::vector<std::string> objects;
    const int rows = cs.axis != nullptr ? cs.axis->rowCount() : 0;
    for (int row = 0; row < rows && static_cast<int>(objects.size()) < MaxLinkObjects; ++row) {
        std::string list;
        // An axis that has no module list yet is passed over without an error.
        if (!genRead(d + cs.axis->rowText(row) + "cmoduls.in1", list)) continue;
        for (const std::string& piece : genChunks(list, genModuleLineChars, genModuleLines)) {
            if (piece.size() < 2 || piece[0] == '/') continue;
            // Reduces a source path to its object file: "src\pid.c" becomes "pid.doj".
            std::string name = genStripEnd(piece);
            const size_t sep = name.find_last_of("\\/");
            if (sep != std::string::npos) name = name.substr(sep + 1);
            const size_t dot = name.rfind('.');
            name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".doj";
            // The directory is already gone here, so files of the same name from two folders or
            // two axes give one entry.
            if (std::find(objects.begin(), objects.end(), name) != objects.end()) continue;
            if (static_cast<int>(objects.size()) >= MaxLinkObjects) break;
            objects.push_back(name);
            out += name + "\r\n";
        }
    }
    if (!plat::writeFileAtomic(ind, out)) error = codeText("Fail to create file '%s'", ind.c_str());
}

void readDefprf(CompileState& cs) {
    // Stays -1 when the file or the define is missing, and genSetAxisBases then refuses to write
    // code.
    cs.ioffs = -1;
    std::string text;
    if (!genRead(cs.slaveDir() + "defprf.h", text)) return;
    for (const std::string& line : genChunks(text, genDefprfLineChars, genDefprfLines)) {
        char first[160] = {}, second[160] = {};
        long value = 0;
        // The value must be a plain decimal number: "#define IOFFS 64" is taken, while a value in
        // brackets fails the scan and is passed over. The widths of 159 leave room for the
        // terminating zero in the 160-byte buffers.
        if (std::sscanf(line.c_str(), "%159s %159s %ld", first, second, &value) != 3) continue;
        if (std::strcmp(first, "#define") != 0 || std::strcmp(second, "IOFFS") != 0) continue;
        cs.ioffs = static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
        return;
    }
}

void checkMapFile(CompileState& cs, Diagram& window) {
    cs.mapError.clear();
    const std::string path = cs.slaveDir() + cs.slaveName() + ".map.xml";
    std::string text;
    if (!genRead(path, text)) {
        cs.mapError = codeText("Fail to open file: %s", path.c_str());
    } else {
        // The quotes belong to the search text, so that a longer symbol containing the same name
        // does not match.
        const std::string label = "'" + cs.prefix() + "alg'";
        // The map has no piece limit, but label and address must fall into the same piece of 139
        // characters to be found.
        for (const std::string& line : genChunks(text, genMapLineChars, -1)) {
            if (line.find(label) == std::string::npos) continue;
            const size_t hex = line.find("0x");
            if (hex == std::string::npos) continue;
            unsigned long address = 0;
            if (std::sscanf(line.c_str() + hex + 2, "%lx", &address) != 1) continue;
            // The first matching address inside the segment ends the check with an empty mapError
            // and the window's status unchanged. Both failures, no file and no fitting address,
            // end at the status of -1 below.
            if (isAddrInSegment(cs.db, cs.slave(), 0, static_cast<uint32_t>(address)) != 0) return;
        }
        cs.mapError = codeText("Axis '%s' not support kestra", cs.prefix().c_str());
    }
    compileData(window).status = -1;
}

// Prepares an axis before its compile: the i7 offset that genSetAxisBases needs, the check of the
// map file, and the present header and assembly files as comparison keys.
void armAxis(CompileState& cs, Diagram& window) {
    readDefprf(cs);
    checkMapFile(cs, window);
    std::string s, h;
    algFileNames(cs, s, h);
    cs.headerKey.loadFile(h);
    cs.asmKey.loadFile(s);
}

void spoilKeys(CompileState& cs, Diagram& /*window*/, bool noObjectList) {
    // Both marks are assembly and C comments, so the files keep their meaning while their text no
    // longer equals what a compile generates.
    const char* line = noObjectList ? "//error compiled , not found *in0\n" : "//error compiled\n";
    std::string s, h;
    algFileNames(cs, s, h);
    // A key with no room for the mark is emptied: it then matches no compile either.
    for (CodeTextBuf* key : {&cs.headerKey, &cs.asmKey})
        if (key->appendLine(line) != 0) key->clear();
    // Writes the changed keys over the axis's generated files, so the mark is still found when
    // armAxis loads them the next time.
    cs.headerKey.saveFile(h);
    cs.asmKey.saveFile(s);
}
