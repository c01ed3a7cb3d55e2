#pragma once
// Tunables and result codes of the communication driver, in one place. Time-outs
// that the setup record holds ("Time Out", "Time lock", "Try Again", the write
// time-out) are read from the record; these are the fixed ones.
#include <cstddef>
#include <cstdint>

// ---- sizes ----------------------------------------------------------------------
constexpr int ComSlaveCount = 32;
constexpr int ComRingEntries = 256; // per slave; 255 can be pending
constexpr int nextRingIndex(int i) {
    return (i + 1) % ComRingEntries;
}
constexpr size_t ComRequestFrameBytes = 88; // frame field of a ring entry
constexpr int ComExtraWordsMax = 21;        // extra data handed to onSlaveData
constexpr size_t ComBatchBufferBytes = 1024;
constexpr size_t ComBatchThresholdSerialBytes = 32;
constexpr size_t ComBatchThresholdUsbBytes = 64;
constexpr size_t ComReceiveBufferBytes = 260; // one frame
constexpr size_t ComReadAheadBytes = 4096;    // what one read of the link may take in
constexpr size_t ComWriteRingBytes = 100000;  // the serial write thread's byte ring
constexpr size_t ComPrintlBufferBytes = 254;
constexpr int ComMaxTransactions = 8; // waited transactions in flight
constexpr int ComStateChangeEvents = 9;
constexpr int ComToolSlots = 10;
constexpr size_t ComToolNameChars = 149;
constexpr int ComStatusKinds = 32;
constexpr int ComMaxListVars = 20;
constexpr size_t ComListNameChars = 25;
constexpr size_t ComMaxListAnswerBytes = 252;
constexpr int ComMinVarsComVersion = 15;
// The controller's error code for a slave in boot mode.
constexpr uint8_t ControllerBootModeCode = 252;

// ---- times ------------------------------------------------------------------------
constexpr long ComTransactionWaitMs = 15000; // a waited transaction's answer event
constexpr long ComThreadStopWaitMs = 5000;   // keeper, write thread, receive loop
constexpr long ComCloseWakeStepMs = 2;       // closing wakes the receive loop this often
constexpr long ComCloseDrainLimitMs = 2000;  // bound on draining the rings at close
constexpr long ComKeeperPeriodMs = 200;
constexpr long ComPurgeSettleMs = 50;
constexpr long ComDisabledPollMs = 1;
constexpr long ComInfiniteMs = -1;

// ---- request modes ------------------------------------------------------------------
enum ComRequestMode : uint32_t {
    ReqSendOnly = 0,
    ReqTagged = 1,
    ReqRead = 2,
    ReqWrite = 3,
    ReqRun = 4,
    ReqState = 5,
    ReqStateWords = 10,
};
constexpr uint32_t RelayClientUserBit = 1u << 16;

// ---- link codes (1-21, see comErrorText) ----------------------------------------------
constexpr int LinkOk = 0;
constexpr int LinkReadFail = 1;
constexpr int LinkWaitFail = 2;
constexpr int LinkLineError = 3;
constexpr int LinkNoAnswer = 4;
constexpr int LinkBadSum = 5;
constexpr int LinkBadSize = 6;
constexpr int LinkParity = 7;
constexpr int LinkOverrun = 8;
constexpr int LinkInputOverflow = 9;
constexpr int LinkFraming = 10;
constexpr int LinkAbort = 11;
constexpr int LinkRelaySequence = 12; // a remote relay answer carried another relay byte
constexpr int LinkStartByte = 15;

// ---- refusals of putwait and other driver codes ------------------------------------------
constexpr int ComFifoFull = 151;
constexpr int ComSizeTransmit = 152;
constexpr int ComNotAvailable = 153;
constexpr int ComNoRemote = 154;
constexpr int ComLocalBlocked = 155;
constexpr int ComFail = 156;
constexpr int ComNoEthernet = 157;
constexpr int ComEcatNoSlave = 158;
constexpr int ComNoUsb = 159;
constexpr int ComVarNotFoundBase = 200; // 200 - lookup result
constexpr int ComListUnknown = 203;
constexpr int ComFuncNotFoundBase = 250;
constexpr int ComListCount = 273;
constexpr int ComListTooLong = 274;
constexpr int ComNoSupport = 501;
constexpr int ComMasterBoot = 502;
constexpr int ComStateRange = 600;
constexpr int ComMissingParams = 802;
constexpr int ComRunTaskBase = 1000; // 1000 + task: a function started
constexpr int ComRunErrorBase = 700;

// Status kinds: the counters of the status window (message 2024's parameter).
enum ComStatusKind : int {
    StatOverrun = 1,
    StatChecksum = 2,
    StatNoAnswer = 3,
    StatVerifyErrors = 4,
    StatDbErrors = 5,
    StatRelaySequence = 7,
    StatRelayError = 8,
    StatStartByte = 9,
    StatParity = 10,
    StatInputOverflow = 11,
    StatFraming = 12,
    StatDevice = 13,
    StatOutputFull = 14,
    StatShortRead = 15,
    StatRingFull = 16,
    StatCallFailure = 17,
    StatBreak = 18,
    StatAnswerSize = 19,
    StatLostMessage = 20,
    StatLostPush = 21,
    StatWriteTimeout = 22,
    StatInvalidLength = 23,
};

// Thread message to a tool program or the log viewer that is asked to start
// while it runs; the log viewer also gets it after each save of the log.
constexpr uint32_t ComToolRunningMessage = 3025;
// Thread message to the tool programs after the database was reloaded.
constexpr uint32_t ComToolReloadMessage = 3026;
// An unplugged USB serial adapter: the wait before its port is closed, and
// between closing and opening it again.
constexpr long ComUsbReopenWaitMs = 100;
constexpr long ComUsbReopenGapMs = 2;

// Messages to the status window.
enum : uint32_t {
    MsgStatusKind = 2024,
    MsgQueueLevel = 2025,
    MsgStatusSettings = 2026,
    MsgLoggerCount = 2027,
};
// To the communication setup window: show the active record again.
constexpr uint32_t MsgSetupRefresh = 4024;

// The probe that tells whether a latched slave answers again.
constexpr uint32_t ComProbeAddress = 0x28000;
constexpr int ComProbeMaxPending = 2;

// A reset master of the older cores (core types below 7) takes this long to
// boot, beyond the link's lock time, before it answers again.
constexpr long MasterBootDelayMs = 550;
constexpr int MasterBootSlowCoreTypes = 7;
