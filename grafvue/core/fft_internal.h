#pragma once
// The transform's parts shared by its two sources: the plan building
// (fft_plan.cpp) and the vector kernels with the running of a plan
// (fft_transform.cpp). Nothing else includes it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Only passed through here; fft_transform.h defines it.
struct FftProgress;

constexpr double fftTwoPi = 6.283185307179586476925286766559;
// Primes up to this size are a radix of their own; a larger prime factor
// sends the whole length through the chirp convolution.
constexpr int64_t fftLargestRadix = 64;
// Stages whose sub-transforms fit this many points run block by block while
// the block is in the first-level cache (64 KB): its values arrive in the
// order of the mixed-radix digits reversed, at scattered places.
constexpr int64_t fftCacheBlock = 1 << 12;

// The outer stages run over tiles of about this many points (1 MB), which
// stay in the second-level cache; long rows keep the memory streaming.
constexpr int64_t fftTileBlock = 1 << 16;

// Transforms up to this many points (512 KB) stay in the second-level
// cache as a whole: their outer stages run in place, without tiles.
constexpr int64_t fftInPlace = 1 << 15;

// Even lengths up to this unpack with a table of their own twiddles.
constexpr int64_t fftDirectUnpack = 1 << 15;

// The allocations still allowed before one fails (negative: no limit); the
// test hook sets it.
extern int fftAllocationsLeft;

// Counts the work done and tells the window; false once it should stop.
struct FftTicker {
    FftProgress* progress = nullptr;
    double stepsPerUnit = 0.0;
    int64_t units = 0;
    // Memory the run may use for its tiles (the caller's output before the
    // transform is there), else a tile buffer of its own.
    double* scratch = nullptr;
    int64_t scratchSize = 0;
    bool tick(int64_t u) {
        units += u;
        if (progress == nullptr) return true;
        progress->done.store(static_cast<int64_t>(static_cast<double>(units) * stepsPerUnit),
                             std::memory_order_relaxed);
        return !progress->stop.load(std::memory_order_relaxed);
    }
};

// Every allocation of plans and transforms goes through FftBuffer so that a
// test can make one of them fail. Buffers are left uninitialised: every
// value is written before it is read, and fresh pages are not touched twice.
class FftBuffer {
  public:
    FftBuffer() = default;
    explicit FftBuffer(size_t n) { resize(n); }
    void resize(size_t n) {
        if (fftAllocationsLeft == 0) throw std::bad_alloc();
        if (fftAllocationsLeft > 0) --fftAllocationsLeft;
        data_.reset(new double[n]);
    }
    double& operator[](size_t i) { return data_[i]; }
    const double& operator[](size_t i) const { return data_[i]; }
    double* data() { return data_.get(); }
    const double* data() const { return data_.get(); }

  private:
    std::unique_ptr<double[]> data_;
};

// exp(-2 pi i e / n) for any integer e, from two tables of about sqrt(n)
// entries each: one product per value, good to a few units of 1e-16.
class FftRoots {
  public:
    explicit FftRoots(int64_t n) : n_(n) {
        fine_ = 1;
        while (fine_ * fine_ < n)
            fine_ *= 2;
        const int64_t coarse = n / fine_ + 1;
        fineRe_.resize(static_cast<size_t>(fine_));
        fineIm_.resize(static_cast<size_t>(fine_));
        coarseRe_.resize(static_cast<size_t>(coarse));
        coarseIm_.resize(static_cast<size_t>(coarse));
        for (int64_t e = 0; e < fine_; ++e)
            set(fineRe_, fineIm_, e, e);
        for (int64_t e = 0; e < coarse; ++e)
            set(coarseRe_, coarseIm_, e, e * fine_);
    }
    void at(int64_t e, double& re, double& im) const {
        e %= n_;
        if (e < 0) e += n_;
        const size_t hi = static_cast<size_t>(e / fine_), lo = static_cast<size_t>(e % fine_);
        re = coarseRe_[hi] * fineRe_[lo] - coarseIm_[hi] * fineIm_[lo];
        im = coarseRe_[hi] * fineIm_[lo] + coarseIm_[hi] * fineRe_[lo];
    }

