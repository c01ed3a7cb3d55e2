#pragma once
// simctl's "--poke SLAVE:ADDRESS=WORD,..." option: 32-bit words to seed at
// consecutive elements of a slave's memory from a hexadecimal address (with or
// without "0x"); each word hexadecimal with "0x", else decimal.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr size_t MaxPokeWords = 256;

// False for anything malformed: a slave outside 0-31, an address beyond 28
// bits, a word beyond 32 bits or signed, an empty word, more than 256 words.
bool parsePokeOption(const std::string& text, int& slave, uint32_t& address, std::vector<uint32_t>& words);

} // namespace sim
