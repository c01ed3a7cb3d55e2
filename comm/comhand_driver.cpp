// The driver object as a whole: construction, destruction, the database, the
// keeper's start and stop, the tool-program slots and the counters.
#include "comm/comhand_ethernet.h"
#include "comm/comhand_internals.h"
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
// Sets the driver object up, takes it down and replaces the slave database its lookups read.
// Construction loads the setup before the database; destruction closes the links before it ends
// the threads and programs that still use the object. The lookups hold the database lock just long
// enough to copy a value out, and answer with a neutral value while there is no database. The rest
// runs the keeper thread and the tool programs, passes status counts to a sink, and gives the
// virtual operations their defaults.
constexpr const char* ComhandTag = "comhand";
} // namespace

// The driver passed in is still being constructed and its in_ pointer is not set yet, so the
// RecordSessions constructor must not call back into anything that uses in_.
COMHAND::Internals::Internals(COMHAND& driver, int program, const std::string& config, const std::string& dir,
                              const std::string& setup, const std::string& workDir)
    : mainProgram(program), setupFile(setup), workDirFile(workDir), dbDir(dir), configFile(config),
      records(std::make_unique<RecordSessions>(driver)) {}

// Here, where the relays' and the Ethernet session's types are whole.
COMHAND::Internals::~Internals() = default;

// Virtual calls made from here, the database load included, reach this class's own versions,
// because no derived part exists yet. A message shown during this first load therefore goes to the
// empty showMessage below.
COMHAND::COMHAND(int mainProgram, const std::string& configFile, const std::string& dbDir,
                 const std::string& setupFile, const std::string& workDirFile)
    : in_(std::make_unique<Internals>(*this, mainProgram, configFile, dbDir, setupFile, workDirFile)) {
    // The settings go into the edited record first; applyComSetup then copies it to the active
    // one, so later edits have no effect on the running driver until they are applied.
    loadComSetup(settingsFilePath(in_->setupFile), in_->edited);
    applyComSetup(in_->edited);
    in_->lastAnswer = Clock::now();
    in_->printlStore->setInterpreter(std::make_unique<KSL_COM_INTERP>(this, program_invocation_short_name));
    loadNetworkDb(false);
    if (!db_) {
        plat::userPrompt().beep();
        plat::userPrompt().messageBox("Fail to create XNR data base object", "XNR: Fatal error",
                                      plat::MbOk | plat::MbIconError | plat::MbTopmost);
    }
}

// The order matters: whatever can still call into the driver ends before the members it uses are
// freed. Derived overrides are already gone here, so a virtual call reaches this class's version.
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
    for (auto* thread : {&in_->receiveThread, &in_->writeThread, &in_->keeper})
        if (*thread && !(*thread)->done()) {
            logError(ComhandTag, "a driver thread still runs at release; waiting for it");
            (*thread)->joinFor(-1);
        }
    in_->records->stopAllThreads();
    // The editors and the compiler work on this driver's database.
    closeKslPrograms();
    // A process value of zero marks a free slot, so there is nothing to close.
    if (in_->logViewerSlot.process.load() != 0) stopThread(in_->logViewerSlot, ToolCloseMessage);
    for (int slot = 0; slot < ComToolSlots; ++slot)
        killToolProcess(slot);
    // A running logger saves its log before the driver goes.
    stopHistory();
}