    // Consecutive exponents e, e + 1, ... (below n) without a division each.
    struct Walk {
        int64_t hi = 0, lo = 0;
    };
    Walk walkFrom(int64_t e) const { return {e / fine_, e % fine_}; }
    void next(Walk& w, double& re, double& im) const {
        const size_t h = static_cast<size_t>(w.hi), l = static_cast<size_t>(w.lo);
        re = coarseRe_[h] * fineRe_[l] - coarseIm_[h] * fineIm_[l];
        im = coarseRe_[h] * fineIm_[l] + coarseIm_[h] * fineRe_[l];
        if (++w.lo == fine_) {
            w.lo = 0;
            ++w.hi;
        }
    }

    // W^(e + j) for j = 0 .. count-1 into re and im, for a run within one
    // row of the fine table (count <= rowRest(e), e below n): one product
    // each, in a loop the compiler vectorises.
    int64_t rowRest(int64_t e) const { return fine_ - e % fine_; }
    void row(int64_t e, int64_t count, double* __restrict re, double* __restrict im) const {
        const size_t hi = static_cast<size_t>(e / fine_);
        const double cr = coarseRe_[hi], ci = coarseIm_[hi];
        const double* __restrict fr = fineRe_.data() + e % fine_;
        const double* __restrict fi = fineIm_.data() + e % fine_;
        for (int64_t j = 0; j < count; ++j) {
            re[j] = cr * fr[j] - ci * fi[j];
            im[j] = cr * fi[j] + ci * fr[j];
        }
    }

    // W^(step k) for k = 0 .. count-1 into re and im, walking the two
    // table indexes instead of dividing for every value.
    void fill(int64_t step, int64_t count, double* re, double* im) const {
        step %= n_;
        const int64_t hiStep = step / fine_, loStep = step % fine_;
        int64_t hi = 0, lo = 0;
        for (int64_t k = 0; k < count; ++k) {
            const size_t h = static_cast<size_t>(hi), l = static_cast<size_t>(lo);
            re[k] = coarseRe_[h] * fineRe_[l] - coarseIm_[h] * fineIm_[l];
            im[k] = coarseRe_[h] * fineIm_[l] + coarseIm_[h] * fineRe_[l];
            hi += hiStep;
            lo += loStep;
            if (lo >= fine_) {
                lo -= fine_;
                ++hi;
            }
            // Past one turn the exponent starts again from 0.
            if (hi * fine_ + lo >= n_) {
                const int64_t e = hi * fine_ + lo - n_;
                hi = e / fine_;
                lo = e % fine_;
            }
        }
    }

    // A direct table of W^e for e below count, for short lengths where the
    // per-run products of the two tables cost more than the table.
    void tabulate(int64_t count) {
        directRe_.resize(static_cast<size_t>(count));
        directIm_.resize(static_cast<size_t>(count));
        for (int64_t e = 0; e < count; ++e)
            set(directRe_, directIm_, e, e);
        direct_ = count;
    }
    int64_t direct() const { return direct_; }
    const double* directRe() const { return directRe_.data(); }
    const double* directIm() const { return directIm_.data(); }

  private:
    void set(FftBuffer& re, FftBuffer& im, int64_t i, int64_t e) const {
        const double t = fftTwoPi * static_cast<double>(e) / static_cast<double>(n_);
        re[static_cast<size_t>(i)] = std::cos(t);
        im[static_cast<size_t>(i)] = -std::sin(t);
    }
    int64_t n_, fine_, direct_ = 0;
    FftBuffer fineRe_, fineIm_, coarseRe_, coarseIm_, directRe_, directIm_;
};

