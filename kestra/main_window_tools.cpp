// The main window's tool windows and tool commands: the task list (opened
// once, then raised; polled on every tick; its answers routed from the
// receive thread under its lock), the reset of one or all controllers, the
// parameter files with their firmware-version rule, and the openers of the
// windows that the firmware and scope services provide.
//
// GUI thread, except taskListReply (receive thread).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "comm/com_error_text.h"
#include "comm/ui/my_xnr.h"
#include "comm/xnr_database.h"
#include "firmware/firmware_services.h"
#include "kestra/function_bar.h"
#include "kestra/main_window.h"
#include "kestra/task_list_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/prm_version.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/progress_bars.h"

namespace {
constexpr const char* MainWindowToolsTag = "mainwin-tools";
constexpr const char* ResetQuestion = "Are you sure you want to reset controller?";
constexpr const char* ResetProgressTitle = "Reset controller,please wait ...";
constexpr int ResetProgressWidth = 300;
constexpr int ResetProgressHeight = 100;
constexpr int ResetStepsOne = 4;
constexpr int ResetStepsAll = 93;
constexpr long ResetSettleMs = 1000;
constexpr const char* PrmFilter = "Paramter file (*.prm)|*.prm|All files (*.*)|*.*||";
constexpr int PrmVersionRow = 229; // "#ver_mdp"
constexpr const char* PrmVersionName = "ver_mdp";
constexpr const char* IoCompatFunction = "setIoCompat";
constexpr size_t PrmFileMaxBytes = size_t{16} << 20;

// The format must take exactly two doubles, printed in the order a, b. Text beyond 255 characters
// is cut off rather than overrunning the buffer.
std::string toolsFormat(const char* format, double a, double b) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}
} // namespace

// ---- task list ----------------------------------------------------------------------------------

// Only this thread changes the slot; the lock keeps the receive thread's
// answers off a list that is being replaced or closed. No request is queued
// while it is held (the receive thread takes it under the driver's queue lock).
void mywindow::openTaskList() {
    // A live list is raised instead of opened again. A list that is still in the slot but no
    // longer alive fails this test and is replaced further down.
    if (taskList_ != nullptr && taskList_->alive()) {
        taskList_->show(plat::SwRestore);
        taskList_->setForeground();
        return;
    }
    // The new list stays in a local until open() succeeds, so after a failure the unique_ptr frees
    // it and the slot is left as it was.
    auto list = std::make_unique<TaskList>(this, netObject_, context_.currentAxis);
    if (!list->open()) {
        showOsError(TaskListOpenFailText, plat::MbIconError);
        return;
    }
    std::lock_guard g(taskListMutex_);
    taskList_ = std::move(list);
}

// Reads the slot without the lock, which holds only as long as the call comes from the GUI thread,
// the one that changes the slot. The same goes for pollTaskList.
void mywindow::notifyTaskList(int slave) {
    if (taskList_ != nullptr && taskList_->alive()) taskList_->setSlave(slave);
}

// Empties the slot under the lock but destroys the list after the lock is released. From then on
// taskListReply finds null and drops late answers, and the receive thread is not kept waiting
// while the window is torn down. With an empty slot this does nothing.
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

// The lock is held until onTaskData returns, so a close on the GUI thread waits for a delivery in
// progress and cannot free the list under it. The payload is passed on as pointer and length,
// still owned by the caller.
void mywindow::taskListReply(int field, int offset, std::span<const uint8_t> payload, int code) {
    std::lock_guard g(taskListMutex_);
    if (taskList_ == nullptr) return;
    taskList_->onTaskData(field, offset, static_cast<int>(payload.size()), payload.data(), code);
}

// Gives 0 when there is no list or its window is no longer alive.
uint32_t mywindow::taskListWindow() const {
    std::lock_guard g(taskListMutex_);
    return taskList_ != nullptr && taskList_->alive() ? taskList_->id() : 0;
}

// The pointer is not owning and may be null. It is good only until the list is closed or replaced,
// so it should not be stored.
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

// Call this while functionBar still exists: with a null one the buttons are skipped without a
// message.
void mywindow::destroyTaskTools() {
    closeTaskList();
    if (functionBar != nullptr) functionBar->saveButtons();
    logDebug(MainWindowToolsTag, "tool windows closed");
}

// ---- reset ---------------------------------------------------------------------------------------