// The switches are mirrored into atomics so that they can be tested without the queue lock.
// Clearing the latched errors gives each slave a fresh start under the new setup: onIdle probes
// just the slaves whose latch is set.
void COMHAND::applyComSetup(const ComSetupRecord& record) {
    std::lock_guard q(queueMutex_);
    in_->active = record;
    in_->commOn.store(record.commEnabled != 0);
    in_->localOn.store(record.localEnabled != 0);
    in_->rs485.store(record.mode == ModeRs485);
    for (auto& l : in_->latched)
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
        etherCat = in_->ecatLink != nullptr;
        // The EtherCAT slaves changed: what waits fails, and the line is
        // scanned again before the database follows it.
        if (etherCat && notifyState() == 10) failPending(0, ComSlaveCount, 17);
    }
    // In EtherCAT mode the line's slave table takes the system file's place.
    const auto table = etherCat ? ecatSlaveTableForLoad(notifyState() == 10) : nullptr;
    // The system file is also the fallback when EtherCAT mode yields no slave table.
    auto fresh = table ? std::make_unique<XnrDataBase>(in_->dbDir, std::string("ethercat.xnr"), table->data())
                       : std::make_unique<XnrDataBase>(in_->dbDir, in_->configFile);
    fresh->showLoadErrors();
    // Declared outside the locked block on purpose: the replaced database is destroyed when the
    // function returns, after both locks are released.
    std::unique_ptr<XnrDataBase> old;
    {
        std::lock_guard q(queueMutex_);
        std::lock_guard d(dbMutex_);
        old = std::move(db_);
        db_ = std::move(fresh);
    }
    ecatTakeClockRecords();
    // Posted directly instead of through countStatus, so the sink is told but no counter goes up.
    postStatus(MsgStatusKind, StatDbErrors);
    // With -1 the reset compares the database pointer with the one it last sized its arrays for.
    // The new object was allocated while the old one still existed, so the addresses differ and
    // the sizes are worked out again.
    resetMessageTracking(-1);
    if (reload) refreshSlaves(0, ComSlaveCount);
    in_->records->afterDatabaseLoad();
    // The tool programs read the database themselves: they load it again.
    if (reload) postToTools(ComToolReloadMessage, 0, 0);
    // One pass sends at most one boot-status scan request, and with a zero mainProgram it also
    // probes the latched slaves.
    onIdle();
    onIdle();
    // The log carries the new slave table, so a viewer can decode what follows.
    historyLogSlaveTable(reload ? 1u : 0u);
    onNetworkDbLoaded();
    loaderWindowsUi().networkDbLoaded(*this, reload);
}

// Both values are kept, so a later reload reads the same database. A remote station is told just
// the file name; the directory is a path on this machine.
void COMHAND::selectDatabase(const std::string& dir, const std::string& configFile) {
    in_->dbDir = dir;
    in_->configFile = configFile;
    loadNetworkDb(false);
    if (remoteRelayOpen()) sendRemoteRequest(RelayRequestDb{configFile});
}

bool COMHAND::hasDatabase() const {
    std::lock_guard d(dbMutex_);
    return db_ != nullptr;
}

// On false the caller's string is left as it was.
bool COMHAND::slaveName(int slave, std::string& name) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || db_->isBadSlave(slave)) return false;
    name = db_->slaves[slave].name;
    return true;
}

// The address is written even on failure, as XnrUndefinedAddress. A variable the slave does not
// define also gives -1, so a result of 0 means the address can be used.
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

// Zero for an unknown slave makes the push decoders take no items from its frames.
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

// A segment whose start equals its end passes; just a start beyond the end fails. Zero also stands
// for a missing database or a bad slave, so it does not prove that a segment is wrong.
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
    // The two parts are joined without a separator, so the root directory has to end with one.
    file = db_->rootDir() + name;
}

// ---- keeper --------------------------------------------------------------------------

void COMHAND::startKeeper() {
    // A running keeper is left alone, while one that has finished is replaced.
    if (in_->keeper && !in_->keeper->done()) return;
    // The stop flag is cleared before the thread starts; left over from an earlier stop, it would
    // end keeperBody before its first round.
    in_->keeperStop.store(false);
    in_->keeperWake.reset();
    in_->keeper = std::make_unique<plat::WorkerThread>();
    // After a failed start the pointer is empty again, so a later call can try anew.
    if (!in_->keeper->start([this] { return keeperBody(); })) in_->keeper.reset();
}

void COMHAND::stopKeeper() {
    if (!in_->keeper) return;
    // The flag goes up before the wake: keeperBody tests it after each wait, and woken too early
    // it would go round once more and sleep another period.
    in_->keeperStop.store(true);
    if (in_->keeper->stop([this] { in_->keeperWake.set(); }, ComThreadStopWaitMs, ComCloseWakeStepMs,
                          "keeper"))
        in_->keeper.reset();
    else
        waitThreadEnd(in_->keeper, "keep gui thread", 0);
}

// ---- tool programs -------------------------------------------------------------------

