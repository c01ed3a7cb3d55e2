// The controller task list (see task_list_window.h).
#include "kestra/task_list_window.h"

#include <cstdio>

#include "comm/com_error_text.h"
#include "comm/frames.h"
#include "comm/ksl_launch.h"
#include "comm/model_table.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "platform/sys/thread_messages.h"
#include "scope/scope_services.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int taskListToolCount = 6;
constexpr int taskListToolImage = 18;
constexpr int taskListToolButton = 25;
constexpr int taskListListTop = 32;
constexpr int taskListBottomGap = 20;
constexpr int taskListStatusId = 59393;
constexpr plat::Colorref taskListRowColour = plat::rgb(255, 255, 215);
constexpr plat::Colorref taskListErrorColour = plat::rgb(255, 100, 100);
constexpr plat::Colorref taskListPausedColour = plat::rgb(200, 150, 50);
constexpr double taskListSleepTickBase = 20.0;
// Marks a variable whose address was not found; setSlave() and pollStep() test for this exact
// value.
constexpr int taskListNoAddress = -100;

// Kill, stop and resume must stay first and in this order, because onTool() turns the id into the
// action by subtraction: 40062 - 40061 = 1, stop.
enum : unsigned {
    taskCmdKill = TaskListFirstCommand,
    taskCmdStop,
    taskCmdResume,
    taskCmdSleepTime,
    taskCmdEditor,
    taskCmdTopmost,
};

struct TaskToolButton {
    unsigned id;
    uint8_t style;
    const char* tip;
};
// The position in this table is also the image index in the tool strip, so reordering entries
// means reordering the pictures.
constexpr TaskToolButton taskListTools[taskListToolCount] = {
    {taskCmdKill, plat::TbStyleButton, "Kill selected  task(s)"},
    {taskCmdStop, plat::TbStyleButton, "Stop selected task(s)"},
    {taskCmdResume, plat::TbStyleButton, "Unstop  selected task(s)"},
    {taskCmdSleepTime, plat::TbStyleCheck, "Show sleep time left  ( seconds )"},
    {taskCmdEditor, plat::TbStyleButton, "Open editor with KSL program"},
    {taskCmdTopmost, plat::TbStyleCheck, "Put window always in top"},
};

} // namespace

TaskList::TaskList(plat::Window* owner, XnrAnswerRouter* net, int slave)
    : owner_(owner), net_(net), slave_(slave) {}

TaskList::~TaskList() {
    if (alive()) destroy();
}

bool TaskList::open() {
    plat::CreateParams p;
    p.className = TaskListClassName;
    p.title = TaskListTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = TaskListCreateRect;
    if (!create(p)) return false;
    // Comes after create(), because it writes to the title, the list and the status bar, which
    // WmCreate has just made.
    setSlave(slave_);
    show(plat::SwShow);
    return true;
}

plat::LResult TaskList::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate:
        return onCreate();
    case plat::WmSize:
        placeChildren();
        return 0;
    case plat::WmCommand:
        onTool(static_cast<unsigned>(plat::loWord(wParam)));
        return 0;
    case plat::WmChar:
        onListChar(static_cast<int>(wParam));
        return 0;
    case plat::WmLButtonDblClk:
        gotoSource();
        return 0;
    case MsgTaskListData: {
        const int code = static_cast<int>(static_cast<intptr_t>(wParam));
        // A repeated error is not shown again, so the rows and status are not rebuilt for each
        // failed answer. Code 0 after an error clears it first, and then the rows are filled.
        if (code != error_) showError(code, "***");
        if (code == 0) refreshRows();
        return 0;
    }
    case MsgTaskListPolling:
        onPolling(wParam == 1);
        return 0;
    case plat::WmClose:
        // With a living owner the window does not close itself: it asks the owner and stays open
        // until the owner acts. Without one, the base class handles the close.
        if (owner_ != nullptr && owner_->alive()) {
            plat::postMessage(owner_->id(), MsgTaskListClose, 0, 0);
            return 0;
        }
        break;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

