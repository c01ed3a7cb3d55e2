#pragma once
// The library's own GUI thread: it creates the application object when the
// process has none and the hidden main window that receives the posted
// commands, and runs the message loop. Every window the library opens
// belongs to it.

#include "axlink/core/api_frame.h"

// On the thread that loads the library: when it is the main thread, the
// library ends (as its unload would) as that thread exits or returns from
// main, before any exit handler or static destructor runs. Later, an exit
// handler does it when the GUI thread first starts, for an exit on another
// thread.
void guardGuiThreadExit();
// Starts the thread once (or takes the one the library started for its
// windows) as the client's GUI thread; returns when its window exists (or the
// start failed).
void startGuiThread();
// The library's own start, on the first command that opens a window when the
// client asked for no GUI thread: the thread's queue, or null when it cannot
// start (also when there is no display to show windows on).
ApiCommandQueue* startWindowThread();
// Asks the thread to end and waits at most 6 s; when it does not end, says so
// in a box. Pending commands are completed either way.
void killGuiThread();
// True while the thread runs (a thread message 3024 ends it early).
bool guiThreadRunning();
