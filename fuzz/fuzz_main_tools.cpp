// The main window's tool files and texts from arbitrary bytes: the first byte
// picks the reader, the rest is its input. A task list's debug records (a
// found record must be the one searched for), the function bar's buttons
// (written back, they read the same), a parameter file's version line, and
// a help page searched for a topic.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "mainwin/function_bar_file.h"
#include "mainwin/help_topic.h"
#include "mainwin/prm_version.h"
#include "mainwin/task_table.h"

KESTRA_FUZZ_TARGET(fuzz_main_tools) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::string text(bytes.begin(), bytes.end());
    switch (data[0] % 4) {
    case 0: {
        std::vector<DbgRecord> records;
        if (!parseDbgRecords(bytes, records) || records.empty()) break;
        const uint32_t code = records[records.size() / 2].code;
        const int k = findDbgRecord(static_cast<int>(records.size()), records.data(), code);
        if (k >= 0 && records[static_cast<size_t>(k)].code != code) __builtin_trap();
        break;
    }
    case 1: {
        const FunctionButtonRecords buttons = decodeFunctionButtons(bytes);
        const std::vector<uint8_t> written = encodeFunctionButtons(buttons);
        if (encodeFunctionButtons(decodeFunctionButtons(written)) != written) __builtin_trap();
        break;
    }
    case 2: {
        double version = 0;
        (void)findPrmVersion(text, "ver_mdp", version);
        (void)parsePrmVersionLine(text, version);
        break;
    }
    default: {
        const size_t cut = text.find('\n');
        const std::string topic = cut == std::string::npos ? text.substr(0, 8) : text.substr(0, cut);
        (void)findHelpTopic(cut == std::string::npos ? text : text.substr(cut + 1), "/help/kestra.htm",
                            topic);
        break;
    }
    }
    return 0;
}
