/*
 * Gives the analyser's protocol access to one slave's variables, by name or by address. Each call
 * goes on to the network object with the stored slave number, and the int results are its return
 * codes, where 0 means success. The calls that can explain a failure leave the text in text_,
 * which errorText hands out, so it has to be fetched before the next call replaces it. Facts from
 * the database are read only inside a withDatabase callback and copied to a local before it ends.
 */
#include "tuning/ui/freq_anal_port.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "toolkit/text_functions.h"

// False also when there is no database or the slave number is out of range; the range test has to
// come before the array is indexed.
bool XnrFreqAnalPort::wideSlave() const {
    bool wide = false;
    net_.withDatabase([&](const XnrDataBase* db) {
        wide = db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves &&
               db->wordAddressed[static_cast<size_t>(slave_)] == 1;
    });
    return wide;
}

// Falls back to XnrDefaultSampleRateHz when there is no database or the slave number is out of
// range.
double XnrFreqAnalPort::sampleRate() const {
    double rate = XnrDefaultSampleRateHz;
    net_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves)
            rate = db->sampleRate[static_cast<size_t>(slave_)];
    });
    return rate;
}

// Tries the full name first. After that prefix decides: without it the name may be a state, with
// it the first table entry starting with the name wins and states are not tried.
bool XnrFreqAnalPort::findVariable(const std::string& name, bool prefix, uint32_t& address) {
    int length = 0, kind = 0;
    const int32_t a = net_.lookupVar(name, slave_, length, kind);
    if (a != FreqAnalNoAddress) {
        address = static_cast<uint32_t>(a);
        return true;
    }
    // A state counts as a variable of its state word.
    if (!prefix) {
        if (net_.lookupState(name, slave_) >= 0) {
            int32_t value = 0;
            if (net_.stateEntry(slave_, net_.lookupState(name, slave_), value) == 0) {
                address = static_cast<uint32_t>(value);
                return true;
            }
        }
        return false;
    }
    bool found = false;
    net_.withDatabase([&](const XnrDataBase* db) {
        int count = 0;
        const XnrVariable* vars = db != nullptr ? db->varTable(slave_, count) : nullptr;
        for (int i = 0; vars != nullptr && i < count && !found; ++i)
            if (std::string_view(vars[i].name).starts_with(name)) {
                address = vars[i].address;
                found = true;
            }
    });
    return found;
}

int XnrFreqAnalPort::write32(const std::string& name, uint32_t value) {
    return net_.writeVarByName(name, slave_, value, &text_);
}

int XnrFreqAnalPort::writeFloat(const std::string& name, float value) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the value: 1.0f goes out as 0x3F800000, not as
    // 1.
    std::memcpy(&bits, &value, sizeof bits);
    return net_.writeVarByName(name, slave_, bits, &text_);
}

int XnrFreqAnalPort::writeFloatAt(uint32_t address, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int rc = net_.writeVarAtAddress(slave_, address, bits);
    // The write by address returns only a code, so the text is fetched in a second call.
    if (rc != 0) net_.resultText(rc, &text_, slave_);
    return rc;
}

int XnrFreqAnalPort::read32(const std::string& name, uint32_t& value) {
    return net_.readVarByName(name, slave_, value, &text_);
}

int XnrFreqAnalPort::readWords(const std::string& name, uint32_t* out, int count) {
    std::vector<int32_t> buffer(static_cast<size_t>(count));
    const int rc = net_.readBlockByName(name, slave_, buffer.data(), count, &text_);
    // out is filled only after a complete read; on failure the caller's array is left as it was.
    if (rc == 0) std::memcpy(out, buffer.data(), sizeof(uint32_t) * static_cast<size_t>(count));
    return rc;
}

int XnrFreqAnalPort::readLongs(const std::string& name, int64_t* out, int count) {
    int length = 0, kind = 0;
    const int32_t a = net_.lookupVar(name, slave_, length, kind);
    if (a == FreqAnalNoAddress) {
        text_ = printedC(FreqAnalNotFoundText, name.c_str());
        return FreqAnalNotFound;
    }
    // 64-bit elements take four 16-bit units each.
    for (int i = 0; i < count; ++i) {
        // The low half comes first: words {1, 2} give 0x0000000200000001. Element 2 is read at a +
        // 8. If an element fails, the ones before it are already in out.
        uint32_t words[2] = {};
        if (int rc = net_.readVar64(slave_, static_cast<uint32_t>(a) + static_cast<uint32_t>(4 * i), words);
            rc != 0) {
            net_.resultText(rc, &text_, slave_);
            return rc;
        }
        out[i] = static_cast<int64_t>(static_cast<uint64_t>(words[1]) << 32 | words[0]);
    }
    return 0;
}

int XnrFreqAnalPort::writeZero(uint32_t address) {
    return net_.writeVarValue(address, 0.0, slave_, 0);
}
