// The compile of a diagram for the current axis: checks, generation, change
// detection against the key copies, saving and the build.
#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "comm/xnr_database.h"
#include "toolkit/os_error.h"

namespace {

constexpr int driverHeaderColumn = 4;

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

void setQuiet(Diagram& window, bool quiet) {
    driverEachWindow(window, [quiet](Diagram& d) { compileData(d).quiet = quiet; });
}

int compareWithKeys(CompileState& cs, Diagram& window) {
    if (cs.asmText.compareFrom(cs.asmKey, "//schame_file:") != 0) return 1;
    if (compileData(window).header.compareFrom(cs.headerKey, "_int _ro") != 0) return 2;
    return 0;
}

int saveWithKeyCopy(CompileState& cs, Diagram& window, const CodeTextBuf& buffer, const std::string& path,
                    CodeTextBuf& key) {
    if (buffer.saveFile(path) == 0) {
        buffer.copyTo(key);
        return 0;
    }
    const std::string text = codeText("Fail to copy data to %s", path.c_str());
    cs.print(window, text, 0, PaneRed);
    showOsError(text, 0x10);
    return 1;
}

int compile(CompileState& cs, Diagram& window, int mode, bool checkChanges, bool showPane, bool build,
            int* skipped) {
    if (skipped != nullptr) *skipped = 0;
    WindowCompile& wc = compileData(window);
    const bool quiet = wc.quiet;
    if (!quiet && build && cs.sink != nullptr) {
        cs.sink->clearLinks(window);
        if (showPane) cs.sink->show(window);
        driverEachWindow(window, [&](Diagram& d) { cs.sink->clear(d); });
        cs.sink->setLinkMarking(window, SelError);
    }
    if (window.editMode == 0 && !quiet) {
        cs.print(window, "Compilation is avaliable only in edit mode", 0, PaneBlack);
        driverBeep(cs, window, true);
        return -1;
    }
    const std::string a = cs.prefix();
    if (!quiet) {
        if (a.empty()) {
            cs.print(window, "No valid axis", 0, PaneRed);
            driverBeep(cs, window, true);
            return -1;
        }
        if (mode == CompileFull)
            cs.print(window, codeText("-------------  Compilation axis  %s -----------", a.c_str()),
                     driverHeaderColumn, PaneDarkBlue);
        else if (mode == CompileCheck)
            cs.print(window, "-------------  Compilation scahme only -----------", driverHeaderColumn,
                     PaneDarkBlue);
        else if (mode == CompileConnections)
            cs.print(window, "-------------  Connection test only -----------", driverHeaderColumn,
                     PaneDarkBlue);
        if (window.modified && cs.saveDiagram) cs.saveDiagram(window);
        driverEachWindow(window, [](Diagram& d) {
            for (size_t i = 0; i < d.size(); ++i)
                d.at(i)->SetSelectState(SelNormal);
            d.hasSelection = false;
        });
    }
    driverSetChecking(window, true);
    int errors = checkConnections(cs, window);
    if (mode > 0) {
        cs.segmentDefined[0] = isSegmentDefined(cs, 2);
        cs.segmentDefined[1] = isSegmentDefined(cs, 3);
        if (!cs.segmentDefined[1]) {
            cs.print(window,
                     codeText("Not define memory segment '%s' for %s", "d40_kestra", cs.slaveName().c_str()),
                     0, PaneRed);
            driverBeep(cs, window, true);
            driverSetChecking(window, false);
            return -1;
        }
        if (!cs.mapError.empty()) {
            cs.print(window, cs.mapError, 0, PaneRed);
            driverSetChecking(window, false);
            return -1;
        }
    }
    cs.variableTable.clear();
    if (errors == 0 && mode > 0) {
        cs.keyVariable = a + "kes_ver";
        cs.variableTable.reserve(MaxAlgVariables);
        errors += checkVariables(cs, window);
        if (errors == 0 && !cs.variableTable.empty()) {
            cs.typeTable.assign(cs.variableTable.size(), TypeEntry{});
            errors += checkTypes(cs, window);
            if (window.owningGroup == nullptr) cs.typeTable.clear();
        }
    }
    driverSetChecking(window, false);
    int indicator = 0;
    if (errors == 0 && mode == CompileFull) {
        algFileNames(cs, wc.sPath, wc.hPath);
        cs.print(window, codeText("    Create: %s", wc.hPath.c_str()), 0, PaneBlack);
        errors += writeDeclarations(cs, window);
        if (errors == 0 && collectGroupHeaders(cs, window, wc.header) != 0) return -1;
        if (errors == 0) {
            cs.passMark(window);
            cs.print(window, codeText("    Create: %s", wc.sPath.c_str()), 0, PaneBlack);
            cs.axisCFiles.clear();
            const int codeFailures = writeAlgorithmCode(cs, window);
            errors += codeFailures;
            if (codeFailures == 0) {
                errors += appendEnableSection(cs, window);
                std::string listError;
                if (!quiet && writeCModuleList(cs, listError) != 0) {
                    cs.print(window, listError, 0, PaneRed);
                    ++errors;
                }
            }
            cs.asmText.dropUnusedIndexLoads();
        }
        // A text cut at the capacity must never be built.
        if (errors == 0 && wc.header.overflowed()) {
            reportCompileError(cs, window, nullptr, 19, "");
            ++errors;
        }
        if (errors == 0 && cs.asmText.overflowed()) {
            reportCompileError(
                cs, window, nullptr, CompileErrorText,
                codeText("Asm file size exed, limit is %ld", static_cast<long>(CodeTextCapacity)));
            ++errors;
        }
        if (errors == 0 && quiet) return compareWithKeys(cs, window);
        if (errors == 0) {
            cs.passMark(window);
            if (build) {
                cs.assemblyNeeded = 0;
                cs.cFileCount = 0;
                if (cs.tools != nullptr) cs.tools->clearCFiles();
            }
            indicator = compareWithKeys(cs, window);
            if (checkChanges) {
                if (indicator == 1) ++cs.assemblyNeeded;
            } else {
                cs.assemblyNeeded = 1;
            }
            const int cFilesToCompile = cs.tools != nullptr ? cs.tools->checkCFiles(cs, checkChanges) : 0;
            if (checkChanges && indicator == 0 && cFilesToCompile == 0) {
                cs.print(window, codeText("%s: Compilation skip, no relevant changes detected", a.c_str()), 0,
                         PaneDarkBlue);
                if (skipped != nullptr) *skipped = 1;
                return 0;
            }
            if (indicator != 0 || cFilesToCompile != 0) {
                if (saveWithKeyCopy(cs, window, wc.header, wc.hPath, cs.headerKey) != 0 ||
                    saveWithKeyCopy(cs, window, cs.asmText, wc.sPath, cs.asmKey) != 0)
                    ++errors;
            }
            if (errors == 0) {
                wc.status = 0;
                if (build && cs.tools != nullptr && cs.tools->RunTools(cs, window) != 0) ++errors;
            }
        }
    }
    if (quiet) return errors;
    if (errors != 0) {
        cs.print(window, codeText("%ld errors", static_cast<long>(errors)), 0, PaneRed);
        driverBeep(cs, window, true);
        return errors;
    }
    if (mode == CompileConnections)
        cs.print(window, "Connection test ended succesfully", 0, PaneBlue);
    else if (mode == CompileCheck || mode == CompileFull)
        cs.print(window, codeText("%s: Compilation ended succesfully", a.c_str()), 0, PaneDarkGreen);
    return 0;
}

int compileAllAxes(CompileState& cs, Diagram& window, bool checkChanges) {
    WindowCompile& wc = compileData(window);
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
    if (cs.axis != nullptr) cs.axis->setAllAxesFlag(0);
    cs.assemblyNeeded = 0;
    cs.cFileCount = 0;
    if (cs.tools != nullptr) cs.tools->clearCFiles();
    int compiled = 0, notCompiled = 0;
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

void checkChanged(CompileState& cs, Diagram& window) {
    WindowCompile& wc = compileData(window);
    if (wc.busy) return;
    if (!cs.mapError.empty()) {
        wc.status = -1;
        return;
    }
    setQuiet(window, true);
    const int rc = compile(cs, window, CompileFull, true, true, true);
    setQuiet(window, false);
    wc.status = rc == 0 ? 0 : 1;
}
