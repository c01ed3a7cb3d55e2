/* A client of libaxlink that gets every export wrong: a NULL where a pointer
 * belongs, handles the library never issued (a made-up number, a pointer to
 * junk on the stack, an event where a network belongs), a network handle that
 * deleteXNR deleted, negative and huge counts. Every call must answer with an
 * error code and none may crash or touch memory it was not given (the program
 * runs under the sanitizers). It runs against the simulated controller, so
 * that a call that got past its checks would really exchange and copy, first
 * without and then with the library's GUI thread.
 *
 * client_misuse SIMCTL DBDIR WORKDIR   (WORKDIR: the settings directory)
 */
#define _POSIX_C_SOURCE 200809L
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "axlink/axlink.h"
#include "tests/axlink/client_sim.h"

#define COM_PORT 7
#define RS232 1

static int failures = 0;
/* What is being got wrong, for the failure lines. */
static const char* misuse = "";
static int gui = 0;

static void expectResult(const char* call, long got, long want, int line) {
    if (got == want) return;
    fprintf(stderr, "%s:%d: %s with %s gave %ld, expected %ld (gui %d)\n", __FILE__, line, call, misuse, got,
            want, gui);
    ++failures;
}

#define EXPECT(expr, want) expectResult(#expr, (long)(expr), (long)(want), __LINE__)
#define EXPECT_PTR(expr, want) expectResult(#expr, (long)(intptr_t)(expr), (long)(intptr_t)(want), __LINE__)

/* Buffers of the right size, so that only the argument under test is wrong. */
static char text[AXL_PATH_SIZE];
static char message[AXL_MSG_TEXT_SIZE];
static int ints[64], value, words[2];
static unsigned sizeCode;
static double reals[64], real;
static short shorts[64], stamp;
static unsigned char sizes[20], bytes[256];
static ApiMsgData data;
static const char* recordNames[] = {"acc"};
/* Room for more than a read can run on from arr (through the last 32-bit
 * variable of the database), so that a read the library wrongly carried out
 * stays inside it. */
#define RUN_BUFFER_INTS 8192
static int runBuffer[RUN_BUFFER_INTS];

/* ---- handles the library does not hold: every export refuses them ----------------------- */

static void badNetworkAndLink(AXLHANDLE h) {
    int* n = &value;
    EXPECT(loadXnrSw(0, h), -1);
    EXPECT(getXnrCnfFname(text, h), -1);
    EXPECT(getSlaveFname(text, 0, h), -1);
    EXPECT(GetErrorStr(506, "", 0, text, h), -1);
    EXPECT(setComPar(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h), -1);
    EXPECT(setComParEx(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, "127.0.0.1", 10001, 0, h), -1);
    EXPECT(getComPar(n, n, n, n, n, n, n, n, n, n, n, h), -1);
    EXPECT(getComParEx(n, n, n, n, n, n, n, n, n, n, n, text, n, n, h), -1);
    EXPECT(ConnectEthernet("127.0.0.1", 10001, 0, 0, 1500, 20, 2, 0, h), -1);
    EXPECT(openPort(h), -1);
    EXPECT(closePort(h), -1);
    EXPECT(openRemote(h), -1);
    EXPECT(showcomstatus(h), -1);
    EXPECT(resetController(0, h), -1);
    EXPECT(SendEcatSync(1, 0, h), -1);
    updateDataBase(h);
}

