// Parameter files: saving reads every named variable of a slave and rewrites
// the file with the values; loading writes the file's values into the slave,
// merging consecutive addresses into block writes. A slave can ask for either
// through a controller message; the transfer then runs on a thread of its own.
// Reads and writes go out in a ring of 5 slots, so up to 4 are in flight.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "comm/comhand.h"
#include "comm/controller_path.h"
#include "comm/param_file.h"
#include "comm/param_file_flags.h"
#include "comm/xnr_files.h"
#include "comm/xnr_database.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* ComhandParamFileTag = "paramfile";
constexpr int ParamRing = 5;
constexpr int MaxRunValues = 1000;
constexpr int ParamColourFail = 1;
constexpr int ParamColourDone = 34;

struct ParamSaveEntry {
    std::string name;
    long line = 0;
    bool read = true;
    double value = 0;
    int kind = 0;
    std::array<uint8_t, 8> raw{};
};

struct ParamSlot {
    plat::Event event{false};
    int status = 0;
    std::array<uint8_t, ComAnswerBufferSize> answer{};
    bool block = false; // a block write whose result is the status
    size_t entry = 0;
};

// A parameter file holds at most 10000 names on lines of up to 139
// characters; with comments between them a few MB at most.
constexpr size_t ParamFileMaxBytes = size_t{16} << 20;

// The file's text; false with the reason in `errorCode` (errno or the
// platform's own code) when it cannot be read or is too large.
bool readParamFileText(const std::string& path, std::string& text, int& errorCode) {
    plat::setLastError(0);
    if (plat::readWholeFile(path, text, ParamFileMaxBytes)) return true;
    errorCode = plat::lastError();
    return false;
}

// Checks a completed write or read slot: 0 or the error code.
int checkParamAnswer(const ParamSlot& s) {
    if (s.block) return s.status;
    if (s.status != 0) return 100 + s.status;
    if (s.answer[1] == 4 && s.answer[3] != 0) return ControllerErrorBase + s.answer[3];
    if ((s.answer[2] & AnswerBootModeBit) != 0) return 261;
    return 0;
}

} // namespace

// ---- save -------------------------------------------------------------------------------------

int COMHAND::saveParamFile(const std::string& path, int slave, int& errorCode, long& lineNumber, std::string& name,
                           const std::string& keepName, const std::string& header) {
    errorCode = 0;
    lineNumber = 0;
    std::string text;
    if (!readParamFileText(path, text, errorCode)) return 1;
    std::vector<ParamSaveEntry> entries;
    XnrTextLines lines(text, ParamFileLineMax);
    std::string_view line;
    while (lines.next(line)) {
        ++lineNumber;
        std::string n = paramTemplateName(line);
        if (n.empty()) continue;
        if (static_cast<int>(entries.size()) >= ParamFileMaxNames) return 5;
        ParamSaveEntry e;
        e.name = n.substr(0, ParamNameMaxChars);
        e.line = lineNumber;
        if (!keepName.empty() && n == keepName) {
            e.read = false;
            if (!paramKeptValue(line, e.value)) e.value = 0;
        }
        entries.push_back(std::move(e));
    }

    std::vector<ParamSlot> ring(ParamRing);
    int head = 0, oldest = 0, pending = 0;
    auto finish = [&] {
        ParamSlot& s = ring[static_cast<size_t>(oldest)];
        if (s.event.wait(ComTransactionWaitMs) == plat::WaitResult::TimedOut) cancelRequests(&s.event);
        oldest = (oldest + 1) % ParamRing;
        --pending;
        if (errorCode != 0) return;
        ParamSaveEntry& e = entries[s.entry];
        if (int rc = checkParamAnswer(s); rc != 0) {
            errorCode = rc;
            lineNumber = e.line;
            name = e.name;
            return;
        }
        const std::span<const uint8_t> a(s.answer.data(), std::min<size_t>(s.answer[1] + 1u, s.answer.size()));
        e.value = decodeAnswerValue(a, e.kind);
        for (size_t i = 0; i < 8 && 3 + i < a.size() - 1; ++i)
            e.raw[i] = a[3 + i];
    };
    for (size_t i = 0; i < entries.size() && errorCode == 0; ++i) {
        if (!entries[i].read) continue;
        if (pending == ParamRing - 1) finish();
        if (errorCode != 0) break;
        ParamSlot& s = ring[static_cast<size_t>(head)];
        s.entry = i;
        s.block = false;
        s.answer.fill(0);
        const int rc = sendReadByName(slave, entries[i].name, entries[i].kind, &s.status, s.answer, &s.event);
        if (rc != 0) {
            errorCode = rc;
            lineNumber = entries[i].line;
            name = entries[i].name;
            break;
        }
        head = (head + 1) % ParamRing;
        ++pending;
    }
    while (pending > 0)
        finish();
    if (errorCode != 0) return 3;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return 1;
    out << header;
    for (const auto& e : entries)
        out << formatParamSaveLine(e.name, e.value, e.kind, e.read ? e.raw.data() : nullptr);
    out.flush();
    return out ? 0 : 1;
}

