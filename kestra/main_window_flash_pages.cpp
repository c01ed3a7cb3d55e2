// The open flash-page and loader windows follow the main window's slave
// changes: each re-reads the slave of its own slave field (a window in the
// middle of a write is left alone).
//
// GUI thread only.
#include "firmware/firmware_services.h"
#include "kestra/main_window.h"

void mywindow::refreshLoaders() {
    for (SBOOT* w : loaders_)
        if (w != nullptr && w->alive() && !w->operationRunning()) w->refreshSlave();
}
