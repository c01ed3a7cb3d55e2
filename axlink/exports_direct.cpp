// Exports of the direct exchanges: 64-bit variables by name, the variable
// list, the combined read-and-write of two arrays, the scope pair with its
// time stamp, and whether a label's code runs in a task. Each exchange runs
// on the caller's thread (axlink/core/direct_exchange.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "axlink/axlink.h"
#include "axlink/core/direct_exchange.h"
#include "axlink/export_guard.h"
#include "comm/frames.h"

namespace {

constexpr int DirectExportInBoot = 261;

// A transfer that worked but whose answer came from the boot program.
int directExportFinish(int rc, uint8_t status) {
    // An error in rc goes back as it is, so the boot mark never hides why a transfer failed; the
    // status counts only when rc is 0. With the bit set, rc 0 becomes 261 and rc 5 stays 5.
    return rc == 0 && (status & AnswerBootModeBit) != 0 ? DirectExportInBoot : rc;
}

void directExportText(char* to, const std::string& from) {
    if (to == nullptr) return;
    // Cuts longer text without notice and keeps one byte for the terminator, so the client's
    // buffer must hold AXL_ERROR_TEXT_SIZE bytes. An empty string still writes its terminator.
    const size_t n = std::min(from.size(), size_t{AXL_ERROR_TEXT_SIZE} - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// A side of the combined exchange with elements to move but no buffer.
bool directExportNoBuffer(int readCount, const void* readBuffer, int writeCount, const void* writeBuffer) {
    // A count of zero or less passes whatever its buffer is, so one side can be left out with 0
    // and null; a count of 4 with a null buffer is refused.
    return (readCount > 0 && readBuffer == nullptr) || (writeCount > 0 && writeBuffer == nullptr);
}

} // namespace

extern "C" {

int GetVarN64(const char* name, int words[2], int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (words == nullptr) return ApiMisuse;
        // Zeroed because the pair is copied out whatever rc is: after a failed exchange the
        // client's words are overwritten too, unlike the values in GetScopeData.
        uint32_t pair[2] = {0, 0};
        uint8_t status = 0;
        const int rc = directExportFinish(directGetVarN64(o, slave, name, pair, &status), status);
        words[0] = static_cast<int>(pair[0]);
        words[1] = static_cast<int>(pair[1]);
        return rc;
    });
}

int SetVarN64(const char* name, int word1, int word2, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The casts keep the bit pattern, so -1 is handed on as 0xFFFFFFFF.
        const uint32_t pair[2] = {static_cast<uint32_t>(word1), static_cast<uint32_t>(word2)};
        uint8_t status = 0;
        return directExportFinish(directSetVarN64(o, slave, name, pair, &status), status);
    });
}

int getAndSetArrayN(const char* readName, int readCount, void* readBuffer, const char* writeName,
                    int writeCount, const void* writeBuffer, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (directExportNoBuffer(readCount, readBuffer, writeCount, writeBuffer)) return ApiMisuse;
        // No status is collected here, so the result goes back without passing through
        // directExportFinish.
        return directGetAndSetArray(o, slave, readName, readCount, readBuffer, writeName, writeCount,
                                    writeBuffer, nullptr);
    });
}

int getAndSetArrayDN(const char* readName, int readCount, double* readValues, const char* writeName,
                     int writeCount, const double* writeValues, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (directExportNoBuffer(readCount, readValues, writeCount, writeValues)) return ApiMisuse;
        return directGetAndSetArrayFloat(o, slave, readName, readCount, readValues, writeName, writeCount,
                                         writeValues, nullptr);
    });
}

int getPac(const char* names, unsigned char* sizeCodes, void* buffer, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (buffer == nullptr) return ApiMisuse;
        uint8_t status = 0;
        return directExportFinish(directGetPac(o, slave, names, sizeCodes, buffer, &status), status);
    });
}

int GetScopeData(const char* names, double values[2], short* timeStamp, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (values == nullptr) return ApiMisuse;
        // The exchange fills locals first, so a failed one leaves the client's values and time
        // stamp untouched.
        double pair[2] = {0, 0};
        uint16_t stamp = 0;
        const int rc = directScopePair(o, slave, names, pair, stamp);
        if (rc == 0) {
            std::copy(pair, pair + 2, values);
            // The 16 bits are kept but read as signed: a stamp of 40000 arrives as -25536, and the
            // client must convert it to unsigned short before taking differences.
            if (timeStamp != nullptr) *timeStamp = static_cast<short>(stamp);
        }
        return rc;
    });
}

int IsKslLabelRun(const char* label, int* task, char* text, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The client gets -1 as the task when the exchange sets none.
        int t = -1;
        std::string body;
        // The text is asked for only when the client gave a buffer for it.
        const int rc = directIsKslLabelRun(o, slave, label, t, text != nullptr ? &body : nullptr);
        if (task != nullptr) *task = t;
        // Written whatever rc is, so after a call the client's buffer holds terminated text, empty
        // if the exchange delivered none.
        directExportText(text, body);
        return rc;
    });
}

} // extern "C"
