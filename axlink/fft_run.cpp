#include "axlink/fft_run.h"

#include <atomic>
#include <complex>
#include <memory>
#include <new>
#include <vector>

#include "grafvue/core/fft_transform.h"
#include "grafvue/ui/fft_window.h"

namespace {

constexpr plat::Colorref fftRunBackground = 0xEAE6E4;
// One transform at a time: a second call meanwhile is told -2.
std::atomic<bool> fftRunBusy{false};

} // namespace

int axlinkFftRun(ApiFftRequest& request) {
    if (request.n < 1 || request.samples == nullptr || request.out == nullptr) return -11;
    if (fftRunBusy.exchange(true)) return -2;
    struct Release {
        ~Release() { fftRunBusy.store(false); }
    } release;
    auto* out = reinterpret_cast<std::complex<double>*>(request.out);
    // Windows belong to the library's GUI thread; called before it runs
    // (on the client's thread) the transform runs without one.
    if (apiLibrary().gui.load() == nullptr) {
        std::vector<double> input;
        try {
            input.assign(request.samples, request.samples + request.n);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        return fftRun(input.data(), out, request.n, nullptr);
    }
    std::unique_ptr<FftWindow> window(new (std::nothrow) FftWindow(nullptr, 1, fftRunBackground));
    if (window == nullptr) return -1;
    const plat::Rect rect{0, 0, 200, 200};
    if (!window->createWindow("FFT", &rect, request.show == 1)) return -20;
    if (request.show == 1) window->setForeground();
    const int result = window->runHere(request.samples, request.n, out);
    window->destroy();
    return result;
}

void registerApiFftRun() {
    setApiFftRunner(axlinkFftRun);
}
