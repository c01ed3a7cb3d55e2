// Reading the XNR database files and building the database from them. The
// parsers here are pure; the loading steps of XnrDataBase wrap them with the
// file access, the per-slave rules and the error texts. A failed step leaves
// that slave's table empty, counts one error and goes on with the next slave.
#include "comm/xnr_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "comm/model_table.h"
#include "platform/sys/format_text.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"

namespace {

// Parses the database's text files into sorted or indexed tables and builds the whole in-memory
// database from them. The parsers work on text already in memory: XnrTextLines cuts it into
// bounded lines and FieldScanner takes the fields off each line. The constructor resets every
// slave, reads the slave list and then runs the loading steps in a fixed order, because states
// depend on the status-word count found among the variables, and the combined name list holds
// pointers into finished tables. Negative step results become collected error texts. The name-list
// filter later shrinks one slave's tables and rebuilds those pointers.
constexpr const char* XnrFilesTag = "xnr";

// A fixed list instead of std::isspace, which depends on the locale and must not be given a
// negative char.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The value 0-15, or -1 for any other character, so callers test for >= 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the fields of one line the way the C scanner reads "%s", "%x", "%d"
// and "%lg": each skips leading white space and fails without consuming a
// field it cannot read. Never reads past the line.
class FieldScanner {
  public:
    explicit FieldScanner(std::string_view line) : s_(line) {}

    // The word is a view into the line, so it lives only as long as the line's text. At the end of
    // the line the result is false and the word is empty.
    bool word(std::string_view& out) {
        skipSpace();
        size_t start = p_;
        while (p_ < s_.size() && !isSpace(s_[p_]))
            ++p_;
        out = s_.substr(start, p_ - start);
        return p_ > start;
    }
    // Hexadecimal of any length, optional sign and "0x"; kept to 32 bits,
    // saturating like the C conversion on a 32-bit long.
    bool hex(uint32_t& out) {
        skipSpace();
        size_t q = p_;
        bool neg = sign(q);
        // The prefix is skipped only when a digit follows it. "0x1F" reads as 31, while "0xg"
        // reads as 0 and leaves "xg" for the next field.
        if (q + 2 < s_.size() && s_[q] == '0' && (s_[q + 1] == 'x' || s_[q + 1] == 'X') &&
            hexDigit(s_[q + 2]) >= 0)
            q += 2;
        if (q >= s_.size() || hexDigit(s_[q]) < 0) return false;
        uint64_t v = 0;
        // Capping at each digit keeps the 64-bit value from overflowing however many digits
        // follow: "1FFFFFFFF" stays at 0xFFFFFFFF.
        for (; q < s_.size() && hexDigit(s_[q]) >= 0; ++q)
            v = std::min<uint64_t>(v * 16 + hexDigit(s_[q]), 0xFFFFFFFFull);
        p_ = q;
        // A minus sign wraps in 32 bits, so "-1" gives 0xFFFFFFFF.
        out = neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
        return true;
    }
    // Decimal, saturated to 32 bits.
    bool dec(int32_t& out) {
        skipSpace();
        size_t q = p_;
        bool neg = sign(q);
        if (q >= s_.size() || s_[q] < '0' || s_[q] > '9') return false;
        int64_t v = 0;
        // The cap of 2^32 lies beyond both 32-bit limits, so the clamp below still sees an
        // overflow as one: "9999999999" becomes 2147483647 and its negative becomes -2147483648.
        for (; q < s_.size() && s_[q] >= '0' && s_[q] <= '9'; ++q)
            v = std::min<int64_t>(v * 10 + (s_[q] - '0'), 1ll << 32);
        p_ = q;
        v = neg ? -v : v;
        out = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        return true;
    }
    bool real(double& out) {
        skipSpace();
        size_t q = p_;
        // The sign is taken here because from_chars does not accept a leading plus.
        bool neg = sign(q);
        const char* first = s_.data() + q;
        const char* last = s_.data() + s_.size();
        auto [ptr, ec] = std::from_chars(first, last, out);
        if (ptr == first) return false;
        // from_chars leaves the output unchanged when the number is out of range, so a value is
        // set here. toFloat later cuts an infinite limit to the largest float, and parseOptionFile
        // refuses an infinite rate.
        if (ec == std::errc::result_out_of_range) out = std::numeric_limits<double>::infinity();
        if (neg) out = -out;
        p_ = static_cast<size_t>(ptr - s_.data());
        return true;
    }
    std::string_view rest() const { return s_.substr(p_); }

  private:
    void skipSpace() {
        while (p_ < s_.size() && isSpace(s_[p_]))
            ++p_;
    }
    bool sign(size_t& q) const {
        if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) return s_[q++] == '-';
        return false;
    }

    std::string_view s_;
    size_t p_ = 0;
};

// Brings a limit from the file into float range, since converting a double beyond it is undefined.
// 1e300 becomes the largest float. NaN becomes 0 first, because clamp cannot order it.
float toFloat(double v) {
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -static_cast<double>(std::numeric_limits<float>::max()),
                                         static_cast<double>(std::numeric_limits<float>::max())));
}

template <class Record> void sortByName(std::vector<Record>& records) {
    auto less = [](const Record& a, const Record& b) { return xnrCompareNames(a.name, b.name) < 0; };
    // The symbol sorter orders these files after linking; a file edited by hand
    // may not be, and an unsorted table would make lookups miss silently.
    if (!std::is_sorted(records.begin(), records.end(), less)) {
        logWarn(XnrFilesTag, "table not sorted by name; sorting it");
        // Stable, so records with equal names stay in file order.
        std::stable_sort(records.begin(), records.end(), less);
    }
}

// Refuses separators and ".." anywhere in the part, so "a..b" is refused too. A single "." passes,
// and it has to: hasProgramDir reads it as no program directory.
bool safePathPart(std::string_view s) {
    return s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos &&
           s.find("..") == std::string_view::npos;
}

} // namespace

// ---- lines ---------------------------------------------------------------------

XnrTextLines::XnrTextLines(std::string_view text, size_t maxChars) : max_(std::max<size_t>(maxChars, 1)) {
    text_.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // CR LF becomes LF, so the parsers need to look for one line end only. A CR without an LF
        // after it stays in the text, where the scanner treats it as white space.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text_ += text[i];
    }
}

// Hands out one line with its line end, at most max_ characters long. A longer line comes in
// pieces and each piece counts as a line: with a limit of 5, "abcdef" and its line end come as
// "abcde" and then "f" plus the line end. The view points into text_ and is valid while this
// object lives.
bool XnrTextLines::next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t limit = std::min(text_.size(), pos_ + max_);
    size_t end = pos_;
    while (end < limit && text_[end] != '\n')
        ++end;
    if (end < limit) ++end; // take the line end
    line = std::string_view(text_).substr(pos_, end - pos_);
    pos_ = end;
    ++lineNo_;
    // The line ends at a zero byte as a C string would, but pos_ has already moved past the whole
    // line, so the rest of it is dropped.
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);
    return true;
}

