#pragma once
// simctl's "--ksl-image SLAVE:FILE": a controller-program image ("<base>.txt"
// as the compiler writes it: one hexadecimal 16-bit word a line, then its
// attribute line) put into the slave's flash as a load leaves it: the words
// in the cells from the KSL region's start, the attribute block (checksum,
// size in 16-bit words, date, name) at the region's end.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tools/simctl/slave_model.h"

namespace sim {

// "SLAVE:FILE"; false for a slave outside 0-31 or no file.
bool parseKslImageOption(const std::string& text, int& slave, std::string& path);

// Puts the image `text` into `cells` (the slave's flash cells). False, with
// `error` set, for a slave without flash (no "comclrpage": no boot
// firmware), a core type without a KSL region, a line that is no
// 16-bit hexadecimal word, a missing or bad attribute line, or an image
// larger than the region.
bool putKslImage(const SlaveSpec& spec, std::string_view text, std::map<uint32_t, uint16_t>& cells,
                 std::string& error);

} // namespace sim
