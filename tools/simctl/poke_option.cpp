/*
 * Splits the option at its colon, equals sign and commas, and converts each piece with one strict
 * number parser. The outputs are filled in as the parse goes on, so after a false return they may
 * hold part of the option. "3:1000=1,0x10" gives slave 3, address 0x1000 and the words 1 and 16.
 */
#include "tools/simctl/poke_option.h"

#include <cerrno>
#include <cstdlib>

#include "tools/simctl/sim_engine.h"

namespace sim {

namespace {

bool parseUnsigned(const std::string& text, int base, unsigned long long limit, unsigned long long& out) {
    // strtoull would accept these itself, and would turn "-1" into a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    out = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && end != text.c_str() && *end == '\0' && out <= limit;
}

} // namespace

bool parsePokeOption(const std::string& text, int& slave, uint32_t& address, std::vector<uint32_t>& words) {
    const size_t colon = text.find(':');
    const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos) return false;
    unsigned long long v = 0;
    if (!parseUnsigned(text.substr(0, colon), 10, MaxSlaves - 1, v)) return false;
    slave = static_cast<int>(v);
    if (!parseUnsigned(text.substr(colon + 1, equals - colon - 1), 16, 0x0FFFFFFF, v)) return false;
    address = static_cast<uint32_t>(v);
    words.clear();
    size_t at = equals + 1;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // A trailing comma leaves an empty word, which is refused here.
        if (!parseUnsigned(word, 0, 0xFFFFFFFFull, v) || words.size() >= MaxPokeWords) return false;
        words.push_back(static_cast<uint32_t>(v));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

} // namespace sim