// Lines keep their line end, so a size of 1 is normally an empty line. A lone character at the end
// of the text is skipped as well. One slash in the first column is enough to make a comment. The
// size test comes first and keeps line[0] from being read on an empty line.
bool isSkippedLine(std::string_view line, bool slashComments) {
    return line.size() <= 1 || (slashComments && line[0] == '/');
}

// ---- system file ---------------------------------------------------------------

int parseSystemFile(std::string_view text, std::array<XnrSlaveEntry, XnrMaxSlaves>& slaves) {
    XnrTextLines lines(text, SystemFileLineMax);
    std::string_view line;
    while (lines.next(line)) {
        if (isSkippedLine(line)) continue;
        FieldScanner sc(line);
        std::string_view name, dir;
        int32_t number = 0;
        if (!sc.word(name) || !sc.dec(number)) return 1000 + lines.lineNumber();
        bool hasDir = sc.word(dir);
        // Slave names and program directories become directory and file names
        // below the database root, so they may not climb out of it.
        if (!safePathPart(name) || (hasDir && !safePathPart(dir))) return 1000 + lines.lineNumber();
        if (number < 0 || number >= XnrMaxSlaves) return 2000 + lines.lineNumber();
        XnrSlaveEntry& e = slaves[number];
        // Only the slave number must be unique. Two slaves may carry the same name and then share
        // their files, see findSharedSlave.
        if (e.defined) return 3000 + lines.lineNumber();
        copyField(e.name, sizeof e.name, name.data(), name.size());
        if (hasDir) copyField(e.programDir, sizeof e.programDir, dir.data(), dir.size());
        e.defined = 1;
    }
    return 0;
}

// Writes the form that parseSystemFile reads back. A slave without a program directory gets an
// empty last field, which the scanner reports as no third word. The fields are printed as C
// strings and so must be terminated.
std::string formatSystemFile(const std::array<XnrSlaveEntry, XnrMaxSlaves>& slaves) {
    std::string out;
    for (int s = 0; s < XnrMaxSlaves; ++s) {
        const XnrSlaveEntry& e = slaves[s];
        if (!e.defined || e.name[0] == 0) continue;
        out += plat::formatText("%s  %d  %s\n", e.name, s, e.programDir);
    }
    return out;
}

// ---- variables, labels, messages -----------------------------------------------

int parseVarFile(std::string_view text, std::vector<XnrVariable>& out, int& outLine) {
    // Returns the number of records, -3 for a line without name, address, size and length, or -4
    // for too many records. outLine then names the failing line. On an error the records read so
    // far remain in out, unsorted, so the caller has to discard them.
    out.clear();
    XnrTextLines lines(text, VarFileLineMax);
    std::string_view line;
    outLine = 0;
    while (lines.next(line)) {
        outLine = lines.lineNumber();
        if (isSkippedLine(line)) continue;
        FieldScanner sc(line);
        std::string_view name;
        uint32_t address = 0, size = 0, length = 0;
        double lo = 0, hi = 0;
        if (!sc.word(name) || !sc.hex(address) || !sc.hex(size) || !sc.hex(length)) return -3;
        // The two limits count only as a pair. With one missing or unreadable, both are stored as
        // 0.
        bool limits = sc.real(lo) && sc.real(hi);
        // Checked before adding, so a file with exactly 6000 variables loads and the 6001st record
        // fails.
        if (static_cast<int>(out.size()) >= XnrMaxVariables) return -4;
        XnrVariable& v = out.emplace_back();
        copyField(v.name, sizeof v.name, name.data(), name.size());
        v.address = address;
        // Only the low byte is kept: 0x182 is stored as 0x82, with bit 7 set.
        v.sizeCode = static_cast<uint8_t>(size);
        v.length = length;
        v.min = limits ? toFloat(lo) : 0.0f;
        v.max = limits ? toFloat(hi) : 0.0f;
    }
    // xnrBinarySearch needs this order, and so does the merge of user and main variables in
    // loadVariables. Sorting works on the names as copyField stored them, at most 27 characters,
    // which are the names that lookups compare.
    sortByName(out);
    return static_cast<int>(out.size());
}

// Adds -2, for a file that cannot be read, to the results of parseVarFile. out is emptied first,
// so that failure leaves no old records behind.
int readVarFile(std::vector<XnrVariable>& out, const std::string& path, int& outLine) {
    std::string text;
    outLine = 0;
    out.clear();
    if (!plat::readWholeFile(path, text, VarFileMaxBytes)) return -2;
    return parseVarFile(text, out, outLine);
}

int parseLabelFile(std::string_view text, std::vector<XnrLabel>& out, int& outLine) {
    // Works like parseVarFile, with a name and one hexadecimal value per line and the same result
    // codes. The limit is 400 labels.
    out.clear();
    XnrTextLines lines(text, LabelFileLineMax);
    std::string_view line;
    outLine = 0;
    while (lines.next(line)) {
        outLine = lines.lineNumber();
        if (isSkippedLine(line)) continue;
        FieldScanner sc(line);
        std::string_view name;
        uint32_t value = 0;
        if (!sc.word(name) || !sc.hex(value)) return -3;
        if (static_cast<int>(out.size()) >= XnrMaxLabels) return -4;
        XnrLabel& l = out.emplace_back();
        copyField(l.name, sizeof l.name, name.data(), name.size());
        l.value = value;
    }
    sortByName(out);
    return static_cast<int>(out.size());
}

int parseMessageFile(std::string_view text, std::vector<XnrMessage>& out, int& outLine) {
    // The table is not sorted, because a message is known by its position in the file. Empty and
    // comment lines take no position. There is no format error here: unreadable numbers count as
    // 0, and the only failure is -4 for too many messages.
    out.clear();
    XnrTextLines lines(text, MessageFileLineMax);
    std::string_view line;
    outLine = 0;
    while (lines.next(line)) {
        outLine = lines.lineNumber();
        if (isSkippedLine(line)) continue;
        if (static_cast<int>(out.size()) >= XnrMaxMessages) return -4;
        size_t q1 = line.find('"');
        // The numbers stand before the text; a line without one keeps its place
        // in the numbering with an empty text.
        FieldScanner sc(line.substr(0, q1));
        int32_t n = 0;
        uint32_t words[10] = {};
        sc.dec(n);
        for (uint32_t& w : words)
            if (!sc.hex(w)) break;
        // Keeps the indexes below in range. The largest count, 8, puts attrB at words[9], the last
        // element. A negative or larger count is treated as 8.
        if (n < 0 || n > XnrMessageArgs) n = XnrMessageArgs;
        XnrMessage& m = out.emplace_back();
        m.argCount = static_cast<uint32_t>(n);
        for (int i = 0; i < n; ++i)
            m.args[i] = words[i];
        m.attrA = words[n];
        m.attrB = words[n + 1];
        if (q1 != std::string_view::npos) {
            std::string_view t = line.substr(q1 + 1);
            size_t q2 = t.find('"');
            // Without a closing quote the text runs to the end of the line, without the line end
            // itself.
            if (q2 == std::string_view::npos) {
                q2 = t.size();
                if (q2 > 0 && t[q2 - 1] == '\n') --q2;
            }
            copyField(m.text, sizeof m.text, t.data(), q2);
        }
    }
    return static_cast<int>(out.size());
}

