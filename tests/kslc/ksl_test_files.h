#pragma once
// File helpers of the compiler tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string kslReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
