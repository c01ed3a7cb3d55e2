#pragma once
// The plot viewer as the main program sees it (headless): finding the viewer
// program. The viewer's library, grafvue_core, implements it.
#include "grafvue/core/viewer_program.h"
