// The message pane and command line of the main window (see command_line_window.h).
#include "kestra/command_line_window.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "comm/com_error_text.h"
#include "comm/printl.h"
#include "comm/ui/name_fields.h"
#include "comm/xnr_int.h"
#include "mainwin/command_prompt.h"
#include "platform/gui/keys.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/window_state.h"

namespace {

// Runs typed commands against the selected slave and prints their outcome in a terminal pane that
// can dock or float. The constructor loads the command rows into the base terminal's table;
// runCommand takes the id of a row, and the handlers read their arguments from commands().argv.
// Lines for the external controller go through onHashLine, and a timer then polls for the answer.
// Typing also feeds a drop list of names, filled by completeName and consumed by pickName. The
// flags inCommand_ and waiting_ decide whether printed text may take over the prompt row.
constexpr const char* drExtraHelp = "--- Command start with '#' are directed to external controller ---";
constexpr int drButtonWidth = 24;
constexpr int drButtonHeight = 18;
constexpr int drListRows = 100;
constexpr int drListRowWidth = 40;
constexpr int drListWidth = 240;
constexpr int drListHeight = 160;
constexpr uint8_t drBootBit = 0x40;
constexpr int drKeyEnter = 13;
constexpr int drScanF3 = 0x3D;
constexpr int drScanF8 = 0x42;
constexpr int drCtrlR = 18;

struct DrCommandRow {
    const char* name;
    int id;
    int minArgs, maxArgs;
    const char* help;
};

// The argument limits count the command word itself, because the handlers find it in argv[0] and
// their first argument in argv[1]. So "set" with 3 to 22 takes a name and 1 to 20 values, and
// "setrun" with 4 to 23 takes two names and 1 to 20 values. A new row also needs a case in
// runTableCommand, or its command does nothing.
constexpr DrCommandRow drCommandRows[] = {
    {"help", DrHelp, 1, 2, "Print this message help [1 to print KSL com list]"},
    {"clw", DrClw, 1, 1, "Clear command window"},
    {"cont", DrCont, 2, 2, "continue task 'id/all'"},
    {"get", DrGet, 2, 3, "get 'varname' [ size ], read variable/array value from slave"},
    {"listksl", DrListKsl, 1, 1, "list all  ksl func (F3)"},
    {"listkslax", DrListKslAx, 1, 1, "list axis ksl func"},
    {"set", DrSet, 3, 22, "set 'varname' 'val1' ['val2' 'val3....], set variable/array"},
    {"run", DrRun, 2, 2, "run 'funcname', run KSL function in slave"},
    {"kill", DrKill, 2, 2, "kill task 'id/all'"},
    {"stop", DrStop, 2, 2, "stop task 'id/all'"},
    {"setrun", DrSetRun, 4, 23, "setrun <KSL func name> <var> <val1> [val2] [val3]..."},
    {"getpac", DrGetpac, 1, 26, "getpac [var1 var2 var3 ...], read variables group "},
    {"syncerr", DrSyncErr, 1, 1, "make pipeline sync error for test"},
};

struct DrButtonRow {
    int id;
    const char* caption;
    const char* tip;
};

constexpr DrButtonRow drButtonRows[] = {
    {DrButtonTop, ".", "Put window on top"},
    {DrButtonFloat, "F", "Float window Toggle"},
    {DrButtonExtend, "<", "Extend window left/right"},
    {DrButtonSave, "s", "Save window content to text file"},
    {DrButtonHelp, "?", "Help, list of commands"},
};

// The steady clock does not follow changes of the system time, so the answer timeout measured with
// it cannot jump when the clock is set.
int64_t drSteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A variable (or state) of the slave as the commands need it.
struct DrVarInfo {
    // Stays false when there is no database or the name is unknown; the other fields then hold
    // defaults and must not be used as an address or a type.
    bool found = false;
    bool isState = false;
    int type = 0; // 1 16-bit, 3 float, 8 64-bit integer, 9 double, else 32-bit
    int32_t address = 0;
    int length = 1;
    // Index of the state in the slave's state table, set only when isState is true. In that case
    // type and address keep their defaults.
    int stateBit = -1;
};

// Resolves a name to what the commands need for choosing a transfer. The results are copied into
// the returned struct, so nothing from the database is held after the callback.
DrVarInfo drLookup(const XnrInt& xnr, const std::string& name, int slave) {
    DrVarInfo info;
    xnr.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::string copy = name;
        int kind = 0, access = 0, index = 0;
        int32_t address = 0;
        const int rc = db->lookupVarByName(copy, slave, kind, address, access, index, true, false, true);
        if (rc < 0) return;
        info.found = true;
        // The size code alone does not decide that the name is a state: the state table must know
        // it too. Otherwise the name is treated as a variable.
        if (rc == XnrStateSizeCode && db->lookupState(name, slave) >= 0) {
            info.isState = true;
            info.stateBit = db->lookupState(name, slave);
            return;
        }
        info.type = kind;
        info.address = address;
        // A length below 1 becomes 1, so a found variable counts as at least one element.
        info.length = std::max(db->varLength(index, slave), 1);
    });
    return info;
}

// The raw bits and the values of the elements a "get" read.
struct DrGetValues {
    // Both vectors grow together in add, so index k names the same element in each.
    std::vector<uint64_t> raw;
    std::vector<double> reals;
    void add(uint64_t bits, double d) {
        raw.push_back(bits);
        reals.push_back(d);
    }
};