static void badVariables(AXLHANDLE h) {
    EXPECT(GetVarAddr("acc", 0, &value, h), -1);
    EXPECT(GetVarAddrType("acc", 0, &value, &sizeCode, h), -1);
    EXPECT(GetVarN("acc", &real, 0, h), -1);
    EXPECT(SetVarN("acc", 1, 0, h), -1);
    EXPECT(GetVarN64("l64", words, 0, h), -1);
    EXPECT(SetVarN64("l64", 1, 2, 0, h), -1);
    EXPECT(getArrayN("arr", ints, 8, 0, h), -1);
    EXPECT(setArrayN("arr", ints, 8, 0, h), -1);
    EXPECT(getArrayDN("farr", reals, 8, 0, h), -1);
    EXPECT(setArrayDN("farr", reals, 8, 0, h), -1);
    EXPECT(getArraySN("w16", shorts, 4, 0, h), -1);
    EXPECT(setArraySN("w16", shorts, 4, 0, h), -1);
    EXPECT(getAndSetArrayN("arr", 2, ints, "arr", 2, ints, 0, h), -1);
    EXPECT(getAndSetArrayDN("farr", 2, reals, "farr", 2, reals, 0, h), -1);
    EXPECT(getPac("arr l64", sizes, bytes, 0, h), -1);
    EXPECT(GetScopeData("arr fvar", reals, &stamp, 0, h), -1);
    EXPECT(getStateN(0, "run", &value, h), -1);
    EXPECT(setStateN(0, "run", 1, h), -1);
    EXPECT(RunFuncKslN("move", text, 0, h), -1);
    EXPECT(SetArrayRunFuncN("arr", ints, 4, "move", text, 0, h), -1);
    EXPECT(killTask(2, 4, 0, 0, h), -1);
    EXPECT(IsKslLabelRun("move", &value, text, 0, h), -1);
}

static void badRecordsAndAnalyser(AXLHANDLE h) {
    EXPECT(OpenRecord(0, h), -1);
    EXPECT(StartRecordData(recordNames, 1, 1, 4, reals, text, h), -1);
    EXPECT(StartRecordDataN("acc", 1, 4, reals, text, h), -1);
    EXPECT(StartRecordFileN("acc", 1, 4, "misuse.txt", text, 0, h), -1);
    StopRecord(h);
    EXPECT(GetRecdordStatus(&value, h), -1);
    EXPECT(setRecClip16(1, h), -1);
    EXPECT(setTrigger(1, h), -1);
    EXPECT(FreqAnalOpen(0, h), -1);
    EXPECT(FreqAnalStart(10, 100, 1, 1, "acc", "acc", "acc", 0, 1, 0.1, 0.1, "f.txt", "", h), -1);
    EXPECT(FreqAnalStartP("p.txt", 1, "acc", "acc", "acc", 0, 1, 0.1, 0.1, "f.txt", "", h), -1);
    EXPECT(FreqAnalStatusGet(&real, &real, &value, text, h), -1);
    EXPECT(FreqAnalStop(h), -1);
    EXPECT(FreqGetData(reals, 0, 1, &value, 0, h), -1);
}

static void badMessagesAndTools(AXLHANDLE h) {
    /* Without a limit: a wait on what is no network must not start at all. */
    EXPECT(waitOnMsgP(&value, message, &value, &data, &value, -1, h), -1);
    EXPECT(releaseWaitMessage(h), 0);
    EXPECT(setEventCode(1, h), -1);
    EXPECT(insertEvent(3, NULL, h), -1);
    /* No network: -1, like every other call (the value of the no-signal mark). */
    EXPECT_PTR(getEvent(3, h), (AXL_EVENT)(intptr_t)-1);
    EXPECT(closeEvent(3, h), -1);
    EXPECT(getLastEventData(3, message, &data, h), -1);
    setCallBackStEvnt(NULL, h);
    setCallBackPrintlEvnt(NULL, 0, h);
    setCallBackPuUpd(NULL, h);
    EXPECT(HisStart("misuse.log", 100000, 0, 0, h), -1);
    EXPECT(HisStop(h), -1);
    EXPECT(HisSave(h), -1);
    EXPECT(HisView(h), -1);
    EXPECT(RunTvo(h), -1);
    EXPECT(KillTvo(h, 0), -1);
    EXPECT(RunAppl("axl_no_such_program", h), -1);
    EXPECT(KillAppl(0, h, 0), -1);
    EXPECT(openKslDialog(0, h), -1);
    EXPECT(getKslSrcFromContr(0, 0, 0, text, 0, h), -1);
    EXPECT(loadFirmName("fw", 0, h), -1);
    EXPECT(compareFw(0, h), -1);
    EXPECT(getFwErr(h), -1);
    EXPECT(gerVerErrCodeSl(0, h), -1);
    /* Deletes nothing: the current network stays (checked by the caller). */
    deleteXNR(h, 0);
}

