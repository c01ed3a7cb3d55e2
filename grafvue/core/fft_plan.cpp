// Plans of the transform: the factors of the length, the stages with their
// twiddle tables and kernels, the order in which the blocks' values are
// gathered, and the chirp convolution for a large prime factor.
#include "grafvue/core/fft_transform.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "grafvue/core/fft_internal.h"

int fftAllocationsLeft = -1;

void FftComplexPlan::build(int64_t n) {
    n_ = n;
    std::vector<int64_t> factors;
    for (int64_t m = n; m > 1;) {
        const int64_t p = fftSmallestFactor(m);
        factors.push_back(p);
        m /= p;
    }
    if (!factors.empty() && factors.back() > fftLargestRadix) return buildChirp();
    // The halvings make radix-4 stages outside the other radices and one of
    // radix 8, 4 or 2 innermost, which runs as the values are gathered.
    size_t twos = 0;
    while (twos < factors.size() && factors[twos] == 2)
        ++twos;
    const int innermost = twos == 0 ? 0 : twos == 1 ? 2 : twos % 2 == 1 ? 8 : 4;
    for (size_t i = 0; i < (twos - (innermost == 8 ? 3 : innermost / 2)) / 2; ++i)
        split_.push_back(4);
    for (size_t i = twos; i < factors.size(); ++i)
        split_.push_back(static_cast<int>(factors[i]));
    if (innermost != 0) split_.push_back(innermost);
    first_ = fftFirstKernel(innermost);
    buildStages();
    buildBlocks();
}

// Bluestein: W^(jk) = c_j c_k conj(c_(k-j)) with c_j = exp(-pi i j^2 / n),
// a cyclic convolution on a power of two m >= 2n - 1.
void FftComplexPlan::buildChirp() {
    const int64_t n = n_;
    int64_t m = 1;
    while (m < 2 * n - 1)
        m *= 2;
    conv_ = std::make_unique<FftComplexPlan>();
    conv_->build(m);
    const FftRoots roots(2 * n);
    chirpRe_.resize(static_cast<size_t>(n));
    chirpIm_.resize(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j)
        roots.at((j * j) % (2 * n), chirpRe_[static_cast<size_t>(j)], chirpIm_[static_cast<size_t>(j)]);
    FftBuffer br(static_cast<size_t>(m)), bi(static_cast<size_t>(m));
    std::fill(br.data(), br.data() + m, 0.0);
    std::fill(bi.data(), bi.data() + m, 0.0);
    for (int64_t j = 0; j < n; ++j) {
        const size_t a = static_cast<size_t>(j);
        br[a] = chirpRe_[a];
        bi[a] = -chirpIm_[a];
        if (j > 0) {
            br[static_cast<size_t>(m - j)] = chirpRe_[a];
            bi[static_cast<size_t>(m - j)] = -chirpIm_[a];
        }
    }
    kernelRe_.resize(static_cast<size_t>(m));
    kernelIm_.resize(static_cast<size_t>(m));
    FftTicker quiet;
    conv_->run(br.data(), bi.data(), 1, kernelRe_.data(), kernelIm_.data(), quiet);
}

void FftComplexPlan::buildStages() {
    if (split_.empty()) return;
    auto rootsShared = std::make_shared<const FftRoots>(n_);
    const FftRoots& roots = *rootsShared;
    int64_t q = 1;
    for (size_t s = split_.size(); s-- > 0;) {
        FftStage st;
        st.p = split_[s];
        st.q = q;
        st.kernel = fftStageKernel(st.p, q, false);
        const int64_t m = st.p * q, step = n_ / m;
        q = m;
        if (s == 0 && st.p == 4 && st.q > fftCacheBlock) {
            st.walk = rootsShared;
            st.kernel = fftStageKernel(st.p, st.q, true);
            stages_.push_back(std::move(st));
            break;
        }
        const int rows = st.p > 5 ? st.p - 1 : 1;
        st.twRe.resize(static_cast<size_t>(rows * st.q));
        st.twIm.resize(static_cast<size_t>(rows * st.q));
        for (int r = 1; r <= rows; ++r)
            roots.fill(step * r, st.q, st.twRe.data() + (r - 1) * st.q, st.twIm.data() + (r - 1) * st.q);
        if (rows > 1) {
            st.rootRe.resize(static_cast<size_t>(st.p));
            st.rootIm.resize(static_cast<size_t>(st.p));
            for (int j = 0; j < st.p; ++j)
                roots.at(n_ / st.p * j, st.rootRe[static_cast<size_t>(j)], st.rootIm[static_cast<size_t>(j)]);
        }
        stages_.push_back(std::move(st));
    }
}

void FftComplexPlan::buildBlocks() {
    // Stages whose sub-transforms fit the cache block run per block.
    inner_ = stages_.size();
    block_ = n_;
    if (n_ > fftCacheBlock) {
        inner_ = 0;
        block_ = 1;
        while (inner_ < stages_.size() && block_ * stages_[inner_].p <= fftCacheBlock)
            block_ *= stages_[inner_++].p;
    }
    // The digit of level j weighs s_0 .. s_(j-1) in the input index and
    // n / (s_0 .. s_j) in the position; the last level's digit runs fastest.
    const size_t levels = split_.size(), outer = levels - inner_;
    std::vector<int64_t> inWeight(levels), digit(levels, 0);
    int64_t w = 1;
    for (size_t j = 0; j < levels; ++j) {
        inWeight[j] = w;
        w *= split_[j];
    }
    blockOut_.resize(static_cast<size_t>(block_));
    int64_t in = 0;
    const int64_t blocks = n_ / block_;
    for (int64_t pos = 0; pos < block_; ++pos) {
        blockOut_[static_cast<size_t>(in / blocks)] = pos;
        for (size_t j = levels; j-- > outer;) {
            in += inWeight[j];
            if (++digit[j] < split_[j]) break;
            digit[j] = 0;
            in -= inWeight[j] * split_[j];
        }
    }
}

int64_t FftComplexPlan::work() const {
    if (conv_) return 2 * conv_->work() + 3 * n_;
    return n_ * static_cast<int64_t>(stages_.size() + 1);
}
int64_t fftSmallestFactor(int64_t m) {
    if (m % 2 == 0) return 2;
    for (int64_t d = 3; d * d <= m; d += 2)
        if (m % d == 0) return d;
    return m;
}

int64_t fftSteps(int64_t m) {
    int64_t steps = 0, weight = 1;
    // p * S(m / p) + (p - 1) m, unrolled: every level costs (p - 1) m times
    // the product of the factors above it, which is the whole length.
    while (m > 1) {
        const int64_t p = fftSmallestFactor(m);
        steps += weight * (p - 1) * m;
        weight *= p;
        m /= p;
    }
    return steps;
}

FftPlan::FftPlan() = default;
FftPlan::~FftPlan() = default;

bool FftPlan::build(int64_t n) {
    n_ = 0;
    half_.reset();
    full_.reset();
    post_.reset();
    if (n < 1) return false;
    try {
        if (n % 2 == 0) {
            half_ = std::make_unique<FftComplexPlan>();
            half_->build(n / 2);
            post_ = std::make_unique<FftRoots>(n);
            if (n <= fftDirectUnpack) post_->tabulate(n / 4 + 1);
        } else if (n > 1) {
            full_ = std::make_unique<FftComplexPlan>();
            full_->build(n);
        }
    } catch (const std::bad_alloc&) {
        half_.reset();
        full_.reset();
        post_.reset();
        return false;
    }
    n_ = n;
    return true;
}
void setFftAllocationFailureAfter(int n) {
    fftAllocationsLeft = n;
}
