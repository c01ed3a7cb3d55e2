// The driver object as a whole: construction, destruction, the database, the
// keeper's start and stop, the tool-program slots and the counters.
#include "comm/comhand.h"
#include "comm/comhand_ethernet.h"
#include "comm/comhand_relay.h"
#include "comm/ecat_link.h"
#include "comm/firmware_verify.h"
#include "comm/loader_windows.h"
#include "platform/sys/lock_file.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "comm/ksl_launch.h"
#include "comm/xnr_database.h"
#include "platform/sys/log.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"

namespace {
constexpr const char* ComhandTag = "comhand";
} // namespace

COMHAND::COMHAND(int mainProgram, const std::string& configFile, const std::string& dbDir,
                 const std::string& setupFile, const std::string& workDirFile)
    : mainProgram_(mainProgram), setupFile_(setupFile), workDirFile_(workDirFile), dbDir_(dbDir),
      configFile_(configFile) {
    loadComSetup(settingsFilePath(setupFile_), edited_);
    applyComSetup(edited_);
    lastAnswer_ = Clock::now();
    printlStore_->setInterpreter(std::make_unique<KSL_COM_INTERP>(this, program_invocation_short_name));
    loadNetworkDb(false);
    if (!db_) {
        plat::userPrompt().beep();
        plat::userPrompt().messageBox("Fail to create XNR data base object", "XNR: Fatal error",
                                      plat::MbOk | plat::MbIconError | plat::MbTopmost);
    }
}

COMHAND::~COMHAND() {
    // Its tool windows use this driver.
    loaderWindowsUi().driverGone(*this);
    closeLocalNet();
    closeCommunication();
    // A parameter-file thread ends on its own (with the link closed its
    // requests are refused at once); it uses this object until then.
    joinParamFileThreads();
    stopKeeper();
    // A thread that outlived its stop bound still uses this object: freeing it
    // under that thread would be worse than waiting for it.
    for (auto* thread : {&receiveThread_, &writeThread_, &keeper_})
        if (*thread && !(*thread)->done()) {
            logError(ComhandTag, "a driver thread still runs at release; waiting for it");
            (*thread)->joinFor(-1);
        }
    records_->stopAllThreads();
    // The editors and the compiler work on this driver's database.
    closeKslPrograms();
    if (logViewerSlot_.process.load() != 0) stopThread(logViewerSlot_, ToolCloseMessage);
    for (int slot = 0; slot < ComToolSlots; ++slot)
        killToolProcess(slot);
    // A running logger saves its log before the driver goes.
    stopHistory();
}

void COMHAND::applyComSetup(const ComSetupRecord& record) {
    std::lock_guard q(queueMutex_);
    active_ = record;
    commOn_.store(record.commEnabled != 0);
    localOn_.store(record.localEnabled != 0);
    rs485_.store(record.mode == ModeRs485);
    for (auto& l : latched_)
        l.store(0);
}

// ---- database ------------------------------------------------------------------------

void COMHAND::loadNetworkDb(bool reload) {
    // Built outside the locks, so traffic and lookups go on meanwhile; the swap
    // is atomic under both locks (queue first), and the load errors are shown
    // with no lock held.
    bool etherCat = false;
    {
        std::lock_guard q(queueMutex_);
        etherCat = ecatLink_ != nullptr;
        // The EtherCAT slaves changed: what waits fails, and the line is
        // scanned again before the database follows it.
        if (etherCat && notifyState() == 10) failPending(0, ComSlaveCount, 17);
    }
    // In EtherCAT mode the line's slave table takes the system file's place.
    const auto table = etherCat ? ecatSlaveTableForLoad(notifyState() == 10) : nullptr;
    auto fresh = table ? std::make_unique<XnrDataBase>(dbDir_, std::string("ethercat.xnr"), table->data())
                       : std::make_unique<XnrDataBase>(dbDir_, configFile_);
    fresh->showLoadErrors();
    std::unique_ptr<XnrDataBase> old;
    {
        std::lock_guard q(queueMutex_);
        std::lock_guard d(dbMutex_);
        old = std::move(db_);
        db_ = std::move(fresh);
    }
    ecatTakeClockRecords();
    postStatus(MsgStatusKind, StatDbErrors);
    resetMessageTracking(-1);
    if (reload) refreshSlaves(0, ComSlaveCount);
    records_->afterDatabaseLoad();
    // The tool programs read the database themselves: they load it again.
    if (reload) postToTools(ComToolReloadMessage, 0, 0);
    onIdle();
    onIdle();
    // The log carries the new slave table, so a viewer can decode what follows.
    historyLogSlaveTable(reload ? 1u : 0u);
    onNetworkDbLoaded();
    loaderWindowsUi().networkDbLoaded(*this, reload);
}

