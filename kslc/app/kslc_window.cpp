// The compiler program's window and program object (see kslc_window.h).
#include "kslc/app/kslc_window.h"

#include "kslc/core/comfile.h"
#include "mainwin/help_topic.h"
#include "toolkit/os_error.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/gui/keys.h"
#include "platform/gui/message_filter.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/save_pass.h"
#include "toolkit/settings.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int KslcWindowLines = 1000;
constexpr int KslcLineLength = 140;
constexpr plat::Colorref KslcRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref KslcDarkBlue = plat::rgb(0, 0, 100);
constexpr plat::Colorref KslcDarkRed = plat::rgb(100, 0, 0);
constexpr plat::Colorref KslcPurple = plat::rgb(100, 0, 100);
constexpr uint32_t KslcClassDblClks = 0x8; // double clicks reach the window: they jump to the source

// Colours of the compiler core (Windows values) to the window's.
plat::Colorref kslcColour(uint32_t c) {
    // The red part is the lowest byte: 0x0000FF gives rgb(255, 0, 0) and 0x640000 gives rgb(0, 0,
    // 100).
    return plat::rgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Splits at each newline and drops one carriage return before it. Empty lines inside the text are
// kept, but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b". Empty text gives no
// lines.
std::vector<std::string> kslcSplitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find('\n', at);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(at, e - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        at = e + 1;
    }
    return out;
}

// Pads but does not cut: text already at or past the column keeps its length and pushes the next
// field to the right.
std::string kslcPad(std::string s, size_t column) {
    if (s.size() < column) s.resize(column, ' ');
    return s;
}

// The message filter set in run() captures nothing and finds the program object through this
// pointer. The destructor sets it back to null.
KslcApp* kslcApp = nullptr;

// Carries the compiler core's output and questions to the window. It holds a reference, so the
// window must outlive it; compile() and report() each make one on the stack.
struct KslcHost : KslRunHost {
    KslcWindow& w;
    explicit KslcHost(KslcWindow& window) : w(window) {}
    void line(const std::string& text, uint32_t colour) override {
        w.printColoured(text, kslcColour(colour));
    }
    // Progress overwrites the last line of the window. On stderr a printed line cannot be
    // replaced, so progress is left out there.
    void progress(const std::string& text) override {
        if (!w.toStderr) w.rewriteLastLine(text.c_str(), w.colorIndex(KslcDarkBlue));
    }
    bool ask(const std::string& text, const std::string& caption) override {
        plat::userPrompt().beep();
        return plat::userPrompt().messageBox(
                   text, caption, plat::MbYesNo | plat::MbTopmost | plat::MbUserIcon) == plat::IdYes;
    }
    void inform(const std::string& text, const std::string& caption) override {
        plat::userPrompt().messageBox(text, caption, plat::MbOk | plat::MbTopmost);
    }
};

} // namespace

// ---- the window ----------------------------------------------------------------------------

KslcWindow::KslcWindow() : TextWindow(KslcWindowLines, 8, 12, KslcBackground, KslcLineLength) {}

// onClose may have destroyed the window already, hence the alive() test.
KslcWindow::~KslcWindow() {
    if (alive()) destroy();
}

bool KslcWindow::createMain() {
    initToolkit();
    {
        // Looking the class up and registering it happen under one lock, so two threads cannot
        // both find it missing and register it twice.
        std::lock_guard lock(windowClassLock());
        if (!plat::findWindowClass(KslcWindowClass)) {
            plat::WindowClass wc;
            wc.name = KslcWindowClass;
            wc.style = KslcClassDblClks;
            wc.hasBackground = true;
            wc.background = plat::solidBrush(KslcBackground);
            wc.icon = "104";
            wc.cursor = "arrow";
            plat::registerWindowClass(wc);
        }
    }
    plat::CreateParams p;
    p.className = KslcWindowClass;
    p.title = KslCompilerTitle;
    p.style = plat::WsOverlappedWindow | plat::WsVScroll | plat::WsHScroll;
    p.rect = {20, 20, 600, 380};
    if (!create(p)) return false;
    editorEvent.open(KslcEditorEvent, true);
    return true;
}

