/* A client program of libaxlink in plain C: it includes only the library's
 * header and links only the library. It starts the simulated controller
 * network on a pseudo-terminal, then calls every export against it, first
 * without and then with the library's GUI thread.
 *
 * client SIMCTL DBDIR WORKDIR   (WORKDIR: the settings directory, XNR_SAV)
 */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "axlink/axlink.h"
#include "tests/axlink/client_backends.h"
#include "tests/axlink/client_sim.h"

/* Checks a C library's exports against a simulated controller and turns the count of mismatches
   into the exit status. main starts the simulator, calls runAll, switches the library with
   setMFCmode and calls runAll again; the gui argument tells the checks which results to expect.
   runAll opens one object and hands its handle through the groups in a fixed order, because later
   groups use what earlier ones leave behind: the serial link that setupRecords reopens, and fvar
   at 1.5 from variables. A failed check is printed and counted here, and the run goes on. */
static int failures = 0;

/* The message prints gui, so an int of that name must be in scope wherever this is used. A failure
   does not leave the function: code that cannot go on without the value has to test it again and
   return. The counter has no lock, so worker threads keep their own counts and the main thread
   checks them after joining. */
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: %s failed (gui %d)\n", __FILE__, __LINE__, #cond, gui);                  \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* Evaluates expr once, so a call with side effects can stand here; want is evaluated again when
   the message is printed. Both sides become long, which would cut 1.5 down to 1, so floating-point
   values are compared with CHECK instead. */
