#pragma once
// The diagram image: a 32-byte signature, a header and one record per element
// (2000 bytes, 6000 for a comment; a sub-block's record is followed by the
// complete image of its inside). It is the body of ".sal" files, the
// clipboard contents and each undo snapshot. Building makes the image in one
// allocation; restoring checks every count and size against the bytes it is
// given, so no input makes it read outside the image.
//
// GUI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "algo/core/algo_seams.h"

class Diagram;

constexpr size_t SignatureBytes = 32;
constexpr size_t ImageHeaderBytes = 1048;
constexpr size_t OldImageHeaderBytes = 48;
extern const std::array<uint8_t, SignatureBytes> ImageSignature;
extern const std::array<uint8_t, SignatureBytes> OldImageSignature;

// RestoreImage results.
enum ImageError : int {
    ImageOk = 0,
    ImageBadFormat = 1,    // " File format error"
    ImageSizeConflict = 2, // " File size conflict"
    ImageUnknownType = 3,  // " Unknowen object type"
    ImageCreateFailed = 4, // " Fail to create object"
};
// The text restoreFileImage shows for a result 1..4; empty otherwise.
const char* imageErrorText(int code);

// Diagram files larger than this are refused before reading.
constexpr long long MaxDiagramFileBytes = 1999999;

// The image's size: the header and the RecordSize of every included element
// (all, or only the selected ones).
size_t imageSize(const Diagram& d, bool all);
// Writes the image into `out` (at least imageSize bytes), every record moved by (dx, dy).
void writeImage(const Diagram& d, bool all, int32_t dx, int32_t dy, std::span<uint8_t> out);

// Builds the image into `out` (resized, its capacity reused) and records the
// smallest anchor of the included elements as the diagram's minimum corner.
// False when the memory could not be had.
bool BuildImage(Diagram& d, bool all, int32_t dx, int32_t dy, std::vector<uint8_t>& out);

// Restores the elements of `image` into `d`: replacing its elements (and
// scroll origin) or merging them, moved by `offset` when given, else by the
// difference of the origins. Elements restored before an error stay. `end`
// receives the bytes used. Returns an ImageError.
int RestoreImage(Diagram& d, std::span<const uint8_t> image, bool replace, bool scroll, int selectState,
                 const DiagPoint* offset, size_t* end);
// A sub-block's inside: the image at the start of `rest`, which may go on
// with further records of the outer image. `used` receives its length.
int restoreNestedImage(Diagram& d, std::span<const uint8_t> rest, size_t& used);
// RestoreImage with the file's rules (replace and scroll unless merging,
// merged elements selected) and a box captioned `title` for an error.
int restoreFileImage(Diagram& d, bool merge, std::span<const uint8_t> image, const std::string& title,
                     size_t* end);

// Result codes of the file operations besides the image errors.
enum DiagramFileError : int {
    FileCantOpen = -1,
    FileSizeOutOfRange = -2,
    FileNoMemory = -3,
    FileReadFailed = -4,
    FileWriteFailed = -5
};

// Opens (replacing the diagram) or merges a ".sal" file. 0, a DiagramFileError
// or an ImageError; every failure but a missing file on open shows its box.
int ReadDiagramFile(Diagram& d, const std::string& path, bool merge);
// Writes the whole diagram (all) or the selected elements. The image is built
// first and written to a temporary file in the same directory that replaces
// the file only when complete, so a failure leaves the old file as it was.
int WriteDiagramFile(Diagram& d, const std::string& path, bool all);
