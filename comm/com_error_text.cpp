/*
 * Turns a numeric result code into the text a user reads. The string form of comErrorText masks
 * the code, picks a fixed text in a set order (short link texts, the Axlink exception, the table,
 * then "Error n"), lets rowText put names and numbers into it, then adds the remote mark and cuts
 * the length. The buffer form wraps it, and runFuncErrorText hands it the codes from 800 up. The
 * tables are constant and nothing is kept between calls.
 */
#include "comm/com_error_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The short link texts of codes 1-21, as shown in counters and status lines.
constexpr const char* ShortLinkTexts[] = {
    "read Fail", "Wait Fail",   "Frame Err", "No Ans",   "Csum Err",     "Size Err",  "Parity Err",
    "Over Run",  "Buf Ovf",     "Frm Err",   "Abort",    "Net sync err", "Can Err",   "Byte err",
    "start err", "master boot", "ecat err",  "ecat tst", "Ethernet err", "Ecat_tout", "usb err",
};
// comErrorText indexes this array with low - 1 after testing for 1 to 21, so a lost entry would
// read past the end; the check stops that at compile time.
static_assert(std::size(ShortLinkTexts) == 21);

// What fills the placeholders of a text, in order of appearance.
enum class Args { None, Name, Slave, NameSlave, Number };

// `args` must agree with the placeholders in `text`, since rowText chooses what to pass by `args`
// alone: a "%s" in a row marked Number would come out empty.
struct CodeText {
    int code;
    const char* text;
    Args args;
    long number; // for Args::Number
};

// Codes 1-21 are answered before this table is searched, so a row for one of them would never be
// shown. Each code stands here once; of two equal ones findCode would return the first.
constexpr CodeText CodeTexts[] = {
    {0, "OK", Args::None, 0},
    {31, "Slave number out of range: 0...%d", Args::Number, 31},
    {101, "Read Fail", Args::None, 0},
    {102, "Wait Fail", Args::None, 0},
    {103, "Frame Error", Args::None, 0},
    {104, "No Ans", Args::None, 0},
    {105, "Check Sum Error", Args::None, 0},
    {106, "Size out range", Args::None, 0},
    {107, "Parity Error", Args::None, 0},
    {108, "Over Run error", Args::None, 0},
    {109, "Buffer over flow", Args::None, 0},
    {110, "Frame error", Args::None, 0},
    {111, "--Abort--", Args::None, 0},
    {112, "Net Sync Err", Args::None, 0},
    {113, "Can error", Args::None, 0},
    {114, "Answer size Error", Args::None, 0},
    {115, "Start byte err", Args::None, 0},
    {116, "Master Boot", Args::None, 0},
    {117, "ethercat err", Args::None, 0},
    {118, "Ethernet error", Args::None, 0},
    {119, "No ethercat communication", Args::None, 0},
    {120, "Ethercat timeout", Args::None, 0},
    {121, "USB error", Args::None, 0},
    {151, "Communication Fifo Full", Args::None, 0},
    {152, "Size Transmite Error", Args::None, 0},
    {153, "Communication is not available", Args::None, 0},
    {154, "No connection to remote side", Args::None, 0},
    {155, "Local communication  blocked", Args::None, 0},
    {156, "Communication Fail", Args::None, 0},
    {157, "No connection to remote side via ethernet", Args::None, 0},
    {158, "Ethercat slave not respond", Args::None, 0},
    {159, "No usb connection", Args::None, 0},
    {201, "Unrecognized variable '%s' in %s", Args::NameSlave, 0},
    {202, "%s is not defined in cnf file", Args::Slave, 0},
    {203, "The list contain one or more unrecognized variable(s) in %s", Args::Slave, 0},
    {204, "variable '%s' is not short type", Args::Name, 0},
    {220, "Variable '%s' is not a 64 bit type", Args::Name, 0},
    {221, "Variable '%s' is a 64 bit type", Args::Name, 0},
    {251, "Unrecognized function '%s' in %s", Args::NameSlave, 0},
    {252, "%s is not defined in cnf file", Args::Slave, 0},
    {260, "'%s' not running in %s", Args::NameSlave, 0},
    {261, "%s is in BOOT mode", Args::Slave, 0},
    {262, "Task number out of range", Args::None, 0},
    {263, "%s is NOT in BOOT mode", Args::Slave, 0},
    {270, "Write buffer denied", Args::None, 0},
    {271, "Buffer size to set out of range", Args::None, 0},
    {272, "Read variable denied", Args::None, 0},
    {273, "Number of vars out of range: 1...%ld", Args::Number, 20},
    {274, "Expexted answer length too big", Args::None, 0},
    {275, "Support only array access type 16/32 bit", Args::None, 0},
    {276, "Support only array access of internal memory", Args::None, 0},
    {300, "Scope restart", Args::None, 0},
    {301, "Scope support only 2 variables", Args::None, 0},
    {500, "Link Busy", Args::None, 0},
    {501, "No Support", Args::None, 0},
    {502, "Master Boot", Args::None, 0},
    {503, "No Slave", Args::None, 0},
    {504, "Link Busy", Args::None, 0},
    {505, "Slave Error", Args::None, 0},
    {506, "Access denied", Args::None, 0},
    {507, "Unknown core type", Args::None, 0},
    {525, "Server Busy", Args::None, 0},
    {600, "State number out of range ", Args::None, 0},
    {601, "Unrecognized state '%s' in %s", Args::NameSlave, 0},
    {602, "%s is not defined in cnf file", Args::Slave, 0},
    {651, "No support id Communication command", Args::None, 0},
    {801, "Extra parameters", Args::None, 0},
    {802, "Missing parameters", Args::None, 0},
    {803, "Unrecognized command '%s'", Args::Name, 0},
    {1000, "Communication driver is NULL", Args::None, 0},
};

