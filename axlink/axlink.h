/* axlink: the controller network for client programs.
 *
 * Plain C. Every function takes the network handle (from openXNR) as its last
 * argument unless noted; a NULL handle selects the network opened last. With
 * no network at all a function returns -1 and does nothing. A negative result
 * reports misuse of the library; zero or a positive result is a result code,
 * whose text GetErrorStr gives. Text is 8-bit.
 *
 * Out-buffers, minimum sizes:
 *   message and event texts (waitOnMsgP, getLastEventData): AXL_MSG_TEXT_SIZE
 *   result and error texts (GetErrorStr, RunFuncKslN, SetArrayRunFuncN,
 *     StartRecordData*, IsKslLabelRun, getKslSrcFromContr): AXL_ERROR_TEXT_SIZE
 *   file and slave names (getXnrCnfFname, getSlaveFname): AXL_PATH_SIZE
 *   IP text (getComParEx): AXL_IP_TEXT_SIZE
 *   FreqAnalStatusGet's message: AXL_ERROR_TEXT_SIZE
 *   FreqGetData's values: the curve's point count (ask with values NULL first)
 *   RunAppl's program path: at most AXL_APPL_PATH_CHARS characters
 *
 * Call order: [setModeEx] [setMFCmode] openXNR, setComPar / setComParEx /
 * ConnectEthernet, openPort, ... , closePort, deleteXNR. setMFCmode starts the
 * library's GUI thread, which then runs the window-bound calls (they return 1
 * once it ran them). Without it they run on the caller's thread and return
 * their own result; their windows (status, record, analyser, loaders) live on
 * a GUI thread that the library starts when a call first opens one, where the
 * call runs while the caller waits. Windows need a display (an X or Wayland
 * display, or QT_QPA_PLATFORM=offscreen); without one they do not open.
 */
#ifndef AXLINK_H
#define AXLINK_H

