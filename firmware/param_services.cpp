// The parameter window's helpers for its parameter files: the quiet firmware
// check of one slave, the init source of a slave's controller program and the
// list of the parameters that a slave saves to flash.
#include <cstdio>
#include <string>

#include "comm/com_error_text.h"
#include "comm/firmware_verify.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "firmware/core/init_source.h"
#include "firmware/core/param_compare.h"
#include "firmware/firmware_services.h"
#include "platform/sys/raw_file.h"
#include "toolkit/os_error.h"

namespace {

// Sets a process-wide switch for its lifetime and puts the old value back.
class ParamServicesSwitch {
  public:
    ParamServicesSwitch(std::atomic<bool>& flag, bool value) : flag_(flag), old_(flag.exchange(value)) {}
    ~ParamServicesSwitch() { flag_.store(old_); }
    ParamServicesSwitch(const ParamServicesSwitch&) = delete;
    ParamServicesSwitch& operator=(const ParamServicesSwitch&) = delete;

  private:
    std::atomic<bool>& flag_;
    bool old_;
};

constexpr uint32_t paramServicesMismatchBits = 0xF0;

// The list's lines after the optional first line. A slave that is not
// word-addressed (100) gets the first line only, and a list over the row
// limit (3) keeps the rows up to it: the file holds what was written so far.
int saveParamListText(const std::vector<std::string>& names, const std::string& firstLine, bool wordAddressed,
                      std::string& text) {
    int lines = 0;
    if (!firstLine.empty()) {
        text += firstLine + "\n";
        ++lines;
    }
    if (!wordAddressed) return 100;
    for (const std::string& line : names) {
        if (lines >= BseMaxRows) return 3;
        text += line;
        ++lines;
    }
    return 0;
}

} // namespace

int verifySlaveQuiet(XnrInt* net, int slave) {
    if (net == nullptr) return -2;
    {
        const ParamServicesSwitch boxes(showDbMessageBoxes, false);
        const ParamServicesSwitch window(firmwareVerifyShowWindow, false);
        const ParamServicesSwitch progress(firmwareVerifyProgressVisible, false);
        net->verifyDb(slave, slave, false);
    }
    const auto status = static_cast<int32_t>(net->firmwareResultMask(slave));
    if (status < 0) return -2;
    return (static_cast<uint32_t>(status) & paramServicesMismatchBits) != 0 ? -1 : 0;
}

void findInitSource(XnrInt* net, int slave, std::string& path) {
    path.clear();
    if (net == nullptr) return;
    InitSourcePaths paths;
    if (locateSlaveInitSource(*net, slave, paths) == 0) path = paths.initPath;
}

int writeSaveParamList(const std::string& fileName, XnrInt* net, int slave, const std::string& firstLine) {
    if (net == nullptr) return -1;
    std::string missing;
    bool wordAddressed = false;
    int rc = 0;
    std::vector<std::string> names;
    net->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) {
            rc = 201;
            missing = "SAVE_PARAM_RAM_ST";
            return;
        }
        wordAddressed =
            slave >= 0 && slave < XnrMaxSlaves && db->wordAddressed[static_cast<size_t>(slave)] != 0;
        rc = forEachSaveParam(*db, slave, missing, [&](const char* name, uint32_t, int, int k, int n, int) {
            char buf[64];
            if (n == 1)
                std::snprintf(buf, sizeof buf, "%s\n", name);
            else
                std::snprintf(buf, sizeof buf, "%s[%ld]\n", name, static_cast<long>(k));
            names.emplace_back(buf);
            return true;
        });
    });
    if (rc == 201) {
        net->showMessage(comErrorText(201, missing, slave, net), "Error", 0, 0, 0);
        return 201;
    }
    std::string text;
    const int result = saveParamListText(names, firstLine, wordAddressed, text);
    // The list replaces the file in one step: a save cut short leaves the old one.
    if (!plat::writeFileAtomic(fileName, text)) {
        showOsError("Fail to create file: " + fileName, plat::MbIconError);
        return -1;
    }
    if (result == 100)
        net->showMessage("Not implemented for sharc with save parameters to flash ->prm", "Error", 0, 0, 0);
    if (result == 3) {
        char buf[600];
        std::snprintf(buf, sizeof buf, "Too mach variables insert to %s, limit is %ld", fileName.c_str(),
                      static_cast<long>(BseMaxRows));
        net->showMessage(buf, "Error", 0, 0, 0);
    }
    return result;
}
