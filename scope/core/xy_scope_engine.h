#pragma once
// The sampling side of an X-Y scope: it keeps a read-list request of two
// variables of one slave in flight, decodes each answer's time stamp and pair
// of values into pixel coordinates of the drawing area, stores them in a ring
// and tells its window (through XyScopeHost) when to draw, when to show the
// rate and which error to show. The window keeps the drawing; this keeps no
// pixel memory beyond the ring.
//
// Threads: configuration (names, ranges, start, layout) on the GUI thread;
// poll and onReply on the network object's receive thread. One lock guards
// the names, addresses, request, ranges, scales, ring and counters. The GUI
// thread takes the points a draw message announces with takeNewPoints, which
// copies them under the lock; the draw-pending flag keeps at most one draw
// message on its way.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "comm/frames.h"
#include "comm/xnr_answer_router.h"
#include "toolkit/axis_ticks.h"

class COMHAND;
struct ComSetupRecord;

constexpr int XyRingSize = 20000;
constexpr int XyTrailMaxPoints = 2000;
constexpr int XyScopeDepth = 4;
constexpr int XyScopeUdpDepth = 2;
constexpr int XyScopeRawPort = 10001; // a socket link on this port keeps the full depth
constexpr int XyErrorPausePolls = 20;
constexpr int XyMaxRateDivider = 100000;
constexpr int XyNameLength = 100;
constexpr int32_t XyUnresolved = -100;
constexpr double XyDefaultRange = 2300.0;
constexpr int XyTickLimit = 100;
constexpr int XyTickMinDistance = 40;
constexpr int XyIntegerType = 2; // a 32-bit integer, as the database types variables

// Error codes the scope shows besides the driver's own.
constexpr int XyErrUnknownVariable = 201;
constexpr int XyErrBootMode = 261;
constexpr int XyLinkErrorBase = 100;
constexpr int XyControllerErrorBase = 400;

// Messages to the scope window and to its owner.
enum : unsigned {
    XyMsgError = 3024,   // wParam: error code
    XyMsgMissing = 3025, // wParam: 201, lParam: index of the missing variable
    XyMsgFound = 3026,   // the variables are known again
    XyMsgDraw = 4024,    // wParam: newest ring index, lParam: last drawn index
    XyMsgRate = 4124,    // wParam: elapsed stamp steps, lParam: samples
    XyMsgRun = 4224,     // wParam: run on (1) or off (0)
    XyMsgSample = 13024, // to the owner: raw X, raw Y (32-bit words)
};

// ---- tables ------------------------------------------------------------------------------
constexpr int XyTrailEntries = 8;
constexpr int XyTrailInfinite = 0;
constexpr int XyDefaultTrailEntry = 6;
extern const std::array<const char*, XyTrailEntries> XyTrailTexts;
extern const std::array<int, XyTrailEntries> XyTrailCounts; // -1: no trail
constexpr int XyRangeEntries = 6;
// [units][entry]: units 0 ADC units, 1 volts.
extern const std::array<std::array<const char*, XyRangeEntries>, 2> XyRangeTexts;

// The half-width v of range entry `entry` (limited to 0..5): the number at
// the start of its text, times 1.2 in the ADC-units set.
double xyRangeHalfWidth(int units, int entry);
// The trail colour's intensity of the point of rank j (0 = oldest) in a
// trail of length n that holds c points: (n - c + j) * 255 / n in 0..255.
int xyTrailIntensity(int n, int c, int j);
// The rate divider the limit-rate dialog gives for a rate r (Hz): 1 / (period
// * r) truncated, at least 1, for 1 <= r < 1e8; anything else (not a number
// included) gives 1.
int xyRateDividerFor(double rate, double samplePeriod);
// The requests kept in flight: 2 on a socket link off the raw port (UDP),
// else 4.
int xyScopeDepthFor(const ComSetupRecord& setup);
// A pixel from a value: truncated toward zero, limited to the int range; a
// value that is not a number gives 0.
int xyToPixelInt(double v);

// The decoded content of one answer frame (D-length rule: byte 1 is the
// length L; L = 4 carries a controller error, L <= 13 a 16-bit stamp and L >=
// 14 a 24-bit one, the two 32-bit values after the stamp).
struct XyAnswer {
    enum Kind { Invalid, ControllerError, Sample } kind = Invalid;
    int slave = 0;
    int errorNumber = 0;
    uint32_t stamp = 0;
    bool wideStamp = false;
    uint32_t rawX = 0, rawY = 0;
};
XyAnswer xyDecodeAnswer(std::span<const uint8_t> frame);
// The stamp step from `last` to `stamp`: 24-bit wrap for a wide stamp, the
// signed 16-bit difference otherwise.
int64_t xyStampStep(uint32_t last, uint32_t stamp, bool wide);

// One axis as the scope draws it: its range and its tick layout over a pixel
// length. A minimum above the maximum mirrors the axis.
struct XyScopeAxis {
    double min = -XyDefaultRange, max = XyDefaultRange;
    double scale = 0; // pixels per unit
    int length = 1;
    std::array<AxisTick, XyTickLimit> ticks{};
    int tickCount = 0;
    bool mirrored() const { return min > max; }
    // makeLinearTicks over the range; a range that is not a number or empty
    // leaves no ticks and scale 0.
    void layout(int pixels);
    // X: from the left (mirrored: from the right); Y: from the bottom
    // (mirrored: from the top).
    int toPixelX(double v) const;
    int toPixelY(double v) const;
    // The pixel of tick i along this axis as the grid draws it (X sense for
    // horizontal, Y sense for vertical).
    int tickPixelX(int i) const { return toPixelX(ticks[static_cast<size_t>(i)].value); }
    int tickPixelY(int i) const { return toPixelY(ticks[static_cast<size_t>(i)].value); }
};

