#pragma once
// The controller task list: for one slave, every task that is not idle with
// its start function, its state and its program pointer. The table is read
// from the controller's "pp", "task_st" and "tmask" in chunks by the main
// window's poll; the answers arrive on the receive thread (onTaskData) and
// reach the window by a posted message. The tool bar kills, stops and resumes
// the selected tasks and shows a task's source line in the code editor.
//
// GUI thread, except onTaskData (receive thread).
#include <array>
#include <string>
#include <vector>

#include "mainwin/task_table.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"

class XnrAnswerRouter;

constexpr const char* TaskListClassName = "tasklist";
constexpr const char* TaskListTitle = "Task list";
constexpr const char* TaskListOpenFailText = "Fail to open the Task list window";
constexpr plat::Rect TaskListCreateRect{200, 200, 700, 500};
constexpr unsigned TaskListFirstCommand = 40061; // kill, stop, resume, sleep time, editor, topmost
constexpr unsigned MsgTaskListData = 2024;       // posted: wParam the code (0 a complete table)
constexpr unsigned MsgTaskListClose = 19024;     // to the owner: close the list
constexpr unsigned MsgTaskListPolling = 19124;   // wParam 1: polling resumed, else paused
constexpr uint32_t EditorMsgShowLine = 2024;     // to the editor: line (+0x20000 at a break), file
constexpr uint32_t EditorMsgNoLine = 2025;
constexpr uint32_t EditorBreakLineFlag = 0x20000;

class TaskList : public plat::Window {
  public:
    // `owner` receives 19024 when the list is closed.
    TaskList(plat::Window* owner, XnrAnswerRouter* net, int slave);
    ~TaskList() override;
    // Creates the window (class "tasklist", title "Task list", 200,200 to
    // 700,500) and binds the slave; false when it cannot be created.
    bool open();
    // Binds another slave: debug records, addresses, task count, title.
    void setSlave(int slave);
    int slave() const { return slave_; }
    // One request of the table poll (GUI thread, every owner tick).
    void pollStep();
    // An answer of the poll (receive thread): stores and posts.
    void onTaskData(int field, int offsetBytes, int byteCount, const uint8_t* bytes, int error);
    // Shows the first selected task's line in the slave's code editor.
    void gotoSource();
    // Shows error `code` (0 clears it) in status pane 1.
    void showError(int code, const std::string& text);
    int errorShown() const { return error_; }
    // The kill (0), stop (1) or resume (2) of every selected task.
    void controlSelected(int action);

    plat::ListView& list() { return list_; }
    plat::ToolBar& toolBar() { return toolBar_; }
    plat::StatusBar& statusBar() { return status_; }
    const std::vector<DbgRecord>& debugRecords() const { return records_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void loadDebugRecords(bool report);
    void refreshRows();
    void updateButtons();
    plat::LResult onCreate();
    void createToolBar();
    void onPolling(bool on);
    void placeChildren();
    bool onListChar(int c);
    void onTool(unsigned id);
    void resetCaches();
    std::string slaveName() const;

    plat::Window* owner_;
    XnrAnswerRouter* net_;
    int slave_;
    int coreType_ = 0;
    int32_t ppAddress_ = -100;
    int32_t startAddress_ = -100;
    int32_t maskAddress_ = -100;
    int breakBit_ = -1;
    TaskTable table_;
    std::vector<DbgRecord> records_;
    bool recordsLoaded_ = false;
    std::string mainSource_;
    struct RowCache {
        int task = -1;
        int32_t start = -1;
        int kind = -1;
        int32_t pp = -1;
        std::string state;
    };
    std::array<RowCache, TaskTableMaxTasks> rows_{};
    int rowCount_ = 0;
    int sleepShown_ = 0; // 1 on, -1 switching off, 0 off
    double sleepTick_ = 0.0;
    int error_ = 0;
    plat::ListView list_;
    plat::ToolBar toolBar_;
    plat::StatusBar status_;
    plat::ToolTipControl tips_;
};