constexpr const char* AxlinkText506 = "Invalid addr";

const CodeText* findCode(int low) {
    for (const auto& row : CodeTexts)
        if (row.code == low) return &row;
    return nullptr;
}

// Slave 3 gives "Axis(3)" if the driver knows it by the name "Axis", else "slave 3". `name` is
// used only after slaveName returned true.
std::string slaveText(int slave, const SlaveNameSource* driver) {
    std::string name;
    if (driver != nullptr && driver->slaveName(slave, name)) return name + "(" + std::to_string(slave) + ")";
    return "slave " + std::to_string(slave);
}

// Fills the "%s", "%d" and "%ld" of a fixed table text, in order, from `strings`
// and `number`. The table's texts hold nothing else after a '%'.
std::string fill(std::string_view text, const std::string* strings[2], long number) {
    std::string out;
    size_t nextString = 0;
    // Each branch steps over part of its placeholder and the loop's own ++i takes the last step:
    // "%ld" adds 2 here and 1 there. Inserted strings go straight to `out` and are not scanned
    // again, so a '%' in a variable name stays as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
        } else if (text.substr(i).starts_with("%s")) {
            if (nextString < 2 && strings[nextString] != nullptr) out += *strings[nextString];
            ++nextString;
            i += 1;
        } else if (text.substr(i).starts_with("%ld")) {
            out += std::to_string(number);
            i += 2;
        } else if (text.substr(i).starts_with("%d")) {
            out += std::to_string(number);
            i += 1;
        }
    }
    return out;
}

std::string rowText(const CodeText& row, const std::string& name, int slave, const SlaveNameSource* driver) {
    // `strings` holds pointers, so this string lives outside the switch to be still there when
    // fill reads it. The driver is asked only in the cases whose text names a slave.
    std::string slaveStr;
    const std::string* strings[2] = {nullptr, nullptr};
    switch (row.args) {
    case Args::None:
        return row.text;
    case Args::Number:
        return fill(row.text, strings, row.number);
    case Args::Name:
        strings[0] = &name;
        break;
    case Args::Slave:
        slaveStr = slaveText(slave, driver);
        strings[0] = &slaveStr;
        break;
    case Args::NameSlave:
        slaveStr = slaveText(slave, driver);
        strings[0] = &name;
        strings[1] = &slaveStr;
        break;
    }
    return fill(row.text, strings, 0);
}

void copyBounded(const std::string& s, char* text) {
    // One byte is held back for the terminator: 300 characters are cut to 255 and text[255]
    // becomes zero. `text` must not be null; both callers test that.
    size_t n = std::min(s.size(), ComErrorTextSize - 1);
    std::memcpy(text, s.data(), n);
    text[n] = '\0';
}

} // namespace

std::string comErrorText(ComErrorCode code, const std::string& name, int slave, const SlaveNameSource* driver,
                         ComTextTable table) {
    // The sign and flag bits drop out here: 0x40000005 gives 5 and "Csum Err R", and -1 gives
    // "Error 16777215 R", because its bit 30 is set too.
    const int low = code & ComCodeMask;
    std::string text;
    if (low >= 1 && low <= 21) {
        text = ShortLinkTexts[low - 1];
    } else if (low == 506 && table == ComTextTable::Axlink) {
        // Tested before findCode, whose row for 506 would otherwise answer for both tables.
        text = AxlinkText506;
    } else if (const CodeText* row = findCode(low)) {
        text = rowText(*row, name, slave, driver);
    } else {
        text = "Error " + std::to_string(low);
    }
    if ((code & ComRemoteFlag) != 0) text += " R";
    if (text.size() > ComErrorTextSize - 1) text.resize(ComErrorTextSize - 1);
    return text;
}

ComErrorCode comErrorText(ComErrorCode code, const char* name, int slave, char* text,
                          const SlaveNameSource* driver, ComTextTable table) {
    if (text == nullptr) return code;
    // A null name becomes an empty one first, as a std::string may not be built from a null
    // pointer.
    copyBounded(comErrorText(code, std::string(name != nullptr ? name : ""), slave, driver, table), text);
    return code;
}

bool runFuncErrorText(ComErrorCode code, int slave, std::string& text) {
    switch (code) {
    case 702:
        text = "No task is in idle";
        return true;
    case 704:
        text = "Can't run in BOOT mode";
        return true;
    case 705:
        text = "Not supported yet";
        return true;
    default:
        break;
    }
    if (code < 800) return false;
    // Every code from 800 up gets a text: 805 becomes 505, "Slave Error", and 1301 becomes 1001,
    // "Error 1001". With no driver to ask, 902 for slave 3 reads "slave 3 is not defined in cnf
    // file".
    text = comErrorText(code - 300, std::string(), slave, nullptr);
    return true;
}

void runFuncErrorText(ComErrorCode code, int slave, char* text) {
    std::string s;
    // Without a text the buffer is not touched, not even terminated, so the caller must put
    // something valid in it beforehand.
    if (text != nullptr && runFuncErrorText(code, slave, s)) copyBounded(s, text);
}
