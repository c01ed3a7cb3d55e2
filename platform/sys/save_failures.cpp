/*
 * Keeps a per-thread stack of collectors, linked through outer_, and adds a noted failure to the
 * top one. Construction pushes and destruction pops, so collectors must be destroyed in reverse
 * order of creation, on the thread that made them.
 */
#include "platform/sys/save_failures.h"

#include <algorithm>

#include "platform/sys/last_error.h"

namespace plat {

namespace {

thread_local SaveFailureCollector* currentCollector = nullptr;

} // namespace

SaveFailureCollector::SaveFailureCollector() : outer_(currentCollector) {
    currentCollector = this;
}

SaveFailureCollector::~SaveFailureCollector() {
    currentCollector = outer_;
}

std::string SaveFailureCollector::text() const {
    std::string out;
    for (const SaveFailure& f : failures_) {
        if (!out.empty()) out += '\n';
        out += f.path + ": " + saveErrorText(f.error);
    }
    return out;
}

void noteSaveFailure(const std::string& path, int error) {
    SaveFailureCollector* c = currentCollector;
    if (c == nullptr) return;
    // Paths are compared as plain strings: noting "a.cfg" with ENOSPC and then with EIO keeps only
    // ENOSPC.
    const bool listed = std::any_of(c->failures_.begin(), c->failures_.end(),
                                    [&](const SaveFailure& f) { return f.path == path; });
    if (!listed) c->failures_.push_back({path, error});
}

std::string saveErrorText(int error) {
    std::string text;
    if (!osErrorText(error, text)) text = "error " + std::to_string(error);
    return text;
}

} // namespace plat