// The tool bar, the task list with its columns and the status bar; -1 when
// the list cannot be made.
plat::LResult TaskList::onCreate() {
    createToolBar();
    plat::CreateParams lv;
    lv.style = plat::WsChild | plat::WsVisible;
    lv.parent = this;
    lv.rect = {0, taskListListTop, clientRect().right, clientRect().bottom - taskListBottomGap};
    // Without the list there is nothing to show, so -1 makes the window's creation fail; a missing
    // tool bar or status bar is tolerated.
    if (!list_.create(lv)) return -1;
    list_.setMultiSelect(true);
    list_.setBackground(taskListRowColour);
    struct Column {
        const char* title;
        int width;
    };
    static const Column columns[] = {{"Task", 70}, {"Name", 200}, {"State", 140}, {"PP", 70}};
    int k = 0;
    for (const Column& c : columns)
        list_.insertColumn(k++, c.title, c.width);
    // The callbacks capture this, which holds because the list is a member and goes with the
    // window.
    list_.onSelectionChanged = [this] { updateButtons(); };
    list_.onActivate = [this](int) { gotoSource(); };
    list_.onChar = [this](int c) { return onListChar(c); };
    if (status_.create(*this, taskListStatusId)) status_.setParts({100, 400, -1});
    placeChildren();
    updateButtons();
    return 0;
}

// One button (and tip) per tool of taskListTools.
void TaskList::createToolBar() {
    plat::CreateParams tb;
    tb.style = plat::WsChild | plat::WsVisible;
    tb.parent = this;
    tb.rect = {0, 0, clientRect().right, taskListListTop};
    tb.controlId = static_cast<int>(TaskListFirstCommand);
    if (!toolBar_.create(tb)) return;
    toolBar_.setButtonSize(taskListToolButton);
    toolBar_.setImageSize(taskListToolImage);
    // Without the strip the buttons are still added, with their ids and tips, and the commands
    // keep working.
    if (plat::Bitmap strip = loadBitmapResource(resart::TaskListToolStrip); !strip.isNull())
        toolBar_.setBitmap(strip);
    toolBar_.setToolTips(&tips_);
    int image = 0;
    for (const TaskToolButton& b : taskListTools) {
        tips_.addTool(static_cast<int>(b.id), b.tip);
        toolBar_.addButton(image++, static_cast<int>(b.id), plat::TbStateEnabled, b.style, b.tip);
    }
}

// Polling resumed, or stopped: then the rows go and the status says so.
void TaskList::onPolling(bool on) {
    if (on) {
        status_.setText(0, "");
        return;
    }
    status_.setBackground(taskListPausedColour);
    status_.setText(0, "Stop update");
    list_.deleteAllItems();
    // The cache must be emptied along with the rows; otherwise the next refresh would compare
    // against cells that are no longer there.
    resetCaches();
}

void TaskList::placeChildren() {
    const plat::Rect c = clientRect();
    if (toolBar_.alive()) toolBar_.moveWindow({0, 0, c.right, taskListListTop});
    // The lower edge never rises above the upper one: with a client height of 40, 40 - 20 = 20 is
    // raised to 32 and the list has zero height.
    if (list_.alive())
        list_.moveWindow(
            {0, taskListListTop, c.right, std::max(taskListListTop, c.bottom - taskListBottomGap)});
    if (status_.alive()) status_.moveWindow({0, c.bottom - status_.height(), c.right, c.bottom});
}

std::string TaskList::slaveName() const {
    std::string name;
    if (net_ == nullptr || !net_->slaveName(slave_, name)) name.clear();
    return name;
}

// With rowCount_ at 0 the next refresh takes the insert path for every row instead of updating
// cells.
void TaskList::resetCaches() {
    rows_.fill(RowCache{});
    rowCount_ = 0;
}