#define CHECK_EQ(expr, want)                                                                                 \
    do {                                                                                                     \
        const long got_ = (long)(expr);                                                                      \
        if (got_ != (long)(want)) {                                                                          \
            fprintf(stderr, "%s:%d: %s gave %ld, expected %ld (gui %d)\n", __FILE__, __LINE__, #expr, got_,  \
                    (long)(want), gui);                                                                      \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* Given to the simulator as well as to the setup records. setupRecords also expects it as a
   literal 7 at offset 76 of the file, so the two must change together. */
#define COM_PORT 7
#define RS232 1
#define ETHERNET 3

/* Set by main before the first check. It must be an absolute path: backendChecks changes the
   current directory during the first pass, and the second pass would not find the files through a
   relative one. */
static const char* workDir;

/* ---- helpers ------------------------------------------------------------------------------ */

static int readSetupFile(unsigned char* bytes, size_t size, long* length) {
    char path[1024];
    snprintf(path, sizeof path, "%s/comaxlink.sav", workDir);
    FILE* f = fopen(path, "rb");
    /* Only a file that does not open is an error here. A short file shows in *length, which the
       caller has to compare. */
    if (f == NULL) return -1;
    *length = (long)fread(bytes, 1, size, f);
    fclose(f);
    return 0;
}

/* Joins the bytes as unsigned values, so a high byte of 0x80 or more is not shifted into the sign
   of an int. It needs no alignment and does not depend on the host's byte order: 0D 00 00 00 gives
   13. */
static int word32(const unsigned char* b, int at) {
    return (int)((unsigned)b[at] | (unsigned)b[at + 1] << 8 | (unsigned)b[at + 2] << 16 |
                 (unsigned)b[at + 3] << 24);
}
/* The cast to short extends the sign: A0 0F gives 0x0FA0 = 4000, while FF FF gives -1 and not
   65535. */
static int word16(const unsigned char* b, int at) {
    return (short)(b[at] | b[at + 1] << 8);
}

/* Varies only the baud index and the two CAN settings. The other arguments are fixed, and
   setupRecords compares them one by one with what getComPar returns, so a change here needs the
   same change there. */
static int setRs232(int baud, int canBitRate, int canOption, AXLHANDLE h) {
    return setComPar(COM_PORT, baud, RS232, 0x120, 0x160, canBitRate, canOption, 0, 1500, 20, 2, h);
}

/* Eight threads post at once; each must see its own command's result: half
 * of them ask for an EtherCAT sync (119, no master), half for the source
 * read-back (1: the client's slave keeps no program sources in flash). */
struct PostArgs {
    AXLHANDLE handle;
    int kind;
    /* Written by the owning thread alone and read after pthread_join, so it needs no lock. */
    int wrong;
};

/* The two kinds have different expected results, 1 and 119, so a result handed to a thread of the
   other kind is noticed. A swap between two threads of the same kind would not be. */
static void* postingThread(void* p) {
    struct PostArgs* a = p;
    for (int i = 0; i < 10; ++i) {
        char text[AXL_ERROR_TEXT_SIZE];
        const int got =
            a->kind ? getKslSrcFromContr(0, 0, 0, text, 0, a->handle) : SendEcatSync(1, 0, a->handle);
        if (got != (a->kind ? 1 : 119)) ++a->wrong;
    }
    return NULL;
}

/* Two threads set up two networks at once; each keeps its own record. */
struct SetupArgs {
    AXLHANDLE handle;
    int port;
};

/* Repeats the same setup so that the two threads overlap. The return values are dropped:
   concurrency judges by the port read back from each object once both threads have ended. */
static void* setupThread(void* p) {
    struct SetupArgs* a = p;
    for (int i = 0; i < 5; ++i)
        setComParEx(a->port, 8, ETHERNET, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, "127.0.0.1", 10001, 0,
                    a->handle);
    return NULL;
}

/* Zero-initialised as static storage, so messagesAndEvents registers an empty callback of the
   right type. */
static StEvntCallback noState;

static void printlSeen(const char* text, int colour, const ApiMsgData* data) {
    (void)text;
    (void)colour;
    (void)data;
}

/* "socdlg.sav", the network setup dialog's state: position, one address,
 * the port text (little-endian words, 120-byte texts). */
static int writeNetSetup(const char* address, int port) {
    char path[1024];
    snprintf(path, sizeof path, "%s/socdlg.sav", workDir);
    /* Three 4-byte words, then two 120-byte texts: the address starts at 12 and the port text at
       132, 252 bytes in all. */
    unsigned char bytes[12 + 2 * 120];
    memset(bytes, 0, sizeof bytes);
    /* Low byte of the third word, the number of addresses. The words before it stay zero from the
       memset. */
    bytes[8] = 1;
    snprintf((char*)bytes + 12, 120, "%s", address);
    snprintf((char*)bytes + 132, 120, "%d", port);
    FILE* f = fopen(path, "wb");
    if (f == NULL) return -1;
    const size_t n = fwrite(bytes, 1, sizeof bytes, f);
    /* fclose comes first in the condition so that the file is closed even after a short write, and
       so that an error which shows only when the buffer is flushed still gives -1. */
    return fclose(f) == 0 && n == sizeof bytes ? 0 : -1;
}

/* A listening loopback socket on a port of the system's choice; -1 when none. */
static int listenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    /* Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reads the
       choice back into the same structure. */
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (struct sockaddr*)&a, &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    /* The caller owns the descriptor and closes it. */
    return fd;
}

/* openRemote: the object's link becomes the remote relay, a connection to
 * the local relay of another copy at the address the network setup dialog
 * used last. */
static void remoteRelay(int gui) {
    int port = 0;
    const int listener = listenLoopback(&port);
    CHECK(listener >= 0);
    if (listener < 0) return;
    /* Has to be written before openRemote, which takes the relay's address from this file. The
       port is new on each run, so an old file would lead to the wrong place. */
    CHECK_EQ(writeNetSetup("127.0.0.1", port), 0);
    /* An object of its own, so that the handle used by the other groups keeps its serial link. */
    AXLHANDLE r = openXNR("", getenv("AXL_CLIENT_DB"));
    CHECK_EQ(openRemote(r), 0);
    /* Bounded only so that a relay that never comes fails instead of hanging. */
    struct pollfd p = {listener, POLLIN, 0};
    CHECK_EQ(poll(&p, 1, 60000), 1);
    const int peer = accept(listener, NULL, NULL);
    CHECK(peer >= 0);
    deleteXNR(r, 0);
    if (peer >= 0) close(peer);
    close(listener);
}

/* ---- the exports ---------------------------------------------------------------------------- */

static void misuseWithoutObject(int gui) {
    /* Runs before any object is opened in this pass. Most calls report the null handle with -1,
       but GetErrorStr still fills in the text and returns the code it was given. */
    double value = 0;
    char text[AXL_ERROR_TEXT_SIZE];
    CHECK_EQ(GetVarN("acc", &value, 0, NULL), -1);
    CHECK_EQ(killTask(0, 1, 0, 0, NULL), -1);
    CHECK_EQ(closePort(NULL), -1);
    CHECK_EQ(waitOnMsgP(NULL, NULL, NULL, NULL, NULL, 0, NULL), -1);
    CHECK_EQ(releaseWaitMessage(NULL), 0);
    CHECK_EQ(GetErrorStr(506, "", 0, text, NULL), 506);
    CHECK(strcmp(text, "Invalid addr") == 0);
    /* The text without the GUI thread ends in two spaces. The "(MFC)" form in the second pass
       shows that setMFCmode took effect. */
    CHECK(strcmp(ver(0), gui ? "Quorvex Axlink API 1.34 (MFC)" : "Quorvex Axlink API 1.34  ") == 0);
    CHECK_EQ(fftrun(NULL, 0, NULL, NULL, 0), -11);
    /* The expected 0 and then 1 fit calls that return the previous value of one shared setting.
       The second call sets it back to 0, so the pair gives the same results in the next pass. */
    CHECK_EQ(disErrMsgBox(1), 0);
    CHECK_EQ(disAllErrMsgBox(0), 1);
    CHECK_EQ(setModeEx(0, 0, 0), 0);
    /* Neither call's result is looked at: the check is that the program survives them. */
    updateDataBase(NULL);
    deleteXNR(NULL, 0);
}

static void setupRecords(int gui, AXLHANDLE h) {
    /* Larger than the 612 bytes expected, so a record that had grown would show in length instead
       of being cut to fit. */
    unsigned char b[700];
    long length = 0;
    int port = 0, baud = 0, mode = 0, id1 = 0, id2 = 0, rate = 0, option = 0, spare = 5, timeOut = 0,
        lock = 0, tries = 0, ipPort = 0, localPort = 0;
    char ip[AXL_IP_TEXT_SIZE];

    /* Out-of-range settings are accepted and limited, not refused: baud 20 is stored as 13, CAN
       rate 9 reads back as 7, and baud -1 further down becomes 0. */
    CHECK_EQ(setRs232(20, 9, 1, h), 0);
    CHECK_EQ(readSetupFile(b, sizeof b, &length), 0);
    CHECK_EQ(length, 612);
    CHECK_EQ(word32(b, 4), 13);
    CHECK_EQ(word32(b, 76), 7);
    /* The word at 80 is not the CAN rate as passed in: it holds 2 after rate 9 and 4 after rate 3,
       while getComPar returns the rate in the caller's numbering. */
    CHECK_EQ(word32(b, 80), 2);
    CHECK_EQ(getComPar(&port, &baud, &mode, &id1, &id2, &rate, &option, &spare, &timeOut, &lock, &tries, h),
             0);
    CHECK(port == COM_PORT && baud == 13 && mode == RS232 && id1 == 0x120 && id2 == 0x160 && rate == 7 &&
          option == 1 && spare == 0 && timeOut == 1500 && lock == 20 && tries == 2);

    CHECK_EQ(setRs232(-1, 3, 0, h), 0);
    CHECK_EQ(readSetupFile(b, sizeof b, &length), 0);
    CHECK_EQ(word32(b, 4), 0);
    CHECK_EQ(word32(b, 80), 4);

    CHECK_EQ(setComParEx(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, "127.0.0.1", 10001, 4000, h),
             0);
    CHECK_EQ(readSetupFile(b, sizeof b, &length), 0);
    /* The protocol, which setComParEx has no argument for; it follows from the port. Port 10001
       stores 0 (TCP), and port 10002 below stores 1. */
    CHECK_EQ(word16(b, 86), 0);
    CHECK_EQ(word16(b, 84), 4000);
    CHECK_EQ(word32(b, 92), 10001);
    /* Ten bytes, so the terminating zero after the nine characters is compared too. */
    CHECK(memcmp(b + 36, "127.0.0.1", 10) == 0);
    CHECK_EQ(setComParEx(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, "127.0.0.1", 10002, 0, h),
             0);
    CHECK_EQ(readSetupFile(b, sizeof b, &length), 0);
    CHECK_EQ(word16(b, 86), 1);
    CHECK_EQ(getComParEx(&port, &baud, &mode, &id1, &id2, &rate, &option, &spare, &timeOut, &lock, &tries, ip,
                         &ipPort, &localPort, h),
             0);
    CHECK(strcmp(ip, "127.0.0.1") == 0 && ipPort == 10002 && localPort == 0);

    /* Port 10001 is TCP whatever the protocol asked for; a negative one is TCP too. */
    const int connected = ConnectEthernet("127.0.0.1", 10001, 0, 0, 1500, 20, 2, 1, h);
    /* Either outcome of the connection will do; what matters here is the record that the call
       leaves in the file. */
    CHECK(connected == 0 || connected == 157);
    CHECK_EQ(readSetupFile(b, sizeof b, &length), 0);
    CHECK_EQ(word32(b, 8), ETHERNET);
    CHECK_EQ(word16(b, 86), 0);
    CHECK_EQ(word16(b, 84), 0);
    ConnectEthernet("127.0.0.1", 10003, 0, 0, 1500, 20, 2, -1, h);
    CHECK_EQ(readSetupFile(b, sizeof b, &length), 0);
    /* Port 10003 is not the special port 10001, so the 0 here comes from the negative protocol
       argument. */
    CHECK_EQ(word16(b, 86), 0);
    CHECK_EQ(word32(b, 92), 10003);

    /* Back on the simulated network's serial line. */
    CHECK_EQ(setRs232(8, 7, 1, h), 0);
    /* The Ethernet calls above changed the stored mode. The groups that follow talk to the
       simulator over this port and would fail without it. */
    CHECK_EQ(openPort(h), 0);
}

static void variables(int gui, AXLHANDLE h) {
    double value = 0;
    int words[2] = {0, 0};
    int length = 0;
    /* Starts at a value that is not expected, so a call that leaves it unwritten is noticed. */
    unsigned sizeCode = 99;
    char text[AXL_ERROR_TEXT_SIZE];

    CHECK_EQ(SetVarN("acc", 42, 0, h), 0);
    CHECK_EQ(GetVarN("acc", &value, 0, h), 0);
    CHECK(value == 42);
    CHECK_EQ(SetVarN("fvar", 1.5, 0, h), 0);
    CHECK_EQ(GetVarN("fvar", &value, 0, h), 0);
    CHECK(value == 1.5);
    CHECK_EQ(GetVarN("nosuch", &value, 0, h), 201);
    /* The access must suit the variable: the plain call on the 64-bit l64 gives 221, and the
       64-bit call on acc gives 220. */
    CHECK_EQ(GetVarN("l64", &value, 0, h), 221);
    CHECK_EQ(GetVarN64("acc", words, 0, h), 220);
    /* Two different halves, so that exchanged words would be noticed. */
    CHECK_EQ(SetVarN64("l64", 0x11111111, 0x22222222, 0, h), 0);
    CHECK_EQ(GetVarN64("l64", words, 0, h), 0);
    CHECK(words[0] == 0x11111111 && words[1] == 0x22222222);
    /* The result is the address itself, so an unknown name is reported with a negative number,
       -100, and not with the 201 of the read calls. */
    CHECK_EQ(GetVarAddr("arr", 0, &length, h), 0x2100);
    CHECK_EQ(length, 8);
    CHECK_EQ(GetVarAddrType("l64", 0, &length, &sizeCode, h), 0x40010);
    CHECK_EQ(sizeCode, 8);
    CHECK_EQ(GetVarAddr("nosuch", 0, &length, h), -100);

    int ints[8] = {1, -2, 3, -4, 5, -6, 7, -8}, intsBack[8] = {0};
    CHECK_EQ(setArrayN("arr", ints, 8, 0, h), 0);
    CHECK_EQ(getArrayN("arr", intsBack, 8, 0, h), 0);
    CHECK(memcmp(ints, intsBack, sizeof ints) == 0);
    /* These values are exact in binary floating point, which lets memcmp stand in for a comparison
       with a tolerance. */
    double reals[8] = {0.5, 1.5, -2.25, 3, 4, 5, 6, 7}, realsBack[8] = {0};
    CHECK_EQ(setArrayDN("farr", reals, 8, 0, h), 0);
    CHECK_EQ(getArrayDN("farr", realsBack, 8, 0, h), 0);
    CHECK(memcmp(reals, realsBack, sizeof reals) == 0);
    short shorts[4] = {1, -1, 300, -300}, shortsBack[4] = {0};
    CHECK_EQ(setArraySN("w16", shorts, 4, 0, h), 0);
    CHECK_EQ(getArraySN("w16", shortsBack, 4, 0, h), 0);
    CHECK(memcmp(shorts, shortsBack, sizeof shorts) == 0);
    CHECK_EQ(getArraySN("acc", shortsBack, 1, 0, h), 204);
    CHECK_EQ(getArrayN("nosuch", intsBack, 1, 0, h), 201);

    int state = -1;
    CHECK_EQ(setStateN(0, "run", 1, h), 0);
    CHECK_EQ(getStateN(0, "run", &state, h), 0);
    CHECK_EQ(getStateN(0, "nosuch", &state, h), 601);
    CHECK_EQ(setStateN(0, "nosuch", 1, h), 601);

    /* Success is a number of 1000 or more, not 0. An unknown function gives -1 and is named in the
       text. */
    const int run = RunFuncKslN("move", text, 0, h);
    CHECK(run >= 1000);
    CHECK(strncmp(text, "OK, run by task", 15) == 0);
    CHECK_EQ(RunFuncKslN("nosuch", text, 0, h), -1);
    CHECK(strstr(text, "nosuch") != NULL);
    /* Really has 41 elements, so the refused call below stays within the array even if the library
       reads the data first. */
    int many[41] = {0};
    CHECK_EQ(SetArrayRunFuncN("arr", many, 41, "move", text, 0, h), 271);
    CHECK(strcmp(text, "Buffer size to set out of range") == 0);
    /* This also writes four zeros to the start of arr; directExchanges therefore sets arr again
       before it relies on the contents. */
    CHECK(SetArrayRunFuncN("arr", many, 4, "move", text, 0, h) >= 1000);
    CHECK_EQ(SetArrayRunFuncN("nosuch", many, 4, "move", text, 0, h), -1);
    CHECK_EQ(SetArrayRunFuncN("l64", many, 1, "move", text, 0, h), -1);
    CHECK_EQ(SetArrayRunFuncN("arr", many, 1, "nosuch", text, 0, h), -1);
    /* Killing tasks 2 and 3 touches only their entries. */
    int taskSt[4] = {5, 5, 5, 5}, tmask[4] = {7, 7, 7, 7};
    CHECK_EQ(setArrayN("task_st", taskSt, 4, 0, h), 0);
    CHECK_EQ(setArrayN("tmask", tmask, 4, 0, h), 0);
    /* The end of the range is exclusive: 2 and 4 mean tasks 2 and 3. Their entries become 0 in
       task_st and 1 in tmask, while the markers 5 and 7 remain in the entries of tasks 0 and 1. */
    CHECK_EQ(killTask(2, 4, 0, 0, h), 0);
    CHECK_EQ(getArrayN("task_st", taskSt, 4, 0, h), 0);
    CHECK_EQ(getArrayN("tmask", tmask, 4, 0, h), 0);
    CHECK(taskSt[0] == 5 && taskSt[1] == 5 && taskSt[2] == 0 && taskSt[3] == 0);
    CHECK(tmask[0] == 7 && tmask[1] == 7 && tmask[2] == 1 && tmask[3] == 1);
    CHECK_EQ(killTask(0, 99, 0, 0, h), 262);

    CHECK_EQ(GetErrorStr(506, "", 0, text, h), 506);
    CHECK(strcmp(text, "Invalid addr") == 0);
    char path[AXL_PATH_SIZE];
    CHECK_EQ(getXnrCnfFname(path, h), 0);
    CHECK(strstr(path, "system.xnr") != NULL);
    CHECK_EQ(getSlaveFname(path, 0, h), 0);
    CHECK(strcmp(path, "X") == 0);
    updateDataBase(h);
}

static void messagesAndEvents(int gui, AXLHANDLE h) {
    AXL_EVENT event = axlCreateEvent(0, 0);
    char text[AXL_MSG_TEXT_SIZE];
    ApiMsgData data;
    CHECK(event != NULL);
    CHECK_EQ(insertEvent(7, event, h), 0);
    CHECK(getEvent(7, h) == event);
    /* Event numbers outside the table are refused with -2, above it and below it. */
    CHECK_EQ(insertEvent(200, event, h), -2);
    CHECK_EQ(insertEvent(-1, event, h), -2);
    CHECK_EQ(setEventCode(1, h), 0);
    CHECK_EQ(getLastEventData(7, text, &data, h), 0);
    CHECK_EQ(data.count, 0);
    /* A wait of 0 only polls: 1 means not signalled. The event spare below is set first and gives
       0. */
    CHECK_EQ(axlWaitEvent(event, 0), 1);
    CHECK_EQ(closeEvent(7, h), 0);
    CHECK(getEvent(7, h) == NULL);
    CHECK_EQ(closeEvent(200, h), -2);
    /* The result goes with the time-out argument: 0 and -1 give -2, and a wait of 100 ends with 5. */
    CHECK_EQ(waitOnMsgP(NULL, text, NULL, &data, NULL, 0, h), -2);
    CHECK_EQ(waitOnMsgP(NULL, text, NULL, &data, NULL, 100, h), 5);
    CHECK(releaseWaitMessage(h) != 0);
    CHECK_EQ(waitOnMsgP(NULL, text, NULL, &data, NULL, -1, h), -2);
    setCallBackStEvnt(noState, h);
    setCallBackPrintlEvnt(printlSeen, 1, h);
    /* Takes printlSeen out again, so that it is not registered while the later groups run. */
    setCallBackPrintlEvnt(NULL, 0, h);
    setCallBackPuUpd(NULL, h);
    AXL_EVENT spare = axlCreateEvent(1, 1);
    CHECK_EQ(axlSetEvent(spare), 1);
    CHECK_EQ(axlWaitEvent(spare, 0), 0);
    CHECK_EQ(axlCloseEvent(spare), 1);
    CHECK_EQ(axlCloseEvent(NULL), 0);
}

/* The direct exchanges run on the caller's thread, GUI thread or not. */
static void directExchanges(int gui, AXLHANDLE h) {
    int before[2] = {0, 0}, after[2] = {0, 0};
    int set[2] = {7, -7};
    const int next[2] = {11, 12};
    CHECK_EQ(setArrayN("arr", set, 2, 0, h), 0);
    /* Reads and writes the same array in one call. before must receive 7 and -7, the contents from
       before the write, and the next read must see 11 and 12. */
    CHECK_EQ(getAndSetArrayN("arr", 2, before, "arr", 2, next, 0, h), 0);
    CHECK(before[0] == 7 && before[1] == -7);
    CHECK_EQ(getArrayN("arr", after, 2, 0, h), 0);
    CHECK(after[0] == 11 && after[1] == 12);
    CHECK_EQ(getAndSetArrayN("arr", -1, before, "arr", 0, next, 0, h), 274);
    /* next holds two values, so this call relies on the count 61 being refused before the data is
       read. */
    CHECK_EQ(getAndSetArrayN("arr", 0, before, "arr", 61, next, 0, h), 271);

    double reals[2] = {0, 0};
    const double quarter = 0.25;
    /* A count of 0 leaves out that half of the exchange: this call only writes and the next only
       reads, which is why it may pass NULL for the values. */
    CHECK_EQ(getAndSetArrayDN("farr", 0, reals, "farr", 1, &quarter, 0, h), 0);
    CHECK_EQ(getAndSetArrayDN("farr", 1, reals, "farr", 0, NULL, 0, h), 0);
    CHECK(reals[0] == 0.25);

    /* arr[0] is 11 (above), fvar 1.5 (variables()). */
    short stamp = 0;
    CHECK_EQ(GetScopeData("arr fvar", reals, &stamp, 0, h), 0);
    CHECK(reals[0] == 11 && reals[1] == 1.5);
    CHECK_EQ(GetScopeData("acc", reals, &stamp, 0, h), 301);

    unsigned char sizes[20];
    unsigned char bytes[16];
    /* sizes has one entry for each name in the list, and bytes holds the values packed in the same
       order, starting with arr at offset 0. */
    CHECK_EQ(getPac("arr l64", sizes, bytes, 0, h), 0);
    CHECK_EQ(word32(bytes, 0), 11);
    CHECK_EQ(sizes[1], 8);
    /* One unknown name fails the whole list, with 203 instead of the 201 of a single read. */
    CHECK_EQ(getPac("acc nosuch", sizes, bytes, 0, h), 203);

    int words[2] = {0, 0};
    CHECK_EQ(GetVarN64("nosuch", words, 0, h), 201);
    CHECK_EQ(SetVarN64("acc", 1, 2, 0, h), 220);
}

/* Exports whose commands run on the GUI thread: 1 with it, else their own
 * result; their windows open either way (without the client's GUI thread the
 * library makes its own). */
static void postedCommands(int gui, AXLHANDLE h) {
    /* A posted command returns 1 before its own result is known, so the second pass cannot tell
       from this value whether the window really opened. */
    const int opened = gui ? 1 : 0;
    char text[AXL_ERROR_TEXT_SIZE];
    int task = 0;

    /* The driver's status window: made, then brought forward. */
    CHECK_EQ(showcomstatus(h), opened);
    CHECK_EQ(showcomstatus(h), opened);
    const char* platform = getenv("QT_QPA_PLATFORM");
    const int realX = platform != NULL && strcmp(platform, "xcb") == 0;
    /* xdotool --sync waits for the window to appear, and timeout ends that wait after 20 seconds
       with a non-zero status, which fails the check. */
    if (realX)
        CHECK_EQ(system("timeout 20 xdotool search --sync --onlyvisible --name '^[(]axlink_client[)] "
                        "Com,9[.]79,QUORVEX$'"
                        " > /dev/null"),
                 0);
    /* The recorder and analyser calls: client_backends.c. */
    CHECK_EQ(openKslDialog(0, h), opened);
    /* The automatic load counts one error on the client's slave (it has no
     * firmware files). */
    CHECK_EQ(loadXnrSw(0, h), 1);
    /* The client's slave has no firmware-name page: nothing is written. */
    CHECK_EQ(loadFirmName("fw", 0, h), -2);
    /* The client's slave keeps no program sources in its flash. */
    CHECK_EQ(getKslSrcFromContr(0, 0, 0, text, 0, h), 1);
    CHECK(strcmp(text, "Not support KSL sources flash stored  in 'X'") == 0);
    if (gui) {
        /* The library's text window shows the run; on a real X server the
         * user sees it (the GUI thread's own window of that title never shows). */
        CHECK_EQ(getKslSrcFromContr(1, 0, 0, text, 0, h), 1);
        if (realX)
            CHECK_EQ(
                system("timeout 20 xdotool search --sync --onlyvisible --name '^Quorvex Axlink API 1.34$'"
                       " > /dev/null"),
                0);
        CHECK_EQ(getKslSrcFromContr(0, 0, 0, text, 0, h), 1);
    }

    /* A constant c of length 8: 2c at index 0, nothing elsewhere. */
    double samples[8], magnitude[8], phase[8];
    for (int i = 0; i < 8; ++i)
        samples[i] = 1.5;
    CHECK_EQ(fftrun(samples, 8, magnitude, phase, 0), 0);
    /* By the scaling 2 / n the value is 2 / 8 * (8 * 1.5) = 3.0. The single sample further down
       gives 2 / 1 * 1.5 = 3.0 as well. */
    CHECK(fabs(magnitude[0] - 3.0) < 1e-12 && fabs(phase[0]) < 1e-12);
    for (int i = 1; i < 8; ++i)
        CHECK(fabs(magnitude[i]) < 1e-12);
    CHECK_EQ(fftrun(samples, 1, magnitude, NULL, gui), 0);
    CHECK(fabs(magnitude[0] - 3.0) < 1e-12);

    directExchanges(gui, h);
    CHECK_EQ(IsKslLabelRun("move", &task, text, 0, h), 0);
    /* task starts at 0, so -1 shows that the call wrote it. A known label that is not running is a
       success; an unknown one gives 251. */
    CHECK_EQ(task, -1);
    CHECK(strcmp(text, "'move' is not running") == 0);
    CHECK_EQ(IsKslLabelRun("nosuch", &task, text, 0, h), 251);

    CHECK_EQ(SendEcatSync(1, 0, h), 119);
    CHECK_EQ(SendEcatSync(1, 32, h), 119);
    CHECK_EQ(resetController(0, h), gui ? 1 : 0);
    CHECK_EQ(compareFw(0, h), gui ? 1 : 0);
    CHECK(getFwErr(h) >= 0);
    CHECK(gerVerErrCodeSl(0, h) >= 0);

    /* The history log. */
    CHECK_EQ(HisStart("axlhist.log", 100000, 0, 0, h), 0);
    /* The log is already running from the line above, hence 1. This has to come before HisStop. */
    CHECK_EQ(HisStart("axlhist.log", 100000, 0, 0, h), 1);
    CHECK_EQ(HisSave(h), gui ? 1 : 0);
    CHECK_EQ(HisStop(h), gui ? 1 : 0);
    CHECK_EQ(HisView(h), gui ? 1 : 0);

    /* Programs: a path longer than the library's buffer starts nothing. */
    char longPath[AXL_APPL_PATH_CHARS + 2];
    /* Fills in one letter more than AXL_APPL_PATH_CHARS; the last byte is kept for the terminator. */
    memset(longPath, 'a', sizeof longPath - 1);
    longPath[sizeof longPath - 1] = 0;
    CHECK_EQ(RunAppl(longPath, h), -1);
    const int slot = RunAppl("axl_no_such_program", h);
    /* Starting a missing program may fail at once with -1 or still take one of the slots 0 to 9.
       RunAppl returns the slot in both passes, whereas RunTvo is posted and gives 1 with the GUI
       thread. */
    CHECK(slot >= -1 && slot < 10);
    CHECK_EQ(KillAppl(slot, h, 0), gui ? 1 : 0);
    const int tvo = RunTvo(h);
    CHECK(gui ? tvo == 1 : (tvo >= -1 && tvo < 10));
    CHECK_EQ(KillTvo(h, 0), gui ? 1 : 0);
}

static void concurrency(int gui, AXLHANDLE h) {
    pthread_t threads[8];
    struct PostArgs args[8];
    for (int i = 0; i < 8; ++i) {
        args[i].handle = h;
        /* Alternates the kinds, so four threads of each compete on the same object. */
        args[i].kind = i % 2;
        args[i].wrong = 0;
        pthread_create(&threads[i], NULL, postingThread, &args[i]);
    }
    for (int i = 0; i < 8; ++i) {
        /* args lives on this stack frame, so the threads must be joined before the function
           returns. */
        pthread_join(threads[i], NULL);
        CHECK_EQ(args[i].wrong, 0);
    }

    AXLHANDLE a = openXNR("", getenv("AXL_CLIENT_DB"));
    AXLHANDLE b = openXNR("", getenv("AXL_CLIENT_DB"));
    CHECK(a != NULL && b != NULL);
    /* Neither port is COM_PORT, so a value leaking from the main object would show as well as one
       exchanged between these two. */
    struct SetupArgs sa = {a, 11}, sb = {b, 12};
    pthread_t ta, tb;
    pthread_create(&ta, NULL, setupThread, &sa);
    pthread_create(&tb, NULL, setupThread, &sb);
    pthread_join(ta, NULL);
    pthread_join(tb, NULL);
    int port = 0;
    /* Outputs that are not wanted may be NULL. */
    CHECK_EQ(getComPar(&port, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, a), 0);
    CHECK_EQ(port, 11);
    CHECK_EQ(getComPar(&port, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, b), 0);
    CHECK_EQ(port, 12);
    deleteXNR(a, 0);
    deleteXNR(b, 0);
}

static void runAll(int gui) {
    misuseWithoutObject(gui);
    AXLHANDLE h = openXNR("", getenv("AXL_CLIENT_DB"));
    CHECK(h != NULL);
    /* Without an object the remaining groups would only repeat the same failure. */
    if (h == NULL) return;
    setupRecords(gui, h);
    variables(gui, h);
    messagesAndEvents(gui, h);
    postedCommands(gui, h);
    remoteRelay(gui);
    concurrency(gui, h);
    /* backendChecks resets its own counter on entry, so adding its result in both passes counts
       nothing twice. */
    failures += backendChecks(gui, h);
    /* With the GUI thread the close is posted: 1; without it the driver's own result. */
    CHECK_EQ(closePort(h), gui ? 1 : 0);
    deleteXNR(h, gui);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: client SIMCTL DBDIR WORKDIR\n");
        return 2;
    }
    workDir = argv[3];
    if (clientSimStart(argv[1], argv[2], workDir, COM_PORT) != 0) {
        fprintf(stderr, "simctl did not start\n");
        return 2;
    }

    runAll(0);
    /* Nothing here switches back, so the pass without the GUI thread has to come first. */
    setMFCmode();
    runAll(1);
    clientSimStop();
    if (failures != 0) fprintf(stderr, "%d failures\n", failures);
    /* 1 means failed checks; 2 is kept for wrong arguments or a simulator that did not start. */
    return failures == 0 ? 0 : 1;
}
