// The compile of a diagram for the current axis: checks, generation, change
// detection against the key copies, saving and the build.
#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "comm/xnr_database.h"
#include "toolkit/os_error.h"

#include <optional>
#include <string>

namespace {

constexpr int driverHeaderColumn = 4;

// Visits the window itself, then the diagram inside each group, to any depth. Flags are kept per
// window, so setting them on the outer one alone would miss the nested ones.
template <class F> void driverEachWindow(Diagram& window, F f) {
    f(window);
    for (size_t i = 0; i < window.size(); ++i)
        if (window.at(i)->type == TypeGroup)
            driverEachWindow(static_cast<VGROUP*>(window.at(i))->inside(), f);
}

void driverSetChecking(Diagram& window, bool on) {
    driverEachWindow(window, [on](Diagram& d) { compileData(d).checking = on; });
}

void driverBeep(CompileState& cs, Diagram& window, bool error) {
    if (cs.sink != nullptr && !isQuiet(window)) cs.sink->beep(error);
}

} // namespace

// Printing tests the flag of the window it is given, so the nested windows have to be switched
// together with the outer one.
void setQuiet(Diagram& window, bool quiet) {
    driverEachWindow(window, [quiet](Diagram& d) { compileData(d).quiet = quiet; });
}

// Gives 1 when the asm text differs and 2 when only the header does; an asm change hides a header
// change. Comparing starts at the markers, so differences above them do not count. A marker absent
// from either text counts as a change, which covers a key that is still empty.
int compareWithKeys(CompileState& cs, Diagram& window) {
    if (cs.asmText.compareFrom(cs.asmKey, "//schame_file:") != 0) return 1;
    if (compileData(window).header.compareFrom(cs.headerKey, "_int _ro") != 0) return 2;
    return 0;
}

int saveWithKeyCopy(CompileState& cs, Diagram& window, const CodeTextBuf& buffer, const std::string& path,
                    CodeTextBuf& key) {
    if (buffer.saveFile(path) == 0) {
        // The key follows only a successful save. After a failed write it keeps the old text, so
        // the next comparison still sees the change.
        buffer.copyTo(key);
        return 0;
    }
    const std::string text = codeText("Fail to copy data to %s", path.c_str());
    cs.print(window, text, 0, PaneRed);
    showOsError(text, 0x10);
    return 1;
}