// `count` elements of an array from its first on (two words each for the
// 64-bit types); the read's code.
int drReadBlock(XnrInt& xnr, int slave, const std::string& name, int type, int count, uint8_t& status,
                DrGetValues& out) {
    const bool wide = type == 8 || type == 9;
    // The transfer counts 32-bit words, not elements: 3 elements of type 9 need 6 words, while 3
    // of type 3 need 3.
    std::vector<uint32_t> words(static_cast<size_t>(count) * (wide ? 2 : 1), 0);
    const int rc =
        xnr.transferBlockByName(slave, words.data(), name, static_cast<int>(words.size()), 0, true, &status);
    // Nothing is added when the read failed, so the caller gets an empty result together with the
    // code.
    for (int k = 0; k < count && rc == 0; ++k) {
        // The low word comes first. Words 1 and 2 of a 64-bit element join to 0x0000000200000001.
        // commandSet packs its values in the same order, and the two have to stay in step.
        uint64_t bits =
            wide ? (uint64_t{words[2 * static_cast<size_t>(k) + 1]} << 32) | words[2 * static_cast<size_t>(k)]
                 : words[static_cast<size_t>(k)];
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        out.add(bits, d);
    }
    return rc;
}

// One variable: 64-bit types as two words, the others as a value (a float's
// bits kept as such); the read's code.
int drReadOne(XnrInt& xnr, int slave, const DrVarInfo& v, uint8_t& status, DrGetValues& out) {
    // Unlike drReadBlock, this adds one element even when the read failed, so the caller has to
    // check the code and the status before printing.
    if (v.type == 8 || v.type == 9) {
        uint32_t words[2] = {0, 0};
        const int rc = xnr.readVar64(slave, static_cast<uint32_t>(v.address), words, &status);
        const uint64_t bits = (uint64_t{words[1]} << 32) | words[0];
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        out.add(bits, d);
        return rc;
    }
    double d = 0;
    const int rc = xnr.readVarDouble(slave, static_cast<uint32_t>(v.address), d, &status);
    uint64_t bits = 0;
    if (v.type == 3) {
        // The value arrives as a double, so it is narrowed to a float first and its 32 bits are
        // then copied. For 1.0 the raw value becomes 0x3F800000.
        const auto f = static_cast<float>(d);
        uint32_t fb = 0;
        std::memcpy(&fb, &f, sizeof fb);
        bits = fb;
    } else {
        // Going through a signed 64-bit integer keeps the bit pattern of negative values: -1
        // becomes 0xFFFFFFFF. Converting a negative double straight to an unsigned type is
        // undefined.
        bits = static_cast<uint32_t>(static_cast<int64_t>(d));
    }
    out.add(bits, d);
    return rc;
}

} // namespace

DrTextWindow::DrTextWindow()
    : TermCom(CommandLineWhite, CommandLineLines, CommandLineLineLength, CommandLineCommands),
      nowMs_(drSteadyMs) {
    // The tool buttons sit over the top left corner: the first line starts
    // below their row, never under it.
    topMargin = drButtonHeight + 2;
    buildTable();
}

// The flag goes up first because taking down the list and the buttons can move the focus, and
// windowProc must not post a focus check to a window that is going away. The children go before
// the window that is their parent.
DrTextWindow::~DrTextWindow() {
    destroying_ = true;
    list_.reset();
    buttons_.clear();
    if (alive()) destroy();
}

void DrTextWindow::buildTable() {
    for (const DrCommandRow& r : drCommandRows) {
        TermCmdEntry e;
        e.name = r.name;
        e.id = r.id;
        e.minArgs = r.minArgs;
        e.maxArgs = r.maxArgs;
        e.help = r.help;
        table().insert(e);
    }
    commands().extraHelp = drExtraHelp;
}

// Creates the pane as a child of the given parent and then its buttons and its hidden name list.
// On failure it returns false before any of these exist, which is why the other methods test list_
// and button() for null.
bool DrTextWindow::createDocked(plat::Window* parent, const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = CommandLineClassName;
    p.title = CommandLineTitle;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    p.rect = rect;
    p.parent = parent;
    // Has to be set before createButtons, which leaves out the float button when there is no
    // parent to dock to.
    dockParent_ = parent;
    floating_ = (p.style & plat::WsChild) == 0;
    if (!create(p)) return false;
    createButtons();
    // Comes after createButtons so that the caption of the extend button can follow the new
    // setting.
    toggleExtend(); // starts with the bar on
    list_ = std::make_unique<ListCol>(ListLightBlue, drListRows, drListRowWidth, false);
    list_->deleteKey = 0;
    // The list is a popup and not a child, so it can reach beyond the edge of a pane that is only
    // a few lines high. Its events come back to windowProc as CommandLineListMessage and the
    // number after it.
    list_->Create("lbwin", {0, 0, drListWidth, drListHeight}, this, CommandLineListMessage,
                  plat::WsPopup | plat::WsBorder);
    return true;
}

// Old buttons are dropped first, so a second call does not double the row. A button that fails to
// create is left out, and button() then returns null for its id.
void DrTextWindow::createButtons() {
    buttons_.clear();
    for (const DrButtonRow& r : drButtonRows) {
        if (r.id == DrButtonFloat && dockParent_ == nullptr) continue;
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams p;
        p.title = r.id == DrButtonExtend && !extend_ ? ">" : r.caption;
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = {0, 0, drButtonWidth, drButtonHeight};
        p.parent = this;
        p.controlId = r.id;
        if (!b->create(p, plat::Button::Push)) continue;
        tips_.addTool(r.id, r.tip);
        buttons_.push_back(std::move(b));
    }
    layoutButtons();
}

