// Parameter files: saving reads every named variable of a slave and rewrites
// the file with the values; loading writes the file's values into the slave,
// merging consecutive addresses into block writes. A slave can ask for either
// through a controller message; the transfer then runs on a thread of its own.
// Reads and writes go out in a ring of 5 slots, so up to 4 are in flight.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "comm/comhand_internals.h"
#include "comm/controller_path.h"
#include "comm/param_file.h"
#include "comm/param_file_flags.h"
#include "comm/xnr_database.h"
#include "comm/xnr_files.h"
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

// The names of a parameter file, each with its line; `keepName` keeps the
// value the file gives it instead of being read. 0, or 5 when there are too
// many names (`lineNumber` is then the offending line).
int collectParamSaveEntries(const std::string& text, const std::string& keepName,
                            std::vector<ParamSaveEntry>& entries, long& lineNumber) {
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
    return 0;
}

// Reads the entries' values from the slave, up to ParamRing - 1 reads in
// flight. The first failure is kept: its code, line and name.
class ParamSaveReader {
  public:
    ParamSaveReader(COMHAND& com, int slave, std::vector<ParamSaveEntry>& entries)
        : com_(com), slave_(slave), entries_(entries), ring_(ParamRing) {}

    int errorCode = 0;
    long lineNumber = 0;
    std::string name;

    void readAll() {
        for (size_t i = 0; i < entries_.size() && errorCode == 0; ++i) {
            if (!entries_[i].read) continue;
            if (pending_ == ParamRing - 1) finish();
            if (errorCode != 0) break;
            ParamSlot& s = ring_[static_cast<size_t>(head_)];
            s.entry = i;
            s.block = false;
            s.answer.fill(0);
            const int rc = com_.sendReadByName(slave_, entries_[i].name, entries_[i].kind, &s.status,
                                               s.answer, &s.event);
            if (rc != 0) {
                fail(rc, entries_[i]);
                break;
            }
            head_ = (head_ + 1) % ParamRing;
            ++pending_;
        }
        while (pending_ > 0)
            finish();
    }

  private:
    void fail(int rc, const ParamSaveEntry& e) {
        errorCode = rc;
        lineNumber = e.line;
        name = e.name;
    }

    void finish() {
        ParamSlot& s = ring_[static_cast<size_t>(oldest_)];
        if (s.event.wait(ComTransactionWaitMs) == plat::WaitResult::TimedOut) com_.cancelRequests(&s.event);
        oldest_ = (oldest_ + 1) % ParamRing;
        --pending_;
        if (errorCode != 0) return;
        ParamSaveEntry& e = entries_[s.entry];
        if (int rc = checkParamAnswer(s); rc != 0) {
            fail(rc, e);
            return;
        }
        const std::span<const uint8_t> a(s.answer.data(),
                                         std::min<size_t>(s.answer[1] + 1u, s.answer.size()));
        e.value = decodeAnswerValue(a, e.kind);
        for (size_t i = 0; i < 8 && 3 + i < a.size() - 1; ++i)
            e.raw[i] = a[3 + i];
    }

    COMHAND& com_;
    const int slave_;
    std::vector<ParamSaveEntry>& entries_;
    std::vector<ParamSlot> ring_;
    int head_ = 0;
    int oldest_ = 0;
    int pending_ = 0;
};

} // namespace

// ---- save -------------------------------------------------------------------------------------

int COMHAND::saveParamFile(const std::string& path, int slave, int& errorCode, long& lineNumber,
                           std::string& name, const std::string& keepName, const std::string& header) {
    errorCode = 0;
    lineNumber = 0;
    std::string text;
    if (!readParamFileText(path, text, errorCode)) return 1;
    std::vector<ParamSaveEntry> entries;
    if (int rc = collectParamSaveEntries(text, keepName, entries, lineNumber); rc != 0) return rc;

    ParamSaveReader reader(*this, slave, entries);
    reader.readAll();
    if (reader.errorCode != 0) {
        errorCode = reader.errorCode;
        lineNumber = reader.lineNumber;
        name = reader.name;
        return 3;
    }

    // Built whole and put in the file's place in one step: the file is also
    // the template of the next save, and a save cut short must not lose it.
    std::string out = header;
    for (const auto& e : entries)
        out += formatParamSaveLine(e.name, e.value, e.kind, e.read ? e.raw.data() : nullptr);
    return plat::writeFileAtomic(path, out) ? 0 : 1;
}

// ---- load -------------------------------------------------------------------------------------

namespace {

// The values being loaded go out as runs: consecutive addresses of one kind
// merge into a block write, anything else is written on its own. Writes are
// queued in the ring; the first failing one leaves its code in `errorCode`.
class ParamLoadWriter {
  public:
    ParamLoadWriter(COMHAND& com, int slave, bool extended, int& errorCode)
        : com_(com), slave_(slave), extended_(extended), errorCode_(errorCode) {}

