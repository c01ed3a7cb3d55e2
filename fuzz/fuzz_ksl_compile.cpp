// The whole compile of arbitrary text: preprocessor, statement compiler,
// outputs and report, against the compiler tests' database (both memory
// models; the first input byte picks the slave and the interpreter version).
//
// The compiler reads and writes its files in the working directory, and every
// output is synced to its disk: the directory is kept in memory-backed
// storage where there is one, so an input costs the compile and not the
// disk's syncs. Each database is built once and kept for the inputs after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"
#include "kslc/core/comfile.h"
#include "kslc/core/ksl_run.h"
#include "tests/fixtures/ksl_fixture.h"

namespace {

const std::string& fuzzCompileDir() {
    static const kestra_fuzz::TempDir dir("kslc", true);
    return dir.path();
}

const XnrDataBase& fuzzCompileDb(int version) {
    static const std::string root = fuzzCompileDir();
    static std::map<int, std::unique_ptr<XnrDataBase>> dbs;
    auto& db = dbs[version];
    if (!db)
        db =
            std::make_unique<XnrDataBase>(kslfix::writeKslDb(root + "/v" + std::to_string(version), version));
    return *db;
}

struct FuzzQuietHost : KslRunHost {
    void line(const std::string&, uint32_t) override {}
    bool ask(const std::string&, const std::string&) override { return true; }
    void inform(const std::string&, const std::string&) override {}
};

} // namespace

KESTRA_FUZZ_TARGET(fuzz_ksl_compile) {
    if (size == 0) return 0;
    static constexpr int versions[] = {1, 8, 9, 12, 19};
    const uint8_t pick = data[0];
    const int version = versions[pick % 5];
    const int slave = (pick / 5) % 2;
    const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);

    static const std::string work = fuzzCompileDir() + "/prog";
    static const bool made = std::filesystem::create_directories(work);
    (void)made;
    std::ofstream(work + "/main.ksl", std::ios::binary | std::ios::trunc)
        .write(source.data(), static_cast<std::streamsize>(source.size()));

    FuzzQuietHost host;
    KslRunRequest request;
    request.workDir = work;
    request.mainSource = "main.ksl";
    request.mode = 1;
    request.slave = slave;
    const KslRunResult r = kslRunCompile(request, fuzzCompileDb(version), host);
    if (r.errors < 0 || r.warnings < 0) __builtin_trap();
    // A run with errors leaves an empty image.
    std::ifstream image(work + "/prog.txt", std::ios::binary);
    const bool empty = image.peek() == std::ifstream::traits_type::eof();
    if (r.errors > 0 && !empty) __builtin_trap();
    return 0;
}
