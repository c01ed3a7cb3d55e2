#pragma once
// The common error boxes.
#include <string>

// Beeps and shows the operating system's text for the calling thread's last
// error in a box captioned `title`, with `flags` plus topmost and task-modal.
// Nothing is shown when the system has no text for the error.
void showOsError(const std::string& title, unsigned flags);

// Beeps and shows `text` in a box captioned "Error" with `flags` plus topmost.
void showErrorText(const std::string& text, unsigned flags);
