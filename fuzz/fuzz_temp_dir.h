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
    explicit TempDir(const std::string& tag) {
        std::string tmpl = "/tmp/fuzz-" + tag + "-XXXXXX";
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

}  // namespace kestra_fuzz
