#pragma once
// The ".bmm" bitmap font file: where it is found and how its bits are read.
// Drawing with the font is the window layer's (toolkit/ui/bmm_font.h).
//
// The file has no header: exactly w x h x 32 bytes, one bitmap 256 x w pixels
// wide and h high, rows top to bottom, each row 32 x w bytes, most significant
// bit leftmost; glyph k is pixel columns k x w .. k x w + w - 1. A 0 bit is
// ink, a 1 bit background.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The path a font file named `fileName` is read from: in the directory the
// "XNR_BMM" setting names when it is there, else the bare name (relative to the
// current directory) when that exists, else the installed program's own font
// when there is one, else the bare name.
std::string findBmmFontFile(const std::string& fileName);

// Reads the glyph strip of a font of w x h cells from `path` into `rows`: h
// rows of 32 x w bytes. A short file leaves the missing bytes 0, that is ink;
// bytes beyond the strip are ignored. False, with `rows` empty, when the file
// cannot be opened or read, or w or h is below 1.
bool readBmmFontFile(const std::string& path, int w, int h, std::vector<uint8_t>& rows);
