/*
 * Turns text lines sent by a controller program into actions on the host. store() fills a ring
 * slot and posts its index; dispatch(), given that index, copies the line out and passes it to the
 * interpreter, which splits it into words, looks up the first one, checks the word count and calls
 * the handler. Handlers take their arguments from the shared words_ member, so they depend on
 * execute() having filled and checked it. Recording and the message directory are carried out
 * here; the other commands only print that they are not supported.
 */
#include "comm/printl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "comm/comhand.h"
#include "comm/controller_path.h"
#include "comm/record_sessions.h"
#include "toolkit/text_functions.h"

namespace {

// The word limits count the command itself: "record" takes 6 to 21 words, which is the command,
// four fixed arguments and 1 to 16 variables.
struct CommandRow {
    const char* name;
    int id;
    int minWords;
    int maxWords;
    const char* help;
};

constexpr CommandRow PrintlCommands[] = {
    {"record", PrintlRecord, 6, 21, "<appendmode> <file> <rate> <num sample> [var1 var2 ...var16]"},
    {"msgstart", PrintlMsgStart, 2, 2, "<filename>. -Start store printl messages to the file"},
    {"msgstop", PrintlMsgStop, 1, 1, "-Stop store printl messages to file "},
    {"msgdir", PrintlMsgDir, 2, 2, "  <path>. -set default directory to store printl message files"},
    {"recordstop", PrintlRecordStop, 1, 1, "-Stop record"},
    {"freqstart", PrintlFreqStart, 12, 12,
     "<startfr> <stopfr> <stepfr> <amplitude> <varsignal> <varinput> <varoutput> <mincyc> <idletime> "
     "<datatime> <filenam>"},
    {"freqstop", PrintlFreqStop, 1, 1, "-Stop frequency analyzer process"},
};

constexpr int PrintlRecordSession = 0;
// Bit of the record command's append mode that switches updated variables on: 0x10001 has it set,
// 1 does not.
constexpr int32_t UpdateVariablesBit = 0x10000;

void printRed(TermOutput& window, const std::string& text) {
    window.printLine(text.c_str(), TermRed, 0);
}

} // namespace

bool confineControllerPath(const std::string& name, const std::string& base, std::string& out,
                           TermOutput& window) {
    std::string refusal;
    if (!resolveControllerPath(name, base, out, refusal)) {
        printRed(window, refusal);
        return false;
    }
    if (controllerPathIsAbsolute(name))
        window.printLine(("Absolute path from the controller used: " + name).c_str(), PrintlHelpColour, 0);
    return true;
}

// ---- interpreter ------------------------------------------------------------------------------

KSL_COM_INTERP::KSL_COM_INTERP(COMHAND* driver, std::string applicationName)
    : TERCOM_CONT(PrintlTableCapacity), driver_(driver), applicationName_(std::move(applicationName)) {
    for (const CommandRow& r : PrintlCommands)
        table.insert({r.name, r.id, r.minWords, r.maxWords, r.help, PrintlHelpColour});
}

// Each call replaces words_, so the words of one line last only until the next. An empty line is
// dropped silently, while an unknown command is reported in red.
void KSL_COM_INTERP::execute(const PrintlLine& line, TermOutput& window) {
    splitWords(words_, line.text, PrintlMaxWords, PrintlWordBufferBytes);
    if (words_.empty()) return;
    const int k = table.find(words_[0]);
    if (k < 0) {
        printRed(window, "Not recognizied KSL printl command: '" + words_[0] + "'");
        return;
    }
    // Handlers index words_ without testing its size, so a line that fails this check must not
    // reach them; msgDir, for one, reads words_[1].
    if (!table.checkArgs(k, wordCount(), window)) return;
    switch (table.entry(k).id) {
    case PrintlRecord:
        record(window, line);
        break;
    case PrintlRecordStop:
        recordStop(window);
        break;
    case PrintlMsgStart:
        msgStart(window);
        break;
    case PrintlMsgStop:
        msgStop(window);
        break;
    case PrintlMsgDir:
        msgDir(window);
        break;
    case PrintlFreqStart:
        freqStart(window, line);
        break;
    case PrintlFreqStop:
        freqStop(window);
        break;
    default:
        notSupported(window);
    }
}