// Returns true when the message is used up here. Every thread message is; of the window messages
// only F12 and F1 are, and only with the exact key data expected, F12 also needing a caller to
// pass it to.
bool KslcWindow::filterMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam, int senderPid,
                               bool threadMessage) {
    if (threadMessage) {
        // Only the caller may close us; everything else is dropped.
        if (msg == ChildCloseMessage && threadId != 0 && senderPid == threadId && alive())
            plat::postMessage(id(), plat::WmClose, 0, 0);
        return true;
    }
    if (msg == plat::WmKeyDown && wParam == plat::VkF12 && lParam == KslcStopKeyData && threadId != 0) {
        plat::postThreadMessage(static_cast<int>(threadId), plat::WmKeyDown, static_cast<int64_t>(wParam),
                                lParam);
        return true;
    }
    if (msg == plat::WmKeyDown && wParam == plat::VkF1 && lParam == HelpKeyData) {
        if (openHelpView(help_, HelpCompilerPage, true) == nullptr)
            showOsError(HelpOpenFailText, plat::MbIconError);
        return true;
    }
    return false;
}

void KslcWindow::printColoured(const std::string& text, plat::Colorref colour) {
    if (toStderr) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (!alive()) return;
    TextWindow::printLine(text.c_str(), colour, 0);
    scrollToEnd(0);
}

// Prints the log line by line, choosing the colour by its marker: "@@" with a two-character file
// tag for an error with a source place, a single "@" for other red lines. A line starting with
// "@@" but shorter than four characters is treated as a single "@" line.
void KslcWindow::printLog(const std::string& text, bool warnings) {
    for (const std::string& line : kslcSplitLines(text)) {
        if (toStderr) {
            // As the window shows it: an error line's file tag stays unseen.
            const bool error = line.rfind("@@", 0) == 0 && line.size() >= 4;
            // The temporary strings live until the whole fprintf call has ended, so their c_str()
            // pointers are still valid when it reads them.
            std::fprintf(stderr, "%s\n",
                         error                     ? ("    " + line.substr(4)).c_str()
                         : line.rfind("@", 0) == 0 ? line.substr(1).c_str()
                                                   : line.c_str());
            continue;
        }
        if (line.rfind("@@", 0) == 0 && line.size() >= 4) {
            // The file tag stays in the line, drawn in the background colour.
            print(" ", 0, background(), background(), 1, 0);
            // For "@@05LINE 12" this puts "@05" in columns 1 to 3 and the next print puts the text
            // from column 4. The row then reads " @05LINE 12", which is the layout kslcIsErrorLine
            // looks for, so changing these columns breaks the jump to the source.
            print(line.substr(1, 3).c_str(), 1, background(), background(), 0, 0);
            print(line.substr(4).c_str(), 4, KslcRed, background(), 0, 0);
        } else if (line.rfind("@", 0) == 0) {
            print(line.substr(1).c_str(), 0, KslcRed, background(), 1, 0);
        } else if (line.find("!!!PREPROC: ") != std::string::npos) {
            print(line.c_str(), 0, KslcPurple, background(), 1, 0);
        } else {
            print(line.c_str(), 0, warnings ? KslcDarkRed : KslcDarkBlue, background(), 1, 0);
        }
    }
    scrollToEnd(0);
}

namespace {
// Tests a row as printLog lays it out: "@" in column 1, the file tag in 2 and 3, "LINE" in 4 to 7.
// Requiring more than 8 characters also makes the number that selectLine reads from column 8 lie
// inside the text.
bool kslcIsErrorLine(const std::string& t) {
    return t.size() > 8 && t[1] == '@' && t.compare(4, 4, "LINE") == 0;
}
} // namespace