// Places the buttons by their order in the vector, at 0, 24, 48 and so on, so one that was left
// out leaves no gap.
void DrTextWindow::layoutButtons() {
    int x = 0;
    for (auto& b : buttons_) {
        b->moveWindow({x, 0, x + drButtonWidth, drButtonHeight});
        x += drButtonWidth;
    }
}

plat::Button* DrTextWindow::button(int id) const {
    for (const auto& b : buttons_)
        if (b->controlId() == id) return b.get();
    return nullptr;
}

// Both pointers are stored and not deleted here, so they must stay valid until they are replaced.
// A null controller is accepted: commands that need one then print an error, and binding the
// prompt again stops its timer.
void DrTextWindow::setController(XnrInt* xnr, PrintlMsgStore* printl) {
    xnr_ = xnr;
    printl_ = printl;
    bindExternalPrompt();
}

void DrTextWindow::setSlave(int slave) {
    slave_ = slave;
    // State numbers and buffer lengths are looked up per slave, so those found for the previous
    // slave must not stay in use.
    bindExternalPrompt();
    std::string name;
    if (xnr_ != nullptr) xnr_->slaveName(slave, name);
    // Without a controller the name stays empty, and slave 2 gives "(2) Messages+command prompt".
    if (alive()) setText(printedC("%s(%ld) Messages+command prompt", name.c_str(), static_cast<long>(slave)));
}

// ---- printing ---------------------------------------------------------------------------

void DrTextWindow::showTextLine(const std::string& text, plat::Colorref colour) {
    Terminal::printLine(text.c_str(), colour, 2);
}

// Prints text that arrives on its own, not as the result of a command. While the prompt is idle
// the last line holds the input, so that line is blanked, the text is written into it, and the
// input is drawn again. During a command or while an answer is awaited, the prompt must not be
// redrawn, and the text goes out as a plain line.
void DrTextWindow::printColoured(const std::string& text, plat::Colorref colour) {
    if (!alive() || inCommand_ || waiting_) {
        showTextLine(text, colour);
        return;
    }
    rewriteLastLine("", TermInputColour);
    print(text.c_str(), 0, colour, background(), 0, 0);
    redrawInput(0);
}

void DrTextWindow::setPrintMode(int, int) {}

void DrTextWindow::printLine(const std::string& text, int colourKind) {
    const auto& colours = messageColorTable();
    const auto k = static_cast<size_t>(colourKind);
    // A kind outside the colour table, negative ones included, prints in black instead of reading
    // past the table.
    showTextLine(text, colourKind >= 0 && k < colours.size() ? colours[k] : plat::rgb(0, 0, 0));
}

// Starts a new line for the text. printBatch_ is passed on with each call, so a handler that
// prints many lines can have them redrawn in groups.
void DrTextWindow::printNew(const std::string& text, plat::Colorref colour, int column) {
    print(text.c_str(), column, colour, background(), 1, printBatch_);
}

void DrTextWindow::printBehind(const std::string& text, plat::Colorref colour) {
    // Puts a short result on the row of the command, two cells past its end. After "set x 5",
    // which is 7 characters long, the text starts at inputColumn + 9.
    const int column = inputColumn + static_cast<int>(executing_.size()) + 2;
    print(text.c_str(), column, colour, background(), 0, 0);
}

// Common end of most commands: success goes behind the command in the colour of the port status,
// failure on a new red line. Handlers also call it with an empty text when they already know that
// the outcome is an error.
void DrTextWindow::showResult(const std::string& text, const std::string& name, int code, uint8_t status) {
    // A transfer can succeed while its status says that the slave is in boot. A code of 0 with
    // status 0x40 is therefore reported as an error; a real error code is kept as it is.
    if (code == 0 && (status & drBootBit) != 0) code = ComSlaveInBoot;
    if (code == 0) {
        printBehind(text, COMHAND::portColor(status));
        return;
    }
    printNew(comErrorText(code, name, slave_, xnr_), CommandLineRed);
}

// ---- commands ---------------------------------------------------------------------------------

void DrTextWindow::listHelp(int first, int end) {
    // A second word after "help" selects the list of the message store, whatever that word is.
    // Without a message store the command table is listed as usual.
    if (executing_.rfind("help", 0) == 0 && commands().argc >= 2 && printl_ != nullptr) {
        printl_->listCommands(*this);
        return;
    }
    TermCom::listHelp(first, end);
}

void DrTextWindow::runCommand(int id) {
    // Held for the whole command so that text arriving through printColoured meanwhile is added as
    // a line and does not blank the row the command is using.
    inCommand_ = true;
    runTableCommand(id);
    inCommand_ = false;
}

void DrTextWindow::runTableCommand(int id) {
    hideNameList();
    // These two commands need no controller, so they are handled before the check for one and also
    // work when nothing is connected.
    if (id == DrClw) {
        clear();
        invalidate();
        return;
    }
    if (id == DrHelp) {
        listHelp(0, table().count());
        return;
    }
    if (xnr_ == nullptr) {
        printNew(comErrorText(ComNotAvailable, std::string(), slave_, nullptr), CommandLineRed);
        return;
    }
    switch (id) {
    case DrGet:
        commandGet();
        break;
    case DrSet:
        commandSet();
        break;
    case DrGetpac:
        commandGetpac();
        break;
    case DrKill:
        commandTask(TaskKill);
        break;
    case DrStop:
        commandTask(TaskStop);
        break;
    case DrCont:
        commandTask(TaskContinue);
        break;
    case DrRun:
        commandRun();
        break;
    case DrSetRun:
        commandSetRun();
        break;
    case DrListKsl:
        commandList(false);
        break;
    case DrListKslAx:
        commandList(true);
        break;
    case DrSyncErr:
        commandSyncErr();
        break;
    default:
        break;
    }
}

