#pragma once
// The library's own GUI thread: it creates the application object when the
// process has none and the hidden main window that receives the posted
// commands, and runs the message loop. Every window the library opens
// belongs to it.

// Starts the thread once; returns when its window exists (or the start failed).
void startGuiThread();
// Asks the thread to end and waits at most 6 s; when it does not end, says so
// in a box. Pending commands are completed either way.
void killGuiThread();
// True while the thread runs (a thread message 3024 ends it early).
bool guiThreadRunning();
