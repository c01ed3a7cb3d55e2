/*
 * Picks the external DSP tools that fit a controller's core type and runs them to turn generated
 * assembly and custom C files into a linked, loadable program. selectToolChain chooses the
 * processor and builds the command rows from the install path, which comes from the machine's
 * settings or from the user. checkCFiles has to run before RunTools, because it fills the list of
 * C files that RunTools compiles. RunTools then assembles, links, makes the loader file and sorts
 * the symbols, and stops at the first step that fails. Such a failure goes through fail, so the
 * window's build keys and status never claim a finished program.
 */
#include "algo/core/tool_chain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "algo/core/compiler.h"
#include "comm/comhand.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "platform/sys/process.h"
#include "platform/sys/program_location.h"
#include "platform/sys/settings_store.h"

namespace {

// These texts are more than lookup keys: setCompilerPaths searches them for the maker's name and
// for "5.0", "3.5" and "5.1.2" to choose file names, library directory and switches. A changed key
// can therefore change the branch taken there.
constexpr const char* toolKeyTi = "software\\Texas Instruments\\Code Composer Studio 6.0.0";
constexpr const char* toolKey35 = "software\\Analog Devices\\VisualDSP++ 3.5 for 32-Bit Processors";
constexpr const char* toolKey512 = "software\\Analog Devices\\VisualDSP++ 5.1.2";
constexpr const char* toolKey50 = "software\\Analog Devices\\VisualDSP++ 5.0";
constexpr uint32_t toolGrey = 0x646464;
constexpr size_t toolShownOutput = 20000;
// Four characters shown in turn while a tool runs. The modulo in runStep's tick must match their
// number.
constexpr const char* toolTurningMark = "\\|/-";

std::string toolClip(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

// A command: the text the pane and the tests see, and the argument vector it
// is started with. The format is split into arguments first, so a name that
// holds blanks or quotes stays one argument.
using ToolCommand = ToolCommandLine;

// Replaces each %s by the next value. The position is kept by the caller, so that the pieces of
// one format can share a single list of values. A %s beyond the end of the list becomes empty
// text.
std::string toolSubstitute(const std::string& format, const std::vector<std::string>& args, size_t& next) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// The same values fill the format twice, once whole for the text and once piece by piece for the
// arguments. With easm21k, vars and 21364 the assembler format gives "easm21k vars.asm -proc
// ADSP-21364" and four arguments.
ToolCommand toolCommand(const std::string& format, const std::vector<std::string>& args) {
    ToolCommand c;
    size_t next = 0;
    c.text = toolSubstitute(format, args, next);
    // The text has used up the values, so counting starts again for the arguments.
    next = 0;
    for (const std::string& piece : plat::splitCommandLine(format))
        c.argv.push_back(toolSubstitute(piece, args, next));
    return c;
}

const char* const toolCFormat = "%s -c \"%s\" -double-size-32  -reserve i0,i1,l1,l0,m1,m0,m9 "
                                "\t\t\t\t\t\t\t\t\t-save-temps  -O -no-simd -proc  ADSP-%s -o %s";
const char* const toolAsmFormat = "%s %s.asm -proc ADSP-%s";
// Values are matched to %s by position alone, so this format and the list in stepCommand must
// change together. The third one is the processor, which selects the .ldf file, and the fifth and
// sixth join to form the output name.
const char* const toolLinkFormat =
    "%s @ %s.ind -T .\\%s.ldf -map %s.map.xml -L  -flags-link -od,  -o %s%s -proc ADSP-%s";
const char* const toolLoaderFormat =
    "%s %s.dxe -bprom     -fASCII   -HostWidth16 -l \"..\\%s\\%s\" -o %s%s -proc ADSP-%s";
const char* const toolSorterFormat = "%s %s  1";

// The time is in nanoseconds, so two files written within the same second can still be told apart.
// On failure both results keep their old values.
bool toolFileSize(const std::string& path, long long& size, long long& mtime) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<long long>(st.st_size);
    mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// Ignores the case of letters but treats the separators as different characters: "a/B.c" equals
// "A/b.c" but not "a\b.c".
bool toolSamePath(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Takes off the directory and only the last extension: "src/filter.v2.c" becomes "filter.v2.doj".
// The base name is cut at 95 characters before the extension is added, so the extension always
// survives.
std::string toolObjectName(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return toolClip(name, 95) + ".doj";
}

} // namespace

void NetworkToolHost::pausePolling() {
    if (net != nullptr) net->waitIdle(0);
}

void NetworkToolHost::resumePolling() {
    if (net != nullptr) net->resume();
}

void NetworkToolHost::reloadDatabase() {
    if (net == nullptr) return;
    net->loadNetworkDb(true);
    // The shared state gets its database pointer again after the load, so that later readers work
    // with the database just loaded.
    if (state != nullptr) net->withDatabase([this](const XnrDataBase* db) { state->db = db; });
}

bool MachineToolKeyStore::keyExists(const std::string& key) const {
    return plat::machineKeyExists(key);
}

bool MachineToolKeyStore::readValue(const std::string& key, const std::string& name, std::string& out) const {
    return plat::readMachineValue(key, name, out);
}

// An empty directory would become "/", the root, so setCompilerPaths calls this only with a text
// that is not empty.
std::string withTrailingSeparator(const std::string& dir) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
    return dir + "/";
}

ToolChain toolChainForCore(int coreType) {
    ToolChain c;
    c.coreType = coreType;
    // This value has to be tested before the ranges below, which would otherwise claim it. Of the
    // other core types, 9 and less give 21262, 10 to 18 give 21364, and 19 and more give 21469. No
    // boot kernel is set here, since RunTools refuses to build for this type.
    if (coreType == ToolNoBuildCoreType) {
        c.processor = "F28377D";
        c.key = toolKeyTi;
    } else if (coreType <= 9) {
        c.processor = "21262";
        c.bootKernel = "26x_prom.dxe";
        c.key = toolKey35;
    } else if (coreType >= 19) {
        c.processor = "21469";
        c.bootKernel = "469_prom_400.dxe";
        c.key = toolKey512;
    } else {
        c.processor = "21364";
        c.bootKernel = "36x_prom.dxe";
        c.key = toolKey50;
    }
    return c;
}

void setCompilerPaths(ToolChain& c, const ToolChainChoice& choice, const ToolKeyStore& store) {
    // Rows and path are cleared first, so that a repeated call with another choice keeps nothing
    // of the earlier one.
    c.rows.fill({});
    c.installPath.clear();
    c.ti = c.key.find("Texas Instruments") != std::string::npos;
    // The key must exist even when the user gives a path. If it does not, the path stays empty and
    // the rows hold bare tool names or relative paths, which runStep then hands to
    // siblingProgramPath.
    if (store.keyExists(c.key)) {
        if (choice.userFlag == 0) {
            std::string value;
            if (store.readValue(c.key, c.ti ? "Location" : "Install Path", value) && !value.empty())
                c.installPath = withTrailingSeparator(toolClip(value, ToolInstallPathChars));
        } else if (!choice.userPath.empty()) {
            c.installPath = withTrailingSeparator(toolClip(choice.userPath, ToolInstallPathChars));
        }
    }
    const std::string& p = c.installPath;
    if (c.ti) {
        c.rows[ToolAsmShared] = p + "tools\\compiler\\c2000_6.2.5\\bin\\cl2000";
        c.rows[ToolAsmVars] = p;
        c.rows[ToolCompiler] = p;
        c.rows[ToolLoader] = p + "tools\\compiler\\c2000_6.2.5\\bin\\hex2000";
        c.rows[ToolSorter] = "wendix";
    } else {
        c.rows[ToolAsmShared] = p + "easm21k";
        c.rows[ToolAsmVars] = p + "easm21k";
        c.rows[ToolCompiler] = p + "cc21k";
        c.rows[ToolLoader] = p + "elfloader";
        // The sorter gets no install path, because it does not belong to the tool chain.
        c.rows[ToolSorter] = "vordex";
        if (c.key.find("5.0") != std::string::npos) {
            c.rows[ToolLibrary] = p + "213xx\\lib\\";
        } else if (c.key.find("3.5") != std::string::npos) {
            c.rows[ToolLibrary] = p + "212xx\\lib\\";
        } else if (c.key.find("5.1.2") != std::string::npos) {
            c.rows[ToolLibrary] = p + "214xx\\lib\\";
            c.rows[ToolAsmShared] += " -nwc -W2542  -W1130";
            c.rows[ToolAsmVars] += " -nwc -W2542  -W1130";
            c.rows[ToolCompiler] += " -nwc ";
        }
    }
    // The limit applies to the whole row, including the switches added above, so a very long
    // install path can cost the end of a row.
    for (std::string& row : c.rows)
        row = toolClip(row, ToolRowChars - 1);
}

ToolChain selectToolChain(const XnrDataBase* db, int slave, const ToolChainChoice& choice,
                          const ToolKeyStore& store) {
    // A slave number out of range is moved to the nearest valid one, and a missing database counts
    // as core type 0.
    slave = std::clamp(slave, 0, XnrMaxSlaves - 1);
    const int coreType = db != nullptr ? db->slaves[static_cast<size_t>(slave)].coreType : 0;
    ToolChain c = toolChainForCore(coreType);
    setCompilerPaths(c, choice, store);
    return c;
}

// Returns -1 if the object is older than the source or if either file cannot be read, else 1.
// Equal times count as up to date.
int compareFileTimes(const std::string& objectPath, const std::string& cPath) {
    long long objectSize = 0, objectTime = 0, cSize = 0, cTime = 0;
    if (!toolFileSize(objectPath, objectSize, objectTime)) return -1;
    if (!toolFileSize(cPath, cSize, cTime)) return -1;
    return objectTime < cTime ? -1 : 1;
}

// ---- the build -----------------------------------------------------------------------------------
int DspToolRunner::checkCFiles(CompileState& cs, bool checkChanges) {
    if (cs.axisCFiles.empty()) return 0;
    const std::string d = cs.slaveDir();
    int count = 0;
    for (const std::string& name : cs.axisCFiles) {
        // The limit covers the whole list, which can already hold entries from an earlier call, as
        // nothing is cleared here.
        if (static_cast<int>(cFiles_.size()) >= MaxCFiles) break;
        // A leading slash or backslash or a drive letter with a colon marks a full path. "C:\x.c"
        // is used as it is, while "src/x.c" is looked up below the slave's directory.
        const bool absolute =
            !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
        CFileEntry e;
        e.path = toolClip(absolute ? name : d + name, MaxCFileNameLength - 1);
        e.object = toolObjectName(e.path);
        // Several axes can name the same C file, and it must be compiled and counted only once.
        if (std::any_of(cFiles_.begin(), cFiles_.end(),
                        [&](const CFileEntry& f) { return toolSamePath(f.path, e.path); }))
            continue;
        const bool stale = compareFileTimes(d + e.object, e.path) < 0;
        // Without checkChanges every file is compiled, but the result still counts only the stale
        // ones. Three files with one stale give 1, although all three are compiled.
        e.compile = checkChanges ? stale : true;
        if (stale) ++count;
        cFiles_.push_back(e);
    }
    return count;
}

// The object is passed as a bare name. It lands in the slave's directory because runStep starts
// the tool there, and RunTools looks for it in that place.
ToolCommandLine DspToolRunner::cCommand(const CFileEntry& f) const {
    return toolCommand(toolCFormat, {chain_.rows[ToolCompiler], f.path, chain_.processor, f.object});
}

// Steps 0 and 1 assemble, 2 links, 3 makes the loader file, and any other number gives the sorter.
// The names carry no directory, so these commands work only when started in the slave's directory.
ToolCommandLine DspToolRunner::stepCommand(const CompileState& cs, int step) const {
    const std::string s = cs.slaveName(), p = chain_.processor;
    switch (step) {
    case 0:
        return toolCommand(toolAsmFormat, {chain_.rows[ToolAsmShared], "kestra", p});
    case 1:
        return toolCommand(toolAsmFormat, {chain_.rows[ToolAsmVars], "vars", p});
    case 2:
        return toolCommand(toolLinkFormat, {chain_.rows[ToolCompiler], s, p, s, s, ".dxe", p});
    case 3: {
        const int core = chain_.coreType;
        // A core type outside the table gives an empty directory name instead of reading past its
        // end.
        const std::string firmware = core >= 0 && core < LoadKindCoreTypes
                                         ? std::string(BootDirectoryNames[static_cast<size_t>(core)])
                                         : "";
        return toolCommand(toolLoaderFormat,
                           {chain_.rows[ToolLoader], s, firmware, chain_.bootKernel, s, ".ldr", p});
    }
    default:
        return toolCommand(toolSorterFormat, {chain_.rows[ToolSorter], s});
    }
}

// Always returns 1, so callers can report and leave in one statement.
int DspToolRunner::fail(CompileState& cs, Diagram& window, bool noObjectList) {
    // A failed build never leaves keys that a later compile could take for a built program.
    spoilKeys(cs, window, noObjectList);
    compileData(window).status = 1;
    return 1;
}

int DspToolRunner::runStep(CompileState& cs, Diagram& window, const ToolCommandLine& command,
                           const std::string& output, int row, bool sorter) {
    plat::CaptureOptions o;
    // The options keep only a pointer to this text, so it must live until the tool has ended.
    const std::string d = cs.slaveDir();
    o.currentDir = d.c_str();
    o.timeoutMs = stepTimeoutMs;
    o.tickMs = tickMs;
    o.maxOutput = toolShownOutput;
    // The library directory is the tools' business only: our own environment stays as it is.
    o.environment = {{"dsplib", chain_.rows[ToolLibrary]}};
    int turn = 0;
    o.tick = [&] {
        cs.print(window, std::string(1, toolTurningMark[turn]), 1, PaneDarkBlue, false);
        turn = (turn + 1) % 4;
    };
    // A tool named without a directory (the symbol sorter, or every tool when
    // no tool chain is installed) is the one beside our own executable, else on PATH.
    std::vector<std::string> argv = command.argv;
    if (!argv.empty()) argv[0] = plat::siblingProgramPath(argv[0]);
    const plat::CapturedResult r = plat::runCaptured(argv, o);
    if (r.run == plat::CapturedRun::StartFailed) {
        reportCompileError(cs, window, nullptr, 200, chain_.rows[static_cast<size_t>(row)]);
        return fail(cs, window, false);
    }
    // What the tool wrote, line by line.
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t eol = r.output.find('\n', pos);
        // A last line without a line feed is taken up to the end of the output. The position then
        // passes the size and ends the loop.
        if (eol == std::string::npos) eol = r.output.size();
        std::string line = r.output.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cs.print(window, line, 0, PaneBlue);
        pos = eol + 1;
    }
    long long size = 0, mtime = 0;
    const bool made = toolFileSize(output, size, mtime) && size > 0;
    // A step passes only if the tool ended by itself, wrote nothing at all and left an output file
    // that is not empty. One line of warning is enough to fail it, even with a complete object.
    // The tool's exit code plays no part.
    if (made && r.outputBytes == 0 && r.run == plat::CapturedRun::Ended) {
        cs.passMark(window);
        return 0;
    }
    if (r.run == plat::CapturedRun::TimedOut)
        cs.print(window, codeText("Stopped after %ld s", stepTimeoutMs / 1000), 0, PaneRed);
    // A rejected output must not stay on disk, or the next compareFileTimes could take a newer
    // object for an up-to-date one.
    std::remove(output.c_str());
    if (sorter) reportCompileError(cs, window, nullptr, 103, "");
    return fail(cs, window, false);
}