// ---- states --------------------------------------------------------------------

int parseStateFile(std::string_view text, int stateBitCount, std::vector<XnrState>& states,
                   std::vector<StateBit>& bits, int& statusStateCount, int& outLine) {
    // The tables hold the status bits first and then 20 places for named bits outside the status
    // words. Results are 0, -3 for a line without name and bit number, -4 for a bit used twice, -5
    // for a bit out of range and -6 for an attribute above 0xFF.
    const int total = stateBitCount + XnrExtraStateBits;
    states.assign(total, XnrState{});
    bits.assign(total, StateBit{});
    statusStateCount = 0;
    int extra = 0;
    XnrTextLines lines(text, StateFileLineMax);
    std::string_view line;
    outLine = 0;
    while (lines.next(line)) {
        outLine = lines.lineNumber();
        if (isSkippedLine(line)) continue;
        FieldScanner sc(line);
        std::string_view name;
        int32_t bit = 0, kind = 0;
        uint32_t attribute = 0, flags = 0;
        if (!sc.word(name) || !sc.dec(bit)) return -3;
        int fields = 2;
        // The last three fields are optional but ordered, so each is tried only after the one
        // before it was read. The count in fields tells below which values the line really gave. A
        // description that follows early ends the chain, since "//" is no number.
        if (sc.dec(kind)) {
            ++fields;
            if (sc.hex(attribute)) {
                ++fields;
                if (sc.hex(flags)) ++fields;
            }
        }
        // Bit number -1 asks for the next extra place. With 32 status bits the first such line
        // gets bit 32 and the twentieth bit 51; the twenty-first would get 52, which equals total,
        // and fails with -5.
        if (bit == -1) bit = stateBitCount + extra++;
        if (bit < 0 || bit >= total) return -5;
        XnrState& st = states[bit];
        // A name marks a bit as taken, so this also catches an extra place that the file has
        // already used by its explicit number.
        if (st.name[0] != 0) return -4;
        attribute &= 0xFFFF; // a 16-bit field
        // The attribute is stored in one byte. 0x100 is refused rather than cut to 0, while bits
        // above the sixteenth were already dropped by the mask.
        if (fields >= 4 && attribute > 0xFF) return -6;
        copyField(st.name, sizeof st.name, name.data(), name.size());
        if (fields >= 3) st.kind = kind;
        if (fields >= 4) st.attribute = static_cast<uint8_t>(attribute);
        // A line with a flags field starts its bit as not yet seen. Without that field the flags
        // stay 0.
        if (fields >= 5) bits[bit].flags = static_cast<uint8_t>((flags & 0xFFFF) | StateBitNotSeen);
        size_t slash = line.find("//");
        if (slash != std::string_view::npos) {
            std::string_view d = line.substr(slash + 2);
            if (!d.empty() && d.back() == '\n') d.remove_suffix(1);
            copyField(st.description, sizeof st.description, d.data(), d.size());
            std::replace(st.description, st.description + std::strlen(st.description), '\t', ' ');
        }
        // Extra places are left out, so the count covers named bits inside the status words only.
        if (bit < stateBitCount) ++statusStateCount;
    }
    return 0;
}

// ---- segments and options -------------------------------------------------------

const std::array<const char*, XnrSegmentCount> SegmentNames = {"pm_code",    "d40_data",    "d32_kestra",
                                                               "d40_kestra", "d32_ram_ext", "d40_data1"};

void parseSegmentFile(std::string_view text, std::array<uint32_t, XnrSegmentCount>& start,
                      std::array<uint32_t, XnrSegmentCount>& end) {
    XnrTextLines lines(text, SegmentFileLineMax);
    std::string_view line;
    while (lines.next(line)) {
        // Slash lines need no skipping of their own, because they cannot match a segment name.
        if (isSkippedLine(line, false)) continue;
        // The name must start in the first column and be followed by a space. A line without a
        // space is compared whole, including its line end, and matches nothing.
        std::string_view first = line.substr(0, std::min(line.find(' '), line.size()));
        if (first.size() > 49) continue;
        auto it = std::find(SegmentNames.begin(), SegmentNames.end(), first);
        if (it == SegmentNames.end()) continue;
        FieldScanner sc(line);
        std::string_view name;
        uint32_t a = 0, b = 0;
        // Incomplete lines are passed over without an error and leave the earlier values in place.
        // When a segment is given twice, the later line wins.
        if (!sc.word(name) || !sc.hex(a) || !sc.hex(b)) continue;
        size_t seg = static_cast<size_t>(it - SegmentNames.begin());
        start[seg] = a;
        end[seg] = b;
    }
}

SampleRateFind parseOptionFile(std::string_view text, bool optionFileForm, double& rate) {
    // The two file forms differ in what follows the word: the option file has an equals sign and
    // the number, the header file a space, as in "#define SAMPRATE 16000".
    const std::string_view keyword = optionFileForm ? "SAMPRATE=" : "SAMPRATE ";
    XnrTextLines lines(text, OptionFileLineMax);
    std::string_view line;
    while (lines.next(line)) {
        if (isSkippedLine(line)) continue;
        // Tested before the rate on each line, and the first hit ends the search. A changeable
        // mark therefore counts only when it stands above a usable rate line, and rate then keeps
        // the caller's value.
        if (line.find("SAMPRATECNGABLE") != std::string_view::npos) return SampleRateFind::Changeable;
        size_t k = line.find(keyword);
        if (k == std::string_view::npos) continue;
        double v = 0;
        bool read = false;
        if (optionFileForm) {
            std::string_view num = line.substr(k + keyword.size());
            // The number must follow the equals sign directly, since from_chars does not skip
            // white space.
            auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
            read = ptr != num.data() && ec == std::errc();
        } else {
            // Scanning starts at the keyword, so the first word is the keyword itself and the
            // number comes next.
            FieldScanner sc(line.substr(k));
            std::string_view word;
            read = sc.word(word) && sc.real(v);
        }
        // A rate the controllers cannot have would divide by zero downstream.
        read = read && std::isfinite(v) && v > 0;
        if (read) rate = v;
        // In the option file the first rate line decides, even when its number is unusable. In the
        // header form an unusable line, such as one defining the rate by another name, is passed
        // over and the search goes on.
        if (optionFileForm) return read ? SampleRateFind::Rate : SampleRateFind::None;
        if (read) return SampleRateFind::Rate;
    }
    return SampleRateFind::None;
}

