// A slave's name-list file and the completion lists the command line offers
// from what it leaves, against the standard test database (slave 0). The
// input is the file, then after a NUL byte a typed line (the caret at its
// end). The filter keeps only names the file holds, and every completion
// offered begins with the typed word and takes its place in the line.
//
// The database files are written once (in memory-backed storage where there
// is one) and the database is built again only after a filter changed it;
// the file under test is kept in memory and read through its descriptor's
// path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/xnr_database.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"
#include "fuzz/silent_prompt.h"
#include "mainwin/command_prompt.h"
#include "tests/fixtures/xnr_fixture.h"

namespace {

struct FuzzNameListSetup {
    kestra_fuzz::TempDir dir{"names", true};
    std::string root;
    std::string listPath;
    int listFd = -1;

    FuzzNameListSetup() {
        static kestra_fuzz::SilentPrompt prompt;
        plat::setUserPrompt(&prompt);
        root = xnrfix::writeStandardDb(dir.path(), false);
        // Slave 0 alone: the other slaves only make each rebuild slower.
        xnrfix::writeLines(root + "system.xnr", {"X 0 prog"}, false);
        listFd = ::memfd_create("fuzz-name-list", 0);
        if (listFd < 0) std::abort();
        listPath = "/proc/self/fd/" + std::to_string(listFd);
    }
    void setList(std::string_view text) const {
        if (::ftruncate(listFd, 0) != 0 ||
            ::pwrite(listFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            std::abort();
    }
};

// Every entry left by a filter that succeeded is named by a line of the file.
void fuzzCheckFiltered(const XnrDataBase& db, std::string_view file) {
    int count = 0;
    const XnrVariable* vars = db.varTable(0, count);
    for (int k = 0; vars != nullptr && k < count; ++k)
        if (file.find(vars[k].name) == std::string_view::npos) __builtin_trap();
    const XnrLabel* labels = db.labelTable(0, count);
    for (int k = 0; labels != nullptr && k < count; ++k)
        if (file.find(labels[k].name) == std::string_view::npos) __builtin_trap();
}

// The completion the command line offers for `line` with the caret at its end.
void fuzzComplete(const XnrDataBase& db, std::string_view line) {
    const int caret = static_cast<int>(line.size());
    const PromptCompletion at = promptCompletion(line, caret);
    if (at.list == PromptList::None) return;
    if (at.wordStart < 0 || at.wordStart > at.wordEnd || at.wordEnd > caret) __builtin_trap();
    std::vector<std::string> names;
    int count = 0;
    if (at.list == PromptList::Variables) {
        const NameEntry* table = db.nameTable(0, count);
        for (int k = 0; table != nullptr && k < count; ++k)
            names.emplace_back(table[k].name());
    } else {
        const XnrLabel* table = db.labelTable(0, count);
        for (int k = 0; table != nullptr && k < count; ++k)
            names.emplace_back(table[k].name);
    }
    for (const std::string& name : names) {
        if (name.compare(0, at.filter.size(), at.filter) != 0) continue;
        int after = 0;
        const std::string done = promptReplaceWord(line, at, name, after);
        if (done.compare(static_cast<size_t>(at.wordStart), name.size(), name) != 0 ||
            after != at.wordStart + static_cast<int>(name.size()))
            __builtin_trap();
    }
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_name_lists) {
    static const FuzzNameListSetup setup;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string_view file = input.substr(0, cut);
    const std::string_view line = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    setup.setList(file);
    // Only a filter that succeeds changes the database: the next input gets
    // a fresh one then.
    static std::unique_ptr<XnrDataBase> db;
    if (!db) db = std::make_unique<XnrDataBase>(setup.root);
    std::string error;
    const int rc = db->readNameListFile(setup.listPath, 0, error);
    if (rc != 0 && rc != -3) __builtin_trap();
    if (rc == 0) fuzzCheckFiltered(*db, file);
    fuzzComplete(*db, line);
    if (rc == 0) db.reset();
    return 0;
}