// ---- load -------------------------------------------------------------------------------------

int COMHAND::loadParamFile(const std::string& path, int slave, int& errorCode, long& lineNumber, std::string& name) {
    errorCode = 0;
    lineNumber = 0;
    std::string text;
    if (!readParamFileText(path, text, errorCode)) return 1;

    struct Run {
        uint32_t address = 0;
        uint32_t next = 0; // the address a following value must have
        int kind = 0;
        std::vector<int32_t> values;
        uint64_t bits64 = 0;
    };
    Run run;
    std::vector<ParamSlot> ring(ParamRing);
    int head = 0, oldest = 0, pending = 0;
    const bool extended = extendedFrames(slave);

    auto finish = [&] {
        ParamSlot& s = ring[static_cast<size_t>(oldest)];
        if (!s.block && s.event.wait(ComTransactionWaitMs) == plat::WaitResult::TimedOut) cancelRequests(&s.event);
        oldest = (oldest + 1) % ParamRing;
        --pending;
        if (errorCode == 0) errorCode = checkParamAnswer(s);
    };
    // Writes the run so far: one value queued, several as a block write.
    auto flush = [&]() -> int {
        if (run.values.empty()) return 0;
        if (pending == ParamRing - 1) finish();
        if (errorCode != 0) return errorCode;
        ParamSlot& s = ring[static_cast<size_t>(head)];
        s.answer.fill(0);
        if (run.values.size() == 1) {
            ComFrame f{};
            if (run.kind == 8 || run.kind == 9)
                buildWritePairFrame(f, run.address, slave, static_cast<uint32_t>(run.bits64),
                                    static_cast<uint32_t>(run.bits64 >> 32));
            else
                buildWriteFrame(f, run.address, slave, static_cast<uint32_t>(run.values[0]), extended);
            s.block = false;
            s.status = LinkNoAnswer;
            if (int rc = putwait(f, 0, ReqWrite, s.answer, &s.status, &s.event, false, false); rc != 0) return rc;
        } else {
            s.block = true;
            s.status = transferBlock(slave, run.values.data(), run.address, static_cast<int>(run.values.size()), 0,
                                     false);
        }
        head = (head + 1) % ParamRing;
        ++pending;
        run.values.clear();
        return 0;
    };

    XnrTextLines lines(text, ParamFileLineMax);
    std::string_view view;
    int result = 0;
    long values = 0;
    while (result == 0 && lines.next(view)) {
        ++lineNumber;
        ParamLine line;
        const ParamLineKind k = readParamLine(view, line);
        if (k == ParamLineKind::Skip) continue;
        name = line.name;
        if (k == ParamLineKind::Incomplete) {
            result = 2;
            break;
        }
        int kind = 0, stride = 1;
        int32_t address = 0;
        {
            std::lock_guard d(dbMutex_);
            int access = 0, index = 0, r = XnrNoTable;
            std::string n = line.name;
            if (db_) r = db_->lookupVarByName(n, slave, kind, address, access, index, false, true, true);
            if (r < 0) {
                errorCode = ComVarNotFoundBase - r;
                result = 3;
                break;
            }
            stride = db_->elementStride(static_cast<uint32_t>(address), slave);
        }
        uint64_t bits = 0;
        if (!paramValueBits(line, kind, bits)) {
            result = 2;
            break;
        }
        const auto at = static_cast<uint32_t>(address);
        const bool wide = kind == 8 || kind == 9;
        const bool joins = !run.values.empty() && !wide && run.kind != 8 && run.kind != 9 &&
                           at == run.next && static_cast<int>(run.values.size()) < MaxRunValues;
        if (!joins) {
            if (int rc = flush(); rc != 0 || errorCode != 0) {
                if (errorCode == 0) errorCode = rc;
                result = 3;
                break;
            }
            run.address = at;
            run.kind = kind;
        }
        ++values;
        run.values.push_back(static_cast<int32_t>(static_cast<uint32_t>(bits)));
        run.bits64 = bits;
        run.next = at + static_cast<uint32_t>(stride);
    }
    while (pending > 0)
        finish();
    if (result == 0 && errorCode != 0) result = 3;
    // A file without a single value (empty, or comments only) loads nothing.
    if (result == 0 && values == 0) result = 2;
    if (result != 0) return result;
    // The last run, waited for.
    int rc = 0;
    if (run.values.size() == 1) {
        if (run.kind == 8 || run.kind == 9) {
            const uint32_t words[2] = {static_cast<uint32_t>(run.bits64), static_cast<uint32_t>(run.bits64 >> 32)};
            rc = writeVar64(slave, run.address, words);
        } else {
            rc = writeVarAtAddress(slave, run.address, static_cast<uint32_t>(run.values[0]));
        }
    } else if (!run.values.empty()) {
        rc = transferBlock(slave, run.values.data(), run.address, static_cast<int>(run.values.size()), 0, false);
    }
    if (rc != 0) {
        errorCode = rc;
        return 3;
    }
    return 0;
}

