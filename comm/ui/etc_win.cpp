/*
 * Runs the terminal window of an EtherCAT master: it shows the master's printed lines, turns typed
 * commands into master calls and draws a clock panel above the text. The constructor loads the
 * command table into the terminal, and runCommand maps a command's id to a handler that reads the
 * typed words and calls the master. A timer drives onClockTimer, which has the slaves latch their
 * counters and, five ticks later, has readClocks fill cells_. drawPanel draws those texts, from
 * the timer and again after a repaint. The print sink has its own mutex, because lines may come
 * from other threads and before the window exists.
 */
#include "comm/ui/etc_win.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "comm/ecat_master.h"
#include "platform/gui/keys.h"
#include "platform/sys/log.h"
#include "toolkit/ui/bmm_font.h"

namespace {

constexpr size_t EtcBacklogLines = 200;
// Keyboard scan codes, not virtual key codes; onFunctionKey compares them with the scan code taken
// from the key message.
constexpr int EtcScanF2 = 0x3C;
constexpr int EtcScanF4 = 0x3E;
constexpr int EtcCellStep = 80;
// Where the slaves' firmware latches its clock counter (AL control 0x78).
constexpr uint16_t EtcRegClockCounter = 0x1770;

struct EtcPanelRow {
    const char* caption;
    plat::Colorref colour;
    int height;
};
// The row index is also the second index of cells_, so the order here must match what readClocks
// writes. The height is the step down to the next row: starting at 20, the rows land at 20, 38,
// 60, 75, 93, 108 and 126. The last height is 0 because no row follows it.
constexpr EtcPanelRow EtcRows[EtcPanelRows] = {
    {"fclk", plat::rgb(0, 0, 100), 18},
    {"fclk diff", plat::rgb(0, 0, 140), 22},
    {"Sys clock (M)", plat::rgb(0, 100, 0), 15},
    {"Sys clock (L)", plat::rgb(0, 100, 0), 18},
    {"Sys clk diff (M)", plat::rgb(100, 50, 0), 15},
    {"Sys clk diff (L)", plat::rgb(100, 50, 0), 18},
    {"Delay(ns)", plat::rgb(0, 0, 0), 0},
};

struct EtcCommandRow {
    const char* name;
    int id;
    int minWords;
    int maxWords;
    const char* help;
};
// The word limits count the command's own name: "set" with 4 words is the name, slave, address and
// one byte, and 15 words leave room for 12 bytes. The ids from 2 on select handlers by position in
// etcMasterCommands, so both tables must change together. The handlers for 12 and 13 index argv[2]
// directly and rely on the minimum of 3 words.
constexpr EtcCommandRow EtcCommands[] = {
    {"clw", 0, 1, 1, "Clear screen"},
    {"help", 1, 1, 1, "Print this message help"},
    {"diagnostic", 2, 1, 1, "Test network and number of slaves"},
    {"set", 3, 4, 15, "set,  slave, offs_addr, byet0, byte1, byte2, ..."},
    {"seti", 4, 4, 15, "seti, slave, offs_addr, byet0, byte1, byte2, ..."},
    {"setp", 5, 1, 1, "configure all phisical addr"},
    {"get", 6, 3, 5, "get,  offs_addr, len,  [startSlave , endSlave]"},
    {"geti", 7, 4, 4, "geti, offs_addr, len,  slave"},
    {"init", 8, 1, 1, "Init"},
    {"clrs", 9, 1, 1, "Clear sync meneger"},
    {"test", 10, 4, 4, "test , num of packet, size of packet, slave. (slave need to be loopback mode)"},
    {"epromread", 11, 4, 4, "epromread , slave startAddr numBytes"},
    {"epromwrite", 12, 3, 3, "epromwrite, slave file-name"},
    {"epromcomp", 13, 3, 3, "epromcomp, slave file-name ( cmpare eprom and file)"},
    {"setb", 14, 3, 15, "setb(broadcast),  offs_addr, byet0, byte1, byte2, ..."},
    {"setfrmw", 15, 3, 3, "setfrmw(copy slave to slaves),  offs_addr, len"},
    {"initdclk", 16, 1, 1, "Init distrebuted clock"},
};

// Takes red from the top byte of a 0xRRGGBB value, so 0xFF8000 becomes rgb(255, 128, 0).
plat::Colorref etcColour(uint32_t rgb) {
    return plat::rgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                     static_cast<int>(rgb & 0xFF));
}