#ifdef __cplusplus
extern "C" {
#endif

#define AXL_MSG_TEXT_SIZE 152
#define AXL_ERROR_TEXT_SIZE 256
#define AXL_PATH_SIZE 512
#define AXL_IP_TEXT_SIZE 21
#define AXL_APPL_PATH_CHARS 300
#define AXL_EVENT_SLOTS 200

#if defined(__GNUC__)
#define AXLAPI __attribute__((visibility("default")))
#else
#define AXLAPI
#endif

typedef void* AXLHANDLE;

/* An event for the event slots: 0 marks a free slot, AXL_EVENT_NO_SIGNAL a
 * slot that is filled without a signal. */
typedef struct AxlEventObject* AXL_EVENT;
#define AXL_EVENT_NO_SIGNAL ((AXL_EVENT)(-1))

/* The count and data words of a controller message (36 bytes). */
#ifndef AXL_MSG_DATA_DEFINED
#define AXL_MSG_DATA_DEFINED
typedef struct ApiMsgData {
    int count;
    int data[8];
} ApiMsgData;
#endif

typedef void (*StEvntCallback)(int value, int type);
typedef void (*PrintlCallback)(const char* text, int colour, const ApiMsgData* data);
typedef void (*PuUpdCallback)(const unsigned char* frame);

/* ---- events ---------------------------------------------------------------- */
/* NULL when there is no memory. */
AXLAPI AXL_EVENT axlCreateEvent(int manualReset, int initiallySet);
/* 0 signalled, 1 timed out, -1 not an event; timeoutMs -1 waits without limit. */
AXLAPI int axlWaitEvent(AXL_EVENT event, int timeoutMs);
AXLAPI int axlSetEvent(AXL_EVENT event);
/* 1 closed, 0 not an event. */
AXLAPI int axlCloseEvent(AXL_EVENT event);

/* ---- library and network --------------------------------------------------- */
AXLAPI const char* ver(int show);
AXLAPI int setModeEx(int mode, int id, int spare);
AXLAPI void setMFCmode(void);
AXLAPI AXLHANDLE openXNR(const char* databaseName, const char* databaseDirectory);
AXLAPI void deleteXNR(AXLHANDLE handle, int killGui);
AXLAPI void updateDataBase(AXLHANDLE handle);
AXLAPI int loadXnrSw(int mode, AXLHANDLE handle);
AXLAPI int getXnrCnfFname(char* text, AXLHANDLE handle);
AXLAPI int getSlaveFname(char* text, int slave, AXLHANDLE handle);
AXLAPI int GetErrorStr(int code, const char* name, int slave, char* text, AXLHANDLE handle);
AXLAPI int disErrMsgBox(int off);
AXLAPI int disAllErrMsgBox(int off);

/* ---- communication ---------------------------------------------------------- */
AXLAPI int setComPar(int port, int baud, int mode, int canId1, int canId2, int canBitRate, int canOption,
                     int spare, int timeOut, int lockTime, int tryAgain, AXLHANDLE handle);
AXLAPI int setComParEx(int port, int baud, int mode, int canId1, int canId2, int canBitRate, int canOption,
                       int spare, int timeOut, int lockTime, int tryAgain, const char* ipText, int ipPort,
                       int localPort, AXLHANDLE handle);
AXLAPI int getComPar(int* port, int* baud, int* mode, int* canId1, int* canId2, int* canBitRate,
                     int* canOption, int* spare, int* timeOut, int* lockTime, int* tryAgain,
                     AXLHANDLE handle);
AXLAPI int getComParEx(int* port, int* baud, int* mode, int* canId1, int* canId2, int* canBitRate,
                       int* canOption, int* spare, int* timeOut, int* lockTime, int* tryAgain, char* ipText,
                       int* ipPort, int* localPort, AXLHANDLE handle);
AXLAPI int ConnectEthernet(const char* ipText, int ipPort, int closeFirst, int word100, int timeOut,
                           int lockTime, int tryAgain, int protocol, AXLHANDLE handle);
AXLAPI int openPort(AXLHANDLE handle);
AXLAPI int closePort(AXLHANDLE handle);
AXLAPI int openRemote(AXLHANDLE handle);
AXLAPI int showcomstatus(AXLHANDLE handle);
AXLAPI int resetController(int slave, AXLHANDLE handle);
AXLAPI int SendEcatSync(int value, int slave, AXLHANDLE handle);

/* ---- variables, arrays and states ------------------------------------------- */
AXLAPI int GetVarAddr(const char* name, int slave, int* length, AXLHANDLE handle);
AXLAPI int GetVarAddrType(const char* name, int slave, int* length, unsigned* sizeCode, AXLHANDLE handle);
AXLAPI int GetVarN(const char* name, double* value, int slave, AXLHANDLE handle);
AXLAPI int SetVarN(const char* name, double value, int slave, AXLHANDLE handle);
AXLAPI int GetVarN64(const char* name, int words[2], int slave, AXLHANDLE handle);
AXLAPI int SetVarN64(const char* name, int word1, int word2, int slave, AXLHANDLE handle);
AXLAPI int getArrayN(const char* name, void* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int setArrayN(const char* name, void* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int getArrayDN(const char* name, double* values, int count, int slave, AXLHANDLE handle);
AXLAPI int setArrayDN(const char* name, double* values, int count, int slave, AXLHANDLE handle);
AXLAPI int getArraySN(const char* name, short* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int setArraySN(const char* name, short* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int getAndSetArrayN(const char* readName, int readCount, void* readBuffer, const char* writeName,
                           int writeCount, const void* writeBuffer, int slave, AXLHANDLE handle);
AXLAPI int getAndSetArrayDN(const char* readName, int readCount, double* readValues, const char* writeName,
                            int writeCount, const double* writeValues, int slave, AXLHANDLE handle);
AXLAPI int getPac(const char* names, unsigned char* sizeCodes, void* buffer, int slave, AXLHANDLE handle);
AXLAPI int GetScopeData(const char* names, double values[2], short* timeStamp, int slave, AXLHANDLE handle);
AXLAPI int getStateN(int slave, const char* stateName, int* value, AXLHANDLE handle);
AXLAPI int setStateN(int slave, const char* stateName, int set, AXLHANDLE handle);

/* ---- controller functions and tasks ------------------------------------------ */
AXLAPI int RunFuncKslN(const char* function, char* text, int slave, AXLHANDLE handle);
AXLAPI int SetArrayRunFuncN(const char* array, int* values, int count, const char* function, char* text,
                            int slave, AXLHANDLE handle);
AXLAPI int killTask(int first, int end, int mode, int slave, AXLHANDLE handle);
AXLAPI int IsKslLabelRun(const char* label, int* task, char* text, int slave, AXLHANDLE handle);

/* ---- recording ---------------------------------------------------------------- */
AXLAPI int OpenRecord(int session, AXLHANDLE handle);
AXLAPI int StartRecordData(const char** names, int count, int rate, int samples, double* buffers, char* text,
                           AXLHANDLE handle);
AXLAPI int StartRecordDataN(const char* names, int rate, int samples, double* buffers, char* text,
                            AXLHANDLE handle);
AXLAPI int StartRecordFileN(const char* names, int rate, int samples, const char* fileName, char* text,
                            int flags, AXLHANDLE handle);
AXLAPI void StopRecord(AXLHANDLE handle);
AXLAPI int GetRecdordStatus(int* sampleCount, AXLHANDLE handle);
AXLAPI int setRecClip16(int mask, AXLHANDLE handle);
AXLAPI int setTrigger(int on, AXLHANDLE handle);

/* ---- frequency analysis and FFT ----------------------------------------------- */
AXLAPI int FreqAnalOpen(int show, AXLHANDLE handle);
AXLAPI int FreqAnalStart(double startHz, double endHz, double step, double amplitude, const char* signal,
                         const char* input, const char* output, int slave, int minCycles, double idleTime,
                         double dataTime, const char* resultFile, const char* description, AXLHANDLE handle);
AXLAPI int FreqAnalStartP(const char* pointsFile, double amplitude, const char* signal, const char* input,
                          const char* output, int slave, int minCycles, double idleTime, double dataTime,
                          const char* resultFile, const char* description, AXLHANDLE handle);
AXLAPI int FreqAnalStatusGet(double* frequency, double* progress, int* resultCode, char* message,
                             AXLHANDLE handle);
AXLAPI int FreqAnalStop(AXLHANDLE handle);
/* values[i] = column (0 frequency, 1 gain, 2 gain dB, 3 phase, 4 phase deg) of
 * point i of the analyser's last curve, for first <= i < last: values needs
 * `last` elements. */
AXLAPI int FreqGetData(double* values, int first, int last, int* count, int column, AXLHANDLE handle);
/* Takes no handle. */
AXLAPI int fftrun(const double* samples, int n, double* magnitude, double* phase, int show);

/* ---- messages, events and callbacks ------------------------------------------- */
/* 0 one message taken, 5 time-out, -2 ring empty; timeoutMs 0 does not wait,
 * -1 waits without limit. */
AXLAPI int waitOnMsgP(int* code, char* text, int* colour, ApiMsgData* data, int* lost, int timeoutMs,
                      AXLHANDLE handle);
AXLAPI int releaseWaitMessage(AXLHANDLE handle);
AXLAPI int setEventCode(int code, AXLHANDLE handle);
AXLAPI int insertEvent(int slot, AXL_EVENT event, AXLHANDLE handle);
AXLAPI AXL_EVENT getEvent(int slot, AXLHANDLE handle);
AXLAPI int closeEvent(int slot, AXLHANDLE handle);
AXLAPI int getLastEventData(int slot, char* text, ApiMsgData* data, AXLHANDLE handle);
AXLAPI void setCallBackStEvnt(StEvntCallback fn, AXLHANDLE handle);
AXLAPI void setCallBackPrintlEvnt(PrintlCallback fn, int code, AXLHANDLE handle);
AXLAPI void setCallBackPuUpd(PuUpdCallback fn, AXLHANDLE handle);

/* ---- history log ---------------------------------------------------------------- */
AXLAPI int HisStart(const char* fileName, int size, int spare1, int spare2, AXLHANDLE handle);
AXLAPI int HisStop(AXLHANDLE handle);
AXLAPI int HisSave(AXLHANDLE handle);
AXLAPI int HisView(AXLHANDLE handle);

/* ---- programs, firmware and tools ------------------------------------------------ */
AXLAPI int RunTvo(AXLHANDLE handle);
/* Handle first. */
AXLAPI int KillTvo(AXLHANDLE handle, int closeLink);
AXLAPI int RunAppl(const char* program, AXLHANDLE handle);
/* Handle second. */
AXLAPI int KillAppl(int slot, AXLHANDLE handle, int closeLink);
AXLAPI int openKslDialog(int argument, AXLHANDLE handle);
AXLAPI int getKslSrcFromContr(int showWindow, int showBoxes, int askOverwrite, char* resultText, int slave,
                              AXLHANDLE handle);
AXLAPI int loadFirmName(const char* name, int slave, AXLHANDLE handle);
AXLAPI int compareFw(int argument, AXLHANDLE handle);
AXLAPI int getFwErr(AXLHANDLE handle);
AXLAPI int gerVerErrCodeSl(int slave, AXLHANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
