/*
 * Turns debug records and the controller's task words into data the GUI can show. The poll takes a
 * chunk from nextRequest, queues it and calls advance, which walks fields 0 to 2 and starts over.
 * onTaskData stores valid answers in receive_ and copies them to snapshot_ when the last bytes of
 * field 2 arrive. buildTaskRows works on such a snapshot, and the taskCell functions format its
 * rows. receive_ and snapshot_ are touched under lock_, since two threads use them.
 */
#include "mainwin/task_table.h"

#include <algorithm>
#include <cstdio>

#include "comm/model_table.h"
#include "platform/sys/raw_file.h"

namespace {

// Far beyond any program's records (a controller's code space).
constexpr size_t DbgFileMaxBytes = size_t{64} << 20;

uint32_t taskLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

bool parseDbgRecords(std::span<const uint8_t> bytes, std::vector<DbgRecord>& records) {
    if (bytes.size() < 4) return false;
    const uint64_t count = taskLe32(bytes.data());
    // Dividing the bytes at hand avoids an overflowing product and bounds the allocation below: an
    // image of 36 bytes allows (36 - 4) / 16 = 2 records.
    if (count > (bytes.size() - 4) / DbgRecordBytes) return false;
    std::vector<DbgRecord> out(static_cast<size_t>(count));
    for (size_t k = 0; k < out.size(); ++k) {
        const uint8_t* p = bytes.data() + 4 + k * DbgRecordBytes;
        out[k] = {taskLe32(p), taskLe32(p + 4), taskLe32(p + 8), taskLe32(p + 12)};
    }
    records = std::move(out);
    return true;
}

DbgReadResult readDbgFile(const std::string& path, std::vector<DbgRecord>& records) {
    std::string bytes;
    if (!plat::readWholeFile(path, bytes, DbgFileMaxBytes)) return DbgReadResult::OpenFailed;
    const std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return parseDbgRecords(image, records) ? DbgReadResult::Ok : DbgReadResult::ReadFailed;
}

int findDbgRecord(int count, const DbgRecord* records, uint32_t code) {
    // The records must be in ascending order of code, or the halving discards the wrong part.
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        if (records[mid].code == code) return mid;
        if (records[mid].code < code)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // With codes 10, 20, 30 a search for 25 ends at low = 2 and returns -3; ~(-3) gives 2 back.
    // The result is negative even for insertion at 0.
    return ~low;
}

uint32_t taskCodeBase(int coreType) {
    return coreCodeBase(coreType);
}

uint32_t taskIdleAddress(int coreType) {
    if (coreType < 0 || coreType >= 21) return 0;
    return taskCodeBase(coreType) + 126;
}

void TaskTable::setTaskCount(int n) {
    std::lock_guard g(lock_);
    // The clamp keeps the word indices derived from count_ inside the 40-word arrays.
    count_ = std::clamp(n, 0, TaskTableMaxTasks);
    field_ = 0;
    requested_ = 0;
}

TaskChunkRequest TaskTable::nextRequest() const {
    TaskChunkRequest r;
    r.field = field_;
    r.offsetBytes = requested_;
    // The last chunk of a field is the shorter rest: 40 tasks make 160 bytes, which fit one chunk.
    // Field 2 at offset 0 gets tag 34816 + 200 = 35016.
    r.byteCount = std::min(count_ * 4 - requested_, TaskTableChunkBytes);
    r.tag = TaskTableTagFirst + static_cast<uint32_t>(field_ * 100 + requested_ / TaskTableChunkBytes);
    return r;
}

void TaskTable::advance(const TaskChunkRequest& request) {
    requested_ = request.offsetBytes + request.byteCount;
    if (requested_ >= count_ * 4) {
        field_ = (field_ + 1) % 3;
        requested_ = 0;
    }
}

void TaskTable::restart() {
    field_ = 0;
    requested_ = 0;
}

int TaskTable::onTaskData(int field, int offsetBytes, int byteCount, const uint8_t* bytes, int error) {
    // The whole answer under the lock: a rebind on the GUI thread may change the count meanwhile.
    std::lock_guard g(lock_);
    if (error != 0) return error;
    if (field < 0 || field > 3) return TaskErrorFieldOutOfRange;
    const int n = count_;
    // Checked against the present count, so a late answer for a larger earlier count is refused
    // instead of stored.
    if (offsetBytes < 0 || byteCount < 0 || offsetBytes + byteCount > n * 4) return TaskErrorBytesOutOfRange;
    auto& words = receive_[static_cast<size_t>(field)];
    for (int k = 0; k < byteCount / 4; ++k)
        words[static_cast<size_t>(offsetBytes / 4 + k)] = taskWordFromBytes(bytes + 4 * k);
    // The end of field 2 stands for a complete table, which relies on answers arriving in the
    // order of the requests.
    if (field != 2 || offsetBytes + byteCount < n * 4) return TaskNoPost;
    for (size_t f = 0; f < 3; ++f)
        snapshot_[f] = receive_[f];
    return 0;
}

TaskFields TaskTable::takeSnapshot() const {
    std::lock_guard g(lock_);
    return snapshot_;
}

std::vector<TaskRow> buildTaskRows(const TaskFields& table, int count, int coreType, bool atBreakpoint) {
    count = std::clamp(count, 0, TaskTableMaxTasks);
    const auto idle = static_cast<int32_t>(taskIdleAddress(coreType));
    const auto base = static_cast<int64_t>(taskCodeBase(coreType));
    auto start = table[1];
    auto pp = table[0];
    for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        if (start[k] == 0 || start[k] == idle) continue;
        // Byte addresses become word addresses relative to the base: base + 0x20 gives 0x10. Going
        // through uint32_t keeps addresses from 0x80000000 up positive in the 64-bit subtraction.
        start[k] = static_cast<int32_t>((static_cast<int64_t>(static_cast<uint32_t>(start[k])) - base) / 2);
        pp[k] = static_cast<int32_t>((static_cast<int64_t>(static_cast<uint32_t>(pp[k])) - base) / 2);
    }
    std::vector<TaskRow> rows;
    for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        if (start[k] == 0 || start[k] == idle) continue;
        TaskRow row;
        row.task = static_cast<int>(k);
        row.start = start[k];
        row.pp = pp[k];
        const int32_t mask = table[2][k];
        if (atBreakpoint)
            row.kind = TaskAtBreak;
        else if (mask >= 0)
            row.kind = TaskRunning;
        else if (mask == -1)
            row.kind = TaskStopped;
        else {
            row.kind = TaskSleeping;
            // A mask of -2 means 0 ticks left and -5 means 3. The 64-bit constant keeps the
            // subtraction from overflowing for the lowest mask.
            row.sleepTicks = static_cast<int32_t>(-2LL - mask);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string taskCellTask(const TaskRow& row) {
    char text[24];
    std::snprintf(text, sizeof text, "  %2ld", static_cast<long>(row.task));
    return text;
}

std::string taskCellName(const TaskRow& row, const std::function<bool(uint32_t, std::string&)>& labelAt) {
    std::string name;
    if (labelAt && labelAt(static_cast<uint32_t>(row.start), name)) return name;
    char text[32];
    std::snprintf(text, sizeof text, "%04x(no name)", static_cast<unsigned>(row.start));
    return text;
}

std::string taskCellState(const TaskRow& row, double sleepTick) {
    switch (row.kind) {
    case TaskAtBreak:
        return "Break";
    case TaskRunning:
        return "Run";
    case TaskStopped:
        return "Stop";
    default:
        break;
    }
    if (sleepTick <= 0.0) return "Sleep";
    char text[48];
    // For example, 3 ticks with a sleepTick of 0.5 read "Sleep(1.5)".
    std::snprintf(text, sizeof text, "Sleep(%0.1f)", row.sleepTicks * sleepTick);
    return text;
}

std::string taskCellPp(const TaskRow& row) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(row.pp));
    return text;
}
