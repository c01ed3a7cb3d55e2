#pragma once
// The communication driver: one object per controller network. It owns the
// active link and its threads, the 32 per-slave request rings, the XNR
// database and the ten tool-program slots.
//
// Every request passes through putwait(), which checks it against the link's
// state and records it in its slave's ring with what to do with the answer;
// the receive loop completes the entry when the answer comes (copies it,
// stores the link code, sets the event). Waited transactions (comTransaction)
// sit on top: at most 8 in flight, retried up to the setup's "Try Again", with
// a per-slave latched error. How the threads, queues and locks work together
// is told beside the driver's state, in comhand_internals.h, which only the
// driver's own sources include.
//
// Window messages go through a ComStatusSink that the status window
// implements; the driver holds no window.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "comm/com_error_text.h"
#include "comm/com_setup_record.h"
#include "comm/comm_constants.h"
#include "comm/ecat_io.h"
#include "comm/frames.h"
#include "comm/relay_protocol.h"
#include "platform/sys/event.h"

class XnrDataBase;
struct XnrSlaveEntry;
class EcatLink;
class EternetCore;
class LocalNetCore;
class RemoteNetCore;
class SocketTerminalCore;
class MySocket;
struct ClientPortEntry;
class TermOutput;
class EtcMaster;
class Link;
namespace plat {
class LockFile;
}
struct FirmwareAttributes;
struct FirmwareCheckResult;
class FirmwareVerifyUi;
struct FirmwareFileRecord;
class ComProgress;
class ComStatusSink;
class BootStatusListener;
class SessionScanHost;
struct ComExtraData;
struct ComRequest;
struct USSerInfo;
struct HisParamRecord;
struct HistoryHeaderInfo;
class HistoryRing;
class RequestStats;
class PrintlMsgStore;
class RecordSessions;
class RecordWindow;
class RecordTable;
struct ProgramSlot;

class COMHAND : public SlaveNameSource {
  public:
    using Clock = std::chrono::steady_clock;

    // Loads "setupFile" over the setup defaults and the XNR database from
    // `dbDir`/`configFile` (empty: the database's own defaults). Opens nothing.
    // The owner closes the link (closeCommunication) before destroying the
    // object, and a subclass in its own destructor: the receive thread calls
    // the virtual operations until the link is closed.
    COMHAND(int mainProgram, const std::string& configFile, const std::string& dbDir,
            const std::string& setupFile, const std::string& workDirFile);
    virtual ~COMHAND();
    COMHAND(const COMHAND&) = delete;
    COMHAND& operator=(const COMHAND&) = delete;

    // ---- the object as a whole ----------------------------------------------------
    // The status window, or null; taken under the post lock, so no thread
    // posts to a window that has gone.
    void setStatusSink(ComStatusSink* sink);
    void setMainProgram(int flag);
    int mainProgram() const;
    void startKeeper();
    void stopKeeper();
    // Rebuilds the database from the current directory and file; its load errors
    // are shown after the locks are released.
    void loadNetworkDb(bool reload);
    void selectDatabase(const std::string& dir, const std::string& configFile);
    // Tool programs: the slot used (0-9), or -1 when all ten are busy.
    int runToolProcess(const std::string& name, long argument);
    void killToolProcess(int slot);
    // Posts a thread message to every running tool program (GUI thread).
    void postToTools(uint32_t message, int64_t wParam, int64_t lParam);
    bool slaveName(int slave, std::string& name) const override;

    // ---- link (open/close) ----------------------------------------------------------
    // Opens the link of the setup record's mode; nothing when one is open.
    // 0, or ComNotAvailable for media that are not available.
    int openCommunication();
    // The same over a link made by the caller (tests, in-process peers); the
    // setup record's mode still says RS485 or not.
    int openCommunication(std::unique_ptr<Link> link);
    void closeCommunication();
    bool isOpen() const;
    // The next session start scans on a worker and reports to `host` (null:
    // on the caller's thread, before the open returns). Opening thread only.
    void setSessionScanHost(SessionScanHost* host);
    // A session start's scan has begun and its rest has not run yet.
    bool sessionScanPending() const;
    // The scan itself still runs (waits for the slaves). Opening thread only.
    bool sessionScanRunning() const;
    // Opening thread, after the host's scanEnded: waits for the worker's end
    // and runs the rest of the session start.
    void finishSessionScan();
    // Requests can go out now: the link is open and switched on, and its
    // medium is there (an open USB link without its adapter is not ready,
    // and putwait refuses with 159 until the adapter arrives).
    bool linkReady() const;
    // The system ids of the threads that take the slaves' answers in (the
    // receive loop, and a network link's reader): work that must keep pace
    // with a slave raises them with its own thread.
    std::vector<long> receiveThreadIds() const;
    // EtherCAT (mode 4): where the master's frames go; null gives the
    // capture library. Set before opening.
    void setEcatFrameIoFactory(std::function<std::unique_ptr<EcatFrameIo>()> factory);
    // USB (mode 5): builds the started USB link (and its window) when the
    // link opens; without one, or when it gives none, mode 5 is refused
    // with 159. Set before opening.
    void setUsbLinkFactory(std::function<std::unique_ptr<Link>()> factory);
    // The EtherCAT sync request: 119 without master, 31 for a slave number
    // of 32 or more, else the master's result.
    int sendEcatSync(uint32_t value, int slave);
    // Initialises the EtherCAT line again ("Reconnect"): the master's result,
    // or 119 without master.
    int reinitEtherCat();
    // The open link's medium failed (a read failed outright, e.g. the port
    // vanished): it counts as closed for opening, which then reopens it,
    // until a frame arrives again.
    bool linkFailed() const;
    // Switches "ON"/"OFF": switching off first drains the rings (bounded).
    // With `refresh` an open setup window shows the record again.
    void toggleCommunication(bool refresh);
    // The name of the active record's mode ("RS485", "RS232/USB", ...); the mode.
    // Kept in the driver's operation set for its users; nothing here calls it.
    int modeName(std::string& text) const;
    void purge(int firstSlave, int endSlave);