// Rebuilds everything that depends on the slave. slave_ is set first because loadDebugRecords()
// and slaveName() read it, and the addresses are reset before the lookup so that none of the
// former slave's can survive a failed one.
void TaskList::setSlave(int slave) {
    slave_ = slave;
    // The editor shows the slave's main source; one showing another file closes.
    std::string mainSource, listPath;
    if (net_ != nullptr && readKslMainSource(*net_, slave, mainSource, listPath) == 0) {
        // The editor is told to close only when it has a source open and that source differs; if
        // the main source cannot be read it is left alone.
        if (!kslCurrentSource(slave).empty() && kslCurrentSource(slave) != mainSource)
            stopThread(kslEditorSlot(slave), KslMsgCompilerClose);
    }
    mainSource_ = mainSource;
    loadDebugRecords(true);
    resetCaches();
    // Negative means the slave has no such state, and refreshRows() then skips reading it.
    breakBit_ = -1;
    int tasks = 0;
    ppAddress_ = startAddress_ = maskAddress_ = taskListNoAddress;
    if (net_ != nullptr) {
        coreType_ = net_->slaveCoreType(slave);
        net_->withDatabase([&](const XnrDataBase* db) {
            // Leaving here keeps all three addresses at the marker and the task count at 0, so the
            // missing variable is reported below and polling does not start.
            if (db == nullptr || db->isBadSlave(slave)) return;
            breakBit_ = db->lookupState("bp_evnt", slave);
            const SystemVarSlots& v = db->sysVars[static_cast<size_t>(slave)];
            ppAddress_ = v[SysPp].address;
            startAddress_ = v[SysTaskSt].address;
            maskAddress_ = v[SysTmask].address;
            // The length of "tmask" gives the number of tasks the table holds.
            tasks = v[SysTmask].length;
        });
    }
    if (list_.alive()) list_.deleteAllItems();
    table_.setTaskCount(tasks);
    error_ = 0;
    // Names only the first variable missing, in the order pp, task_st, tmask.
    const char* missing = ppAddress_ == taskListNoAddress      ? "pp"
                          : startAddress_ == taskListNoAddress ? "task_st"
                          : maskAddress_ == taskListNoAddress  ? "tmask"
                                                               : nullptr;
    if (missing != nullptr) {
        char text[160];
        std::snprintf(text, sizeof text, "Not exist variable %s in %s(%ld)", missing, slaveName().c_str(),
                      static_cast<long>(slave));
        // This code also stops pollStep() for the slave, since no request could be addressed;
        // binding a slave again resets it.
        showError(TaskErrorMissingVariable, text);
    }
    // Starts the reading from the beginning of the table, so that no half-read pass of the former
    // slave carries on.
    table_.restart();
    char title[120];
    std::snprintf(title, sizeof title, "Task List:  %s ( %ld )", slaveName().c_str(),
                  static_cast<long>(slave));
    if (alive()) setText(title);
}

// Replaces the records that map program addresses to source lines. A failure empties them, and it
// is written to the status bar only if the previous load had succeeded, so a slave that never had
// a debug file raises no message. `report` governs only the message for an unreadable file, not
// the one for a file that cannot be opened.
void TaskList::loadDebugRecords(bool report) {
    const bool hadRecords = recordsLoaded_;
    recordsLoaded_ = false;
    std::string path;
    if (net_ != nullptr)
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) db->slaveProgFile(slave_, "dbg", path);
        });
    std::vector<DbgRecord> records;
    // No path, from a missing network, database or program file, counts as a file that cannot be
    // opened.
    const DbgReadResult r = path.empty() ? DbgReadResult::OpenFailed : readDbgFile(path, records);
    if (r == DbgReadResult::Ok) {
        records_ = std::move(records);
        recordsLoaded_ = true;
        if (status_.alive()) status_.setText(1, path);
        return;
    }
    records_.clear();
    if (!hadRecords || !status_.alive()) return;
    if (r == DbgReadResult::OpenFailed)
        status_.setText(1, "fail to open file '" + path + "'");
    else if (report)
        status_.setText(1, "fail to read file '" + path + "'");
}

// Sends at most one read request per call and returns without waiting for the answer. table_
// decides which part of which variable comes next, so a whole table takes several calls.
void TaskList::pollStep() {
    if (net_ == nullptr || error_ == TaskErrorMissingVariable) return;
    if (ppAddress_ == taskListNoAddress || startAddress_ == taskListNoAddress ||
        maskAddress_ == taskListNoAddress)
        return;
    if (table_.taskCount() <= 0) return;
    // One chunk in flight per slave.
    if (net_->totalPendingInRange(TaskTableTagFirst, TaskTableTagLast + 1, slave_, slave_ + 1) > 0) return;
    const TaskChunkRequest r = table_.nextRequest();
    const int32_t fieldAddress[3] = {ppAddress_, startAddress_, maskAddress_};
    // Controller addresses count 4-byte words while the table counts bytes: a base address of 1000
    // with an offset of 64 bytes reads from 1000 + 64 / 4 = 1016. The order of fieldAddress must
    // match the field numbers table_ uses.
    ComFrame f{};
    buildReadBlockFrame(f, static_cast<uint32_t>(fieldAddress[r.field] + r.offsetBytes / 4), slave_,
                        static_cast<uint8_t>(r.byteCount), isExtendedAddressedCore(coreType_));
    const int rc = net_->putwait(f, r.tag, ReqTagged, {}, nullptr, nullptr, false, false);
    if (rc == 0) {
        // Moves on only once the request was accepted; after a failure the pass starts over, so
        // that a table is not put together around a gap.
        table_.advance(r);
        return;
    }
    // The same error is not shown twice, and a failure while the link is busy with the slave is
    // passed over quietly.
    if (rc != error_ && net_->isLinkIdle(slave_)) showError(rc, "---");
    table_.restart();
}

