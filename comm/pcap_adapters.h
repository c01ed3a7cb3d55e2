#pragma once
// The network adapters the packet-capture library sees, for choosing the
// EtherCAT line's adapter: the library is loaded by its file name and only
// its listing functions are bound, so a machine without it just lists none.
#include <string>
#include <vector>

#include "comm/ecat_io.h"

struct PcapAdapterList {
    bool libraryLoaded = false; // false: the library (or a listing function) is missing
    std::string error;          // why the listing failed, when it did
    std::vector<EcatAdapter> adapters;
};

// Lists the adapters (name and description, as the library gives them).
// `libraryFile` null: the capture library's usual file.
PcapAdapterList listPcapAdapters(const char* libraryFile = nullptr);