void KSL_COM_INTERP::notSupported(TermOutput& window) {
    const std::string word = words_.empty() ? std::string() : words_[0];
    printRed(window, "Not support KSL printl command: '" + word + "', in this application (" +
                         applicationName_ + ")");
}

// Refuses while the window matching the line's slave is recording, then validates the arguments
// and the path before it touches any session, so a refused file name leaves open windows as they
// were. The recording itself always goes to session 0.
void KSL_COM_INTERP::record(TermOutput& window, const PrintlLine& line) {
    if (driver_ == nullptr) return;
    long count = 0;
    RecordWindow* busy = driver_->findRecordWindow(line.slave);
    if (busy != nullptr && busy->getRecordStatus(count) == 2) {
        printRed(window, "Record is still in proccess");
        return;
    }
    // Words 0 to 4 are the command, append mode, file, rate and sample count, and the variables
    // follow: "record 0 log 1 100 a b" has 7 words and so 2 variables.
    const int variables = wordCount() - 5;
    if (variables <= 0) return;
    const int32_t appendMode = parseNumber(words_[1]);
    const int32_t rate = parseNumber(words_[3]);
    const int32_t samples = parseNumber(words_[4]);
    std::string file = words_[2];
    // The extension is replaced before the path is checked, so the name that is checked is the one
    // handed to startRecord.
    replaceExtension(file, ".txt");
    std::string path;
    if (!confineControllerPath(file, {}, path, window)) return;
    // An open record table makes the driver close its sessions first. The pointer in `busy` may be
    // stale after this and must not be used further down.
    if (driver_->recordSessions().table() != nullptr) driver_->closeRecordSessions();
    RecordWindow* w = driver_->openRecordWindow(0, true, PrintlRecordSession);
    if (w == nullptr) {
        printRed(window, "Fail to open the record window");
        return;
    }
    // The flag is stored before the sync because the window's check box follows it. startRecord
    // still receives the whole append mode, this bit included.
    driver_->recordSessions().updateVariables.store((appendMode & UpdateVariablesBit) != 0);
    w->syncUpdVarsCheck();
    std::string error;
    const std::vector<std::string> names(words_.begin() + 5, words_.end());
    if (w->startRecord(names, rate, samples, path, error, appendMode) != 0) printRed(window, error);
}

void KSL_COM_INTERP::recordStop(TermOutput&) {
    if (driver_ == nullptr) return;
    // Only a request to the window of session 0; without such a window the command does nothing.
    if (RecordWindow* w = driver_->recordSessions().window(PrintlRecordSession)) w->requestStop();
}

// The message and frequency handlers are virtual: this class only reports them as unsupported, and
// a derived interpreter can supply the real action.
void KSL_COM_INTERP::msgStart(TermOutput& window) {
    notSupported(window);
}

void KSL_COM_INTERP::msgStop(TermOutput& window) {
    notSupported(window);
}

void KSL_COM_INTERP::msgDir(TermOutput& window) {
    std::string dir;
    // A refused path returns here and leaves the previous message directory in force.
    if (!confineControllerPath(words_[1], {}, dir, window)) return;
    // Cutting to 298 characters leaves room for the closing backslash within the 299 allowed.
    dir = dir.substr(0, PrintlMessageDirSize - 2);
    addBackslash(dir);
    messageDir_ = dir;
    window.printLine(("message dir set to: " + messageDir_).c_str(), PrintlHelpColour, 0);
}

void KSL_COM_INTERP::freqStart(TermOutput& window, const PrintlLine&) {
    notSupported(window);
}