// Highlights the first error row and scrolls it to about the middle: with 20 visible rows, row 30
// scrolls to 20 and row 4 to 0. It does not go through selectLine, so no source line is posted to
// the caller or the editor.
void KslcWindow::selectFirstError() {
    for (int l = 0; l < lines_.lineCount(); ++l) {
        if (kslcIsErrorLine(lines_.lineText(l))) {
            lines_.removeHighlight();
            lines_.beginDrag({0, l});
            lines_.dragTo({lineLength() - 1, l});
            selected_ = l;
            scrollLinesTo(std::max(0, l - visibleRows() / 2));
            redrawRows();
            return;
        }
    }
}

// Both report() and selectLine() call this; the flag makes sure the caller is told at most once
// per window.
void KslcWindow::sendDone() {
    if (doneSent) return;
    doneSent = true;
    if (threadId != 0) plat::postThreadMessage(static_cast<int>(threadId), CompileDoneMessage, 0, 0);
}

// Highlights the row and, if it is an error row, posts its source place to the caller or else to
// the running editor. With neither there, only a jump starts an editor. Rows outside the text are
// ignored, so callers may pass a computed row unchecked.
void KslcWindow::selectLine(int line, bool jump) {
    if (line < 0 || line >= lines_.lineCount()) return;
    lines_.removeHighlight();
    lines_.beginDrag({0, line});
    lines_.dragTo({lineLength() - 1, line});
    selected_ = line;
    redrawRows();
    // Comes before the source line is posted, so the caller gets the done message first.
    sendDone();
    const std::string t = lines_.lineText(line);
    if (!kslcIsErrorLine(t)) return;
    if (jump && threadId == 0 && editor.process.load() == 0) startEditor();
    // The tag is read as a decimal number, so "05" gives 5; a tag that does not start with a
    // number gives 0.
    const int file = std::atoi(t.substr(2, 2).c_str());
    const long number = std::atol(t.c_str() + 8);
    // The slave goes into bits 24 and up, the file number into the low word, and the top bit is
    // set when the place is only to be shown and not jumped to. Slave 2 and file 5 give 0x02010005
    // for a jump and 0x82010005 otherwise. The sum is made in 64 bits so that the top bit does not
    // turn it negative.
    const int64_t wParam =
        (static_cast<int64_t>(slave & 0xFF) << 24) + 0x10000 + file + (jump ? 0 : 0x80000000LL);
    if (threadId != 0)
        plat::postThreadMessage(static_cast<int>(threadId), SourceLineMessage, wParam, number);
    else if (editor.process.load() != 0)
        plat::postThreadMessage(editor.threadId, SourceLineMessage, wParam, number);
}

// Starts the editor named in the settings, or "zedit" when that entry is missing or empty, and
// waits for its event so that selectLine can post to it afterwards.
void KslcWindow::startEditor() {
    std::string program;
    if (!readSetting("Environment", KslcEditorSetting, program) || program.empty()) program = "zedit";
    const std::vector<std::string> args = {program, "-o", base + ".fst"};
    // Reset before the start, so that a signal left from an earlier editor cannot end the wait
    // below too soon.
    editorEvent.reset();
    if (runProgramArgv(args, program + " -o " + base + ".fst", workDir.c_str(), editor, KslcEditorNotify) ==
        0)
        return;
    editorEvent.wait(editorStartWaitMs);
    // Leaves the event signalled whether the editor answered or the wait ran out.
    editorEvent.set();
}

void KslcWindow::onChar(int code) {
    switch (code) {
    case 'l': {
        // The listing is added once, and only after a compile that ran to its end. Pressing the
        // key earlier leaves the flag clear, so it works later.
        if (listingShown_ || !ranToEnd) return;
        listingShown_ = true;
        std::string text;
        if (plat::readWholeFile(workDir + "/" + base + ".lst", text, 64u << 20))
            for (const auto& l : kslcSplitLines(text))
                printColoured(l, KslcDarkBlue);
        return;
    }
    case 's':
        listStates();
        return;
    case 'u':
        showUserMemory();
        return;
    case 'v':
        listUserVariables();
        return;
    default:
        return;
    }
}

