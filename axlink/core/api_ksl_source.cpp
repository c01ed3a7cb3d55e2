/*
 * Runs a source extraction for an object and decides where its lines go: to the host that the
 * registered window page opens, or to the log when no page is registered or it opens no window.
 */
#include "axlink/core/api_ksl_source.h"

#include <mutex>

#include "axlink/core/mxnr.h"
#include "platform/sys/log.h"

namespace {

constexpr const char* apiKslSourceTag = "axlink";

std::mutex apiKslSourceMutex;
ApiTextWindowPage apiKslSourcePage;

// Hands out a copy, so the mutex is free again before a page callback runs; a callback that
// registers another page would otherwise block on it.
ApiTextWindowPage apiKslSourceWindows() {
    std::lock_guard g(apiKslSourceMutex);
    return apiKslSourcePage;
}

// Without a text window the lines go to the log.
class ApiKslLogHost : public KslExtractHost {
  public:
    void line(const std::string& text, bool error) override {
        if (text.empty()) return;
        if (error)
            logWarn(apiKslSourceTag, "%s", text.c_str());
        else
            logDebug(apiKslSourceTag, "%s", text.c_str());
    }
    // A written log line cannot be taken back, so a replacement is dropped.
    void replaceLastLine(const std::string&) override {}
};

} // namespace

void setApiTextWindowPage(const ApiTextWindowPage& page) {
    std::lock_guard g(apiKslSourceMutex);
    apiKslSourcePage = page;
}

int apiGetKslSources(MXNR& object, ApiKslSourceRequest& request) {
    const ApiTextWindowPage page = apiKslSourceWindows();
    KslExtractHost* window = page.open != nullptr ? page.open(object, request.showWindow) : nullptr;
    ApiKslLogHost logHost;
    KslExtractRequest r;
    r.slave = request.slave;
    r.boxes = request.showBoxes != 0;
    r.askOverwrite = request.askOverwrite != 0;
    return kslExtractSources(object, r, window != nullptr ? *window : logHost, request.resultText);
}

void apiCloseTextWindows(MXNR& object) {
    if (const ApiTextWindowPage page = apiKslSourceWindows(); page.closeWindows != nullptr)
        page.closeWindows(object);
}