void COMHAND::selectDatabase(const std::string& dir, const std::string& configFile) {
    dbDir_ = dir;
    configFile_ = configFile;
    loadNetworkDb(false);
    if (remoteRelayOpen()) sendRemoteRequest(RelayRequestDb{configFile});
}

bool COMHAND::hasDatabase() const {
    std::lock_guard d(dbMutex_);
    return db_ != nullptr;
}

bool COMHAND::slaveName(int slave, std::string& name) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || db_->isBadSlave(slave)) return false;
    name = db_->slaves[slave].name;
    return true;
}

int COMHAND::predefinedAddress(int slave, int index, int32_t& address) const {
    std::lock_guard d(dbMutex_);
    address = XnrUndefinedAddress;
    if (!db_ || slave < 0 || slave >= ComSlaveCount || index < 0 || index >= XnrSystemVarCount) return -1;
    address = db_->sysVars[slave][index].address;
    return address == XnrUndefinedAddress ? -1 : 0;
}

bool COMHAND::extendedFrames(int slave) const {
    std::lock_guard d(dbMutex_);
    return db_ && slave >= 0 && slave < ComSlaveCount && db_->extendedFrames[slave] != 0;
}

int COMHAND::slaveCoreType(int slave) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || slave < 0 || slave >= ComSlaveCount) return 0;
    return db_->slaves[slave].coreType;
}

int COMHAND::stateWordCount(int slave) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || slave < 0 || slave >= ComSlaveCount) return 0;
    return db_->statusWordCount[slave];
}

bool COMHAND::slaveHasTaskVars(int slave) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || slave < 0 || slave >= ComSlaveCount) return false;
    const auto& v = db_->sysVars[slave];
    return v[SysPp].address != XnrUndefinedAddress && v[SysTaskSt].address != XnrUndefinedAddress &&
           v[SysTmask].address != XnrUndefinedAddress;
}

int COMHAND::checkSlaveSegments(int slave) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || db_->isBadSlave(slave)) return 0;
    for (int seg = 0; seg < XnrSegmentCount; ++seg)
        if (db_->segStart[slave][seg] > db_->segEnd[slave][seg]) return 0;
    return 1;
}

void COMHAND::loadDbFile(std::string& file) const {
    std::lock_guard d(dbMutex_);
    file.clear();
    if (!db_) return;
    std::string name;
    db_->systemFileName(name);
    file = db_->rootDir() + name;
}

// ---- keeper --------------------------------------------------------------------------

void COMHAND::startKeeper() {
    if (keeper_ && !keeper_->done()) return;
    keeperStop_.store(false);
    keeperWake_.reset();
    keeper_ = std::make_unique<plat::WorkerThread>();
    if (!keeper_->start([this] { return keeperBody(); })) keeper_.reset();
}

void COMHAND::stopKeeper() {
    if (!keeper_) return;
    keeperStop_.store(true);
    if (keeper_->stop([this] { keeperWake_.set(); }, ComThreadStopWaitMs, ComCloseWakeStepMs, "keeper"))
        keeper_.reset();
    else
        waitThreadEnd(keeper_, "keep gui thread", 0);
}

// ---- tool programs -------------------------------------------------------------------

int COMHAND::runToolProcess(const std::string& name, long argument) {
    const std::string program = name.empty() ? "WINTVO" : name.substr(0, ComToolNameChars);
    int slot = -1;
    for (int i = 0; i < ComToolSlots && slot < 0; ++i)
        if (strcasecmp(toolNames_[i].c_str(), program.c_str()) == 0) slot = i;
    for (int i = 0; i < ComToolSlots && slot < 0; ++i)
        if (toolSlots_[i].process.load() == 0) slot = i;
    if (slot < 0) return -1;
    toolNames_[slot] = program;
    // A tool reaches the controllers through this program's local relay; on
    // a remote station it goes to the station that owns them instead.
    if (!remoteRelayOpen()) openLocalNet();

    std::string root, systemFile;
    {
        std::lock_guard d(dbMutex_);
        if (db_) {
            root = db_->rootDir();
            db_->systemFileName(systemFile);
        }
    }
    const std::string dir = toolDirectory();
    std::string rootArg = root;
    for (char& c : rootArg)
        if (c == ' ') c = '*';
    // The program path may hold blanks: quote it for the argument splitter.
    const std::string line =
        "\"" + dir + program + "\" 1 " + rootArg + " " + systemFile + " " + std::to_string(argument);
    runProgram(line, nullptr, toolSlots_[slot], ComToolRunningMessage);
    return slot;
}

