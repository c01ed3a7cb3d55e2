#pragma once
// Raw EtherCAT frames through the packet-capture library, loaded at run time
// by its file name: without it EtherCAT reports its error and everything
// else works. The handles live in the .cpp.
#include <memory>

#include "comm/ecat_io.h"

// The library's file name, as the missing-library texts give it.
extern const char* const PcapLibraryName;

// A frame I/O over the capture library; `libraryFile` replaces the library's
// file name (tests: a missing library).
std::unique_ptr<EcatFrameIo> makePcapFrameIo(const char* libraryFile = nullptr);
