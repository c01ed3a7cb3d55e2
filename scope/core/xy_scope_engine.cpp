/*
 * Polls a controller for two variables and turns the answers into pixel points for an X-Y trace.
 * start() resolves the two names and builds the read request, resetLayout() sets the scales and
 * empties the trace, poll() keeps a number of requests under way, and onReply() decodes an answer,
 * stores its point and decides what to post. The window then fetches the new points with
 * takeNewPoints(). lock_ guards the ring, the axes and the counters; flags such as drawPending_
 * and lastError_ are atomic and are also used outside it.
 */
#include "scope/core/xy_scope_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "comm/com_setup_record.h"
#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "scope/core/record_session.h"
#include "scope/core/scope_engine.h"

namespace {
// The database's type of a variable whose address carries the float bit.
constexpr int XyFloatType = 3;
} // namespace

// The texts and XyTrailCounts run in parallel, so an entry must be added at the same place in
// both; -1 stands for "Infinite".
const std::array<const char*, XyTrailEntries> XyTrailTexts = {"Infinite", "20",  "50",   "100",
                                                              "200",      "500", "1000", "2000"};
const std::array<int, XyTrailEntries> XyTrailCounts = {-1, 20, 50, 100, 200, 500, 1000, 2000};
const std::array<std::array<const char*, XyRangeEntries>, 2> XyRangeTexts = {{
    {"2048", "4096", "8192", "16384", "32768", "1024"},
    {"0.25 volt", "0.5 volt", "1.0 volt", "2.0 volt", "5.0 volt", "10.0 volt"},
}};

double xyRangeHalfWidth(int units, int entry) {
    const int set = units != 0 ? 1 : 0;
    const int i = std::clamp(entry, 0, XyRangeEntries - 1);
    // The labels are also the data: strtod reads the leading number and stops at the blank, so
    // "0.25 volt" gives 0.25. A label must therefore start with its number.
    const double v = std::strtod(XyRangeTexts[static_cast<size_t>(set)][static_cast<size_t>(i)], nullptr);
    // The first set gets a margin of a fifth: "2048" gives 2457.6.
    return set == 0 ? v * 1.2 : v;
}

int xyTrailIntensity(int n, int c, int j) {
    if (n <= 0) return 255;
    // For n = 20 and c = 20, j = 10 gives 10 * 255 / 20 = 127. The 64-bit product cannot overflow,
    // and results outside 0..255 are limited to it.
    const int64_t i = (static_cast<int64_t>(n) - c + j) * 255 / n;
    return static_cast<int>(std::clamp<int64_t>(i, 0, 255));
}

int xyRateDividerFor(double rate, double samplePeriod) {
    if (!(rate >= 1.0 && rate < 1e8) || !(samplePeriod > 0)) return 1;
    // Period 5e-5 and rate 300 give 66.7, cut to 66 if XyMaxRateDivider is higher. A rate above
    // the sample rate gives less than 1 and is raised to 1.
    const double d = 1.0 / (samplePeriod * rate);
    if (!(d < static_cast<double>(XyMaxRateDivider))) return XyMaxRateDivider;
    return std::max(1, static_cast<int>(d));
}

int xyScopeDepthFor(const ComSetupRecord& setup) {
    return setup.mode == ModeEthernet && setup.ipPort != XyScopeRawPort ? XyScopeUdpDepth : XyScopeDepth;
}

int xyToPixelInt(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Limited before the cast, because converting a double outside the range of int is undefined.
    return static_cast<int>(std::clamp(std::trunc(v), lo, hi));
}

// ---- answers --------------------------------------------------------------------------------