std::string COMHAND::toolDirectory() const {
    std::string dir;
    if (!readSetting("Environment", "TVO_PATH", dir)) {
        std::lock_guard d(dbMutex_);
        dir = (db_ ? db_->rootDir() : std::string()) + "toolswin/wintvo/";
    }
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}

void COMHAND::killToolProcess(int slot) {
    if (slot < 0 || slot >= ComToolSlots) return;
    if (toolSlots_[slot].process.load() != 0) stopThread(toolSlots_[slot], ToolCloseMessage);
}

void COMHAND::postToTools(uint32_t message, int64_t wParam, int64_t lParam) {
    for (const ProgramSlot& slot : toolSlots_)
        if (slot.process.load() != 0 && !plat::postThreadMessage(slot.threadId, message, wParam, lParam))
            logInfo(ComhandTag, "message %u to tool pid %d not delivered", message, slot.threadId);
}

// ---- counters and posts ------------------------------------------------------------------

void COMHAND::countStatus(int kind) {
    if (kind > 0 && kind < ComStatusKinds) statusCounts_[kind].fetch_add(1);
    postStatus(MsgStatusKind, kind);
}

uint32_t COMHAND::statusCount(int kind) const {
    return kind > 0 && kind < ComStatusKinds ? statusCounts_[kind].load() : 0;
}

void COMHAND::postStatus(uint32_t message, intptr_t parameter) {
    std::lock_guard s(statusSinkMutex_);
    if (statusSink_ != nullptr) statusSink_->postStatus(message, parameter);
}

void COMHAND::postLoggerCount(uint32_t count, bool wrapped) {
    std::lock_guard s(statusSinkMutex_);
    if (statusSink_ != nullptr) statusSink_->postLoggerCount(count, wrapped);
}

void COMHAND::resetStatusCounts() {
    for (auto& c : statusCounts_)
        c.store(0);
}

int COMHAND::modeName(std::string& text) const {
    const int32_t mode = setupField(&ComSetupRecord::mode);
    text = comModeName(mode);
    return mode;
}

int COMHAND::runningThreads() const {
    int n = 0;
    for (const auto* t : {receiveThread_.get(), writeThread_.get(), keeper_.get()})
        if (t != nullptr && t->started() && !t->done()) ++n;
    return n;
}

bool COMHAND::sleepMs(long ms) const {
    if (ms <= 0) return !closing_.isSet();
    return closing_.wait(ms) == plat::WaitResult::TimedOut;
}

// ---- virtual operations whose default is small ------------------------------------------

int COMHAND::readFrame(void*, long, bool) {
    return ComNotAvailable;
}

void COMHAND::reportError(int kind) {
    if (kind == 1) showMessage("Time out waiting to answer from XNR", "COMDRIVE::putwait", 1, 0, 0);
    if (kind == 2) showMessage("Fail to set Reciver Evnt", "COMDRIVE::combgmes", 1, 0, 0);
    logWarn(ComhandTag, "driver error kind %d", kind);
}

void COMHAND::onStateKind(uint8_t, int32_t) {}
void COMHAND::printToTerminals(const std::string&, int) {}
void COMHAND::onStateChanged(int, int) {}
void COMHAND::emptyHook() {}
void COMHAND::onStateReadFailed(int) {}
void COMHAND::onSlavesChanged() {
    notifyLoaders();
}
void COMHAND::onOpened() {
    notifyLoaders();
    records_->updateTitles();
    lastSlaveByte_.store(-1);
}
void COMHAND::notifyLoaders() {}
void COMHAND::showMessage(const std::string&, const std::string&, int, long, long) {}
void COMHAND::resume() {
    scanDivider_.store(1); // the boot-status scan goes on
    loaderWindowsUi().trafficResumed(*this);
    records_->resumeSessions();
}
void COMHAND::onStatusWords() {}
void COMHAND::onMessageCode(int) {}
void COMHAND::onLinkFailure(bool) {}

int COMHAND::waitIdle(int) {
    holdScanRequests(); // no boot-status scan request while the rings drain
    int turns = 0;
    int counts[ComSlaveCount];
    for (; turns < 100; ++turns) {
        pendingPerSlave(counts);
        int sum = 0;
        for (int c : counts)
            sum += c;
        if (sum == 0) break;
        sleepMs(5);
    }
    notifyLoaders();
    return turns;
}

void COMHAND::sendCommandVar(uint32_t value) {
    reportEvent_.reset();
    int32_t address;
    if (predefinedAddress(0, 34, address) != 0) return;
    ComFrame f{};
    buildWriteFrame(f, static_cast<uint32_t>(address), 0, value, extendedFrames(0), true);
    putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
}