// What the engine needs of its window; any thread (posts only).
class XyScopeHost {
  public:
    virtual ~XyScopeHost() = default;
    virtual bool postToScope(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    // False when the scope has no owner to tell.
    virtual bool postToOwner(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
};

class XyScopeEngine : public ScopeClient {
  public:
    XyScopeEngine(COMHAND* net, XyScopeHost& host, int number);

    // ---- configuration (GUI thread) --------------------------------------------------------
    int number() const { return number_; }
    uint32_t tag() const { return TagXyScopeFirst + static_cast<uint32_t>(number_); }
    void setName(int axis, const std::string& name); // cut to 99 characters
    std::string name(int axis) const;
    int32_t address(int axis) const;
    // The variable's type as the database classifies its address (3 a float,
    // 1 a 16-bit integer, 2 a 32-bit one: also while not resolved).
    int typeCode(int axis) const;
    bool isFloat(int axis) const;
    // A raw 32-bit word of the axis's variable as a value, decoded by its type
    // as the main scope decodes its samples.
    double value(int axis, uint32_t raw) const;
    int slave() const { return slave_.load(); }
    // Resolves both names on the slave and builds the request: -1 when both
    // are known, else the index of the first unknown one. Sets the sample
    // period (negative: from the slave's rate) and resets the ring.
    int start(double period, int slave);
    void setSamplePeriod(double period); // positive; draw and rate steps follow
    double samplePeriod() const { return samplePeriod_; }
    bool requestBuilt() const;
    std::span<const uint8_t> request() const;

    void setRange(int axis, double min, double max);
    double rangeMin(int axis) const;
    double rangeMax(int axis) const;
    // Lays the ticks out over the drawing area and clears the ring, the
    // counters and the draw flag; skips the answers in flight and sets the
    // depth. The first sample answer after it only sets the time origin.
    void resetLayout(int width, int height, int depth);
    // The axes as laid out (GUI thread, after resetLayout).
    const XyScopeAxis& axis(int k) const { return k == 0 ? x_ : y_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void setRun(bool on) { run_.store(on); }
    bool running() const { return run_.load(); }
    void setRateDivider(int d);
    int rateDivider() const { return rateDivider_.load(); }
    int depth() const { return depth_.load(); }
    int defaultDepth() const { return defaultDepth_; }
    void setDefaultDepth(int d) { defaultDepth_ = d; }
    // The error the window shows (0 none); the window reports what it shows.
    int lastError() const { return lastError_.load(); }
    void setLastError(int code) { lastError_.store(code); }
    int missingIndex() const { return missing_.load(); }
    int waitCount() const { return wait_.load(); }

    // ---- the window's drawing (GUI thread) ---------------------------------------------------
    // Copies the points the last draw message announced (from the last drawn
    // index to the newest) and clears the draw flag. False when nothing was
    // announced since the last reset (a stale message).
    bool takeNewPoints(std::vector<std::array<int32_t, 2>>& out);
    bool drawPending() const { return drawPending_.load(); }

    // ---- ScopeClient (receive thread) -------------------------------------------------------
    void poll() override;
    int onReply(int code, std::span<const uint8_t> frame) override;
    int activeCount() const override { return depth_.load(); }
    void setActiveCount(int count) override { depth_.store(count); }
    int configuredCount() const override { return defaultDepth_; }

    // Counters (tests).
    uint64_t samplesAccepted() const;
    int writeIndex() const;
    int64_t accumulatedTime() const;
    std::pair<int64_t, uint64_t> timeAndSamples() const;

  private:
    void post(unsigned message, uintptr_t wParam, intptr_t lParam);
    // What one reply posts once the lock is released.
    struct ReplyPosts {
        bool draw = false;
        bool rate = false;
        int newest = 0;
        int from = 0;
        int64_t rateSteps = 0;
        uint64_t rateSamples = 0;
    };
    int controllerError(int number);
    bool storeSample(const XyAnswer& a);
    void planPosts(ReplyPosts& posts);

    COMHAND* net_;
    XyScopeHost& host_;
    const int number_;

    mutable std::mutex lock_;
    std::array<std::string, 2> names_;
    std::array<int32_t, 2> addresses_{XyUnresolved, XyUnresolved};
    std::array<int, 2> types_{XyIntegerType, XyIntegerType};
    ComFrame request_{};
    XyScopeAxis x_, y_;
    int width_ = 1, height_ = 1;
    std::vector<std::array<int32_t, 2>> ring_;
    int write_ = 0, lastDrawn_ = 0;
    uint32_t lastStamp_ = 0;
    bool haveStamp_ = false; // an answer since the reset gave lastStamp_
    int64_t time_ = 0, lastDrawTime_ = 0, lastRateTime_ = 0;
    uint64_t samples_ = 0, samplesAtRate_ = 0;
    int skip_ = 0;
    int postedNewest_ = 0, postedFrom_ = 0;

    double samplePeriod_ = 1.0 / 20000.0;
    int64_t drawStep_ = 1000, rateStep_ = 10000;
    std::atomic<int> slave_{0};
    std::atomic<bool> run_{true};
    std::atomic<int> rateDivider_{1};
    std::atomic<int> wait_{0};
    std::atomic<int> depth_{XyScopeDepth};
    int defaultDepth_ = XyScopeDepth;
    std::atomic<int> lastError_{0};
    std::atomic<int> missing_{-1};
    std::atomic<int> reportedMissing_{-1};
    std::atomic<bool> drawPending_{false};
};