// ---- firmware attributes --------------------------------------------------------

int parseFirmwareAttributes(std::string_view tail, FirmwareAttributes& out) {
    // Reads the first line that starts with a slash: lead word, name, hexadecimal checksum,
    // decimal size, then day, month, year, hour, minute and second. All ten fields give 0. A
    // shorter line gives -2 with the fields read so far in out and the rest 0. Without such a line
    // the result is -3 and out is untouched.
    XnrTextLines lines(tail, 99);
    std::string_view line;
    while (lines.next(line)) {
        if (line.size() <= 1 || line[0] != '/') continue;
        out = FirmwareAttributes{};
        FieldScanner sc(line);
        std::string_view lead, name;
        int32_t size = 0, nums[6] = {};
        int fields = 0;
        if (sc.word(lead)) ++fields;
        if (fields == 1 && sc.word(name)) {
            ++fields;
            copyField(out.name, sizeof out.name, name.data(), name.size());
        }
        if (fields == 2 && sc.hex(out.checksum)) ++fields;
        if (fields == 3 && sc.dec(size)) ++fields;
        // Each field is read only when all before it were, so a gap cannot shift later numbers
        // into the wrong places.
        for (int32_t& n : nums)
            if (fields >= 4 && fields < 10 && sc.dec(n))
                ++fields;
            else
                break;
        out.size = static_cast<uint32_t>(size);
        out.day = static_cast<int16_t>(nums[0]);
        out.month = static_cast<int16_t>(nums[1]);
        out.year = static_cast<int16_t>(nums[2]);
        out.hour = static_cast<int16_t>(nums[3]);
        out.minute = static_cast<int16_t>(nums[4]);
        out.second = static_cast<int16_t>(nums[5]);
        return fields == 10 ? 0 : -2;
    }
    return -3;
}

// Returns 10, without opening the file, when the kind is 4 or 5 and its accept argument is 0. A
// file that cannot be opened or positioned gives -1; otherwise the result is that of
// parseFirmwareAttributes.
int readFirmwareFileAttributes(const std::string& path, FirmwareAttributes& out, int acceptsKind5,
                               int acceptsKind4, int kind) {
    if ((kind == 5 && acceptsKind5 == 0) || (kind == 4 && acceptsKind4 == 0)) return 10;
    plat::RawFile f = plat::RawFile::openRead(path);
    if (!f.valid()) return -1;
    long long size = f.size();
    // The attribute line is looked for in the last 100 bytes only. A file of 100 bytes or less is
    // read from its start.
    long long from = size > 100 ? size - 100 : 0;
    std::string tail(static_cast<size_t>(std::max(0ll, size - from)), '\0');
    if (!f.seek(from)) return -1;
    long long got = f.read(tail.data(), tail.size());
    // Cuts the buffer to what was really read, so a short or failed read does not leave zero bytes
    // to be parsed.
    tail.resize(static_cast<size_t>(std::max(0ll, got)));
    return parseFirmwareAttributes(tail, out);
}

// Fills 20 words and returns that count, so out must have room for them. The checksum and the size
// take two words each, low word first, then come six words of time from second to year, two zero
// words and eight words of name.
int packFirmwareAttributes(uint16_t* out, const FirmwareAttributes& a) {
    int i = 0;
    out[i++] = static_cast<uint16_t>(a.checksum);
    out[i++] = static_cast<uint16_t>(a.checksum >> 16);
    out[i++] = static_cast<uint16_t>(a.size);
    out[i++] = static_cast<uint16_t>(a.size >> 16);
    for (int16_t v : {a.second, a.minute, a.hour, a.day, a.month, a.year})
        out[i++] = static_cast<uint16_t>(v);
    out[i++] = 0;
    out[i++] = 0;
    // Two characters go into a word, the first in the low byte: "AB" becomes 0x4241. The casts to
    // uint8_t keep a negative char from filling the high byte with ones.
    for (int c = 0; c < 16; c += 2)
        out[i++] = static_cast<uint16_t>(static_cast<uint8_t>(a.name[c]) |
                                         (static_cast<uint8_t>(a.name[c + 1]) << 8));
    return i;
}

// ---- building the database ------------------------------------------------------

namespace {

std::string normalisedRoot(const std::string& given) {
    std::string root = given;
    // The setting is read only when no root was given, and the built-in path is used only when the
    // setting cannot be read.
    if (root.empty() && !readSetting("Environment", "XNR_DB", root)) root = "/quorvX/xnr/";
    std::replace(root.begin(), root.end(), '\\', '/');
    // The root must end in a separator, because paths are made by plain appending, as in rootDir_
    // + systemFileName_.
    addBackslash(root);
    return root;
}

bool hasProgramDir(const XnrSlaveEntry& e) {
    return e.programDir[0] != 0 && e.programDir[0] != '.';
}

} // namespace

XnrDataBase::XnrDataBase(const std::string& rootDir, const std::string& systemFile,
                         const XnrSlaveEntry* slaveTable)
    : rootDir_(normalisedRoot(rootDir)), systemFileName_(systemFile.empty() ? "system.xnr" : systemFile) {
    showBoxes_ = showDbMessageBoxes.load();
    clearAll();
    build(slaveTable);
}

void XnrDataBase::clearAll() {
    for (int s = 0; s < XnrMaxSlaves; ++s) {
        slaves[s] = XnrSlaveEntry{};
        // -1 stands for not shared, since 0 is a valid slave number.
        sharedWith[s] = -1;
        // Starts as 1; markApplicationFirmware sets it to 0 when its variable is not found.
        applFirmware[s] = 1;
        wordAddressed[s] = extendedFrames[s] = newCoreFamily[s] = 0;
        sysVars[s].fill(SystemVarSlot{});
        statusStateCount[s] = statusWordCount[s] = stateBitCount[s] = comVersion[s] = 0;
        sampleRate[s] = XnrDefaultSampleRateHz;
        sampleRateState[s] = 1;
        userFileNumbered[s] = 0;
        kslDir[s].clear();
        kslBase[s].clear();
        segStart[s].fill(0);
        segEnd[s].fill(0);
        tables_[s] = SlaveTables{};
    }
    errors_.clear();
}

