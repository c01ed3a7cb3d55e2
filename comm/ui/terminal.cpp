// Terminal and TermCom (see terminal.h).
#include "comm/ui/terminal.h"

#include <algorithm>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/keys.h"
#include "platform/sys/log.h"
#include "toolkit/settings.h"

namespace {

// Character codes as onChar receives them. A control letter has its place in the alphabet as its
// code, so Ctrl+R is 18 and Ctrl+X is 24.
enum : int {
    KeyTab = 9,
    KeyBackspace = 8,
    KeyEnter = 13,
    KeyEsc = 27,
    KeyCtrlR = 18,
    KeyCtrlV = 22,
    KeyCtrlX = 24,
    KeyDel = 127, // the character some keyboards send with the Delete key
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
// setInput cuts to this length and insertChar refuses to grow past it, so input_ stays within what
// one history line holds.
constexpr int MaxInput = TermHistoryLineSize - 1; // 119
// pasteInput cuts the clipboard text to this length before it filters, so line breaks and other
// skipped characters count towards it.
constexpr size_t ClipboardChars = 120;
// Used by both createCaret and placeCaret: the height of the insert caret and its offset from the
// top of the cell must agree.
constexpr int CaretInsertHeight = 5;
// The prefix fills columns 0 to 2 and column 3 stays blank, so the text of a prefixed line starts
// in column 4.
constexpr int PrefixWidth = 3;
// The placement and the largest history the reader takes: 50 lines of up to
// 499 bytes and a remainder below 50 (term_core's decode).
constexpr long long TermStateMaxBytes =
    static_cast<long long>(WindowStateFile::PlacementSize) + TermHistoryLines * 500 - 1;
constexpr const char* TerminalTag = "terminal";

uint8_t attribute(int foreground) {
    return static_cast<uint8_t>(foreground & 0x0F);
}

} // namespace

// During construction this call reaches Terminal's own setPromptDefaults, not an override in a
// derived class. loadState calls it again, and by then an override does take effect.
Terminal::Terminal(plat::Colorref background, int slotCount, int lineLength)
    : TextWindow(slotCount, 8, 12, background, lineLength), ring_(TermDefaultRingCapacity, lineLength) {
    setPromptDefaults();
}

// The window is destroyed while Terminal's members still exist, so messages handled on the way
// find them intact. Overrides of derived classes no longer run at this point.
Terminal::~Terminal() {
    if (alive()) destroy();
}

void Terminal::setPromptDefaults() {
    prompt = std::string(1, TermPromptChar);
    promptColour = TermPromptColour;
    inputColumn = TermInputColumn;
}

// Nothing is set up when the window can't be created. resetInput comes after onReady because it
// rewrites the last line as the prompt row.
bool Terminal::create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    p.style |= plat::WsVScroll | plat::WsHScroll;
    if (!plat::Window::create(p)) return false;
    recalcLayout(false);
    onReady();
    resetInput();
    return true;
}

// onReady runs here as well as in create, so an override must stand being run twice on one window.
// The early return for an absent or oversized file skips it and leaves prompt and input alone.
bool Terminal::loadState(const std::string& fileName, int show) {
    plat::RawFile f = openSettingsFileForRead(fileName);
    // A file that could not be opened counts as -1 bytes and takes the same exit as an oversized
    // one, but without the log line. The size is checked before it decides how much memory is
    // allocated.
    const long long size = f.valid() ? f.size() : -1;
    if (size < 0 || size > TermStateMaxBytes) {
        if (size > TermStateMaxBytes)
            logWarn(TerminalTag, "%s: %lld bytes, more than a terminal state file holds; not read",
                    fileName.c_str(), size);
        plat::Window::show(show != 0 ? plat::SwShow : plat::SwHide);
        return false;
    }
    bool read = false;
    SettingsFaults faults;
    if (show != 0) {
        read = applySavedPlacement(f, *this, &faults);
    } else {
        // The placement is read even though it is not applied, because the history follows it in
        // the file.
        plat::WindowPlacement unused;
        read = WindowStateFile::readPlacement(f, unused, &faults); // the window stays hidden where it is
    }
    // Everything behind the 44 bytes of the placement: a file of 1044 bytes leaves 1000. The lower
    // bound of 0 keeps a shorter file from turning into a huge unsigned size. With nothing left,
    // the history stays as it is and the placement alone decides the result.
    std::vector<uint8_t> rest(static_cast<size_t>(std::max<long long>(size - 44, 0)));
    if (read && !rest.empty()) {
        read = f.readExact(rest.data(), rest.size()) && history_.decode(rest, &faults);
        if (!read) noteSettingsFault(&faults, "command history");
    }
    reportSettingsFaults(settingsFilePath(fileName), faults);
    onReady();
    setPromptDefaults();
    resetInput();
    return read;
}

