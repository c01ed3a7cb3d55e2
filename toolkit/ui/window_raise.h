#pragma once
// Bringing a window forward: the small functions that the window state base,
// the picture export and the window lists share.
#include "platform/gui/window.h"

// Shows the window in its normal state and makes it the foreground window.
void restoreWindow(plat::Window* window);
// Raises the window and restores it. The thread id is accepted for the
// callers' sake: input queues need no attaching here.
void bringToTop(plat::Window* window, int threadId);