// Reads one variable, or a block when a size is given, and prints one line for each element. A
// size selects the block read even when it is 1. States have no address to read and go to
// commandGetState.
void DrTextWindow::commandGet() {
    const std::vector<std::string>& argv = commands().argv;
    const std::string& name = argv[1];
    const DrVarInfo v = drLookup(*xnr_, name, slave_);
    if (!v.found) {
        showResult("", name, ComVarNotFoundBase + 1, 0);
        return;
    }
    if (v.isState) {
        commandGetState(name, v.stateBit);
        return;
    }
    uint8_t status = 0;
    DrGetValues values;
    const int rc = commands().argc >= 3 ? drReadBlock(*xnr_, slave_, name, v.type,
                                                      promptBlockCount(parseNumber(argv[2])), status, values)
                                        : drReadOne(*xnr_, slave_, v, status, values);
    // The boot bit has to be tested here as well, because the loop below would otherwise print
    // values read from a slave in boot as if they were good.
    if (rc != 0 || (status & drBootBit) != 0) {
        showResult("", name, rc, status);
        return;
    }
    const plat::Colorref colour = COMHAND::portColor(status);
    // Many lines redraw once per batch, and once at the end.
    printBatch_ = values.raw.size() > 1 ? 64 : 0;
    for (size_t k = 0; k < values.raw.size(); ++k)
        printNew(promptElementLine(static_cast<long>(k), v.type, values.raw[k], values.reals[k]), colour);
    // Must go back to 0, since printNew uses it for later commands too and would go on batching
    // their lines.
    printBatch_ = 0;
    scrollToEnd(1);
}

// A state: TRUE or FALSE once its status word has arrived.
void DrTextWindow::commandGetState(const std::string& name, int stateBit) {
    int32_t value = 0;
    bool arrived = false;
    xnr_->withDatabase([&](const XnrDataBase* db) {
        // State flags are kept per word of 16 states: state 35 depends on word 2. Until that word
        // has arrived, the stored value says nothing about the slave.
        if (db != nullptr) arrived = db->stateWordFlag(slave_, stateBit / 16) > 0;
    });
    if (!arrived || xnr_->stateEntry(slave_, stateBit, value) != 0) {
        printNew("State not update", CommandLineRed);
        return;
    }
    printNew(printedC("  %s = %s", name.c_str(), value != 0 ? "TRUE" : "FALSE"), plat::rgb(0, 0, 0));
}

// A single value is handed over as text and converted by the controller interface. Several values
// are packed here by the type of the variable and sent as one block, so the type must be known
// first, and a state is refused.
void DrTextWindow::commandSet() {
    const std::vector<std::string>& argv = commands().argv;
    const std::string& name = argv[1];
    const int values = std::clamp(commands().argc - 2, 1, PromptMaxSetValues);
    uint8_t status = 0;
    if (values == 1) {
        const int rc = xnr_->writeVarFromText(slave_, name, argv[2], &status);
        showResult("OK", name, rc, status);
        return;
    }
    const DrVarInfo v = drLookup(*xnr_, name, slave_);
    if (!v.found || v.isState) {
        showResult("", name, ComVarNotFoundBase + 1, 0);
        return;
    }
    const int type = v.type;
    std::vector<uint32_t> words;
    for (int k = 0; k < values; ++k) {
        const std::string& text = argv[static_cast<size_t>(k + 2)];
        if (type == 8) {
            // parseInt64 takes the base as a flag, so the prefix is cut off before the call:
            // "0x10" is passed as "10" with hex set and gives 16.
            const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
            const auto x =
                static_cast<uint64_t>(parseInt64(hex ? std::string_view(text).substr(2) : text, hex));
            words.push_back(static_cast<uint32_t>(x));
            words.push_back(static_cast<uint32_t>(x >> 32));
        } else if (type == 9) {
            const double d = std::strtod(text.c_str(), nullptr);
            uint64_t x = 0;
            std::memcpy(&x, &d, sizeof x);
            // Low half first, as drReadBlock expects. The value 1.0 has the bits
            // 0x3FF0000000000000 and is sent as 0 followed by 0x3FF00000.
            words.push_back(static_cast<uint32_t>(x));
            words.push_back(static_cast<uint32_t>(x >> 32));
        } else if (type == 3) {
            const auto f = static_cast<float>(std::strtod(text.c_str(), nullptr));
            uint32_t x = 0;
            std::memcpy(&x, &f, sizeof x);
            words.push_back(x);
        } else {
            words.push_back(static_cast<uint32_t>(parseNumber(text)));
        }
    }
    // The size is in words, so three values of type 9 send 6. The false selects writing;
    // drReadBlock passes true in the same place to read.
    const int rc = xnr_->transferBlockByName(slave_, words.data(), name, static_cast<int>(words.size()), 0,
                                             false, &status);
    showResult("OK", name, rc, status);
}