    // ---- Ethernet link (comhand_ethernet.cpp) -------------------------------------------
    // (Re)connects the Ethernet socket with the active record's values: TCP,
    // or UDP after the handshake on port 30718 unless the port is 10001.
    // 0, or ComNoEthernet when the socket is not usable.
    int openSocket();
    // A new Ethernet target; reconnects when the link is open.
    void connectEthernet(const std::string& ip, int port, int localPort, int protocol, int flag);
    // Ends the Ethernet connection (UDP: the close request first, with the
    // slave's flag); without `close` a UDP link stays open.
    void disconnectSocket(int flag, int close);
    EternetCore* ethernetTerminal() const;
    MySocket* ethernetSocket() const;
    // Where the Ethernet terminal's lines go while it has no window (the
    // window, once created, takes over through EternetCore::setOutput).
    void setEthernetOutput(TermOutput* out);
    // The wait for each UDP handshake answer (tests shorten it).
    void setUdpTryWaitMs(int ms);

    // ---- network relays (comhand_relay.cpp) -----------------------------------------------
    // The local relay: a server through which other copies of the program
    // reach this driver's controllers. Brings an existing one forward (its
    // window), else creates it (lines to `setRelayOutput`'s output).
    void createLocalNet(bool loadState);
    // createLocalNet, then listens on `port` (negative: the port the network
    // setup dialog last used, "socdlg.sav", 4000 without it); 0 or
    // ComNotAvailable when it cannot listen.
    int openLocalNet(int port = -1);
    // The client role of the local relay has nowhere to put what it
    // receives: refused with a message box, no socket is opened.
    int connectLocalNet();
    void closeLocalNet();
    // The remote relay: this driver's link becomes a connection to the local
    // relay of another copy at host:port. 0, or ComNoRemote when it could
    // not connect (the relay stays and reconnects).
    int openRemoteNet(const std::string& host, int port);
    // At start-up in a mode other than 0: the target the network setup
    // dialog last used ("socdlg.sav"), loopback and port 4000 without it.
    int startRemoteNet();
    void closeRemoteNet();
    // Sends the relay error answer to local-relay client `clientId`; with an
    // `asker` (a connection's serial) only while that connection holds the slot.
    void sendRelayError(uint32_t code, int clientId, uint8_t slaveByte, uint8_t tag, uint64_t asker = 0);
    LocalNetCore* localNet() const;
    RemoteNetCore* remoteNet() const;
    MySocket* localNetSocket() const;
    MySocket* remoteNetSocket() const;
    bool remoteRelayOpen() const;
    // Requests go through the remote relay: its server proved itself and the
    // driver has taken the link as connected (after the terminal's verified()).
    bool remoteRelayConnected() const;
    // The setup the local side last sent (sub-code 1).
    ComSetupRecord relaySetup() const;
    // Where the relays' terminal lines go while they have no window.
    void setRelayOutput(TermOutput* out);
    // The active setup to every verified client of the local relay (sub-code 1).
    void sendSetupToRelayClients();
    // A request of the remote side (sub-codes 2 to 6), to the local side.
    void sendRemoteRequest(const RelayRequest& request);
    // The accepted clients of the local (or remote) relay's socket into
    // `entries` (SocketClientSlots of them, may be null), in id order; their
    // number, 0 without that relay.
    int relayClients(bool local, ClientPortEntry* entries) const;
    // Client `id` of that relay becomes its send target (nothing when the
    // relay or the client is gone). GUI thread.
    void pickRelayClient(bool local, int id);
    // The relays' terminals as they come and go (GUI thread); headless none.
    virtual void relayTerminalOpened(SocketTerminalCore& terminal, bool local) {
        (void)terminal, (void)local;
    }
    virtual void relayTerminalClosing(SocketTerminalCore& terminal, bool local) {
        (void)terminal, (void)local;
    }

    // ---- setup ------------------------------------------------------------------------
    // The active record; change it only while the link is closed.
    const ComSetupRecord& activeSetup() const;
    // A copy of the active setup taken under the queue lock (any thread).
    ComSetupRecord activeSetupCopy() const;
    // One field of the active setup, read under the queue lock: a setup
    // applied from the window may be replacing the record meanwhile.
    int32_t setupField(int32_t ComSetupRecord::*field) const;
    // Takes the record as the active one and nothing else (start-up, tests).
    void applyComSetup(const ComSetupRecord& record);
    // Applies a record from the setup window: how = 1 sends it to the remote
    // side instead; -1 applies without saving; other values save it first.
    // The link is reopened only when a field it was opened with changed (or
    // it is closed); other changes take effect in place.
    void applyComSetup(const ComSetupRecord& record, int how);
    // Writes the record to the setup file; false after showing the failure.
    bool saveComSetup(const ComSetupRecord& record);
    // The communication setup windows (local and remote form): where
    // postToSetupWindow sends; the window forgets itself when it goes.
    // Taken under the post lock, so no thread posts to a window that has gone.
    void setSetupWindow(ComStatusSink* window, bool remote);
    void forgetSetupWindow(bool remote) { setSetupWindow(nullptr, remote); }
    // Message 4024 first clears the message-number tracking of every slave.
    void postToSetupWindow(uint32_t message, intptr_t parameter, bool remote);
    bool commEnabled() const;

