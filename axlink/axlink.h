/* axlink: the controller network for client programs.
 *
 * Plain C. Every function takes the network handle (from openXNR) as its last
 * argument unless noted; a NULL handle selects the network opened last. Text
 * is 8-bit.
 *
 * Results. Unless a function says otherwise:
 *    0     success;
 *   -1     misuse: no network (a NULL handle with none open, or a handle the
 *          library did not issue or has deleted), a NULL pointer where a
 *          buffer with a count > 0 belongs, an argument out of its stated
 *          range; nothing is done;
 *   > 0    a result code of the driver or the controller, whose text
 *          GetErrorStr gives. Those of the name lookups and transfers:
 *          201 unknown variable, 204 not a 16-bit variable, 220 not a 64-bit
 *          variable, 221 a 64-bit variable where another is needed, 251
 *          unknown function label, 261 the slave answered from its boot
 *          program, 262 bad task range, 271 a write of a count below 0 or
 *          past the variable's end, 274 a read of a count below 0 or past the
 *          last variable that follows, 601 unknown state; 1..199 link
 *          errors, 400 + n controller error n, 501 not supported.
 *
 * Names of variables. "name" or "name[i]", i decimal (or hexadecimal after
 * 0x): element i of an array. The element must lie in the variable
 * (0 <= i < its length; a variable of no stated length has one element);
 * any other index names nothing: a read gives 274, a write 271. A read of
 * `count` elements may run on past the variable through the variables that
 * follow it in the controller's memory (a client reads a run of variables
 * through the first one's name), up to the end of the last variable of the
 * database of the same element size; a write may not pass the variable's end.
 * A name "n^name" selects slave n where a call takes no slave argument
 * (recordings); slave numbers are 0..31.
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
 * library's GUI thread, which then runs the window-bound calls (marked
 * "posted" below: they return 1 once it ran them, whatever the command's own
 * result, unless the call says otherwise). Without it they run on the
 * caller's thread and return their own result (0 success); their windows
 * (status, record, analyser, loaders) live on a GUI thread that the library
 * starts when a call first opens one, where the call runs while the caller
 * waits. Windows need a display (an X or Wayland display, or
 * QT_QPA_PLATFORM=offscreen); without one they do not open.
 *
 * Threads. Any thread may call any function at any time, also on the same
 * network; calls that exchange frames are serialised by the driver, posted
 * calls by the GUI thread. setModeEx and the callback setters take effect
 * for calls that start after them. The callbacks run on the library's
 * receive thread: they must return promptly and must not call functions that
 * exchange with a controller or wait (the receive thread they would wait for
 * is the one running them). deleteXNR may be called from any thread.
 *
 * Blocking. Calls that exchange frames (variables, arrays, states, functions,
 * tasks) block for the exchange: at most the answer time-out times the tries
 * of the communication set-up per frame. Posted calls block until the GUI
 * thread ran them. waitOnMsgP and axlWaitEvent block up to their time-out.
 * deleteXNR blocks until the network's windows are closed and its link is
 * shut. The others return at once.
 *
 * Ownership. A network belongs to the client from openXNR until deleteXNR;
 * a handle is a token, never an address: after deleteXNR every call with it
 * returns -1. An event from axlCreateEvent belongs to the client until
 * axlCloseEvent, except while it sits in an event slot (insertEvent): then
 * closeEvent(slot) and deleteXNR close it, after which the handle is invalid
 * (the client must neither use nor close it again). Pointers given to the
 * library are read or written only during the call, except the recording's
 * buffer (StartRecordData*) and the callbacks (until replaced or the network
 * is deleted).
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
/* Serial ports are "COM 1" to "COM AXL_COM_PORT_MAX". */
#define AXL_COM_PORT_MAX 256
/* A recording keeps all its samples in memory until it ends: at most this
 * many samples per variable (a sample of the 16 variables of one slave takes
 * up to 128 bytes). */
#define AXL_RECORD_MAX_SAMPLES 4194304
/* The values (variables x samples) a recording into the caller's buffer may
 * deliver: a buffer of 128 MB of doubles. */
#define AXL_RECORD_MAX_BUFFER_VALUES 16777216
/* The largest rate divider: controller ticks per sample. */
#define AXL_RECORD_MAX_RATE 1000000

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

