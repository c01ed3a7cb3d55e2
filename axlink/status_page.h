#pragma once
// The driver's status window in the library: one per network object, on the
// library's GUI thread, titled as the program's ("(<program>) Com,9.79,
// QUORVEX") and made again where it was. A user's close ends it; the status
// export makes it again. While it is open the object's own relay to the GUI
// thread still hears the driver's posts.
#include "axlink/core/mxnr.h"

class COMST;

// Registers the page with the network objects (at load; again does no harm).
void registerApiStatusPage();
// The object's open window (tests), null when none.
COMST* axlinkStatusWindow(MXNR& object);