void KSL_COM_INTERP::freqStop(TermOutput& window) {
    notSupported(window);
}

// ---- store -----------------------------------------------------------------------------------

PrintlMsgStore::~PrintlMsgStore() = default;

void PrintlMsgStore::setPoster(Poster poster) {
    std::lock_guard g(mutex_);
    poster_ = std::move(poster);
}

// The interpreter is not guarded by mutex_, so it must not be replaced while dispatch() or
// listCommands() is running on another thread.
void PrintlMsgStore::setInterpreter(std::unique_ptr<KSL_COM_INTERP> interpreter) {
    interpreter_ = std::move(interpreter);
}

void PrintlMsgStore::store(const std::string& text, uint32_t flags, uint32_t terminalId, uint32_t paramCount,
                           const uint32_t* params, int slave) {
    std::lock_guard g(mutex_);
    if (!enabled_) return;
    PrintlLine& s = slots_[static_cast<size_t>(writeIndex_)];
    // A slot still marked used has not been taken by dispatch(). With no dispatch at all, the 21st
    // line lands in slot 0 again, overwrites the first and raises the count to 1.
    if (s.used != 0) ++lost_;
    s.text = text.substr(0, PrintlTextSize - 1);
    s.flags = flags;
    s.terminalId = terminalId;
    s.paramCount = std::min<uint32_t>(paramCount, PrintlParams);
    // Slots are reused, so the values of an earlier line must be cleared; entries beyond
    // paramCount, or all of them when `params` is null, then read as 0.
    s.params.fill(0);
    if (params != nullptr) std::copy_n(params, s.paramCount, s.params.begin());
    s.slave = slave;
    s.used = 1;
    // Posted only once the slot is complete. The poster runs with mutex_ held, and since
    // std::mutex is not recursive it must not call back into the store, for example straight into
    // dispatch().
    if (poster_) poster_(window_, message_, static_cast<uintptr_t>(writeIndex_));
    writeIndex_ = (writeIndex_ + 1) % PrintlSlots;
}

void PrintlMsgStore::dispatch(int slot, TermOutput& window) {
    if (slot < 0 || slot >= PrintlSlots) return;
    PrintlLine line;
    long lost = 0;
    {
        std::lock_guard g(mutex_);
        if (!enabled_) return;
        PrintlLine& s = slots_[static_cast<size_t>(slot)];
        // Marks the slot free, so the next store() into it is not counted as a loss.
        s.used = 0;
        line = s;
        lost = lost_;
        // Taken and cleared in one locked step, so each loss is reported once.
        lost_ = 0;
    }
    if (lost > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "%ld printl command messages were lost!", lost);
        window.printLine(text, TermRed, 0);
    }
    // Running outside the lock lets store() go on filling the ring during a slow command.
    if (interpreter_ != nullptr) interpreter_->execute(line, window);
}

void PrintlMsgStore::setFileStore(bool enabled, uint32_t window, uint32_t message) {
    std::lock_guard g(mutex_);
    // Repeating the current state changes nothing: a second switch-on keeps the first window and
    // message and the lines still waiting.
    if (enabled == enabled_) return;
    enabled_ = enabled;
    window_ = enabled ? window : 0;
    message_ = enabled ? message : 0;
    for (auto& s : slots_)
        s = PrintlLine{};
    writeIndex_ = 0;
    lost_ = 0;
}

void PrintlMsgStore::listCommands(TermOutput& window) {
    window.printLine("List of commands send by printl from KSL program:", 0, 0);
    if (interpreter_ != nullptr) interpreter_->table.listHelp(window, 0, -1);
}

bool PrintlMsgStore::enabled() const {
    std::lock_guard g(mutex_);
    return enabled_;
}

// Counts the losses since the last dispatch() or the last switch on or off, whichever came later.
long PrintlMsgStore::lost() const {
    std::lock_guard g(mutex_);
    return lost_;
}
