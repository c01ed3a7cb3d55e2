// Stand-in for the firmware, flash and controller-program tools until they
// exist. The compiler and editor slots are the driver's (comm/ksl_launch.h):
// their messages are checked against the started processes here, and what
// the compiler reports is only noticed, since the loader windows are missing. The tool windows' create fails with one line
// in the message pane and a last error without OS text, so the caller's error
// box stays away. The helpers that need the firmware report that they cannot
// work rather than claim success.
#include "firmware/firmware_services.h"

#include "comm/ksl_launch.h"
#include "comm/xnr_int.h"
#include "mainwin/service_notice.h"
#include "platform/sys/log.h"

namespace {

const char FirmwareStubTag[] = "firmware";
const char CompileLoadName[] = "Compile and load";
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
// Messages of the compile workflow count only from the programs this process
// started: the compiler's (2024, 2040, 2041) from the running compiler, an
// editor's end (2032) from that slave's editor. Anything else is dropped.
int handleCompilerMessage(const plat::ThreadMessage& message, XnrInt* /*net*/) {
    if (message.msg != MsgShowSourceLine && message.msg != MsgLoadAfterCompile &&
        message.msg != MsgCompileRunEnded && message.msg != MsgEditorClosed)
        return 0;
    const int source = kslMessageSource(message.senderPid);
    if (message.msg == MsgEditorClosed && source >= 0 && source < KslSlaves) {
        resetKslSourceSlot(source);
        return 1;
    }
    if (message.msg != MsgEditorClosed && source == KslSlaves) {
        // The loader and source windows that act on the compiler's report are not here yet.
        noticeNotAvailable(CompileLoadName);
        return 1;
    }
    logInfo(FirmwareStubTag, "message %u from pid %d dropped: not a program this process started", message.msg,
            message.senderPid);
    return 1;
}

void closeCompiler() {
    closeKslCompiler();
}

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

int readMainSourceName(std::string& mainSource, std::string& listPath, int slave, XnrInt* net) {
    mainSource.clear();
    listPath.clear();
    return net == nullptr ? 1 : readKslMainSource(*net, slave, mainSource, listPath);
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

// ---- the flash-page windows ------------------------------------------------------------------
namespace {
int flashPageUnavailable(const std::string& title, const char* notice) {
    return reportServiceUnavailable(title.empty() ? std::string(notice) : title);
}
} // namespace

#define KESTRA_FLASH_PAGE_STUB(Name, Notice)                                                                  \
    Name::Name(SBOOT** slot, XnrInt* net, int /*mode*/) : SBOOT(0, LoaderBackground, net, slot) {}          \
    int Name::create(const std::string& /*className*/, const std::string& title, uint32_t /*style*/,       \
                     const plat::Rect& /*rect*/) {                                                          \
        return flashPageUnavailable(title, Notice);                                                         \
    }
KESTRA_FLASH_PAGE_STUB(LOADFIRMNAME, LoadFirmNameNotice)
KESTRA_FLASH_PAGE_STUB(LOADID, LoadIdNotice)
KESTRA_FLASH_PAGE_STUB(LOADIP, LoadIpNotice)
KESTRA_FLASH_PAGE_STUB(PTB, TablesNotice)
KESTRA_FLASH_PAGE_STUB(FLASH, FlashTitle)
#undef KESTRA_FLASH_PAGE_STUB