void XnrDataBase::build(const XnrSlaveEntry* slaveTable) {
    systemFileResult_ = readSystemFile(slaveTable);
    if (const int rc = systemFileResult_; rc != 0) {
        std::string title = plat::formatText(" XNR: ERROR in configuration file: %s%s ", rootDir_.c_str(),
                                             systemFileName_.c_str());
        const char* what = rc >= 3000   ? "Duplicate slave number"
                           : rc >= 2000 ? "Slave number out of range"
                                        : "Syntex error";
        if (rc == 1)
            reportError(title, plat::formatText("Canot open configuration file: %s%s ", rootDir_.c_str(),
                                                systemFileName_.c_str()));
        else
            reportError(title, plat::formatText("File: %s%s  Line: %d,\n %s", rootDir_.c_str(),
                                                systemFileName_.c_str(), rc % 1000, what));
    }
    // Loading goes on after an error in the slave list. Slaves from the lines before the error are
    // already in the table, and the steps pass over slaves without a name.
    loadAllSteps();
    logDebug(XnrFilesTag, "database %s%s: %d slaves, %d errors", rootDir_.c_str(), systemFileName_.c_str(),
             countSlaves(), errorCount());
}

namespace {

// Turns the negative results of loadVariables into text. The path is the file tried last, so an
// error in the user file names that file and not the main one. The default case is -6, the program
// directory that could not be made.
std::string variableErrorText(int rc, const std::string& path, int line, const std::string& kslDir) {
    switch (rc) {
    case -1:
        return "Fail to allocate memory to sort variable table";
    case -2:
        return plat::formatText("Cant open file: %s  ", path.c_str());
    case -3:
        return plat::formatText("Format error in file: %s ,  line: %d  ", path.c_str(), line);
    case -4:
        return plat::formatText("Too mach variables Limit is: %d", XnrMaxVariables);
    case -5:
        return plat::formatText(
            "'%s' is empty, no slave system variables!!!\nSeems that vordex fail after asm link...",
            path.c_str());
    default:
        return plat::formatText("Fail to create KSL directory '%s'", kslDir.c_str());
    }
}

std::string labelOrMessageErrorText(int rc, const std::string& path, int line, bool messages) {
    switch (rc) {
    case -1:
        return messages ? "Fail to allocate memory to put msg table"
                        : "Fail to allocate memory to put label tabel";
    case -2:
        return plat::formatText("Cant open file: %s  ", path.c_str());
    case -3:
        return plat::formatText("Format error in file: %s ,  line: %d  ", path.c_str(), line);
    default:
        return messages ? plat::formatText("Too mach messages Limit is: %d", XnrMaxMessages)
                        : plat::formatText("Too mach labels, Limit is: %d", XnrMaxLabels);
    }
}

std::string stateErrorText(int rc, const std::string& path, int line) {
    switch (rc) {
    case -1:
        return "Fail to allocate memory to put msg table";
    case -2:
        return plat::formatText("Cant open file: %s  ", path.c_str());
    case -3:
        return plat::formatText("Format error in file: %s ,  line: %d  ", path.c_str(), line);
    case -4:
        return plat::formatText("Duplicate Bit number  in line %d in file %s", line, path.c_str());
    case -5:
        return plat::formatText("Bit number out of range in line %d in file %s ", line, path.c_str());
    default:
        return plat::formatText("Type  out of range in line %d in file %s", line, path.c_str());
    }
}

} // namespace

// True only when all three system variables were found, so it has a meaning only after
// resolveSystemVars. Labels and messages are loaded just for these slaves, which keeps others from
// reporting missing files.
bool XnrDataBase::runsControllerPrograms(int slave) const {
    const auto& sv = sysVars[slave];
    return sv[SysPp].address != XnrUndefinedAddress && sv[SysTaskSt].address != XnrUndefinedAddress &&
           sv[SysTmask].address != XnrUndefinedAddress;
}

void XnrDataBase::markApplicationFirmware(int slave) {
    const int core = slaves[slave].coreType;
    // These core types keep the 1 from clearAll without a lookup. A slave that has no name and
    // core type 0 also leaves here.
    if (core == 0 || core == 2) return;
    std::string name = "QVAPPLA";
    int kind, access, index;
    int32_t address;
    if (lookupVarByName(name, slave, kind, address, access, index, false, false, true) < 0)
        applFirmware[slave] = 0;
}

// The steps run over all slaves one after the other, since later steps of one
// slave read what earlier steps of another left (shared files).
void XnrDataBase::loadAllSteps() {
    std::string path;
    int line = 0;
    // Only negative results are errors; a positive one is the number of variables. Ascending order
    // matters, because a slave with shared files copies from a lower-numbered slave that must
    // already be loaded.
    for (int s = 0; s < XnrMaxSlaves; ++s)
        if (int rc = loadVariables(s, true, path, line); rc < 0)
            reportError(plat::formatText("XNR: Fail to load *.VRS file(s) for slave %d", s),
                        variableErrorText(rc, path, line, kslDir[s]));
    // Must come before the label, message and state steps: it finds the variables that
    // runsControllerPrograms tests and sets the number of status bits that loadStates needs.
    for (int s = 0; s < XnrMaxSlaves; ++s)
        resolveSystemVars(s);
    for (int s = 0; s < XnrMaxSlaves; ++s)
        markApplicationFirmware(s);
    for (int s = 0; s < XnrMaxSlaves; ++s)
        classifyVariables(s);
    for (bool messages : {false, true}) {
        const char* title = messages ? "XNR: Fail to load *.MSG file(s) for slave %d"
                                     : "XNR: Fail to load *.LBL file(s) for slave %d";
        for (int s = 0; s < XnrMaxSlaves; ++s) {
            if (!runsControllerPrograms(s)) continue;
            if (int rc = loadLabelsOrMessages(s, path, line, messages); rc < 0)
                reportError(plat::formatText(title, s), labelOrMessageErrorText(rc, path, line, messages));
        }
    }
    for (int s = 0; s < XnrMaxSlaves; ++s)
        if (int rc = loadStates(s, path, line); rc < 0)
            reportError(plat::formatText("XNR: Fail to load *.STT file(s) for slave %d", s),
                        stateErrorText(rc, path, line));
    // Runs after variables and states are complete, because the lists built here point into those
    // vectors and would dangle if they grew later.
    for (int s = 0; s < XnrMaxSlaves; ++s) {
        std::string name;
        if (int rc = buildNameTables(s, name); rc < 0)
            reportError(plat::formatText("XNR: Fail build state & variables table for slave %d", s),
                        rc == -1 ? std::string("Fail to allocate memory")
                                 : plat::formatText("State name: '%s', define more then one in slave %d",
                                                    name.c_str(), s));
    }
    for (int s = 0; s < XnrMaxSlaves; ++s)
        loadSegments(s);
    // Needs the word-addressed flag from loadVariables and the test-mode variable from
    // resolveSystemVars.
    loadOptions();
}

