/*
 * Shows help pages in a frame window and finds topics in them. openHelpView makes or raises the
 * window and has loadFile read the page's source into memory and, if asked, display it. findTopic
 * then searches that source and navigates to the heading found, so a page must be loaded first.
 * Unreadable files are reported by a message box, failed navigation in the second status pane.
 * helpTargetOf supplies the page and topic for a given window.
 */
#include "mainwin/ui/help_view.h"

#include <unistd.h>

#include <climits>

#include "mainwin/help_topic.h"
#include "platform/sys/program_location.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

constexpr int helpStatusId = 59393;
constexpr int helpPane0Min = 400;
constexpr int helpPane1Width = 600;
constexpr int helpStatusMinHeight = 20;
constexpr size_t helpFileMaxBytes = size_t{64} << 20;

std::string helpCurrentDir() {
    char buffer[PATH_MAX];
    // When the directory cannot be read, "." still lets relative paths resolve.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
}

} // namespace

plat::LResult HTMLVIEWBASE::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate: {
        plat::CreateParams p;
        p.style = plat::WsChild | plat::WsVisible;
        p.parent = this;
        p.rect = clientRect();
        // Without the HTML view the window is useless, so -1 reports that creation failed. A
        // missing status bar is tolerated, and placeChildren then gives the view the full height.
        if (!view_.create(p)) return -1;
        if (status_.create(*this, helpStatusId)) status_.setMinHeight(helpStatusMinHeight);
        placeChildren();
        return 0;
    }
    case plat::WmSize:
        placeChildren();
        return 0;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

void HTMLVIEWBASE::placeChildren() {
    const plat::Rect c = clientRect();
    int statusHeight = 0;
    if (status_.alive()) {
        statusHeight = status_.height();
        status_.moveWindow({0, c.bottom - statusHeight, c.right, c.bottom});
        // The first pane ends 600 before the right edge but not before 400: at width 1200 it ends
        // at 600, at width 800 at 400.
        status_.setParts({std::max(helpPane0Min, c.right - helpPane1Width), -1});
    }
    // The height is held at 0 when the window is lower than its status bar.
    if (view_.alive()) view_.moveWindow({0, 0, c.right, std::max(0, c.bottom - statusHeight)});
}

void HTMLVIEWBASE::navigateTo(const std::string& target) {
    if (!view_.navigate(target)) status_.setText(1, "Fail to show " + target);
}

void MYHTML::loadFile(const std::string& name, bool navigate) {
    const std::string path = helpFilePath(name, helpCurrentDir(), plat::installedDataDir());
    if (path == path_) return;
    path_ = path;
    setText(path);
    // Cleared before reading, so after a failed read findTopic returns HelpNoText instead of
    // searching the previous page.
    text_.clear();
    std::string bytes;
    if (!plat::readWholeFile(path, bytes, helpFileMaxBytes)) {
        showOsError((plat::fileExists(path) ? "Fail to read file: " : "Fail to open file: ") + path,
                    plat::MbIconError);
    } else {
        text_ = std::move(bytes);
    }
    if (navigate) navigateTo(path);
}

int MYHTML::findTopic(const std::string& topic) {
    if (text_.empty()) return HelpNoText;
    // Removes the message of an earlier search, which would otherwise stay when this one has
    // nothing to say.
    statusBar().setText(1, "");
    const HelpTopicFound found = findHelpTopic(text_, path_, topic);
    if (!found.pane.empty()) statusBar().setText(1, found.pane);
    if (!found.target.empty()) navigateTo(found.target);
    return found.result;
}

MYHTML* openHelpView(std::unique_ptr<MYHTML>& slot, const std::string& page, bool navigate) {
    // The object outlives a window the user closed, so both the pointer and the window are
    // checked.
    if (slot == nullptr || !slot->alive()) {
        slot = std::make_unique<MYHTML>();
        plat::CreateParams p;
        p.className = HelpViewClassName;
        p.title = HelpViewTitle;
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = {0, 0, 800, 650};
        if (!slot->create(p)) {
            // Leaves the slot empty, so the next request starts afresh.
            slot.reset();
            return nullptr;
        }
        slot->show(plat::SwShow);
    } else {
        slot->show(plat::SwRestore);
        slot->setForeground();
    }
    slot->loadFile(page, navigate);
    return slot.get();
}

std::optional<HelpTarget> helpTargetOf(const plat::Window* w) {
    // Starts with `w` itself, so a control with its own help wins over the window around it.
    for (; w != nullptr; w = w->parent())
        if (const auto* own = dynamic_cast<const HelpTargetWindow*>(w)) return own->helpTarget();
    return std::nullopt;
}
