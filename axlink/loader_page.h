#pragma once
// The library's loader windows (the program loaders, the controller-program
// window and the automatic load of every slave), run on its GUI thread:
// loadXnrSw's automatic load, openKslDialog's window, and the windows the
// compile workflow opens for a client. Windows need the GUI thread: without
// it none is opened.
class MXNR;

// Registers the page with the dispatcher and the library's openers with the
// driver (once at load; again does no harm).
void registerApiLoaderPage();
void unregisterApiLoaderPage();

// GUI thread: the object's auto-load window (null when none).
class SBOOT;
SBOOT* axlinkAutoLoadWindow(MXNR& object);
