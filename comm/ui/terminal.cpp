// Terminal and TermCom (see terminal.h).
#include "comm/ui/terminal.h"

#include <algorithm>
#include <vector>

#include "platform/gui/controls.h"
#include "toolkit/settings.h"

namespace {

enum : int {
    KeyTab = 9,
    KeyBackspace = 8,
    KeyEnter = 13,
    KeyEsc = 27,
    KeyCtrlR = 18,
    KeyCtrlV = 22,
    KeyCtrlX = 24,
};
enum : int {
    ScanHome = 0x47,
    ScanUp = 0x48,
    ScanLeft = 0x4B,
    ScanRight = 0x4D,
    ScanEnd = 0x4F,
    ScanDown = 0x50,
    ScanDelete = 0x53,
    ScanIgnored = 0x0F,
};
constexpr int MaxInput = TermHistoryLineSize - 1; // 119
constexpr size_t ClipboardChars = 120;
constexpr int CaretInsertHeight = 5;
constexpr int PrefixWidth = 3;

uint8_t attribute(int foreground) {
    return static_cast<uint8_t>(foreground & 0x0F);
}

} // namespace

Terminal::Terminal(plat::Colorref background, int slotCount, int lineLength)
    : TextWindow(slotCount, 8, 12, background, lineLength), ring_(TermDefaultRingCapacity, lineLength) {
    setPromptDefaults();
}

Terminal::~Terminal() {
    if (alive()) destroy();
}

void Terminal::setPromptDefaults() {
    prompt = std::string(1, TermPromptChar);
    promptColour = TermPromptColour;
    inputColumn = TermInputColumn;
}

bool Terminal::create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    p.style |= plat::WsVScroll | plat::WsHScroll;
    if (!plat::Window::create(p)) return false;
    recalcLayout(false);
    onReady();
    resetInput();
    return true;
}

void Terminal::loadState(const std::string& fileName, int show) {
    plat::RawFile f = openSettingsFileForRead(fileName);
    if (!f.valid()) {
        plat::Window::show(show != 0 ? plat::SwShow : plat::SwHide);
        return;
    }
    if (show != 0) {
        applySavedPlacement(f, *this);
    } else {
        plat::WindowPlacement unused;
        WindowStateFile::readPlacement(f, unused); // the window stays hidden where it is
    }
    std::vector<uint8_t> rest(static_cast<size_t>(std::max<long long>(f.size() - 44, 0)));
    if (!rest.empty() && f.readExact(rest.data(), rest.size())) history_.decode(rest);
    onReady();
    setPromptDefaults();
    resetInput();
}

void Terminal::saveState(const std::string& fileName) {
    plat::RawFile f = openSettingsFileForWrite(fileName);
    if (f.valid()) writeState(f);
}

void Terminal::writeState(plat::RawFile& f) {
    const plat::WindowPlacement wp = alive() ? placement() : storedPlacement;
    if (!WindowStateFile::writePlacement(f, wp)) return;
    const auto bytes = history_.encode();
    f.write(bytes.data(), bytes.size());
}

void Terminal::readState(plat::RawFile& f) {
    WindowStateFile::readPlacement(f, storedPlacement);
    std::vector<uint8_t> rest(TermHistoryBytes * 5);
    const long long n = f.read(rest.data(), rest.size());
    rest.resize(static_cast<size_t>(std::max<long long>(n, 0)));
    history_.decode(rest);
}

void Terminal::setPrintMode(int timer, unsigned periodMs, int capacity) {
    timerMode_ = timer != 0;
    if (timerMode_)
        setTimer(TermDrainTimer, periodMs);
    else if (alive())
        killTimer(TermDrainTimer);
    ring_.reset(capacity);
}

void Terminal::clearScreen() {
    clear();
    input_.clear();
    cursor_ = 0;
    redrawInput(1);
}

