#pragma once
// Starting the controller-language compiler and the program editor for a
// slave. One compiler runs at a time for the whole process; one editor per
// slave (a second request only sends the running one message 2026). The
// programs find us by thread messages (our process id is the "thread id") and
// the named event "ZEditEvent", which the editor sets when it is ready.
//
// Both are started from an argument vector, never through a shell: the
// compiler's line "%s *%s* %ld *%s* *%s* %ld %ld %ld" is split at blanks
// outside '*' pairs (the stars stay, so the compiler reads starred fields as
// it always has, and a directory with blanks stays one argument); the editor
// gets the file as one argument whatever it holds.
//
// The slots expose the process ids they started: messages of the compile
// workflow are accepted only from those processes (kslMessageSource).
//
// GUI thread; the slots are shared with their watcher threads only.
#include <string>
#include <vector>

#include "platform/sys/named_event.h"
#include "toolkit/program_start.h"

class COMHAND;

constexpr int KslSlaves = 32;
constexpr size_t KslSourceSize = 300; // at most 299 characters
constexpr const char* KslDefaultCompiler = "kslc";
constexpr const char* KslDefaultEditor = "zedit";
constexpr const char* KslSingleSlaveFile = "SingleSlave.xnr";
constexpr const char* KslEditorEvent = "ZEditEvent";
constexpr long KslEditorReadyMs = 1000;       // how long a started editor is waited for, by default
constexpr long KslCompilerCloseWaitMs = 1000; // a running compiler is given this long to close
constexpr uint32_t KslStartFeedbackCursor = 0x40;

// Thread messages to the editor and the compiler.
enum : uint32_t {
    KslMsgCompileStarting = 2025, // to the editor: a compile is about to start
    KslMsgEditorRunning = 2026,   // to the editor: asked again while it runs
    KslMsgShowSource = 2038,      // to the editor: it was started to show a file
    KslMsgCompilerStarted = 2039, // to the editor: wParam the compiler's id
    KslMsgCompilerClose = 2033,   // to the compiler: close before a new run
};

// ---- process-wide tables -------------------------------------------------------------------
ProgramSlot& kslEditorSlot(int slave);
ProgramSlot& kslCompilerSlot();
const std::string& kslCurrentSource(int slave);
void setKslCompilerProgram(const std::string& path);
void setKslEditorProgram(const std::string& path);
const std::string& kslCompilerProgram();
const std::string& kslEditorProgram();
// How long a started editor is waited for before the file message goes to it
// (KslEditorReadyMs unless set; tests on a loaded machine give it longer).
void setKslEditorReadyWaitMs(long ms);

// The slave's editor slot becomes idle (process 0, ids -1).
void resetKslSourceSlot(int slave);
// Which started program `pid` is: the slave (0-31) whose editor it is,
// KslSlaves for the running compiler, -1 for any other process.
int kslMessageSource(int pid);

// The compiler line split at blanks outside '*' pairs, stars kept.
std::vector<std::string> splitStarredLine(const std::string& line);

// Resets the event, waits up to 1000 ms for the editor to set it, sets it.
void waitEditorReady(plat::NamedEvent& event);

// The slave's source list (program path + ".fst") and its first line, the main
// source, relative to the program directory; 1 when the list is missing or
// empty, else 0.
int readKslMainSource(const COMHAND& driver, int slave, std::string& mainSource, std::string& listPath);
// The first line of the source list at `listPath`, without its line end and
// trailing blanks; false when the list cannot be read, is larger than a list
// of 100 paths can be, or its first line is empty.
bool readSourceListHead(const std::string& listPath, std::string& first);

// Opens a source file of the slave in the editor (its main source opens the
// source list instead); 1 when it was the main source, else 0.
int setKslSourceName(const std::string& file, int slave, COMHAND& driver, long extra);

// Asks every editor (2033) and the compiler to close and waits for each.
void closeKslPrograms();
void closeKslCompiler();
