/*
 * Brings windows forward; restoring changes just the show command of the current placement, and a
 * null window is ignored.
 */
#include "toolkit/ui/window_raise.h"

void restoreWindow(plat::Window* window) {
    if (window == nullptr) return;
    plat::WindowPlacement wp = window->placement();
    wp.showCmd = plat::SwShowNormal;
    window->setPlacement(wp);
    window->setForeground();
}

void bringToTop(plat::Window* window, int /*threadId*/) {
    if (window == nullptr) return;
    window->setForeground();
    restoreWindow(window);
}
