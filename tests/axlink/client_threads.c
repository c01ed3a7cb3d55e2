/* A threaded client of libaxlink on the library's way out: a network deleted
 * while other threads of the client record, read, write and wait for
 * messages without limit, and programs that recorded and then end with
 * deleteXNR(h, 0), deleteXNR(h, 1) or without deleteXNR. The record window
 * lives on the library's GUI thread; it must close there, before its network
 * goes, and that thread must end before the statics it uses do.
 *
 * Each case runs in a child process against the simulated controller. The
 * child must exit by itself, with status 0, within the case's bound (a child
 * that hangs at exit is killed and fails), and its standard error must not
 * say that Qt objects went on a thread other than theirs.
 *
 * client_threads SIMCTL DBDIR WORKDIR   (WORKDIR: the settings directory)
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "axlink/axlink.h"
#include "tests/axlink/client_sim.h"

#define COM_PORT 7
#define RS232 1
#define RECORD_SAMPLES 8
#define STATUS_BOUND_MS 20000
#define ROUND_BOUND_MS 20000

/* What a child's standard error must never say. */
static const char* const forbidden[] = {
    "Timers cannot be stopped from another thread",
    "thread still running at release",
};

static long long nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* ---- the child's side ------------------------------------------------------------------ */

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
            ok = 0;                                                                                          \
        }                                                                                                    \
    } while (0)

static AXLHANDLE openNetwork(void) {
    AXLHANDLE h = openXNR("system.xnr", getenv("AXL_CLIENT_DB"));
    if (h == NULL) return NULL;
    if (setComPar(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h) != 0 || openPort(h) != 0) {
        deleteXNR(h, 0);
        return NULL;
    }
    return h;
}

/* The recording's status once it no longer records: 0 or 3 done, -1 the
 * handle is gone, 2 still recording at the bound. */
static int waitRecorded(AXLHANDLE h) {
    const long long deadline = nowMs() + STATUS_BOUND_MS;
    int count = 0, status = 2;
    while (status == 2 && nowMs() < deadline)
        status = GetRecdordStatus(&count, h);
    return status;
}

/* Records one variable into an array until the recording is done. */
static int recordOnce(AXLHANDLE h) {
    static const char* names[] = {"acc"};
    double samples[RECORD_SAMPLES];
    char text[AXL_ERROR_TEXT_SIZE];
    if (StartRecordData(names, 1, 1, RECORD_SAMPLES, samples, text, h) != 0) {
        fprintf(stderr, "the recording did not start: %s\n", text);
        return 0;
    }
    return waitRecorded(h) == 0;
}

/* The example of the README with a recording added: it ends with
 * deleteXNR(h, 0) and a return from main, and must exit by itself. */
static int readmeExample(void) {
    AXLHANDLE h = openXNR("system.xnr", getenv("AXL_CLIENT_DB"));
    double v = 0;
    int rc = h ? setComPar(COM_PORT, 8, RS232, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h) : -1;
    if (rc == 0) rc = openPort(h);
    if (rc == 0) rc = GetVarN("acc", &v, 0, h);
    if (rc == 0) rc = recordOnce(h) ? 0 : 1;
    printf("%s: result %d, acc = %g\n", ver(0), rc, v);
    closePort(h);
    deleteXNR(h, 0);
    return rc != 0;
}

/* Records, then ends with deleteXNR(h, killGui), or without deleteXNR (and
 * with the port still open) for killGui -1. */
static int recordThenEnd(int killGui) {
    int ok = 1;
    AXLHANDLE h = openNetwork();
    CHECK(h != NULL);
    if (h == NULL) return 1;
    CHECK(recordOnce(h));
    if (killGui < 0) return !ok;
    closePort(h);
    deleteXNR(h, killGui);
    return !ok;
}

static int endWithDelete0(void) {
    return recordThenEnd(0);
}
static int endWithDelete1(void) {
    return recordThenEnd(1);
}
static int endWithoutDelete(void) {
    return recordThenEnd(-1);
}

