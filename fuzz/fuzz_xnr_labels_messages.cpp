// Label and message files of an XNR database (the first byte picks which).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "comm/xnr_files.h"
#include "fuzz/fuzz_target.h"

// An odd first byte sends the rest to the message parser, an even one to the label parser, and the
// results are held to fixed limits.
KESTRA_FUZZ_TARGET(fuzz_xnr_labels_messages) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    int line = 0;
    if (data[0] & 1) {
        std::vector<XnrMessage> messages;
        parseMessageFile(text, messages, line);
        // Text that fills its whole array, leaving no room for the terminator, traps.
        for (const auto& m : messages)
            if (m.argCount > 8 || std::strlen(m.text) >= sizeof m.text) __builtin_trap();
    } else {
        std::vector<XnrLabel> labels;
        if (parseLabelFile(text, labels, line) > XnrMaxLabels) __builtin_trap();
    }
    return 0;
}