XyAnswer xyDecodeAnswer(std::span<const uint8_t> frame) {
    XyAnswer a;
    if (frame.size() < 4) return a;
    const size_t length = frame[1];
    // The length byte leaves out one byte of the frame, so length + 1 bytes must be there before
    // the fields are read.
    if (length < 4 || length + 1 > frame.size()) return a;
    a.slave = frame[2] & 0x1F;
    if (length == 4) {
        a.kind = XyAnswer::ControllerError;
        a.errorNumber = frame[3];
        return a;
    }
    // The length alone tells the stamp's width. A two-byte stamp puts the values at 5, ending at
    // 13; a three-byte one puts them at 6, ending at 14. Lengths 5..12 cannot hold both values and
    // yield no sample.
    a.wideStamp = length > 13;
    const size_t valuesAt = a.wideStamp ? 6 : 5;
    // Two 32-bit values after the stamp, within the answer's length.
    if (valuesAt + 8 > length) return a;
    a.stamp = a.wideStamp ? static_cast<uint32_t>(frame[3] | frame[4] << 8 | frame[5] << 16)
                          : static_cast<uint32_t>(frame[3] | frame[4] << 8);
    a.rawX = getFrameWord32(frame.data() + valuesAt);
    a.rawY = getFrameWord32(frame.data() + valuesAt + 4);
    a.kind = XyAnswer::Sample;
    return a;
}

int64_t xyStampStep(uint32_t last, uint32_t stamp, bool wide) {
    // A wide step is taken modulo 2^24 and cannot be negative: from 0xFFFFFE to 3 is 5. A narrow
    // one is signed, so from 100 back to 90 is -10, which storeSample() drops.
    if (wide) return (stamp - last) & 0xFFFFFFu;
    return static_cast<int16_t>(static_cast<uint16_t>(stamp - last));
}

// ---- axes -------------------------------------------------------------------------------------

void XyScopeAxis::layout(int pixels) {
    length = std::max(1, pixels);
    tickCount = 0;
    scale = 0;
    // min may be above max for a mirrored axis; the ticks still need the lower value first.
    const double lo = std::min(min, max), hi = std::max(min, max);
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return;
    tickCount = makeLinearTicks(hi, lo, 0, length, XyTickMinDistance, XyTickLimit, ticks.data(), scale,
                                nullptr, nullptr);
    if (!std::isfinite(scale)) {
        scale = 0;
        tickCount = 0;
    }
}

int XyScopeAxis::toPixelX(double v) const {
    // Here max is the lower value: with min 10, max -10, length 200 and scale 10, v = 10 gives 0
    // and v = -10 gives 200, so min stays at the left edge.
    if (mirrored()) return xyToPixelInt(length - (v - max) * scale);
    return xyToPixelInt((v - min) * scale);
}

int XyScopeAxis::toPixelY(double v) const {
    if (mirrored()) return xyToPixelInt((v - max) * scale);
    // Pixel rows count downwards, so min lies at the bottom, at pixel `length`.
    return xyToPixelInt(length - (v - min) * scale);
}

// ---- engine -----------------------------------------------------------------------------------

XyScopeEngine::XyScopeEngine(COMHAND* net, XyScopeHost& host, int number)
    : net_(net), host_(host), number_(std::clamp(number, 0, XnrScopeCount - 1)),
      ring_(static_cast<size_t>(XyRingSize)) {
    x_.layout(1);
    y_.layout(1);
}

void XyScopeEngine::setName(int axis, const std::string& name) {
    std::lock_guard g(lock_);
    // A new name takes effect at the next start(), which looks it up.
    names_[axis != 0 ? 1 : 0] = name.substr(0, XyNameLength - 1);
}

std::string XyScopeEngine::name(int axis) const {
    std::lock_guard g(lock_);
    return names_[axis != 0 ? 1 : 0];
}

int32_t XyScopeEngine::address(int axis) const {
    std::lock_guard g(lock_);
    return addresses_[axis != 0 ? 1 : 0];
}

int XyScopeEngine::typeCode(int axis) const {
    std::lock_guard g(lock_);
    return types_[axis != 0 ? 1 : 0];
}

bool XyScopeEngine::isFloat(int axis) const {
    return typeCode(axis) == XyFloatType;
}

double XyScopeEngine::value(int axis, uint32_t raw) const {
    return scopeSampleValue(raw, typeCode(axis));
}

void XyScopeEngine::setSamplePeriod(double period) {
    if (!(period > 0) || !std::isfinite(period)) period = 1.0 / XnrDefaultSampleRateHz;
    std::lock_guard g(lock_);
    samplePeriod_ = period;
    // The steps are sample periods in 0.05 s and 0.5 s: a period of 0.0003 s gives 166 and 1666.
    // The cap keeps the cast in range for tiny periods, and at least 1 remains for long ones.
    drawStep_ = std::max<int64_t>(1, static_cast<int64_t>(std::min(0.05 / period, 1e12)));
    rateStep_ = std::max<int64_t>(1, static_cast<int64_t>(std::min(0.5 / period, 1e12)));
}

