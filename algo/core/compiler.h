#pragma once
// The compile driver and the generated files of an axis: the header of
// variable declarations, the assembly text with its enable routine, the list
// of C modules, the linker's object list, and the two files of the slave read
// at every axis change ("defprf.h" and the linker map). Files are written
// whole or not at all.
#include <string>

#include "algo/core/compile_state.h"

class Diagram;

// ---- generated files ----
void algFileNames(const CompileState& cs, std::string& sPath, std::string& hPath);
// Elements other than lines, by left edge, then top edge (ties keep list order).
void sortExecutionOrder(Diagram& window);
int writeDeclarations(CompileState& cs, Diagram& window);
int collectGroupHeaders(CompileState& cs, Diagram& window, CodeTextBuf& top);
int writeAlgorithmCode(CompileState& cs, Diagram& window);
int writeResetCode(CompileState& cs, Diagram& window);
// The enable routine behind a successful code pass.
int appendEnableSection(CompileState& cs, Diagram& window);
int writeCModuleList(CompileState& cs, std::string& error);
int registerCFile(CompileState& cs, const std::string& fileName, std::string* error);
// The linker's object list; `error` empty on success.
void buildLinkList(CompileState& cs, std::string& error);
void readDefprf(CompileState& cs);
void checkMapFile(CompileState& cs, Diagram& window);
// At an axis change: "defprf.h", the map file, then the key copies.
void armAxis(CompileState& cs, Diagram& window);
// After a failed build: the key files no longer match any fresh compile.
void spoilKeys(CompileState& cs, Diagram& window, bool noObjectList);

// ---- the driver ----
constexpr int CompileConnections = 0;
constexpr int CompileCheck = 1;
constexpr int CompileFull = 2;
// 1 when the assembly text differs from its key, else 2 when the header does, else 0.
int compareWithKeys(CompileState& cs, Diagram& window);
int saveWithKeyCopy(CompileState& cs, Diagram& window, const CodeTextBuf& buffer, const std::string& path,
                    CodeTextBuf& key);
int compile(CompileState& cs, Diagram& window, int mode, bool checkChanges, bool showPane, bool build,
            int* skipped = nullptr);
int compileAllAxes(CompileState& cs, Diagram& window, bool checkChanges);
void checkChanged(CompileState& cs, Diagram& window);
void setQuiet(Diagram& window, bool quiet);