int etcPanelBottom() {
    return EtcPanelShownHeight;
}

} // namespace

// ---- the master's line sink -----------------------------------------------------------------

void EcatTerminalSink::print(const std::string& text, uint32_t rgb) {
    // The lock is held while the terminal takes the line, so once detach returns no print is still
    // using the old pointer. The mutex is not recursive: printLine must not lead back into this
    // sink on the same thread.
    std::lock_guard g(mutex_);
    if (out_ != nullptr) {
        out_->printLine(text.c_str(), etcColour(rgb), 0);
        return;
    }
    // Without a terminal the line goes to the log as well as the backlog. Past the limit the
    // oldest line is dropped, so the backlog stays in printing order.
    logInfo("ethercat", "%s", text.c_str());
    backlog_.emplace_back(text, rgb);
    if (backlog_.size() > EtcBacklogLines) backlog_.pop_front();
}

EcatPrintFn EcatTerminalSink::printerOf(std::shared_ptr<EcatTerminalSink> sink) {
    return [sink = std::move(sink)](const std::string& text, uint32_t rgb) { sink->print(text, rgb); };
}

void EcatTerminalSink::attach(TermOutput* out) {
    std::lock_guard g(mutex_);
    out_ = out;
    if (out_ == nullptr) return;
    // The replay runs under the same lock that print takes, so a line arriving meanwhile from
    // another thread lands after the older ones. Detaching returns earlier and lets the backlog
    // start collecting again.
    for (const auto& [text, rgb] : backlog_)
        out_->printLine(text.c_str(), etcColour(rgb), 0);
    backlog_.clear();
}

// ---- helpers --------------------------------------------------------------------------------

void etcSplitClock(int64_t value, std::string& upper, std::string& lower) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    const std::string s = text;
    // The split counts characters, not digits. 1234567890123 gives "1234" and "567890123";
    // 1000000005 gives "1" and "000000005", keeping the zeros so the two rows read as one number.
    // A minus sign counts too: -123456789 puts "-" alone in the upper part.
    if (s.size() > 9) {
        upper = s.substr(0, s.size() - 9);
        lower = s.substr(s.size() - 9);
    } else {
        upper.clear();
        lower = s;
    }
}

// "0x1F" gives 31, and "010" gives 10 because the base is fixed and a leading zero does not mean
// octal. Reading stops at the first character that does not fit, so "12ab" gives 12 and a word
// without a leading number gives 0.
long etcNumber(const std::string& word) {
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return std::strtol(word.c_str() + 2, nullptr, 16);
    return std::strtol(word.c_str(), nullptr, 10);
}

namespace {

// The words of a typed command, read as numbers (0 past the last word).
struct EtcArgs {
    // A reference to the console's word list, not a copy, so an EtcArgs is good only while that
    // command is being run.
    const std::vector<std::string>& argv;
    int argc;