/* Called on the receive thread (see Threads above). */
typedef void (*StEvntCallback)(int value, int type);
typedef void (*PrintlCallback)(const char* text, int colour, const ApiMsgData* data);
typedef void (*PuUpdCallback)(const unsigned char* frame);

/* ---- events ---------------------------------------------------------------- */
/* Events of this library for the event slots; any thread. */
/* A new event, owned by the caller until axlCloseEvent (or until the slot it
 * was put in closes it). manualReset: stays set until a wait of an
 * auto-reset event takes it (0) or for every wait (1). NULL when there is no
 * memory. */
AXLAPI AXL_EVENT axlCreateEvent(int manualReset, int initiallySet);
/* Blocks until the event is set or timeoutMs milliseconds passed (-1: without
 * limit). 0 signalled, 1 timed out, -1 not an event, or the event was closed
 * (by another thread, or with its slot) while this call waited: a close
 * wakes every wait on it. */
AXLAPI int axlWaitEvent(AXL_EVENT event, int timeoutMs);
/* 1 set, 0 not an event. */
AXLAPI int axlSetEvent(AXL_EVENT event);
/* 1 closed, 0 not an event (also one closed already). */
AXLAPI int axlCloseEvent(AXL_EVENT event);

/* ---- library and network --------------------------------------------------- */
/* The library's version text (static per thread); show != 0 shows it in a box
 * first. Takes no handle. */
AXLAPI const char* ver(int show);
/* The kind of the networks the next openXNR calls make: mode 1 a peer whose
 * frames carry the id byte (low byte of id), any other mode the standard
 * one. 0. Takes no handle. */
AXLAPI int setModeEx(int mode, int id, int spare);
/* Starts the library's GUI thread once (see Call order). Returns at once. */
AXLAPI void setMFCmode(void);
/* Opens the network described by databaseDirectory/databaseName ("" or NULL:
 * "system.xnr"; an empty directory: the XNR_DB setting, else the default
 * directory) and makes it the current network. NULL when the system file
 * cannot be read, names no slave, or is damaged (a syntax error, a slave
 * number outside 0..31 or given twice, a slave name or folder outside the
 * database's directory): the loader shows the reason in its error box (see
 * disErrMsgBox) and the log names it. */
AXLAPI AXLHANDLE openXNR(const char* databaseName, const char* databaseDirectory);
/* Closes the network's recordings, windows and link and deletes it, with the
 * events in its slots; then, with killGui != 0, ends the GUI thread. Any
 * thread; blocks until the network's windows are closed. A handle it does
 * not know is ignored. */
AXLAPI void deleteXNR(AXLHANDLE handle, int killGui);
/* Reads the database files again, on the caller's thread. */
AXLAPI void updateDataBase(AXLHANDLE handle);
/* Posted: loads the programs of every slave (mode as the loader takes it).
 * The loader's result. Blocks for the load. */
AXLAPI int loadXnrSw(int mode, AXLHANDLE handle);
/* text (AXL_PATH_SIZE) = the system file's path. 0; -1 text NULL. */
AXLAPI int getXnrCnfFname(char* text, AXLHANDLE handle);
/* text (AXL_PATH_SIZE) = the name of slave 0..31. 0; -1 text NULL or slave out of range. */
AXLAPI int getSlaveFname(char* text, int slave, AXLHANDLE handle);
/* text (AXL_ERROR_TEXT_SIZE, when not NULL) = the text of code for the
 * variable or function name and the slave. Returns code; works with a NULL
 * handle and no network; -1 for a handle the library does not know. */
AXLAPI int GetErrorStr(int code, const char* name, int slave, char* text, AXLHANDLE handle);
/* off != 0 keeps the database loader's error boxes closed (they still go to
 * the log); disAllErrMsgBox also the firmware check's result boxes. Both
 * return !off. Take no handle. */
AXLAPI int disErrMsgBox(int off);
AXLAPI int disAllErrMsgBox(int off);

/* ---- communication ---------------------------------------------------------- */
/* The link of the network. port: for the serial modes (mode 0 RS485, 1 RS232)
 * "COM port", 1..AXL_COM_PORT_MAX; for the others 0..AXL_COM_PORT_MAX, kept
 * and not used; any other port gives -1 and changes nothing. baud: index of
 * the baud table, limited to 0..13; canBitRate limited to 0..7; canOption != 0
 * standard, 0 extended identifiers; timeOut: answer time-out in ms; lockTime:
 * ms between tries; tryAgain: tries per frame. When the port changes or is
 * closed a serial device is probed first: its failure (the system's errno) is
 * returned and the set-up kept without being applied. Else the set-up is
 * posted and applied: 0, or 157 when an Ethernet link is down. */