int XyScopeEngine::start(double period, int slave) {
    slave = std::clamp(slave, 0, XnrMaxSlaves - 1);
    slave_.store(slave);
    // A negative period asks for the slave's own rate; 0 is passed on and replaced by the default
    // in setSamplePeriod().
    if (period < 0) {
        const double rate =
            net_ != nullptr ? getSlaveSampleRate(slave, *net_, nullptr) : XnrDefaultSampleRateHz;
        period = rate > 0 ? 1.0 / rate : 1.0 / XnrDefaultSampleRateHz;
    }
    // Called before the lock is taken below, since it takes lock_ itself.
    setSamplePeriod(period);
    std::lock_guard g(lock_);
    int missing = -1;
    for (int k = 0; k < 2; ++k) {
        addresses_[static_cast<size_t>(k)] = XyUnresolved;
        types_[static_cast<size_t>(k)] = XyIntegerType;
    }
    // Stops at the first name that cannot be resolved, so the result is the index of that axis, or
    // -1 when both were found.
    for (int k = 0; k < 2 && missing < 0; ++k) {
        std::string n = names_[static_cast<size_t>(k)];
        int32_t address = XnrUndefinedAddress;
        int code = -1, kind = 0;
        if (net_ != nullptr && !n.empty())
            net_->withDatabase([&](const XnrDataBase* db) {
                if (db == nullptr) return;
                int access = 0, index = 0;
                code = db->lookupVarByName(n, slave, kind, address, access, index);
            });
        if (code < 0 || code == 16 || address == XnrUndefinedAddress) {
            missing = k;
            break;
        }
        addresses_[static_cast<size_t>(k)] = address;
        types_[static_cast<size_t>(k)] = kind;
    }
    // A zero first byte marks that there is no request; poll() then sends nothing. It is set again
    // if building the frame fails. The return value does not show that case, requestBuilt() does.
    request_[0] = 0;
    if (missing < 0 && net_ != nullptr) {
        bool extended = false;
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) extended = db->extendedFrames[static_cast<size_t>(slave)] != 0;
        });
        const uint32_t list[2] = {static_cast<uint32_t>(addresses_[0]), static_cast<uint32_t>(addresses_[1])};
        if (buildReadListFrame(request_, list, 2, slave, extended) != 0) request_[0] = 0;
    }
    // Both indexes move together so that no old point counts as new. Stamps, time and sample
    // counts are left to resetLayout().
    write_ = 0;
    lastDrawn_ = 0;
    missing_.store(missing);
    return missing;
}

bool XyScopeEngine::requestBuilt() const {
    std::lock_guard g(lock_);
    return request_[0] != 0;
}

std::span<const uint8_t> XyScopeEngine::request() const {
    std::lock_guard g(lock_);
    // The span points into request_ and does not keep the lock, so it must not be used across
    // another start().
    return {request_.data(), request_[0] != 0 ? static_cast<size_t>(request_[1]) + 1 : 0};
}

void XyScopeEngine::setRange(int axis, double min, double max) {
    std::lock_guard g(lock_);
    XyScopeAxis& a = axis != 0 ? y_ : x_;
    // Only the limits are stored. The scale follows when resetLayout() lays out the axes, so set
    // the range before calling it.
    a.min = min;
    a.max = max;
}

double XyScopeEngine::rangeMin(int axis) const {
    std::lock_guard g(lock_);
    return axis != 0 ? y_.min : x_.min;
}

double XyScopeEngine::rangeMax(int axis) const {
    std::lock_guard g(lock_);
    return axis != 0 ? y_.max : x_.max;
}

void XyScopeEngine::setRateDivider(int d) {
    rateDivider_.store(std::clamp(d, 1, XyMaxRateDivider));
}

