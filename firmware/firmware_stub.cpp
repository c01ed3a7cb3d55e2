// Stand-in for the firmware, flash and controller-program tools that do not
// exist yet (the compile workflow and the program loaders are in
// prog_compile.cpp and prog_windows.cpp). The tool windows' create fails with one line
// in the message pane and a last error without OS text, so the caller's error
// box stays away. The helpers that need the firmware report that they cannot
// work rather than claim success.
#include "firmware/firmware_services.h"

#include "comm/xnr_int.h"
#include "mainwin/service_notice.h"
#include "platform/sys/log.h"

namespace {

const char FirmwareStubTag[] = "firmware";
const char StateWinNoticeName[] = "State";

template <class W> void clearSlot(W** slot, W* self) {
    if (slot != nullptr && *slot == self) *slot = nullptr;
}

} // namespace

// ---- StateWin -------------------------------------------------------------------------------
StateWin::StateWin(plat::Window* /*parent*/, GuiMainPar* /*parameterWindow*/, XnrInt* /*net*/) {}
StateWin::~StateWin() {
    destroy();
}
bool StateWin::create(const plat::CreateParams& /*params*/) {
    return reportServiceUnavailable(StateWinNoticeName) != 0;
}
void StateWin::restoreState(const std::string& /*settingsFile*/) {}
void StateWin::update() {}
void StateWin::reload() {}