void Terminal::saveState(const std::string& fileName) {
    plat::RawFile f = openSettingsFileForWrite(fileName);
    if (!f.valid()) return;
    writeState(f);
    f.close();
}

void Terminal::writeState(plat::RawFile& f) {
    // A window that is not open writes back the placement readState stored, so saving does not
    // lose it.
    const plat::WindowPlacement wp = alive() ? placement() : storedPlacement;
    if (!WindowStateFile::writePlacement(f, wp)) return;
    const auto bytes = history_.encode();
    f.write(bytes.data(), bytes.size());
}

// Only fills storedPlacement and the history; the window is neither moved nor redrawn. A failed
// read counts as zero bytes, and an empty remainder is not reported as a fault.
void Terminal::readState(plat::RawFile& f) {
    WindowStateFile::readPlacement(f, storedPlacement, stateFaults_);
    std::vector<uint8_t> rest(TermHistoryBytes * 5);
    const long long n = f.read(rest.data(), rest.size());
    rest.resize(static_cast<size_t>(std::max<long long>(n, 0)));
    if (!history_.decode(rest, stateFaults_) && !rest.empty())
        noteSettingsFault(stateFaults_, "command history");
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

// The record is in the ring before the flag is tested, so a line that finds a post pending is
// there when that post is handled. If posting fails, the flag is taken back and the next line
// tries again.
void Terminal::printLine(const char* text, plat::Colorref colour, int prefixKind) {
    ring_.push(text, colour, prefixKind);
    // One post drains the whole ring: later lines ride on a post still pending.
    if (!timerMode_ && !drainPosted_.exchange(true) && !plat::postMessage(id(), TermDrainMessage, 0, 0))
        drainPosted_.store(false);
}

plat::LResult Terminal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == TermDrainMessage || (msg == plat::WmTimer && wParam == TermDrainTimer)) {
        drainPrintRing();
        return 0;
    }
    switch (msg) {
    case plat::WmKeyDown:
    case plat::WmKeyUp:
        // The left Shift key (Qt reports both as the left one).
        if (wParam == plat::VkShift && plat::scanCodeOf(lParam) == plat::ScanLeftShift) {
            // Auto-repeat of a held Shift key is filtered out by the repeat bit, so only the first
            // press can set the selection start.
            if (msg == plat::WmKeyUp)
                shiftHeld_ = false;
            else if ((static_cast<uint32_t>(lParam) & plat::KeyRepeatBit) == 0)
                onShiftDown();
        }
        break;
    case plat::WmKillFocus:
        // The key-up goes to another window once the focus is lost. If the flag stayed set, later
        // cursor moves would go on selecting.
        shiftHeld_ = false;
        break;
    case plat::WmLButtonDown: {
        // The halves are signed: 0xFFFF means -1 here, not 65535.
        const int x = static_cast<int16_t>(plat::loWord(static_cast<plat::WParam>(lParam)));
        const int y = static_cast<int16_t>(plat::hiWord(static_cast<plat::WParam>(lParam)));
        // MkShift in the message also covers a Shift key that went down before this window had the
        // focus, which shiftHeld_ doesn't know about.
        if (clickInput(x, y, shiftHeld_ || (wParam & plat::MkShift) != 0)) return 0;
        // A click elsewhere starts a selection of the window's text instead.
        dropSelection();
        break;
    }
    default:
        break;
    }
    return TextWindow::windowProc(msg, wParam, lParam);
}