    long num(int k) const { return k < argc ? etcNumber(argv[static_cast<size_t>(k)]) : 0L; }
    // Words `first` on as bytes, at most `most`; how many.
    uint16_t bytesFrom(int first, int most, std::array<uint8_t, 16>& out) const {
        int n = 0;
        // Each number is cut to its low byte, so 0x1FF is sent as 0xFF. `most` must not exceed the
        // array's 16 entries; the callers pass 12 or 13.
        for (int k = first; k < argc && n < most; ++k)
            out[static_cast<size_t>(n++)] = static_cast<uint8_t>(num(k));
        return static_cast<uint16_t>(n);
    }
    int slave() const { return static_cast<int>(num(1)); }
    uint16_t word(int k) const { return static_cast<uint16_t>(num(k)); }
};

// The master's commands by id (2 to 16); 0 and 1 are the window's own.
using EtcMasterCommand = void (*)(EtcMaster& m, const EtcArgs& a);
constexpr int EtcFirstMasterCommand = 2;
// Entry k serves command id k + 2. The lambdas capture nothing, which lets them be plain function
// pointers, so all they need comes in through the two parameters.
const EtcMasterCommand etcMasterCommands[] = {
    [](EtcMaster& m, const EtcArgs&) { m.LinkDiagnostic(); }, // 2
    [](EtcMaster& m, const EtcArgs& a) {                      // 3
        std::array<uint8_t, 16> bytes{};
        const uint16_t n = a.bytesFrom(3, 12, bytes);
        m.SetBufSlave(a.slave(), a.word(2), bytes.data(), n, 0x83);
    },
    [](EtcMaster& m, const EtcArgs& a) { // 4
        std::array<uint8_t, 16> bytes{};
        const uint16_t n = a.bytesFrom(3, 12, bytes);
        m.SetBufI(a.slave(), a.word(2), bytes.data(), n, 0x83);
    },
    [](EtcMaster& m, const EtcArgs&) { m.SetStationAddresses(); }, // 5
    [](EtcMaster& m, const EtcArgs& a) {                           // 6
        // Without slave words the range passed on is 0 and 1; with only a start slave of 3 it is 3
        // and 4.
        const int start = a.argc > 3 ? static_cast<int>(a.num(3)) : 0;
        const int end = a.argc > 4 ? static_cast<int>(a.num(4)) : start + 1;
        m.GetBuf(a.word(1), a.word(2), start, end, 0x81);
    },
    [](EtcMaster& m, const EtcArgs& a) {
        m.GetBufI(a.word(1), a.word(2), static_cast<int>(a.num(3)), 0x81);
    },                                                           // 7
    [](EtcMaster& m, const EtcArgs&) { m.InitNetwork(); },       // 8
    [](EtcMaster& m, const EtcArgs&) { m.ClearSyncManagers(); }, // 9
    [](EtcMaster& m, const EtcArgs& a) {                         // 10
        m.LoopbackTest(a.slave(), static_cast<int>(a.num(2)), static_cast<int>(a.num(3)));
    },
    [](EtcMaster& m, const EtcArgs& a) { // 11
        m.ReadEeprom(a.slave(), static_cast<uint32_t>(a.num(2)), static_cast<int>(a.num(3)), true);
    },
    [](EtcMaster& m, const EtcArgs& a) { m.WriteEeprom(a.slave(), a.argv[2], false); }, // 12
    [](EtcMaster& m, const EtcArgs& a) { m.WriteEeprom(a.slave(), a.argv[2], true); },  // 13
    [](EtcMaster& m, const EtcArgs& a) {                                                // 14
        std::array<uint8_t, 16> bytes{};
        // A broadcast names no slave, so the address is word 1 and the data starts at word 2, one
        // place earlier than in "set". That leaves room for 13 bytes instead of 12.
        const uint16_t n = a.bytesFrom(2, 13, bytes);
        m.WriteBroadcast(a.word(1), bytes.data(), n, 1);
    },
    [](EtcMaster& m, const EtcArgs& a) { // 15
        // The length is clamped before it is narrowed to 16 bits; otherwise a typed -1 would turn
        // into 65535.
        m.SetBufFRMW(a.word(1), static_cast<uint16_t>(std::clamp<long>(a.num(2), 0, EcatTransferBytes)),
                     0x83);
    },
    [](EtcMaster& m, const EtcArgs&) { m.initDclk(); }, // 16
};

} // namespace