void KslcWindow::listStates() {
    // db is null until compile() has set it, and a negative slave cannot be used as an index into
    // the tables.
    if (!db || slave < 0) return;
    int count = 0;
    const XnrState* states = db->stateTable(static_cast<int>(slave), count);
    long n = 0;
    for (int k = 0; states && k < count; ++k) {
        // Slots without a name are skipped and not counted, but the printed number is the table
        // index k, so the numbers can have gaps.
        if (!states[k].name[0]) continue;
        int32_t value = 0;
        db->stateEntry(static_cast<int>(slave), k, value);
        char tail[32];
        std::snprintf(tail, sizeof tail, "%02x  %02x", static_cast<unsigned>(states[k].kind) & 0xFF,
                      static_cast<unsigned>(states[k].attribute));
        // The index starts the row, the name begins at column 6, the value at 25 and the two hex
        // fields at 31, as long as no field is too long for its column.
        std::string row =
            kslcPad(kslcPad(kslcPad(" " + std::to_string(k), 6) + states[k].name, 25) + std::to_string(value),
                    31) +
            tail;
        printColoured(row, KslcDarkBlue);
        ++n;
    }
    char buf[120];
    std::snprintf(buf, sizeof buf, "Number of states in slave %ld (%s) is: %ld", slave,
                  db->slaves[slave].name, n);
    printColoured(buf, KslcDarkBlue);
}

// Needs no database: it lists the variables compile() copied into the window. Without any, just
// the closing line with a count of 0 appears.
void KslcWindow::listUserVariables() {
    long n = 0;
    for (const auto& v : userVariables) {
        char tail[48];
        std::snprintf(tail, sizeof tail, "%08lx  %02x %d", static_cast<unsigned long>(v.address), v.sizeCode,
                      static_cast<int>(v.length));
        printColoured(kslcPad(kslcPad(" " + std::to_string(++n), 5) + v.name, 26) + tail, KslcDarkBlue);
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "Number of %s variables in slave %ld is: %ld", "User", slave, n);
    printColoured(buf, KslcDarkBlue);
}

