/* The C client's checks of the library's back ends: fftrun against a naive
 * transform, from two threads at once; the recorder and analyser exports with
 * the client's GUI thread and with the library's own; on a real X server the
 * analyser window shows and hides as the X server sees it. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "axlink/axlink.h"
#include "tests/axlink/client_backends.h"

static int backendFailures = 0;
static const double fftPi = 3.14159265358979323846;

#define BCHECK(cond)                                                                                         \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: %s failed (gui %d)\n", __FILE__, __LINE__, #cond, gui);                  \
            ++backendFailures;                                                                               \
        }                                                                                                    \
    } while (0)

#define BCHECK_EQ(expr, want)                                                                                \
    do {                                                                                                     \
        const long got_ = (long)(expr);                                                                      \
        if (got_ != (long)(want)) {                                                                          \
            fprintf(stderr, "%s:%d: %s gave %ld, expected %ld (gui %d)\n", __FILE__, __LINE__, #expr, got_,  \
                    (long)(want), gui);                                                                      \
            ++backendFailures;                                                                               \
        }                                                                                                    \
    } while (0)

/* ---- fftrun ------------------------------------------------------------------------------------ */

static void fftSamples(double* x, int n, unsigned seed) {
    unsigned v = seed;
    for (int i = 0; i < n; ++i) {
        v = v * 1103515245u + 12345u;
        x[i] = (double)((v >> 8) & 0xFFFF) / 32768.0 - 1.0;
    }
}

/* The largest distance between fftrun's spectrum and (2 / n) sum x_j e^(-2 pi i jk / n). */
static double fftError(const double* x, int n, const double* magnitude, const double* phase) {
    double worst = 0;
    for (int k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const double a = -2.0 * fftPi * (double)(((long long)j * k) % n) / n;
            re += x[j] * cos(a);
            im += x[j] * sin(a);
        }
        re *= 2.0 / n;
        im *= 2.0 / n;
        const double dr = magnitude[k] * cos(phase[k]) - re, di = magnitude[k] * sin(phase[k]) - im;
        const double d = sqrt(dr * dr + di * di);
        if (d > worst) worst = d;
    }
    return worst;
}

struct FftArgs {
    int n;
    unsigned seed;
    int rounds;
    double error;
    int result;
};

/* `rounds` transforms of the same samples: each equal to the first, which is
 * checked against the naive transform. */
static void* fftThread(void* p) {
    struct FftArgs* a = p;
    const size_t n = (size_t)a->n;
    double* x = malloc(sizeof(double) * n * 5);
    if (x == NULL) return NULL;
    double *magnitude = x + n, *phase = x + 2 * n, *magnitude2 = x + 3 * n, *phase2 = x + 4 * n;
    fftSamples(x, a->n, a->seed);
    a->error = 1;
    a->result = fftrun(x, a->n, magnitude, phase, 0);
    for (int round = 1; round < a->rounds && a->result == 0; ++round) {
        a->result = fftrun(x, a->n, magnitude2, phase2, 0);
        if (memcmp(magnitude, magnitude2, n * sizeof(double)) != 0 ||
            memcmp(phase, phase2, n * sizeof(double)) != 0)
            a->result = -100;
    }
    if (a->result == 0) a->error = fftError(x, a->n, magnitude, phase);
    free(x);
    return NULL;
}

static void fftChecks(int gui) {
    static const int lengths[] = {1, 8, 997, 1024};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        struct FftArgs a = {lengths[i], 7u + (unsigned)i, 1, 0, -99};
        fftThread(&a);
        BCHECK_EQ(a.result, 0);
        if (a.error > 1e-9) fprintf(stderr, "fftrun n=%d off by %g\n", a.n, a.error);
        BCHECK(a.error <= 1e-9);
    }
    /* No arrays for the results, or one of them: the transform still runs. */
    double x[8], magnitude[8];
    fftSamples(x, 8, 3);
    BCHECK_EQ(fftrun(x, 8, NULL, NULL, 0), 0);
    BCHECK_EQ(fftrun(x, 8, magnitude, NULL, gui), 0);
    BCHECK_EQ(fftrun(x, 0, magnitude, NULL, 0), -11);
    BCHECK_EQ(fftrun(x, -3, magnitude, NULL, 0), -11);
    /* Two clients at once: each gets its own transform. */
    struct FftArgs a = {997, 11u, 4, 0, -99}, b = {1024, 12u, 4, 0, -99};
    pthread_t ta, tb;
    pthread_create(&ta, NULL, fftThread, &a);
    pthread_create(&tb, NULL, fftThread, &b);
    pthread_join(ta, NULL);
    pthread_join(tb, NULL);
    BCHECK_EQ(a.result, 0);
    BCHECK_EQ(b.result, 0);
    BCHECK(a.error <= 1e-9 && b.error <= 1e-9);
}

/* ---- the analyser window on a real X server ------------------------------------------------------- */

static int onRealX(void) {
    const char* platform = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != NULL && platform != NULL && strcmp(platform, "xcb") == 0;
}

/* Waits (up to 20 s) until a window whose title holds `title` is mapped on
 * the X server, or is not; 1 when it came to that. */