void mywindow::resetController(int slave, const std::string& question) {
    myXNR* net = netObject_;
    if (net == nullptr) return;
    // Any slave number from SlaveCount upwards means all controllers. The boot query is then left
    // out, so boot stays false and the question is always asked.
    const bool all = slave >= SlaveCount;
    bool boot = false;
    if (!all) {
        // Three answers are told apart: positive ends the reset, negative means the controller is
        // in boot, and 0 means it is not.
        const int b = net->isSlaveInBoot(slave);
        if (b > 0) return; // no answer: nothing to reset
        boot = b < 0;
    }
    // A controller already in boot is reset without asking. For the others an empty question
    // selects the default text, and anything but OK leaves before a reset is sent.
    if (!boot && plat::userPrompt().messageBox(question.empty() ? ResetQuestion : question, "Confirm",
                                               plat::MbOkCancel | plat::MbDefButton2 | plat::MbIconWarning) !=
                     plat::IdOk)
        return;
    const std::vector<plat::Rect> screens = plat::screenRects();
    // Centres the bar on the first screen, or on an assumed 1024 x 768 when none is reported: left
    // is (1024 - 300) / 2 = 362 and top is (768 - 100) / 2 = 334.
    const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    const int left = screen.left + (screen.width() - ResetProgressWidth) / 2;
    const int top = screen.top + (screen.height() - ResetProgressHeight) / 2;
    WinProgBar progress(left, top, left + ResetProgressWidth, top + ResetProgressHeight, ResetProgressTitle,
                        all ? ResetStepsAll : ResetStepsOne, plat::rgb(255, 255, 255),
                        plat::rgb(200, 200, 200), plat::rgb(0, 0, 200), 50, nullptr);
    int32_t step = 0;
    uint32_t value = 0;
    if (all) {
        // Goes from the highest slave number down to 0 and passes over those for which slaveName
        // finds no name.
        for (int s = SlaveCount - 1; s >= 0; --s) {
            std::string name;
            if (!net->slaveName(s, name)) continue;
            net->resetSlave(s, 0);
            net->readVarByIndex(s, SysComVer, 0, value);
            net->resetSlave(s, 1);
            progress.step(step += 3);
        }
        return;
    }
    // Outside boot the controller gets two resets, first with 0 and then, after a pause and a
    // version read, with 1. In boot only the second is sent. The pause blocks the GUI thread for a
    // full second.
    if (!boot) {
        net->resetSlave(slave, 0);
        progress.step(++step);
        // The controller restarts its program meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(ResetSettleMs));
        progress.step(++step);
        net->readVarByIndex(slave, SysComVer, 0, value);
        progress.step(++step);
    }
    net->resetSlave(slave, 1);
    // Sets the end position directly instead of counting on, because the boot path arrives here
    // with step still at 0 and the other one with 3.
    progress.step(ResetStepsOne);
}

// ---- parameter files -----------------------------------------------------------------------

void mywindow::chooseParameterFile(bool load) {
    plat::FileDialogRequest r;
    r.save = !load;
    r.filter = PrmFilter;
    r.defaultExt = "prm";
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    if (!load) {
        saveParameterFile(path);
        return;
    }
    const int slave = context_.currentAxis;
    // The version check applies only if the database knows a version variable for this axis;
    // otherwise the file is loaded unchecked. isBadSlave is tested before the slave number is used
    // as an index into sysVars.
    bool hasVersion = false;
    if (netObject_ != nullptr)
        netObject_->withDatabase([&](const XnrDataBase* db) {
            hasVersion = db != nullptr && !db->isBadSlave(slave) &&
                         db->sysVars[static_cast<size_t>(slave)][SysVerMdp].address != XnrUndefinedAddress;
        });
    double fileVersion = 0, firmwareVersion = 0;
    if (hasVersion) {
        const int c = checkPrmCompatibility(path, PrmVersionRow, fileVersion, firmwareVersion);
        // Only 0 (same version) and 5 (older file, accepted by the user) go on to the load. For
        // the other results checkPrmCompatibility has already talked to the user.
        if (c != 0 && c != 5) return;
    }
    transferParameterFile(path, true);
    if (hasVersion && prmNeedsIoCompat(fileVersion, firmwareVersion) && netObject_ != nullptr)
        netObject_->runKslFunctionByName(slave, IoCompatFunction);
}

