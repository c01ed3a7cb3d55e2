#pragma once
// The application: its object, its event loop, the screens and the pointer.
#include <functional>
#include <optional>
#include <vector>

#include "platform/gui/bitmap.h"
#include "platform/gui/gui_types.h"

namespace plat {

// The application object: created on first use when the program made none.
void ensureGuiApp();
// A thread that runs the loop of a library's windows in a program that does
// not know of them: the application's shared caches are made on it at its
// start, so that an exit handler registered after this call (one that stops
// the thread) runs before they go, and emptied on it as its loop ends, since
// their timers belong to it and cannot be stopped from the exiting thread.
void makeGuiThreadCaches();
void releaseGuiThreadCaches();
void processEvents();
// Runs the event loop until `done` answers true or the time is up; returns done().
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop until `done` answers true. It is asked each time the
// loop has run what was pending and would wait, so it must be a condition
// the GUI thread changes (another thread's change goes unseen until an event
// comes); unlike processEventsUntil it costs nothing while the loop waits.
void runMessageLoopUntil(const std::function<bool()>& done);
int runMessageLoop();
void quitMessageLoop(int code);

// The monitors' rectangles, first the primary. Tests may inject a list
// (nullopt restores the real screens).
std::vector<Rect> screenRects();
void setScreenRects(std::optional<std::vector<Rect>> rects);
// The whole primary screen as it is shown (null when it cannot be read).
Bitmap grabScreen();
// Index of the monitor sharing the most area with `r`; -1 when none does.
int monitorFromRect(const Rect& r);

// Moves the mouse pointer to a screen point. The last point asked for stays
// readable (tests; platforms that cannot move the pointer still record it).
void setPointerPos(Point screen);
std::optional<Point> lastPointerPos();

} // namespace plat