// The prompt row is replaced by the queued lines; a new prompt row with the
// input follows them.
void Terminal::drainPrintRing() {
    // Cleared before the ring is emptied. If it were cleared afterwards, a line pushed during the
    // drain could find the flag set and wait for a post already used up.
    drainPosted_.store(false);
    ring_.drain([this](const std::vector<TermPrintRecord>& records, long lost) {
        if (!lines_.hasStore()) return;
        // Taken before any line is added: a window showing the end follows the new output, while
        // one scrolled back is not pulled down.
        const bool atEnd = firstLine_ >= maxFirstLine();
        lines_.clearLine(lines_.slotOf(lines_.lineCount() - 1));
        // The first call of next() writes into the old prompt row and later calls open a new one.
        // Two records therefore take the old row and one new row, the prompt takes another, and no
        // blank row is left between.
        bool reuse = true;
        auto next = [&] {
            if (!reuse) lines_.newLine();
            reuse = false;
        };
        for (const TermPrintRecord& r : records) {
            next();
            int column = 0;
            // Kind 2 is plain text from column 0. Kind 1 puts the marker in front, and other
            // values put blanks there so that their text lines up with marked lines.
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
        selectionShown_ = false; // the old input row is output now
        if (atEnd)
            scrollToEnd(1);
        else
            recalcLayout(true);
        showSelection();
        placeCaret();
    });
}

// A click on the input row moves the cursor there, kept within the input;
// with Shift held it extends the selection.
bool Terminal::clickInput(int x, int y, bool shift) {
    // The cell sizes are tested first because the lines below divide by them.
    if (cellHeight_ <= 0 || cellWidth_ <= 0 || y < topMargin || x < leftMargin) return false;
    const int line = firstLine_ + (y - topMargin) / cellHeight_;
    if (line != lines_.lineCount() - 1) return false;
    const int column = firstColumn_ + (x - leftMargin) / cellWidth_;
    // moveCursor takes the Shift state from shiftHeld_, so the click's state is lent to it for one
    // call and the key's own state put back.
    const bool held = shiftHeld_;
    shiftHeld_ = shift;
    // With 8-pixel cells, an unscrolled window and the input in column 2, a click 43 pixels right
    // of the margin hits column 5 and so position 3. A click on the prompt gives a negative
    // position, which moveCursor turns into 0.
    moveCursor(column - inputColumn);
    shiftHeld_ = held;
    return true;
}

// ---- shift selection of the input -------------------------------------------------------------

std::string Terminal::selectedInput() const {
    if (!hasSelection()) return {};
    const auto [first, end] = std::minmax(selectionStart_, cursor_);
    return input_.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
}

void Terminal::onShiftDown() {
    shiftHeld_ = true;
    if (hasSelection()) return; // pressed again: the selection grows from its start
    // Start and cursor are equal now, which hasSelection counts as no selection until the cursor
    // moves.
    selecting_ = true;
    selectionStart_ = cursor_;
}

void Terminal::moveCursor(int position) {
    const int before = cursor_;
    // Callers may pass positions outside the input, such as -1 from the Left key at the start; the
    // limit is applied here.
    cursor_ = std::clamp(position, 0, static_cast<int>(input_.size()));
    if (!shiftHeld_) {
        dropSelection();
    } else {
        if (!selecting_) {
            // An edit since Shift went down dropped the start: it is here now.
            selecting_ = true;
            // The start is where the cursor stood before this move. Going from 5 to 4 selects one
            // character; starting from the new position would select none.
            selectionStart_ = before;
        }
        showSelection();
    }
    placeCaret();
}

bool Terminal::deleteSelection() {
    const bool had = hasSelection();
    if (had) {
        // first and end are references to the two members, so cursor_ may change only after erase
        // has used them. With "abcdef", start 4 and cursor 1, three characters go, "aef" is left
        // and the cursor stays at 1.
        const auto [first, end] = std::minmax(selectionStart_, cursor_);
        input_.erase(static_cast<size_t>(first), static_cast<size_t>(end - first));
        cursor_ = first;
    }
    // Needed even when nothing was selected. Shift pressed to type a capital at position 3 sets
    // the start to 3; if it were kept, the letter would count as selected once the cursor is at 4,
    // and the next one would replace it.
    dropSelection();
    return had;
}

void Terminal::dropSelection() {
    selecting_ = false;
    // The highlight is removed only if showSelection made it, so text the user marked elsewhere
    // with the mouse stays marked.
    if (selectionShown_ && lines_.hasStore()) lines_.removeHighlight();
    selectionShown_ = false;
}

// The selected cells are marked as the window marks a dragged selection, so
// Ctrl+C copies them as it copies any selected text.
void Terminal::showSelection() {
    if (!lines_.hasStore()) return;
    if (selectionShown_) lines_.removeHighlight();
    selectionShown_ = false;
    if (!hasSelection()) return;
    const auto [first, end] = std::minmax(selectionStart_, cursor_);
    const int line = lines_.lineCount() - 1;
    // end lies one past the selection, but dragTo takes the last marked cell. With the input in
    // column 2, positions 1 up to 4 mark columns 3 to 5.
    const int last = std::min(inputColumn + end - 1, lines_.lineLength() - 1);
    if (inputColumn + first > last) return;
    lines_.beginDrag({inputColumn + first, line});
    lines_.dragTo({last, line});
    selectionShown_ = true;
}

// Flag 0 opens a new row and leaves the old one as output; other values rewrite the present row.
// input_ and cursor_ are only read.
void Terminal::redrawInput(int flag) {
    if (!lines_.hasStore()) return;
    if (flag == 0) lines_.newLine();
    rewriteLastLine(prompt.c_str(), promptColour);
    printIdx(input_.c_str(), inputColumn, TermInputColour, 0, 0, 0);
    scrollToEnd(0);
    selectionShown_ = false; // the row was written afresh
    showSelection();
    placeCaret();
}

// Ends history browsing too, which setInput does not: setInput shows the entries found by Up and
// Down, and the next key press goes on from there.
void Terminal::resetInput() {
    dropSelection();
    input_.clear();
    cursor_ = 0;
    history_.stopBrowsing();
    redrawInput(1);
}

void Terminal::setInput(const std::string& text) {
    dropSelection();
    input_ = text.substr(0, MaxInput);
    cursor_ = static_cast<int>(input_.size());
    redrawInput(1);
}

void Terminal::insertChar(char c) {
    // A full line refuses characters only in insert mode. In overwrite mode a character can still
    // replace another, until the cursor reaches 119.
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
        // Without a selection, Ctrl+X leaves the switch and ends up in onControlChar.
        if (!hasSelection()) break; // a control character like any other
        plat::setClipboardText(selectedInput());
        deleteSelection();
        redrawInput(1);
        return;
    case KeyCtrlR: {
        std::string found;
        if (history_.search(input_, found)) setInput(found);
        return;
    }
    case KeyEsc:
        resetInput();
        return;
    case KeyBackspace:
        // Backspace removes the one character before the cursor even when more is selected; the
        // selection is merely dropped.
        dropSelection();
        if (cursor_ > 0) {
            input_.erase(static_cast<size_t>(--cursor_), 1);
            redrawInput(1);
        }
        return;
    case KeyEnter:
        submitInput();
        return;
    case KeyCtrlV:
        pasteInput();
        return;
    default:
        break;
    }
    if (code < ' ' || code == KeyDel || code > 0xFF) {
        onControlChar(code);
        return;
    }
    if (static_cast<int>(input_.size()) > MaxInput - 1 && insertFlag != 0) return;
    deleteSelection();
    insertChar(static_cast<char>(code));
}

