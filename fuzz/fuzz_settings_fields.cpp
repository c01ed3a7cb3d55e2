// The field checks of the settings readers from arbitrary bytes: the first
// byte picks the record, the rest is the file. A text that is kept holds no
// control character, and a record read without a fault writes back to one
// that reads without a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "comm/history_file.h"
#include "comm/net_setup_file.h"
#include "comm/serial_port_list.h"
#include "fuzz/fuzz_target.h"
#include "mainwin/function_bar_file.h"
#include "mainwin/main_state_files.h"
#include "platform/gui/placement.h"
#include "toolkit/settings_fields.h"

namespace {

void mustBePlain(const std::string& s) {
    for (char c : s)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) __builtin_trap();
}

void fuzzText(std::span<const uint8_t> in) {
    if (const auto text = settingsFieldText(in)) {
        mustBePlain(*text);
        if (text->size() >= in.size()) __builtin_trap();
    }
    bool bad = false;
    const std::string cut = settingsFieldTextCut(in, bad);
    mustBePlain(cut);
    if (!in.empty() && cut.size() >= in.size()) __builtin_trap();
    if (bad == settingsFieldText(in).has_value()) __builtin_trap();
}

void fuzzPlacement(std::span<const uint8_t> in) {
    if (in.size() < plat::PlacementRecordSize) return;
    uint8_t raw[plat::PlacementRecordSize];
    std::memcpy(raw, in.data(), sizeof raw);
    if (!plat::placementRecordPlausible(raw)) return;
    // A plausible record is one decoding keeps as it is.
    uint8_t back[plat::PlacementRecordSize];
    plat::encodePlacementRecord(plat::decodePlacementRecord(raw), back);
    if (std::memcmp(raw, back, sizeof raw) != 0) __builtin_trap();
}

// A record read without a fault is written back and read again without one.
void fuzzRecords(uint8_t pick, std::span<const uint8_t> in) {
    SettingsFaults faults, again;
    switch (pick % 4) {
    case 0: {
        MainStateRecord r;
        decodeMainState(in, MainStateLimits(), r, &faults);
        MainStateRecord back;
        decodeMainState(encodeMainState(r), MainStateLimits(), back, &again);
        break;
    }
    case 1: {
        const FunctionButtonRecords b = decodeFunctionButtons(in, &faults);
        for (const FunctionButtonRecord& k : b)
            mustBePlain(k.function), mustBePlain(k.shown);
        decodeFunctionButtons(encodeFunctionButtons(b), &again);
        break;
    }
    case 2: {
        HisParamRecord r;
        if (decodeHisParam(in, r, &faults)) decodeHisParam(encodeHisParam(r), r, &again);
        break;
    }
    default: {
        std::vector<USSerInfo> ports;
        parseComScanFile(in, ports, &faults);
        for (const USSerInfo& p : ports)
            mustBePlain(p.name);
        std::vector<USSerInfo> back;
        parseComScanFile(encodeComScanFile(ports), back, &again);
        break;
    }
    }
    if (faults.empty() && !again.empty()) __builtin_trap();
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_settings_fields) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzzText(bytes);
        break;
    case 1:
        fuzzPlacement(bytes);
        break;
    default:
        fuzzRecords(data[0] / 3, bytes);
        break;
    }
    return 0;
}