namespace {

// One compile of the current axis: its inputs and the error count the steps add to.
struct CompileRun {
    CompileState& cs;
    Diagram& window;
    WindowCompile& wc;
    // Taken once when the run starts; the steps use this copy, while print asks the window itself.
    const bool quiet;
    const int mode;
    const bool checkChanges;
    const bool build;
    // May be null; set to 1 only when change detection ends the run.
    int* const skipped;
    std::string axis;
    int errors = 0;
};

void clearPanes(CompileRun& r, bool showPane) {
    // With build off the panes stay as they are: compileAllAxes clears them once, and the messages
    // of its rows have to pile up.
    if (r.quiet || !r.build || r.cs.sink == nullptr) return;
    r.cs.sink->clearLinks(r.window);
    if (showPane) r.cs.sink->show(r.window);
    driverEachWindow(r.window, [&](Diagram& d) { r.cs.sink->clear(d); });
    r.cs.sink->setLinkMarking(r.window, SelError);
}

void printBanner(CompileRun& r) {
    if (r.mode == CompileFull)
        r.cs.print(r.window, codeText("-------------  Compilation axis  %s -----------", r.axis.c_str()),
                   driverHeaderColumn, PaneDarkBlue);
    else if (r.mode == CompileCheck)
        r.cs.print(r.window, "-------------  Compilation scahme only -----------", driverHeaderColumn,
                   PaneDarkBlue);
    else if (r.mode == CompileConnections)
        r.cs.print(r.window, "-------------  Connection test only -----------", driverHeaderColumn,
                   PaneDarkBlue);
}

// False when there is no axis to compile for.
bool announce(CompileRun& r) {
    // The axis prefix doubles as the test for a selected axis, as prefix() is empty without one.
    if (r.axis.empty()) {
        r.cs.print(r.window, "No valid axis", 0, PaneRed);
        driverBeep(r.cs, r.window, true);
        return false;
    }
    printBanner(r);
    if (r.window.modified && r.cs.saveDiagram) r.cs.saveDiagram(r.window);
    driverEachWindow(r.window, [](Diagram& d) {
        for (size_t i = 0; i < d.size(); ++i)
            d.at(i)->SetSelectState(SelNormal);
        d.hasSelection = false;
    });
    return true;
}

// False when the memory map cannot hold the generated code.
bool checkSegments(CompileRun& r) {
    CompileState& cs = r.cs;
    // Both results are kept for later steps, but only segment 3 is required here; a missing
    // segment 2 does not stop the compile.
    cs.segmentDefined[0] = isSegmentDefined(cs, 2);
    cs.segmentDefined[1] = isSegmentDefined(cs, 3);
    if (!cs.segmentDefined[1]) {
        cs.print(r.window,
                 codeText("Not define memory segment '%s' for %s", "d40_kestra", cs.slaveName().c_str()), 0,
                 PaneRed);
        driverBeep(cs, r.window, true);
        return false;
    }
    if (!cs.mapError.empty()) {
        cs.print(r.window, cs.mapError, 0, PaneRed);
        return false;
    }
    return true;
}

void checkVariablesAndTypes(CompileRun& r) {
    CompileState& cs = r.cs;
    // Cleared even when the checks below are passed over, so no records of an earlier compile
    // remain.
    cs.variableTable.clear();
    if (r.errors != 0 || r.mode <= 0) return;
    cs.keyVariable = r.axis + "kes_ver";
    // Room is taken up front because CompileState::variable() hands out pointers into the table,
    // which a reallocation would invalidate.
    cs.variableTable.reserve(MaxAlgVariables);
    r.errors += checkVariables(cs, r.window);
    if (r.errors == 0 && !cs.variableTable.empty()) {
        // One type entry per variable, so an index into one table fits the other.
        cs.typeTable.assign(cs.variableTable.size(), TypeEntry{});
        r.errors += checkTypes(cs, r.window);
        if (r.window.owningGroup == nullptr) cs.typeTable.clear();
    }
}

// False when the compile must stop at once.
bool runChecks(CompileRun& r) {
    // The checking flag has to be taken back on both ways out. With mode 0 or below only the
    // connections are tested. Errors found by the checks are counted and reported later, whereas a
    // bad segment map returns false and ends the compile at once.
    driverSetChecking(r.window, true);
    r.errors = checkConnections(r.cs, r.window);
    if (r.mode > 0 && !checkSegments(r)) {
        driverSetChecking(r.window, false);
        return false;
    }
    checkVariablesAndTypes(r);
    driverSetChecking(r.window, false);
    return true;
}

void writeSource(CompileRun& r) {
    CompileState& cs = r.cs;
    cs.passMark(r.window);
    cs.print(r.window, codeText("    Create: %s", r.wc.sPath.c_str()), 0, PaneBlack);
    cs.axisCFiles.clear();
    const int codeFailures = writeAlgorithmCode(cs, r.window);
    r.errors += codeFailures;
    // The enable section is appended only to code that was generated without failures.
    if (codeFailures == 0) {
        r.errors += appendEnableSection(cs, r.window);
        std::string listError;
        // A quiet run is there to compare, so it leaves the module list alone.
        if (!r.quiet && writeCModuleList(cs, listError) != 0) {
            cs.print(r.window, listError, 0, PaneRed);
            ++r.errors;
        }
    }
    // Comes after the last append, because a register's use may sit in text added later, and
    // before the comparison, so that the key copy holds the text in the same reduced form.
    cs.asmText.dropUnusedIndexLoads();
}

// A text cut at the capacity must never be built.
void checkOverflow(CompileRun& r) {
    // Both checks ask for zero errors, so an overflowing header is reported alone, and an earlier
    // error suppresses both messages.
    if (r.errors == 0 && r.wc.header.overflowed()) {
        reportCompileError(r.cs, r.window, nullptr, 19, "");
        ++r.errors;
    }
    if (r.errors == 0 && r.cs.asmText.overflowed()) {
        reportCompileError(r.cs, r.window, nullptr, CompileErrorText,
                           codeText("Asm file size exed, limit is %ld", static_cast<long>(CodeTextCapacity)));
        ++r.errors;
    }
}

// False when the group headers cannot be collected.
bool generateCode(CompileRun& r) {
    CompileState& cs = r.cs;
    // The paths come first, since later steps print them and save to them. The group headers are
    // collected only after clean declarations, and the source is written only if the header is
    // complete. A false return makes compile() give -1 without a closing message.
    algFileNames(cs, r.wc.sPath, r.wc.hPath);
    cs.print(r.window, codeText("    Create: %s", r.wc.hPath.c_str()), 0, PaneBlack);
    r.errors += writeDeclarations(cs, r.window);
    if (r.errors == 0 && collectGroupHeaders(cs, r.window, r.wc.header) != 0) return false;
    if (r.errors == 0) writeSource(r);
    checkOverflow(r);
    return true;
}

void resetBuildLists(CompileState& cs) {
    cs.assemblyNeeded = 0;
    cs.cFileCount = 0;
    if (cs.tools != nullptr) cs.tools->clearCFiles();
}

// Saves what changed against the key copies and builds; gives the compile's
// result when nothing relevant changed.
std::optional<int> saveAndBuild(CompileRun& r) {
    CompileState& cs = r.cs;
    cs.passMark(r.window);
    // With build off the counters belong to the caller: compileAllAxes resets them once and lets
    // them add up over its rows for a single tool run.
    if (r.build) resetBuildLists(cs);
    const int indicator = compareWithKeys(cs, r.window);
    if (r.checkChanges) {
        // A header-only difference (2) does not count here, because the asm text itself is
        // unchanged.
        if (indicator == 1) ++cs.assemblyNeeded;
    } else {
        cs.assemblyNeeded = 1;
    }
    // Asked before deciding on a skip, since a C file to compile is reason enough to go on even
    // when both generated texts match their keys.
    const int cFilesToCompile = cs.tools != nullptr ? cs.tools->checkCFiles(cs, r.checkChanges) : 0;
    if (r.checkChanges && indicator == 0 && cFilesToCompile == 0) {
        cs.print(r.window, codeText("%s: Compilation skip, no relevant changes detected", r.axis.c_str()), 0,
                 PaneDarkBlue);
        if (r.skipped != nullptr) *r.skipped = 1;
        return 0;
    }
    // Without change detection the run gets here even when all matches; the files are then left as
    // they are, but the tools still run.
    if (indicator != 0 || cFilesToCompile != 0) {
        // The header is saved first. If that fails, the asm file and its key are not touched, and
        // the pair counts as one error.
        if (saveWithKeyCopy(cs, r.window, r.wc.header, r.wc.hPath, cs.headerKey) != 0 ||
            saveWithKeyCopy(cs, r.window, cs.asmText, r.wc.sPath, cs.asmKey) != 0)
            ++r.errors;
    }
    if (r.errors == 0) {
        // Tells that the files were saved; the outcome of the tools is counted in errors instead.
        r.wc.status = 0;
        if (r.build && cs.tools != nullptr && cs.tools->RunTools(cs, r.window) != 0) ++r.errors;
    }
    // No value means that the caller goes on to reportResult, which prints the error count or the
    // success line.
    return std::nullopt;
}

// Generation, change detection and build; gives the compile's result when it ends here.
std::optional<int> compileFull(CompileRun& r) {
    if (!generateCode(r)) return -1;
    if (r.errors != 0) return std::nullopt;
    // A quiet run stops after comparing: 0 for unchanged, 1 or 2 for changed. Nothing is saved or
    // built.
    if (r.quiet) return compareWithKeys(r.cs, r.window);
    return saveAndBuild(r);
}

int reportResult(CompileRun& r) {
    if (r.quiet) return r.errors;
    if (r.errors != 0) {
        r.cs.print(r.window, codeText("%ld errors", static_cast<long>(r.errors)), 0, PaneRed);
        driverBeep(r.cs, r.window, true);
        return r.errors;
    }
    if (r.mode == CompileConnections)
        r.cs.print(r.window, "Connection test ended succesfully", 0, PaneBlue);
    else if (r.mode == CompileCheck || r.mode == CompileFull)
        r.cs.print(r.window, codeText("%s: Compilation ended succesfully", r.axis.c_str()), 0, PaneDarkGreen);
    return 0;
}

} // namespace