int XnrDataBase::readSystemFile(const XnrSlaveEntry* slaveTable) {
    const std::string path = rootDir_ + systemFileName_;
    if (slaveTable != nullptr) {
        for (int s = 0; s < XnrMaxSlaves; ++s) {
            slaves[s] = slaveTable[s];
            // The records come from the caller, and the fields are later used as C strings by
            // strcmp and formatText, so the last byte is forced to zero.
            slaves[s].name[sizeof slaves[s].name - 1] = 0;
            slaves[s].programDir[sizeof slaves[s].programDir - 1] = 0;
            // Scanned names reach file paths as well.
            if (!safePathPart(slaves[s].name) || !safePathPart(slaves[s].programDir))
                slaves[s] = XnrSlaveEntry{};
        }
        // The table goes to the same path that a construction without a table reads. When writing
        // fails the result is 1, but the slaves stay in memory and loading continues with them.
        return plat::writeFileAtomic(path, formatSystemFile(slaves)) ? 0 : 1;
    }
    std::string text;
    if (!plat::readWholeFile(path, text, XnrTextFileMaxBytes)) return 1;
    return parseSystemFile(text, slaves);
}

int XnrDataBase::findSharedSlave(int slave) const {
    // Returns the lowest earlier slave of the same name. If slaves 2, 5 and 7 are named alike,
    // both 5 and 7 get 2, so the slave returned has always read its own files and is never itself
    // a sharer. The caller makes sure that the slave has a name.
    for (int s = 0; s < slave; ++s)
        if (slaves[s].name[0] != 0 && std::strcmp(slaves[s].name, slaves[slave].name) == 0) return s;
    return -1;
}

static int determineCoreType(const std::vector<XnrVariable>& vars) {
    const int n = static_cast<int>(vars.size());
    // The first identifier, in table order, that exists as a variable decides, and its index plus
    // one is the core type. If none exists, the marker variable chooses between the old and the
    // default type. The variables must be sorted by name for the search.
    for (int i = 0; i < ModelIdentifierCount; ++i) {
        std::string id(ModelIdentifiers[i]);
        if (xnrBinarySearch(vars.data(), n, id.c_str()) >= 0) return i + 1;
    }
    std::string marker(OldCoreMarkerVariable);
    return xnrBinarySearch(vars.data(), n, marker.c_str()) >= 0 ? OldCoreType : DefaultCoreType;
}

// Returns the number of variables, 0 for a slave without a name, or a negative code that
// variableErrorText explains. The records are collected in local vectors and reach the slave's
// table only at the end, so a failure on the way leaves that table as it was.
int XnrDataBase::loadVariables(int slave, bool withUserFile, std::string& outPath, int& outLine) try {
    XnrSlaveEntry& e = slaves[slave];
    outLine = 0;
    if (e.name[0] == 0) return 0;
    const std::string name = e.name;
    const std::string slaveDirPath = rootDir_ + name + "/";
    std::vector<XnrVariable> mainVars;
    mainVars.reserve(XnrMaxVariables);
    outPath = slaveDirPath + name + ".vrs";
    if (int shared = findSharedSlave(slave); shared >= 0) {
        sharedWith[slave] = shared;
        // The controller-program variables belong to each slave alone.
        for (const auto& v : tables_[shared].vars)
            if ((v.sizeCode & 0x80) == 0) mainVars.push_back(v);
        e.coreType = slaves[shared].coreType;
    } else {
        if (int rc = readVarFile(mainVars, outPath, outLine); rc < 0) return rc;
        e.coreType = determineCoreType(mainVars);
    }
    // Set before setProgramPaths, which chooses the directory form by this flag.
    wordAddressed[slave] = isWordAddressedCore(e.coreType);
    extendedFrames[slave] = isExtendedAddressedCore(e.coreType);

    if (int rc = setProgramPaths(slave, slaveDirPath, name); rc < 0) return rc;
    // Also reached when the slave whose files are shared failed to load, since there was then
    // nothing to copy.
    if (mainVars.empty()) return -5;

    std::vector<XnrVariable> userVars;
    if (withUserFile)
        if (int rc = readUserVars(slave, userVars, outPath, outLine); rc < 0) return rc;
    auto& vars = tables_[slave].vars;
    vars.clear();
    vars.reserve(mainVars.size() + userVars.size());
    // On equal names the user record comes first: merge keeps the first range first.
    std::merge(
        userVars.begin(), userVars.end(), mainVars.begin(), mainVars.end(), std::back_inserter(vars),
        [](const XnrVariable& a, const XnrVariable& b) { return xnrCompareNames(a.name, b.name) < 0; });
    return static_cast<int>(vars.size());
} catch (const std::bad_alloc&) {
    tables_[slave].vars.clear();
    return -1;
}

// Sets the directory and the base name for program files. With the program directory "abc" they
// are root/name/abc/ and root/name/abc/abc. A word-addressed slave 3 without one gets
// root/name/ksl03/ and root/name/ksl03/ksl03, and other slaves use the slave directory and the
// slave name. Only a directory named in the slave list is created here.
int XnrDataBase::setProgramPaths(int slave, const std::string& slaveDirPath, const std::string& name) {
    const XnrSlaveEntry& e = slaves[slave];
    char two[8];
    std::snprintf(two, sizeof two, "%02d", slave);
    if (hasProgramDir(e)) {
        kslDir[slave] = slaveDirPath + e.programDir + "/";
        kslBase[slave] = kslDir[slave] + e.programDir;
        if (!plat::isDirectory(kslDir[slave])) {
            plat::makeDirectories(kslDir[slave]);
            // Success is judged by whether the directory exists now, not by the result of the call
            // that makes it.
            if (!plat::isDirectory(kslDir[slave])) return -6;
        }
    } else if (wordAddressed[slave]) {
        kslDir[slave] = slaveDirPath + "ksl" + two + "/";
        kslBase[slave] = kslDir[slave] + "ksl" + two;
    } else {
        kslDir[slave] = slaveDirPath;
        kslBase[slave] = slaveDirPath + name;
    }
    return 0;
}