static void badHandles(AXLHANDLE live, AXLHANDLE stale) {
    AXL_EVENT event = axlCreateEvent(0, 0);
    unsigned char junk[256];
    memset(junk, 0xA5, sizeof junk);
    const struct {
        const char* name;
        AXLHANDLE handle;
    } cases[] = {{"a deleted network", stale},
                 {"a made-up handle", (AXLHANDLE)(intptr_t)0x1234},
                 {"a pointer to junk", junk},
                 {"an event", (AXLHANDLE)event}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        misuse = cases[i].name;
        badNetworkAndLink(cases[i].handle);
        badVariables(cases[i].handle);
        badRecordsAndAnalyser(cases[i].handle);
        badMessagesAndTools(cases[i].handle);
    }
    axlCloseEvent(event);
    misuse = "none: the network after the misuse";
    EXPECT(GetVarN("acc", &real, 0, live), 0);
    EXPECT(GetVarN("acc", &real, 0, NULL), 0);
}

/* ---- NULL pointers and counts out of range on a live network ---------------------------- */

/* Each array export: 274 for a read, 271 for a write of a count that is
 * negative or runs past the variable (arr, farr: 8 elements; w16: 4). A read
 * may run on through the variables that follow (a run of them read through
 * the first one's name), but not past the last of them. */
static void arrayCounts(AXLHANDLE h) {
    const struct { int count, read; } counts[] = {{-1, 274}, {INT_MIN, 274}, {9, 0}, {INT_MAX, 274}};
    misuse = "a bad count";
    for (size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        const int n = counts[i].count, read = counts[i].read;
        EXPECT(getArrayN("arr", ints, n, 0, h), read);
        EXPECT(setArrayN("arr", ints, n, 0, h), 271);
        EXPECT(getArrayDN("farr", reals, n, 0, h), read);
        EXPECT(setArrayDN("farr", reals, n, 0, h), 271);
        EXPECT(getArraySN("w16", shorts, n, 0, h), read);
        EXPECT(setArraySN("w16", shorts, n, 0, h), 271);
        EXPECT(getAndSetArrayN("arr", n, ints, "arr", 0, ints, 0, h), read);
        EXPECT(getAndSetArrayN("arr", 0, ints, "arr", n, ints, 0, h), 271);
        EXPECT(getAndSetArrayDN("farr", n, reals, "farr", 0, reals, 0, h), read);
        EXPECT(SetArrayRunFuncN("arr", ints, n, "move", text, 0, h), 271);
    }
    misuse = "a count past the named element";
    EXPECT(getArrayN("arr[6]", ints, 3, 0, h), 0);
    EXPECT(setArrayN("arr[6]", ints, 3, 0, h), 271);
    EXPECT(setArrayDN("farr[8]", reals, 1, 0, h), 271);
    EXPECT(getArrayN("arr[-1]", ints, 1, 0, h), 274);
    EXPECT(getArrayN("arr[6]", ints, 2, 0, h), 0);
    misuse = "a read past the last variable";
    EXPECT(getArrayN("arr", runBuffer, RUN_BUFFER_INTS, 0, h), 274);
    EXPECT(getArrayN("rvar_addr[15]", runBuffer, 2, 0, h), 274);
    EXPECT(getArrayN("rvar_addr[15]", runBuffer, 1, 0, h), 0);
    misuse = "NULL with a count";
    EXPECT(getArrayN("arr", NULL, 1, 0, h), -1);
    EXPECT(setArrayN("arr", NULL, 1, 0, h), -1);
    EXPECT(getArrayDN("farr", NULL, 1, 0, h), -1);
    EXPECT(setArrayDN("farr", NULL, 1, 0, h), -1);
    EXPECT(getArraySN("w16", NULL, 1, 0, h), -1);
    EXPECT(setArraySN("w16", NULL, 1, 0, h), -1);
    EXPECT(getAndSetArrayN("arr", 2, NULL, "arr", 0, ints, 0, h), -1);
    EXPECT(getAndSetArrayN("arr", 0, ints, "arr", 2, NULL, 0, h), -1);
    EXPECT(getAndSetArrayDN("farr", 2, NULL, "farr", 0, reals, 0, h), -1);
    EXPECT(getAndSetArrayDN("farr", 0, reals, "farr", 2, NULL, 0, h), -1);
    EXPECT(SetArrayRunFuncN("arr", NULL, 4, "move", text, 0, h), -1);
}

