/*
 * Holds the prompt in force in one atomic pointer and supplies two prompts that need no window:
 * one prints and declines, the other records requests and takes its answers from queues. The
 * pointer does not own its target, so an installed prompt must outlive its use. A scripted prompt
 * installs itself when built and puts its predecessor back when destroyed, so nested ones must go
 * in reverse order. One mutex guards its queues and records.
 */
#include "platform/sys/user_prompt.h"

#include <atomic>
#include <cstdio>

namespace plat {

namespace {
StderrPrompt plainPrompt;
// Null stands for plainPrompt. setUserPrompt therefore returns null when nothing was installed,
// and passing that null back restores the plain prompt.
std::atomic<UserPrompt*> current{nullptr};
} // namespace

UserPrompt& userPrompt() {
    // Loaded once, so the test and the dereference see the same pointer even if another thread
    // swaps it.
    UserPrompt* p = current.load();
    return p != nullptr ? *p : plainPrompt;
}

UserPrompt* setUserPrompt(UserPrompt* p) {
    return current.exchange(p);
}

int StderrPrompt::messageBox(const std::string& text, const std::string& caption, unsigned style) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    // The mask strips icons and flags: 0x24, a yes/no box with a question icon, becomes 0x4 and
    // answers IdNo. The styles left to the default all have a Cancel button.
    switch (style & MbTypeMask) {
    case MbOk:
        return IdOk;
    case MbYesNo:
        return IdNo;
    case MbAbortRetryIgnore:
        return IdAbort;
    default:
        return IdCancel;
    }
}

ScriptedPrompt::ScriptedPrompt() : previous_(setUserPrompt(this)) {}

ScriptedPrompt::~ScriptedPrompt() {
    setUserPrompt(previous_);
}

int ScriptedPrompt::messageBox(const std::string& text, const std::string& caption, unsigned style) {
    std::lock_guard g(mutex_);
    boxes_.push_back({text, caption, style});
    if (!answers_.empty()) {
        int a = answers_.front();
        answers_.pop_front();
        return a;
    }
    // Unlike the plain prompt, this gives IdCancel even for a yes/no box. A queued answer is
    // returned as it is, without a check against the style.
    return (style & MbTypeMask) == MbOk ? IdOk : IdCancel;
}

void ScriptedPrompt::beep() {
    std::lock_guard g(mutex_);
    ++beeps_;
}

bool ScriptedPrompt::fileDialog(const FileDialogRequest& request, std::string& path) {
    std::lock_guard g(mutex_);
    // Recorded before the queue is looked at, so a cancelled dialog shows up in fileRequests()
    // too.
    fileRequests_.push_back(request);
    if (paths_.empty()) return false;
    path = paths_.front();
    paths_.pop_front();
    return true;
}

bool UserPrompt::fileDialogMultiple(const FileDialogRequest& request, std::vector<std::string>& paths) {
    std::string path;
    if (!fileDialog(request, path)) return false;
    paths = {path};
    return true;
}

bool ScriptedPrompt::fileDialogMultiple(const FileDialogRequest& request, std::vector<std::string>& paths) {
    {
        std::lock_guard g(mutex_);
        if (!pathLists_.empty()) {
            fileRequests_.push_back(request);
            paths = pathLists_.front();
            pathLists_.pop_front();
            return true;
        }
    }
    // The lock is released by now because the base version calls back into fileDialog, which locks
    // the same non-recursive mutex. That call also records the request.
    return UserPrompt::fileDialogMultiple(request, paths);
}

bool ScriptedPrompt::colorDialog(uint32_t& colour) {
    std::lock_guard g(mutex_);
    if (colours_.empty()) return false;
    colour = colours_.front();
    colours_.pop_front();
    return true;
}

// One call queues one whole answer; an empty list makes the dialog succeed with no paths.
void ScriptedPrompt::queuePaths(const std::vector<std::string>& paths) {
    std::lock_guard g(mutex_);
    pathLists_.push_back(paths);
}

void ScriptedPrompt::queueColor(uint32_t colour) {
    std::lock_guard g(mutex_);
    colours_.push_back(colour);
}

// Only the PDF path is filled in, and the request is not recorded.
bool ScriptedPrompt::printDialog(PrintRequest& request) {
    std::lock_guard g(mutex_);
    if (pdfPaths_.empty()) return false;
    request.pdfPath = pdfPaths_.front();
    pdfPaths_.pop_front();
    return true;
}

void ScriptedPrompt::queueAnswer(int answer) {
    std::lock_guard g(mutex_);
    answers_.push_back(answer);
}

void ScriptedPrompt::queuePath(const std::string& path) {
    std::lock_guard g(mutex_);
    paths_.push_back(path);
}

void ScriptedPrompt::queuePdfPath(const std::string& path) {
    std::lock_guard g(mutex_);
    pdfPaths_.push_back(path);
}

std::vector<ScriptedPrompt::Box> ScriptedPrompt::boxes() const {
    std::lock_guard g(mutex_);
    return boxes_;
}

std::vector<FileDialogRequest> ScriptedPrompt::fileRequests() const {
    std::lock_guard g(mutex_);
    return fileRequests_;
}

int ScriptedPrompt::beeps() const {
    std::lock_guard g(mutex_);
    return beeps_;
}

// Drops unused answers as well as the records; the prompt stays installed.
void ScriptedPrompt::clear() {
    std::lock_guard g(mutex_);
    boxes_.clear();
    fileRequests_.clear();
    answers_.clear();
    paths_.clear();
    pdfPaths_.clear();
    pathLists_.clear();
    colours_.clear();
    beeps_ = 0;
}

} // namespace plat