int COMHAND::runToolProcess(const std::string& name, long argument) {
    // The shortened name serves both as the slot's key and as the program file to start.
    const std::string program = name.empty() ? "WINTVO" : name.substr(0, ComToolNameChars);
    int slot = -1;
    // A name seen before gets its old slot back, whatever its case; otherwise the first slot
    // without a process is taken. With WINTVO running in slot 0 and the others free and unnamed,
    // "wintvo" gives 0 and a new name gives 1.
    for (int i = 0; i < ComToolSlots && slot < 0; ++i)
        if (strcasecmp(in_->toolNames[i].c_str(), program.c_str()) == 0) slot = i;
    for (int i = 0; i < ComToolSlots && slot < 0; ++i)
        if (in_->toolSlots[i].process.load() == 0) slot = i;
    // Every slot is held by a running program of another name.
    if (slot < 0) return -1;
    in_->toolNames[slot] = program;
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
    // The command line is split at blanks, so they are replaced to keep the path one argument:
    // "/data/my db/" becomes "/data/my*db/".
    std::string rootArg = root;
    for (char& c : rootArg)
        if (c == ' ') c = '*';
    // The program path may hold blanks: quote it for the argument splitter.
    const std::string line =
        "\"" + dir + program + "\" 1 " + rootArg + " " + systemFile + " " + std::to_string(argument);
    runProgram(line, nullptr, in_->toolSlots[slot], ComToolRunningMessage);
    return slot;
}

std::string COMHAND::toolDirectory() const {
    std::string dir;
    if (!readSetting("Environment", "TVO_PATH", dir)) {
        std::lock_guard d(dbMutex_);
        dir = (db_ ? db_->rootDir() : std::string()) + "toolswin/wintvo/";
    }
    // Callers append the program name directly. "/opt/tools" becomes "/opt/tools/", while an empty
    // directory stays empty and does not turn into the file system root.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}

void COMHAND::killToolProcess(int slot) {
    if (slot < 0 || slot >= ComToolSlots) return;
    if (in_->toolSlots[slot].process.load() != 0) stopThread(in_->toolSlots[slot], ToolCloseMessage);
}

// Posting does not wait for the tool to act, and a message that cannot be delivered is just
// logged.
void COMHAND::postToTools(uint32_t message, int64_t wParam, int64_t lParam) {
    for (const ProgramSlot& slot : in_->toolSlots)
        if (slot.process.load() != 0 && !plat::postThreadMessage(slot.threadId, message, wParam, lParam))
            logInfo(ComhandTag, "message %u to tool pid %d not delivered", message, slot.threadId);
}

// ---- counters and posts ------------------------------------------------------------------

void COMHAND::countStatus(int kind) {
    // A kind outside the table, zero included, is not counted but is still posted to the sink.
    if (kind > 0 && kind < ComStatusKinds) in_->statusCounts[kind].fetch_add(1);
    postStatus(MsgStatusKind, kind);
}

uint32_t COMHAND::statusCount(int kind) const {
    return kind > 0 && kind < ComStatusKinds ? in_->statusCounts[kind].load() : 0;
}

void COMHAND::postStatus(uint32_t message, intptr_t parameter) {
    // The mutex stays held during the call, so setStatusSink returns only once a post in progress
    // has left the old sink.
    std::lock_guard s(in_->statusSinkMutex);
    if (in_->statusSink != nullptr) in_->statusSink->postStatus(message, parameter);
}

void COMHAND::postLoggerCount(uint32_t count, bool wrapped) {
    std::lock_guard s(in_->statusSinkMutex);
    if (in_->statusSink != nullptr) in_->statusSink->postLoggerCount(count, wrapped);
}

void COMHAND::resetStatusCounts() {
    // The counters are cleared one by one, so a count arriving meanwhile may survive. The request
    // statistics are kept separately and stay as they are.
    for (auto& c : in_->statusCounts)
        c.store(0);
}

int COMHAND::modeName(std::string& text) const {
    const int32_t mode = setupField(&ComSetupRecord::mode);
    text = comModeName(mode);
    return mode;
}

int COMHAND::runningThreads() const {
    int n = 0;
    // Record threads and tool programs are not part of this number.
    for (const auto* t : {in_->receiveThread.get(), in_->writeThread.get(), in_->keeper.get()})
        if (t != nullptr && t->started() && !t->done()) ++n;
    return n;
}

// True means the full time passed, false that the driver is closing. With zero or a negative time
// it does not wait and just reports whether closing has begun.
bool COMHAND::sleepMs(long ms) const {
    if (ms <= 0) return !in_->closing.isSet();
    return in_->closing.wait(ms) == plat::WaitResult::TimedOut;
}

// ---- virtual operations whose default is small ------------------------------------------

int COMHAND::readFrame(void*, long, bool) {
    return ComNotAvailable;
}

void COMHAND::reportError(int kind) {
    if (kind == 1) showMessage("Time out waiting to answer from XNR", "COMDRIVE::putwait", 1, 0, 0);
    if (kind == 2) showMessage("Fail to set Reciver Evnt", "COMDRIVE::combgmes", 1, 0, 0);
    // Kinds other than 1 and 2 show no message and leave just this log line.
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
    in_->records->updateTitles();
    // Forgets the slave byte of the previous connection; -1 means that none has been recorded
    // since opening.
    in_->lastSlaveByte.store(-1);
}
void COMHAND::notifyLoaders() {}
void COMHAND::showMessage(const std::string&, const std::string&, int, long, long) {}
void COMHAND::resume() {
    // onIdle sends a scan request once its turn count reaches the divider, so 1 makes each pass
    // due, while the 0 set by holdScanRequests blocks them.
    in_->scanDivider.store(1); // the boot-status scan goes on
    loaderWindowsUi().trafficResumed(*this);
    in_->records->resumeSessions();
}
void COMHAND::onStatusWords() {}
void COMHAND::onMessageCode(int) {}
void COMHAND::onLinkFailure(bool) {}

// Returns the number of pauses taken: 3 if the fourth check finds nothing pending, 100 if requests
// were still pending at the last check, after about half a second. The scan stays held afterwards
// until resume.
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
        // Once the driver is closing this returns at once, so the remaining turns pass without
        // delay.
        sleepMs(5);
    }
    notifyLoaders();
    return turns;
}

