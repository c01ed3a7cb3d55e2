#pragma once
// The controller-language compiler ("kslc") as the other programs see it: its
// command line and modes (kslc/core/ksl_command_line.h), the thread messages
// it sends to its caller and the debug-record file it writes
// (kslc/core/ksl_debug_info.h). Headless.
#include <cstdint>

#include "kslc/core/ksl_command_line.h"
#include "kslc/core/ksl_debug_info.h"
#include "toolkit/program_start.h"

constexpr const char* KslcProgram = "kslc";

// Thread messages of the compiler to the thread it was given. Besides these,
// CompileCheckFailMessage (firmware/core/compile_check.h): the check file
// could not be written.
enum : uint32_t {
    SourceLineMessage = 2024,  // show a source line
    CompileLoadMessage = 2040, // wParam mode, lParam slave: load, no errors
    CompileDoneMessage = 2041, // a run has ended
};
// The compiler closes on this thread message.
constexpr uint32_t KslcCloseMessage = ChildCloseMessage;