// Prints the number of user variables by size, then a map with one dot for each 16-bit word of the
// user area, coloured by what uses it. The area comes from the variable USER_VAR_ARRAY; if that is
// not found the total is 0 and no map is drawn. The map is limited to 1 << 20 words.
void KslcWindow::showUserMemory() {
    if (!db || slave < 0) return;
    const bool wide = db->wordAddressed[static_cast<size_t>(slave)] != 0;
    uint32_t first = 0;
    long total = 0; // 16-bit words of the area
    int count = 0;
    const XnrVariable* vars = db->varTable(static_cast<int>(slave), count);
    for (int k = 0; vars && k < count; ++k)
        if (std::string_view(vars[k].name) == "USER_VAR_ARRAY") {
            first = vars[k].address & 0xFFFFFF;
            // A stride below 1 counts as 1, and an element step is two 16-bit words unless the
            // slave is word addressed: length 100 with stride 1 gives 200 words, or 100 when wide.
            total = static_cast<long>(vars[k].length) * std::max<int>(vars[k].stride, 1) * (wide ? 1 : 2);
        }
    // What uses each 16-bit word: 0 free, 1 16-bit, 2 32-bit, 3 64-bit.
    std::vector<int> cells(static_cast<size_t>(std::clamp<long>(total, 0, 1 << 20)), 0);
    long c16 = 0, c32 = 0, c64 = 0, used = 0;
    for (const auto& v : userVariables) {
        const long len = static_cast<long>(std::max<uint32_t>(v.length, 1));
        // Kind 1 takes one word, kinds 8 and 9 take four, and all others two. An array counts as
        // one variable but with all its words: three 32-bit elements add 1 to c32 and 6 to used.
        const int kind = v.kind == 1 ? 1 : (v.kind == 8 || v.kind == 9) ? 3 : 2;
        const long per = kind == 1 ? 1 : kind == 2 ? 2 : 4;
        (kind == 1 ? c16 : kind == 2 ? c32 : c64) += 1;
        used += per * len;
        const uint32_t a = v.address & (wide ? 0x3FFFFFu : 0xFFFFFFu);
        // Turns the address into a word index from the start of the area. When not wide, first
        // counts 32-bit units, while the address of a 16-bit variable counts 16-bit words. With
        // first 0x1000, a 16-bit variable at 0x2003 gives cell 3 and a 32-bit one at 0x1002 gives
        // cell 4.
        long cell = wide        ? static_cast<long>(a) - static_cast<long>(first)
                    : kind == 1 ? static_cast<long>(a) - 2 * static_cast<long>(first)
                                : 2 * (static_cast<long>(a) - static_cast<long>(first));
        // Words that fall outside the area are not drawn, though they stay in the used total.
        // Where variables overlap, the later one sets the colour.
        for (long k = 0; k < per * len; ++k, ++cell)
            if (cell >= 0 && cell < static_cast<long>(cells.size())) cells[static_cast<size_t>(cell)] = kind;
    }
    printColoured("16 bit user variables: " + std::to_string(c16), KslcDarkBlue);
    printColoured("32 bit user variables: " + std::to_string(c32), KslcDarkBlue);
    if (wide) printColoured("64 bit user variables: " + std::to_string(c64), KslcDarkBlue);
    static constexpr plat::Colorref cellColours[] = {plat::rgb(160, 160, 160), plat::rgb(0, 150, 0),
                                                     plat::rgb(0, 0, 220), plat::rgb(160, 0, 160)};
    // A row holds 16 words, which is 8 address units when not wide. The left number is then four
    // times the right one: with first 0x1000 the second row is headed "4020 1008:".
    for (size_t row = 0; row * 16 < cells.size(); ++row) {
        char head[32];
        if (wide)
            std::snprintf(head, sizeof head, "%06lx", static_cast<unsigned long>(first + row * 16));
        else
            std::snprintf(head, sizeof head,
                          "%04lx %04lx:", static_cast<unsigned long>((first + row * 8) * 4),
                          static_cast<unsigned long>(first + row * 8));
        print(head, 0, KslcDarkBlue, background(), 1, 0);
        const int column = static_cast<int>(std::string_view(head).size()) + 1;
        for (size_t k = 0; k < 16 && row * 16 + k < cells.size(); ++k)
            print(".", column + static_cast<int>(k), cellColours[cells[row * 16 + k]], background(), 0, 0);
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "total %ld , used %ld (16bit)", total, used);
    printColoured(buf, KslcDarkBlue);
}

void KslcWindow::onClose() {
    // An editor is told to close only when there is no caller, which is the case in which this
    // window started it itself.
    if (threadId == 0 && editor.process.load() != 0) stopThread(editor, ChildCloseMessage);
    // A placement that cannot be saved is told before the loop is told to
    // end (a box after that would not show).
    SavePass pass;
    // The placement of a window that is not on show is left unsaved.
    if (isVisible()) {
        // A placement that could not be saved is logged by the save itself;
        // the window opens where it did before.
        plat::RawFile f = openSettingsFileForWrite(KslcPlacementFile);
        if (f.valid() && WindowStateFile::writePlacement(f, placement())) f.close();
    }
    destroy();
    pass.report();
    plat::quitMessageLoop(0);
}

