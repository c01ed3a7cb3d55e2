#pragma once
// The driver's progress windows as the toolkit's progress window (WinProgBar)
// centred on the first screen. The main program's network object registers
// them (setProgressWindows) when it is made.
#include "comm/progress_window.h"

class WinProgBarWindows final : public ProgressWindows {
  public:
    std::unique_ptr<ProgressWindow> open(const std::string& title, int32_t range, int width,
                                         int height) override;
};

// The one instance (process-wide, never destroyed before exit).
WinProgBarWindows& winProgBarWindows();
