// Exports: recording through session 0's record window, the frequency
// analyser, and fftrun.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "axlink/axlink.h"
#include "axlink/export_guard.h"
#include "axlink/fft_run.h"
#include "axlink/windows_page.h"
#include "toolkit/text_functions.h"
#include "tuning/ui/freq_anal.h"

namespace {

// Puts a plain C interface in front of the recorder, the frequency analyser and a Fourier
// transform. A call checks its arguments on the caller's thread, copies names and texts into a
// request or setup of its own, and hands that over, through postAndWait or axlinkWithFreqAnal.
// Recording starts share one path: refuse bad limits, open session 0's window, then post the Start
// request. The two analysis starts likewise open the analyser before they reach for it. fftrun
// needs no handle, and a mutex lets one transform through at a time.
constexpr int recordExportsMaxNames = 144;
constexpr int recordExportsNameChars = 40; // names of up to 39 characters
constexpr const char* recordExportsRangeText = "Nuber of maximum variables out of Range 1...%ld";
constexpr const char* recordExportsRateText = "Rate divider out of range 1...%ld";
constexpr const char* recordExportsSamplesText = "Number of samples out of range 1...%ld";
constexpr const char* recordExportsBufferText =
    "%ld variables of %ld samples exceed the buffer limit of %ld values";
// The value GetRecdordStatus begins with, so it is what the caller sees when the Status request
// leaves no result.
constexpr int recordExportsNoWindow = -1;
constexpr int freqExportsNoAnalyser = -1;
constexpr int freqExportsOpenHidden = 2;
// Also the answer to a null sample pointer, not just to a count below 1.
constexpr int fftExportsBadCount = -11;
// Two codes for running out of memory: the first for the copy of the input, the second for the
// result, which takes twice as many values.
constexpr int fftExportsNoCopy = -12, fftExportsNoResult = -13;
constexpr int fftExportsNoWindow = -20;
constexpr size_t freqExportsDescriptionChars = 5000;

// Cuts the text to AXL_ERROR_TEXT_SIZE - 1 characters and always terminates it, so a caller's
// buffer of AXL_ERROR_TEXT_SIZE bytes is large enough. A null buffer means the caller wants no
// text, and an empty string writes just the terminator.
void recordExportsText(char* to, const std::string& from) {
    if (to == nullptr) return;
    const size_t n = std::min(from.size(), size_t{AXL_ERROR_TEXT_SIZE} - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// Building a std::string from a null pointer is undefined, so optional C strings pass through here
// and null becomes empty.
std::string recordExportsString(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// Null names give an empty list, which recordExportsRefused then turns into "No variable to
// record".
std::vector<std::string> recordExportsSplit(const char* names) {
    std::vector<std::string> out;
    if (names != nullptr) splitNames(out, names, recordExportsMaxNames, recordExportsNameChars);
    return out;
}

// What the recorder cannot take, refused before it starts: 0, or 1 with the
// reason in `text`. The recorder keeps every sample in memory before it
// writes the files or the caller's arrays, so the sample count is bounded; a
// rate divider below 1 names no rate; `arrays`: the caller's buffer, which
// holds a run of `samples` values for each name.
int recordExportsRefused(size_t names, int rate, int samples, bool arrays, char* text) {
    // Expects samples to be at least 1. The exports answer ApiMisuse to smaller values beforehand,
    // because a negative count would turn into a huge one in the size_t product below.
    std::string reason;
    // The first failing test decides the text. The product comes last, when samples is already
    // known to be within its own limit; 3 names of 1000 samples count as 3000 values. A recording
    // to a file skips that product.
    if (names == 0)
        reason = "No variable to record";
    else if (rate < 1 || rate > AXL_RECORD_MAX_RATE)
        reason = printedC(recordExportsRateText, static_cast<long>(AXL_RECORD_MAX_RATE));
    else if (samples > AXL_RECORD_MAX_SAMPLES)
        reason = printedC(recordExportsSamplesText, static_cast<long>(AXL_RECORD_MAX_SAMPLES));
    else if (arrays && names * static_cast<size_t>(samples) > size_t{AXL_RECORD_MAX_BUFFER_VALUES})
        reason = printedC(recordExportsBufferText, static_cast<long>(names), static_cast<long>(samples),
                          static_cast<long>(AXL_RECORD_MAX_BUFFER_VALUES));
    // On success `text` is left as it was; recordExportsStart clears it.
    if (reason.empty()) return 0;
    recordExportsText(text, reason);
    return 1;
}

// OpenRecord(0), then the recording of session 0's window: into the client's
// arrays (variable i at buffers + i * samples) or, with a file name, to files.
int recordExportsStart(MXNR& o, std::vector<std::string> names, int rate, int samples, double* buffers,
                       const char* file, int flags, char* text) {
    recordExportsText(text, "");
    postAndWait(ApiOpenRecord, &o, 0);
    ApiRecordRequest request;
    request.kind = ApiRecordKind::Start;
    // `names` has been moved from after this line, so the loop below must count request.names.
    request.names = std::move(names);
    request.rate = rate;
    request.samples = samples;
    request.file = recordExportsString(file);
    request.flags = flags;
    // Keeps arrays parallel to names, one pointer for each. With 3 names and 100 samples the runs
    // start at buffers + 0, + 100 and + 200. With a file name the list stays empty.
    if (file == nullptr)
        for (size_t i = 0; i < request.names.size(); ++i)
            request.arrays.push_back(
                buffers != nullptr && samples > 0 ? buffers + i * static_cast<size_t>(samples) : nullptr);
    // Result and text both start out as failure, so a Start request that is never handled still
    // reports one.
    int result = 1;
    request.text = "Fail to open the record window";
    // The request lives on this stack and travels as a bare address, so nothing may hold on to it
    // once postAndWait has returned.
    postAndWait(ApiRecordCall, &o, reinterpret_cast<intptr_t>(&request), &result);
    recordExportsText(text, request.text);
    return result;
}

// Gives the setup its own copies of the strings, with null as empty, so it does not depend on the
// caller's pointers afterwards.
FreqAnalSetup freqExportsSetup(double startHz, double endHz, double step, double amplitude,
                               const char* signal, const char* input, const char* output, int slave,
                               int minCycles, double idleTime, double dataTime, const char* resultFile,
                               const char* description) {
    FreqAnalSetup s;
    s.fmin = startHz;
    s.fmax = endHz;
    s.step = step;
    s.amplitude = amplitude;
    s.signal = recordExportsString(signal);
    s.input = recordExportsString(input);
    s.output = recordExportsString(output);
    s.slave = slave;
    s.minCycles = minCycles;
    s.idleTime = idleTime;
    s.dataTime = dataTime;
    s.file = recordExportsString(resultFile);
    // substr clamps the length, so a shorter description passes whole and a longer one loses its
    // tail without an error.
    s.description = recordExportsString(description).substr(0, freqExportsDescriptionChars);
    return s;
}

// Two clients running fftrun at once each get their own transform.
std::mutex fftExportsMutex;

} // namespace

extern "C" {

// ---- recording -----------------------------------------------------------------------------------

int StartRecordData(const char** names, int count, int rate, int samples, double* buffers, char* text,
                    AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // Tested before names is read, since count is the only bound on the loop below.
        if (count < 1 || count > recordExportsMaxNames || names == nullptr) {
            recordExportsText(text,
                              printedC(recordExportsRangeText, static_cast<long>(recordExportsMaxNames)));
            return 1;
        }
        if (buffers == nullptr || samples < 1) return ApiMisuse;
        // A null entry becomes an empty name instead of being dropped; otherwise the names after
        // it would move into the wrong runs of the caller's buffer.
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i)
            list.push_back(recordExportsString(names[i]));
        if (const int rc = recordExportsRefused(list.size(), rate, samples, true, text); rc != 0) return rc;
        return recordExportsStart(o, std::move(list), rate, samples, buffers, nullptr, 0, text);
    });
}

// The number of names comes from splitting the string, so buffers must hold that number times
// samples values.
int StartRecordDataN(const char* names, int rate, int samples, double* buffers, char* text,
                     AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (buffers == nullptr || samples < 1) return ApiMisuse;
        std::vector<std::string> list = recordExportsSplit(names);
        if (const int rc = recordExportsRefused(list.size(), rate, samples, true, text); rc != 0) return rc;
        return recordExportsStart(o, std::move(list), rate, samples, buffers, nullptr, 0, text);
    });
}