// ---- the window ---------------------------------------------------------------------------------

EtcWin::EtcWin(EtcMaster& master) : TermCom(EtcWinBackground, 200, 120, 40), master_(master) {
    for (const EtcCommandRow& c : EtcCommands) {
        TermCmdEntry e;
        e.name = c.name;
        e.id = c.id;
        e.minArgs = c.minWords;
        e.maxArgs = c.maxWords;
        e.help = c.help;
        table().insert(e);
    }
}

EtcWin::~EtcWin() {
    // Closing only hides the window, so the state is saved here. The menu bar is taken off while
    // the window still exists, because bar_ is a member and is destroyed right after this body.
    if (alive()) {
        killTimer(EtcWinTimer);
        saveState(EtcWinStateFile);
        plat::setMenuBar(*this, nullptr);
    }
}

bool EtcWin::open() {
    plat::CreateParams p;
    p.className = "tersocetrwin";
    p.title = EtcWinTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = {40, 40, 680, 440};
    if (!create(p)) return false;
    loadState(EtcWinStateFile, 1);
    setPrintMode(1, 50, 200);
    options_.appendItem(EtcCmdClockSync, "Enable distrbuted clock sync");
    options_.appendItem(EtcCmdPanel, "Show distrbuted clock information(F2)");
    options_.appendSeparator();
    options_.appendItem(EtcCmdResetDiff, "Reset clock diff (F4)");
    bar_.appendPopup(&options_, "&Options");
    plat::setMenuBar(*this, &bar_);
    // The check marks can be set only once the items have been appended, so this follows the
    // menu's construction.
    syncMenu();
    layoutText();
    setTimer(EtcWinTimer, 100);
    return true;
}

void EtcWin::syncMenu() {
    options_.checkItem(EtcCmdClockSync, clockSync_);
    options_.checkItem(EtcCmdPanel, panelShown_);
}

void EtcWin::layoutText() {
    // The text starts below the panel: at 147 when it is shown, and at the minimum of 5 when it is
    // hidden, since the hidden height is only 2.
    topMargin = std::max(5, panelHeight());
    if (alive()) {
        recalcLayout(true);
        invalidate(true);
    }
}

void EtcWin::setClockSync(bool on) {
    clockSync_ = on;
    syncMenu();
}

void EtcWin::showPanel(bool on) {
    panelShown_ = on;
    if (on) {
        // Clearing the texts keeps values from an earlier showing off the panel. With the tick
        // count back at 0 the cells stay blank until the first read, ten ticks or about a second
        // later.
        for (auto& slave : cells_)
            for (auto& c : slave)
                c.clear();
        tick_ = 0;
    }
    syncMenu();
    layoutText();
}

void EtcWin::resetClockDiff() {
    // Stores each slave's present offset from slave 0, which readClocks then subtracts. With
    // counters 1000 for slave 0 and 1250 for slave 3 the reference is 250; if the next read gives
    // 2000 and 2255, the panel shows 5.
    for (size_t i = 0; i < reference_.size(); ++i)
        reference_[i] = counter_[i] - counter_[0];
}

