// The main window tools' records from outside: a compiler's ".dbg" image (and
// the search in what it gave), the function bar's "kslrun.sav" (what is read
// must write back and read again the same), the version line of a parameter
// file and the topic search in a help page. The first byte chooses the
// parser; the rest is its input.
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

namespace {

void fuzzDbg(std::span<const uint8_t> in) {
    std::vector<DbgRecord> records;
    if (!parseDbgRecords(in, records)) return;
    const int n = static_cast<int>(records.size());
    bool sorted = true;
    for (size_t k = 1; k < records.size(); ++k)
        sorted = sorted && records[k - 1].code <= records[k].code;
    for (const DbgRecord& r : records) {
        const int at = findDbgRecord(n, records.data(), r.code);
        // In sorted records (as the compiler writes them) a code that is there is found.
        if (sorted && (at < 0 || records[static_cast<size_t>(at)].code != r.code)) __builtin_trap();
    }
    (void)findDbgRecord(n, records.data(), 0x12345);
    TaskTable table;
    table.setTaskCount(static_cast<int>(in.size() % 64));
    if (in.size() >= 4) (void)table.onTaskData(in[0] % 5, in[1], in[2], in.data(), 0);
    (void)buildTaskRows(table.takeSnapshot(), table.taskCount(), in.empty() ? 0 : in[0] % 24, false);
}

void fuzzKslrun(std::span<const uint8_t> in) {
    const FunctionButtonRecords read = decodeFunctionButtons(in);
    const FunctionButtonRecords again = decodeFunctionButtons(encodeFunctionButtons(read));
    for (size_t k = 0; k < read.size(); ++k)
        if (read[k].kind != again[k].kind || read[k].function != again[k].function ||
            read[k].shown != again[k].shown)
            __builtin_trap();
}

void fuzzPrm(std::span<const uint8_t> in) {
    const std::string text(reinterpret_cast<const char*>(in.data()), in.size());
    double v = 0;
    (void)findPrmVersion(text, "ver_mdp", v);
    (void)parsePrmVersionLine(text, v);
    (void)comparePrmVersions(v, 0.185);
}

void fuzzHelp(std::span<const uint8_t> in) {
    // The topic is the text up to the first zero byte, the page what follows.
    const std::string all(reinterpret_cast<const char*>(in.data()), in.size());
    const size_t cut = all.find('\0');
    const std::string topic = cut == std::string::npos ? all.substr(0, 8) : all.substr(0, cut);
    const std::string page = cut == std::string::npos ? all : all.substr(cut + 1);
    const HelpTopicFound f = findHelpTopic(page, "/h/p.htm", topic);
    if (f.result == HelpShown && f.target.find('#') == std::string::npos) __builtin_trap();
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_tool_records) {
    if (size == 0) return 0;
    const std::span<const uint8_t> in(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        fuzzDbg(in);
        break;
    case 1:
        fuzzKslrun(in);
        break;
    case 2:
        fuzzPrm(in);
        break;
    default:
        fuzzHelp(in);
        break;
    }
    return 0;
}