// Returns 0 on success or skip, -1 when the run stops early, otherwise the number of errors. For a
// quiet full compile without errors the result is that of compareWithKeys, so a positive value can
// also mean a change.
int compile(CompileState& cs, Diagram& window, int mode, bool checkChanges, bool showPane, bool build,
            int* skipped) {
    if (skipped != nullptr) *skipped = 0;
    WindowCompile& wc = compileData(window);
    CompileRun r{cs, window, wc, wc.quiet, mode, checkChanges, build, skipped, {}};
    clearPanes(r, showPane);
    // Quiet runs pass outside edit mode too, which lets checkChanged work on a window that is not
    // being edited.
    if (window.editMode == 0 && !r.quiet) {
        cs.print(window, "Compilation is avaliable only in edit mode", 0, PaneBlack);
        driverBeep(cs, window, true);
        return -1;
    }
    r.axis = cs.prefix();
    if (!r.quiet && !announce(r)) return -1;
    if (!runChecks(r)) return -1;
    if (r.errors == 0 && mode == CompileFull) {
        if (const std::optional<int> done = compileFull(r)) return *done;
    }
    return reportResult(r);
}

// Compiles the rows one by one with build off, then runs the tools once for all of them. Returns 1
// on failure, otherwise 0, even if rows were passed over because of a map error.
int compileAllAxes(CompileState& cs, Diagram& window, bool checkChanges) {
    WindowCompile& wc = compileData(window);
    // Makes checkChanged return at once while rows are being switched; every path below leads to
    // the reset near the end.
    wc.busy = true;
    if (cs.sink != nullptr) {
        cs.sink->show(window);
        driverEachWindow(window, [&](Diagram& d) { cs.sink->clear(d); });
    }
    const int rows = cs.axis != nullptr ? cs.axis->rowCount() : 0;
    bool failed = false;
    if (rows == 0) {
        cs.print(window, "Number of valid axes is 0", 0, PaneRed);
        driverBeep(cs, window, true);
        failed = true;
    }
    // Set back to 1 after the loop, which is why a failing row breaks out instead of returning.
    if (cs.axis != nullptr) cs.axis->setAllAxesFlag(0);
    cs.assemblyNeeded = 0;
    cs.cFileCount = 0;
    if (cs.tools != nullptr) cs.tools->clearCFiles();
    int compiled = 0, notCompiled = 0;
    // Starts at the current row and wraps round. With 3 rows and row 1 current, the order is 1, 2,
    // 0, and the last switch selects row 1 again. After a failure the failing row stays selected.
    int row = cs.axis != nullptr ? std::max(cs.axis->currentRow(), 0) : 0;
    for (int i = 0; i < rows && !failed; ++i) {
        if (!cs.mapError.empty()) {
            ++notCompiled;
        } else {
            int skipped = 0;
            if (compile(cs, window, CompileFull, checkChanges, true, false, &skipped) != 0) {
                failed = true;
                break;
            }
            // A row skipped as unchanged is not counted, so the tools run only if at least one row
            // was really compiled.
            if (skipped == 0) ++compiled;
        }
        row = (row + 1) % rows;
        cs.axis->switchToRow(row);
    }
    if (cs.axis != nullptr) cs.axis->setAllAxesFlag(1);
    if (!failed) {
        if (compiled > 0) {
            cs.print(window, "---------------------  Asm + link ---------------------", driverHeaderColumn,
                     PaneDarkBlue);
            if (cs.tools != nullptr && cs.tools->RunTools(cs, window) != 0) {
                failed = true;
            } else if (rows - notCompiled > 0) {
                cs.print(window,
                         codeText("Compilation of %ld axes ended succesfully",
                                  static_cast<long>(rows - notCompiled)),
                         0, PaneDarkGreen);
            }
        } else if (checkChanges) {
            cs.print(window, "No need asm compilation (no relevant changes)", 0, PaneDarkBlue);
        }
        if (notCompiled > 0)
            cs.print(window, codeText("%ld axes not compiled", static_cast<long>(notCompiled)), 0, PaneRed);
    }
    wc.busy = false;
    if (!failed) driverBeep(cs, window, false);
    return failed ? 1 : 0;
}

// Uses a quiet full compile as a test and keeps only the outcome: status 0 for no change, 1 for a
// change or any error, -1 for a map error.
void checkChanged(CompileState& cs, Diagram& window) {
    WindowCompile& wc = compileData(window);
    if (wc.busy) return;
    if (!cs.mapError.empty()) {
        wc.status = -1;
        return;
    }
    setQuiet(window, true);
    const int rc = compile(cs, window, CompileFull, true, true, true);
    // Has to follow the compile directly, as messages for these windows are dropped while the flag
    // is on.
    setQuiet(window, false);
    wc.status = rc == 0 ? 0 : 1;
}
