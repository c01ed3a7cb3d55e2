#pragma once
// What the readers of settings files are fed in the garbage tests: bytes of
// a file's own size from a fixed seed, and the lines they report.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "toolkit/settings.h"

namespace test {

// The same bytes for the same seed on every run and machine.
inline std::vector<uint8_t> seededBytes(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(gen() >> 24);
    return out;
}

// The settings notices made while it lives (those waiting from earlier tests
// are dropped first).
class SettingsNoticeCapture {
  public:
    SettingsNoticeCapture() {
        setSettingsNoticeSink([](const std::string&) {});
        setSettingsNoticeSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~SettingsNoticeCapture() { setSettingsNoticeSink({}); }
    SettingsNoticeCapture(const SettingsNoticeCapture&) = delete;
    SettingsNoticeCapture& operator=(const SettingsNoticeCapture&) = delete;

    // The lines that name `path`.
    std::vector<std::string> about(const std::string& path) const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.find("'" + path + "'") != std::string::npos) out.push_back(l);
        return out;
    }
    std::vector<std::string> lines;
};

// "Settings file '<path>': <field> is not valid; its default is used".
inline std::string badFieldLine(const std::string& path, const std::string& field) {
    return "Settings file '" + path + "': " + field + " is not valid; its default is used";
}

} // namespace test
