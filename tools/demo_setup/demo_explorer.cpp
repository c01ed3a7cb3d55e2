/*
 * Loads the saved explorer settings, replaces only their adapter network and writes the whole
 * record back.
 */
#include "tools/demo_setup/demo_explorer.h"

#include <arpa/inet.h>

#include "comm/net_explorer_core.h"
#include "platform/sys/raw_file.h"

bool writeDemoExplorerSettings(const std::string& file, std::string& error) {
    ExplorerSettings s;
    std::string old;
    // When the file cannot be read, the defaults of `s` stay, so a first run still writes a full
    // record.
    if (plat::readWholeFile(file, old, 4096))
        s = decodeExplorerSettings({reinterpret_cast<const uint8_t*>(old.data()), old.size()});
    s.adapterNet = htonl(INADDR_LOOPBACK);
    const std::vector<uint8_t> bytes = encodeExplorerSettings(s);
    if (plat::writeFileAtomic(file, std::string(bytes.begin(), bytes.end()), plat::AtLink::ReplaceTarget))
        return true;
    error = "cannot write " + file;
    return false;
}