// Returns 0 for equal versions, 1 if the file cannot be read, 2 if it holds no version, 3 if the
// drive's version cannot be read, 4 for a file that is too new, and 5 or 6 for an older file the
// user accepted or declined. fileVersion and firmwareVersion are also outputs, which the caller
// uses after the load.
int mywindow::checkPrmCompatibility(const std::string& path, int row, double& fileVersion,
                                    double& firmwareVersion) {
    plat::UserPrompt& prompt = plat::userPrompt();
    std::string text;
    if (!plat::readWholeFile(path, text, PrmFileMaxBytes)) {
        prompt.messageBox("Fail to find file: \n " + path + "\n", "ERROR", plat::MbOk | plat::MbIconError);
        return 1;
    }
    std::string name;
    if (axisTable_ != nullptr) axisTable_->varName(row, name);
    // The table name may carry a leading '#', which is removed before the file is searched:
    // "#ver_mdp" becomes "ver_mdp". Without a table or a name, PrmVersionName takes its place.
    if (!name.empty() && name[0] == '#') name.erase(0, 1);
    if (name.empty()) name = PrmVersionName;
    if (!findPrmVersion(text, name, fileVersion)) {
        prompt.messageBox("Fail to find string with " + name + " in file: \n" + path + "\n", "ERROR",
                          plat::MbOk | plat::MbIconError);
        return 2;
    }
    const int rc = axisTable_ != nullptr ? axisTable_->readDouble(row, firmwareVersion) : ComDriverNull;
    if (rc != 0) {
        prompt.messageBox(comErrorText(rc, name, context_.currentAxis, netObject_) +
                              ".  By trying to read: " + name,
                          "Communication Error", plat::MbOk | plat::MbIconError);
        return 3;
    }
    switch (comparePrmVersions(fileVersion, firmwareVersion)) {
    case PrmSameVersion:
        return 0;
    case PrmNewerFile:
        prompt.messageBox(
            toolsFormat("Drive with older firmware is not allowed to load newer PRM-file\nFirmware "
                        "ver. = %0.3f\nPRM ver.        = %0.3f\n",
                        firmwareVersion, fileVersion),
            "Error", plat::MbOk | plat::MbIconError);
        return 4;
    default:
        break;
    }
    const int answer = prompt.messageBox(
        toolsFormat(
            "It is an older prm file, Do you want to read anyway?\nFirmware ver. = %0.3f\nPRM ver.        = "
            "%0.3f\n",
            firmwareVersion, fileVersion),
        "OK!", plat::MbYesNo | plat::MbIconQuestion);
    return answer == plat::IdYes ? 5 : 6;
}

// Shared by loading and saving. Returns -1 or -2 when the firmware check stops it, otherwise the
// driver's result, with 0 for success.
int mywindow::transferParameterFile(const std::string& path, bool load) {
    const int slave = context_.currentAxis;
    // An installed verifySlaveFirmware hook takes precedence over verifySlaveQuiet. Only -1 and -2
    // stop the transfer; other results let it continue.
    const int verified =
        verifySlaveFirmware ? verifySlaveFirmware(slave) : verifySlaveQuiet(netObject_, slave);
    if (verified == -1) {
        plat::userPrompt().messageBox("Detect that firmware MDP is not the same as in the working directory",
                                      "MDP not the same", plat::MbOk | plat::MbIconWarning);
        return -1;
    }
    if (verified == -2) {
        plat::userPrompt().messageBox("Fail to test MDP", "ERROR", plat::MbOk | plat::MbIconError);
        return -2;
    }
    if (netObject_ == nullptr) return ComDriverNull;
    if (load && axisTable_ != nullptr) {
        // The drive is disabled before parameters are loaded, and if that fails nothing is
        // transferred. Saving leaves the drive as it is.
        if (const int rc = axisTable_->disableDrive(); rc != 0) {
            showCommandLine();
            return rc;
        }
        // The panel shows it too, but a drive that stopped answering its
        // commands after a load is a surprise the user should read about.
        if (axisTable_->hasVar(VarEn))
            printLine(std::string("Loading parameters disabled the drive of axis ") + axisTable_->prefix() +
                          ": enable it again with \"En\"",
                      plat::rgb(0, 0, 100));
    }
    const std::string comment = "//" + text() + "\n";
    // The third argument is true for saving, hence the negated load flag.
    const int rc = netObject_->saveLoadParamFile(path, slave, !load, {}, comment);
    if (rc != 0) showCommandLine();
    return rc;
}

// Works in two stages: first a parameter list is put at path, then transferParameterFile runs on
// that same file in the save direction. If the first stage fails, the second is not started.
void mywindow::saveParameterFile(const std::string& path) {
    const int slave = context_.currentAxis;
    bool hasVersion = false;
    if (netObject_ != nullptr)
        netObject_->withDatabase([&](const XnrDataBase* db) {
            hasVersion = db != nullptr && !db->isBadSlave(slave) &&
                         db->sysVars[static_cast<size_t>(slave)][SysVerMdp].address != XnrUndefinedAddress;
        });
    if (!hasVersion) {
        // Without a version variable, the list is a copy of the axis's init source. An empty
        // source counts as a failure and is tested first, so no copy is tried from an empty path.
        std::string source;
        findInitSource(netObject_, slave, source);
        if (source.empty() || !plat::copyFileAtomic(source, path)) {
            showOsError("Fail to copy " + source + " into " + path, plat::MbIconError);
            return;
        }
    } else {
        const int rc = writeSaveParameterList
                           ? writeSaveParameterList(path, slave)
                           : writeSaveParamList(path, netObject_, slave, SaveParamVersionVar);
        // A nonzero result brings up the command line, but only a negative one ends the save:
        // after 1 the transfer still runs, after -1 it does not.
        if (rc != 0) showCommandLine();
        if (rc < 0) return;
    }
    transferParameterFile(path, false);
}