void COMHAND::sendCommandVar(uint32_t value) {
    // Reset before the frame goes out, so that a report arriving right after it is not wiped. The
    // event is also cleared when slave 0 lacks the variable and nothing is sent.
    in_->reportEvent.reset();
    int32_t address;
    if (predefinedAddress(0, 34, address) != 0) return;
    ComFrame f{};
    buildWriteFrame(f, static_cast<uint32_t>(address), 0, value, extendedFrames(0), true);
    // Sent without the override, so it is refused while local communication is off; the caller is
    // not told.
    putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
}

// ---- small accessors -----------------------------------------------------------------

void COMHAND::setStatusSink(ComStatusSink* sink) {
    std::lock_guard s(in_->statusSinkMutex);
    in_->statusSink = sink;
}

void COMHAND::setMainProgram(int flag) {
    // Zero lets onIdle probe the slaves with a latched error; another value leaves that out.
    in_->mainProgram = flag;
}

int COMHAND::mainProgram() const {
    return in_->mainProgram;
}

int COMHAND::notifyState() const {
    return in_->notifyState.load();
}

void COMHAND::setNotifyState(int value) {
    in_->notifyState.store(value);
}

int COMHAND::lastAnswerSlaveByte() const {
    return in_->lastSlaveByte.load();
}

RequestStats& COMHAND::requestStats() {
    // This is the live object, not a copy, and it goes away with the driver.
    return in_->requestStats;
}

const RequestStats& COMHAND::requestStats() const {
    return in_->requestStats;
}

void COMHAND::countRequest(int kind, uint32_t amount) {
    in_->requestStats.countRequest(kind, amount);
}

uint64_t COMHAND::bytesSent() const {
    return in_->bytesSent.load();
}

uint64_t COMHAND::bytesReceived() const {
    return in_->bytesReceived.load();
}

RecordSessions& COMHAND::recordSessions() {
    return *in_->records;
}

RecordWindow* COMHAND::findRecordWindow(int id) const {
    return in_->records->findRecordWindow(id);
}

RecordWindow* COMHAND::openRecordWindow(uintptr_t parent, bool show, int session) {
    return in_->records->openRecordWindow(parent, show, session);
}

RecordTable* COMHAND::openRecordTable(uintptr_t parent, int argument) {
    return in_->records->openRecordTable(parent, argument);
}

void COMHAND::closeRecordSessions() {
    in_->records->closeRecordSessions();
}

bool COMHAND::startRecordThread(int session) {
    return in_->records->startRecordThread(session);
}

void COMHAND::stopRecordThread(int session) {
    in_->records->stopRecordThread(session);
}

PrintlMsgStore& COMHAND::printlStore() {
    return *in_->printlStore;
}
