// The main window's tool windows and tool commands: the task list (opened
// once, then raised; polled on every tick; its answers routed from the
// receive thread under its lock), the reset of one or all controllers, the
// parameter files with their firmware-version rule, and the openers of the
// windows that the firmware and scope services provide.
//
// GUI thread, except taskListReply (receive thread).
#include <cstdio>
#include <string>

#include "comm/ui/my_xnr.h"
#include "kestra/function_bar.h"
#include "kestra/main_window.h"
#include "kestra/task_list_window.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {
constexpr const char* MainWindowToolsTag = "mainwin-tools";
} // namespace

// ---- task list ----------------------------------------------------------------------------------

// Only this thread changes the slot; the lock keeps the receive thread's
// answers off a list that is being replaced or closed. No request is queued
// while it is held (the receive thread takes it under the driver's queue lock).
void mywindow::openTaskList() {
    if (taskList_ != nullptr && taskList_->alive()) {
        taskList_->show(plat::SwRestore);
        taskList_->setForeground();
        return;
    }
    auto list = std::make_unique<TaskList>(this, netObject_, currentAxis);
    if (!list->open()) {
        showOsError(TaskListOpenFailText, plat::MbIconError);
        return;
    }
    std::lock_guard g(taskListMutex_);
    taskList_ = std::move(list);
}

void mywindow::notifyTaskList(int slave) {
    if (taskList_ != nullptr && taskList_->alive()) taskList_->setSlave(slave);
}

void mywindow::closeTaskList() {
    std::unique_ptr<TaskList> gone;
    {
        std::lock_guard g(taskListMutex_);
        gone = std::move(taskList_);
    }
    gone.reset();
}

void mywindow::pollTaskList() {
    if (taskList_ != nullptr && taskList_->alive()) taskList_->pollStep();
}

void mywindow::taskListReply(int field, int offset, std::span<const uint8_t> payload, int code) {
    std::lock_guard g(taskListMutex_);
    if (taskList_ == nullptr) return;
    taskList_->onTaskData(field, offset, static_cast<int>(payload.size()), payload.data(), code);
}

uint32_t mywindow::taskListWindow() const {
    std::lock_guard g(taskListMutex_);
    return taskList_ != nullptr && taskList_->alive() ? taskList_->id() : 0;
}

TaskList* mywindow::taskList() const {
    return taskList_.get();
}

// ---- messages of the tool windows ------------------------------------------------------------

bool mywindow::offerToolMessage(unsigned msg, plat::WParam /*wParam*/, plat::LParam /*lParam*/) {
    switch (msg) {
    case MsgTaskListClose:
        closeTaskList();
        return true;
    default:
        return false;
    }
}

void mywindow::destroyTaskTools() {
    closeTaskList();
    if (functionBar != nullptr) functionBar->saveButtons();
    logDebug(MainWindowToolsTag, "tool windows closed");
}