// Runs on the receive thread, so it touches no control and only posts the code. TaskNoPost means
// there is nothing to tell the window yet. A negative code survives the cast to unsigned because
// windowProc() casts it back through intptr_t.
void TaskList::onTaskData(int field, int offsetBytes, int byteCount, const uint8_t* bytes, int error) {
    const int code = table_.onTaskData(field, offsetBytes, byteCount, bytes, error);
    if (code != TaskNoPost) plat::postMessage(id(), MsgTaskListData, static_cast<uintptr_t>(code), 0);
}

// Brings the list in line with the latest complete table by writing only the cells that differ
// from the cached row. This spares the label lookup for unchanged start addresses and leaves
// existing rows, with their selection, in place.
void TaskList::refreshRows() {
    if (net_ == nullptr || net_->notifyState() == 5) return;
    int32_t breakState = 0;
    net_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        if (breakBit_ >= 0) db->stateEntry(slave_, breakBit_, breakState);
    });
    const TaskFields snapshot = table_.takeSnapshot();
    const std::vector<TaskRow> rows = buildTaskRows(snapshot, table_.taskCount(), coreType_, breakState != 0);
    // A tick of 0 tells taskCellState() that no sleep time is wanted; it is also what an unknown
    // sample rate gives.
    const double tick = sleepShown_ == 1 ? sleepTick_ : 0.0;
    const auto nameOf = [this](uint32_t value, std::string& name) {
        bool found = false;
        net_->withDatabase([&](const XnrDataBase* db) {
            found = db != nullptr && db->labelNameAt(name, slave_, value) == 0;
        });
        return found;
    };
    int k = 0;
    for (const TaskRow& row : rows) {
        if (k >= TaskTableMaxTasks) break;
        RowCache& c = rows_[static_cast<size_t>(k)];
        const std::string state = taskCellState(row, tick);
        // Checks the list's own count as well as the cache, so that text is never set on a row
        // that does not exist.
        if (k >= rowCount_ || k >= list_.count()) {
            list_.insertItem(k, taskCellTask(row));
            list_.setItemText(k, 1, taskCellName(row, nameOf));
            list_.setItemText(k, 2, state);
            list_.setItemText(k, 3, taskCellPp(row));
        } else {
            if (c.task != row.task) list_.setItemText(k, 0, taskCellTask(row));
            if (c.start != row.start) list_.setItemText(k, 1, taskCellName(row, nameOf));
            // Compares the finished text instead of the task's kind, because a shown sleep time
            // changes while the kind stays the same.
            if (c.state != state) list_.setItemText(k, 2, state);
            if (c.pp != row.pp) list_.setItemText(k, 3, taskCellPp(row));
        }
        c = RowCache{row.task, row.start, row.kind, row.pp, state};
        ++k;
    }
    rowCount_ = k;
    // Removes surplus rows from the end, so the indexes of the rows just written do not shift:
    // going from 5 rows to 3 deletes row 4, then row 3.
    while (list_.count() > rowCount_)
        list_.deleteItem(list_.count() - 1);
    for (size_t r = static_cast<size_t>(rowCount_); r < rows_.size(); ++r)
        rows_[r] = RowCache{};
    // The refresh above already used a tick of 0, so the sleep times are gone and switching off is
    // complete.
    if (sleepShown_ == -1) sleepShown_ = 0;
    updateButtons();
}

// Records the code and shows it in pane 1. `text` is used only for the missing variable; the other
// codes make their own line, whatever the caller passed. An error also removes the rows, so that
// old task states are not taken for current ones.
void TaskList::showError(int code, const std::string& text) {
    error_ = code;
    resetCaches();
    if (!status_.alive()) return;
    if (code != 0) {
        list_.deleteAllItems();
        status_.setBackground(taskListErrorColour);
    } else {
        status_.setBackground(plat::sysColor(plat::ColorBtnFace));
    }
    char line[200];
    switch (code) {
    case 0:
        line[0] = 0;
        break;
    case TaskErrorBytesOutOfRange:
        std::snprintf(line, sizeof line, "num bytes recived out of range");
        break;
    case TaskErrorFieldOutOfRange:
        std::snprintf(line, sizeof line, "num var recived out of range");
        break;
    case TaskErrorMissingVariable:
        std::snprintf(line, sizeof line, "%s", text.c_str());
        break;
    default:
        std::snprintf(line, sizeof line, "%s", comErrorText(code, "", slave_, net_).c_str());
        break;
    }
    status_.setText(1, line);
    updateButtons();
}