int XnrDataBase::readUserVars(int slave, std::vector<XnrVariable>& userVars, std::string& outPath,
                              int& outLine) {
    std::string plain = kslDir[slave] + "user_.vrs";
    std::string numbered = kslDir[slave] + "user_" + std::to_string(slave) + ".vrs";
    userFileNumbered[slave] = 0;
    outPath = plain;
    // The plain name wins when both files exist. The numbered one, such as user_5.vrs for slave 5,
    // is used only when it is the only one there, and the flag records that choice.
    if (!plat::fileExists(plain) && plat::fileExists(numbered)) {
        userFileNumbered[slave] = 1;
        outPath = numbered;
    }
    std::string text;
    // A missing user file is no error and leaves userVars empty. One that can be read but not
    // parsed fails the whole load of this slave.
    if (plat::readWholeFile(outPath, text, VarFileMaxBytes)) {
        int rc = parseVarFile(text, userVars, outLine);
        if (rc < 0) return rc;
    }
    return 0;
}

void XnrDataBase::resolveSystemVars(int slave) {
    if (slaves[slave].name[0] == 0) return;
    auto& slots = sysVars[slave];
    int kind, access, index;
    int32_t address;
    std::string name = SystemVarNames[SysComVer];
    // On success the lookup replaces the prefix in name by the full variable name. The search
    // below uses that name to find the record's length, and the characters from position 7 on are
    // read as the version number, with 0 when they are no digits.
    if (lookupVarByPrefix(name, slave, kind, address, access, false, false, true) >= 0) {
        slots[SysComVer].address = address;
        int i = xnrBinarySearch(tables_[slave].vars.data(), static_cast<int>(tables_[slave].vars.size()),
                                name.c_str());
        if (i >= 0) slots[SysComVer].length = static_cast<int32_t>(tables_[slave].vars[i].length);
        if (name.size() > 7) comVersion[slave] = std::atoi(name.c_str() + 7);
    }
    for (int k = 1; k < XnrSystemVarCount; ++k) {
        name = SystemVarNames[k];
        // A variable that is not found keeps the undefined address and length 1 from clearAll, and
        // later code tests for that address.
        if (lookupVarByName(name, slave, kind, address, access, index, false, false, true) < 0) continue;
        slots[k].address = address;
        slots[k].length =
            static_cast<int32_t>(std::min<uint32_t>(tables_[slave].vars[index].length, INT32_MAX));
    }
    int32_t words = 0;
    // The length of the first status array gives the number of status words. The second array is
    // used only when the first is not defined, and with neither the slave has no status bits.
    if (slots[SysStatusBak].address != XnrUndefinedAddress)
        words = slots[SysStatusBak].length;
    else if (slots[SysLstatusBak].address != XnrUndefinedAddress)
        words = slots[SysLstatusBak].length;
    // The length comes from a file; keep it to what a slave can report.
    words = std::clamp(words, 0, XnrMaxStatusWords);
    statusWordCount[slave] = words;
    // Each status word has 16 bits, so 3 words give 48 bits and the bound of 256 words gives at
    // most 4096.
    stateBitCount[slave] = 16 * words;
    tables_[slave].statusWordFlags.assign(static_cast<size_t>(words), 0);
    newCoreFamily[slave] = wordAddressed[slave] || slaves[slave].coreType >= 16;
}

void XnrDataBase::classifyVariables(int slave) {
    // Changes the records in place, for this slave's own addressing, so variables copied from a
    // shared slave are classified anew.
    for (auto& v : tables_[slave].vars) {
        int kind = 0, access = 0;
        classifyAddress(v.address, kind, access, slave);
        v.kind = static_cast<uint8_t>(kind);
        v.access = static_cast<uint8_t>(access);
        v.stride = static_cast<int8_t>(elementStride(v.address, slave));
    }
}

int XnrDataBase::loadLabelsOrMessages(int slave, std::string& outPath, int& outLine, bool messages) try {
    outLine = 1;
    if (slaves[slave].name[0] == 0) return 0;
    userFilePath(slave, messages ? "msg" : "lbl", outPath);
    std::string text;
    // A missing file is an error here, unlike the user variable file, because loadAllSteps calls
    // this only for slaves that run controller programs.
    if (!plat::readWholeFile(outPath, text, XnrTextFileMaxBytes)) return -2;
    auto& t = tables_[slave];
    int rc = messages ? parseMessageFile(text, t.messages, outLine) : parseLabelFile(text, t.labels, outLine);
    // A parser stops in the middle of a file on an error, so the part already read is cleared to
    // leave an empty table instead of a cut one.
    if (rc < 0) {
        if (messages)
            t.messages.clear();
        else
            t.labels.clear();
    }
    return rc;
} catch (const std::bad_alloc&) {
    return -1;
}

int XnrDataBase::loadStates(int slave, std::string& outPath, int& outLine) try {
    outLine = 1;
    auto& t = tables_[slave];
    // A slave without status bits needs no state file, so none is looked for and no error is
    // counted.
    if (stateBitCount[slave] < 1) return 0;
    if (int shared = sharedWith[slave]; shared >= 0) {
        // The tables are copied, not referenced, so each slave keeps its own flags and bit values.
        // The lower-numbered slave has already been through this step.
        t.states = tables_[shared].states;
        t.stateBits = tables_[shared].stateBits;
        statusStateCount[slave] = statusStateCount[shared];
        return 0;
    }
    if (slaves[slave].name[0] == 0) return 0;
    slaveFilePath(slave, "stt", outPath);
    std::string text;
    if (!plat::readWholeFile(outPath, text, XnrTextFileMaxBytes)) return -2;
    int count = 0;
    int rc = parseStateFile(text, stateBitCount[slave], t.states, t.stateBits, count, outLine);
    if (rc < 0) {
        t.states.clear();
        t.stateBits.clear();
        return rc;
    }
    statusStateCount[slave] = count;
    return 0;
} catch (const std::bad_alloc&) {
    return -1;
}

int XnrDataBase::buildNameTables(int slave, std::string& outName) try {
    auto& t = tables_[slave];
    t.stateIndex.clear();
    t.names.clear();
    // The state table can be shorter than the bit count: it is empty after a failed load, and a
    // copied one has the size of the slave it came from. The extra places beyond the status bits
    // do not enter the index.
    const int bits = std::min(stateBitCount[slave], static_cast<int>(t.states.size()));
    for (int b = 0; b < bits; ++b)
        if (t.states[b].name[0] != 0) t.stateIndex.push_back({&t.states[b], b});
    std::stable_sort(t.stateIndex.begin(), t.stateIndex.end(),
                     [](const StateIndexEntry& a, const StateIndexEntry& b) {
                         return xnrCompareNames(a.state->name, b.state->name) < 0;
                     });
    // After sorting, equal names are neighbours, so one pass finds a duplicate. The index is then
    // cleared and the combined list stays empty, while the variable table remains usable.
    for (size_t i = 1; i < t.stateIndex.size(); ++i) {
        if (xnrCompareNames(t.stateIndex[i - 1].state->name, t.stateIndex[i].state->name) == 0) {
            outName = t.stateIndex[i].state->name;
            t.stateIndex.clear();
            return -2;
        }
    }
    t.names.reserve(t.vars.size() + t.stateIndex.size());
    size_t v = 0, s = 0;
    // Merges two sorted lists into one. On equal names the variable comes before the state,
    // because of the <= 0. The entries hold pointers into t.vars and t.states, so whoever replaces
    // or resizes those vectors must call this method again.
    while (v < t.vars.size() || s < t.stateIndex.size()) {
        bool takeVar =
            s >= t.stateIndex.size() ||
            (v < t.vars.size() && xnrCompareNames(t.vars[v].name, t.stateIndex[s].state->name) <= 0);
        if (takeVar)
            t.names.push_back({&t.vars[v++], nullptr, 0});
        else
            t.names.push_back({nullptr, t.stateIndex[s++].state, 1});
    }
    return 0;
} catch (const std::bad_alloc&) {
    return -1;
}

