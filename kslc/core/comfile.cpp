#include "kslc/core/comfile.h"

#include <algorithm>

COMFILE::COMFILE(std::string workDirectory, std::string main)
    : workDir(std::move(workDirectory)), mainName(std::move(main)) {
    std::replace(mainName.begin(), mainName.end(), '\\', '/');
    messageTokens = &ppTokens_;
}

COMFILE::~COMFILE() = default;

bool COMFILE::openLog(const std::string& path) {
    log_ = plat::RawFile::createWrite(path);
    return log_.valid();
}

void COMFILE::closeLog() {
    log_.close();
}

const KslDefineRecord* COMFILE::findDefine(std::string_view name) const {
    const auto it = std::lower_bound(defines.begin(), defines.end(), name,
                                     [](const KslDefineRecord& d, std::string_view n) { return d.name < n; });
    return it != defines.end() && it->name == name ? &*it : nullptr;
}