struct FftStage;
// Butterflies of one stage over `groups` sub-transforms of p q points,
// outputs k0 .. k0+count-1 of each of their p parts:
// X[k + s q] = sum_r W_p^(r s) W_(pq)^(r k) x[r q + k]. re/im point at
// output k0 of the first group; its parts lie `leg` apart (q in place, less
// in a tile), the groups p q apart.
using FftKernel = void (*)(const FftStage&, double* re, double* im, int64_t groups, int64_t leg, int64_t k0,
                           int64_t count);

struct FftStage {
    int p = 0;
    int64_t q = 0; // sub-transform length; the stage builds transforms of p * q
    // W_(pq)^k; radices up to 5 take the powers r k from it as they go, the
    // general radix has W_(pq)^(r k) at (r - 1) q + k.
    FftBuffer twRe, twIm;
    FftBuffer rootRe, rootIm; // W_p^j, for the general radix
    // The outermost radix-4 stage of a long transform takes W_n^k from the
    // small root tables as it goes instead of a table of n / 4 values.
    std::shared_ptr<const FftRoots> walk;
    FftKernel kernel = nullptr;
};

// Where the blocks' values come from, for the innermost stage fused with
// gathering them: group u of a block takes the p values at
// src[u step + s count step] (s = 0 .. p-1, count = block / p groups) and
// puts their transform at pos[u] + s. Blocks are taken a few at a time.
struct FftGather {
    static constexpr int64_t most = 8;
    const double* srcRe[most];
    const double* srcIm[most];
    double* re[most];
    double* im[most];
    int64_t blocks = 0, step = 0, count = 0;
    int64_t lane = 1; // from one block's source to the next one's
    const int64_t* pos = nullptr;
    bool fetch = true; // fetch lines ahead: the input is not in the cache
};

using FftFirst = void (*)(const FftGather&);

// The kernels the plan picks (fft_transform.cpp): a stage of radix p over
// sub-transforms of q points (the innermost radix-4 stage without
// twiddles when q is 1, the root-walking radix-4 stage with `walk`), and
// the innermost stage of radix 2, 4 or 8 fused with the gathering (null for
// another radix).
FftKernel fftStageKernel(int p, int64_t q, bool walk);
FftFirst fftFirstKernel(int innermost);

// A transform of n complex points, stored as separate real and imaginary
// arrays.
class FftComplexPlan {
  public:
    void build(int64_t n);
    // out = DFT(in); in is read at in[i * stride] (no imaginary part when
    // inIm is null). False when stopped.
    bool run(const double* inRe, const double* inIm, int64_t stride, double* outRe, double* outIm,
             FftTicker& ticker) const;
    // Units of work a run reports, for the progress scale.
    int64_t work() const;

  private:
    void buildChirp();
    void buildStages();
    void buildBlocks();
    bool runStages(const double* inRe, const double* inIm, int64_t stride, double* outRe, double* outIm,
                   FftTicker& ticker) const;
    int64_t blockStart(int64_t c) const;
    void gather(const FftGather& gt) const;
    bool runOuterStages(double* re, double* im, FftTicker& ticker) const;
    int64_t n_ = 0;
    std::vector<int> split_;       // radices, outermost (smallest factor) first
    std::vector<FftStage> stages_; // in the order they run: innermost first
    // The first `inner_` stages run block by block, `block_` points at a
    // time while they are in the cache. The input index of an output
    // position is its mixed-radix digits reversed: a block takes the input
    // values c + u n / block_ (u = 0 .. block_-1, c below n / block_ given
    // by the outer digits) to its positions `blockOut_[u]`.
    size_t inner_ = 0;
    int64_t block_ = 1;
    std::vector<int64_t> blockOut_;
    // The innermost stage fused with the gathering, for a radix of 2, 4, 8.
    FftFirst first_ = nullptr;
    // The chirp convolution for a prime factor above fftLargestRadix.
    std::unique_ptr<FftComplexPlan> conv_;
    FftBuffer chirpRe_, chirpIm_, kernelRe_, kernelIm_;
};