void Terminal::printLine(const char* text, plat::Colorref colour, int prefixKind) {
    ring_.push(text, colour, prefixKind);
    if (!timerMode_) plat::postMessage(id(), TermDrainMessage, 0, 0);
}

plat::LResult Terminal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == TermDrainMessage || (msg == plat::WmTimer && wParam == TermDrainTimer)) {
        drainPrintRing();
        return 0;
    }
    if (msg == plat::WmLButtonDown && clickInput(static_cast<int16_t>(plat::loWord(static_cast<plat::WParam>(lParam))),
                                                 static_cast<int16_t>(plat::hiWord(static_cast<plat::WParam>(lParam)))))
        return 0;
    return TextWindow::windowProc(msg, wParam, lParam);
}

// The prompt row is replaced by the queued lines; a new prompt row with the
// input follows them.
void Terminal::drainPrintRing() {
    ring_.drain([this](const std::vector<TermPrintRecord>& records, long lost) {
        if (!lines_.hasStore()) return;
        const bool atEnd = firstLine_ >= maxFirstLine();
        lines_.clearLine(lines_.slotOf(lines_.lineCount() - 1));
        bool reuse = true;
        auto next = [&] {
            if (!reuse) lines_.newLine();
            reuse = false;
        };
        for (const TermPrintRecord& r : records) {
            next();
            int column = 0;
            if (r.prefixKind != 2) {
                lines_.writeLast(r.prefixKind == 1 ? std::string(1, TermMarkerChar).c_str() : "   ", 0,
                                 attribute(TermPrefixColour));
                column = PrefixWidth + 1;
            }
            lines_.writeLast(r.text.c_str(), column, attribute(colorIndex(r.colour)));
        }
        if (lost > 0) {
            next();
            lines_.writeLast(termLostLine(lost).c_str(), 0, attribute(TermLostColour));
        }
        next();
        lines_.writeLast(prompt.c_str(), 0, attribute(promptColour));
        lines_.writeLast(input_.c_str(), inputColumn, attribute(TermInputColour));
        if (atEnd)
            scrollToEnd(1);
        else
            recalcLayout(true);
        placeCaret();
    });
}

// A click on the input row moves the cursor there, kept within the input.
bool Terminal::clickInput(int x, int y) {
    if (cellHeight_ <= 0 || cellWidth_ <= 0 || y < topMargin || x < leftMargin) return false;
    const int line = firstLine_ + (y - topMargin) / cellHeight_;
    if (line != lines_.lineCount() - 1) return false;
    const int column = firstColumn_ + (x - leftMargin) / cellWidth_;
    cursor_ = std::clamp(column - inputColumn, 0, static_cast<int>(input_.size()));
    placeCaret();
    return true;
}

void Terminal::redrawInput(int flag) {
    if (!lines_.hasStore()) return;
    if (flag == 0) lines_.newLine();
    rewriteLastLine(prompt.c_str(), promptColour);
    printIdx(input_.c_str(), inputColumn, TermInputColour, 0, 0, 0);
    scrollToEnd(0);
    placeCaret();
}

void Terminal::resetInput() {
    input_.clear();
    cursor_ = 0;
    history_.stopBrowsing();
    redrawInput(1);
}

void Terminal::setInput(const std::string& text) {
    input_ = text.substr(0, MaxInput);
    cursor_ = static_cast<int>(input_.size());
    redrawInput(1);
}

void Terminal::insertChar(char c) {
    if (static_cast<int>(input_.size()) > MaxInput - 1 && insertFlag != 0) return;
    if (cursor_ >= MaxInput) return;
    if (insertFlag != 0 || cursor_ >= static_cast<int>(input_.size()))
        input_.insert(static_cast<size_t>(cursor_), 1, c);
    else
        input_[static_cast<size_t>(cursor_)] = c;
    if (static_cast<int>(input_.size()) > MaxInput) input_.resize(MaxInput);
    ++cursor_;
    redrawInput(1);
}