// ---- on a slave's request ---------------------------------------------------------------------

void COMHAND::paramFileErrorText(std::string& text, int result, int errorCode, long lineNumber, int slave,
                                 const std::string& path, const std::string& name) const {
    char buf[64];
    switch (result) {
    case 1: {
        text = "Cant Open file " + path;
        std::string why;
        if (errorCode != 0 && plat::osErrorText(errorCode, why)) text += " (" + why + ")";
        break;
    }
    case 2:
        std::snprintf(buf, sizeof buf, "Format error in line %ld", lineNumber);
        text = buf;
        break;
    case 3: {
        const std::string codeText = comErrorText(errorCode, name, slave, this);
        if (errorCode == ComVarNotFoundBase + 1) {
            std::snprintf(buf, sizeof buf, "line %ld: ", lineNumber);
            text = buf + codeText;
        } else {
            text = codeText;
        }
        break;
    }
    case 4: text = "Memeory error"; break;
    case 5:
        std::snprintf(buf, sizeof buf, "Too much variables, limit is %ld", static_cast<long>(ParamFileMaxNames));
        text = buf;
        break;
    default: text = "OK"; break;
    }
}

int COMHAND::saveLoadParamFile(const std::string& path, int slave, bool save, const std::string& keepName,
                               const std::string& header) {
    {
        std::lock_guard p(paramMutex_);
        paramBusy_.fetch_add(1);
    }
    int errorCode = 0;
    long line = 0;
    std::string name;
    const int r = save ? saveParamFile(path, slave, errorCode, line, name, keepName, header)
                       : loadParamFile(path, slave, errorCode, line, name);
    const int result = r == 0 ? 0 : -1;
    if (mainProgram_ != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " slave %ld", static_cast<long>(slave));
        const std::string prefix = r == 0 ? "" : "Fail to ";
        const std::string text = prefix + (save ? "Save to file " : "Load from file ") + path +
                                 (save ? " from" : " to") + buf;
        showMessage(text, "", r == 0 ? ParamColourDone : ParamColourFail, 0, 0);
        if (r != 0) {
            std::string why;
            paramFileErrorText(why, r, errorCode, line, slave, path, name);
            showMessage(why, "", ParamColourFail, 0, 0);
        }
    }
    int32_t slon = 0;
    if (predefinedAddress(slave, SysSlon, slon) == 0)
        writeVarAtAddress(slave, static_cast<uint32_t>(slon), static_cast<uint32_t>(result));
    {
        std::lock_guard p(paramMutex_);
        paramBusy_.fetch_sub(1);
    }
    return result;
}

void COMHAND::startParamFileThread(int slave, uint32_t flags, const std::string& fileName) {
    std::string dir;
    {
        std::lock_guard d(dbMutex_);
        if (db_ && slave >= 0 && slave < ComSlaveCount) db_->slaveDir(dir, slave);
    }
    std::string name = fileName;
    if (name.find('.') == std::string::npos) name += ".prm";
    std::string path, refusal;
    // The controller chooses the file: it stays in the slave's directory
    // unless absolute paths are allowed.
    if (!resolveControllerPath(name, dir, path, refusal)) {
        showMessage(refusal, "", ParamColourFail, 0, 0);
        int32_t slon = 0;
        if (predefinedAddress(slave, SysSlon, slon) == 0) {
            sendWriteNoWait(slave, static_cast<uint32_t>(slon), static_cast<uint32_t>(-1), nullptr, {}, nullptr, true);
        }
        return;
    }
    if (controllerPathIsAbsolute(name)) showMessage("Absolute path from the controller used: " + name, "", 0, 0, 0);
    const bool save = paramFileRequestIsSave(flags);
    logInfo(ComhandParamFileTag, "slave %d asks to %s %s", slave, save ? "save" : "load", path.c_str());
    auto thread = std::make_unique<plat::WorkerThread>();
    plat::Event entered{false};
    const bool started = thread->start([this, slave, save, path, &entered] {
        // The starter waits until the transfer has begun; after the busy count
        // is raised the driver's release waits for this thread.
        {
            std::lock_guard p(paramMutex_);
            paramBusy_.fetch_add(1);
        }
        entered.set();
        const int r = saveLoadParamFile(path, slave, save);
        paramBusy_.fetch_sub(1);
        return r;
    });
    if (!started) {
        logError(ComhandParamFileTag, "cannot start the parameter-file thread");
        return;
    }
    entered.wait(-1);
    std::lock_guard p(paramMutex_);
    // Finished threads are joined here, so the list stays short.
    std::erase_if(paramThreads_, [](const auto& t) {
        if (!t->done()) return false;
        t->joinFor(0);
        return true;
    });
    paramThreads_.push_back(std::move(thread));
}

void COMHAND::joinParamFileThreads() {
    std::vector<std::unique_ptr<plat::WorkerThread>> threads;
    {
        std::lock_guard p(paramMutex_);
        threads.swap(paramThreads_);
    }
    for (auto& t : threads)
        t->joinFor(-1);
}
