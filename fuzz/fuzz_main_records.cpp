// The main program's own settings files and command line from arbitrary
// bytes: the first byte picks the reader, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "mainwin/command_line.h"
#include "mainwin/main_state_files.h"
#include "mainwin/work_dir_list.h"

KESTRA_FUZZ_TARGET(fuzz_main_records) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        MainStateLimits limits;
        MainStateRecord record;
        (void)decodeMainState(bytes, limits, record);
        (void)encodeMainState(record);
        break;
    }
    case 1:
        (void)decodeGenVarFile(bytes, data[0]);
        break;
    case 2:
        (void)parseAxisTestGui(text);
        break;
    case 3: {
        WorkDirList list;
        (void)list.decode(bytes);
        (void)list.encode();
        break;
    }
    default:
        (void)parseKestraCommandLine(std::string(text));
        break;
    }
    return 0;
}