plat::LResult KslcWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        onClose();
        return 0;
    case plat::WmLButtonDown:
    case plat::WmLButtonDblClk: {
        // The cast to int16_t keeps the sign of the coordinate: 0xFFFB is read as -5 and not as
        // 65531.
        const int y = static_cast<int16_t>(plat::hiWord(static_cast<plat::WParam>(lParam)));
        const int line = firstLine() + (y - topMargin) / cellHeight();
        selectLine(line, msg == plat::WmLButtonDblClk);
        return 0;
    }
    case plat::WmKeyDown:
        switch (wParam) {
        case plat::VkEscape:
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        case plat::VkUp:
        case plat::VkDown: {
            // Stops at the first and last row. With no rows the result is 0, which selectLine
            // refuses.
            const int next = std::clamp(selected_ + (wParam == plat::VkUp ? -1 : 1), 0,
                                        std::max(lines_.lineCount() - 1, 0));
            // Scrolls just far enough to show the row: with 20 visible rows from row 0, moving to
            // row 20 scrolls to row 1.
            if (next < firstLine())
                scrollLinesTo(next);
            else if (next >= firstLine() + visibleRows())
                scrollLinesTo(next - visibleRows() + 1);
            selectLine(next, false);
            return 0;
        }
        case plat::VkPrior:
        case plat::VkNext:
            scrollLinesTo(firstLine() + (wParam == plat::VkPrior ? -visibleRows() : visibleRows()));
            // The first row is asked for again after the scroll, since the position reached may
            // differ from the one asked for.
            selectLine(firstLine(), false);
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return TextWindow::windowProc(msg, wParam, lParam);
}

// ---- the program ----------------------------------------------------------------------------

KslcApp::KslcApp(std::string commandLine, std::string workDir)
    : commandLine_(std::move(commandLine)), workDir_(std::move(workDir)) {}

KslcApp::~KslcApp() {
    // The filter is taken out first, before the pointer it uses is cleared and the window member
    // is destroyed.
    plat::setMessageFilter(nullptr);
    kslcApp = nullptr;
}

// No command line: the usage, on show until the window is closed.
int KslcApp::showUsage(KslcWindow& w) {
    for (const char* u : {"Usage:", "kslc     <main_ksl_source>   ", "  [", " mode 0/1/2/3/4/5 ", " syspath",
                          " *.xnr", " tvoThreadId ", " dozip 0/1 ", " slave num ", "  ]"})
        w.printColoured(u, KslcDarkBlue);
    // Without a window on show there is nothing for the user to close, so the message loop must
    // not be entered.
    if (headless) return 0;
    w.show(plat::SwShow);
    plat::runMessageLoop();
    return 0;
}

// The window at its saved place, brought forward.
void KslcApp::showAtStart(KslcWindow& w) {
    plat::RawFile f = openSettingsFileForRead(KslcPlacementFile);
    SettingsFaults faults;
    // Without a readable placement file the window keeps the rectangle that createMain gave it.
    if (f.valid()) applySavedPlacement(f, w, &faults);
    reportSettingsFaults(settingsFilePath(KslcPlacementFile), faults);
    w.show(plat::SwShow);
    // Setting topmost and clearing it at once raises the window above the others without holding
    // it there.
    w.setTopmost(true);
    w.setTopmost(false);
}

// Reads the database and compiles the program, its lines to the window.
KslRunResult KslcApp::compile(KslcWindow& w) {
    db_ = std::make_unique<XnrDataBase>(line_.dbDir, line_.dbFile);
    // The window borrows the database from db_. Its state and memory lists read it long after the
    // compile, so db_ must stay as it is while the window is in use.
    w.db = db_.get();
    KslRunResult result;
    // A bad slave does not reach the compiler core; the result is filled in here with one error,
    // so run() reports a failure. A negative slave skips this test and goes to the core.
    if (line_.slave >= 0 && db_->isBadSlave(static_cast<int>(line_.slave))) {
        w.printColoured("Slave " + std::to_string(line_.slave) + " not defined", KslcRed);
        result.errors = 1;
        result.compare = kslModeShowsWindowAtStart(line_.mode) ? 0 : 4;
        result.window = KslWindowAfter::Show;
    } else {
        KslRunRequest request;
        request.workDir = workDir_;
        request.mainSource = line_.mainSource;
        request.mode = line_.mode;
        request.slave = line_.slave;
        request.dozip = line_.pack;
        request.caller = line_.threadId != 0;
        std::string sevenZipDir;
        if (plat::readMachineValue("software\\7-Zip", "Path", sevenZipDir) && !sevenZipDir.empty())
            request.sevenZip = sevenZipDir + "/7z";
        KslcHost host(w);
        result = kslRunCompile(request, *db_, host);
        // The 'u' and 'v' keys work from this copy after the compile.
        w.userVariables = result.userVariables;
    }
    w.ranToEnd = result.ranToEnd;
    return result;
}