void EtcWin::readClocks() {
    const int n = std::clamp(master_.slaveCount(), 0, EtcPanelSlaves);
    if (n == 0) return;
    // A nonzero result is treated as a failed read. Only the two counter rows turn to "---";
    // counter_ keeps its last values and the delay row its last text.
    if (master_.GetSetBufWaitAns(EtcRegClockCounter, 4, 0, n, true, 1) != 0) {
        for (int i = 0; i < n; ++i)
            cells_[static_cast<size_t>(i)][0] = cells_[static_cast<size_t>(i)][1] = "---";
    } else {
        for (int i = 0; i < n; ++i) {
            const auto b = master_.transferBuffer(i);
            // The four bytes arrive lowest first: 0x10, 0x27, 0, 0 is 10000. The top byte is
            // widened to unsigned before the shift so that it does not run into the sign bit of an
            // int.
            counter_[static_cast<size_t>(i)] =
                static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
        }
        for (int i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            cells_[k][0] = std::to_string(counter_[k]);
            // Unsigned subtraction wraps, so the difference stays right when one counter has
            // rolled over and the other has not: -2147483640 against 2147483640 gives 16 with a
            // reference of 0.
            cells_[k][1] = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(counter_[k]) -
                                                               static_cast<uint32_t>(reference_[k]) -
                                                               static_cast<uint32_t>(counter_[0])));
            cells_[k][6] = std::to_string(master_.delayNs(i));
        }
    }
    // The system times are read on their own, so they can still appear when the counter read
    // failed, and the other way round.
    if (master_.GetSetBufWaitAns(EcatRegSystemTime, 8, 0, n, true, 1) != 0) {
        for (int i = 0; i < n; ++i)
            for (int r = 2; r <= 5; ++r)
                cells_[static_cast<size_t>(i)][static_cast<size_t>(r)] = "---";
        return;
    }
    for (int i = 0; i < n; ++i) {
        const auto b = master_.transferBuffer(i);
        uint64_t t = 0;
        // Goes from the highest byte down because the lowest comes first in the buffer: 0x01, 0x02
        // and six zeros make 0x0201, or 513.
        for (int k = 7; k >= 0; --k)
            t = (t << 8) | b[static_cast<size_t>(k)];
        systemTime_[static_cast<size_t>(i)] = static_cast<int64_t>(t);
    }
    for (int i = 0; i < n; ++i) {
        auto& c = cells_[static_cast<size_t>(i)];
        etcSplitClock(systemTime_[static_cast<size_t>(i)], c[2], c[3]);
        // Slave 0 is compared with itself, so its M row is empty and its L row shows "0".
        etcSplitClock(systemTime_[static_cast<size_t>(i)] - systemTime_[0], c[4], c[5]);
    }
}

void EtcWin::onClockTimer() {
    // Stands before the panel check so that clock sync goes on at each tick while the panel is
    // hidden.
    if (clockSync_ && master_.adapterOpen()) master_.SetBufFRMW(EcatRegSystemTime, 8, 0x89);
    if (!panelShown_) return;
    ++tick_;
    // One broadcast asks the slaves to latch, so their counters are taken close together and can
    // be compared. The read waits until tick 10, which gives them about half a second to store the
    // value.
    if (tick_ == 5) {
        const uint8_t latch = EcatAlLatchCounter;
        master_.WriteBroadcast(EcatRegAlControl, &latch, 1, 1);
    }
    if (tick_ >= 10) {
        tick_ = 0;
        readClocks();
        // Draws straight into the window instead of invalidating it, so the terminal text below is
        // not repainted every second.
        if (alive()) {
            plat::Dc dc(*this);
            drawPanel(dc);
        }
    }
}