static void nullPointers(AXLHANDLE h) {
    misuse = "NULL";
    EXPECT(getXnrCnfFname(NULL, h), -1);
    EXPECT(getSlaveFname(NULL, 0, h), -1);
    EXPECT(GetVarAddr(NULL, 0, &value, h), -100);
    EXPECT(GetVarN("acc", NULL, 0, h), -1);
    EXPECT(GetVarN(NULL, &real, 0, h), 201);
    EXPECT(SetVarN(NULL, 1, 0, h), 201);
    EXPECT(GetVarN64("l64", NULL, 0, h), -1);
    EXPECT(SetVarN64(NULL, 1, 2, 0, h), 201);
    EXPECT(getArrayN(NULL, ints, 1, 0, h), 201);
    EXPECT(getStateN(0, "run", NULL, h), -1);
    EXPECT(getStateN(0, NULL, &value, h), 601);
    EXPECT(setStateN(0, NULL, 1, h), 601);
    EXPECT(GetScopeData("arr fvar", NULL, &stamp, 0, h), -1);
    EXPECT(GetScopeData(NULL, reals, &stamp, 0, h), 301);
    EXPECT(getPac("arr l64", sizes, NULL, 0, h), -1);
    EXPECT(RunFuncKslN(NULL, text, 0, h), -1);
    EXPECT(IsKslLabelRun(NULL, &value, text, 0, h), 251);
    EXPECT(StartRecordData(NULL, 1, 1, 4, reals, text, h), 1);
    EXPECT(StartRecordData(recordNames, 1, 1, 4, NULL, text, h), -1);
    EXPECT(StartRecordDataN("acc", 1, 4, NULL, text, h), -1);
    EXPECT(StartRecordFileN("acc", 1, 4, NULL, text, 0, h), -1);
    EXPECT(StartRecordFileN("acc", 1, 4, "", text, 0, h), -1);
    EXPECT(HisStart(NULL, 100000, 0, 0, h), -1);
    EXPECT(HisStart("", 100000, 0, 0, h), -1);
    EXPECT(RunAppl(NULL, h), -1);
    /* No address given and none kept: nothing to connect to. */
    EXPECT(ConnectEthernet(NULL, 10001, 0, 0, 1500, 20, 2, 0, h), -1);
    EXPECT(ConnectEthernet("", 10001, 0, 0, 1500, 20, 2, 0, h), -1);
    EXPECT(fftrun(NULL, 8, reals, reals, 0), -11);
    EXPECT_PTR(openXNR(NULL, NULL), NULL);
    EXPECT_PTR(openXNR("", "/nonexistent/axlink-misuse/"), NULL);
    EXPECT_PTR(openXNR("nosuch.xnr", getenv("AXL_CLIENT_DB")), NULL);
}

