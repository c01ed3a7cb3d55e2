// The compiler's messages and the writer of the log's message lines.
#include <algorithm>
#include <array>
#include <cstdio>

#include "kslc/core/comfile.h"
#include "platform/sys/last_error.h"

namespace {

// One row of the table that kslMessageForm searches. reportError reads the two flags only for
// errors; a warning gets its own prefix and a line end whatever they say.
struct KslMessage {
    // Codes from 10000 up are warnings: they are logged but do not count towards the error limit.
    int code;
    // Placeholders are filled in order by kslFormatMessage from ready-made strings, not by printf,
    // so %d and %ld need no matching argument type. kslMessageArgs must supply the values in the
    // order they appear here.
    const char* format;
    // Set where the error line should go without its "LINE n :" part, as for errors that belong to
    // no source line.
    bool noLinePrefix;
    bool crlf;
};

// Sorted by code.
constexpr KslMessage KslMessages[] = {
    {0, "   Cant open source file '%s' ", true, true},
    {1, "   Cant write to file '%s' ", true, true},
    {2, "Missing ':' or ';' determinator. ", false, true},
    {3, "Line too big.  compiling stop.", false, true},
    {4, "Too many symbols   ", false, true},
    {5, "Not recognized character '%c' ", false, true},
    {6, "Not recognized variable/state/command/procedure '%s'", false, true},
    {7, "Not legal slave number '%s'", false, true},
    {8, "Index variable %s is not a 16bit variable ", false, true},
    {9, "Not recognized variable '%s'", false, true},
    {10, "Missing ']'", false, true},
    {11, "Variable '%s' not belong to slave %d", false, true},
    {12, "'%s' can't be index, not belong to master ", false, true},
    {13, "Not found '=' in right place ", false, true},
    {14, "Syntax error ", false, true},
    {15, "Length conflict in read from slave ", false, true},
    {16, "Slave variables   not allowed here ", false, true},
    {17, "Slave to slave transfer is not allowed ", false, true},
    {18, " Program to mach big (limit=%ld), compiling stop", true, true},
    {19, " Program is empty ,compiling stop", true, true},
    {20, " Num of labels exec limit(%d), compiling stop", true, true},
    {21, "Syntax error in label", false, true},
    {22, "Label '%s' is already defined ", false, true},
    {23, " Num of jumps exec limit(%d), compiling stop", true, true},
    {24, "LINE %d :not found label '%s' ( %s ) ", false, true},
    {25, "Not recognized directive '%s' ", false, true},
    {26, "Missing '/'in task definition  ", false, true},
    {27, "Syntax error in task definition  ", false, true},
    {28, "Task number should be in the range 0...%d", false, true},
    {29, "Task number %d is already  defined ", false, true},
    {30, "Missing variable defined ", false, true},
    {31, "Variable name too long, limit is %ld characters", false, true},
    {32, "Illegal character in variable name '%s' ", false, true},
    {33, "Syntax error in variables definition ", false, true},
    {34, "Memory space for user variables overflow  %d lwords", false, true},
    {35, "Not enough room to define more variables", false, true},
    {36, "Re declaration  of global variable '%s'", false, true},
    {37, "'%s' is a system variable", false, true},
    {38, "Missing '('", false, true},
    {39, "Syntax error in condition operator ", false, true},
    {40, "Missing ')'  ", false, true},
    {41, "Not allowed '%s' after if", false, true},
    {42, "If,while level over %d, compiling stop", false, true},
    {43, "Missing 'do' in while command", false, true},
    {44, "Extra 'end' ", false, true},
    {45, "Misplace  else ", false, true},
    {46, "Missing 'do'  ", false, true},
    {47, "Syntax error in array size  ", false, true},
    {48, " Missing 'end' ", true, true},
    {49, " Too mach errors, compilation stop ", true, true},
    {50, "Syntax error in 'include' command ", false, true},
    {51, "Too mach nesting include, compiling stop", false, true},
    {52, "Procedure name too long, limit is %ld characters", false, true},
    {53, "Syntax error in 'define' command", false, true},
    {55, "String '%s' is already  defined ", false, true},
    {57, "Only a state name should be after '~' ", false, true},
    {58, "'To mach variables in print, limit is %d  ", false, true},
    {59, "'Not recognized state '%s' in slave %d ", false, true},
    {60, "Not recognized variable/state '%s'", false, true},
    {62, "Missing '\"'", false, true},
    {63, "Missing ',' ", false, true},
    {65, "'%s' is not a constant. ", false, true},
    {66, "Too mach constants (limit is %d) ", false, true},
    {67, "Missing '}'  ", false, true},
    {68, "Syntax error in array assignment ", false, true},
    {70, "Maximum label string length is %d", false, true},
    {71, "Character code error", false, true},
    {72, "Missing '\"' to close string", false, true},
    {73, "Empty string is not allowed", false, true},
    {74, "String too mach big", false, true},
    {75, "Not allowed indexed variable in print, parameter %ld ", false, true},
    {76, "Not allowed float type index variable '%s'", false, true},
    {77, "Not allowed pointer type index variable '%s'", false, true},
    {78, "Not allowed float type here", false, true},
    {79, "Not allowed pointer type here ", false, true},
    {80, "Not allowed short variable for label address", false, true},
    {81, "'Not recognized state/label '%s' in slave %d ", false, true},
    {82, "'Fail to allocate user variables, compiling stop", false, false},
    {83, "'Memory fail when allocate user variables, compiling stop", false, false},
    {85, "Too mach nesting level", false, true},
    {86, "'%s' is a name of existing state", false, true},
    {87, "Not allowed state assignment after if", false, true},
    {88, "Missing state ", false, true},
    {89, " File '%s' closed with missing 'end' ", true, true},
    {90, " Missing '%c' ", false, true},
    {100, "Slave identifier is not allowed in slavemode ", false, true},
    {106, "Slave num should be defined before any command", true, true},
    {107, "Command length is more then %d words", false, true},
    {108, "String too mach long in print", false, true},
    {109, "Too mach massages , limit is %d ", false, true},
    {110, "Not allowed variable declaration here", false, true},
    {111, "Missing '>'", false, true},
    {211, "Fail to allocate memory for code ", true, true},
    {300, "This command is available only in master", false, true},
    {301, "No slave variable is defined ", false, true},
    {302, "No allowed constant", false, true},
    {303, "No allowed use pointer here", false, true},
    {350, "Not found label '%s' in slave %ld", false, true},
    {351, "Slave %ld not defined", false, true},
    {400, " procedure '%s' already declered", false, true},
    {401, "Too mach procedures ( limit: %ld )", false, true},
    {402, "Syntax error in procedure prototype", false, true},
    {403, "Procedure declaration is not allowed here", false, true},
    {404, "Only allowed local long/float variables", false, true},
    {405, "Too mach local variable, ( limit: %ld)", false, true},
    {406, "Re declaration of local variable '%s'", false, true},
    {407, "Label '%s' can't be external", false, true},
    {408, "Not allowed 'call' inside procedures", false, true},
    {409, "Not allowed 'ret' inside procedures", false, true},
    {410, "Not recognized parameter type '%s'", false, true},
    {411, "too mach procedure parameters ( limit: %ld)", false, true},
    {412, "Too mach procedures calling ( limit: %ld )", false, true},
    {413, "Not found procedure '%s'", false, true},
    {414, "Not allowed local variable in this command", false, true},
    {415, "Not allowed 'call' inside loop", false, true},
    {416, "Not allowed 'ret' inside loop", false, true},
    {417, "Local variable list is full (limit: %ld)", false, true},
    {418, "Not allowed 'retprintl' inside procedures", false, true},
    {420, "Missing parameter(s) in procedure '%s'", false, true},
    {421, "Extra parameter(s) in procedure '%s'", false, true},
    {422, "Mismatch type of parameter %ld  in procedure '%s'", false, true},
    {423, "LINE %d :not found body of procedure '%s' ( %s ) ", false, true},
    {424, "Mismatch pointer type of parameter %ld  in procedure '%s'", false, true},
    {425, "Only allowed long/float pointer type", false, true},
    {426, "Not allowed indirect in printf, parameter %ld", false, true},
    {427, "Not allowed local variable in printf, parameter %ld", false, true},
    {428, "Not allowed addressing in printf, parameter %ld", false, true},
    {429, "Not found variable '%s' ", false, true},
    {430, "Not allowed 'exitproc' inside loop", false, true},
    {431, "'exitproc' should use only inside procedure", false, true},
    {432, "Not allowed auto incr/decr for float type", false, true},
    {500, "'%s' is not defined as a pointer ", false, true},
    {501, "Not allowed '-' here ", false, true},
    {502, "Not allowed '*' here ", false, true},
    {510, "Not allowed '&' to destination operand", false, true},
    {511, "Not allowed  read only for local variables", false, true},
    {512, "Not allowed  Level protected for local variables", false, true},
    {513, "Format error in level protected definition", false, true},
    {514, "first argument not less then second one, in level protected definition", false, true},
    {515, "End of file before closing comment", false, true},
    {516, "Not allowed assignment to slave variable in '%s' function", false, true},
    {517, "Last parameter mast be integer type", false, true},
    {518, "First argument in TOUT condition mast be integer type", false, true},
    {519, "Second arguments in TOUT condition mast be integer type", false, true},
    {520, "Not support '%s' in KSL version: %ld, need version %ld+", false, true},
    {521, "First argument in 'bit test' condition mast be integer type", false, true},
    {522, "Second arguments in 'bit test' condition mast be integer type", false, true},
    {523, "This syntax support only in KSL version: %ld+", false, true},
    {524, "Not support '%s' in this MDP", false, true},
    {525, "Not allowed  this type in sharc", false, true},
    {526, "Number '%s' out of range ", false, true},
    {10000, "no reference to label '%s'", false, true},
    {10001, "no reference to variable '%s'", false, true},
    {10002, "Procedure '%s' not implemented", false, true},
    {10003, "Command '%s' is obsolate, remove it", false, true},
    {10004, "not defined %s array for user variables", false, true},
};

// Replaces the table's text for code 11 when the slave number is 0. It has one placeholder, so the
// number that kslMessageArgs still passes is left unused.
constexpr const char* KslMessageSlaveZero11 = "Variable '%s' not belong to master ";
// The same words as code 49, but reportError writes them directly, so this closing line is not
// counted as one more error.
constexpr const char* KslTooManyErrorsText = " Too mach errors, compilation stop ";

// Limits that the messages name, where the tables they guard are fixed.
int kslFixedLimit(int code) {
    // Most of these repeat constants of ksl_emit.h, such as KslMaxLabels and KslMaxJumps (600),
    // KslMaxBlocks (200) and KslMaxCalls (1200). They are plain copies, so a limit changed there
    // has to be changed here too or the message names the old one.
    switch (code) {
    case 20:
    case 23:
        return 600;
    case 31:
        return 17;
    case 42:
        return 200;
    case 52:
    case 70:
        return 24;
    case 66:
        return 40;
    case 109:
        return 1000;
    case 401:
        return 500;
    case 405:
        return 200;
    case 412:
        return 1200;
    case 417:
        return 5000;
    default:
        // No fixed limit; kslMessageArgs tests for >= 0 and goes on to its own cases.
        return -1;
    }
}

// For these codes the caller may pass a token index in arg instead of a text. Codes such as 28 or
// 422 must stay out of the list, because their arg is a number to print and would be taken for a
// token index.
bool kslTakesTokenName(int code) {
    static constexpr int codes[] = {6,  7,   8,   9,   12,  32,  36,  37,    55, 60, 65, 76, 77,
                                    86, 407, 410, 429, 500, 524, 526, 10003, 11, 59, 81, 350};
    // The list is not in ascending order, so a binary search would miss entries.
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// The path of source file `index`, empty when there is none.
std::string kslSourcePath(const std::vector<std::string>& sourceFiles, long index) {
    // An index outside the list gives an empty path, so a message with a bad file number is still
    // written, with nothing in the path's place.
    return index >= 0 && index < static_cast<long>(sourceFiles.size())
               ? sourceFiles[static_cast<size_t>(index)]
               : "";
}

// The values for the message's format, by what the code's message names.
// `format` is changed where the code has a second form.
std::vector<std::string> kslMessageArgs(int code, long arg, long number, const std::string& name,
                                        const std::vector<std::string>& sourceFiles, std::string& format) {
    // Must come first: for a code without a table row reportError uses the format "Error %d",
    // whose value is the code itself. Code 54 thus reads "Error 54".
    if (!kslMessageForm(code).format) return {std::to_string(code)};
    // A fixed limit wins over whatever the caller passed in arg.
    if (const int fixed = kslFixedLimit(code); fixed >= 0) return {std::to_string(fixed)};
    switch (code) {
    case 0:
        return {KslPreprocessedFile};
    case 10004:
        return {"USER_VAR_ARRAY"};
    case 11:
        // With number 3 the message ends in "not belong to slave 3"; with 0 it speaks of the
        // master instead.
        if (number == 0) format = KslMessageSlaveZero11;
        return {name, std::to_string(number)};
    case 59:
    case 81:
    case 350:
        return {name, std::to_string(number)};
    case 351:
    case 523:
        return {std::to_string(number)};
    case 5:
        // Here arg is a character code, not a number to print: 36 shows as '$'.
        return {std::string(1, static_cast<char>(arg))};
    case 90:
        return {"<"};
    case 18:
    case 28:
    case 29:
    case 34:
    case 58:
    case 107:
    case 411:
    case 75:
    case 426:
    case 427:
    case 428:
        return {std::to_string(arg)};
    case 422:
    case 424:
        // arg is the parameter's position and name the procedure: 2 and "foo" give "parameter 2
        // in procedure 'foo'".
        return {std::to_string(arg), name};
    case 520:
        // The format names the current version before the needed one, so number goes ahead of arg,
        // the reverse of the order in which reportError takes them.
        return {name, std::to_string(number), std::to_string(arg)};
    case 24:
    case 423:
        // For these two codes arg is the line to report and number the index of the source file,
        // not the place where the compiler now stands.
        return {std::to_string(arg), name, kslSourcePath(sourceFiles, number)};
    default:
        // Also serves messages without a placeholder, since kslFormatMessage ignores values left
        // over.
        return {name};
    }
}

} // namespace

KslMessageForm kslMessageForm(int code) {
    // The binary search relies on the table being in ascending order of code; a row added out of
    // place could make its own or other codes unfindable.
    const auto it = std::lower_bound(std::begin(KslMessages), std::end(KslMessages), code,
                                     [](const KslMessage& m, int c) { return m.code < c; });
    // lower_bound stops at the first code not below the one sought, so 54 lands on the row of 55.
    // The equality test turns that into an empty form, whose null format tells callers the code is
    // unknown.
    if (it == std::end(KslMessages) || it->code != code) return {};
    return {it->format, it->noLinePrefix, it->crlf};
}

// Copies the format and replaces each %s, %d or %c, with or without l's, by the next string: "%s:
// %ld" with "a" and "7" gives "a: 7". Inserted text is not scanned again, so a '%' in a source
// name is harmless to the result.
std::string kslFormatMessage(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && format[j] == 'l')
            ++j;
        if (j < format.size() && (format[j] == 's' || format[j] == 'd' || format[j] == 'c')) {
            // A placeholder without a value leaves nothing behind, and next still advances.
            if (next < args.size()) out += args[next];
            ++next;
            // Moves to the conversion letter; the loop's own increment then steps past it.
            i = j;
        } else {
            // Any other '%' is kept, and the characters after it are copied by the next rounds:
            // "%5d" comes out unchanged.
            out += '%';
        }
    }
    return out;
}