AXLAPI int setComPar(int port, int baud, int mode, int canId1, int canId2, int canBitRate, int canOption,
                     int spare, int timeOut, int lockTime, int tryAgain, AXLHANDLE handle);
/* As setComPar, and: ipText (up to 16 characters, when not NULL), ipPort
 * (10001 TCP, any other UDP), localPort. */
AXLAPI int setComParEx(int port, int baud, int mode, int canId1, int canId2, int canBitRate, int canOption,
                       int spare, int timeOut, int lockTime, int tryAgain, const char* ipText, int ipPort,
                       int localPort, AXLHANDLE handle);
/* The set-up in setComPar's order (each pointer may be NULL; canOption 1
 * standard identifiers; spare 0). 0. */
AXLAPI int getComPar(int* port, int* baud, int* mode, int* canId1, int* canId2, int* canBitRate,
                     int* canOption, int* spare, int* timeOut, int* lockTime, int* tryAgain,
                     AXLHANDLE handle);
/* As getComPar, and ipText (AXL_IP_TEXT_SIZE), ipPort, localPort. 0. */
AXLAPI int getComParEx(int* port, int* baud, int* mode, int* canId1, int* canId2, int* canBitRate,
                       int* canOption, int* spare, int* timeOut, int* lockTime, int* tryAgain, char* ipText,
                       int* ipPort, int* localPort, AXLHANDLE handle);
/* Posted: an Ethernet link to ipText:ipPort (ipText NULL: the address kept).
 * ipText: a dotted IPv4 address or a host name (letters, digits, '.', '-')
 * of at most 16 characters; ipPort 1..65535 (10001 TCP, else UDP, or TCP with
 * protocol < 0); closeFirst != 0 first closes the device's UDP session.
 * 0, 157 the link is down; -1 no usable address or port (nothing changed). */
AXLAPI int ConnectEthernet(const char* ipText, int ipPort, int closeFirst, int word100, int timeOut,
                           int lockTime, int tryAgain, int protocol, AXLHANDLE handle);
/* Posted: opens the link (a serial device is probed first: the system's
 * errno on failure). 0, 157 an Ethernet link is down. */
AXLAPI int openPort(AXLHANDLE handle);
/* Posted: closes the link. */
AXLAPI int closePort(AXLHANDLE handle);
/* Posted: opens the remote-network relay. 0. */
AXLAPI int openRemote(AXLHANDLE handle);
/* Posted: shows the link's status window. */
AXLAPI int showcomstatus(AXLHANDLE handle);
/* Posted: resets slave 0..31. */
AXLAPI int resetController(int slave, AXLHANDLE handle);
/* Posted: an EtherCAT sync of value (16 bits) to the slave: its result, 119
 * no EtherCAT master, 31 slave 32 or more. */
AXLAPI int SendEcatSync(int value, int slave, AXLHANDLE handle);

/* ---- variables, arrays and states ------------------------------------------- */
/* One exchange each on the caller's thread (see Blocking); names and codes as
 * under Names of variables and Results. */
/* The variable's address (-100 when unknown; no exchange); length (when not
 * NULL) its array length; sizeCode (when not NULL) its size code from the
 * database: 2 16-bit, 4 32-bit, 8 64-bit, bit 7 set for a variable of the
 * controller program. */
AXLAPI int GetVarAddr(const char* name, int slave, int* length, AXLHANDLE handle);
AXLAPI int GetVarAddrType(const char* name, int slave, int* length, unsigned* sizeCode, AXLHANDLE handle);
/* value = the variable (a float or an integer as the controller keeps it).
 * 0, 201, 221, 261, 274 (element outside), link and controller codes. */
AXLAPI int GetVarN(const char* name, double* value, int slave, AXLHANDLE handle);
/* Writes value (rounded for an integer variable). As GetVarN, 271 for an
 * element outside. */
AXLAPI int SetVarN(const char* name, double value, int slave, AXLHANDLE handle);
/* A 64-bit variable as two 32-bit words in the controller's order: 0, 200 +
 * lookup error, 220 not 64-bit, 261, 274/271 element outside, link codes. */