    // ---- requests ---------------------------------------------------------------------
    // 0 (queued or sent) or a refusal code (153-159, 151, 152, 502).
    int putwait(const ComFrame& frame, uint32_t user, uint32_t mode, std::span<uint8_t> answer, int* status,
                plat::Event* event, bool override, bool batch, const ComExtraData* extra = nullptr,
                uint64_t asker = 0);
    // 0 when the request ran (outcome in `status`, answer in `answer`), or a
    // refusal of putwait.
    int comTransaction(const ComFrame& frame, uint32_t mode, int& status, std::span<uint8_t> answer);
    void cancelRequests(const plat::Event* event);
    int pendingInRange(uint32_t low, uint32_t high, int slave) const;
    int totalPendingInRange(uint32_t low, uint32_t high, int firstSlave, int endSlave) const;
    int maxPendingInRange(uint32_t low, uint32_t high, int firstSlave, int endSlave) const;
    int pendingOfMode(uint32_t mode) const;
    void pendingPerSlave(int (&out)[ComSlaveCount]) const;
    int latchedError(int slave) const;
    void clearLatchedErrors();

    // ---- variables, states, functions (results: ComErrorCode) --------------------------
    int readVarAtAddress(int slave, uint32_t address, uint32_t& value, uint8_t* status = nullptr);
    int readVar64(int slave, uint32_t address, uint32_t (&words)[2], uint8_t* status = nullptr);
    int readVarDouble(int slave, uint32_t address, double& value, uint8_t* status = nullptr);
    int writeVarAtAddress(int slave, uint32_t address, uint32_t value, uint8_t* status = nullptr);
    int writeVar64(int slave, uint32_t address, const uint32_t (&words)[2], uint8_t* status = nullptr);
    int writeVarDouble(int slave, uint32_t address, double value, uint8_t* status = nullptr);
    int readVarByIndex(int slave, int index, int offset, uint32_t& value, uint8_t* status = nullptr);
    int writeVarByIndex(int slave, int index, int offset, uint32_t value, uint8_t* status = nullptr);
    int readVarDoubleByIndex(int slave, int index, int offset, double& value, uint8_t* status = nullptr);
    // The queued forms below are kept in the driver's operation set for its
    // users (sendWriteByIndex has callers; the other two none here yet).
    int sendReadByIndex(int slave, int index, int offset, uint32_t user);
    int sendWriteByIndex(int slave, int index, int offset, uint32_t value);
    int sendWrite16ByIndex(int slave, int index, int offset, uint16_t value);
    int readVarByName(int slave, const std::string& name, uint32_t& value, int& type,
                      uint8_t* status = nullptr);
    int writeVarByName(int slave, const std::string& name, uint32_t value, uint8_t* status = nullptr);
    int writeVarFromText(int slave, const std::string& name, const std::string& text,
                         uint8_t* status = nullptr);
    int readVarsByAddress(ComFrame& frame, int slave, const uint32_t* addresses, int count, uint8_t* sizes,
                          int& total);
    int readVarList(int slave, const std::string& names, std::span<uint64_t> values, uint8_t* sizes,
                    uint8_t* status = nullptr);
    int setState(int slave, int state, int value, uint8_t* status = nullptr);
    int runFunction(ComFrame& frame, uint8_t* status = nullptr);
    int runKslFunctionAtAddress(int slave, uint32_t address, uint8_t* status = nullptr);
    int runKslFunctionByName(int slave, const std::string& name, uint8_t* status = nullptr);
    int transferSlaveTables(uint32_t addressA, uint32_t addressB, int kind, int slave, int count, int offset,
                            uint8_t* status = nullptr);
    void resetSlave(int slave, int mode);
    int isSlaveInBoot(int slave);

    // ---- flash loads (comhand_flash.cpp) -------------------------------------------------
    // One flash write request of `count` 16-bit words for the address offset +
    // `address` (the address doubled on extended-address slaves): command 5,
    // or 4 in byte mode; not answered. 0 or putwait's refusal.
    int sendFrameWords(int slave, uint32_t offset, uint32_t address, const uint16_t* words, bool byteMode,
                       int count);
    // A frame with a wrong sum to `slave`: the boot firmware resynchronises
    // its receiver on it.
    void sendResyncFrame(int slave) { sendBadFrame(slave); }
    // Held for the whole of one flash load (one load at a time per network).
    std::mutex& loadLock();
    // Set while a flash page is cleared: requests that other programs send
    // through the local relay are refused with ComLocalBlocked meanwhile.
    void setLocalNetBusy(bool busy);
    // The EtherCAT master's change-configuration flag; false when there is
    // no master.
    bool setEtherCatChangeConfig(bool on);
    bool localNetBusy() const;
    // Maps byte 3 of a run answer to the run result.
    static int runResultOf(int8_t answerByte);

