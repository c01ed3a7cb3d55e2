#pragma once
// The one-time set-up of the toolkit that every deliverable with windows runs
// before it draws: the screen size, the window classes "lbwin" (the drop-down
// lists) and "tercl" (the text windows), and the shared fonts (the 8 x 12
// bitmap font and Arial 15 pixels, weight 500). Safe to call from several
// threads and any number of times: the work is done under windowClassLock()
// and only what does not exist yet is made.
//
// The fonts draw through Qt, so the first call needs the GUI thread (or an
// application object made on it).

// Registers the classes and creates the shared fonts that do not exist yet.
void initToolkit();
// Frees the shared fonts (under the same lock); initToolkit makes them anew.
void releaseToolkitFonts();
// The primary screen size read by the first initToolkit (0 x 0 before).
void toolkitScreenSize(int& width, int& height);
