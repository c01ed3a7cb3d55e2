#pragma once
// fftrun's transform as the library runs it: an FFT window of its own in the
// compact mode (on the library's GUI thread; none before that thread runs),
// the viewer's transform with its 2 / n scaling.
#include "axlink/core/api_frame.h"

// The runner of ApiFftRun; registerApiFftRun() hands it to the dispatcher.
int axlinkFftRun(ApiFftRequest& request);
void registerApiFftRun();
