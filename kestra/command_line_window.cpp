// The message pane of the main window (see command_line_window.h).
#include "kestra/command_line_window.h"

#include <cstddef>

#include "comm/ui/name_fields.h"
#include "mainwin/service_notice.h"

CommandLineWindow::CommandLineWindow()
    : TextWindow(CommandLineLines, CommandLineCellWidth, CommandLineCellHeight, CommandLineWhite,
                 CommandLineLineLength) {}

CommandLineWindow::~CommandLineWindow() {
    windowId_.store(0);
    if (alive()) destroy();
}

bool CommandLineWindow::createDocked(plat::Window* parent, const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = CommandLineClassName;
    p.title = CommandLineTitle;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder | plat::WsVScroll | plat::WsHScroll;
    p.rect = rect;
    p.parent = parent;
    if (!create(p)) return false;
    windowId_.store(id());
    return true;
}

void CommandLineWindow::printColoured(const std::string& text, plat::Colorref colour) {
    if (!alive()) return;
    TextWindow::printLine(text.c_str(), colour, 0);
    scrollToEnd(0);
}

void CommandLineWindow::setPrintMode(int, int) {}

void CommandLineWindow::printLine(const std::string& text, int colourKind) {
    {
        std::lock_guard g(queueMutex_);
        queue_.push_back({text, colourKind});
    }
    const plat::WindowId w = windowId_.load();
    if (w != 0 && !drainPosted_.exchange(true)) plat::postMessage(w, CommandLineDrainMessage, 0, 0);
}

plat::LResult CommandLineWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == CommandLineDrainMessage) {
        drainQueue();
        return 0;
    }
    return TextWindow::windowProc(msg, wParam, lParam);
}

void CommandLineWindow::drainQueue() {
    drainPosted_.store(false);
    std::vector<QueuedLine> lines;
    {
        std::lock_guard g(queueMutex_);
        lines.swap(queue_);
    }
    const auto& colours = messageColorTable();
    for (const QueuedLine& l : lines) {
        const auto k = static_cast<size_t>(l.colourKind);
        printColoured(l.text, l.colourKind >= 0 && k < colours.size() ? colours[k] : plat::rgb(0, 0, 0));
    }
}

// Typing is the full command line's job; say once that it is not here.
void CommandLineWindow::onChar(int) {
    if (typingNoticed_) return;
    typingNoticed_ = true;
    noticeNotAvailable("KSL command line");
}