void Terminal::onChar(int code) {
    if (!inputEnabled) return;
    if (rawKeys) {
        onRawKey(code);
        return;
    }
    switch (code) {
    case KeyTab:
        onTab();
        return;
    case KeyCtrlX:
        return; // nothing is selected in the input row
    case KeyCtrlR: {
        std::string found;
        if (history_.search(input_, found)) setInput(found);
        return;
    }
    case KeyEsc:
        resetInput();
        return;
    case KeyBackspace:
        if (cursor_ > 0) {
            input_.erase(static_cast<size_t>(--cursor_), 1);
            redrawInput(1);
        }
        return;
    case KeyEnter: {
        rewriteLastLine(prompt.c_str(), promptColour);
        printIdx(input_.c_str(), inputColumn, TermEchoColour, 0, 0, 0);
        onCommandLine();
        history_.add(input_);
        input_.clear();
        cursor_ = 0;
        redrawInput(0);
        return;
    }
    case KeyCtrlV: {
        const std::string text = plat::clipboardText().substr(0, ClipboardChars);
        for (char c : text)
            if (static_cast<unsigned char>(c) >= ' ') onChar(static_cast<unsigned char>(c));
        return;
    }
    default:
        break;
    }
    if (code < ' ' || code > 0xFF) {
        onControlChar(code);
        return;
    }
    insertChar(static_cast<char>(code));
}

void Terminal::onExtKey(int scanCode) {
    if (rawKeys) {
        onRawKey(scanCode | 0x8000);
        return;
    }
    const int size = static_cast<int>(input_.size());
    std::string entry;
    switch (scanCode) {
    case ScanLeft:
        cursor_ = std::max(cursor_ - 1, 0);
        break;
    case ScanRight:
        cursor_ = std::min(cursor_ + 1, size);
        break;
    case ScanHome:
        cursor_ = 0;
        break;
    case ScanEnd:
        cursor_ = size;
        break;
    case ScanUp:
        if (history_.up(entry)) setInput(entry);
        return;
    case ScanDown:
        if (history_.down(entry)) setInput(entry);
        return;
    case ScanDelete:
        if (cursor_ < size) input_.erase(static_cast<size_t>(cursor_), 1);
        redrawInput(1);
        return;
    case ScanIgnored:
    default:
        return;
    }
    placeCaret();
}

void Terminal::onFocus() {
    activate();
}

void Terminal::createCaret(int) {
    if (!caretEnabled || !alive()) return;
    plat::Window::createCaret(cellWidth_, insertFlag != 0 ? CaretInsertHeight : cellHeight_);
    placeCaret();
    plat::Window::showCaret();
}

int Terminal::placeCaret() {
    if (!caretEnabled || !alive()) return 0;
    const int column = inputColumn + cursor_;
    const int line = lines_.lineCount() - 1;
    const bool visible =
        column >= firstColumn_ && column < firstColumn_ + visibleColumns_ && lineVisible(line);
    const int x = visible ? cellX(column) : cellX(firstColumn_) - cellWidth_;
    const int y = cellY(line) + (insertFlag != 0 ? cellHeight_ - CaretInsertHeight : 0);
    plat::Window::setCaretPos(x, y);
    return 1;
}

// ---- TermCom ----------------------------------------------------------------------------------

TermCom::TermCom(plat::Colorref background, int slotCount, int lineLength, int tableCapacity)
    : Terminal(background, slotCount, lineLength), con_(tableCapacity) {}

void TermCom::onCommandLine() {
    executing_ = input_;
    con_.execute(
        executing_, *this, [this](int id) { runCommand(id); },
        [this](std::string_view line) { onHashLine(std::string(line)); });
}

void TermCom::listHelp(int first, int end) {
    con_.listHelp(*this, first, end);
}

void TermCom::showHelp() {
    printHelp();
    redrawInput(0);
}

void TermCom::typeCommand(const std::string& text) {
    for (char c : text)
        onChar(static_cast<unsigned char>(c));
    onChar(KeyEnter);
    invalidate(false);
}