void COMFILE::writeLog(std::string_view text) {
    // Without a valid log the text is dropped and no error is recorded. After a failed write later
    // texts are still tried, but only the first failure's code is kept, as it is the one nearest
    // the cause.
    if (log_.valid() && !log_.write(text.data(), text.size()) && logWriteError_ == 0)
        logWriteError_ = plat::lastError();
}

// The log's headers: once per change of file and of procedure context.
void COMFILE::writeReportHeaders(bool ownPrefix) {
    // Messages with their own prefix name their file in the text. Skipping them leaves
    // reportedFile_ alone, so the next ordinary message still gets a header if its file differs
    // from the last one announced.
    if (!ownPrefix && currentFile != reportedFile_) {
        writeLog(".........FILE: " + kslSourcePath(sourceFiles, currentFile) + " \r\n");
        reportedFile_ = currentFile;
    }
    // The name is compared as well, so going straight from one procedure to another writes a new
    // header, while several messages from one procedure share a single one.
    if (inProcedure && (!reportedInProcedure_ || procedureName != reportedProcedure_)) {
        writeLog("--- Procedure: " + procedureName + " \r\n");
        reportedInProcedure_ = true;
        reportedProcedure_ = procedureName;
    } else if (!inProcedure && reportedInProcedure_) {
        // Written only after a procedure header, to show that the messages below are outside
        // procedures again. Messages in main, procedure A and main give "--- Procedure: A" before
        // the second and "--- Main" before the third.
        writeLog("--- Main\r\n");
        reportedInProcedure_ = false;
        reportedProcedure_.clear();
    }
}