static int xWindowShown(const char* title, int shown) {
    char command[256];
    snprintf(command, sizeof command, "xdotool search --onlyvisible --name '%s' >/dev/null 2>&1", title);
    const struct timespec step = {0, 50 * 1000 * 1000};
    for (int i = 0; i < 400; ++i) {
        const int found = system(command) == 0;
        if (found == shown) return 1;
        nanosleep(&step, NULL);
    }
    return 0;
}

/* ---- recorder and analyser exports ------------------------------------------------------------- */

static void recorderAndAnalyser(int gui, AXLHANDLE h) {
    char text[AXL_ERROR_TEXT_SIZE];
    const char* names[1] = {"acc"};
    double buffers[4] = {-7, -7, -7, -7};
    double f = 0, p = 0;
    int code = 0, count = 5;

    /* Session 0's record window opens on the GUI thread, the client's or,
     * without it, the library's own. */
    BCHECK_EQ(OpenRecord(0, h), gui ? 1 : 0);
    /* The client's slave has no 16-bit clip (record error 17). */
    BCHECK_EQ(setRecClip16(1, h), 1);
    BCHECK_EQ(setTrigger(1, h), 0);
    BCHECK_EQ(setTrigger(0, h), 0);
    BCHECK_EQ(StartRecordData(names, 0, 1, 4, buffers, text, h), 1);
    BCHECK(strcmp(text, "Nuber of maximum variables out of Range 1...144") == 0);
    BCHECK_EQ(StartRecordData(names, 145, 1, 4, buffers, text, h), 1);
    /* Recordings of two variables into the client's arrays, 4 samples each
     * (the recorder takes at least 10): the arrays get 4 and not one more;
     * then one into a text table. The record files go to the settings
     * directory. */
    BCHECK_EQ(chdir(getenv("XNR_SAV")), 0);
    /* The simulated recorder takes what the slave's memory holds at each sample. */
    short w16 = -3;
    BCHECK_EQ(SetVarN("acc", 1234, 0, h), 0);
    BCHECK_EQ(setArraySN("w16", &w16, 1, 0, h), 0);
    const int before = GetRecdordStatus(&count, h);
    BCHECK(before == 0 || before == 3);
    const char* two[2] = {"acc", "0^w16"};
    for (int round = 0; round < 3; ++round) {
        double rec[12];
        for (int i = 0; i < 12; ++i)
            rec[i] = -7;
        const int started = round == 0   ? StartRecordData(two, 2, 1, 4, rec, text, h)
                            : round == 1 ? StartRecordDataN("acc 0^w16", 1, 4, rec, text, h)
                                         : StartRecordFileN("acc 0^w16", 1, 4, "axlrec.txt", text, 0, h);
        BCHECK_EQ(started, 0);
        BCHECK(strcmp(text, "Start record ok") == 0);
        int recorded = 2;
        const struct timespec step = {0, 20 * 1000 * 1000};
        for (int i = 0; i < 1500 && recorded == 2; ++i) {
            recorded = GetRecdordStatus(&count, h);
            if (recorded == 2) nanosleep(&step, NULL);
        }
        BCHECK_EQ(recorded, 0);
        BCHECK(count >= 4);
        if (round == 2) {
            FILE* table = fopen("axlrec.txt", "r");
            BCHECK(table != NULL);
            if (table != NULL) fclose(table);
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            BCHECK(rec[i] == 1234);
            BCHECK(rec[4 + i] == -3);
        }
        for (int i = 8; i < 12; ++i)
            BCHECK(rec[i] == -7);
    }
    StopRecord(h);

    /* The analyser: one per object, opened hidden by the frequency exports. */
    count = 5;
    /* A points file that does not open: -1 with the reader's message. */
    BCHECK_EQ(FreqAnalStartP("axl-no-points-file", 1, "s", "i", "o", 0, 2, 0.1, 0.1, "r", "d", h), -1);
    BCHECK(FreqAnalStatusGet(&f, &p, &code, text, h) >= 0);
    BCHECK(strcmp(text, "Fail to open frequncy points file 'axl-no-points-file'") == 0);
    BCHECK_EQ(code, -1);
    BCHECK_EQ(FreqGetData(NULL, 0, 1, &count, 0, h), -2);
    BCHECK_EQ(FreqAnalStop(h), 0);
    const int opened = gui ? 1 : 0;
    if (onRealX()) {
        BCHECK(xWindowShown("Freq analyzer junior", 0));
        BCHECK_EQ(FreqAnalOpen(1, h), opened);
        BCHECK(xWindowShown("Freq analyzer junior", 1));
        BCHECK_EQ(FreqAnalOpen(0, h), opened);
        BCHECK(xWindowShown("Freq analyzer junior", 0));
    } else {
        BCHECK_EQ(FreqAnalOpen(1, h), opened);
        BCHECK_EQ(FreqAnalOpen(0, h), opened);
    }
}

int backendChecks(int gui, AXLHANDLE h) {
    backendFailures = 0;
    fftChecks(gui);
    recorderAndAnalyser(gui, h);
    return backendFailures;
}
