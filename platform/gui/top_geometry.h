#pragma once
// Where the top-level windows go. A top-level window's rectangle is its frame
// rectangle, title bar and borders included, as the program reads it back
// and stores it; a rectangle given to a window is kept on the screen, so its
// title bar can always be taken with the mouse.
//
// A window manager's frame is known only once a window shows. Until then the
// frame last seen around a window of this program stands in; a window placed
// without knowing its frame is put right when it first shows (its client
// size kept, its frame moved to where it was asked for and onto the screen).
//
// On a platform without a window system (offscreen) the frame is the one Qt
// reports (the platform may emulate one) and rectangles are kept as given.
#include "platform/gui/gui_types.h"

class QWidget;

namespace plat {

// The frame rectangle of a top-level widget, on the screen.
Rect topFrameRect(const QWidget* w);
// The same for the widget's normal (not minimised or maximised) geometry.
Rect topNormalFrameRect(const QWidget* w);
// Places a top-level widget so that its frame takes `r`, kept on the screen.
void placeTopLevel(QWidget* w, const Rect& r);
// A window manager keeps a window no smaller than its minimum size; without
// one the window system hands on any size another client sets. Called as a
// top-level widget hears of its new size: one below its minimum is put to the
// minimum at once (true: the widget has heard of that size meanwhile, the
// smaller one is not to be laid out).
bool keepMinimumSize(QWidget* w);
// A widget that takes over another's place as the top-level (a frame host)
// also takes over what was left to put right when it shows.
void handOverPlacement(QWidget* from, QWidget* to);

} // namespace plat
