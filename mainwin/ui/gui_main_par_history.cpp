// The controller-message history of the parameter window: a text file that
// every controller message is appended to while it is open, a copy of it shown
// in the code editor, and the window title that says where messages go.
#include <filesystem>
#include <system_error>

#include "comm/ksl_launch.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

constexpr const char* historyViewCopy = "msgtmp.msgksl";
constexpr uint32_t historyViewerClose = 2033;

// Opens `path` for appending at its end (created when missing).
plat::RawFile historyOpenAppend(const std::string& path) {
    plat::RawFile f = plat::RawFile::open(path, plat::GenericWrite, plat::OpenAlways);
    if (f.valid() && !f.seek(f.size())) f.close();
    return f;
}

} // namespace

int GuiMainPar::startMessageHistory() {
    std::string path = messageHistoryFile;
    bool append = false;
    if (messageHistoryAsk) {
        plat::FileDialogRequest r;
        r.save = true;
        r.defaultExt = "msgksl";
        r.filter = "text file (*.msgksl) |*.msgksl|All files (*.*)|*.*||";
        r.initialPath = messageHistoryFile;
        if (!plat::userPrompt().fileDialog(r, path)) return 0;
        append = true;
    }
    bool opened;
    {
        std::lock_guard g(historyMutex_);
        // Written as messages come: a log that is read while it grows.
        history_ = append ? historyOpenAppend(path) : plat::RawFile::createLog(path);
        opened = history_.valid();
        if (opened) messageHistoryFile = path;
    }
    if (!opened) showOsError("Fail to open file '" + path + "'", plat::MbIconError);
    updateTitle();
    return opened ? 1 : 0;
}

void GuiMainPar::stopMessageHistory() {
    {
        std::lock_guard g(historyMutex_);
        history_.close();
    }
    updateTitle();
}

void GuiMainPar::logControllerMessage(const std::string& line) {
    std::lock_guard g(historyMutex_);
    if (history_.valid()) history_.write(line + "\n");
}

bool GuiMainPar::messageHistoryOpen() const {
    std::lock_guard g(historyMutex_);
    return history_.valid();
}

void GuiMainPar::viewMessageHistory() {
    bool reopenFailed = false;
    {
        std::lock_guard g(historyMutex_);
        const bool wasOpen = history_.valid();
        history_.close();
        std::error_code ec;
        std::filesystem::copy_file(messageHistoryFile, historyViewCopy,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (wasOpen) {
            history_ = historyOpenAppend(messageHistoryFile);
            reopenFailed = !history_.valid();
        }
    }
    if (reopenFailed) {
        showOsError("Fail to reopen msg file", plat::MbIconError);
        updateTitle();
    }
    stopThread(historyViewer_, historyViewerClose);
    runProgramArgs(kslEditorProgram(), historyViewCopy, historyViewer_, 0);
}

void GuiMainPar::updateTitle(const std::string& suffix) {
    std::string connection;
    if (net_ != nullptr) net_->connectionText(connection);
    std::string file;
    const bool open = [&] {
        std::lock_guard g(historyMutex_);
        file = messageHistoryFile;
        return history_.valid();
    }();
    if (open) {
        if (!showHistoryPane("msg->" + file)) connection += ", msg->" + file;
    } else {
        showHistoryPane("");
    }
    setText(programTitle + ", " + connection + suffix);
}
