#pragma once
// The library's frequency analyser (one per network object on the library's
// GUI thread, none before that thread runs, closed with its object) that the
// frequency exports drive, and session 0's record window with the recorder
// calls of the exports. (The text window: text_window_page.h.)
//
// A user's close only hides the analyser: the exports keep using it until
// its object goes.
#include <functional>

#include "axlink/core/api_frame.h"

class FreqAnal;

// Registers the page with the dispatcher, the record windows with the
// driver and the plot viewer's lookup for their "Graph" (once at load; again
// does no harm).
void registerApiWindowsPage();

// GUI thread: the object's analyser, made (hidden) when missing; show 1
// restores it and brings it forward, 0 hides it.
void axlinkOpenFreqAnal(MXNR& object, int show);

// Any thread: runs `f` with the object's analyser (held open meanwhile); -1
// when the object has none.
int axlinkWithFreqAnal(MXNR& object, const std::function<int(FreqAnal&)>& f);
// The columns of the analyser's last curve (frequency, gain, gain dB, phase,
// phase deg) for FreqGetData: 0; -1 no analyser, -2 no curve, -3 a range
// outside 0 <= first < last <= points, -4 column above 4, -5 no values.
// values[i] gets point i for first <= i < last (never past `last`, so an
// array of `last` values is enough); count = the curve's points.
int axlinkFreqCurveColumn(MXNR& object, double* values, int first, int last, int* count, int column);