static void otherCounts(AXLHANDLE h) {
    misuse = "a count or number out of range";
    EXPECT(StartRecordData(recordNames, -1, 1, 4, reals, text, h), 1);
    EXPECT(StartRecordData(recordNames, INT_MAX, 1, 4, reals, text, h), 1);
    EXPECT(StartRecordData(recordNames, 1, 1, -1, reals, text, h), -1);
    EXPECT(StartRecordDataN("acc", 1, 0, reals, text, h), -1);
    EXPECT(StartRecordFileN("acc", 1, INT_MIN, "misuse.txt", text, 0, h), -1);
    EXPECT(HisStart("misuse.log", -1, 0, 0, h), -1);
    EXPECT(HisStart("misuse.log", 0, 0, 0, h), -1);
    EXPECT(KillAppl(-1, h, 0), -1);
    EXPECT(KillAppl(99999, h, 0), -1);
    EXPECT(KillAppl(INT_MIN, h, 0), -1);
    EXPECT(killTask(-1, 2, 0, 0, h), 262);
    EXPECT(killTask(0, INT_MAX, 0, 0, h), 262);
    EXPECT(killTask(3, 1, 0, 0, h), 262);
    EXPECT(gerVerErrCodeSl(-1, h), -1);
    EXPECT(gerVerErrCodeSl(INT_MAX, h), -1);
    EXPECT(ConnectEthernet("127.0.0.1", -1, 0, 0, 1500, 20, 2, 0, h), -1);
    EXPECT(ConnectEthernet("127.0.0.1", 70000, 0, 0, 1500, 20, 2, 0, h), -1);
    EXPECT(fftrun(reals, -1, reals, reals, 0), -11);
    EXPECT(fftrun(reals, INT_MIN, reals, reals, 0), -11);
    EXPECT(FreqGetData(reals, -1, INT_MAX, &value, 99, h), -1);
    EXPECT(getSlaveFname(text, INT_MIN, h), -1);
    EXPECT(getSlaveFname(text, 32, h), -1);
    EXPECT(GetVarN("acc", &real, INT_MAX, h), 201);
    EXPECT(getArrayN("arr", ints, 1, -1, h), 201);
}

/* ---- failures that were reported as success ---------------------------------------------- */

/* One row: the call, what it returned, and the code its failure has. */
struct Row {
    const char* call;
    long got, want;
};
#define ROW(expr, want)                                                                                      \
    { #expr, (long)(expr), (long)(want) }

static void expectRows(const struct Row* rows, size_t n, int line) {
    for (size_t i = 0; i < n; ++i)
        expectResult(rows[i].call, rows[i].got, rows[i].want, line);
}

/* An element index must name an element of its variable (arr: 8 elements),
 * for every call, as for the array calls: a read past it gives 274, a write
 * 271. */
static void elementIndexes(AXLHANDLE h) {
    misuse = "an element index outside its variable";
    const struct Row rows[] = {
        ROW(GetVarN("arr[99999999999999999999]", &real, 0, h), 274),
        ROW(GetVarN("arr[-2147483648]", &real, 0, h), 274),
        ROW(GetVarN("arr[8]", &real, 0, h), 274),
        ROW(GetVarN("arr[-1]", &real, 0, h), 274),
        ROW(SetVarN("arr[8]", 1, 0, h), 271),
        ROW(SetVarN("arr[4294967296]", 1, 0, h), 271),
        ROW(GetVarN64("l64[1]", words, 0, h), 274),
        ROW(SetVarN64("l64[-1]", 1, 2, 0, h), 271),
        ROW(GetScopeData("arr[99999999999] acc", reals, &stamp, 0, h), 274),
        ROW(getPac("acc arr[8]", sizes, bytes, 0, h), 274),
        ROW(getArrayN("arr[99999999999999999999]", ints, 1, 0, h), 274),
        ROW(GetVarN("arr[7]", &real, 0, h), 0),
        ROW(GetVarN("arr[0x7]", &real, 0, h), 0),
    };
    expectRows(rows, sizeof rows / sizeof rows[0], __LINE__);
}

/* The history log's save that cannot write its file: -1 (the ring runs, the
 * file is what failed). */
static void historySaves(AXLHANDLE h) {
    const char* files[] = {"/", "/proc/nope/his.log"};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        misuse = files[i];
        EXPECT(HisStart(files[i], 100000, 0, 0, h), 0);
        EXPECT(HisSave(h), -1);
        HisStop(h);
    }
}

