#pragma once
// The headless side of the controller task list: the program's debug records
// (".dbg", written by the compiler), the task table that the list reads from
// the controller in chunks ("pp", "task_st" and "tmask"), and the rows the list
// shows for it.
//
// The table is written by the receive thread (onTaskData) and read by the GUI
// thread (takeSnapshot); the snapshot is copied under the table's lock.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// ---- debug records -----------------------------------------------------------------------
// One 16-byte record: the code address (program word address) it starts at,
// a word the compiler leaves 0, the source line and the source file number.
struct DbgRecord {
    uint32_t code = 0;
    uint32_t reserved = 0;
    uint32_t line = 0;
    uint32_t file = 0;
};
constexpr size_t DbgRecordBytes = 16;

enum class DbgReadResult { Ok, OpenFailed, ReadFailed };
// The records of a ".dbg" image: a u32 count, then that many records. False
// when the image is shorter than its count says (nothing is taken then).
bool parseDbgRecords(std::span<const uint8_t> bytes, std::vector<DbgRecord>& records);
DbgReadResult readDbgFile(const std::string& path, std::vector<DbgRecord>& records);
// Binary search by code address: the record's index, or the one's complement
// of the insertion point when no record starts there.
int findDbgRecord(int count, const DbgRecord* records, uint32_t code);

// ---- the task table ----------------------------------------------------------------------
constexpr int TaskTableMaxTasks = 40; // words per field the tables hold
constexpr int TaskTableFields = 4;    // "pp", "task_st", "tmask", (unused)
constexpr int TaskTableChunkBytes = 240;
constexpr uint32_t TaskTableTagFirst = 34816; // tag = first + field x 100 + offset / 240
constexpr uint32_t TaskTableTagLast = 35815;
constexpr int TaskErrorBytesOutOfRange = 5000; // "num bytes recived out of range"
constexpr int TaskErrorFieldOutOfRange = 5001; // "num var recived out of range"
constexpr int TaskErrorMissingVariable = 5010; // "Not exist variable %s in %s(%ld)"
constexpr int TaskNoPost = -1;

using TaskFields = std::array<std::array<int32_t, TaskTableMaxTasks>, TaskTableFields>;

// A controller word of the task table: the high 16-bit half first, each half
// low byte first (b1 b0 b3 b2, most significant first).
inline int32_t taskWordFromBytes(const uint8_t* b) {
    return static_cast<int32_t>((uint32_t{b[1]} << 24) | (uint32_t{b[0]} << 16) | (uint32_t{b[3]} << 8) |
                                b[2]);
}

// The code base of a core type (program word addresses count from it) and
// the start address of an idle task.
uint32_t taskCodeBase(int coreType);
uint32_t taskIdleAddress(int coreType);

// One block read of the poll.
struct TaskChunkRequest {
    int field = 0;
    int offsetBytes = 0;
    int byteCount = 0;
    uint32_t tag = 0;
};

class TaskTable {
  public:
    // The task count of the slave; more than the tables hold are not shown.
    void setTaskCount(int n);
    int taskCount() const { return count_; }
    // The next chunk of the poll (call advance() once it is queued, restart()
    // when queueing failed).
    TaskChunkRequest nextRequest() const;
    void advance(const TaskChunkRequest& request);
    void restart();
    // An answer (receive thread): the message code to post, or TaskNoPost.
    // 0 once the "tmask" field is complete (the snapshot is then taken).
    int onTaskData(int field, int offsetBytes, int byteCount, const uint8_t* bytes, int error);
    // The latest complete table (GUI thread).
    TaskFields takeSnapshot() const;

  private:
    int count_ = 0;
    int field_ = 0;
    int requested_ = 0;
    TaskFields receive_{};
    TaskFields snapshot_{};
    mutable std::mutex lock_;
};

// ---- rows --------------------------------------------------------------------------------
enum TaskStateKind { TaskStopped = 7, TaskRunning = 8, TaskSleeping = 9, TaskAtBreak = 10 };

struct TaskRow {
    int task = 0;
    int32_t start = 0; // program word address of the start
    int32_t pp = 0;    // program word address of the program pointer
    int kind = TaskRunning;
    int32_t sleepTicks = 0;
};

// The tasks that are not idle, in task order, from a complete table.
std::vector<TaskRow> buildTaskRows(const TaskFields& table, int count, int coreType, bool atBreakpoint);

// The cell texts of a row. `labelAt` gives the name of the label whose value
// is an address (false when none). With sleepTick > 0 a sleeping task shows
// its time left.
std::string taskCellTask(const TaskRow& row);
std::string taskCellName(const TaskRow& row, const std::function<bool(uint32_t, std::string&)>& labelAt);
std::string taskCellState(const TaskRow& row, double sleepTick);
std::string taskCellPp(const TaskRow& row);
