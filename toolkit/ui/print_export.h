#pragma once
// Printing a window's picture, saving it as a ".bmp" file, choosing files and
// directories.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"

// A packed device-independent bitmap: the 40-byte information header, the
// colour table and the pixel rows (bottom-up, each padded to 4 bytes).
using Dib = std::vector<uint8_t>;

constexpr size_t DibInfoHeaderSize = 40;
constexpr size_t BmpFileHeaderSize = 14;

// saveDibFile results.
enum : int { DibSaved = 0, DibNotLockable = 3, DibFileFailed = 4, DibMissing = 20 };

// Bits per pixel of the DIB for a bitmap of planes x bits: below 2 -> 1, up to
// 4 -> 4, up to 8 -> 8, above -> 24.
int dibBitCount(int planesTimesBits);

// The bitmap as an uncompressed DIB: 1 bit per pixel with a black-and-white
// colour table for a monochrome bitmap, 24 bits without a table for colour.
// nullopt for a null bitmap.
std::optional<Dib> bitmapToDib(const plat::Bitmap& bitmap);

// Writes the ".bmp" file: the 14-byte file header, then the DIB. The image
// size is taken from the header for run-length compressed DIBs and computed
// (and stored into the header) otherwise. Returns DibSaved, DibMissing (null
// or empty), DibNotLockable (the block is shorter than its header says),
// DibFileFailed (no 40-byte header, or the file cannot be created or written).
int saveDibFile(Dib* dib, const std::string& fileName);

// Saves the picture of `window` (redrawn first), else of `dc` at (0, 0) with
// the given size, else of the whole screen. Failures are shown in a box.
// Returns the saveDibFile result.
int saveWindowImage(const std::string& fileName, plat::Window* window, plat::Dc* dc, int width, int height);

// Asks for a ".bmp" file name and saves the window's picture there.
void saveWindowBitmap(plat::Window* window);

// Asks for a printer (or a PDF file) and prints the window's picture on one
// page, scaled from screen to printer resolution. Failures are shown as the
// common error box.
void printWindow(plat::Window* window);

// An open dialog; on OK the full path goes to `path` and the result is true.
bool openFileDialog(const std::string& filter, const std::string& defaultExt, std::string& path);

// The user picks any file of a directory; on OK `path` becomes that file's
// directory (no trailing separator). Returns plat::IdOk or plat::IdCancel;
// a cancelled dialog leaves `path` unchanged.
int selectDirectory(std::string& path);