static void recordingsRefused(AXLHANDLE h) {
    static const char* fiveNames[] = {"acc", "acc", "acc", "acc", "acc"};
    misuse = "a recording the recorder cannot take";
    text[0] = 0;
    /* None of them may start: one started would make the next ones fail for
     * the recording it runs. */
    const struct Row rows[] = {
        /* A 16-value buffer: the count alone is more than memory takes. */
        ROW(StartRecordDataN("acc", 1, INT_MAX, reals, text, h), 1),
        ROW(StartRecordDataN("acc", 1, AXL_RECORD_MAX_SAMPLES + 1, reals, text, h), 1),
        ROW(StartRecordFileN("acc", 1, INT_MAX, "misuse.txt", text, 0, h), 1),
        ROW(StartRecordData(recordNames, 1, 1, INT_MAX, reals, text, h), 1),
        ROW(StartRecordDataN("acc", -5, 4, reals, text, h), 1),
        ROW(StartRecordDataN("acc", 0, 4, reals, text, h), 1),
        ROW(StartRecordDataN("acc", INT_MAX, 4, reals, text, h), 1),
        ROW(StartRecordDataN("acc", AXL_RECORD_MAX_RATE + 1, 4, reals, text, h), 1),
        ROW(StartRecordFileN("acc", -5, 4, "misuse.txt", text, 0, h), 1),
        ROW(StartRecordData(recordNames, 1, -5, 4, reals, text, h), 1),
        ROW(StartRecordDataN(NULL, 1, 4, reals, text, h), 1),
        ROW(StartRecordDataN("", 1, 4, reals, text, h), 1),
        ROW(StartRecordFileN(NULL, 1, 4, "misuse.txt", text, 0, h), 1),
    };
    expectRows(rows, sizeof rows / sizeof rows[0], __LINE__);
    /* Five variables of the most samples: more than a buffer can be. */
    EXPECT(StartRecordData(fiveNames, 5, 1, AXL_RECORD_MAX_SAMPLES, reals, text, h), 1);
    EXPECT(strcmp(text, "5 variables of 4194304 samples exceed the buffer limit of 16777216 values"), 0);
}

/* Broken system files: no network, as for a missing database. */
static void brokenDatabases(AXLHANDLE h, const char* workDir) {
    /* Bytes of a fixed pseudo-random sequence: the same file every run. */
    static char noise[512];
    unsigned seed = 12345u;
    for (size_t i = 0; i < sizeof noise; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise[i] = (char)(seed >> 16);
    }
    const struct {
        const char* name;
        const char* bytes;
        size_t size;
    } files[] = {
        {"random bytes", noise, sizeof noise},
        {"an empty file", "", 0},
        {"NUL bytes", "\0\0\0\0\0\0\0\0", 8},
        {"a slave number out of range", "X 32 prog\n", 10},
        {"a negative slave number", "X -1 prog\n", 10},
        {"a slave folder outside the database", "X 0 ../../../../etc\n", 20},
        {"a slave name reaching /etc/passwd", "../../../../etc/passwd 0\n", 25},
    };
    char dir[AXL_PATH_SIZE], path[AXL_PATH_SIZE + 16];
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        misuse = files[i].name;
        snprintf(dir, sizeof dir, "%s/broken%zu/", workDir, i);
        snprintf(path, sizeof path, "%ssystem.xnr", dir);
        mkdir(dir, 0755);
        FILE* f = fopen(path, "wb");
        if (f == NULL || fwrite(files[i].bytes, 1, files[i].size, f) != files[i].size) {
            fprintf(stderr, "cannot write %s\n", path);
            ++failures;
        }
        if (f != NULL) fclose(f);
        AXLHANDLE broken = openXNR("", dir);
        EXPECT_PTR(broken, NULL);
        if (broken != NULL) deleteXNR(broken, 0);
    }
    misuse = "none: the network after the broken databases";
    EXPECT(GetVarN("acc", &real, 0, NULL), 0);
    EXPECT(GetVarN("acc", &real, 0, h), 0);
}