int StartRecordFileN(const char* names, int rate, int samples, const char* fileName, char* text, int flags,
                     AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // Without a file name the recording would be for arrays this call has none of.
        if (fileName == nullptr || fileName[0] == 0 || samples < 1) return ApiMisuse;
        std::vector<std::string> list = recordExportsSplit(names);
        // Passes false for arrays: no caller's buffer has to hold the values, so only the limits
        // on names, rate and samples apply.
        if (const int rc = recordExportsRefused(list.size(), rate, samples, false, text); rc != 0) return rc;
        return recordExportsStart(o, std::move(list), rate, samples, nullptr, fileName, flags, text);
    });
}

void StopRecord(AXLHANDLE handle) {
    axlWithObject(handle, [&](MXNR& o) {
        ApiRecordRequest request;
        // Opens no window first, unlike a start, and drops the result, so the caller learns
        // nothing about whether a recording was running.
        request.kind = ApiRecordKind::Stop;
        postAndWait(ApiRecordCall, &o, reinterpret_cast<intptr_t>(&request));
        return 0;
    });
}

int GetRecdordStatus(int* sampleCount, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (sampleCount != nullptr) *sampleCount = 0;
        ApiRecordRequest request;
        request.kind = ApiRecordKind::Status;
        int result = recordExportsNoWindow;
        postAndWait(ApiRecordCall, &o, reinterpret_cast<intptr_t>(&request), &result);
        if (sampleCount != nullptr) *sampleCount = static_cast<int>(request.count);
        return result;
    });
}