int DspToolRunner::RunTools(CompileState& cs, Diagram& window) {
    host_.pausePolling();
    // The destructor resumes polling on every way out of this function, including the early
    // returns for failed steps.
    struct Resume {
        ToolHost& host;
        ~Resume() { host.resumePolling(); }
    } resume{host_};
    if (chain_.coreType == ToolNoBuildCoreType) {
        // The family's tools are located, but no build is defined for it.
        cs.print(window, codeText("No build for DSP %s", chain_.processor.c_str()), 0, PaneRed);
        return fail(cs, window, false);
    }
    const std::string d = cs.slaveDir(), s = cs.slaveName();
    for (const CFileEntry& f : cFiles_) {
        if (!f.compile) {
            cs.print(window, codeText("    Skip %s (no relevant changes)", f.path.c_str()), 0, toolGrey);
            continue;
        }
        const std::string object = d + f.object;
        // With the old object gone, a file found after the step can only come from this run. The
        // same holds for the assembler, link and other outputs as far as they are removed before
        // their step.
        std::remove(object.c_str());
        cs.print(window, codeText("    Compile %s", f.path.c_str()), 0, PaneBlack);
        if (runStep(cs, window, cCommand(f), object, ToolCompiler, false) != 0) return 1;
    }
    for (int step = 0; step <= 1; ++step) {
        const char* name = step == 0 ? "kestra" : "vars";
        // Only the first assembly can be skipped, in which case the object of an earlier build is
        // linked again. The second one, vars, is assembled in every build.
        if (step == 0 && cs.assemblyNeeded == 0) {
            cs.print(window, codeText("    Skip %s%s%s (no relevant changes)", d.c_str(), name, ".asm"), 0,
                     toolGrey);
            continue;
        }
        const std::string object = d + name + ".doj";
        std::remove(object.c_str());
        cs.print(window, codeText("    Compile %s%s%s", d.c_str(), name, ".asm"), 0, PaneBlack);
        if (runStep(cs, window, stepCommand(cs, step), object, step == 0 ? ToolAsmShared : ToolAsmVars,
                    false) != 0)
            return 1;
    }
    std::string listError;
    // The link list is built after the objects and before the link step, which reads it. An error
    // here is passed to fail with the object list flag set, unlike the failures of the tools.
    buildLinkList(cs, listError);
    if (!listError.empty()) {
        reportCompileError(cs, window, nullptr, CompileErrorText, listError);
        return fail(cs, window, true);
    }
    const std::string dxe = d + s + ".dxe", ldr = d + s + ".ldr", vrs = d + s + ".vrs";
    std::remove(dxe.c_str());
    cs.print(window, codeText("    Link   => %s%s%s", d.c_str(), s.c_str(), ".dxe"), 0, PaneBlack);
    // The order is fixed by the files: the loader reads the .dxe that the linker has just made, so
    // a failed link ends the build here.
    if (runStep(cs, window, stepCommand(cs, 2), dxe, ToolCompiler, false) != 0) return 1;
    cs.print(window, codeText("    Loader => %s%s%s", d.c_str(), s.c_str(), ".ldr"), 0, PaneBlack);
    if (runStep(cs, window, stepCommand(cs, 3), ldr, ToolLoader, false) != 0) return 1;
    cs.print(window, codeText("    vordex => %s%s%s + edb", d.c_str(), s.c_str(), ".vrs"), 0, PaneBlack);
    if (runStep(cs, window, stepCommand(cs, 4), vrs, ToolSorter, true) != 0) return 1;
    // Reached only when every step has passed. Polling is still paused at this point and resumes
    // when the function returns, after the new database is in place.
    host_.reloadDatabase();
    return 0;
}