    // Whether a value of `kind` at `at` continues the run so far.
    bool joins(uint32_t at, int kind) const {
        const bool wide = kind == 8 || kind == 9;
        return !run_.values.empty() && !wide && run_.kind != 8 && run_.kind != 9 && at == run_.next &&
               static_cast<int>(run_.values.size()) < MaxRunValues;
    }
    void startRun(uint32_t at, int kind) {
        run_.address = at;
        run_.kind = kind;
    }
    void add(uint32_t at, int stride, uint64_t bits) {
        run_.values.push_back(static_cast<int32_t>(static_cast<uint32_t>(bits)));
        run_.bits64 = bits;
        run_.next = at + static_cast<uint32_t>(stride);
    }
    int flush();
    // Waits for every queued write.
    void drain() {
        while (pending_ > 0)
            finish();
    }
    int writeLast();

  private:
    struct Run {
        uint32_t address = 0;
        uint32_t next = 0; // the address a following value must have
        int kind = 0;
        std::vector<int32_t> values;
        uint64_t bits64 = 0;
    };
    void finish();
    int queueSingle(ParamSlot& s);

    COMHAND& com_;
    const int slave_;
    const bool extended_;
    int& errorCode_;
    Run run_;
    std::vector<ParamSlot> ring_ = std::vector<ParamSlot>(ParamRing);
    int head_ = 0, oldest_ = 0, pending_ = 0;
};

void ParamLoadWriter::finish() {
    ParamSlot& s = ring_[static_cast<size_t>(oldest_)];
    if (!s.block && s.event.wait(ComTransactionWaitMs) == plat::WaitResult::TimedOut)
        com_.cancelRequests(&s.event);
    oldest_ = (oldest_ + 1) % ParamRing;
    --pending_;
    if (errorCode_ == 0) errorCode_ = checkParamAnswer(s);
}

// Queues the run's one value as a single write.
int ParamLoadWriter::queueSingle(ParamSlot& s) {
    ComFrame f{};
    if (run_.kind == 8 || run_.kind == 9)
        buildWritePairFrame(f, run_.address, slave_, static_cast<uint32_t>(run_.bits64),
                            static_cast<uint32_t>(run_.bits64 >> 32));
    else
        buildWriteFrame(f, run_.address, slave_, static_cast<uint32_t>(run_.values[0]), extended_);
    s.block = false;
    s.status = LinkNoAnswer;
    return com_.putwait(f, 0, ReqWrite, s.answer, &s.status, &s.event, false, false);
}

// Writes the run so far: one value queued, several as a block write.
int ParamLoadWriter::flush() {
    if (run_.values.empty()) return 0;
    if (pending_ == ParamRing - 1) finish();
    if (errorCode_ != 0) return errorCode_;
    ParamSlot& s = ring_[static_cast<size_t>(head_)];
    s.answer.fill(0);
    if (run_.values.size() == 1) {
        if (int rc = queueSingle(s); rc != 0) return rc;
    } else {
        s.block = true;
        s.status = com_.transferBlock(slave_, run_.values.data(), run_.address,
                                      static_cast<int>(run_.values.size()), 0, false);
    }
    head_ = (head_ + 1) % ParamRing;
    ++pending_;
    run_.values.clear();
    return 0;
}

// The last run, waited for: 0 or the error code.
int ParamLoadWriter::writeLast() {
    if (run_.values.size() == 1) {
        if (run_.kind == 8 || run_.kind == 9) {
            const uint32_t words[2] = {static_cast<uint32_t>(run_.bits64),
                                       static_cast<uint32_t>(run_.bits64 >> 32)};
            return com_.writeVar64(slave_, run_.address, words);
        }
        return com_.writeVarAtAddress(slave_, run_.address, static_cast<uint32_t>(run_.values[0]));
    }
    if (!run_.values.empty())
        return com_.transferBlock(slave_, run_.values.data(), run_.address,
                                  static_cast<int>(run_.values.size()), 0, false);
    return 0;
}

// Finds a variable's kind, address and element stride: the database's
// result, negative when the name is unknown.
using ParamLookup = std::function<int(const std::string& name, int& kind, int32_t& address, int& stride)>;

// One value line: looked up, converted and added to the writer.
// 0, or the load's result (2 format, 3 with `errorCode` set).
int loadParamValue(const ParamLine& line, const ParamLookup& lookup, ParamLoadWriter& writer,
                   int& errorCode) {
    int kind = 0, stride = 1;
    int32_t address = 0;
    if (const int r = lookup(line.name, kind, address, stride); r < 0) {
        errorCode = ComVarNotFoundBase - r;
        return 3;
    }
    uint64_t bits = 0;
    if (!paramValueBits(line, kind, bits)) return 2;
    const auto at = static_cast<uint32_t>(address);
    if (!writer.joins(at, kind)) {
        if (int rc = writer.flush(); rc != 0 || errorCode != 0) {
            if (errorCode == 0) errorCode = rc;
            return 3;
        }
        writer.startRun(at, kind);
    }
    writer.add(at, stride, bits);
    return 0;
}

// Reads the file's lines until the first failure: 0 or the load's result;
// `values` counts the values handed to the writer.
int loadParamLines(const std::string& text, const ParamLookup& lookup, ParamLoadWriter& writer,
                   int& errorCode, long& lineNumber, std::string& name, long& values) {
    XnrTextLines lines(text, ParamFileLineMax);
    std::string_view view;
    while (lines.next(view)) {
        ++lineNumber;
        ParamLine line;
        const ParamLineKind k = readParamLine(view, line);
        if (k == ParamLineKind::Skip) continue;
        name = line.name;
        if (k == ParamLineKind::Incomplete) return 2;
        if (int result = loadParamValue(line, lookup, writer, errorCode); result != 0) return result;
        ++values;
    }
    return 0;
}

} // namespace

