// Every reader of a user's file against the same damaged files: cut short, a
// sparse gigabyte, a count of 2^31 entries, a pipe, a directory, a link to a
// device and an empty file. None may hang, crash or read what its format cannot
// hold; each refuses, and says why where it reports at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algo/core/blocks.h"
#include "comm/comhand.h"
#include "comm/ecat_master.h"
#include "comm/external_editor.h"
#include "comm/ksl_launch.h"
#include "comm/serial_port_list.h"
#include "comm/ui/terminal.h"
#include "firmware/core/compile_check.h"
#include "firmware/core/dsp_segments.h"
#include "firmware/core/hex_word_image.h"
#include "firmware/core/loader_settings.h"
#include "grafvue/core/plot_window_model.h"
#include "kslc/core/comfile.h"
#include "platform/gui/window.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "scope/core/scope_settings.h"
#include "temp_dir.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/core/freq_points_file.h"

namespace {

// One shift of 30 gives 1073741824 bytes. The shift is done in off_t so that it does not depend on
// the width of int. The EEPROM row spells this number out in its expected message, so the two have
// to change together.
constexpr off_t DamagedSparseBytes = off_t{1} << 30;
// The flash row passes this limit both to the reader and to the function that words the error, and
// its expected text ends in "Limit is 4096". Change the number in both places or the sparse case
// fails.
constexpr uint32_t DamagedImageWords = 4096;

// What a reader made of a file: whether it took it, and what it told the user.
struct Outcome {
    bool taken = false;
    // Stays empty where a reader has no message of its own. The test then looks for an empty text
    // in it, which is found in any string, so silence passes for rows that expect none.
    std::string said;
};

// One reader and what the test needs to feed it. damagedMake picks the bytes to lay down from the
// text fields, `read` runs the reader on them, and damagedWhat picks the message to look for. The
// rows are filled by position, so a new or moved field shifts the meaning of the initialisers
// below; `readsHead` comes last with a default so that rows can leave it out.
struct ReaderRow {
    const char* file;      // the name the reader is given in its directory
    std::string valid;     // a file it takes
    std::string truncated; // cut where the reader must notice; empty: no such cut
    std::string hugeCount; // a count of 2^31 entries; empty: the format has no count
    // When false, damagedMake skips the empty case for this row instead of expecting the reader to
    // accept the file.
    bool emptyRefused;     // an empty file is damaged, not merely empty
    const char* badCount;  // what it says of the count
    const char* tooLarge;  // what it says of the gigabyte; empty: it says nothing
    const char* notAFile;  // what it says of a pipe or device; empty: nothing
    // Gets the directory as well as the full path, because some readers take a directory and a
    // bare name, and others need companion files or logs beside the damaged one.
    std::function<Outcome(const std::string& dir, const std::string& path)> read;
    bool readsHead = false; // reads only the head its format needs: a long file's valid head is taken
};

// Joins the recorded boxes into one text, a line of "caption: text" for each, so that a row can
// search for its wording without knowing which box or which part of it holds the words.
std::string damagedSaid(const plat::ScriptedPrompt& prompt) {
    std::string said;
    for (const auto& b : prompt.boxes())
        said += b.caption + ": " + b.text + "\n";
    return said;
}

// Returns void because a failing ASSERT leaves the function with a plain return. The caller goes
// on after such a failure, but the test is already marked as failed.
void damagedWrite(const std::string& path, const std::string& bytes) {
    plat::RawFile f = plat::RawFile::createWrite(path);
    // The close is checked along with the write, since an error in storing the bytes may be
    // reported as late as that. The && order keeps an invalid file from being written to.
    ASSERT_TRUE(f.valid() && f.write(bytes) && f.close()) << path;
}

// The valid file at the start and again at the end of a gigabyte of hole.
void damagedSparse(const std::string& path, const std::string& valid) {
    damagedWrite(path, valid);
    // Opened without O_TRUNC, so the valid head just written survives and a reader that looks at
    // the beginning alone sees nothing wrong.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The tail is placed so that its last byte is the last of the gigabyte. For the 7 bytes of "x
    // = 1;\n" the offset is 1073741824 - 7 = 1073741817.
    const off_t at = DamagedSparseBytes - static_cast<off_t>(valid.size());
    // Writing beyond the end extends the file, and the gap reads as zeros without filling the disk
    // where the file system supports holes. EXPECT is used rather than ASSERT so that the
    // descriptor is still closed after a failure.
    EXPECT_EQ(::pwrite(fd, valid.data(), valid.size(), at), static_cast<ssize_t>(valid.size()));
    ::close(fd);
}

// Lays the value out with its low byte first, whatever the byte order of the machine: 44 becomes
// 2c 00 00 00 and 0x80000000 becomes 00 00 00 80.
std::string damagedU32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// The valid bytes come from the program's own writer, so the row follows the format when it
// changes. The cut at 1000 bytes is damage just as long as the written settings are longer than
// that; substr would return a shorter file whole.
ReaderRow scopeSettingsRow() {
    const std::vector<uint8_t> b = writeScopeSettings(ScopeSettingsFile{});
    const std::string valid(b.begin(), b.end());
    return {"kesscope.sav",
            valid,
            valid.substr(0, 1000),
            "",
            true,
            "",
            "",
            "",
            [](const std::string&, const std::string& path) {
                ScopeSettingsFile s;
                return Outcome{loadScopeSettingsFile(path, s), ""};
            }};
}

ReaderRow terminalStateRow() {
    // The leading number 44 equals the length of itself and the 40 zero bytes together (4 + 40).
    // The cut at 20 bytes falls inside this head, before any of the history.
    const std::string valid = damagedU32(44) + std::string(40, '\0') + std::string(TermHistoryBytes, 'h');
    return {"socwin.sav",
            valid,
            valid.substr(0, 20),
            "",
            true,
            "",
            "",
            "",
            [](const std::string&, const std::string& path) {
                TermCom term(plat::rgb(255, 255, 255), 50, 80, 4);
                return Outcome{term.loadState(path, 0), ""};
            }};
}

// The truncated form keeps both data words whole and drops the version line, so the reader has to
// notice a missing trailer, not a broken word. The huge form changes the 2 in that line to
// 2147483648, which is 2^31 and no longer fits a signed 32-bit integer.
ReaderRow flashImageRow() {
    const std::string words = "0001\n0002\n";
    return {"image.edb",
            words + "//KSL_VERSION: x 00000003 2 1 1 2026 1 1 1\n",
            words,
            words + "//KSL_VERSION: x 00000003 2147483648 1 1 2026 1 1 1\n",
            true,
            "Version Error",
            "File Size Too mach Big, Limit is 4096",
            "Fail to open file",
            [](const std::string&, const std::string& path) {
                HexWordImage image;
                const int rc = readHexWordImage(path, "edb", true, DamagedImageWords, image);
                // Negative results are the errors here; zero and above count as taken. The code is
                // turned into text with the same word limit the reader was given.
                return Outcome{rc >= 0, rc < 0 ? loadFileErrorText(rc, DamagedImageWords) : ""};
            }};
}

ReaderRow paramFileRow() {
    return {"gains.prm",
            "acc = 1;\n",
            "acc\n",
            "",
            true,
            "",
            "larger than its format allows",
            "not a regular file",
            [](const std::string& dir, const std::string& path) {
                // The driver's own files are named inside the case's temporary directory, so the
                // case works on none of the user's settings.
                COMHAND driver(0, "", dir, dir + "/com.sav", dir + "/wddb.sav");
                int errorCode = 0;
                long line = 0;
                std::string name, text;
                const int r = driver.loadParamFile(path, 0, errorCode, line, name);
                // The text is built for any non-zero result, but the outcome keeps it just for 1
                // and 2. Any other code except 3 would be a refusal with no words, and would fail
                // the cases that expect a message.
                if (r != 0) driver.paramFileErrorText(text, r, errorCode, line, 0, path, name);
                // Without a database the names are not found (3): the file itself was taken.
                return Outcome{r == 0 || r == 3, r == 1 || r == 2 ? text : ""};
            }};
}

// Builds an index with a header and a single plot entry through the program's encoders. The cut
// leaves the header whole and stops 60 bytes into the plot entry, so the header promises more than
// the file holds.
ReaderRow recordIndexRow() {
    RecHeader h;
    h.count = 1;
    h.samplesPerPlot = 3;
    h.period = 0.001;
    RecPlot p;
    p.dataFile = "a.dat";
    p.plotName = "pos";
    p.bytesPerSample = 2;
    // Sized for exactly one header and one plot entry. The encoders write in place, the second at
    // offset RecHeaderBytes, so another plot would need a larger buffer as well as a higher count.
    std::string valid(RecHeaderBytes + RecPlotBytes, '\0');
    encodeRecHeader(h, reinterpret_cast<uint8_t*>(valid.data()));
    encodeRecPlot(p, reinterpret_cast<uint8_t*>(valid.data()) + RecHeaderBytes);
    return {"gtvo.rec",
            valid,
            valid.substr(0, RecHeaderBytes + 60),
            damagedU32(0x80000000u) + valid.substr(4),
            true,
            "Format error in file",
            "Format error in file",
            "not a regular file",
            [](const std::string& dir, const std::string&) {
                // The sample file has to agree with the index for the valid case to load: 3
                // samples of 2 bytes are 6 bytes.
                damagedWrite(dir + "/a.dat", std::string(6, '\1'));
                // Declared before the reload so that it is there to record the boxes; the model
                // returns a result code but no text, and the boxes are where the message is taken
                // from.
                plat::ScriptedPrompt prompt;
                PlotWindowModel model;
                model.workDir = dir;
                const bool taken = model.reloadRecordSet("gtvo.rec", true, true) == ReloadResult::Loaded;
                return Outcome{taken, damagedSaid(prompt)};
            }};
}

// The cut loses the end of a conditional block: the #ifdef has no #endif. An empty source is not
// treated as damage, so that case is skipped.
ReaderRow kslSourceRow() {
    return {"main.ksl",
            "x = 1;\n",
            "#ifdef A\nx = 1;\n",
            "",
            false,
            "",
            "file too large",
            "not a regular file",
            [](const std::string& dir, const std::string&) {
                COMFILE c(dir, "main.ksl");
                // The log is opened before the preprocessing and closed before it is read back,
                // since the reader's complaint is found there and must be in the file by then.
                c.openLog(dir + "/main.log");
                const int rc = c.preprocess();
                c.closeLog();
                std::string log;
                plat::readWholeFile(dir + "/main.log", log, 1 << 20);
                return Outcome{rc == 0, rc == 0 ? "" : log};
            }};
}

// One recent file is stored so that the reader has an entry to return. The cut lies 70 bytes past
// the fixed head, within the data that follows it.
ReaderRow loaderSettingsRow() {
    LoaderSettings s;
    s.recentFiles = {"/work/a.edb"};
    const std::string valid = formatLoaderSettings(s);
    std::string huge = valid;
    // Replaces four bytes with four, so the file keeps its length and the count alone is wrong.
    huge.replace(LoaderPlacementBytes + 4, 4, damagedU32(0x80000000u));
    return {"sboot.sav",
            valid,
            valid.substr(0, LoaderSettingsHeadBytes + 70),
            huge,
            true,
            "",
            "",
            "",
            [](const std::string&, const std::string& path) {
                LoaderSettings read;
                // A true return is not enough: the one stored entry must come back too. For a
                // damaged file this also means that a true return with a different number of
                // entries counts as refused.
                return Outcome{readLoaderSettingsFile(path, read) && read.recentFiles.size() == 1, ""};
            }};
}

// The cut ends in the middle of the parameter list. The expectation of one input and one output is
// set to suit the complete prototype, so a refusal comes from the file and not from a mismatch.
ReaderRow customCSourceRow() {
    return {"filt.c",
            "long filt(long a);\n",
            "long filt(",
            "",
            true,
            "",
            "larger than its format allows",
            "not a regular file",
            [](const std::string&, const std::string& path) {
                CPrototypeExpect expect;
                expect.inputs = 1;
                expect.outputs = 1;
                std::string error;
                const bool taken = checkCPrototypeFile(path, "filt.c", "filt", expect, error) == 0;
                return Outcome{taken, error};
            }};
}

ReaderRow routineLineRow() {
    return {
        "code.asm", "start:\n", "", "", true, "", "", "", [](const std::string&, const std::string& path) {
            return Outcome{findRoutineLine(path, "start") == 1, ""};
        }};
}

ReaderRow sourceListRow() {
    return {"main.fst",
            "main.ksl\r\nsub.ksl\r\n",
            "",
            "",
            true,
            "",
            "",
            "",
            [](const std::string&, const std::string& path) {
                std::string first;
                // The name must come back without its carriage return and line feed:
                // "main.ksl\r\n" gives "main.ksl".
                return Outcome{readSourceListHead(path, first) && first == "main.ksl", ""};
            }};
}

// The 16 bytes are well under the 2048 named in the expected message. The size in that message is
// DamagedSparseBytes in decimal.
ReaderRow eepromImageRow() {
    return {"eeprom.bin",
            std::string(16, '\x5a'),
            "",
            "",
            false,
            "",
            "File size 1073741824 is more than the maximum 2048",
            "not a regular file",
            [](const std::string&, const std::string& path) {
                std::vector<uint8_t> data;
                std::string why;
                // Braced initialisers are evaluated from left to right, so the reader has filled
                // `why` before it is copied into the outcome. Swapping the fields of Outcome would
                // lose the text.
                return Outcome{readEepromImageFile(path, data, why), why};
            }};
}

ReaderRow portListRow() {
    const std::vector<uint8_t> b = encodeComScanFile({{"/dev/ttyS0", 0, 1}});
    const std::string valid(b.begin(), b.end());
    // The huge count overwrites the first four bytes and leaves the single entry behind it
    // unchanged, so the file is far too short for what it announces.
    ReaderRow row{"comscan.sav",
                  valid,
                  valid.substr(0, 100),
                  damagedU32(0x80000000u) + valid.substr(4),
                  true,
                  "",
                  "",
                  "",
                  [](const std::string&, const std::string& path) {
                      std::vector<USSerInfo> list;
                      return Outcome{readComScanFile(path, list) == 0 && list.size() == 1, ""};
                  }};
    // The sparse file begins with the complete valid file, so for this row the test expects it to
    // be taken.
    row.readsHead = true;
    return row;
}

// The valid file's second line holds the error count, 2, which the reader must return. The cut
// keeps the first line alone, so the count is missing.
ReaderRow compileCheckRow() {
    ReaderRow row{"ksldetctres.tmp",
                  "0\r\n2\r\n\r\n",
                  "0\r\n",
                  "",
                  true,
                  "",
                  "",
                  "",
                  [](const std::string&, const std::string& path) {
                      CompileCheck check;
                      return Outcome{readCompileCheck(path, check) && check.errors == 2, ""};
                  }};
    row.readsHead = true;
    return row;
}

// The cut keeps both segment lines and drops the attribute line, so complete segments without it
// must be refused. The lambda captures that line by value, because it runs after this function has
// returned.
ReaderRow segmentFileRow() {
    const std::string attr = "//KSL_VERSION: fw 00001234 100 14 12 2026 21 30 5\n";
    const std::string segs = "pm_code 000c0000 000c2000 00001000\nd40_data 00090000 00095555 00000100\n";
    return {"S.seg",
            segs + attr,
            segs,
            "",
            true,
            "",
            "larger than its format allows",
            "not a regular file",
            [attr](const std::string& dir, const std::string&) {
                // The companion file is written whole for every damage, so a refusal can be put
                // down to the segment file.
                damagedWrite(dir + "/S.vrs", "a 00000010 04 00000001\n" + attr);
                const MemView v = loadMemView(dir + "/", "S", 13, -1, 600);
                return Outcome{!v.segments.empty(), v.segments.empty() ? v.status : ""};
            }};
}

// The cut takes the third number off the only line. A count of points above zero is success; zero
// and negative results are both refusals and hand on the message.
ReaderRow freqPointsRow() {
    return {"points.txt",
            "1 100 0.5\n",
            "1 100",
            "",
            false,
            "",
            "larger than its format allows",
            "not a regular file",
            [](const std::string&, const std::string& path) {
                std::vector<double> points;
                std::string message;
                const long n = readFreqPointsFile(path, points, message);
                return Outcome{n > 0, n > 0 ? "" : message};
            }};
}

// The platform's whole-file read, under every reader of text and settings files.
ReaderRow wholeFileRow() {
    return {"any.txt",
            "text\n",
            "",
            "",
            false,
            "",
            "larger than its format allows",
            "not a regular file",
            [](const std::string&, const std::string& path) {
                // The limit of 1 << 20 bytes is 1 MiB, a 1024th of the sparse file.
                std::string text, why;
                const bool taken = plat::readWholeFile(path, text, 1 << 20);
                // The error is fetched straight after the failed read, before another platform
                // call can replace it.
                if (!taken) plat::osErrorText(plat::lastError(), why);
                return Outcome{taken, why};
            }};
}

// None lays down the valid file as a control: without it, a reader that refused everything would
// pass the whole test.
enum class Damage { None, Truncated, Sparse, HugeCount, Fifo, Directory, DeviceLink, Empty };

// Lays the damaged file at `path`; false when the damage does not apply.
bool damagedMake(const ReaderRow& row, Damage d, const std::string& path) {
    std::string bytes;
    switch (d) {
    case Damage::None:
        bytes = row.valid;
        break;
    case Damage::Truncated:
        bytes = row.truncated;
        break;
    case Damage::HugeCount:
        bytes = row.hugeCount;
        break;
    case Damage::Empty:
        break;
    case Damage::Sparse:
        damagedSparse(path, row.valid);
        return true;
    case Damage::Fifo:
        // Opening a pipe for reading normally blocks until a writer appears, and here none does. A
        // reader that opens it without care would hang the test.
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Damage::Directory:
        return ::mkdir(path.c_str(), 0700) == 0;
    case Damage::DeviceLink:
        // /dev/zero never reaches an end, so a reader that goes on until end of file would not
        // stop. The link also checks that the target's type is looked at, not just the name.
        return ::symlink("/dev/zero", path.c_str()) == 0;
    }
    // Empty bytes mean one of two things. For Truncated or HugeCount the row has no such form and
    // the case is skipped; for Empty they are the damage itself, and are written when the row says
    // that an empty file is refused.
    if (bytes.empty() && (d != Damage::Empty || !row.emptyRefused)) return false;
    damagedWrite(path, bytes);
    return true;
}

// Truncated, Directory and Empty give an empty text, so for them the test checks the refusal but
// not its wording.
const char* damagedWhat(const ReaderRow& row, Damage d) {
    if (d == Damage::HugeCount) return row.badCount;
    if (d == Damage::Sparse) return row.tooLarge;
    if (d == Damage::Fifo || d == Damage::DeviceLink) return row.notAFile;
    return "";
}

TEST(DamagedFiles, EveryReaderRefusesEveryDamage) {
    // The application and toolkit are set up before any reader runs, as some of the readers are
    // methods of window classes.
    plat::ensureGuiApp();
    initToolkit();
    const ReaderRow rows[] = {scopeSettingsRow(), terminalStateRow(), flashImageRow(),     paramFileRow(),
                              recordIndexRow(),   kslSourceRow(),     loaderSettingsRow(), customCSourceRow(),
                              routineLineRow(),   sourceListRow(),    eepromImageRow(),    portListRow(),
                              compileCheckRow(),  segmentFileRow(),   freqPointsRow(),     wholeFileRow()};
    const std::pair<Damage, const char*> damages[] = {
        {Damage::None, "valid"},
        {Damage::Truncated, "truncated"},
        {Damage::Sparse, "1 GB sparse"},
        {Damage::HugeCount, "2^31 count"},
        {Damage::Fifo, "FIFO"},
        {Damage::Directory, "directory"},
        {Damage::DeviceLink, "link to a device"},
        {Damage::Empty, "empty"},
    };
    for (const ReaderRow& row : rows) {
        for (const auto& [d, name] : damages) {
            SCOPED_TRACE(std::string(row.file) + ", " + name);
            // A fresh directory for every pairing keeps logs and companion files, such as main.log
            // or S.vrs, from reaching the next reader.
            test::TempDir dir;
            const std::string path = dir.file(row.file);
            if (!damagedMake(row, d, path)) continue;
            // Cleared so that an error text built from the last error belongs to this read and not
            // to an earlier case.
            plat::setLastError(0);
            const Outcome o = row.read(dir.path(), path);
            // Worked through for the sparse file: the port list has readsHead set and must be
            // taken, while the routine line has not and must be refused. Every other damage must
            // be refused by all rows.
            EXPECT_EQ(o.taken, d == Damage::None || (d == Damage::Sparse && row.readsHead)) << o.said;
            if (d != Damage::None) {
                // A sparse file that was rightly taken passes here too, because the rows with
                // readsHead have an empty tooLarge text.
                EXPECT_NE(o.said.find(damagedWhat(row, d)), std::string::npos) << o.said;
            }
        }
    }
}

} // namespace
