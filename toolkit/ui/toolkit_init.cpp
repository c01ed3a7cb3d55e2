/*
 * Prepares what windows need before they draw. Each function takes the window-class lock, so the
 * cached screen size, the registered classes and the shared fonts are set up by one thread at a
 * time.
 */
#include "toolkit/ui/toolkit_init.h"

#include <mutex>

#include "platform/gui/window.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/window_state.h"

namespace {

// Double clicks, a class device context, a global class.
constexpr uint32_t SharedClassStyle = 0x4048;
constexpr plat::Colorref ListBackground = 0x02FFF5E6;

int screenWidth = 0;
int screenHeight = 0;

void registerSharedClasses() {
    if (!plat::findWindowClass("lbwin")) {
        WndClassRecord record;
        plat::Brush brush;
        registerWndClassW(record, &brush, ListBackground, "lbwin", nullptr, 0, 0, SharedClassStyle);
    }
    if (!plat::findWindowClass("tercl")) {
        WndClassRecord record;
        registerWndClassW(record, SystemColorBrush, plat::ColorMenu, "tercl", nullptr, 0, 0,
                          SharedClassStyle);
    }
}

} // namespace

void initToolkit() {
    std::lock_guard g(windowClassLock());
    plat::ensureGuiApp();
    // A side of 0 counts as not read yet, so a start that found no screen tries again on the next
    // call.
    if (screenWidth == 0 || screenHeight == 0) getScreenSize(screenWidth, screenHeight);
    registerSharedClasses();
    createSharedFonts();
}

void releaseToolkitFonts() {
    std::lock_guard g(windowClassLock());
    freeSharedFonts();
}

void toolkitScreenSize(int& width, int& height) {
    // Under the lock both sides come from the same reading, not one from before it and one from
    // after.
    std::lock_guard g(windowClassLock());
    width = screenWidth;
    height = screenHeight;
}
