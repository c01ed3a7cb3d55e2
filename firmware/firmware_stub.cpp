// Stand-in for the firmware, flash and controller-program tools until they
// exist. No compile workflow runs, so no thread message is handled here and
// there is no compiler to close. The tool windows' create fails with one line
// in the message pane and a last error without OS text, so the caller's error
// box stays away. The helpers that need the firmware report that they cannot
// work rather than claim success.
#include "firmware/firmware_services.h"

#include "mainwin/service_notice.h"

namespace {

const char FirmwareCheckName[] = "Firmware verification";
const char SaveParamListName[] = "Save parameter list";
const char StateWinNoticeName[] = "State";
const char BseNoticeName[] = "RAM/flash parameters";
const char LoadFirmNameNotice[] = "Protected firmware name";
const char LoadIdNotice[] = "Id + baud rate + CAN + boot delay";
const char LoadIpNotice[] = "Ethernet setting";
const char TablesNotice[] = "Tables";

template <class W> void clearSlot(W** slot, W* self) {
    if (slot != nullptr && *slot == self) *slot = nullptr;
}

} // namespace

// ---- compile and load ---------------------------------------------------------------------
int handleCompilerMessage(const plat::ThreadMessage& /*message*/, XnrAnswerRouter* /*net*/) {
    return 0;
}

void closeCompiler() {}

// ---- helpers of the parameter window --------------------------------------------------------
int verifySlaveQuiet(int /*slave*/) {
    noticeNotAvailable(FirmwareCheckName);
    return -2;
}

void findInitSource(XnrInt* /*net*/, int /*slave*/, std::string& path) {
    path.clear();
}

int writeSaveParamList(const std::string& /*fileName*/, XnrInt* /*net*/, int /*slave*/, const std::string& /*versionVar*/) {
    noticeNotAvailable(SaveParamListName);
    return -1;
}

int readMainSourceName(std::string& mainSource, std::string& listPath, int /*slave*/, XnrInt* /*net*/) {
    mainSource.clear();
    listPath.clear();
    return 1;
}

// ---- BSE ------------------------------------------------------------------------------------
BSE::BSE(BSE** slot, XnrInt* /*net*/, GuiMainPar* /*parameterWindow*/, int /*slave*/) : slot_(slot) {}

BSE::~BSE() {
    destroy();
    clearSlot(slot_, this);
}

int BSE::create(plat::Window* /*parent*/, const std::string& /*className*/, uint32_t /*style*/, const plat::Rect& /*rect*/) {
    return reportServiceUnavailable(BseNoticeName);
}

void BSE::rebuildSlaveList() {}
void BSE::refresh() {}
int BSE::selectSlave(int /*slave*/) {
    return 0;
}

// ---- MEMDSP ---------------------------------------------------------------------------------
MEMDSP::MEMDSP(plat::Window* /*parent*/, XnrInt* /*net*/, GuiMainPar* /*parameterWindow*/) {}
MEMDSP::~MEMDSP() {
    destroy();
}

int MEMDSP::create(const std::string& /*windowClass*/, const std::string& /*className*/, const std::string& /*title*/,
                   uint32_t /*style*/, const plat::Rect& /*rect*/) {
    return reportServiceUnavailable(MemDspTitle);
}

void MEMDSP::refresh() {}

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

// ---- the flash-page and loader windows ---------------------------------------------------------
SBOOT::SBOOT(SBOOT** slot, XnrInt* net, int mode, const char* noticeName)
    : slot_(slot), net_(net), mode_(mode), noticeName_(noticeName) {}

SBOOT::~SBOOT() {
    destroy();
    clearSlot(slot_, this);
}

int SBOOT::create(const std::string& /*className*/, const std::string& title, uint32_t /*style*/,
                  const plat::Rect& /*rect*/) {
    return reportServiceUnavailable(title.empty() ? std::string(noticeName_) : title);
}

void SBOOT::refreshSlave() {}
void SBOOT::showModeState(SBOOT* /*window*/, int /*kind*/, int /*slaveByte*/, uint32_t /*value*/) {}

LOADFIRMNAME::LOADFIRMNAME(SBOOT** slot, XnrInt* net, int mode)
    : SBOOT(slot, net, mode, LoadFirmNameNotice) {}
LOADID::LOADID(SBOOT** slot, XnrInt* net, int mode) : SBOOT(slot, net, mode, LoadIdNotice) {}
LOADIP::LOADIP(SBOOT** slot, XnrInt* net, int mode) : SBOOT(slot, net, mode, LoadIpNotice) {}
PTB::PTB(SBOOT** slot, XnrInt* net, int mode) : SBOOT(slot, net, mode, TablesNotice) {}
FLASH::FLASH(SBOOT** slot, XnrInt* net, int mode) : SBOOT(slot, net, mode, FlashTitle) {}