// The run's log into the window, the caller told, the check file written
// (a failure to write it shown after the log, where it is seen).
void KslcApp::report(KslcWindow& w, const KslRunResult& result) {
    if (result.ranToEnd && result.logWritten) {
        std::string log;
        if (plat::readWholeFile(workDir_ + "/" + result.base + ".log", log, 64u << 20))
            w.printLog(log, result.warnings > 0);
    }
    // The done message goes out before the load request below, so the caller receives them in that
    // order.
    w.sendDone();
    // A load needs the request, a compile without errors and a caller to send it to; warnings do
    // not prevent it.
    if (result.loadRequested && result.errors == 0 && line_.threadId != 0)
        plat::postThreadMessage(static_cast<int>(line_.threadId), CompileLoadMessage, line_.mode,
                                line_.slave);
    KslcHost host(w);
    kslFinishCheckFile(workDir_, result, line_.threadId, line_.slave, host);
    // Comes last because anything printed after it would scroll the window to the end again and
    // move the error out of view.
    if (result.ranToEnd && result.errors > 0) w.selectFirstError();
}

// Returns 1 after a compile without errors. It returns 0 after errors, and also when the window
// could not be made or only the usage was shown.
int KslcApp::run() {
    window_ = std::make_unique<KslcWindow>();
    if (!window_->createMain()) return 0;
    KslcWindow& w = *window_;
    // Must be set before the first output, the usage included, because printColoured looks at it
    // to choose between stderr and the window.
    w.toStderr = headless;
    w.workDir = workDir_;
    w.base = kslBaseName(workDir_);

    if (!parseKslcCommandLine(commandLine_, line_)) return showUsage(w);
    w.threadId = line_.threadId;
    w.slave = line_.slave;
    kslcApp = this;
    // Set before the compile starts, so that a stop key or a close from the caller can be handled
    // while it runs. A message without a window is a thread message.
    plat::setMessageFilter([](const plat::FilterMessage& m) {
        return kslcApp && kslcApp->window_ &&
               kslcApp->window_->filterMessage(m.msg, m.wParam, m.lParam, m.senderPid, m.window == 0);
    });
    plat::startThreadMessagePump();

    if (kslModeShowsWindowAtStart(line_.mode) && !headless) showAtStart(w);

    const KslRunResult result = compile(w);
    report(w, result);
    // Headless runs end here without a message loop, so the pump has to be stopped on this path as
    // well.
    if (headless) {
        plat::stopThreadMessagePump();
        return result.errors == 0 ? 1 : 0;
    }
    switch (result.window) {
    case KslWindowAfter::Show:
        w.show(plat::SwShow);
        break;
    case KslWindowAfter::Close:
        // Only posted here; the window closes once the message loop below picks the message up.
        plat::postMessage(w.id(), plat::WmClose, 0, 0);
        break;
    case KslWindowAfter::Hidden:
    case KslWindowAfter::Keep:
        break;
    }
    // With a negative mode the window closes by itself after a compile without errors, but stays
    // when there are errors to read.
    if (line_.mode < 0 && result.errors == 0) plat::postMessage(w.id(), plat::WmClose, 0, 0);
    plat::runMessageLoop();
    plat::stopThreadMessagePump();
    return result.errors == 0 ? 1 : 0;
}