void TaskList::updateButtons() {
    if (!toolBar_.alive() || !list_.alive()) return;
    // Kill, stop and resume need a selection and a table without error; the other tools stay
    // usable.
    const bool on = !list_.selectedRows().empty() && error_ == 0;
    for (unsigned id : {taskCmdKill, taskCmdStop, taskCmdResume})
        toolBar_.setEnabled(static_cast<int>(id), on);
}

// Sends one request for each selected row. The task number is taken from the cached row, not from
// the row index, because idle tasks are not listed: row 0 may well be task 3.
void TaskList::controlSelected(int action) {
    if (net_ == nullptr) return;
    for (int row : list_.selectedRows()) {
        // Skips rows beyond the cache, which hold no valid task number.
        if (row < 0 || row >= rowCount_) continue;
        net_->transferSlaveTables(static_cast<uint32_t>(startAddress_), static_cast<uint32_t>(maskAddress_),
                                  action, slave_, 1, rows_[static_cast<size_t>(row)].task);
    }
}

void TaskList::onTool(unsigned id) {
    switch (id) {
    case taskCmdKill:
    case taskCmdStop:
    case taskCmdResume:
        controlSelected(static_cast<int>(id - taskCmdKill));
        return;
    case taskCmdSleepTime:
        if (toolBar_.isChecked(static_cast<int>(id))) {
            const double rate = getSlaveSampleRate(slave_, net_, nullptr);
            // Gives the length of one sleep tick: at a rate of 20000 it is 20 / 20000 = 0.001. A
            // rate of zero or less gives 0, which avoids the division and leaves the sleep time
            // out.
            sleepTick_ = rate > 0 ? taskListSleepTickBase / rate : 0.0;
            sleepShown_ = 1;
        } else {
            // Takes effect at the next refresh, which rewrites the state cells and then sets 0.
            sleepShown_ = -1;
        }
        return;
    case taskCmdEditor:
        gotoSource();
        return;
    case taskCmdTopmost:
        setTopmost(toolBar_.isChecked(static_cast<int>(id)));
        setFocus();
        return;
    default:
        return;
    }
}

// Returns true for the keys it has used and false for those left to the list.
bool TaskList::onListChar(int c) {
    if (c == 1) { // Ctrl+A
        list_.selectAll();
        return true;
    }
    if (c == 27) {
        // Escape takes the same way as the close button, so the owner is asked here too.
        sendMessage(plat::WmClose);
        return true;
    }
    return false;
}

// Finds the first selected task's source line from its cached program pointer and posts it to the
// slave's editor, starting the editor first if none is running. Without a network, a main source,
// debug records or an editor thread it returns silently; a missing selection or an unknown address
// is shown in the status bar.
void TaskList::gotoSource() {
    if (net_ == nullptr) return;
    if (kslEditorSlot(slave_).process.load() == 0) {
        if (mainSource_.empty()) return;
        setKslSourceName(mainSource_, slave_, *net_, 0);
        // Looks again after the start attempt; if there is still no editor process, nobody could
        // receive the line.
        if (kslEditorSlot(slave_).process.load() == 0) return;
    }
    if (!recordsLoaded_) return;
    const int editor = kslEditorSlot(slave_).threadId;
    if (editor <= 0) return;
    const std::vector<int> selected = list_.selectedRows();
    // rowCount_ is 0 after an error or a pause, so a row left over from before is treated as no
    // selection.
    if (selected.empty() || selected.front() >= rowCount_) {
        plat::postThreadMessage(editor, EditorMsgNoLine, 0, 0);
        status_.setBackground(taskListErrorColour);
        status_.setText(1, "No task selected");
        return;
    }
    const RowCache& row = rows_[static_cast<size_t>(selected.front())];
    const int at =
        findDbgRecord(static_cast<int>(records_.size()), records_.data(), static_cast<uint32_t>(row.pp));
    // No record covers this address, so the editor is told that there is no line to show.
    if (at < 0) {
        plat::postThreadMessage(editor, EditorMsgNoLine, 0, 0);
        status_.setBackground(taskListErrorColour);
        status_.setText(1, "PP error");
        return;
    }
    const DbgRecord& d = records_[static_cast<size_t>(at)];
    const uint32_t line = d.line + (row.kind == TaskAtBreak ? EditorBreakLineFlag : 0);
    plat::postThreadMessage(editor, EditorMsgShowLine, line, d.file);
    status_.setBackground(plat::sysColor(plat::ColorBtnFace));
    char text[40];
    std::snprintf(text, sizeof text, "Go to task %ld", static_cast<long>(row.task));
    status_.setText(1, text);
}
