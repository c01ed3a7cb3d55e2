#pragma once
// Window classes: what windows created with a class name share. Apart from
// window.h so that a window's state (window_internal.h) can hold its class
// without standing on the window.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gui/dc.h"

namespace plat {

// A registered window class: the background the default erase paints.
struct WindowClass {
    std::string name;
    uint32_t style = 0;
    bool hasBackground = false;
    Brush background;
    std::string icon; // system or resource name; informational
    std::string cursor;
};
// Registers a class; returns its atom (from 0xC000 up), 0 when the name is
// empty or already registered. Callers serialise registration themselves.
uint16_t registerWindowClass(const WindowClass& wc);
std::optional<WindowClass> findWindowClass(const std::string& name);

} // namespace plat
