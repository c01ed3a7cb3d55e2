#pragma once
// The text load image that every loader sends into a slave's flash: one
// hexadecimal 16-bit word per line, optional "$" lines that start a section at
// a flash address (at most 10), and the attribute line ("/" first) at the end.
// Its checksum is the 32-bit sum of its words taken as unsigned 16-bit values,
// its size the number of data lines; both must equal the attribute line's.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/xnr_files.h"

constexpr int ImageMaxSections = 10;
// The reader's lines are cut at this many characters (the rest of a longer
// line reads as the next line).
constexpr size_t ImageLineChars = 97;

// The reader's results below 0; the texts are loadFileErrorText's.
enum LoadFileError : int {
    LoadFileOpenFail = -1,
    LoadFileVersion = -2,
    LoadFileSizeConflict = -3,
    LoadFileTooBig = -4,
    LoadFileNoMemory = -5,
    LoadFileBadExtension = -6,
    LoadFileTooManySections = -7,
};

struct ImageSection {
    uint32_t address = 0;
    uint32_t words = 0;
    uint32_t first = 0; // index of the section's first word in the image
};

struct HexWordImage {
    std::vector<uint16_t> words;
    std::vector<ImageSection> sections; // empty: one section at the kind's start
    uint32_t sum = 0;
    FirmwareAttributes attributes;
    // Set when the data disagree with the attribute line (result -2): the
    // reader's "CheckSum" and "Size" lines are made from these.
    bool mismatch = false;
};

// The text of a reader result below 0, formatted with the region's size.
std::string loadFileErrorText(int code, long maxWords);

// Reads the data lines of `text` (up to the first line that starts with '/')
// into `out`: 0, LoadFileTooManySections or LoadFileTooBig.
int parseImageData(std::string_view text, uint32_t maxWords, HexWordImage& out);

// The whole check of an image in memory: with readWords the data, then the
// attribute line (from the last 100 bytes), then sum and size against it.
// Returns the attribute reader's result (0) or a LoadFileError.
int parseHexWordImage(std::string_view text, bool readWords, uint32_t maxWords, HexWordImage& out);

// True when `path` has a '.' and, when `extension` is not empty, the text
// after its last '.' equals `extension` without regard to case.
bool imageExtensionMatches(const std::string& path, std::string_view extension);

// The same from a file, read in pieces (with readWords false only its tail);
// LoadFileOpenFail when it cannot be read or is not a regular file,
// LoadFileBadExtension before anything is read when the name does not end in
// the extension (empty: any name with a '.'), and LoadFileTooBig, unread, for
// a file larger than an image of `maxWords` words can be.
int readHexWordImage(const std::string& path, std::string_view extension, bool readWords, uint32_t maxWords,
                     HexWordImage& out);
