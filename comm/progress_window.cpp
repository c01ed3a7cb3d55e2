/*
 * Holds one process-wide pointer to the registered window maker and opens windows through it; the
 * pointer is not owned, so the object must outlive its registration.
 */
#include "comm/progress_window.h"

#include <atomic>

namespace {
std::atomic<ProgressWindows*> registeredProgressWindows{nullptr};
} // namespace

void setProgressWindows(ProgressWindows* windows) {
    registeredProgressWindows.store(windows);
}

std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title, int32_t range, int width,
                                                   int height) {
    ProgressWindows* windows = registeredProgressWindows.load();
    return windows != nullptr ? windows->open(title, range, width, height) : nullptr;
}
