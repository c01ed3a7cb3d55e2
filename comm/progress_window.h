#pragma once
// The progress windows of long operations that run on the GUI thread: saving
// the history log, reading and writing an EtherCAT EEPROM. The windows live
// above this library: the program registers them through setProgressWindows.
// Without a registration the operations show nothing.
//
// GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

// One open progress window; destroying it closes the window.
class ProgressWindow {
  public:
    virtual ~ProgressWindow() = default;
    // Shows `value` of the window's range.
    virtual void step(int32_t value) = 0;
};

class ProgressWindows {
  public:
    virtual ~ProgressWindows() = default;
    // A top-most window of `width` x `height` pixels centred on the screen,
    // titled `title`, for the values 0 to `range`; null when none could be made.
    virtual std::unique_ptr<ProgressWindow> open(const std::string& title, int32_t range, int width,
                                                 int height) = 0;
};

// Null restores the headless default.
void setProgressWindows(ProgressWindows* windows);
// The registered windows' open; null without a registration.
std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title, int32_t range, int width,
                                                   int height);