    // ---- block transfer (comhand_block.cpp) ---------------------------------------------
    // `count` elements from `address`, read into or written from `buffer`, in
    // pipelined pieces. hostMode: 1 or more doubles; 0 32-bit integers;
    // negative raw 16-bit words on 16-bit targets (32-bit integers otherwise).
    // outStatusByte: byte 2 of the last answer (0 first). progress: stepped to
    // the elements issued. maxTries: the retry bound (0: the setup's "Try
    // Again"). Result codes of comErrorText; 0 success.
    int transferBlock(int slave, void* buffer, uint32_t address, int count, int hostMode, bool isRead,
                      uint8_t* outStatusByte = nullptr, ComProgress* progress = nullptr, int maxTries = 0);
    // The same at a variable's address (200 - lookup result when unknown).
    int transferBlockByName(int slave, void* buffer, const std::string& name, int count, int hostMode,
                            bool isRead, uint8_t* outStatusByte = nullptr, ComProgress* progress = nullptr);
    // The same at a predefined variable's address + offset (201 when the slave lacks it).
    int transferBlockByIndex(int slave, void* buffer, int index, int count, int hostMode, bool isRead,
                             int offset, uint8_t* outStatusByte = nullptr);
    // Queued single requests that do not wait: 0 or putwait's refusal. The
    // status word is preset to 4 and set, with the event, by the answer; the
    // caller keeps status, answer and event until then.
    int sendRead(int slave, uint32_t address, int* status, std::span<uint8_t> answer, plat::Event* event);
    // A caller that queues several unwaited requests before it waits: with
    // the hold on, the calling thread's requests on a serial or in-process
    // link stay in the batch, and sendHeld writes them in one write (call it
    // before waiting; any other write takes them along too).
    void holdSends(bool on);
    void sendHeld();
    int sendReadBlock(int slave, uint32_t address, int* status, std::span<uint8_t> answer, plat::Event* event,
                      int byteCount);
    int sendReadByName(int slave, const std::string& name, int& outKind, int* status,
                       std::span<uint8_t> answer, plat::Event* event);
    int sendWriteNoWait(int slave, uint32_t address, uint32_t value, int* status, std::span<uint8_t> answer,
                        plat::Event* event, bool override);
    // Writes `count` elements into the variable at `varAddress` and starts the
    // function at `functionAddress`, in one request; the run's result
    // (1000 + task and so on), or 801 on RS485, 270 bit region, 221 64-bit,
    // 271 count out of range.
    int writeArray(int slave, const void* elements, uint32_t varAddress, int count, uint32_t functionAddress,
                   uint8_t* status = nullptr);
    // Queues the ping frame (command 0xFF) in read mode with the batch flag,
    // expecting an answer that nobody waits for; 0 or putwait's refusal.
    // With `override` it passes while the slave's requests are blocked.
    int pingSlave(int slave, bool override);

    // ---- parameter files (comhand_param_file.cpp) --------------------------------------
    // 0 OK, 1 cannot open, 2 format error, 3 transfer error (errorCode set).
    int loadParamFile(const std::string& path, int slave, int& errorCode, long& lineNumber,
                      std::string& name);
    // 0 OK, 1 cannot open, 3 transfer error, 4 no memory, 5 too many names.
    int saveParamFile(const std::string& path, int slave, int& errorCode, long& lineNumber, std::string& name,
                      const std::string& keepName = {}, const std::string& header = {});
    // Save or load as a slave's request asks: shows the outcome, writes 0 or -1
    // into the slave's "slon"; 0 or -1.
    int saveLoadParamFile(const std::string& path, int slave, bool save, const std::string& keepName = {},
                          const std::string& header = {});
    void paramFileErrorText(std::string& text, int result, int errorCode, long lineNumber, int slave,
                            const std::string& path, const std::string& name) const;
    // A slave's parameter-file request (message flags, file name): runs on a
    // thread of its own; returns once that thread has begun the transfer.
    void startParamFileThread(int slave, uint32_t flags, const std::string& fileName);
    int paramFilesBusy() const;

    // ---- firmware verification (comhand_verify.cpp) -----------------------------------
    // Verifies slaves first..last against the database's load files; not
    // interactive (from verifyAll) counts verification errors.
    void verifyDb(int first, int last, bool interactive);
    // True while a verification that a user asked for runs.
    bool verifyingInteractively() const;
    // 3 the slave has no name, -1 a block could not be read, -3 a file could
    // not be read or differs, 0 all equal. blocks: 6, fileAttributes and files: 10.
    int checkSlaveFirmware(int slave, FirmwareAttributes* blocks, FirmwareAttributes* fileAttributes,
                           FirmwareFileRecord* files);
    // 1 done (also when the slave lacks the area), 0 the read failed.
    int readFirmwareAttributes(int slave, int kind, FirmwareAttributes& block, int32_t& bootFlag);
    // The boot firmware base name of the slave's core type for load kind 0 or 2.
    void bootFileBaseName(int kind, std::string& name, int slave) const;
    void openVerifyWindow();
    // The firmware tool windows (comm/loader_windows.h; comhand_loaders.cpp).
    void openBootWindow(int slave);
    void openKslWindow(int slave);
    void openAlteraWindow(int slave);
    void openAutoLoadWindow(int slave);
    void openKslWindowFor(int slave, bool confirm);
    void openSystemConfig();
    // The auto-load over first..last without the user: its error count.
    int autoLoadPrograms(bool compileIfNeeded, int first, int last);
    // The last verification's results (copies).
    FirmwareCheckResult firmwareResult(int slave) const;
    uint32_t firmwareResultMask(int slave) const;
    uint32_t firmwareFileMask(int slave) const;

    // ---- database questions (under the database lock) --------------------------------
    int slaveCoreType(int slave) const;
    int stateWordCount(int slave) const;
    bool slaveHasTaskVars(int slave) const;
    bool hasDatabase() const;
    // 1 when every memory segment of the slave is well formed (start not above
    // end), else 0; 0 without a database or for a bad slave.
    int checkSlaveSegments(int slave) const;
    // The configuration database's path, as the analyser's title shows it.
    void loadDbFile(std::string& file) const;
    // Runs `use` with the current database (null when there is none) under the
    // database lock; `use` must not take that lock again.
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const {
        std::lock_guard d(dbMutex_);
        use(db_.get());
    }
    // The same for a change of the database in place (the name-list filter).
    void changeDatabase(const std::function<void(XnrDataBase*)>& change) {
        std::lock_guard d(dbMutex_);
        change(db_.get());
    }
    // The notify state: 5 the database changed, 6 and 8 link events, 10 the
    // EtherCAT slaves changed; the window that acts on a value clears it.
    int notifyState() const;
    void setNotifyState(int value);

