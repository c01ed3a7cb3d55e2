/*
 * Loads the capture library at run time, binds its two listing functions by name and copies each
 * adapter's name and description into the result. The library is unloaded before each return that
 * follows a successful load, so the result holds its own strings and nothing that points into the
 * library.
 */
#include "comm/pcap_adapters.h"

#include <dlfcn.h>

#include <array>

#include "comm/link_pcap.h"

namespace {

// The library's adapter record, as far as the listing reads it.
struct PcapAdapterRecord {
    // The field order must match the library's own record, because the list is read directly from
    // memory the library filled.
    PcapAdapterRecord* next;
    char* name;
    char* description;
    void* addresses;
    unsigned flags;
};
using PcapFindAllDevs = int (*)(PcapAdapterRecord**, char*);
using PcapFreeAllDevs = void (*)(PcapAdapterRecord*);
constexpr size_t PcapAdaptersErrorBytes = 256;

} // namespace

PcapAdapterList listPcapAdapters(const char* libraryFile) {
    PcapAdapterList out;
    void* lib = dlopen(libraryFile != nullptr ? libraryFile : PcapLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* e = dlerror();
        out.error = e != nullptr ? e : "the library could not be loaded";
        return out;
    }
    auto findAll = reinterpret_cast<PcapFindAllDevs>(dlsym(lib, "pcap_findalldevs"));
    auto freeAll = reinterpret_cast<PcapFreeAllDevs>(dlsym(lib, "pcap_freealldevs"));
    if (findAll == nullptr || freeAll == nullptr) {
        out.error = "pcap_findalldevs or pcap_freealldevs missing";
        dlclose(lib);
        return out;
    }
    out.libraryLoaded = true;
    PcapAdapterRecord* all = nullptr;
    std::array<char, PcapAdaptersErrorBytes> err{};
    if (findAll(&all, err.data()) != 0) {
        out.error = err.data();
    } else {
        // The strings are copied before freeAll releases the list; a null name or description
        // becomes an empty string.
        for (const PcapAdapterRecord* d = all; d != nullptr; d = d->next)
            out.adapters.push_back(
                {d->name != nullptr ? d->name : "", d->description != nullptr ? d->description : ""});
        freeAll(all);
    }
    dlclose(lib);
    return out;
}
