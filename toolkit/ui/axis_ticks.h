#pragma once
// The tick makers moved to the headless toolkit; this name stays for its users.
#include "toolkit/axis_ticks.h"