void XnrDataBase::loadSegments(int slave) {
    if (slaves[slave].name[0] == 0) return;
    std::string path, text;
    slaveFilePath(slave, "seg", path);
    // The segment file is optional. Without it the start and end addresses stay 0 and no error is
    // counted.
    if (!plat::readWholeFile(path, text, XnrTextFileMaxBytes)) return;
    parseSegmentFile(text, segStart[slave], segEnd[slave]);
}

void XnrDataBase::loadOptions() {
    for (int s = 0; s < XnrMaxSlaves; ++s) {
        sampleRateState[s] = 1;
        sampleRate[s] = XnrDefaultSampleRateHz;
        if (slaves[s].name[0] == 0) continue;
        std::string path, text;
        // Word-addressed slaves have an option file named after the slave, the others a header
        // file with a fixed name. The same flag selects the matching keyword form in
        // parseOptionFile.
        if (wordAddressed[s])
            slaveFilePath(s, "opt", path);
        else
            slaveDir(path, s), path += "varlist.h";
        if (!plat::readWholeFile(path, text, OptionFileMaxBytes)) continue;
        // The file exists, so the state moves from 1 to 2 and stays there unless a rate or the
        // changeable mark is found. With the mark the state becomes 3 and the rate stays at the
        // default of 20000.
        sampleRateState[s] = 2;
        double rate = sampleRate[s];
        SampleRateFind found = parseOptionFile(text, wordAddressed[s] != 0, rate);
        if (found == SampleRateFind::Changeable) sampleRateState[s] = 3;
        if (found != SampleRateFind::Rate) continue;
        sampleRate[s] = rate;
        // A rate read from the header file still counts as changeable when the slave has the
        // test-mode variable. Otherwise it is fixed, state 0.
        bool testMode = !wordAddressed[s] && sysVars[s][SysTestMode].address != XnrUndefinedAddress;
        sampleRateState[s] = testMode ? 3 : 0;
    }
}

// ---- the name-list filter -------------------------------------------------------

int XnrDataBase::readNameListFile(const std::string& path, int slave, std::string& outText) try {
    std::string text;
    outText.clear();
    if (!plat::readWholeFile(path, text, XnrTextFileMaxBytes)) {
        outText = plat::formatText("Fail to open file %s", path.c_str());
        return 1;
    }
    if (slave < 0 || slave >= XnrMaxSlaves) return XnrBadSlave;
    auto& t = tables_[slave];
    std::vector<uint8_t> keepVar(t.vars.size()), keepState(t.states.size()), keepLabel(t.labels.size());
    // Marking is finished before anything is removed, so a name that is not found leaves the
    // tables as they were.
    if (int rc = markNameList(text, path, slave, keepVar, keepState, keepLabel, outText); rc != 0) return rc;
    keepNameList(slave, keepVar, keepState, keepLabel);
    std::string dup;
    // keepNameList replaced the variables and blanked state names, so the old entries point at
    // records that are gone. The lists must be rebuilt before the next lookup.
    buildNameTables(slave, dup);
    return 0;
} catch (const std::bad_alloc&) {
    outText = plat::formatText("File %s, Fail to alocate memory BAK", path.c_str());
    return -2;
}

int XnrDataBase::markNameList(const std::string& text, const std::string& path, int slave,
                              std::vector<uint8_t>& keepVar, std::vector<uint8_t>& keepState,
                              std::vector<uint8_t>& keepLabel, std::string& outText) {
    XnrTextLines lines(text, NameListLineMax);
    std::string_view line;
    while (lines.next(line)) {
        if (isSkippedLine(line)) continue;
        FieldScanner sc(line);
        std::string_view word;
        if (!sc.word(word)) continue;
        std::string name(word);
        int kind, access, index;
        int32_t address;
        // The full table is not searched, because the index has to fit t.vars, by which keepVar is
        // sized. A state comes back with its bit number in address, a variable with its position
        // in index. Labels are tried only after both fail.
        int rc = lookupVarByName(name, slave, kind, address, access, index, true, false, true);
        if (rc == XnrStateSizeCode && address >= 0 && address < static_cast<int32_t>(keepState.size())) {
            keepState[address] = 1;
            continue;
        }
        if (rc >= 0 && index >= 0) {
            keepVar[index] = 1;
            continue;
        }
        int32_t value;
        if (lookupLabel(name, slave, value, index) == 0) {
            keepLabel[index] = 1;
            continue;
        }
        // A word "1" that is no known name is passed over; any other unknown name ends the filter
        // with -3.
        if (name == "1") continue;
        outText = plat::formatText("File %s, line %d: '%s' not found", path.c_str(), lines.lineNumber(),
                                   name.c_str());
        return -3;
    }
    return 0;
}

void XnrDataBase::keepNameList(int slave, const std::vector<uint8_t>& keepVar,
                               const std::vector<uint8_t>& keepState, const std::vector<uint8_t>& keepLabel) {
    auto& t = tables_[slave];
    // Keeps the unfiltered list, as it stood before this call, for lookups that ask for the full
    // table.
    t.fullVars = t.vars;
    std::vector<XnrVariable> vars;
    // Copying in the old order keeps the filtered vector sorted, so binary search still works on
    // it. The labels below rely on the same.
    for (size_t i = 0; i < t.vars.size(); ++i)
        if (keepVar[i]) vars.push_back(t.vars[i]);
    t.vars = std::move(vars);
    std::vector<XnrLabel> labels;
    for (size_t i = 0; i < t.labels.size(); ++i)
        if (keepLabel[i]) labels.push_back(t.labels[i]);
    t.labels = std::move(labels);
    int count = 0;
    for (size_t b = 0; b < t.states.size(); ++b) {
        if (!keepState[b])
            t.states[b].name[0] = 0;
        else if (static_cast<int>(b) < stateBitCount[slave])
            ++count;
    }
    statusStateCount[slave] = count;
}