// Reads several variables in one request, with their names joined by blanks. Names beyond
// PromptMaxGetpac are not requested, and a notice says so once the read has succeeded.
void DrTextWindow::commandGetpac() {
    const std::vector<std::string>& argv = commands().argv;
    const int given = commands().argc - 1;
    if (given < 1) return;
    const int shown = std::min(given, PromptMaxGetpac);
    std::string names;
    size_t longest = 0;
    for (int k = 1; k <= shown; ++k) {
        if (!names.empty()) names += ' ';
        names += argv[static_cast<size_t>(k)];
        longest = std::max(longest, argv[static_cast<size_t>(k)].size());
    }
    std::vector<uint64_t> values(static_cast<size_t>(shown), 0);
    std::vector<uint8_t> sizes(static_cast<size_t>(shown), 0);
    uint8_t status = 0;
    const int rc = xnr_->readVarList(slave_, names, values, sizes.data(), &status);
    if (rc != 0 || (status & drBootBit) != 0) {
        showResult("", argv[1], rc, status);
        return;
    }
    if (given > PromptMaxGetpac)
        printNew(printedC("read only up to %ld variables", static_cast<long>(PromptMaxGetpac)),
                 CommandLineDarkRed);
    const plat::Colorref colour = COMHAND::portColor(status);
    for (int k = 0; k < shown; ++k) {
        uint8_t record[8];
        // Lays the value out byte by byte with the lowest first, whatever the byte order of the
        // host: 0x0102 gives 0x02, then 0x01, then zeros. formatTypedValue then reads the record
        // by the type looked up for that name.
        for (int b = 0; b < 8; ++b)
            record[b] = static_cast<uint8_t>(values[static_cast<size_t>(k)] >> (8 * b));
        size_t offset = 0;
        std::string value;
        const int type = drLookup(*xnr_, argv[static_cast<size_t>(k + 1)], slave_).type;
        formatTypedValue(record, offset, type, value);
        printNew(argv[static_cast<size_t>(k + 1)], colour, 1);
        // The values line up behind the longest name. If that has 4 characters it fills columns 1
        // to 4, and the values start in column 7.
        print(value.c_str(), static_cast<int>(longest) + 3, colour, background(), 0, 0);
    }
}

// The task range is half open: "5" gives 5 to 6, which is one task. For "all" the end is the
// length of the slave's task mask, and it stays 0, an empty range, without a database or with a
// slave number out of range.
void DrTextWindow::commandTask(int operation) {
    const std::string& which = commands().argv[1];
    int first = 0, end = 0;
    if (which == "all") {
        xnr_->withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves)
                end = db->sysVars[slave_][SysTmask].length;
        });
    } else {
        first = parseNumber(which);
        end = first + 1;
    }
    const int rc = xnr_->controlTasks(first, end, operation, slave_);
    showResult("OK", "task_st/tmask", rc, 0);
}

void DrTextWindow::commandRun() {
    const std::string& name = commands().argv[1];
    int32_t entry = 0;
    // The name is resolved to an entry address first, so an unknown function is reported by name
    // and no run is requested.
    if (xnr_->lookupLabel(name, entry, slave_) != 0) {
        showResult("", name, ComFuncNotFoundBase + 1, 0);
        return;
    }
    std::string text;
    const int rc = xnr_->runFunction(static_cast<uint32_t>(entry), &text, slave_);
    // Codes from ComRunTaskBase up count as success along with 0, so a nonzero result is not an
    // error by itself. Text returned by the call takes precedence over the built-in wording in
    // both cases.
    if (rc == 0 || rc >= ComRunTaskBase)
        printBehind(text.empty() ? "OK" : text, CommandLineNavy);
    else
        printNew(text.empty() ? comErrorText(rc, name, slave_, xnr_) : text, CommandLineRed);
}

void DrTextWindow::commandSetRun() {
    const std::vector<std::string>& argv = commands().argv;
    const std::string& function = argv[1];
    const std::string& variable = argv[2];
    // Variable and function are both looked up before anything is sent, so a wrong name changes
    // nothing in the slave.
    const DrVarInfo v = drLookup(*xnr_, variable, slave_);
    if (!v.found || v.isState) {
        showResult("", variable, ComVarNotFoundBase + 1, 0);
        return;
    }
    int32_t entry = 0;
    if (xnr_->lookupLabel(function, entry, slave_) != 0) {
        showResult("", function, ComFuncNotFoundBase + 1, 0);
        return;
    }
    const int count = std::clamp(commands().argc - 3, 1, PromptMaxSetValues);
    const int type = v.type;
    // For type 1 the data must be an array of 16-bit values, for the other types one of 32-bit
    // words. Only one of the two vectors is filled, and the pointer below has to pick that one by
    // the same test.
    std::vector<int16_t> shorts;
    std::vector<uint32_t> words;
    for (int k = 0; k < count; ++k) {
        const std::string& text = argv[static_cast<size_t>(k + 3)];
        if (type == 1) {
            shorts.push_back(static_cast<int16_t>(parseNumber(text)));
        } else if (type == 3) {
            const auto f = static_cast<float>(std::strtod(text.c_str(), nullptr));
            uint32_t x = 0;
            std::memcpy(&x, &f, sizeof x);
            words.push_back(x);
        } else {
            words.push_back(static_cast<uint32_t>(parseNumber(text)));
        }
    }
    const void* data =
        type == 1 ? static_cast<const void*>(shorts.data()) : static_cast<const void*>(words.data());
    std::string text;
    const int task = xnr_->writeArrayText(static_cast<uint32_t>(entry), data, count,
                                          static_cast<uint32_t>(v.address), &text, slave_);
    // Here a result of 0 or more is success, unlike in commandRun, where small positive codes are
    // errors.
    if (task >= 0)
        printBehind(text.empty() ? "OK" : text, CommandLineNavy);
    else
        printNew(text.empty() ? "Fail" : text, CommandLineRed);
}

