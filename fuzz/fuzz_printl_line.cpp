// A printl command line from a controller, split and run by the interpreter
// without a driver: the words stay within the buffer's limits, and nothing
// the line says can reach past them or leave a file name unchecked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/printl.h"
#include "fuzz/fuzz_target.h"

namespace {

class NullOutput : public TermOutput {
  public:
    void printLine(const char* text, uint32_t, int) override {
        for (const char* p = text; *p != 0; ++p)
            ++chars;
    }
    size_t chars = 0;
};

} // namespace

KESTRA_FUZZ_TARGET(fuzz_printl_line) {
    static KSL_COM_INTERP interp(nullptr, "fuzz");
    PrintlLine line;
    line.text.assign(reinterpret_cast<const char*>(data), std::min<size_t>(size, PrintlTextSize - 1));
    NullOutput out;
    interp.execute(line, out);
    if (interp.wordCount() > PrintlMaxWords) __builtin_trap();
    size_t used = 0;
    for (const auto& w : interp.words())
        used += w.size() + 1;
    if (used > static_cast<size_t>(PrintlWordBufferBytes)) __builtin_trap();
    const std::string& dir = interp.messageDir();
    if (dir.rfind("../", 0) == 0 || dir.find("/../") != std::string::npos) __builtin_trap();
    if (!dir.empty() && dir[0] == '/') __builtin_trap(); // absolute only with the setting
    return 0;
}