int setRecClip16(int mask, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // Opens session 0's window first, so that the setting has a window to go to even before a
        // recording was started.
        postAndWait(ApiOpenRecord, &o, 0);
        int result = 1; // the GUI thread went away before it ran
        postAndWait(ApiSetRecClip16, &o, mask, &result);
        return result;
    });
}

int setTrigger(int on, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        postAndWait(ApiOpenRecord, &o, 0);
        // Stays 1 when the request is never run, as in setRecClip16.
        int result = 1;
        postAndWait(ApiSetTrigger, &o, on, &result);
        return result;
    });
}

// ---- frequency analysis and FFT ------------------------------------------------------------------

int FreqAnalOpen(int show, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiFreqAnalOpen, &o, show); });
}

int FreqAnalStart(double startHz, double endHz, double step, double amplitude, const char* signal,
                  const char* input, const char* output, int slave, int minCycles, double idleTime,
                  double dataTime, const char* resultFile, const char* description, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        postAndWait(ApiFreqAnalOpen, &o, freqExportsOpenHidden);
        const FreqAnalSetup s =
            freqExportsSetup(startHz, endHz, step, amplitude, signal, input, output, slave, minCycles,
                             idleTime, dataTime, resultFile, description);
        // The setup is captured by reference, which holds because the callback's result is needed
        // before this function can return.
        return axlinkWithFreqAnal(o, [&](FreqAnal& a) { return a.requestStart(s); });
    });
}

int FreqAnalStartP(const char* pointsFile, double amplitude, const char* signal, const char* input,
                   const char* output, int slave, int minCycles, double idleTime, double dataTime,
                   const char* resultFile, const char* description, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        postAndWait(ApiFreqAnalOpen, &o, freqExportsOpenHidden);
        // Start, end and step stay 0 because this start takes a points file in place of a
        // frequency range.
        const FreqAnalSetup s = freqExportsSetup(0, 0, 0, amplitude, signal, input, output, slave, minCycles,
                                                 idleTime, dataTime, resultFile, description);
        return axlinkWithFreqAnal(
            o, [&](FreqAnal& a) { return a.startFromPointsFile(recordExportsString(pointsFile), s); });
    });
}

int FreqAnalStatusGet(double* frequency, double* progress, int* resultCode, char* message, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        return axlinkWithFreqAnal(o, [&](FreqAnal& a) {
            // The message is collected in a string and then cut to the caller's buffer, while the
            // numeric outputs go straight to getStatus.
            std::string text;
            const int state = a.getStatus(frequency, progress, resultCode, &text);
            recordExportsText(message, text);
            return state;
        });
    });
}

int FreqAnalStop(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        return axlinkWithFreqAnal(o, [&](FreqAnal& a) {
            a.requestStop();
            // 0 says the stop was requested, not that the analysis has ended.
            return 0;
        });
    });
}

int FreqGetData(double* values, int first, int last, int* count, int column, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        const int rc = axlinkFreqCurveColumn(o, values, first, last, count, column);
        return rc == -1 ? freqExportsNoAnalyser : rc;
    });
}

int fftrun(const double* samples, int n, double* magnitude, double* phase, int show) {
    return axlGuarded([&] {
        if (n < 1 || samples == nullptr) return fftExportsBadCount;
        registerApiFftRun();
        // Held until the function returns, so a second client waits through the copying, the
        // transform and the conversion of the first.
        std::lock_guard staging(fftExportsMutex);
        std::vector<double> copy, out;
        try {
            copy.assign(samples, samples + n);
        } catch (const std::bad_alloc&) {
            return fftExportsNoCopy;
        }
        try {
            // Each value takes two doubles, real then imaginary, so n = 4 needs 8. Widening before
            // the multiplication keeps 2 * n from overflowing an int.
            out.resize(2 * static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return fftExportsNoResult;
        }
        ApiFftRequest request;
        request.samples = copy.data();
        request.n = n;
        request.show = show;
        request.out = out.data();
        int result = fftExportsNoWindow; // the GUI thread went away before it ran
        postAndWait(ApiFftRun, nullptr, reinterpret_cast<intptr_t>(&request), &result);
        // A failed transform leaves magnitude and phase untouched.
        if (result != 0) return result;
        // Turns the pairs into polar form without scaling: re = 3, im = 4 gives magnitude 5 and a
        // phase of about 0.927 radians. Either output may be null, and one that is given must hold
        // n values.
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            const double re = out[2 * i], im = out[2 * i + 1];
            if (magnitude != nullptr) magnitude[i] = std::sqrt(re * re + im * im);
            if (phase != nullptr) phase[i] = std::atan2(im, re);
        }
        return 0;
    });
}

} // extern "C"