void XyScopeEngine::resetLayout(int width, int height, int depth) {
    std::lock_guard g(lock_);
    // Answers to polls sent before the reset may still arrive; onReply() counts this down and
    // drops them.
    skip_ = defaultDepth_;
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    x_.layout(width_);
    y_.layout(height_);
    write_ = 0;
    lastDrawn_ = 0;
    time_ = lastDrawTime_ = lastRateTime_ = 0;
    lastStamp_ = 0;
    // Makes the next sample the new time origin, see storeSample().
    haveStamp_ = false;
    samples_ = samplesAtRate_ = 0;
    drawPending_.store(false);
    depth_.store(depth);
}

bool XyScopeEngine::takeNewPoints(std::vector<std::array<int32_t, 2>>& out) {
    out.clear();
    std::lock_guard g(lock_);
    // Taking the flag also allows planPosts() to plan the next draw. Points that arrived meanwhile
    // are kept for that one.
    if (!drawPending_.exchange(false)) return false;
    // postedNewest_ is one past the last point. The index wraps, so going from XyRingSize - 2 to 1
    // copies three points.
    for (int i = postedFrom_; i != postedNewest_; i = (i + 1) % XyRingSize)
        out.push_back(ring_[static_cast<size_t>(i)]);
    return true;
}

uint64_t XyScopeEngine::samplesAccepted() const {
    std::lock_guard g(lock_);
    return samples_;
}

int64_t XyScopeEngine::accumulatedTime() const {
    std::lock_guard g(lock_);
    return time_;
}

std::pair<int64_t, uint64_t> XyScopeEngine::timeAndSamples() const {
    std::lock_guard g(lock_);
    // Both are read under one lock, so they belong together; two separate calls could have a
    // sample arrive in between.
    return {time_, samples_};
}

int XyScopeEngine::writeIndex() const {
    std::lock_guard g(lock_);
    return write_;
}

void XyScopeEngine::post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    host_.postToScope(message, wParam, lParam);
}

// ---- receive thread ---------------------------------------------------------------------------

void XyScopeEngine::poll() {
    if (!run_.load() || net_ == nullptr) return;
    // The poll that brings the count to 0 goes ahead: a wait of 3 skips two polls and sends on the
    // third.
    if (wait_.load() > 0 && wait_.fetch_sub(1) - 1 > 0) return;
    ComFrame frame{};
    std::array<int32_t, 2> addresses{};
    {
        // Request and addresses are copied so that the sends below run without the lock and do not
        // hold up replies.
        std::lock_guard g(lock_);
        if (request_[0] == 0) return;
        frame = request_;
        addresses = addresses_;
    }
    for (int k = 0; k < 2; ++k) {
        if (addresses[static_cast<size_t>(k)] != XyUnresolved) continue;
        // Once per missing variable; again only when another one goes missing.
        if (reportedMissing_.exchange(k) != k) post(XyMsgMissing, XyErrUnknownVariable, k);
        return;
    }
    if (reportedMissing_.exchange(-1) >= 0) post(XyMsgFound, 0, 0);
    const int slave = frame[2] & 0x1F;
    const int pending = net_->totalPendingInRange(tag(), tag() + 1, slave, slave + 1);
    // Tops up to the wanted depth: depth 4 with 3 pending sends one more, and nothing is sent when
    // the depth is reached.
    const int free = depth_.load() - pending;
    for (int i = 0; i < free; ++i) {
        const int r = net_->putwait(frame, tag(), ReqTagged, {}, nullptr, nullptr, false, false);
        if (r == 0) continue;
        // The same error is posted once, not on each poll. A good answer sets lastError_ back to 0
        // in onReply(), after which the error is posted again.
        if (lastError_.exchange(r) != r) post(XyMsgError, static_cast<uintptr_t>(r), 0);
        break;
    }
}