// The names are copied out first, so the printing is done after the database callback has ended.
// With axisOnly, a label is listed if it contains prefix_ at any position, and an empty prefix
// lists none.
void DrTextWindow::commandList(bool axisOnly) {
    std::vector<std::pair<std::string, uint32_t>> labels;
    xnr_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        int count = 0;
        const XnrLabel* table = db->labelTable(slave_, count);
        for (int k = 0; table != nullptr && k < count; ++k)
            labels.emplace_back(table[k].name, table[k].value);
    });
    long n = 0;
    for (const auto& [name, value] : labels) {
        if (axisOnly && (prefix_.empty() || name.find(prefix_) == std::string::npos)) continue;
        printNew(printedC("%ld", n), CommandLineGrey, 0);
        print(name.c_str(), 4, plat::rgb(0, 0, 0), background(), 0, 0);
        print(printedC("%08lx ", static_cast<unsigned long>(value)).c_str(), 32, CommandLineGrey,
              background(), 0, 0);
        // Counts printed rows, not labels, so the numbers in the list have no gaps and the total
        // matches what is shown.
        ++n;
    }
    if (axisOnly)
        printNew(printedC("Number of KSL function of axis %s is: %ld", prefix_.c_str(), n), CommandLineGrey);
    else
        printNew(printedC("Total number of KSL function is: %ld", n), CommandLineGrey);
}

void DrTextWindow::commandSyncErr() {
    const int rc = xnr_->pingSlave(slave_, true);
    showResult("OK", "syncerr", rc, 0);
}

// ---- external prompt ------------------------------------------------------------------------------

void DrTextWindow::bindExternalPrompt() {
    ansflBit_ = -1;
    ansElements_ = 0;
    if (xnr_ != nullptr) {
        ansflBit_ = xnr_->lookupState("A1_ansfl", slave_);
        int length = 0, kind = 0;
        if (xnr_->lookupVar("A1_ans_buf", slave_, length, kind) != XnrUndefinedAddress) ansElements_ = length;
    }
    if (ansflBit_ < 0) {
        // No answer can arrive without the state, so a pending wait is dropped here; otherwise
        // printColoured would go on treating the prompt as busy.
        waiting_ = false;
        if (alive()) killTimer(CommandLinePromptTimer);
    } else if (alive()) {
        // The timer keeps running while the prompt is bound, and pollExternalPrompt returns at
        // once when no answer is awaited.
        setTimer(CommandLinePromptTimer, PromptPollMs);
    }
}

// Sends a line to the external controller through variables of the slave, without its leading '#':
// "#abc?" goes out as "abc?".
void DrTextWindow::onHashLine(const std::string& line) {
    if (ansflBit_ < 0 || xnr_ == nullptr) {
        printNew(printedC("Not support (state '%s' not exist)", "A1_ansfl"), CommandLineRed);
        return;
    }
    const std::string text = line.substr(line.empty() || line[0] != '#' ? 0 : 1);
    int32_t length = 0;
    std::vector<uint32_t> words = packPromptLine(text, length);
    std::string error;
    int rc = xnr_->writeVarByName("A1_send_size", slave_, static_cast<uint32_t>(length), &error);
    if (rc == 0)
        rc = xnr_->writeBlockByName("A1_send_buf", slave_, reinterpret_cast<const int32_t*>(words.data()),
                                    static_cast<int>(words.size()), &error);
    // The flag is written last, after the size and the text, so that a reader waiting for it finds
    // both complete. If either write fails the flag is left alone and the error is printed.
    if (rc == 0) rc = xnr_->writeVarByName("A1_send_fl", slave_, 1, &error);
    if (rc != 0) {
        printNew(error.empty() ? comErrorText(rc, "A1_send_buf", slave_, xnr_) : error, CommandLineRed);
        return;
    }
    // Only a line with a question mark waits for an answer; other lines are finished once they are
    // sent.
    if (text.find('?') == std::string::npos) return;
    waiting_ = true;
    answerStart_ = nowMs_();
    answerStarted_ = false;
    answerNewLine_ = false;
    answerColumn_ = 0;
}

// Prints one piece of an answer, which may stop in the middle of a line: answerColumn_ and
// answerNewLine_ carry the position over to the next piece. "ab" followed by "cd" gives "abcd" on
// one row, and "ab\ncd" gives two rows. A line feed only marks that a new row is due, so empty
// lines print nothing.
void DrTextWindow::printAnswer(const std::string& text) {
    if (!answerStarted_) {
        // The answer takes the prompt row that follows the command.
        answerStarted_ = true;
        rewriteLastLine("", TermInputColour);
    }
    size_t at = 0;
    while (at <= text.size()) {
        const size_t lf = text.find('\n', at);
        std::string piece = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        piece.erase(std::remove(piece.begin(), piece.end(), '\r'), piece.end());
        while (!piece.empty()) {
            // With a line length of 80 a row takes 79 characters, so a piece of 100 is split into
            // 79 and 21. The lower limit of 1 makes each pass remove something, and the loop ends
            // even when no room is left.
            const int room = std::max(lineLength() - 1 - answerColumn_, 1);
            const std::string part = piece.substr(0, static_cast<size_t>(room));
            piece.erase(0, part.size());
            print(part.c_str(), answerNewLine_ ? 0 : answerColumn_, CommandLineDarkGreen, background(),
                  answerNewLine_ ? 1 : 0, 0);
            answerColumn_ = (answerNewLine_ ? 0 : answerColumn_) + static_cast<int>(part.size());
            answerNewLine_ = false;
            if (answerColumn_ >= lineLength() - 1) {
                answerNewLine_ = true;
                answerColumn_ = 0;
            }
        }
        if (lf == std::string::npos) break;
        answerNewLine_ = true;
        answerColumn_ = 0;
        at = lf + 1;
    }
}

void DrTextWindow::endAnswer() {
    waiting_ = false;
    redrawInput(0);
}

