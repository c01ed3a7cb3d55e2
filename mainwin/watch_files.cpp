/*
 * Converts the watch windows' saved state between byte images and structures, and moves those
 * images to and from disk. A load runs readWatchFile, then a decoder, which takes fields in file
 * order, replaces unusable values and can note them in a fault list; reporting comes afterwards,
 * in loadWatchTitles or reportWatchStateFile. A save runs an encoder, then writeWatchFile. The
 * images carry no field tags, only positions, so the decoder and encoder of a format have to
 * change together.
 */
#include "mainwin/watch_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {

// No watch file comes near this; a larger file is read only this far.
constexpr size_t watchFileReadLimit = 64 * 1024;

// A sequential reader over a file image: every take fails once the image
// is exhausted, as a short read of the file would.
class WatchReader {
  public:
    explicit WatchReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool take(void* out, size_t n) {
        // The position never passes the end, so this subtraction cannot wrap, whereas at_ + n
        // could for a huge n. A failed take leaves both the position and `out` as they were.
        if (bytes_.size() - at_ < n) return false;
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool word(int32_t& out) {
        uint8_t b[4];
        if (!take(b, 4)) return false;
        // Each byte is widened to unsigned before the shift, which keeps a high top byte out of an
        // int's sign bit. The bytes 2C 01 00 00 give 300.
        out = static_cast<int32_t>(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                   (uint32_t{b[3]} << 24));
        return true;
    }
    bool skip(size_t n) {
        if (bytes_.size() - at_ < n) return false;
        at_ += n;
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

class WatchWriter {
  public:
    explicit WatchWriter(size_t reserve) { out.reserve(reserve); }
    void word(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    // `text` in a zero-filled field of `size` bytes, at most `keep` characters.
    void text(const std::string& text, size_t size, size_t keep) {
        // The smallest length wins and zeros fill the rest. A 100-character title with size 80 and
        // keep 79 gives 79 characters and one zero; a 40-character name with both at 40 has no
        // terminator.
        const size_t n = std::min({text.size(), keep, size});
        out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        out.insert(out.end(), size - n, 0);
    }
    void bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    std::vector<uint8_t> out;
};

// A text field of `size` bytes read as at most `keep` characters, ending at
// the first zero.
std::string watchFieldText(const uint8_t* p, size_t size, size_t keep) {
    const size_t limit = std::min(size, keep);
    size_t n = 0;
    while (n < limit && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The text before the field's first zero (or all of it) holds no control character.
bool watchTextTyped(const uint8_t* p, size_t size) {
    // The bytes are unsigned, so 0x80 and above pass as 8-bit text. The last byte is tested too,
    // even where watchFieldText would drop it.
    for (size_t n = 0; n < size && p[n] != 0; ++n)
        if (p[n] < 0x20 || p[n] == 0x7F) return false;
    return true;
}

int32_t watchWordAt(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

// The placement as read: its length 44 and show command 1 (show normally).
void watchNormalisePlacement(WatchPlacement& p) {
    const uint8_t length[4] = {static_cast<uint8_t>(WatchPlacementBytes), 0, 0, 0};
    const uint8_t show[4] = {1, 0, 0, 0};
    std::memcpy(p.data(), length, 4);
    // The show command is the third 32-bit word, at offset 8; whatever show state was saved is
    // dropped. The other words after the length stay as read.
    std::memcpy(p.data() + 8, show, 4);
}

// Tells a file too short for its signature (2) from one with another signature (3); `error` is
// left alone on success. The comparison is unsigned because 0xE8FA5F31 does not fit in an int32_t.
bool watchSignature(WatchReader& r, uint32_t a, uint32_t b, int& error) {
    int32_t s0 = 0, s1 = 0;
    if (!r.word(s0) || !r.word(s1)) {
        error = 2;
        return false;
    }
    if (static_cast<uint32_t>(s0) != a || static_cast<uint32_t>(s1) != b) {
        error = 3;
        return false;
    }
    return true;
}

// Only the length is forced, on a copy; the show command goes out as the caller has it and is
// reset by the next decode.
void watchPutPlacement(WatchWriter& w, const WatchPlacement& placement) {
    WatchPlacement p = placement;
    const uint8_t length[4] = {static_cast<uint8_t>(WatchPlacementBytes), 0, 0, 0};
    std::memcpy(p.data(), length, 4);
    w.bytes(p.data(), p.size());
}

} // namespace

// ---- title file -------------------------------------------------------------------------------

WatchTitles defaultWatchTitles() {
    WatchTitles titles;
    for (int k = 0; k < WatchWindowCount; ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Watch  %d", k + 1);
        titles[static_cast<size_t>(k)] = buf;
    }
    return titles;
}

bool decodeWatchTitles(std::span<const uint8_t> bytes, WatchTitles& titles, SettingsFaults* faults) {
    // With the defaults filled in first, a wrong size or a title skipped below still leaves usable
    // text in each place.
    titles = defaultWatchTitles();
    if (bytes.size() != WatchTitleFileBytes) return false;
    bool bad = false;
    for (size_t k = 0; k < titles.size(); ++k) {
        const uint8_t* p = bytes.data() + k * WatchTitleBytes;
        // A title with a control character was typed by nobody: the window's own.
        if (watchTextTyped(p, WatchTitleBytes))
            titles[k] = watchFieldText(p, WatchTitleBytes, WatchTitleBytes - 1);
        // The || stops calling the check after the first bad title, while the loop still decodes
        // the rest. The fault is therefore noted once for the file, not once per title.
        bad = bad || !settingsFieldText(std::span(p, WatchTitleBytes));
    }
    if (bad) noteSettingsFault(faults, "window title");
    return true;
}

std::vector<uint8_t> encodeWatchTitles(const WatchTitles& titles) {
    WatchWriter w(WatchTitleFileBytes);
    for (const std::string& t : titles)
        w.text(t, WatchTitleBytes, WatchTitleBytes - 1);
    return w.out;
}

WatchTitles loadWatchTitles(const std::string& fileName) {
    WatchTitles titles;
    std::vector<uint8_t> bytes;
    if (!readWatchFile(fileName, bytes)) return defaultWatchTitles();
    SettingsFaults faults;
    // An unreadable file has already returned the defaults without a report; a zero-length one
    // gets them too, but is not called damaged here. With a wrong size no title is examined, so
    // `faults` stays empty.
    if (!decodeWatchTitles(bytes, titles, &faults) && !bytes.empty())
        reportDamagedSettingsFile(settingsFilePath(fileName));
    reportSettingsFaults(settingsFilePath(fileName), faults);
    return titles;
}

bool saveWatchTitles(const WatchTitles& titles, const std::string& fileName) {
    return writeWatchFile(fileName, encodeWatchTitles(titles));
}

// ---- ".wva" -------------------------------------------------------------------------------

namespace {

// A column of the window (`used`) whose name holds a control character has
// no name; its format and kind out of range are the defaults the window
// would take (signed, general).
void readWvaColumn(const uint8_t* p, bool used, WvaColumn& c, SettingsFaults* faults) {
    c.name = watchFieldText(p, WvaNameBytes, WvaNameBytes);
    c.format = watchWordAt(p + WvaNameBytes);
    c.kind = watchWordAt(p + WvaNameBytes + 4);
    // Columns beyond the count keep their raw values and raise no fault, because their contents
    // are not in use.
    if (!used) return;
    if (!watchTextTyped(p, WvaNameBytes)) {
        noteSettingsFault(faults, "column name");
        c.name.clear();
    }
    if (c.format < 0 || c.format > 2) {
        noteSettingsFault(faults, "column format");
        c.format = 0;
    }
    if (c.kind != 0 && c.kind != 1) {
        noteSettingsFault(faults, "column kind");
        c.kind = 0;
    }
}

} // namespace

int decodeWvaFile(std::span<const uint8_t> bytes, WvaFile& file, SettingsFaults* faults) {
    WatchReader r(bytes);
    int error = 0;
    if (!watchSignature(r, WvaSignatureA, WvaSignatureB, error)) return error;
    if (!r.take(file.placement.data(), file.placement.size())) return 4;
    watchNormalisePlacement(file.placement);
    if (!r.word(file.hex)) return 5;
    // Noted before the clamp, which would hide the evidence: a stored 7 becomes 1 and a -3 becomes
    // 0.
    if (file.hex != 0 && file.hex != 1) noteSettingsFault(faults, "hex flag");
    file.hex = std::clamp(file.hex, 0, 1);
    if (!r.skip(WvaReservedBytes)) return 6;
    int32_t count = 0;
    if (!r.word(count)) return 8;
    if (count < 0 || count > WvaMaxColumns) return 9;
    // The file holds all six records, 288 bytes, whatever the count says, so they are taken whole.
    // columnCount is set only after that succeeds, so code 9 leaves it unchanged.
    uint8_t records[WvaMaxColumns * WvaColumnBytes];
    if (!r.take(records, sizeof records)) return 9;
    file.columnCount = count;
    for (size_t k = 0; k < file.columns.size(); ++k)
        readWvaColumn(records + k * WvaColumnBytes, static_cast<int32_t>(k) < count, file.columns[k], faults);
    // The dialog records follow without checks: what the file holds whole is taken.
    uint8_t sc[WvaSetClearBytes];
    if (r.take(sc, sizeof sc)) {
        SetClearRecord& s = file.setClear;
        s.mode = watchWordAt(sc);
        s.rangeMode = watchWordAt(sc + 4);
        s.value = watchFieldText(sc + 8, WvaTextBytes, WvaTextBytes - 1);
        s.from = watchFieldText(sc + 8 + WvaTextBytes, WvaTextBytes, WvaTextBytes - 1);
        s.to = watchFieldText(sc + 8 + 2 * WvaTextBytes, WvaTextBytes, WvaTextBytes - 1);
        // After the two modes (8 bytes) and three texts of 100, x sits at offset 308 and y at 312,
        // which ends the record at 316.
        s.x = watchWordAt(sc + 8 + 3 * WvaTextBytes);
        s.y = watchWordAt(sc + 12 + 3 * WvaTextBytes);
    }
    uint8_t go[WvaGoToBytes];
    if (r.take(go, sizeof go)) {
        file.goTo.index = watchFieldText(go, WvaTextBytes, WvaTextBytes - 1);
        file.goTo.x = watchWordAt(go + WvaTextBytes);
        file.goTo.y = watchWordAt(go + WvaTextBytes + 4);
    }
    return 0;
}

std::vector<uint8_t> encodeWvaFile(const WvaFile& file) {
    WatchWriter w(WvaFileBytes);
    w.word(static_cast<int32_t>(WvaSignatureA));
    w.word(static_cast<int32_t>(WvaSignatureB));
    watchPutPlacement(w, file.placement);
    w.word(std::clamp(file.hex, 0, 1));
    w.zeros(WvaReservedBytes);
    // Keeps the index into `columns` in range and the count acceptable to decodeWvaFile. Slots
    // past the count are written as zeros, so the image is 900 bytes whatever the count.
    const int32_t count = std::clamp(file.columnCount, 0, WvaMaxColumns);
    w.word(count);
    for (int k = 0; k < WvaMaxColumns; ++k) {
        if (k >= count) {
            w.zeros(WvaColumnBytes);
            continue;
        }
        const WvaColumn& c = file.columns[static_cast<size_t>(k)];
        w.text(c.name, WvaNameBytes, WvaNameBytes);
        w.word(c.format);
        w.word(c.kind);
    }
    const SetClearRecord& s = file.setClear;
    w.word(s.mode);
    w.word(s.rangeMode);
    w.text(s.value, WvaTextBytes, WvaTextBytes - 1);
    w.text(s.from, WvaTextBytes, WvaTextBytes - 1);
    w.text(s.to, WvaTextBytes, WvaTextBytes - 1);
    w.word(s.x);
    w.word(s.y);
    w.text(file.goTo.index, WvaTextBytes, WvaTextBytes - 1);
    w.word(file.goTo.x);
    w.word(file.goTo.y);
    return w.out;
}

// ---- ".wxi" -------------------------------------------------------------------------------

namespace {

// Pixel sizes no window of ours has: a width beyond is damage, not a wide screen.
constexpr int32_t WxiMaxSavedPixels = 32767;

// A row: a name with a control character is none, a check other than 0/1
// is unchecked, a format outside 0..2 is signed.
WxiRow readWxiRow(const uint8_t* rec, SettingsFaults* faults) {
    WxiRow row;
    row.name = watchFieldText(rec, WxiNameBytes, WxiNameBytes - 1);
    row.checked = watchWordAt(rec + WxiNameBytes);
    // One format byte per possible column follows the check: 40 + 4 + 64 makes the 108 bytes of a
    // record.
    std::memcpy(row.formats.data(), rec + WxiNameBytes + 4, row.formats.size());
    if (!watchTextTyped(rec, WxiNameBytes)) {
        noteSettingsFault(faults, "row name");
        row.name.clear();
    }
    if (row.checked != 0 && row.checked != 1) {
        noteSettingsFault(faults, "row check");
        row.checked = 0;
    }
    for (int8_t& f : row.formats)
        if (f < 0 || f > 2) {
            noteSettingsFault(faults, "row format");
            f = 0;
        }
    return row;
}

} // namespace

int decodeWxiFile(std::span<const uint8_t> bytes, int frame, WxiFile& file, SettingsFaults* faults) {
    WatchReader r(bytes);
    int error = 0;
    if (!watchSignature(r, WxiSignatureA, WxiSignatureB, error)) return error;
    if (!r.take(file.placement.data(), file.placement.size())) return 4;
    watchNormalisePlacement(file.placement);
    if (!r.word(file.nameWidth)) return 5;
    // The fault test is wider than the clamp: a stored 300 quietly becomes 240, while -5 is noted
    // and becomes 70.
    if (file.nameWidth < 0 || file.nameWidth > WxiMaxSavedPixels)
        noteSettingsFault(faults, "name column width");
    file.nameWidth = std::clamp(file.nameWidth, WxiNameWidthMin, WxiNameWidthMax);
    // The 64 widths are read raw before they are judged, so bad ones add a single fault between
    // them rather than one each.
    for (int32_t& width : file.widths)
        if (!r.word(width)) return 6;
    if (std::any_of(file.widths.begin(), file.widths.end(),
                    [](int32_t w) { return w < 0 || w > WxiMaxSavedPixels; }))
        noteSettingsFault(faults, "column width");
    // std::clamp needs its upper bound not below the lower, hence the inner max for a strongly
    // negative `frame`. With a frame of 8 the widths end up in 15..208.
    for (int32_t& width : file.widths)
        width = std::clamp(width, 15, std::max(15, frame + 200));
    if (!r.word(file.currentColumn)) return 15;
    // Emptied only once the fixed part has been read: codes 2 to 6 and 15 return earlier and leave
    // the caller's rows and columns in place.
    file.rows.clear();
    file.columns.clear();
    // Whatever step fails, the current column names a column that was read.
    const auto finish = [&file](int code) {
        file.currentColumn = std::min(file.currentColumn, static_cast<int32_t>(file.columns.size()) - 1);
        return code;
    };
    int32_t rowCount = 0;
    if (!r.skip(WxiReservedBytes) || !r.word(rowCount)) return finish(7);
    // The writer never stores more than 100 rows: a larger count is damage,
    // and the column count would otherwise be taken from inside the rows.
    if (rowCount > WxiMaxRows) return finish(8);
    for (int32_t k = 0; k < rowCount; ++k) {
        uint8_t rec[WxiRowBytes];
        if (!r.take(rec, sizeof rec)) {
            // A short record discards the rows already read, so the caller gets the full list or
            // none.
            file.rows.clear();
            return finish(8);
        }
        file.rows.push_back(readWxiRow(rec, faults));
    }
    int32_t columnCount = 0;
    if (!r.word(columnCount)) return finish(9);
    // A count outside 1..64, 0 included, reads no records and still ends with code 0, the rows
    // being kept.
    if (columnCount >= 1 && columnCount <= WxiMaxColumns) {
        for (int32_t k = 0; k < columnCount; ++k) {
            uint8_t rec[WxiColumnBytes];
            if (!r.take(rec, sizeof rec)) {
                file.columns.clear();
                return finish(10);
            }
            WxiColumn c;
            c.prefix = watchFieldText(rec, WxiPrefixBytes, WxiPrefixBytes - 1);
            c.slave = watchWordAt(rec + WxiPrefixBytes);
            if (!watchTextTyped(rec, WxiPrefixBytes)) {
                noteSettingsFault(faults, "axis prefix");
                c.prefix.clear();
            }
            file.columns.push_back(std::move(c));
        }
    }
    return finish(0);
}

std::vector<uint8_t> encodeWxiFile(const WxiFile& file) {
    // Ample for the largest image: 572 bytes through the row count, 100 rows of 108, the column
    // count and 64 columns of 32 make 13424.
    WatchWriter w(16 * 1024);
    w.word(static_cast<int32_t>(WxiSignatureA));
    w.word(static_cast<int32_t>(WxiSignatureB));
    watchPutPlacement(w, file.placement);
    w.word(file.nameWidth);
    for (int32_t width : file.widths)
        w.word(width);
    w.word(file.currentColumn);
    w.zeros(WxiReservedBytes);
    // Too many rows are not cut to the first 100: with 101 the count is written as 0 and no row
    // record follows, which decodeWxiFile accepts.
    const size_t rows = file.rows.size() <= static_cast<size_t>(WxiMaxRows) ? file.rows.size() : 0;
    w.word(static_cast<int32_t>(rows));
    for (size_t k = 0; k < rows; ++k) {
        const WxiRow& row = file.rows[k];
        w.text(row.name, WxiNameBytes, WxiNameBytes - 1);
        w.word(row.checked);
        w.bytes(reinterpret_cast<const uint8_t*>(row.formats.data()), row.formats.size());
    }
    const size_t columns =
        file.columns.size() <= static_cast<size_t>(WxiMaxColumns) ? file.columns.size() : 0;
    w.word(static_cast<int32_t>(columns));
    for (size_t k = 0; k < columns; ++k) {
        w.text(file.columns[k].prefix, WxiPrefixBytes, WxiPrefixBytes - 1);
        w.word(file.columns[k].slave);
    }
    return w.out;
}

// ---- files ----------------------------------------------------------------------------------

bool readWatchFile(const std::string& path, std::vector<uint8_t>& bytes) {
    plat::RawFile f = openSettingsFileForRead(path);
    if (!f.valid()) return false;
    // Sized to the limit for the read, then cut to what arrived. A zero-length file gives true
    // with empty `bytes`, unlike a failed open or read.
    bytes.assign(watchFileReadLimit, 0);
    const long long n = f.read(bytes.data(), bytes.size());
    if (n < 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<size_t>(n));
    return true;
}

void reportWatchStateFile(const std::string& name, std::span<const uint8_t> bytes, int rc,
                          const SettingsFaults& faults) {
    const std::string path = settingsFilePath(name);
    // 1: not there. An empty file was reported when it was opened.
    if (rc != 0 && rc != 1 && !bytes.empty()) reportDamagedSettingsFile(path);
    reportSettingsFaults(path, faults);
}

bool writeWatchFile(const std::string& path, std::span<const uint8_t> bytes) {
    plat::RawFile f = openSettingsFileForWrite(path);
    if (!f.valid()) return false;
    // The close counts as well, so an error that surfaces only there still returns false.
    return f.write(bytes.data(), bytes.size()) && f.close();
}