int XyScopeEngine::onReply(int code, std::span<const uint8_t> frame) {
    if (!run_.load()) return 1;
    int error = 0;
    bool sample = false;
    uint32_t rawX = 0, rawY = 0;
    ReplyPosts posts;
    {
        std::lock_guard g(lock_);
        // With skip_ at 4, three answers are dropped and the fourth is used. The reset to 0 below
        // stops the counter from running ever further below zero.
        if (--skip_ > 0) return 1;
        skip_ = 0;
        const XyAnswer a = xyDecodeAnswer(frame);
        const int answerSlave = a.kind != XyAnswer::Invalid ? a.slave : -1;
        if (code != 0) {
            error = (code & 0xFFFFFF) + XyLinkErrorBase;
        } else if (a.kind == XyAnswer::ControllerError) {
            error = controllerError(a.errorNumber);
        } else if (a.kind == XyAnswer::Sample) {
            // Below the divider: dropped without a word.
            if (!storeSample(a)) return 1;
            rawX = a.rawX;
            rawY = a.rawY;
            sample = true;
        } else {
            return 1; // too short to be an answer of ours
        }
        if (error == 0 && answerSlave == slave_.load()) planPosts(posts);
    }
    // The host is called only after the lock is released, so it may call back into the engine.
    if (posts.draw) {
        if (!host_.postToScope(XyMsgDraw, static_cast<uintptr_t>(posts.newest), posts.from))
            drawPending_.store(false);
        // The raw pair goes to the owner only along with a draw, so its rate is bounded by
        // drawStep_ and not by the sample rate.
        if (sample) host_.postToOwner(XyMsgSample, rawX, static_cast<intptr_t>(rawY));
    }
    if (posts.rate)
        post(XyMsgRate, static_cast<uintptr_t>(posts.rateSteps),
             static_cast<intptr_t>(std::min<uint64_t>(posts.rateSamples, INTPTR_MAX)));
    // A change back to 0 is posted as well, so the window learns that the error is over.
    if (lastError_.exchange(error) != error) post(XyMsgError, static_cast<uintptr_t>(error), 0);
    return 1;
}

// Under the lock: the error of a controller's error answer; time-out and boot
// mode also pause the polls for a while.
int XyScopeEngine::controllerError(int number) {
    if (number == 3 || number == 252) {
        wait_.store(XyErrorPausePolls);
        return number;
    }
    return XyControllerErrorBase + number;
}

// Under the lock: the sample's point into the ring; false when its step is
// below the rate divider (dropped). The first answer after a reset is the
// time origin: measured from stamp 0 instead, a 16-bit stamp in its upper
// half would count as behind and drop every answer until the controller's
// clock wraps, and any other one would jump the time by the whole stamp.
bool XyScopeEngine::storeSample(const XyAnswer& a) {
    if (!std::exchange(haveStamp_, true)) {
        lastStamp_ = a.stamp;
        return false;
    }
    const int64_t step = xyStampStep(lastStamp_, a.stamp, a.wideStamp);
    // lastStamp_ stays as it was, so small steps add up: with divider 10 and stamps 0, 4, 8, 12,
    // the answers at 4 and 8 are dropped and 12 is stored with a step of 12.
    if (step < rateDivider_.load()) return false;
    time_ += step;
    lastStamp_ = a.stamp;
    const double vx = scopeSampleValue(a.rawX, types_[0]);
    const double vy = scopeSampleValue(a.rawY, types_[1]);
    // Pixels are stored, not values, so points already in the ring do not follow a later change of
    // range.
    ring_[static_cast<size_t>(write_)] = {x_.toPixelX(vx), y_.toPixelY(vy)};
    write_ = (write_ + 1) % XyRingSize;
    ++samples_;
    return true;
}

// Under the lock: whether a draw (of the points since the last one) and a
// rate report are due; posted after the lock is released.
void XyScopeEngine::planPosts(ReplyPosts& posts) {
    // While a draw is pending the time mark stays put, so the next one is due as soon as the
    // points are taken.
    if (time_ - lastDrawTime_ >= drawStep_ && !drawPending_.load()) {
        lastDrawTime_ = time_;
        if (write_ != lastDrawn_) {
            posts.draw = true;
            posts.newest = write_;
            posts.from = lastDrawn_;
            postedNewest_ = posts.newest;
            postedFrom_ = posts.from;
            lastDrawn_ = posts.newest;
            drawPending_.store(true);
        }
    }
    if (time_ - lastRateTime_ >= rateStep_) {
        posts.rate = true;
        // The real step count is posted, not rateStep_, because the last step may overshoot: 167
        // samples over 1670 steps stay exact although 1666 were due.
        posts.rateSteps = time_ - lastRateTime_;
        posts.rateSamples = samples_ - samplesAtRate_;
        lastRateTime_ = time_;
        samplesAtRate_ = samples_;
    }
}