/* ---- deleting under the client's other threads ------------------------------------------ */

/* One round: the network, its threads, and what they report. Every thread
 * calls until the library refuses the deleted handle (-1). */
struct Round {
    AXLHANDLE h;
    double* samples; /* the recording's array: freed as soon as deleteXNR returns */
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int recordings; /* recordings started */
    int reads;
    atomic_int stray; /* a result no call of the case may give */
};

static void roundCount(struct Round* r, int* counter) {
    pthread_mutex_lock(&r->mutex);
    ++*counter;
    pthread_cond_broadcast(&r->changed);
    pthread_mutex_unlock(&r->mutex);
}

/* Waits until `*counter` has grown by `by` from what it was on the call; 0
 * when the deadline came first. */
static int roundAwait(struct Round* r, const int* counter, int by, long long deadline) {
    const struct timespec until = {(time_t)(deadline / 1000), (long)(deadline % 1000) * 1000000};
    pthread_mutex_lock(&r->mutex);
    const int want = *counter + by;
    int timedOut = 0;
    while (*counter < want && !timedOut)
        timedOut = pthread_cond_timedwait(&r->changed, &r->mutex, &until) == ETIMEDOUT;
    const int reached = *counter >= want;
    pthread_mutex_unlock(&r->mutex);
    return reached;
}

static void* recorder(void* p) {
    struct Round* r = p;
    static const char* names[] = {"acc"};
    char text[AXL_ERROR_TEXT_SIZE];
    for (;;) {
        const int started = StartRecordData(names, 1, 1, RECORD_SAMPLES, r->samples, text, r->h);
        if (started == -1) break;
        /* 1: the deletion closed the record window under this call. */
        if (started != 0 && started != 1) atomic_fetch_add(&r->stray, 1);
        roundCount(r, &r->recordings);
        if (waitRecorded(r->h) == -1) break;
    }
    return NULL;
}

static void* reader(void* p) {
    struct Round* r = p;
    double v;
    while (GetVarN("acc", &v, 0, r->h) != -1)
        roundCount(r, &r->reads);
    return NULL;
}

static void* writer(void* p) {
    struct Round* r = p;
    for (int i = 0; SetVarN("acc", i, 0, r->h) != -1; ++i) {
    }
    return NULL;
}

static void* waiter(void* p) {
    struct Round* r = p;
    int code, colour, lost;
    char text[AXL_MSG_TEXT_SIZE];
    ApiMsgData data;
    while (waitOnMsgP(&code, text, &colour, &data, &lost, -1, r->h) != -1) {
    }
    return NULL;
}

/* Opens a network, starts the threads, deletes the network once the recorder
 * has started recording and the readers have read `reads` times more (so the
 * deletion meets the recording at different points), then joins them. */
static int deleteRound(void* (*const* bodies)(void*), int count, int reads) {
    int ok = 1;
    struct Round r;
    memset(&r, 0, sizeof r);
    pthread_mutex_init(&r.mutex, NULL);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&r.changed, &attr);
    pthread_condattr_destroy(&attr);
    r.h = openNetwork();
    r.samples = malloc(RECORD_SAMPLES * sizeof(double));
    CHECK(r.h != NULL && r.samples != NULL);
    if (r.h == NULL || r.samples == NULL) return 0;
    pthread_t threads[4];
    for (int i = 0; i < count; ++i)
        pthread_create(&threads[i], NULL, bodies[i], &r);
    const long long deadline = nowMs() + ROUND_BOUND_MS;
    CHECK(roundAwait(&r, &r.recordings, 1, deadline));
    if (count > 1) CHECK(roundAwait(&r, &r.reads, reads, deadline));
    deleteXNR(r.h, 0);
    /* The recording has ended: nothing may write into its array any more. */
    free(r.samples);
    for (int i = 0; i < count; ++i)
        pthread_join(threads[i], NULL);
    CHECK(atomic_load(&r.stray) == 0);
    pthread_cond_destroy(&r.changed);
    pthread_mutex_destroy(&r.mutex);
    return ok;
}