// The line is echoed before it runs, so output the command writes comes below it. input_ must stay
// filled until onCommandLine and history_.add have read it; only then is it cleared and a new
// prompt row opened.
void Terminal::submitInput() {
    dropSelection();
    rewriteLastLine(prompt.c_str(), promptColour);
    printIdx(input_.c_str(), inputColumn, TermEchoColour, 0, 0, 0);
    onCommandLine();
    history_.add(input_);
    input_.clear();
    cursor_ = 0;
    redrawInput(0);
}

void Terminal::pasteInput() {
    // Redrawn at once because the loop below may type nothing, and the row would then still show
    // the removed text.
    if (deleteSelection()) redrawInput(1);
    // Line breaks and other control characters of the clipboard are not
    // typed: a pasted line never runs by itself.
    const std::string text = plat::clipboardText().substr(0, ClipboardChars);
    for (char c : text)
        if (static_cast<unsigned char>(c) >= ' ' && c != KeyDel) onChar(static_cast<unsigned char>(c));
}

void Terminal::onExtKey(int scanCode) {
    if (rawKeys) {
        // The added bit tells scan codes from characters in onRawKey: the letter H arrives as
        // 0x48, the Up key as 0x8048.
        onRawKey(scanCode | 0x8000);
        return;
    }
    const int size = static_cast<int>(input_.size());
    std::string entry;
    switch (scanCode) {
    case ScanLeft:
        moveCursor(cursor_ - 1);
        return;
    case ScanRight:
        moveCursor(cursor_ + 1);
        return;
    case ScanHome:
        moveCursor(0);
        return;
    case ScanEnd:
        moveCursor(size);
        return;
    case ScanUp:
        if (history_.up(entry)) setInput(entry);
        return;
    case ScanDown:
        if (history_.down(entry)) setInput(entry);
        return;
    case ScanDelete:
        // The character at the cursor goes only when there was no selection to delete; at the end
        // of the input nothing is removed.
        if (!deleteSelection() && cursor_ < size) input_.erase(static_cast<size_t>(cursor_), 1);
        redrawInput(1);
        return;
    case ScanIgnored:
    default:
        return;
    }
}

