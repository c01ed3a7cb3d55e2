// A temporary directory for a whole fuzzing run, made on first use and removed
// with everything in it when the program ends normally (after a crash it stays
// for the reproduction).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestra_fuzz {

class TempDir {
  public:
    // `inMemory`: in memory-backed storage where there is one, for targets
    // whose code syncs every file it writes.
    explicit TempDir(const std::string& tag, bool inMemory = false) {
        const bool shm = inMemory && std::filesystem::is_directory("/dev/shm");
        std::string tmpl = (shm ? "/dev/shm/fuzz-" : "/tmp/fuzz-") + tag + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace kestra_fuzz