int COMHAND::loadParamFile(const std::string& path, int slave, int& errorCode, long& lineNumber,
                           std::string& name) {
    errorCode = 0;
    lineNumber = 0;
    std::string text;
    if (!readParamFileText(path, text, errorCode)) return 1;

    const ParamLookup lookup = [this, slave](const std::string& varName, int& kind, int32_t& address,
                                             int& stride) {
        std::lock_guard d(dbMutex_);
        int access = 0, index = 0, r = XnrNoTable;
        std::string n = varName;
        if (db_) r = db_->lookupVarByName(n, slave, kind, address, access, index, false, true, true);
        if (r < 0) return r;
        stride = db_->elementStride(static_cast<uint32_t>(address), slave);
        return r;
    };
    ParamLoadWriter writer(*this, slave, extendedFrames(slave), errorCode);
    long values = 0;
    int result = loadParamLines(text, lookup, writer, errorCode, lineNumber, name, values);
    writer.drain();
    if (result == 0 && errorCode != 0) result = 3;
    // A file without a single value (empty, or comments only) loads nothing.
    if (result == 0 && values == 0) result = 2;
    if (result != 0) return result;
    if (int rc = writer.writeLast(); rc != 0) {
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
    case 4:
        text = "Memeory error";
        break;
    case 5:
        std::snprintf(buf, sizeof buf, "Too much variables, limit is %ld",
                      static_cast<long>(ParamFileMaxNames));
        text = buf;
        break;
    default:
        text = "OK";
        break;
    }
}

int COMHAND::saveLoadParamFile(const std::string& path, int slave, bool save, const std::string& keepName,
                               const std::string& header) {
    {
        std::lock_guard p(in_->paramMutex);
        in_->paramBusy.fetch_add(1);
    }
    int errorCode = 0;
    long line = 0;
    std::string name;
    const int r = save ? saveParamFile(path, slave, errorCode, line, name, keepName, header)
                       : loadParamFile(path, slave, errorCode, line, name);
    const int result = r == 0 ? 0 : -1;
    if (in_->mainProgram != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " slave %ld", static_cast<long>(slave));
        const std::string prefix = r == 0 ? "" : "Fail to ";
        const std::string text =
            prefix + (save ? "Save to file " : "Load from file ") + path + (save ? " from" : " to") + buf;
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
        std::lock_guard p(in_->paramMutex);
        in_->paramBusy.fetch_sub(1);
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
            sendWriteNoWait(slave, static_cast<uint32_t>(slon), static_cast<uint32_t>(-1), nullptr, {},
                            nullptr, true);
        }
        return;
    }
    if (controllerPathIsAbsolute(name))
        showMessage("Absolute path from the controller used: " + name, "", 0, 0, 0);
    const bool save = paramFileRequestIsSave(flags);
    logInfo(ComhandParamFileTag, "slave %d asks to %s %s", slave, save ? "save" : "load", path.c_str());
    auto thread = std::make_unique<plat::WorkerThread>();
    plat::Event entered{false};
    const bool started = thread->start([this, slave, save, path, &entered] {
        // The starter waits until the transfer has begun; after the busy count
        // is raised the driver's release waits for this thread.
        {
            std::lock_guard p(in_->paramMutex);
            in_->paramBusy.fetch_add(1);
        }
        entered.set();
        const int r = saveLoadParamFile(path, slave, save);
        in_->paramBusy.fetch_sub(1);
        return r;
    });
    if (!started) {
        logError(ComhandParamFileTag, "cannot start the parameter-file thread");
        return;
    }
    entered.wait(-1);
    std::lock_guard p(in_->paramMutex);
    // Finished threads are joined here, so the list stays short.
    std::erase_if(in_->paramThreads, [](const auto& t) {
        if (!t->done()) return false;
        t->joinFor(0);
        return true;
    });
    in_->paramThreads.push_back(std::move(thread));
}

void COMHAND::joinParamFileThreads() {
    std::vector<std::unique_ptr<plat::WorkerThread>> threads;
    {
        std::lock_guard p(in_->paramMutex);
        threads.swap(in_->paramThreads);
    }
    for (auto& t : threads)
        t->joinFor(-1);
}

int COMHAND::paramFilesBusy() const {
    return in_->paramBusy.load();
}