// Called by the timer to fetch the next piece of an awaited answer. A failed read just returns,
// leaving waiting_ set, so the next tick tries again until the timeout ends the wait.
void DrTextWindow::pollExternalPrompt() {
    if (!waiting_ || xnr_ == nullptr) return;
    if (nowMs_() - answerStart_ > PromptAnswerTimeoutMs) {
        printNew("Time out wait to answer from external controller", CommandLineRed);
        endAnswer();
        return;
    }
    int32_t ready = 0;
    if (xnr_->stateEntry(slave_, ansflBit_, ready) != 0 || ready == 0) return;
    uint32_t size = 0;
    std::string error;
    if (xnr_->readVarByName("A1_ans_size", slave_, size, &error) != 0) return;
    const auto n = static_cast<int32_t>(size);
    // The size comes from the slave and decides how much is read, so it is checked against the
    // buffer before any allocation. The message shows the limit in bytes, four per element: 64
    // elements give 256.
    if (!promptAnswerSizeFits(n, ansElements_)) {
        printNew(printedC("Answer size=%ld, out of range 0...%ld", static_cast<long>(n),
                          static_cast<long>(4 * ansElements_)),
                 CommandLineRed);
        endAnswer();
        return;
    }
    uint32_t last = 0;
    // The flag's value is fetched before it is overwritten below, since it tells whether this
    // piece is the last.
    if (xnr_->readVarByName("A1_ans_fl", slave_, last, &error) != 0) return;
    std::vector<int32_t> words(static_cast<size_t>(promptAnswerWords(n)), 0);
    if (xnr_->readBlockByName("A1_ans_buf", slave_, words.data(), static_cast<int>(words.size()), &error) !=
        0)
        return;
    std::vector<uint32_t> unsignedWords(words.begin(), words.end());
    printAnswer(unpackPromptAnswer(unsignedWords, n));
    // Cleared only after the buffer has been read and printed. Clearing it earlier would give the
    // buffer up for the next piece while this one is still needed.
    xnr_->writeVarByName("A1_ans_fl", slave_, 0, &error);
    if (last == 1) {
        endAnswer();
        return;
    }
    // Each piece starts the timeout afresh, so the limit applies to the gap between pieces and not
    // to the length of the whole answer.
    answerStart_ = nowMs_();
}

// ---- keys, completion ---------------------------------------------------------------------------

void DrTextWindow::onChar(int code) {
    // Enter on a list row: the list has the focus, or a row was clicked
    // since the last typed character (a double click sends Enter).
    if (code == drKeyEnter && nameListShown() && (list_->hasFocus() || listRowChosen_)) {
        pickName(list_->getCurrent());
        return;
    }
    // A typed character makes an earlier click in the list stale, so the next Enter runs the line
    // instead of taking the row.
    listRowChosen_ = false;
    TermCom::onChar(code);
    // Enter is left out because it has just ended the line, and the list would otherwise open
    // again for a finished command.
    if (code != drKeyEnter && !destroying_) completeName();
}

void DrTextWindow::onFunctionKey(plat::LParam keyData) {
    // Bits 16 to 23 of the key data hold the scan code: 0x003D0001 gives 0x3D, which is F3. F8 is
    // passed on to the base terminal as Ctrl+R.
    const int scan = static_cast<int>((static_cast<uint32_t>(keyData) >> 16) & 0xFF);
    if (scan == drScanF3) {
        if (xnr_ != nullptr) commandList(false);
        redrawInput(0);
    } else if (scan == drScanF8) {
        TermCom::onChar(drCtrlR);
    }
}

bool DrTextWindow::nameListShown() const {
    return list_ && list_->alive() && list_->isVisible();
}

void DrTextWindow::hideNameList() {
    if (nameListShown()) list_->show(plat::SwHide);
}

// Fills the drop list with names that begin with the filter taken from the input at the caret, and
// shows it below that word. The comparison is case sensitive and stops after 100 names. When
// nothing matches, the list is hidden.
void DrTextWindow::completeName() {
    if (!list_ || !list_->alive() || xnr_ == nullptr) return;
    const PromptCompletion at = promptCompletion(input_, cursor_);
    if (at.list == PromptList::None) {
        hideNameList();
        return;
    }
    std::vector<std::string> names;
    xnr_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        int count = 0;
        if (at.list == PromptList::Variables) {
            const NameEntry* table = db->nameTable(slave_, count);
            for (int k = 0; table != nullptr && k < count && static_cast<int>(names.size()) < drListRows; ++k)
                if (std::strncmp(table[k].name(), at.filter.c_str(), at.filter.size()) == 0)
                    names.emplace_back(table[k].name());
        } else {
            const XnrLabel* table = db->labelTable(slave_, count);
            for (int k = 0; table != nullptr && k < count && static_cast<int>(names.size()) < drListRows; ++k)
                if (std::strncmp(table[k].name, at.filter.c_str(), at.filter.size()) == 0)
                    names.emplace_back(table[k].name);
        }
    });
    if (names.empty()) {
        hideNameList();
        return;
    }
    list_->clear();
    for (const std::string& n : names)
        list_->addRow(n.c_str(), plat::rgb(0, 0, 0));
    // Kept for pickName, which replaces exactly this part of the input when a row is taken.
    wordStart_ = at.wordStart;
    wordEnd_ = at.wordEnd;
    // Under the word at the caret.
    const int lastLine = lines().lineCount() - 1;
    plat::Point p{cellX(inputColumn + at.wordStart), cellY(lastLine) + cellHeight()};
    clientToScreen(p);
    // The height follows the number of names up to 12 rows: 3 names give 47 pixels, 12 or more
    // give 164.
    const int rows = std::min(static_cast<int>(names.size()), 12);
    list_->moveWindow({p.x, p.y, p.x + drListWidth, p.y + rows * 13 + 8}, true);
    // Shown without activation, so the keyboard focus stays in the command line and typing goes on
    // narrowing the list.
    list_->show(plat::SwShowNoActivate);
    placeCaret();
}