static void wrongSuccesses(AXLHANDLE h, const char* workDir) {
    elementIndexes(h);
    historySaves(h);
    recordingsRefused(h);
    static char longAddress[10001];
    memset(longAddress, '1', sizeof longAddress - 1);
    misuse = "an address nothing can connect to";
    const struct Row addresses[] = {
        ROW(ConnectEthernet("999.999.1.1", 10001, 0, 0, 1500, 20, 2, 0, h), -1),
        ROW(ConnectEthernet("1.2.3", 10001, 0, 0, 1500, 20, 2, 0, h), -1),
        ROW(ConnectEthernet(longAddress, 10001, 0, 0, 1500, 20, 2, 0, h), -1),
        ROW(ConnectEthernet("host name", 10001, 0, 0, 1500, 20, 2, 0, h), -1),
    };
    expectRows(addresses, sizeof addresses / sizeof addresses[0], __LINE__);
    misuse = "a port out of range";
    const struct Row ports[] = {
        ROW(setComPar(INT_MIN, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h), -1),
        ROW(setComPar(0, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h), -1),
        ROW(setComPar(AXL_COM_PORT_MAX + 1, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h), -1),
        ROW(setComPar(-1, 8, 3, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h), -1),
        ROW(setComParEx(INT_MIN, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, "127.0.0.1", 10001, 0, h), -1),
    };
    expectRows(ports, sizeof ports / sizeof ports[0], __LINE__);
    brokenDatabases(h, workDir);
}

/* ---- events ------------------------------------------------------------------------------ */

/* A thread waiting without limit on an event that another thread closes. */
struct Waiter {
    AXL_EVENT event;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int started, returned, result;
};

static void* waitWithoutLimit(void* arg) {
    struct Waiter* w = arg;
    pthread_mutex_lock(&w->mutex);
    ++w->started;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->mutex);
    const int rc = axlWaitEvent(w->event, -1);
    pthread_mutex_lock(&w->mutex);
    ++w->returned;
    if (rc != -1) w->result = rc;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->mutex);
    return NULL;
}

/* Waits for `count` on the counter; 0 when the deadline passed first. */
static int awaitCount(struct Waiter* w, const int* counter, int count, int seconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    int reached = 1;
    pthread_mutex_lock(&w->mutex);
    while (*counter < count && reached)
        reached = pthread_cond_timedwait(&w->changed, &w->mutex, &deadline) == 0 || *counter >= count;
    pthread_mutex_unlock(&w->mutex);
    return *counter >= count;
}

/* Closing an event wakes every thread waiting on it, each with -1. */
static void closeWakesWaiters(void) {
    enum { Waiters = 2 };
    for (int manual = 0; manual <= 1; ++manual) {
        misuse = manual ? "a manual-reset event closed while two threads wait"
                        : "an auto-reset event closed while two threads wait";
        struct Waiter w = {.event = axlCreateEvent(manual, 0), .result = -1};
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&w.changed, &attr);
        pthread_mutex_init(&w.mutex, NULL);
        pthread_t threads[Waiters];
        for (int i = 0; i < Waiters; ++i)
            pthread_create(&threads[i], NULL, waitWithoutLimit, &w);
        EXPECT(awaitCount(&w, &w.started, Waiters, 30), 1);
        EXPECT(axlCloseEvent(w.event), 1);
        /* A wait that never returns cannot be joined: the program ends here. */
        if (!awaitCount(&w, &w.returned, Waiters, 30)) {
            fprintf(stderr, "%s:%d: axlWaitEvent did not return after axlCloseEvent (%s)\n", __FILE__,
                    __LINE__, misuse);
            _exit(1);
        }
        for (int i = 0; i < Waiters; ++i)
            pthread_join(threads[i], NULL);
        EXPECT(w.result, -1);
        pthread_cond_destroy(&w.changed);
        pthread_condattr_destroy(&attr);
        pthread_mutex_destroy(&w.mutex);
    }
}