    // ---- connection description (connection_text.cpp) --------------------------------
    // The one-line description of the link (comConnectionText of the active
    // setup and the open media).
    void connectionText(std::string& text) const;
    // The controller port of a port code (low 4 bits) and its colour.
    const char* portName(int code) const;
    static uint32_t portColor(int code);
    // The serial ports the port lister found (marks USB adapters in the line).
    void setSerialPorts(std::vector<USSerInfo> ports);
    std::vector<USSerInfo> serialPorts() const;
    // The port code of the last answer's slave byte (bits 4-7), -1 when none.
    int lastAnswerSlaveByte() const;

    // ---- request statistics and the driver's small windows ----------------------------
    RequestStats& requestStats();
    const RequestStats& requestStats() const;
    // Counts one request of statistics kind `kind` (`amount` addresses for
    // the packet reads of kind 16). Any thread; never blocks on the window.
    void countRequest(int kind, uint32_t amount = 1);
    // The statistics window and the ports-details window at (x, y): made
    // once, brought forward while open. GUI thread; headless there are none.
    virtual void openStatistics() {}
    // The network explorer window (one per driver), or brings it forward.
    virtual void openNetworkExplorer() {}
    virtual void openPortsDetails(int x, int y) {
        (void)x;
        (void)y;
    }
    // After every load of the network database (any thread).
    virtual void onNetworkDbLoaded() {}
    // The EtherCAT master's terminal: where a new master prints (empty: the
    // log), then the master made and going. A master whose adapter did not
    // open is kept, with its terminal, until the next open or close.
    virtual EcatPrintFn etherCatPrint() { return {}; }
    virtual void etherCatMasterMade(EtcMaster& master) { (void)master; }
    virtual void etherCatMasterGoing(EtcMaster& master) { (void)master; }

    // ---- status ------------------------------------------------------------------------
    uint32_t statusCount(int kind) const;
    // Every status counter back to 0 ("Reset" of the status window).
    void resetStatusCounts();
    // An answer whose length did not match its request (status window code 19).
    void countAnswerSizeError() { countStatus(StatAnswerSize); }
    uint64_t bytesSent() const;
    uint64_t bytesReceived() const;
    bool writeThreadRunning() const;
    // Threads this object has started and not yet seen end.
    int runningThreads() const;