void EtcWin::drawPanel(plat::Dc& dc) {
    if (!panelShown_) return;
    const int width = clientRect().right;
    const int bottom = etcPanelBottom();
    const plat::Colorref back = EtcWinBackground;
    textFont* f = sharedBitmapFont();
    if (f == nullptr) return;
    f->setAlign(&dc, AlignLeft);
    dc.setBkColor(back);
    // grid, slave numbers and captions
    dc.selectPen(plat::Pen{plat::PsSolid, 1, plat::rgb(0, 0, 100)});
    dc.moveTo(0, bottom - 3);
    dc.lineTo(width, bottom - 3);
    dc.selectPen(plat::Pen{plat::PsSolid, 1, plat::rgb(100, 100, 100)});
    dc.moveTo(0, 19);
    dc.lineTo(width, 19);
    // Columns are 80 pixels wide from x = 100, and those starting beyond the client area are
    // skipped: a width of 660 shows slaves 0 to 6.
    for (int s = 0; s < EtcPanelSlaves && 100 + EtcCellStep * s < width; ++s) {
        const int x = 100 + EtcCellStep * s;
        dc.moveTo(x, 0);
        dc.lineTo(x, bottom - 3);
        dc.setTextColor(plat::rgb(0, 0, 0));
        f->drawText(dc, x + 30, 3, std::to_string(s).c_str());
    }
    // The captions in the narrower Arial, so the long ones fit left of the grid.
    textFont* captions = sharedArialFont() != nullptr ? static_cast<textFont*>(sharedArialFont()) : f;
    int y = 20;
    for (int r = 0; r < EtcPanelRows; ++r) {
        dc.setTextColor(EtcRows[r].colour);
        captions->setAlign(&dc, AlignRight);
        captions->drawText(dc, 98, y, EtcRows[r].caption);
        y += EtcRows[r].height;
    }
    // The captions may have been drawn with this same font object when there is no Arial font, so
    // the right alignment set in the loop has to be undone before the cells are drawn.
    f->setAlign(&dc, AlignLeft);
    // the cells: cleared, then their texts
    for (int s = 0; s < EtcPanelSlaves && 101 + EtcCellStep * s < width; ++s)
        dc.fillRect({101 + EtcCellStep * s, 20, 101 + EtcCellStep * s + 78, bottom - 3}, back);
    y = 20;
    for (int r = 0; r < EtcPanelRows; ++r) {
        dc.setTextColor(EtcRows[r].colour);
        for (int s = 0; s < EtcPanelSlaves && 105 + EtcCellStep * s < width; ++s) {
            const std::string& text = cells_[static_cast<size_t>(s)][static_cast<size_t>(r)];
            if (!text.empty()) f->drawText(dc, 105 + EtcCellStep * s, y, text.c_str());
        }
        y += EtcRows[r].height;
    }
}

void EtcWin::runCommand(int id) {
    if (id == 0) {
        clearScreen();
        invalidate(true);
        return;
    }
    if (id == 1) {
        printHelp();
        return;
    }
    // Ids 2 to 16 become indexes 0 to 14; an id outside the table is ignored.
    const int k = id - EtcFirstMasterCommand;
    if (k < 0 || k >= static_cast<int>(std::size(etcMasterCommands))) return;
    etcMasterCommands[k](master_, EtcArgs{con_.argv, con_.argc});
}

void EtcWin::onFunctionKey(plat::LParam keyData) {
    const int scan = plat::scanCodeOf(keyData);
    if (scan == EtcScanF2)
        showPanel(!panelShown_);
    else if (scan == EtcScanF4)
        resetClockDiff();
}

plat::LResult EtcWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmTimer:
        // Timers with another id go on to TermCom.
        if (wParam == EtcWinTimer) {
            onClockTimer();
            return 0;
        }
        break;
    case plat::WmCommand:
        switch (plat::loWord(wParam)) {
        case EtcCmdClockSync:
            setClockSync(!clockSync_);
            return 0;
        case EtcCmdPanel:
            showPanel(!panelShown_);
            return 0;
        case EtcCmdResetDiff:
            resetClockDiff();
            return 0;
        default:
            break;
        }
        break;
    case plat::WmClose:
        // The master owns the terminal: closing only hides it.
        show(plat::SwHide);
        // TermCom does not see the message, so the window and its timer live on and clock sync
        // continues while it is hidden.
        return 0;
    case plat::WmPaint: {
        // The terminal paints first and the panel goes over it; the other way round, its painting
        // could cover the panel. The strip is filled before drawing because drawPanel clears only
        // the cells.
        const plat::LResult r = TermCom::windowProc(msg, wParam, lParam);
        if (panelShown_) {
            plat::Dc dc(*this);
            dc.fillRect({0, 0, clientRect().right, etcPanelBottom()}, EtcWinBackground);
            drawPanel(dc);
        }
        return r;
    }
    default:
        break;
    }
    return TermCom::windowProc(msg, wParam, lParam);
}