// Logs one message: headers if the context changed, then the tagged line. What arg and number mean
// depends on the code, as kslMessageArgs sorts out; text, when not empty, is the name to show.
void COMFILE::reportError(int code, long arg, long number, std::string_view text) {
    if (stopped) return; // the compile has ended; nothing more is counted or written
    const bool warning = code >= 10000;
    const bool ownPrefix = code == 24 || code == 423;
    // Comes before the message is written, so that it stands below the file and procedure it
    // belongs to.
    writeReportHeaders(ownPrefix);

    std::string name(text);
    // The token's text is only a fallback for an empty text, and the range check lets a caller
    // pass an arg that is no token index; the name then stays empty.
    if (name.empty() && kslTakesTokenName(code) && messageTokens && arg >= 0 && arg < messageTokens->count)
        name = messageTokens->tokens[arg].text;
    const KslMessageForm form = kslMessageForm(code);
    std::string format = form.format ? form.format : "Error %d";
    // Has to run before kslFormatMessage, because it may replace format (code 11 with slave 0).
    const std::vector<std::string> args = kslMessageArgs(code, arg, number, name, sourceFiles, format);
    const std::string message = kslFormatMessage(format, args);

    // Warnings leave errorCount and lastError untouched and carry neither file tag nor line
    // number.
    if (warning) {
        ++warningCount;
        writeLog("warning: " + message + "\r\n");
        return;
    }
    ++errorCount;
    lastError = code;
    char fileTag[16];
    // The tag is the file index in at least two digits: file 3 gives "@@03". Codes 24 and 423 take
    // the file from number, since they concern a place other than the current one.
    std::snprintf(fileTag, sizeof fileTag, "@@%02d", static_cast<int>(ownPrefix ? number : currentFile));
    std::string line = fileTag;
    if (!form.noLinePrefix && !ownPrefix) line += "LINE " + std::to_string(currentLine) + " :";
    line += message;
    // Codes 82 and 83 get no line end, so whatever is logged next continues on their line.
    if (form.crlf) line += "\r\n";
    writeLog(line);
    // The comparison is strict: KslMaxErrors errors pass, and the next one is still written in
    // full before the closing line follows it.
    if (errorCount > KslMaxErrors) {
        // The tag is built again because after code 24 or 423 it holds the reported file, not the
        // current one.
        std::snprintf(fileTag, sizeof fileTag, "@@%02d", currentFile);
        writeLog(std::string(fileTag) + KslTooManyErrorsText + "\r\n");
        // From here on reportError returns at its first line, so later warnings are dropped as
        // well as errors.
        stopped = true;
    }
}