static void badEvents(AXLHANDLE h) {
    AXL_EVENT closed = axlCreateEvent(1, 1);
    axlCloseEvent(closed);
    unsigned char junk[64];
    memset(junk, 0x5A, sizeof junk);
    const struct {
        const char* name;
        AXL_EVENT event;
    } cases[] = {
        {"a closed event", closed}, {"a pointer to junk", (AXL_EVENT)junk}, {"a network", (AXL_EVENT)h}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        misuse = cases[i].name;
        /* Without a limit: a wait on what is no event must not start at all. */
        EXPECT(axlWaitEvent(cases[i].event, -1), -1);
        EXPECT(axlSetEvent(cases[i].event), 0);
        EXPECT(axlCloseEvent(cases[i].event), 0);
        EXPECT(insertEvent(3, cases[i].event, h), -1);
        EXPECT_PTR(getEvent(3, h), NULL);
    }
    misuse = "no event";
    EXPECT(axlWaitEvent(NULL, -1), -1);
    EXPECT(axlWaitEvent(AXL_EVENT_NO_SIGNAL, -1), -1);
    EXPECT(axlCloseEvent(AXL_EVENT_NO_SIGNAL), 0);
    misuse = "a slot out of range";
    EXPECT(insertEvent(-1, NULL, h), -2);
    EXPECT(insertEvent(INT_MAX, NULL, h), -2);
    EXPECT_PTR(getEvent(INT_MIN, h), (AXL_EVENT)(intptr_t)-2);
    EXPECT(closeEvent(200, h), -2);
    EXPECT(getLastEventData(-1, message, &data, h), -2);
    misuse = "an event in two slots";
    AXL_EVENT shared = axlCreateEvent(0, 0);
    EXPECT(insertEvent(5, shared, h), 0);
    EXPECT(insertEvent(6, shared, h), 0);
    EXPECT(closeEvent(5, h), 0);
    EXPECT(closeEvent(6, h), -3);
    EXPECT(insertEvent(6, NULL, h), 0);
}

static void pass(const char* workDir) {
    misuse = "none: the set-up";
    AXLHANDLE stale = openXNR("", getenv("AXL_CLIENT_DB"));
    EXPECT(stale != NULL, 1);
    deleteXNR(stale, 0);
    AXLHANDLE h = openXNR("", getenv("AXL_CLIENT_DB"));
    EXPECT(h != NULL, 1);
    if (h == NULL) return;
    EXPECT(setComPar(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h), 0);
    EXPECT(openPort(h), 0);
    EXPECT(GetVarN("acc", &real, 0, h), 0);
    badHandles(h, stale);
    nullPointers(h);
    arrayCounts(h);
    otherCounts(h);
    wrongSuccesses(h, workDir);
    badEvents(h);
    closeWakesWaiters();
    misuse = "none: the network after the misuse";
    EXPECT(GetVarN("acc", &real, 0, h), 0);
    closePort(h);
    deleteXNR(h, gui);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: client_misuse SIMCTL DBDIR WORKDIR\n");
        return 2;
    }
    if (clientSimStart(argv[1], argv[2], argv[3], COM_PORT) != 0) {
        fprintf(stderr, "simctl did not start\n");
        return 2;
    }
    pass(argv[3]);
    setMFCmode();
    gui = 1;
    pass(argv[3]);
    clientSimStop();
    if (failures != 0) fprintf(stderr, "%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