void Terminal::onFocus() {
    activate();
}

void Terminal::createCaret(int) {
    if (!caretEnabled || !alive()) return;
    // Insert mode shows a low bar, overwrite mode a block covering the whole cell.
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
    // A caret out of view is parked one cell left of the first visible column instead of being
    // hidden.
    const int x = visible ? cellX(column) : cellX(firstColumn_) - cellWidth_;
    // In insert mode the bar sits at the bottom of the cell: with cells 12 high it starts 7 pixels
    // down.
    const int y = cellY(line) + (insertFlag != 0 ? cellHeight_ - CaretInsertHeight : 0);
    plat::Window::setCaretPos(x, y);
    return 1;
}

// ---- TermCom ----------------------------------------------------------------------------------

TermCom::TermCom(plat::Colorref background, int slotCount, int lineLength, int tableCapacity)
    : Terminal(background, slotCount, lineLength), con_(tableCapacity) {}

void TermCom::onCommandLine() {
    // A copy, so that a command which clears or replaces input_, as clearScreen does, doesn't
    // change the line while it is being run.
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
    // The typed command runs alone: what the input held goes first.
    if (!input_.empty() || cursor_ != 0) {
        dropSelection();
        input_.clear();
        cursor_ = 0;
        redrawInput(1);
    }
    for (char c : text)
        onChar(static_cast<unsigned char>(c));
    // Enter takes the path of a real key press, so the command has been echoed, run and added to
    // the history when this returns. With inputEnabled off, neither the text nor the Enter has an
    // effect.
    onChar(KeyEnter);
    invalidate(false);
}
