#pragma once
// The protected firmware-name page as the library runs it for loadFirmName:
// one window per network object on the library's GUI thread (none before
// that thread runs), closed after a write that succeeded, and closed with
// its object.
#include "axlink/core/api_frame.h"

int axlinkWriteFirmName(MXNR& object, const ApiFirmNameRequest& request);
void axlinkCloseFirmNameWindows(MXNR& object);
void registerApiFirmNamePage();
// The object's open window (tests), null when none.
class SBOOT;
SBOOT* axlinkFirmNameWindow(MXNR& object);