/* AXL_THREADS_ROUNDS sets the rounds of a longer run by hand. */
static int deleteRounds(void* (*const* bodies)(void*), int count, int rounds) {
    const char* asked = getenv("AXL_THREADS_ROUNDS");
    if (asked != NULL && atoi(asked) > 0) rounds = atoi(asked);
    for (int i = 0; i < rounds; ++i)
        if (!deleteRound(bodies, count, i % 5)) {
            fprintf(stderr, "round %d failed\n", i);
            return 1;
        }
    return 0;
}

/* A round takes about half a second under the sanitizers, and the faults
 * these rounds met showed in a few per cent of them at most, so a run of the
 * suite can only look at some; the library's part of them is pinned without
 * races (a deleted object opens no window, its waiters return: the frame's
 * tests; the exit: the cases above). A longer run asks for more rounds. */
#define DELETE_ROUNDS 12

static int deleteWhileRecording(void) {
    static void* (*const bodies[])(void*) = {recorder};
    return deleteRounds(bodies, 1, DELETE_ROUNDS);
}

static int deleteUnderAllThreads(void) {
    static void* (*const bodies[])(void*) = {recorder, reader, writer, waiter};
    return deleteRounds(bodies, 4, DELETE_ROUNDS);
}

/* ---- the parent's side ------------------------------------------------------------------ */

struct Case {
    const char* name;
    int (*run)(void);
    long boundMs; /* the child must have exited by then */
};

struct Output {
    char* text;
    size_t used, size;
};

static void outputAdd(struct Output* o, const char* bytes, size_t n) {
    if (o->used + n + 1 > o->size) {
        const size_t size = (o->used + n + 1) * 2;
        char* grown = realloc(o->text, size);
        if (grown == NULL) return;
        o->text = grown;
        o->size = size;
    }
    memcpy(o->text + o->used, bytes, n);
    o->used += n;
    o->text[o->used] = 0;
}

/* Reads the child's standard error until it closes; 0 when the bound came first. */
static int collect(int fd, struct Output* out, long long deadline) {
    char buf[4096];
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        outputAdd(out, buf, (size_t)n);
    }
}

static int runCase(const struct Case* c) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        exit(c->run());
    }
    close(fds[1]);
    struct Output out = {NULL, 0, 0};
    const int closed = pid > 0 && collect(fds[0], &out, nowMs() + c->boundMs);
    close(fds[0]);
    if (pid > 0 && !closed) kill(pid, SIGKILL);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    int ok = closed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (size_t i = 0; i < sizeof forbidden / sizeof forbidden[0]; ++i)
        if (out.text != NULL && strstr(out.text, forbidden[i]) != NULL) ok = 0;
    if (!ok) {
        fprintf(stderr, "%s: failed (%s, status %d); its standard error:\n%s\n", c->name,
                closed ? "exited" : "did not exit within its bound", status, out.text ? out.text : "");
    }
    free(out.text);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: client_threads SIMCTL DBDIR WORKDIR\n");
        return 2;
    }
    if (clientSimStart(argv[1], argv[2], argv[3], COM_PORT) != 0) {
        fprintf(stderr, "simctl did not start\n");
        return 2;
    }
    const struct Case cases[] = {
        {"the README's example with a recording", readmeExample, 60000},
        {"record, then deleteXNR(h, 0) and exit", endWithDelete0, 60000},
        {"record, then deleteXNR(h, 1) and exit", endWithDelete1, 60000},
        {"record, then exit without deleteXNR", endWithoutDelete, 60000},
        {"delete while recording", deleteWhileRecording, 240000},
        {"delete while recording, reading, writing and waiting", deleteUnderAllThreads, 240000},
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const long long start = nowMs();
        const int ok = runCase(&cases[i]);
        fprintf(stderr, "%s: %s (%lld ms)\n", cases[i].name, ok ? "ok" : "FAILED", nowMs() - start);
        failures += !ok;
    }
    clientSimStop();
    if (failures != 0) fprintf(stderr, "%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
