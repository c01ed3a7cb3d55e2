#include "kslc/core/comfile.h"

#include <algorithm>

#include "platform/sys/last_error.h"

COMFILE::COMFILE(std::string workDirectory, std::string main)
    : workDir(std::move(workDirectory)), mainName(std::move(main)) {
    std::replace(mainName.begin(), mainName.end(), '\\', '/');
    messageTokens = &ppTokens_;
}

COMFILE::~COMFILE() = default;

bool COMFILE::openLog(const std::string& path) {
    log_ = plat::RawFile::createWrite(path);
    logWriteError_ = 0;
    return log_.valid();
}

bool COMFILE::closeLog() {
    // A log written in place (no temporary beside it) is not given up by
    // the file itself when a line failed.
    if (logWriteError_ != 0) log_.abandon();
    const bool kept = log_.close();
    if (logWriteError_ != 0) plat::setLastError(logWriteError_);
    return kept && logWriteError_ == 0;
}

const KslDefineRecord* COMFILE::findDefine(std::string_view name) const {
    const auto it = std::lower_bound(defines.begin(), defines.end(), name,
                                     [](const KslDefineRecord& d, std::string_view n) { return d.name < n; });
    return it != defines.end() && it->name == name ? &*it : nullptr;
}
