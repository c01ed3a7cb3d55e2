#pragma once
// The USB adapter through libusb-1.0, bound at run time: a machine without the
// library still runs (the link reports the missing file). The adapter is
// found by its vendor and product ids, read from the setting "USB_ADAPTER" as
// "VVVV:PPPP" (hexadecimal); without that setting no device is looked for.
//
// Records: hardware id "USB\VID_%04X&PID_%04X", path "usb:bus-port.port",
// friendly name = the product string, instance = bus x 256 + address.
// Reads are asynchronous bulk transfers completed by the backend's own event
// thread; hotplug events reach the sink through `toGui`, which runs them on
// the GUI thread.
#include <functional>
#include <memory>

#include "comm/usb_backend.h"

constexpr const char* UsbAdapterSetting = "USB_ADAPTER";
constexpr const char* UsbLibraryFile = "libusb-1.0.so.0";

// "VVVV:PPPP" into the two ids; false for anything else.
bool parseUsbAdapterId(const std::string& text, uint16_t& vendor, uint16_t& product);

// `toGui` hands a hotplug event to the GUI thread (empty: run at once).
// `library` names the file to load (tests give a missing one).
std::shared_ptr<UsbBackend> makeLibusbBackend(std::function<void(std::function<void()>)> toGui = {},
                                              const std::string& library = UsbLibraryFile);
