/*
 * Builds the notice line and gives it to the one shared sink, or to the debug log while none is
 * set.
 */
#include "mainwin/service_notice.h"

#include <utility>

#include "platform/sys/log.h"

namespace {

const char ServiceNoticeTag[] = "service";

ServiceNoticeSink& noticeSink() {
    // Being local, it is constructed on first use, before a caller can touch it.
    static ServiceNoticeSink sink;
    return sink;
}

} // namespace

void setServiceNoticeSink(ServiceNoticeSink sink) {
    noticeSink() = std::move(sink);
}

void noticeNotAvailable(const std::string& what) {
    const std::string line = what + ServiceNotAvailableSuffix;
    if (ServiceNoticeSink& sink = noticeSink(); sink) {
        sink(line, ServiceNoticeColour);
        return;
    }
    logDebug(ServiceNoticeTag, "%s", line.c_str());
}