AXLAPI int GetVarN64(const char* name, int words[2], int slave, AXLHANDLE handle);
AXLAPI int SetVarN64(const char* name, int word1, int word2, int slave, AXLHANDLE handle);
/* count elements from the named one into or out of buffer: raw 32-bit words
 * (getArrayN, setArrayN; buffer holds count ints), doubles converted from and
 * to each element's type (getArrayDN, setArrayDN), 16-bit words of a 16-bit
 * variable (getArraySN, setArraySN; else 204). 0; 201, 221, 261; 274 a read
 * of a count < 0 or past the last variable that follows; 271 a write of a
 * count < 0 or past the variable's end; -1 buffer NULL with count > 0; link
 * and controller codes. Reads may be long: they go in pieces, pipelined. */
AXLAPI int getArrayN(const char* name, void* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int setArrayN(const char* name, void* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int getArrayDN(const char* name, double* values, int count, int slave, AXLHANDLE handle);
AXLAPI int setArrayDN(const char* name, double* values, int count, int slave, AXLHANDLE handle);
AXLAPI int getArraySN(const char* name, short* buffer, int count, int slave, AXLHANDLE handle);
AXLAPI int setArraySN(const char* name, short* buffer, int count, int slave, AXLHANDLE handle);
/* One request that reads readCount elements of one variable and writes
 * writeCount elements of another (2 bytes each of a 16-bit variable, else 4;
 * the D form converts 32-bit floats from and to doubles, at most 100 each
 * way): 0; 203 unknown name; 270/272 a protected address; 221; 274 more than
 * 248 bytes read, or a count < 0 or past the last variable that follows; 271
 * more than 240 bytes written, or a count < 0 or past the variable's end;
 * 276 an address outside the internal memory; 501 a controller too old;
 * 261; -1 a buffer NULL with its count > 0; link and controller codes. */
AXLAPI int getAndSetArrayN(const char* readName, int readCount, void* readBuffer, const char* writeName,
                           int writeCount, const void* writeBuffer, int slave, AXLHANDLE handle);
AXLAPI int getAndSetArrayDN(const char* readName, int readCount, double* readValues, const char* writeName,
                            int writeCount, const double* writeValues, int slave, AXLHANDLE handle);
/* Up to 20 names (separated by blanks; the rest are not read) in one
 * request: sizeCodes[i] (when not NULL) the size code of name i, buffer the
 * values' bytes one after the other, each 2, 4 or 8 bytes wide as the
 * variable. 0; 203 unknown name; 273 no name; 274 more than 252 bytes, or an
 * element outside; 272; 501; 261; -1 buffer NULL; link and controller codes. */
AXLAPI int getPac(const char* names, unsigned char* sizeCodes, void* buffer, int slave, AXLHANDLE handle);
/* The first two names read in one request: values[0..1] and the controller's
 * 16-bit time stamp (when timeStamp is not NULL). 0; 300 the controller
 * restarted its scope; 301 fewer than two names; 200 + lookup error; 274 an
 * element outside; -1 values NULL; link and controller codes. */
AXLAPI int GetScopeData(const char* names, double values[2], short* timeStamp, int slave, AXLHANDLE handle);
/* value = the state's entry in the database's state table (no exchange).
 * 0; 601 unknown state; 1 no state table, 2 slave out of range, 3 bit out
 * of range; -1 value NULL. */
AXLAPI int getStateN(int slave, const char* stateName, int* value, AXLHANDLE handle);
/* Sets (set != 0) or clears the state on the controller. 0, 601, 261, link codes. */
AXLAPI int setStateN(int slave, const char* stateName, int set, AXLHANDLE handle);

/* ---- controller functions and tasks ------------------------------------------ */
/* Runs the controller function at the label; text (AXL_ERROR_TEXT_SIZE, when
 * not NULL) = the result's text. 1000 + the task that runs it on success;
 * -1 unknown label (text says so); else the run's code. Blocks until the
 * controller answers. */
AXLAPI int RunFuncKslN(const char* function, char* text, int slave, AXLHANDLE handle);
/* Writes count values into the array and runs the function in one request
 * (1..80 16-bit or 1..40 32-bit values). As RunFuncKslN; -1 unknown label,
 * unknown or 64-bit array (text says which); 271 a count out of range or
 * past the array's end; 801 on an RS485 link; -1 values NULL with count > 0. */
AXLAPI int SetArrayRunFuncN(const char* array, int* values, int count, const char* function, char* text,
                            int slave, AXLHANDLE handle);
/* Tasks first..end-1 of the slave: mode 0 writes 0 to their "task_st" and
 * then 1 to their "tmask" words; modes 1, 2, 3 write -1, 1, 0 to their
 * "tmask" words. 0, 261, 262 bad range, 201 a task variable missing, link
 * codes. */
AXLAPI int killTask(int first, int end, int mode, int slave, AXLHANDLE handle);
/* task = the first task that runs the code at the label (-1 none); text
 * (AXL_ERROR_TEXT_SIZE, when not NULL) says so. 0, 251 unknown label, link
 * codes. */
AXLAPI int IsKslLabelRun(const char* label, int* task, char* text, int slave, AXLHANDLE handle);

/* ---- recording ---------------------------------------------------------------- */
/* Recordings on the controllers through session 0's record window (opened
 * and shown by the first of these calls). Each name is a variable of slave 0, or "n^name" of slave n; the
 * variables of one slave (up to 16) record in one session, up to 9 slaves at
 * once, aligned on a common start.
 *
 * rate: the rate divider, controller ticks per sample (the slave's sample
 * clock), 1..AXL_RECORD_MAX_RATE. samples: samples per variable,
 * 1..AXL_RECORD_MAX_SAMPLES (the recorder takes at least 10; a buffer gets
 * only the samples asked for).
 *
 * A start returns once the recording runs on the controllers (0.05 to 0.63 s
 * measured: it ends a recording left running and arms the slaves); the
 * recording goes on in the library's threads. Its status (GetRecdordStatus)
 * is 2 while it records and 0 once the samples were delivered (to the buffer
 * or the files), 3 when it ended without delivering; the sample count stays
 * 0 until it ends. StopRecord ends it early; what was recorded is delivered.
 *
 * Results of the starts: 0 started (text "Start record ok"); 1 not started,
 * with the reason in text (AXL_ERROR_TEXT_SIZE, when not NULL): no names,
 * more than 144, a rate or a sample count out of range, more than
 * AXL_RECORD_MAX_BUFFER_VALUES values for a buffer, a slave out of range or
 * not defined, more variables than the slave records, an unknown variable, a
 * recording that runs; -1 a NULL buffer, a samples count < 1, no file name. */
/* Posted: opens the record window of the session, or shows it. */
AXLAPI int OpenRecord(int session, AXLHANDLE handle);
/* count names; buffers holds count x samples doubles: variable i's samples
 * one after the other at buffers + i x samples. The library writes the buffer
 * when the recording ends: it must stay valid until GetRecdordStatus returns
 * 0 or 3 (or the network is deleted). 1 when count is not 1..144 (text
 * "Nuber of maximum variables out of Range 1...144"). */
AXLAPI int StartRecordData(const char** names, int count, int rate, int samples, double* buffers, char* text,
                           AXLHANDLE handle);
/* As StartRecordData with the names in one text, separated by blanks (up to
 * 144 names of up to 39 characters). */
AXLAPI int StartRecordDataN(const char* names, int rate, int samples, double* buffers, char* text,
                            AXLHANDLE handle);
/* As StartRecordDataN, the results going to files: fileName the text table
 * (and bundle), flags 1 append to the table, 2 no bundle, 4 memory only, 8
 * no text table. */
AXLAPI int StartRecordFileN(const char* names, int rate, int samples, const char* fileName, char* text,
                            int flags, AXLHANDLE handle);
/* Asks the running recording to stop; returns at once. */
AXLAPI void StopRecord(AXLHANDLE handle);
/* 2 recording, 0 delivered, 3 ended without delivering, -1 no record window;
 * sampleCount (when not NULL) the last recording's sample count per
 * variable, 0 while it records. */
AXLAPI int GetRecdordStatus(int* sampleCount, AXLHANDLE handle);
/* Runs on the GUI thread: bit r of mask clips row r of session 0's record
 * window to 16 bits. 0; 1 no record window, or a slave that cannot clip. */
AXLAPI int setRecClip16(int mask, AXLHANDLE handle);
/* Runs on the GUI thread: session 0's trigger on (1) or off (0). 0; 1 no
 * record window. */
AXLAPI int setTrigger(int on, AXLHANDLE handle);

/* ---- frequency analysis and FFT ----------------------------------------------- */
/* The network's frequency analyser (opened hidden by these calls). */
/* Posted: opens the analyser, shown when show is 1. */
AXLAPI int FreqAnalOpen(int show, AXLHANDLE handle);
/* Starts a sweep from startHz to endHz (step: the sweep's step in decades) with the excitation amplitude on
 * the signal variable, measuring input and output of the slave; minCycles periods at least, idleTime and
 * dataTime in seconds; the curve goes to resultFile. Returns at once: 0 started, -1 no analyser or a sweep
 * runs. */
AXLAPI int FreqAnalStart(double startHz, double endHz, double step, double amplitude, const char* signal,
                         const char* input, const char* output, int slave, int minCycles, double idleTime,
                         double dataTime, const char* resultFile, const char* description, AXLHANDLE handle);
/* As FreqAnalStart with the frequencies from a points file. */
AXLAPI int FreqAnalStartP(const char* pointsFile, double amplitude, const char* signal, const char* input,
                          const char* output, int slave, int minCycles, double idleTime, double dataTime,
                          const char* resultFile, const char* description, AXLHANDLE handle);
/* -1 no analyser; 1 a start is requested; else the sweep's state (0 idle).
 * frequency (Hz), progress (percent), resultCode and message
 * (AXL_ERROR_TEXT_SIZE) of the last sweep, each when not NULL. */
AXLAPI int FreqAnalStatusGet(double* frequency, double* progress, int* resultCode, char* message,
                             AXLHANDLE handle);
/* Asks the sweep to stop. 0, -1 no analyser. */
AXLAPI int FreqAnalStop(AXLHANDLE handle);
/* values[i] = column (0 frequency, 1 gain, 2 gain dB, 3 phase, 4 phase deg) of
 * point i of the analyser's last curve, for first <= i < last: values needs
 * `last` elements. count = the curve's points. 0; -1 no analyser; -2 no
 * curve; -3 range; -4 column above 4; -5 values NULL (count still given). */
AXLAPI int FreqGetData(double* values, int first, int last, int* count, int column, AXLHANDLE handle);
/* The FFT of n samples: magnitude[i] and phase[i] (radians) of the n complex
 * results, each when not NULL; show 1 shows the FFT window. Takes no handle.
 * 0; -11 n < 1 or samples NULL; -12, -13, -1 no memory; -2 an FFT runs; -20
 * no window. */
AXLAPI int fftrun(const double* samples, int n, double* magnitude, double* phase, int show);

/* ---- messages, events and callbacks ------------------------------------------- */
/* The controllers' messages, kept in a ring of the last 199 per network.
 * Takes the oldest: code, text (AXL_MSG_TEXT_SIZE), colour, data and lost
 * (messages dropped from the full ring since the last call that asked), each
 * when not NULL. Blocks up to timeoutMs for a message (0 does not wait, -1
 * waits without limit; releaseWaitMessage and deleteXNR end the wait). 0 one
 * message taken, 5 time-out, -2 ring empty. */
AXLAPI int waitOnMsgP(int* code, char* text, int* colour, ApiMsgData* data, int* lost, int timeoutMs,
                      AXLHANDLE handle);
/* Wakes a waitOnMsgP of the network. Non-zero; 0 without a network. */
AXLAPI int releaseWaitMessage(AXLHANDLE handle);
/* Messages of this code (1 at first) whose first data word is a slot number
 * 0..AXL_EVENT_SLOTS-1 fill that slot and set its event. 0. */
AXLAPI int setEventCode(int code, AXLHANDLE handle);
/* Puts event (from axlCreateEvent; 0 frees the slot, AXL_EVENT_NO_SIGNAL
 * fills it without a signal) in a slot 0..AXL_EVENT_SLOTS-1; an event
 * already there is not closed. From here the slot owns the event: closeEvent
 * and deleteXNR close it. 0; -2 slot out of range; -1 not an event. */
AXLAPI int insertEvent(int slot, AXL_EVENT event, AXLHANDLE handle);
/* The slot's event (0 when free); (AXL_EVENT)-2 slot out of range;
 * (AXL_EVENT)-1 no network (the value of AXL_EVENT_NO_SIGNAL). */
AXLAPI AXL_EVENT getEvent(int slot, AXLHANDLE handle);
/* Closes the slot's event (a waiting axlWaitEvent returns -1) and frees the
 * slot. 0; -2 slot out of range; -3 the event could not be closed (closed
 * already, e.g. through another slot), the slot keeps it. */
AXLAPI int closeEvent(int slot, AXLHANDLE handle);
/* text (AXL_MSG_TEXT_SIZE) and data of the last message that filled the
 * slot, each when not NULL. 0; -2 slot out of range. */
AXLAPI int getLastEventData(int slot, char* text, ApiMsgData* data, AXLHANDLE handle);
/* The callbacks (NULL: none), called on the receive thread: on each state
 * change that notifies (the state's value and type), on each message of the
 * given code (text, colour, data) and on each status-word frame. */
AXLAPI void setCallBackStEvnt(StEvntCallback fn, AXLHANDLE handle);
AXLAPI void setCallBackPrintlEvnt(PrintlCallback fn, int code, AXLHANDLE handle);
AXLAPI void setCallBackPuUpd(PuUpdCallback fn, AXLHANDLE handle);

/* ---- history log ---------------------------------------------------------------- */
/* The link's history: a ring of the frames in memory, saved to a file. */
/* Posted: starts the ring (size in bytes, limited to the log's range), to be
 * saved to fileName. 1 when it runs already; 0 started; 1 no memory; -1
 * fileName NULL or empty, size < 1. The file is first written by a save. */
AXLAPI int HisStart(const char* fileName, int size, int spare1, int spare2, AXLHANDLE handle);
/* Posted: saves and stops the ring. */
AXLAPI int HisStop(AXLHANDLE handle);
/* Posted: writes the ring to its file (blocks for the write). Success as for
 * every posted call (0 without the GUI thread, 1 with it; also when no ring
 * runs); -1 the file could not be opened, -2 not written (the library shows
 * the reason in a box). */
AXLAPI int HisSave(AXLHANDLE handle);
/* Posted: starts the log viewer on the file. */
AXLAPI int HisView(AXLHANDLE handle);

/* ---- programs, firmware and tools ------------------------------------------------ */
/* Posted: starts the tool "wintvo". Its process slot (-1 none free) without
 * the GUI thread. */
AXLAPI int RunTvo(AXLHANDLE handle);
/* Handle first. Posted: asks the tool to close; closeLink != 0 also closes
 * the Ethernet application link. */
AXLAPI int KillTvo(AXLHANDLE handle, int closeLink);
/* Posted: starts the program (a path of at most AXL_APPL_PATH_CHARS
 * characters). Its process slot, -1 when all are busy, the path is NULL or
 * too long. */
AXLAPI int RunAppl(const char* program, AXLHANDLE handle);
/* Handle second. Posted: asks the program in slot 0..9 to close, as KillTvo;
 * -1 slot out of range. */
AXLAPI int KillAppl(int slot, AXLHANDLE handle, int closeLink);
/* Posted: opens the controller-program window. */
AXLAPI int openKslDialog(int argument, AXLHANDLE handle);
/* Posted: restores the slave's controller-program sources from the
 * controller into its program folder; showWindow shows the text window,
 * showBoxes the boxes, askOverwrite asks before replacing files. resultText
 * (AXL_ERROR_TEXT_SIZE, when not NULL) says what was done. The extraction's
 * result. Blocks for the transfer. */
AXLAPI int getKslSrcFromContr(int showWindow, int showBoxes, int askOverwrite, char* resultText, int slave,
                              AXLHANDLE handle);
/* Posted: loads the firmware file name to the slave. 0, -1, -2 as the loader
 * gives them. Blocks for the load. */
AXLAPI int loadFirmName(const char* name, int slave, AXLHANDLE handle);
/* Posted: checks every slave's firmware against the database (argument != 0
 * shows the result boxes). */
AXLAPI int compareFw(int argument, AXLHANDLE handle);
/* The number of slaves whose last check found a difference; -100 when no
 * slave is defined. */
AXLAPI int getFwErr(AXLHANDLE handle);
/* The last check's result of slave 0..31 (0 none); -1 slave out of range. */
AXLAPI int gerVerErrCodeSl(int slave, AXLHANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
