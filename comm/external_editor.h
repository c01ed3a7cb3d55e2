#pragma once
// The external code editor of a diagram block: one editor process per block,
// started with [program, full path] (no shell). A second request while that
// editor runs only brings it up (thread message 2026). After a start the
// editor signals "ZEditEvent" when it takes messages; then it is asked to go
// to the routine's line (2024, wParam -1, lParam the line). When the block
// goes, the editor it started is asked to close (2033). Messages go only to
// the process this link started.
//
// GUI thread only; the slot's watcher clears the link when the editor ends.
#include <cstdint>
#include <string>

#include "toolkit/program_start.h"

constexpr uint32_t EditorGotoLineMessage = 2024;
constexpr long EditorLinkReadyMs = 3000;

// The number (from 1) of the first line of `path` that holds "<routine>:";
// 0 when no line does or the file cannot be read.
long findRoutineLine(const std::string& path, const std::string& routine);

class ExternalEditorLink {
  public:
    ExternalEditorLink() = default;
    // Asks an editor started here to close (2033) and waits a moment for it.
    ~ExternalEditorLink();
    ExternalEditorLink(const ExternalEditorLink&) = delete;
    ExternalEditorLink& operator=(const ExternalEditorLink&) = delete;

    // Opens `file` (made full in `directory`) in `program` at the line of
    // `routine`. 1: an editor was started; 0: the running one was sent 2026,
    // or the start failed (reported by the start itself).
    int open(const std::string& program, const std::string& file, const std::string& directory,
             const std::string& routine);
    bool running() const { return slot.process.load() != 0; }

    ProgramSlot slot;
    // How long a started editor has to signal that it is ready.
    long readyWaitMs = EditorLinkReadyMs;
};
