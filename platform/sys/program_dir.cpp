/*
 * Finds the program's folder through /proc/self/exe and derives the data folder from it by path
 * alone, without checking that it exists: /opt/k/bin gives /opt/k/share/kestra.
 */
#include "platform/sys/program_dir.h"

#include <filesystem>
#include <system_error>

namespace plat {

std::string programDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.is_absolute()) return {};
    return exe.parent_path().string();
}

std::string programDataDirectory() {
    const std::string dir = programDirectory();
    if (dir.empty()) return {};
    return (std::filesystem::path(dir).parent_path() / "share" / "kestra").string();
}

} // namespace plat