// Puts the chosen name in place of the word that completeName marked. A missing row or an empty
// name only closes the list and leaves the input as it was.
void DrTextWindow::pickName(int row) {
    std::string name;
    if (!list_ || row < 0 || list_->getText(row, name) < 0 || name.empty()) {
        hideNameList();
        return;
    }
    PromptCompletion at;
    at.wordStart = wordStart_;
    at.wordEnd = wordEnd_;
    int caret = 0;
    const std::string line = promptReplaceWord(input_, at, name, caret);
    setInput(line);
    cursor_ = std::min(caret, static_cast<int>(input_.size()));
    hideNameList();
    listRowChosen_ = false;
    redrawInput(1);
    // After a click the focus can be in the list, so it is brought back for typing the rest of the
    // line.
    setFocus();
}

// ---- docking ------------------------------------------------------------------------------------

void DrTextWindow::toggleFloat() {
    if (dockParent_ == nullptr || !alive()) return;
    hideNameList();
    show(plat::SwHide);
    if (!floating_) {
        dockedRect_ = rectInParent();
        setParent(nullptr, true);
        moveWindow(floatRect_);
        floating_ = true;
    } else {
        floatRect_ = windowRect();
        setParent(dockParent_);
        moveWindow(dockedRect_);
        floating_ = false;
    }
    show(plat::SwShow);
    layoutButtons();
    if (!floating_) dockParent_->setFocus();
    // Sent in both directions, since the parent's free area changes when the pane leaves and when
    // it comes back.
    plat::postMessage(dockParent_->id(), plat::WmSize, 0, 0);
}

void DrTextWindow::toggleExtend() {
    extend_ = !extend_;
    horizontalScrollBar = !extend_;
    if (alive()) showScrollBar(plat::SbHorz, !extend_);
    if (plat::Button* b = button(DrButtonExtend)) b->setText(extend_ ? "<" : ">");
    if (!alive()) return;
    if (floating_) {
        const plat::Rect r = windowRect();
        // A floating pane has no parent to lay it out again, so it is made one pixel wider and
        // then set back, which brings real size changes. A docked pane asks its parent instead.
        moveWindow({r.left, r.top, r.right + 1, r.bottom});
        moveWindow(r);
    } else if (dockParent_ != nullptr) {
        plat::postMessage(dockParent_->id(), plat::WmSize, 0, 0);
    }
    recalcLayout(true);
}

// ---- messages -----------------------------------------------------------------------------------

bool DrTextWindow::onButton(int id) {
    switch (id) {
    case DrButtonTop:
        toggleTopmost(this, button(DrButtonTop));
        return true;
    case DrButtonFloat:
        toggleFloat();
        return true;
    case DrButtonExtend:
        toggleExtend();
        return true;
    case DrButtonSave:
        saveToTextFile(this);
        return true;
    case DrButtonHelp:
        typeCommand("help");
        setFocus();
        return true;
    default:
        return false;
    }
}

// A one-pixel frame around the whole line, drawn over the terminal's own paint.
void DrTextWindow::drawFrame() {
    plat::Dc dc(*this);
    const plat::Rect c = clientRect();
    // The right and bottom edges of a rectangle are exclusive, so the last visible row and column
    // are at bottom - 1 and right - 1.
    dc.fillRect({c.left, c.top, c.right, c.top + 1}, CommandLineFrame);
    dc.fillRect({c.left, c.bottom - 1, c.right, c.bottom}, CommandLineFrame);
    dc.fillRect({c.left, c.top, c.left + 1, c.bottom}, CommandLineFrame);
    dc.fillRect({c.right - 1, c.top, c.right, c.bottom}, CommandLineFrame);
}

// Handles the pane's own messages and passes the rest to the base terminal. Cases that end in
// break still reach the base, as a mouse click does after it has set the focus; those that return
// 0 stop here.
plat::LResult DrTextWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmTimer:
        if (wParam == CommandLinePromptTimer) {
            pollExternalPrompt();
            return 0;
        }
        break;
    case plat::WmCommand:
        if (onButton(plat::loWord(wParam))) return 0;
        break;
    case CommandLineListMessage:
        return 0;
    case CommandLineListMessage + 1:
        // A row became current by a click or a key in the list: Enter or a
        // double click takes it.
        listRowChosen_ = static_cast<int>(wParam) >= 0;
        return 0;
    case plat::WmClose:
        // Closing a floating pane docks it again and does not destroy it. A docked pane ignores
        // the message.
        if (floating_) toggleFloat();
        return 0;
    case plat::WmLButtonDown:
        setFocus();
        break;
    case plat::WmKillFocus:
        // Where the focus went is known once it has moved: looked at after
        // this message (losing it to the drop list keeps the list).
        if (!destroying_ && nameListShown()) plat::postMessage(id(), CommandLineFocusCheck, 0, 0);
        break;
    case CommandLineFocusCheck:
        // The list stays open while either the pane or the list has the focus; without the second
        // test, a click on a row would hide the list before the row could be taken.
        if (!hasFocus() && !(list_ && list_->alive() && list_->hasFocus())) hideNameList();
        return 0;
    case plat::WmPaint: {
        const plat::LResult r = TermCom::windowProc(msg, wParam, lParam);
        drawFrame();
        return r;
    }
    default:
        break;
    }
    return TermCom::windowProc(msg, wParam, lParam);
}
