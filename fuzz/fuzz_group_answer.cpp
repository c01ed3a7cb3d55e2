// The parameter window's group answers: the first byte gives the member
// count, then one width code per member; the rest is the answer's data. A
// decoded answer uses the data up exactly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "comm/frames.h"
#include "fuzz/fuzz_target.h"
#include "mainwin/poll_planner.h"

KESTRA_FUZZ_TARGET(fuzz_group_answer) {
    if (size == 0) return 0;
    const size_t count = std::min<size_t>(data[0], size - 1);
    std::vector<int> widths;
    for (size_t i = 0; i < count; ++i)
        widths.push_back(static_cast<int8_t>(data[1 + i]));
    const std::span<const uint8_t> answer(data + 1 + count, size - 1 - count);
    std::vector<GroupMemberValue> values;
    const int rc = decodeGroupAnswer(answer, widths, values);
    if (rc == 0) {
        size_t used = 0;
        for (const auto& v : values)
            used += static_cast<size_t>(v.width);
        if (used != answer.size() || values.size() != widths.size()) __builtin_trap();
    } else if (rc != FrameAnswerSizeError) {
        __builtin_trap();
    }
    (void)decodeSingleValue(answer);
    return 0;
}
