// The transform's vector kernels (the butterflies, the innermost stage
// fused with the gathering of the values, the unpacking of a real
// transform) and the running of a plan through them: they stay in one
// translation unit, where the helpers inline into the loops around them.
#include "grafvue/core/fft_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "grafvue/core/fft_internal.h"

namespace {

// The butterflies and the unpacking of the real transform are compiled also
// for AVX2 with FMA where GCC can pick the version at load time (not in the
// sanitizer builds: the choice runs before their run-time is set up).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&      \
    !defined(__SANITIZE_ADDRESS__)
#define FFT_VECTOR __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define FFT_VECTOR
#endif

// Small helpers always inlined, so that the loops around them can be
// vectorised. FFT_INDEPENDENT before a butterfly loop says that its rows
// never overlap (GCC loses restrict on pointers made inside a function and
// would then not vectorise the loop).
#if defined(__GNUC__) && !defined(__clang__)
#define FFT_INLINE inline __attribute__((always_inline))
#define FFT_INDEPENDENT _Pragma("GCC ivdep")
#elif defined(__clang__)
#define FFT_INLINE inline __attribute__((always_inline))
// The undefined-behaviour sanitizer checks each access of the loops (its
// alignment, null and pointer-overflow checks), which keeps them scalar: there
// the request to vectorise them cannot be met and only earns a warning.
#if __has_feature(undefined_behavior_sanitizer)
#define FFT_INDEPENDENT
#else
#define FFT_INDEPENDENT _Pragma("clang loop vectorize(assume_safety)")
#endif
#else
#define FFT_INLINE inline
#define FFT_INDEPENDENT
#endif

// A hint to fetch the cache line at p ahead of its use.
#if defined(__GNUC__) || defined(__clang__)
#define FFT_PREFETCH(p) __builtin_prefetch(p)
#else
#define FFT_PREFETCH(p) static_cast<void>(p)
#endif

// Four doubles handled as one value: GCC and clang compile its arithmetic
// to the processor's vector instructions (AVX in the x86-64-v3 versions,
// two SSE halves otherwise). Always passed by reference: passed by value,
// its calling convention would depend on the instruction set.
typedef double FftV4 __attribute__((vector_size(32)));

FFT_INLINE void fftLoad(FftV4& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}
FFT_INLINE void fftStore(double* p, const FftV4& v) {
    std::memcpy(p, &v, sizeof v);
}

// Lanes j = 0 .. 3 from r[j step] and i[j step]: whole vectors where they
// lie side by side, and for the real and imaginary parts interleaved (the
// even and odd samples of a real input) two vectors taken apart.
FFT_INLINE void fftLoadLanes(FftV4& re, FftV4& im, const double* r, const double* i, int64_t step) {
    if (step == 1) {
        fftLoad(re, r);
        fftLoad(im, i);
    } else if (step == 2 && i == r + 1) {
        FftV4 a, b;
        fftLoad(a, r);
        fftLoad(b, r + 4);
        re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else {
        re = FftV4{r[0], r[step], r[2 * step], r[3 * step]};
        im = FftV4{i[0], i[step], i[2 * step], i[3 * step]};
    }
}

// v[s] holds value s of four lanes; lane j's values go to to[j] + s.
template <int P> FFT_INLINE void fftStoreLanes(const FftV4* v, double* const* to) {
    if constexpr (P == 2) {
        for (int j = 0; j < 4; ++j) {
            to[j][0] = v[0][j];
            to[j][1] = v[1][j];
        }
    } else {
        for (int s = 0; s < P; s += 4) {
            const FftV4 t0 = __builtin_shufflevector(v[s], v[s + 1], 0, 4, 2, 6);
            const FftV4 t1 = __builtin_shufflevector(v[s], v[s + 1], 1, 5, 3, 7);
            const FftV4 t2 = __builtin_shufflevector(v[s + 2], v[s + 3], 0, 4, 2, 6);
            const FftV4 t3 = __builtin_shufflevector(v[s + 2], v[s + 3], 1, 5, 3, 7);
            const FftV4 c0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
            const FftV4 c1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
            const FftV4 c2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
            const FftV4 c3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
            fftStore(to[0] + s, c0);
            fftStore(to[1] + s, c1);
            fftStore(to[2] + s, c2);
            fftStore(to[3] + s, c3);
        }
    }
}

// The butterflies of radix 2, 3, 4 and 5 over `count` consecutive k from
// re/im and the twiddles w (W_(pq)^k, the higher powers made from it). Plain
// loops over separate arrays: the compiler vectorises them.
FFT_VECTOR void fftSpan2(double* __restrict re, double* __restrict im, int64_t q, const double* __restrict wr,
                         const double* __restrict wi, int64_t count) {
    double* __restrict r1 = re + q;
    double* __restrict i1 = im + q;
    FFT_INDEPENDENT
    for (int64_t k = 0; k < count; ++k) {
        const double br = r1[k] * wr[k] - i1[k] * wi[k];
        const double bi = r1[k] * wi[k] + i1[k] * wr[k];
        const double ar = re[k], ai = im[k];
        re[k] = ar + br;
        im[k] = ai + bi;
        r1[k] = ar - br;
        i1[k] = ai - bi;
    }
}

FFT_VECTOR void fftSpan3(double* __restrict re, double* __restrict im, int64_t q, const double* __restrict wr,
                         const double* __restrict wi, int64_t count) {
    const double s3 = 0.86602540378443864676372317075294;
    double* __restrict r1 = re + q;
    double* __restrict i1 = im + q;
    double* __restrict r2 = re + 2 * q;
    double* __restrict i2 = im + 2 * q;
    FFT_INDEPENDENT
    for (int64_t k = 0; k < count; ++k) {
        const double w1r = wr[k], w1i = wi[k];
        const double w2r = w1r * w1r - w1i * w1i, w2i = 2 * w1r * w1i;
        const double a1r = r1[k] * w1r - i1[k] * w1i, a1i = r1[k] * w1i + i1[k] * w1r;
        const double a2r = r2[k] * w2r - i2[k] * w2i, a2i = r2[k] * w2i + i2[k] * w2r;
        const double tr = a1r + a2r, ti = a1i + a2i;
        const double dr = s3 * (a1r - a2r), di = s3 * (a1i - a2i);
        const double a0r = re[k], a0i = im[k];
        const double mr = a0r - 0.5 * tr, mi = a0i - 0.5 * ti;
        re[k] = a0r + tr;
        im[k] = a0i + ti;
        r1[k] = mr + di;
        i1[k] = mi - dr;
        r2[k] = mr - di;
        i2[k] = mi + dr;
    }
}

FFT_VECTOR void fftSpan4(double* __restrict re, double* __restrict im, int64_t q, const double* __restrict wr,
                         const double* __restrict wi, int64_t count) {
    double* __restrict r1 = re + q;
    double* __restrict i1 = im + q;
    double* __restrict r2 = re + 2 * q;
    double* __restrict i2 = im + 2 * q;
    double* __restrict r3 = re + 3 * q;
    double* __restrict i3 = im + 3 * q;
    FFT_INDEPENDENT
    for (int64_t k = 0; k < count; ++k) {
        const double w1r = wr[k], w1i = wi[k];
        const double w2r = w1r * w1r - w1i * w1i, w2i = 2 * w1r * w1i;
        const double w3r = w1r * w2r - w1i * w2i, w3i = w1r * w2i + w1i * w2r;
        const double a1r = r1[k] * w1r - i1[k] * w1i, a1i = r1[k] * w1i + i1[k] * w1r;
        const double a2r = r2[k] * w2r - i2[k] * w2i, a2i = r2[k] * w2i + i2[k] * w2r;
        const double a3r = r3[k] * w3r - i3[k] * w3i, a3i = r3[k] * w3i + i3[k] * w3r;
        const double a0r = re[k], a0i = im[k];
        const double t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
        const double t2r = a1r + a3r, t2i = a1i + a3i;
        // (a1 - a3) times -i
        const double t3r = a1i - a3i, t3i = a3r - a1r;
        re[k] = t0r + t2r;
        im[k] = t0i + t2i;
        r1[k] = t1r + t3r;
        i1[k] = t1i + t3i;
        r2[k] = t0r - t2r;
        i2[k] = t0i - t2i;
        r3[k] = t1r - t3r;
        i3[k] = t1i - t3i;
    }
}

FFT_VECTOR void fftSpan5(double* __restrict re, double* __restrict im, int64_t q, const double* __restrict wr,
                         const double* __restrict wi, int64_t count) {
    const double c1 = 0.30901699437494742410229341718282, c2 = -0.80901699437494742410229341718282;
    const double s1 = 0.95105651629515357211643933337938, s2 = 0.58778525229247312916870595463907;
    double* __restrict r1 = re + q;
    double* __restrict i1 = im + q;
    double* __restrict r2 = re + 2 * q;
    double* __restrict i2 = im + 2 * q;
    double* __restrict r3 = re + 3 * q;
    double* __restrict i3 = im + 3 * q;
    double* __restrict r4 = re + 4 * q;
    double* __restrict i4 = im + 4 * q;
    FFT_INDEPENDENT
    for (int64_t k = 0; k < count; ++k) {
        const double w1r = wr[k], w1i = wi[k];
        const double w2r = w1r * w1r - w1i * w1i, w2i = 2 * w1r * w1i;
        const double w3r = w1r * w2r - w1i * w2i, w3i = w1r * w2i + w1i * w2r;
        const double w4r = w2r * w2r - w2i * w2i, w4i = 2 * w2r * w2i;
        const double a1r = r1[k] * w1r - i1[k] * w1i, a1i = r1[k] * w1i + i1[k] * w1r;
        const double a2r = r2[k] * w2r - i2[k] * w2i, a2i = r2[k] * w2i + i2[k] * w2r;
        const double a3r = r3[k] * w3r - i3[k] * w3i, a3i = r3[k] * w3i + i3[k] * w3r;
        const double a4r = r4[k] * w4r - i4[k] * w4i, a4i = r4[k] * w4i + i4[k] * w4r;
        const double t1r = a1r + a4r, t1i = a1i + a4i, t2r = a2r + a3r, t2i = a2i + a3i;
        const double t3r = a1r - a4r, t3i = a1i - a4i, t4r = a2r - a3r, t4i = a2i - a3i;
        const double a0r = re[k], a0i = im[k];
        const double m1r = a0r + c1 * t1r + c2 * t2r, m1i = a0i + c1 * t1i + c2 * t2i;
        const double m2r = a0r + c2 * t1r + c1 * t2r, m2i = a0i + c2 * t1i + c1 * t2i;
        const double n1r = s1 * t3r + s2 * t4r, n1i = s1 * t3i + s2 * t4i;
        const double n2r = s2 * t3r - s1 * t4r, n2i = s2 * t3i - s1 * t4i;
        re[k] = a0r + t1r + t2r;
        im[k] = a0i + t1i + t2i;
        // m - i n and m + i n
        r1[k] = m1r + n1i;
        i1[k] = m1i - n1r;
        r4[k] = m1r - n1i;
        i4[k] = m1i + n1r;
        r2[k] = m2r + n2i;
        i2[k] = m2i - n2r;
        r3[k] = m2r - n2i;
        i3[k] = m2i + n2r;
    }
}

// One 4-point transform without twiddles, from r/i to outR/outI (which may
// be the same places: every value is read before any is written).
template <typename T> FFT_INLINE void fftPoint4(const T* r, const T* i, T* outR, T* outI) {
    const T t0r = r[0] + r[2], t0i = i[0] + i[2], t1r = r[0] - r[2], t1i = i[0] - i[2];
    const T t2r = r[1] + r[3], t2i = i[1] + i[3], t3r = i[1] - i[3], t3i = r[3] - r[1];
    outR[0] = t0r + t2r;
    outI[0] = t0i + t2i;
    outR[1] = t1r + t3r;
    outI[1] = t1i + t3i;
    outR[2] = t0r - t2r;
    outI[2] = t0i - t2i;
    outR[3] = t1r - t3r;
    outI[3] = t1i - t3i;
}

// The innermost radix-4 stage (q = 1, no twiddles) over all its groups of
// four neighbouring points in one loop.
FFT_VECTOR void fftFirst4(double* __restrict re, double* __restrict im, int64_t groups) {
    for (int64_t g = 0; g < groups; ++g)
        fftPoint4(re + 4 * g, im + 4 * g, re + 4 * g, im + 4 * g);
}

void fftFirstStage4(const FftStage&, double* re, double* im, int64_t groups, int64_t, int64_t, int64_t) {
    fftFirst4(re, im, groups);
}

// The transforms of the innermost stage (no twiddles) on values held in
// locals: with a fixed radix the compiler keeps them in registers.
template <typename T> FFT_INLINE void fftPoint2(const T* r, const T* i, T* outR, T* outI) {
    outR[0] = r[0] + r[1];
    outI[0] = i[0] + i[1];
    outR[1] = r[0] - r[1];
    outI[1] = i[0] - i[1];
}

// Two 4-point transforms (even and odd places), the odd one times W_8^k.
template <typename T> FFT_INLINE void fftPoint8(const T* r, const T* i, T* outR, T* outI) {
    constexpr double h = 0.70710678118654752440084436210485;
    const T t0r = r[0] + r[4], t0i = i[0] + i[4], t1r = r[0] - r[4], t1i = i[0] - i[4];
    const T t2r = r[2] + r[6], t2i = i[2] + i[6], t3r = r[2] - r[6], t3i = i[2] - i[6];
    const T t4r = r[1] + r[5], t4i = i[1] + i[5], t5r = r[1] - r[5], t5i = i[1] - i[5];
    const T t6r = r[3] + r[7], t6i = i[3] + i[7], t7r = r[3] - r[7], t7i = i[3] - i[7];
    const T e0r = t0r + t2r, e0i = t0i + t2i, e2r = t0r - t2r, e2i = t0i - t2i;
    const T e1r = t1r + t3i, e1i = t1i - t3r, e3r = t1r - t3i, e3i = t1i + t3r;
    const T o0r = t4r + t6r, o0i = t4i + t6i, o2r = t4r - t6r, o2i = t4i - t6i;
    const T o1r = t5r + t7i, o1i = t5i - t7r, o3r = t5r - t7i, o3i = t5i + t7r;
    const T w1r = h * (o1r + o1i), w1i = h * (o1i - o1r);
    const T w3r = h * (o3i - o3r), w3i = -h * (o3r + o3i);
    outR[0] = e0r + o0r;
    outI[0] = e0i + o0i;
    outR[4] = e0r - o0r;
    outI[4] = e0i - o0i;
    outR[1] = e1r + w1r;
    outI[1] = e1i + w1i;
    outR[5] = e1r - w1r;
    outI[5] = e1i - w1i;
    // o2 times -i
    outR[2] = e2r + o2i;
    outI[2] = e2i - o2r;
    outR[6] = e2r - o2i;
    outI[6] = e2i + o2r;
    outR[3] = e3r + w3r;
    outI[3] = e3i + w3i;
    outR[7] = e3r - w3r;
    outI[7] = e3i - w3i;
}

template <int P, typename T> FFT_INLINE void fftPoint(const T* r, const T* i, T* outR, T* outI) {
    if constexpr (P == 2)
        fftPoint2(r, i, outR, outI);
    else if constexpr (P == 4)
        fftPoint4(r, i, outR, outI);
    else
        fftPoint8(r, i, outR, outI);
}

// Four transforms side by side in the lanes of vectors: lane j takes its
// values from r/i + j step and puts its results at to[j].
template <int P>
FFT_INLINE void fftGatherFour(const double* r, const double* i, int64_t step, int64_t far,
                              double* const* toRe, double* const* toIm) {
    FftV4 xr[P], xi[P], yr[P], yi[P];
    for (int s = 0; s < P; ++s)
        fftLoadLanes(xr[s], xi[s], r + s * far, i + s * far, step);
    fftPoint<P>(xr, xi, yr, yi);
    fftStoreLanes<P>(yr, toRe);
    fftStoreLanes<P>(yi, toIm);
}

// One group u of a block on its own.
template <int P> FFT_INLINE void fftGatherOne(const FftGather& gt, int64_t g, int64_t u) {
    const int64_t at = u * gt.step, far = gt.count * gt.step, to = gt.pos[u];
    double r[P], i[P];
    for (int s = 0; s < P; ++s) {
        r[s] = gt.srcRe[g][at + s * far];
        i[s] = gt.srcIm[g][at + s * far];
    }
    fftPoint<P>(r, i, gt.re[g] + to, gt.im[g] + to);
}

// Groups u0 .. u1-1 of block g, four neighbouring ones at a time.
template <int P> FFT_INLINE void fftGatherAcross(const FftGather& gt, int64_t g, int64_t u0, int64_t u1) {
    const int64_t far = gt.count * gt.step;
    int64_t u = u0;
    for (; u + 4 <= u1; u += 4) {
        double* toRe[4];
        double* toIm[4];
        for (int j = 0; j < 4; ++j) {
            toRe[j] = gt.re[g] + gt.pos[u + j];
            toIm[j] = gt.im[g] + gt.pos[u + j];
        }
        fftGatherFour<P>(gt.srcRe[g] + u * gt.step, gt.srcIm[g] + u * gt.step, gt.step, far, toRe, toIm);
    }
    for (; u < u1; ++u)
        fftGatherOne<P>(gt, g, u);
}

// Every cache line from `from` to `to` (both included).
FFT_INLINE void fftPrefetchRange(const double* from, const double* to) {
    for (int64_t d = 0; d < to - from; d += 8)
        FFT_PREFETCH(from + d);
    FFT_PREFETCH(to);
}

// Several blocks: the same group u of four neighbouring blocks at a time
// (their values lie side by side); the blocks left over four neighbouring
// groups at a time.
template <int P> FFT_INLINE void fftGatherBlocks(const FftGather& gt) {
    constexpr int64_t ahead = 8;
    const int64_t far = gt.count * gt.step, last = gt.blocks - 1, fours = gt.blocks / 4 * 4;
    for (int64_t u0 = 0; u0 < gt.count; u0 += 4) {
        const int64_t u1 = std::min(u0 + 4, gt.count);
        for (int64_t u = u0; u < u1; ++u) {
            const int64_t at = u * gt.step, to = gt.pos[u];
            for (int s = 0; s < P && gt.fetch && u + ahead < gt.count; ++s) {
                const int64_t next = at + ahead * gt.step + s * far;
                fftPrefetchRange(gt.srcRe[0] + next, gt.srcRe[last] + next);
                if (gt.srcIm[0] != gt.srcRe[0] + 1)
                    fftPrefetchRange(gt.srcIm[0] + next, gt.srcIm[last] + next);
            }
            for (int64_t g = 0; g < fours; g += 4) {
                double* toRe[4] = {gt.re[g] + to, gt.re[g + 1] + to, gt.re[g + 2] + to, gt.re[g + 3] + to};
                double* toIm[4] = {gt.im[g] + to, gt.im[g + 1] + to, gt.im[g + 2] + to, gt.im[g + 3] + to};
                fftGatherFour<P>(gt.srcRe[g] + at, gt.srcIm[g] + at, gt.lane, far, toRe, toIm);
            }
        }
        for (int64_t g = fours; g < gt.blocks; ++g)
            fftGatherAcross<P>(gt, g, u0, u1);
    }
}

template <int P> FFT_INLINE void fftGatherFirst(const FftGather& gt) {
    if (gt.blocks == 1)
        fftGatherAcross<P>(gt, 0, 0, gt.count);
    else
        fftGatherBlocks<P>(gt);
}

FFT_VECTOR void fftGatherFirst2(const FftGather& gt) {
    fftGatherFirst<2>(gt);
}
FFT_VECTOR void fftGatherFirst4(const FftGather& gt) {
    fftGatherFirst<4>(gt);
}
FFT_VECTOR void fftGatherFirst8(const FftGather& gt) {
    fftGatherFirst<8>(gt);
}

// Rows of `cols` values from one pitch to another, the rows ahead fetched
// early (they lie far apart: the processor would not guess them).
void fftTileCopy(const double* from, int64_t fromPitch, double* to, int64_t toPitch, int64_t rows,
                 int64_t cols) {
    constexpr int64_t ahead = 8;
    for (int64_t r = 0; r < rows; ++r) {
        if (r + ahead < rows) {
            for (int64_t c = 0; c < cols; c += 8)
                FFT_PREFETCH(from + (r + ahead) * fromPitch + c);
        }
        std::copy(from + r * fromPitch, from + r * fromPitch + cols, to + r * toPitch);
    }
}

using FftSpan = void (*)(double*, double*, int64_t, const double*, const double*, int64_t);

// A stage of a small radix from its twiddle table.
template <FftSpan span>
void fftTableStage(const FftStage& st, double* re, double* im, int64_t groups, int64_t leg, int64_t k0,
                   int64_t count) {
    const int64_t m = st.p * st.q;
    for (int64_t g = 0; g < groups; ++g)
        span(re + g * m, im + g * m, leg, st.twRe.data() + k0, st.twIm.data() + k0, count);
}

// The outermost radix-4 stage of a long transform: the twiddles
// of a run of k from the root tables, then the butterflies of the run.
template <FftSpan span>
void fftWalkStage(const FftStage& st, double* re, double* im, int64_t /*groups: 1*/, int64_t leg, int64_t k0,
                  int64_t count) {
    constexpr int64_t run = 512;
    double wr[run], wi[run];
    FftRoots::Walk walk = st.walk->walkFrom(k0);
    for (int64_t k = 0; k < count; k += run) {
        const int64_t part = std::min(run, count - k);
        for (int64_t j = 0; j < part; ++j)
            st.walk->next(walk, wr[j], wi[j]);
        span(re + k, im + k, leg, wr, wi, part);
    }
}

// A prime radix up to fftLargestRadix: the twiddled inputs, then the plain
// sum over the p-th roots for every output.
void fftGeneralStage(const FftStage& st, double* re, double* im, int64_t groups, int64_t leg, int64_t k0,
                     int64_t count) {
    const int p = st.p;
    const int64_t q = st.q;
    const double* wr = st.twRe.data();
    const double* wi = st.twIm.data();
    double ar[fftLargestRadix], ai[fftLargestRadix];
    for (int64_t g = 0; g < groups; ++g, re += p * q, im += p * q)
        for (int64_t j = 0; j < count; ++j) {
            const int64_t k = k0 + j;
            ar[0] = re[j];
            ai[0] = im[j];
            for (int r = 1; r < p; ++r) {
                const double xr = re[r * leg + j], xi = im[r * leg + j];
                const double w_r = wr[(r - 1) * q + k], w_i = wi[(r - 1) * q + k];
                ar[r] = xr * w_r - xi * w_i;
                ai[r] = xr * w_i + xi * w_r;
            }
            for (int s = 0; s < p; ++s) {
                double sr = 0.0, si = 0.0;
                for (int r = 0, e = 0; r < p; ++r, e = e + s >= p ? e + s - p : e + s) {
                    sr +=
                        ar[r] * st.rootRe[static_cast<size_t>(e)] - ai[r] * st.rootIm[static_cast<size_t>(e)];
                    si +=
                        ar[r] * st.rootIm[static_cast<size_t>(e)] + ai[r] * st.rootRe[static_cast<size_t>(e)];
                }
                re[s * leg + j] = sr;
                im[s * leg + j] = si;
            }
        }
}

FftKernel fftKernelFor(int p) {
    switch (p) {
    case 2:
        return fftTableStage<fftSpan2>;
    case 3:
        return fftTableStage<fftSpan3>;
    case 4:
        return fftTableStage<fftSpan4>;
    case 5:
        return fftTableStage<fftSpan5>;
    default:
        return fftGeneralStage;
    }
}

} // namespace

FftKernel fftStageKernel(int p, int64_t q, bool walk) {
    if (walk) return fftWalkStage<fftSpan4>;
    return p == 4 && q == 1 ? fftFirstStage4 : fftKernelFor(p);
}

FftFirst fftFirstKernel(int innermost) {
    return innermost == 8   ? fftGatherFirst8
           : innermost == 4 ? fftGatherFirst4
           : innermost == 2 ? fftGatherFirst2
                            : nullptr;
}

bool FftComplexPlan::run(const double* inRe, const double* inIm, int64_t stride, double* outRe, double* outIm,
                         FftTicker& ticker) const {
    if (!conv_) return runStages(inRe, inIm, stride, outRe, outIm, ticker);
    const int64_t m = conv_->n_;
    FftBuffer ar(static_cast<size_t>(m)), ai(static_cast<size_t>(m)), cr(static_cast<size_t>(m)),
        ci(static_cast<size_t>(m));
    std::fill(ar.data() + n_, ar.data() + m, 0.0);
    std::fill(ai.data() + n_, ai.data() + m, 0.0);
    for (int64_t j = 0; j < n_; ++j) {
        const size_t a = static_cast<size_t>(j);
        const double xr = inRe[j * stride], xi = inIm != nullptr ? inIm[j * stride] : 0.0;
        ar[a] = xr * chirpRe_[a] - xi * chirpIm_[a];
        ai[a] = xr * chirpIm_[a] + xi * chirpRe_[a];
    }
    if (!ticker.tick(n_) || !conv_->run(ar.data(), ai.data(), 1, cr.data(), ci.data(), ticker)) return false;
    // Product with the kernel's transform, conjugated so that a forward
    // transform gives the inverse.
    for (size_t k = 0; k < static_cast<size_t>(m); ++k) {
        const double pr = cr[k] * kernelRe_[k] - ci[k] * kernelIm_[k];
        const double pi = cr[k] * kernelIm_[k] + ci[k] * kernelRe_[k];
        cr[k] = pr;
        ci[k] = -pi;
    }
    if (!ticker.tick(n_) || !conv_->run(cr.data(), ci.data(), 1, ar.data(), ai.data(), ticker)) return false;
    const double inv = 1.0 / static_cast<double>(m);
    for (int64_t k = 0; k < n_; ++k) {
        const size_t a = static_cast<size_t>(k);
        const double vr = ar[a] * inv, vi = -ai[a] * inv;
        outRe[k] = vr * chirpRe_[a] - vi * chirpIm_[a];
        outIm[k] = vr * chirpIm_[a] + vi * chirpRe_[a];
    }
    return ticker.tick(n_);
}

// Blocks in the order of their input offsets c, a few at a time: the
// values of neighbouring c share cache lines, read once for all of them in
// order at a fixed stride the processor can fetch ahead, and scattered
// within their blocks in the cache (the innermost stage done on the way
// where it can be). Then the inner stages of each block.
bool FftComplexPlan::runStages(const double* inRe, const double* inIm, int64_t stride, double* outRe,
                               double* outIm, FftTicker& ticker) const {
    const int64_t blocks = n_ / block_;
    // Eight blocks at a time (two cache lines of a real input's interleaved
    // values, one of separate arrays), the first few up to a line's start.
    const int64_t together = FftGather::most;
    int64_t lead = static_cast<int64_t>(reinterpret_cast<uintptr_t>(inRe) % 64 / 8) / stride % together;
    const bool fused = first_ != nullptr && inIm != nullptr;
    FftGather gt;
    gt.step = blocks * stride;
    gt.lane = stride;
    gt.count = stages_.empty() ? 0 : block_ / stages_[0].p;
    gt.pos = blockOut_.data();
    gt.fetch = blocks > 1;
    for (int64_t c0 = 0; c0 < blocks; c0 += gt.blocks) {
        gt.blocks = std::min(lead == 0 ? together : together - lead, blocks - c0);
        lead = 0;
        for (int64_t g = 0; g < gt.blocks; ++g) {
            const int64_t b0 = blockStart(c0 + g);
            gt.re[g] = outRe + b0;
            gt.im[g] = outIm + b0;
            gt.srcRe[g] = inRe + (c0 + g) * stride;
            gt.srcIm[g] = inIm != nullptr ? inIm + (c0 + g) * stride : nullptr;
        }
        if (fused)
            first_(gt);
        else
            gather(gt);
        for (int64_t g = 0; g < gt.blocks; ++g)
            for (size_t s = fused ? 1 : 0; s < inner_; ++s) {
                const FftStage& st = stages_[s];
                st.kernel(st, gt.re[g], gt.im[g], block_ / (st.p * st.q), st.q, 0, st.q);
            }
        if (!ticker.tick(gt.blocks * block_ * static_cast<int64_t>(inner_ + 1))) return false;
    }
    return runOuterStages(outRe, outIm, ticker);
}

// The blocks' values to their places (zero imaginary parts without srcIm).
void FftComplexPlan::gather(const FftGather& gt) const {
    const int64_t* blockOut = blockOut_.data();
    for (int64_t u = 0; u < block_; ++u)
        for (int64_t g = 0; g < gt.blocks; ++g)
            gt.re[g][blockOut[u]] = gt.srcRe[g][u * gt.step];
    for (int64_t g = 0; g < gt.blocks; ++g) {
        if (gt.srcIm[g] == nullptr) std::fill(gt.im[g], gt.im[g] + block_, 0.0);
    }
    for (int64_t u = 0; gt.srcIm[0] != nullptr && u < block_; ++u)
        for (int64_t g = 0; g < gt.blocks; ++g)
            gt.im[g][blockOut[u]] = gt.srcIm[g][u * gt.step];
}

// The position of the block whose input values start at c: c's digits over
// the outer radices, reversed.
int64_t FftComplexPlan::blockStart(int64_t c) const {
    int64_t b0 = 0, w = n_;
    for (size_t j = 0; j + inner_ < split_.size(); ++j) {
        w /= split_[j];
        b0 += c % split_[j] * w;
        c /= split_[j];
    }
    return b0;
}

// The outer stages only combine the values at the same place k of every
// block: a tile of a few columns of k of every block is copied out, goes
// through all of them in the cache and back, one pass over the memory for
// all outer stages. In the tile the rows lie a little more than a power of
// two apart, so that they do not all fall on the same few cache sets.
bool FftComplexPlan::runOuterStages(double* re, double* im, FftTicker& ticker) const {
    if (inner_ == stages_.size()) return true;
    if (n_ <= fftInPlace) {
        for (size_t s = inner_; s < stages_.size(); ++s) {
            const FftStage& st = stages_[s];
            st.kernel(st, re, im, n_ / (st.p * st.q), st.q, 0, st.q);
            if (!ticker.tick(n_)) return false;
        }
        return true;
    }
    const int64_t rows = n_ / block_;
    const int64_t fits = ticker.scratchSize / (2 * rows) - 8;
    const int64_t width =
        std::min(std::clamp<int64_t>(fftTileBlock / rows, 16, block_), std::max<int64_t>(fits, 16));
    const int64_t pitch = width + 8;
    FftBuffer own;
    double* tr = ticker.scratch;
    if (2 * rows * pitch > ticker.scratchSize) {
        own.resize(static_cast<size_t>(2 * rows * pitch));
        tr = own.data();
    }
    double* ti = tr + rows * pitch;
    for (int64_t k0 = 0; k0 < block_; k0 += width) {
        const int64_t cols = std::min(width, block_ - k0);
        fftTileCopy(re + k0, block_, tr, pitch, rows, cols);
        fftTileCopy(im + k0, block_, ti, pitch, rows, cols);
        for (size_t s = inner_; s < stages_.size(); ++s) {
            const FftStage& st = stages_[s];
            const int64_t legRows = st.q / block_, groupRows = st.p * legRows;
            for (int64_t a = 0; a < rows; a += groupRows)
                for (int64_t j = 0; j < legRows; ++j)
                    st.kernel(st, tr + (a + j) * pitch, ti + (a + j) * pitch, 1, legRows * pitch,
                              j * block_ + k0, cols);
        }
        fftTileCopy(tr, pitch, re + k0, block_, rows, cols);
        fftTileCopy(ti, pitch, im + k0, block_, rows, cols);
        if (!ticker.tick(cols * rows * static_cast<int64_t>(stages_.size() - inner_))) return false;
    }
    return true;
}
namespace {

// Bins k and h - k for k = k0 .. k0+count-1 (k < h - k) of a real
// transform of 2h points from z = DFT(x_even + i x_odd) of h points: with
// e = (z_k + conj z_(h-k)) / 2 and o = (z_k - conj z_(h-k)) / 2i,
// X_k = e + W^k o and, as W^(h-k) = -conj W^k, X_(h-k) = conj(e - W^k o).
// w holds W^k; low is X_k0, high is X_(h-k0) (going down).
FFT_VECTOR void fftUnpackPairs(const double* __restrict re, const double* __restrict im, int64_t h,
                               int64_t k0, int64_t count, const double* __restrict wr,
                               const double* __restrict wi, double* __restrict low, double* __restrict high) {
    int64_t j = 0;
    // Four pairs at a time: bins k0+j .. k0+j+3 from z_k and, reversed, the
    // z_(h-k) below z_(h-k0-j).
    for (; j + 4 <= count; j += 4) {
        const int64_t k = k0 + j;
        FftV4 zr, zi, cr, ci, w_r, w_i;
        fftLoad(zr, re + k);
        fftLoad(zi, im + k);
        fftLoad(cr, re + h - k - 3);
        fftLoad(ci, im + h - k - 3);
        cr = __builtin_shufflevector(cr, cr, 3, 2, 1, 0);
        ci = -__builtin_shufflevector(ci, ci, 3, 2, 1, 0);
        fftLoad(w_r, wr + j);
        fftLoad(w_i, wi + j);
        const FftV4 er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
        const FftV4 orr = 0.5 * (zi - ci), oi = -0.5 * (zr - cr);
        const FftV4 tr = w_r * orr - w_i * oi, ti = w_r * oi + w_i * orr;
        const FftV4 lr = er + tr, li = ei + ti, hr = er - tr, hi = ti - ei;
        const FftV4 l0 = __builtin_shufflevector(lr, li, 0, 4, 1, 5),
                    l1 = __builtin_shufflevector(lr, li, 2, 6, 3, 7);
        const FftV4 h0 = __builtin_shufflevector(hr, hi, 3, 7, 2, 6),
                    h1 = __builtin_shufflevector(hr, hi, 1, 5, 0, 4);
        fftStore(low + 2 * j, l0);
        fftStore(low + 2 * j + 4, l1);
        fftStore(high - 2 * j - 6, h0);
        fftStore(high - 2 * j - 2, h1);
    }
    for (; j < count; ++j) {
        const int64_t k = k0 + j;
        const double zr = re[k], zi = im[k], cr = re[h - k], ci = -im[h - k];
        const double er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
        const double orr = 0.5 * (zi - ci), oi = -0.5 * (zr - cr);
        const double tr = wr[j] * orr - wi[j] * oi, ti = wr[j] * oi + wi[j] * orr;
        low[2 * j] = er + tr;
        low[2 * j + 1] = ei + ti;
        high[-2 * j] = er - tr;
        high[-2 * j + 1] = ti - ei;
    }
}

// The upper half by conjugate symmetry: out[n - k] = conj(out[k]), two
// bins at a time.
FFT_VECTOR void fftMirror(double* __restrict out, int64_t n, int64_t h) {
    const double* __restrict low = out;
    double* __restrict high = out;
    const FftV4 conj{1.0, -1.0, 1.0, -1.0};
    int64_t k = 1;
    for (; k + 2 <= h; k += 2) {
        FftV4 v;
        fftLoad(v, low + 2 * k);
        const FftV4 m = __builtin_shufflevector(v, v, 2, 3, 0, 1) * conj;
        fftStore(high + 2 * (n - k - 1), m);
    }
    for (; k < h; ++k) {
        high[2 * (n - k)] = low[2 * k];
        high[2 * (n - k) + 1] = -low[2 * k + 1];
    }
}

} // namespace

// The even samples as real and the odd ones as imaginary parts: one
// transform of half the length, then the two halves apart. The caller's
// output (2n doubles) is the work area: the half-length transform in its
// upper half (z), unpacked into the lower half. Bins k < h write below
// z, so z is whole until the last bin h, which needs only z_0.
bool FftPlan::transformEven(const double* x, std::complex<double>* out, FftTicker& ticker) const {
    const int64_t h = n_ / 2;
    double* re = reinterpret_cast<double*>(out) + n_;
    double* im = re + h;
    ticker.scratch = reinterpret_cast<double*>(out);
    ticker.scratchSize = n_;
    if (!half_->run(x, x + 1, 2, re, im, ticker)) return false;
    const double z0r = re[0], z0i = im[0];
    constexpr int64_t run = 256;
    double wr[run], wi[run];
    double* bins = reinterpret_cast<double*>(out);
    const int64_t last = (h - 1) / 2; // pairs k, h - k for k = 1 .. last
    if (post_->direct() > last) {
        fftUnpackPairs(re, im, h, 1, last, post_->directRe() + 1, post_->directIm() + 1, bins + 2,
                       bins + 2 * (h - 1));
    }
    for (int64_t k = post_->direct() > last ? last + 1 : 1, count = 0; k <= last; k += count) {
        count = std::min({run, last + 1 - k, post_->rowRest(k)});
        post_->row(k, count, wr, wi);
        fftUnpackPairs(re, im, h, k, count, wr, wi, bins + 2 * k, bins + 2 * (h - k));
    }
    // The middle bin (W^k = -i there) is conj z_k.
    if (h % 2 == 0) out[h / 2] = {re[h / 2], -im[h / 2]};
    out[0] = {z0r + z0i, 0.0};
    out[h] = {z0r - z0i, 0.0};
    fftMirror(reinterpret_cast<double*>(out), n_, h);
    return true;
}

int FftPlan::transform(const double* x, std::complex<double>* out, FftProgress* progress) const {
    if (n_ < 1) return -1;
    if (n_ == 1) {
        out[0] = {x[0], 0.0};
        return 0;
    }
    FftTicker ticker;
    ticker.progress = progress;
    const FftComplexPlan& plan = half_ ? *half_ : *full_;
    const int64_t h = half_ ? n_ / 2 : n_;
    if (progress != nullptr) {
        progress->done.store(0, std::memory_order_relaxed);
        ticker.stepsPerUnit = static_cast<double>(progress->total) / static_cast<double>(plan.work() + h);
    }
    try {
        if (half_) {
            if (!transformEven(x, out, ticker)) return 1;
        } else {
            FftBuffer re(static_cast<size_t>(n_)), im(static_cast<size_t>(n_));
            ticker.scratch = reinterpret_cast<double*>(out);
            ticker.scratchSize = 2 * n_;
            if (!plan.run(x, nullptr, 1, re.data(), im.data(), ticker)) return 1;
            for (int64_t k = 0; k < n_; ++k)
                out[k] = {re[static_cast<size_t>(k)], im[static_cast<size_t>(k)]};
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    ticker.tick(h); // finished: a stop that comes now changes nothing
    return 0;
}

int fftRun(double* x, std::complex<double>* out, int64_t n, FftProgress* progress) {
    FftPlan plan;
    if (!plan.build(n)) return -1;
    const int result = plan.transform(x, out, progress);
    if (result != 0) return result;
    const double scale = 2.0 / static_cast<double>(n);
    for (int64_t k = 0; k < n; ++k)
        out[k] *= scale;
    return 0;
}
