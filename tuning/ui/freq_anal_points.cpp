// The analyser's list run from a points file, as programs start it.
#include <mutex>
#include <string>

#include "tuning/core/freq_points_file.h"
#include "tuning/ui/freq_anal.h"

namespace {

constexpr double freqAnalPointsStep = 0.1;

} // namespace

int FreqAnal::startFromPointsFile(const std::string& pointsFile, const FreqAnalSetup& s) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != 0) {
            result = -1;
            message = FreqAnalBusyText;
            return -1;
        }
        std::vector<double> points;
        std::string text;
        const long n = readFreqPointsFile(pointsFile, points, text);
        message = text;
        if (n <= 0) {
            result = -1;
            return -1;
        }
        frequencyList = std::move(points);
        listCount = static_cast<int>(frequencyList.size());
        listIndex = 0;
        listMode = 1;
        FreqAnalSetup run = s;
        run.fmin = frequencyList.front();
        run.fmax = frequencyList.back();
        run.step = freqAnalPointsStep;
        setup(run);
        // setup clears the message: the reader's stays until the run says more.
        message = text;
    }
    if (!plat::postMessage(id(), FreqAnalRunMessage, 0, 0)) {
        std::lock_guard lock(mutex_);
        requestPending = 0;
        listMode = 0;
        return -1;
    }
    return 0;
}