    // ---- virtual operations, in slot order -----------------------------------------------
    virtual int writeFrame(const uint8_t* frame, size_t count, bool batch);
    virtual int readChecked(uint8_t* buffer, size_t count, long timeoutMs, bool check, uint8_t sum);
    virtual int readFrame(void* reader, long timeoutMs, bool check);
    virtual void onIdle();
    virtual int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra);
    virtual void reportError(int kind);
    virtual void onStateKind(uint8_t attribute, int32_t kind);
    virtual void printToTerminals(const std::string& text, int terminal);
    virtual void onStateChanged(int slave, int state);
    virtual void emptyHook();
    virtual void onStateReadFailed(int slave);
    virtual void onSlaveFrame();
    virtual void onVarUpdate(int slave, int wordIndex, uint16_t word);
    virtual void onLinkEvent(int flag, int code, int slave);
    virtual void onSlavesChanged();
    virtual void onOpened();
    virtual void notifyLoaders();
    virtual void verifyAll();
    virtual void showMessage(const std::string& text, const std::string& title, int colour, long word1,
                             long word2);
    virtual int waitIdle(int reason);
    virtual void resume();
    virtual void onStatusWords();
    virtual void sendCommandVar(uint32_t value);
    virtual void openEthernetApp();
    // The Ethernet terminal's window, made when the link opens (its state
    // from "Etrcomand.sav") and saved and ended before the terminal goes.
    // GUI thread; headless there is none.
    virtual void ethernetTerminalOpened(EternetCore& terminal) { (void)terminal; }
    virtual void ethernetTerminalClosing(EternetCore& terminal) { (void)terminal; }
    virtual void onPrintlFrame();
    virtual void onMessageCode(int message);
    // Not a slot: the link's medium failed, or answers again (receive thread;
    // must only queue).
    virtual void onLinkFailure(bool failed);
    // Not a slot: the serial receive loop has written the requests queued
    // while it dealt with a burst of answers and is about to wait for more
    // (receive thread, no lock held). Work put off during the burst
    // (inLoopBurst) is done here, while the line carries the requests.
    virtual void afterLoopSend() {}
    // Whether the caller is the serial receive loop dealing with a burst it
    // read: afterLoopSend follows before the loop waits again.
    bool inLoopBurst() const;

    // ---- answer dispatch, controller messages, recovery, boot-status scan --------------
    // Session start, then the state of every slave.
    void reconnectAll();
    // Forgets what the slave's (every slave's for -1) messages and status
    // words were: its message tracking starts again and its status words
    // count as stale, so the next state answer is taken as fresh.
    void resetSlaveTables(int slave);
    // Asks the defined slaves [first, end) for their states again.
    void requestSlaveStates(int first, int end) { refreshSlaves(first, end); }
    // Sizes the message tracking of every slave from the database (after a load).
    void setupMessageTracking();
    // Writes the message-repeat value to "pr_repeat" of the defined slaves [first, end).
    void setMessageRepeat(int first, int end);
    void writeRepeatFlag(int32_t value, bool override, int first, int end);
    int messageRepeat() const;
    // Shows message `message` (0-based) of `slave`, formatted with `params`.
    void showSlaveMessage(int message, int slave, std::span<const uint32_t> params);
    // The entry index, or -1 (replace without an entry of that key).
    int addScanEntry(int slave, BootStatusListener* key, bool append);
    int removeScanEntry(BootStatusListener* key);
    void sendNextScanRequest();
    // Stops the boot-status scan: no scan request is sent once this returns.
    void holdScanRequests();
    int linkEventCount() const;
    // Set while the flash pages search a slave whose id is unknown: the link
    // recovery then sends its frames to every slave number and asks no slave
    // for its states.
    void setSlaveIdSearch(bool on);
    // Whether the slave's scan answers come from its boot firmware.
    bool slaveBootLatched(int slave) const { return bootLatchedFor(slave); }
    bool slaveIdSearch() const;

    // ---- record sessions and printl commands (record_sessions.h, printl.h) ---------------
    RecordSessions& recordSessions();
    RecordWindow* findRecordWindow(int id) const;
    RecordWindow* openRecordWindow(uintptr_t parent, bool show, int session);
    RecordTable* openRecordTable(uintptr_t parent, int argument);
    void closeRecordSessions();
    bool startRecordThread(int session);
    void stopRecordThread(int session);
    PrintlMsgStore& printlStore();

    // ---- compiler, editor and log viewer (ksl_launch.cpp) ---------------------------------
    // Starts the compiler on the slave's program; nonzero when it started.
    int compileKsl(const std::string& source, int slave, int mode, int packFlag);
    // 0 when an editor was started, 1 otherwise (a running one got 2026).
    int runKslEditor(const std::string& file, const std::string& directory, int slave, int notify,
                     long extra);
    // The log viewer "evtrail" on the history file.
    void runLogViewer();
    ProgramSlot& logViewerSlot();

    // The compiler and the editor program (file-open dialogs over the stored
    // paths); the choice is what compileKsl and runKslEditor start.
    void chooseCompilerPath();
    void chooseEditorPath();

    // ---- the driver's windows (GUI thread; headless there are none) -----------------
    // The status window: made once at its remembered place, brought forward
    // while open.
    virtual void openStatusWindow() {}
    // The communication setup window (the remote form with `remote`): made
    // once, brought forward while open.
    virtual void openComSetup(bool remote) { (void)remote; }
    // Closes the status, setup, statistics, explorer and ports-details windows.
    virtual void closeComWindows() {}

    // ---- history logger ----------------------------------------------------------------
    // 0, or 1 when the ring's memory could not be had (after the box).
    int createHistory();
    void stopHistory();
    // 0, also when no log runs; -1 the file could not be opened, -2 not
    // written (both shown in a box).
    int saveHistory();
    bool historyRunning() const;
    // True while the ring's file is being written.
    bool historyWritingFile() const;
    // Seconds logged, bytes held and records; false without a ring.
    bool historySpan(uint32_t& seconds, uint32_t& bytes, uint32_t& count) const;
    HisParamRecord historySettings() const;
    void setHistorySettings(const HisParamRecord& record);

  protected:
    // ---- history records, from the transports and the dispatch --------------------------
    void historyLogSent(uint32_t user, uint32_t mode, std::span<const uint8_t> frame);
    void historyLogReceived(std::span<const uint8_t> frame);
    void historyLogSlaveTable(uint32_t argument);

    // ---- for the dispatch and recovery code -------------------------------------------
    // Fails the pending requests of slaves [first, end) with `code` and empties
    // their rings. Caller holds the queue lock.
    void failPending(int firstSlave, int endSlave, int code);
    // Read time-out back to infinite when nothing is pending. Queue lock held.
    void idleCheck();
    // The start byte of the slave's oldest request that awaits its answer
    // (the plain start byte when none does). Takes the queue lock.
    uint8_t awaitedStartByte(int slave);
    void latchError(int slave, int code);
    void probeSlave(int slave);
    // `then` runs after the session start's scan: at once, or from
    // finishSessionScan when a host took the scan.
    void startSession(std::function<void()> then = {});
    void refreshSlaves(int first, int end);
    void sendGuiGone();
    void resetMessageTracking(int slave);
    void handleMessageFrame();
    // A state-word answer (mode 10) is in the receive buffer, or `code` failed it.
    void handleStateWords(int slave, int code);
    // The two marks that make putwait refuse with ComFail.
    void setRecoveryPause(bool on);
    bool linkMarkedFailed() const;
    void setDraining(bool on);
    void countStatus(int kind);
    void postStatus(uint32_t message, intptr_t parameter);
    void postLoggerCount(uint32_t count, bool wrapped);
    int predefinedAddress(int slave, int index, int32_t& address) const;
    bool extendedFrames(int slave) const;
    // Every pause of the driver's threads: waits `ms` unless the link is being
    // closed. False when cut short by a close.
    bool sleepMs(long ms) const;
    // The other media's objects while their link is open; putwait refuses by
    // them, in this order: a socket not connected 157, a remote relay not
    // connected 154, a USB device not ready 159, an EtherCAT master that does
    // not see the slave 158. Without such objects nothing is refused here.
    struct MediaState {
        bool socket = false;
        bool socketConnected = false;
        bool relay = false;
        bool relayConnected = false;
        bool usb = false;
        bool usbReady = false;
        bool etherCat = false;
        uint32_t etherCatSlaves = 0; // bit s: the master sees slave s
    };
    void setMediaState(const MediaState& state);
    // The serial write thread's ring size in bytes; takes effect when the
    // thread starts.
    void setWriteRingBytes(size_t bytes);
    // Slave 0 of an old core was reset: its boot takes this long beyond the
    // lock time. Cleared by the next good frame.
    void startMasterBootDelay();
    // The open link's EtherCAT master, or null.
    const EtcMaster* ecatMaster() const;

    // The slave's latched boot flag (queue lock).
    bool bootLatchedFor(int slave) const;
    long masterBootDelay() const;

    // The queue lock guards the rings and what the receive loop works on (rx_);
    // the database lock every database read and the reload. When both are
    // needed the queue lock is taken first.
    mutable std::recursive_mutex queueMutex_;
    mutable std::mutex dbMutex_;
    std::unique_ptr<XnrDataBase> db_;
    std::array<uint8_t, ComReceiveBufferBytes> rx_{}; // the receive thread's frame

  private:
    // The driver's state: links, threads, rings, locks, counters. Defined in
    // comm/comhand_internals.h, for the driver's own sources only.
    struct Internals;
    struct SlaveRing;
    struct OwnAnswerClaim;
    enum class OwnAnswer { Take, More, Other };
    struct ByteWait;
    struct EthernetSession;
    struct LocalRelay;
    struct RemoteRelay;
    friend class LocalNetCore;
    friend class RemoteNetCore;

    // applyComSetup's steps: whether the link must reopen for `record`, taking
    // it as the active record, restarting the traffic, telling the others.
    bool setupNeedsReopen(const ComSetupRecord& record, const ComSetupRecord& old) const;
    void takeSetupRecord(const ComSetupRecord& record, bool reopen);
    void restartAfterSetup(const ComSetupRecord& record, bool reopen);
    void announceSetup(const ComSetupRecord& record);
    // verifyDb's steps: up to FirmwareTries checks of one slave (the last
    // check's result; `stopped` when the user aborted), and the versions read
    // from a slave that answered.
    int verifySlaveTries(int slave, FirmwareCheckResult& res, FirmwareVerifyUi& ui, bool showWindow,
                         bool& wantWindow, bool& stopped);
    void readSlaveVersions(int slave, FirmwareCheckResult& res);
    // putwait's steps
    int checkRefusals(const ComFrame& frame, bool override, int* status, plat::Event* event) const;
    // A USB medium without its device (queue lock held).
    bool usbDeviceMissing() const;
    int bootRefusal(int slave, int* status, plat::Event* event);
    int queueRs485(SlaveRing& ring, const ComRequest& entry, const ComFrame& work, uint32_t mode, int slave);
    int queueOther(SlaveRing& ring, const ComFrame& work, bool batch, uint32_t mode);
    void startAnswerWait();
    void emptyRings();
    int pendingOf(const SlaveRing& ring) const;
    // link open/close steps
    int openCan();
    int openEtherCat();
    // Takes the opened EtherCAT link as the driver's and its slave table from the database.
    void ecatAdoptLink(EcatLink* raw);
    int openUsb();
    // A status scan of the EtherCAT exchange came back (or went unanswered).
    void ecatScanned();
    // A frame of `slave`'s transmit ring was dropped (1 wrong slave, 5 bad sum).
    void ecatDropped(int result, int slave);
    // Database reload in EtherCAT mode: rescans the line after a change and
    // refills the slave table from what the master sees; the table to build
    // the database from (null without a link).
    std::shared_ptr<const std::array<XnrSlaveEntry, ComSlaveCount>> ecatSlaveTableForLoad(bool rescan);
    // Hands the database's clock records to the master (after a load).
    void ecatTakeClockRecords();
    void ecatRefreshSlaves();
    // Queue lock held: forgets the closed EtherCAT link.
    void closeEtherCat();
    void ecatWriteAlControl(int slave);
    int refuseMedium(int code);
    int openEthernet(bool session);
    void closeEthernet();
    bool udpHandshake(const std::string& ip, int port, int localPort);
    void setSocketConnected(bool connected);
    // An Ethernet answer whose start byte is not the pending entry's.
    void onStartByteMismatch(int slave);
    // Whether the serial answer received for the slave came after its
    // request was given up (it answers none pending); counted when it did.
    bool passLateAnswer(int slave);
    int openSerial(std::unique_ptr<Link> link);
    int startReceiveThread();
    void setLinkFailed(bool failed);
    // A failed link is closed before it is opened again.
    void closeFailedLink();
    void stopReceiveThread();
    void finishOpen();
    // serial write side
    void flushBatch();
    void sendNow(Link& link, std::span<const uint8_t> bytes);
    // putwait's end: lets go of the queue lock (held once through `q`) and
    // then writes the batch its frame made due (`due`).
    void sendAfterUnlock(std::unique_lock<std::recursive_mutex>& q, bool due);
    // The link is the serial port or an in-process one (no socket, relay,
    // EtherCAT or USB link, whose sends stay under the queue lock).
    bool plainMedium() const;
    void checkLastWrite();
    int queueWrite(const uint8_t* frame, size_t count);
    void startWriteThread();
    void stopWriteThread();
    void purgeWriteThread();
    int writeThreadBody();
    // A USB serial adapter that was unplugged: the receive loop, whose read
    // fails first, closes the port and opens it again the same way (the same
    // device, its settings). True when the port is open again.
    bool reopenUsbSerial();
    // The link is a serial port that the serial-port list marks as a USB
    // adapter (queue lock held).
    bool usbSerialAdapter() const;
    // receive loop
    int combgmes();
    int readWholeFrame();
    // What the receive loop does with a frame once read (or its failure).
    void finishFrame(int code);
    // A whole frame the link took on its own receive thread while the loop
    // waited (the Ethernet link): dealt with there, as the loop would.
    bool acceptsLinkFrame(std::span<const uint8_t> frame) const;
    void handleLinkFrame(std::span<const uint8_t> frame);
    int waitBytes(uint8_t* buffer, size_t count, long timeoutMs, size_t& got);
    // waitBytes' time-out and deadline (ByteWait); after a time-out of the
    // link, whether the wait goes on (with its limit or deadline renewed).
    bool byteWaitGoesOn(ByteWait& wait, bool gated);
    // Forgets the read-ahead when the link was purged since it was read.
    void dropPurgedReadAhead();
    // The port failed under a read: counted, and a vanished USB adapter is
    // opened again. LinkReadFail.
    int readFailed();
    void takeReadAhead(uint8_t* buffer, size_t count, size_t& got);
    // Drops the bytes in transit on the link and those read ahead of the frame.
    void purgeLink();
    int checkLineErrors();
    void handleReceived(int code);
    void completeReceived(int code);
    int roundRobinStep(bool readFailed);
    int frameSlave() const;
    void latchBootFlag(int slave);
    bool unsolicitedCheck(int slave);
    void completeAnswer(int slave, int code, bool handledOrDropped);
    void storeCompletion(ComRequest& entry, int code, int slave);
    void skipSendOnly();
    int keeperBody();
    // transactions and variables
    int finishRead(int rc, int st, std::span<const uint8_t> answer, uint8_t* status) const;
    int finishWrite(int rc, int st, std::span<const uint8_t> answer, uint8_t* status) const;
    int lookupVar(int slave, std::string& name, int32_t& address, int& type) const;
    int writeText64(int slave, uint32_t address, bool isDouble, const std::string& text, uint8_t* status);
    int writeTableBlock(uint32_t address, int slave, int count, int32_t value, uint8_t* status);

    // session start and link close
    void joinSessionScan();
    void closeLink();
    void dropOfflineEtherCat();
    // A waited transaction taking its answer on its own thread (the frame
    // gate in comhand_internals.h tells when it may).
    void claimOwnAnswer(OwnAnswerClaim& claim);
    void takeOwnAnswer(plat::Event& done, OwnAnswerClaim& claim);
    OwnAnswer ownAnswerAhead(const plat::Event* done);
    // takeOwnAnswer's two ways: from the Ethernet link's socket, or from the
    // serial port through the read-ahead (which fillOwnReadAhead tops up; false
    // when nothing more came before `deadline`).
    void takeOwnSocketAnswer(const plat::Event& done, long waitMs);
    void takeOwnReadAheadAnswer(const plat::Event& done, long waitMs);
    bool fillOwnReadAhead(Clock::time_point deadline);
    // Whether `bytes` start with a whole, sound answer to a waited request
    // (its `length`) that a caller may deal with in the loop's place; with
    // `done`, while the caller's own request is pending. `socket`: bytes the
    // caller took from the Ethernet link's socket, else from the serial port.
    OwnAnswer ownAnswerIn(std::span<const uint8_t> bytes, const plat::Event* done, bool socket,
                          size_t& length);
    bool ownRequestPending(const plat::Event* done) const;
    bool othersOverdue(int slave) const;
    // The receive loop's write of the frames an unwaited burst gathered.
    void sendGrouped();
    // The receive loop, before it waits on the link: writes the requests
    // left for it while it dealt with what it read.
    void sendLeftForLoop();
    void joinParamFileThreads();
    // The tool programs' directory: the setting "TVO_PATH", else the database
    // root's "toolswin/wintvo/"; with its trailing separator.
    std::string toolDirectory() const;

    // ---- answer dispatch and recovery (comhand_dispatch.cpp, comhand_recovery.cpp) ------
    void decodeGPush(size_t l);
    void decodeFPush(size_t l);
    void decodeEPush(size_t l);
    void decodeDPush(size_t l);
    bool acceptSequence(int slave, int comVersion, int sequence);
    bool acceptOldSequence(int slave, int sequence);
    void sendControlWord(int slave, uint16_t word);
    void queueWordWrite(int slave, int sysVar, uint32_t value, bool override);
    bool slaveDefined(int slave) const;
    int slaveComVersion(int slave) const;
    void handleScanAnswer(int code, int index, int slave);
    void recoverReadFailure(int flag, int first, int end);
    void sendRecoveryFrames(int first, int end, bool slept);
    void rearmAfterEvent(int first, int end);
    bool waitPendingWrite();
    void sendBadFrame(int slave);
    // The recovery's purge: the settle wait without the queue lock.
    void purgeInRecovery();
    // The caller holds the queue lock once; it is let go for the wait.
    void sleepUnlocked(long ms);
    // Releases the queue lock (held once by the caller) for `ms`, refusing
    // requests meanwhile.
    void pauseUnlocked(long ms);
    HistoryHeaderInfo historyHeaderInfo() const;
    std::shared_ptr<HistoryRing> historyRing() const;

    // ---- network relays (comhand_relay.cpp) -----------------------------------------------
    // Queue lock held: a request to the remote relay carries the relay byte
    // in front of its sum when it is answered; the entry expects it back.
    void stampRelayByte(ComFrame& work, ComRequest& entry, bool& batch);
    // Queue lock held: a frame from the remote relay.
    void completeRelayReceived(int code);
    // Queue lock held: the answer of a request relayed for a local-relay client.
    // It goes only to the connection that asked, never to a later one in its slot.
    void relayClientAnswer(int code, const ComRequest& entry, int slave);
    // Queue lock held: a frame a slave sent on its own goes to every
    // verified local-relay client as well.
    void forwardToRelayClients();
    // On an RS485 link, a state word a slave reported goes to the verified
    // local-relay clients as an 'E' push of one item.
    void forwardWordToRelayClients(int slave, int wordIndex, uint16_t word);
    void remoteRelayVerified(bool verified);
    void closeRemoteRelaySocket();
    void dropRemoteRelay();

    // The setup the local side last sent (queue lock); the local relay's
    // terminal takes it as a friend.
    ComSetupRecord relaySetup_;
    std::unique_ptr<Internals> in_;
};
