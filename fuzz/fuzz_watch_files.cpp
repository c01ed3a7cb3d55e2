// The watch windows' files and the external prompt's answer from arbitrary
// bytes: the first byte picks the reader, the rest is the file or answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "mainwin/command_prompt.h"
#include "mainwin/watch_files.h"

KESTRA_FUZZ_TARGET(fuzz_watch_files) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        WvaFile f;
        if (decodeWvaFile(bytes, f) == 0) (void)encodeWvaFile(f);
        break;
    }
    case 1: {
        WxiFile f;
        (void)decodeWxiFile(bytes, data[0] / 4, f);
        (void)encodeWxiFile(f);
        break;
    }
    case 2: {
        WatchTitles titles;
        (void)decodeWatchTitles(bytes, titles);
        (void)encodeWatchTitles(titles);
        break;
    }
    default: {
        // An answer: its size word, then the words read.
        if (bytes.size() < 4) break;
        int32_t answerSize = 0;
        std::memcpy(&answerSize, bytes.data(), 4);
        std::vector<uint32_t> words((bytes.size() - 4) / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data() + 4, words.size() * 4);
        (void)promptAnswerSizeFits(answerSize, static_cast<int32_t>(words.size()));
        (void)unpackPromptAnswer(words, answerSize);
        break;
    }
    }
    return 0;
}
