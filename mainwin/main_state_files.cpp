// "kesstra.sav", "kesgenvarmain.sav" and "axistest.gui".
//
// "kesstra.sav" is read field by field; the first field that the file does not
// hold in full ends the reading, and from there on every field takes its
// missing-value (or keeps the record's default). Fields that were read are
// brought into range before they are used.
#include "mainwin/main_state_files.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "comm/byte_io.h"
#include "platform/sys/log.h"
#include "platform/sys/saved_geometry.h"
#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {

constexpr const char* MainStateFilesTag = "mainstate";

constexpr int32_t MinClientWidth = 985;
constexpr int32_t MinClientHeight = 100;
constexpr int32_t MinPanelHeight = 106;
constexpr int32_t MinEditorColumn = 251;
constexpr int32_t MaxEditorColumn = 410;
constexpr int MaxVariableTable = 7;
constexpr double MaxUnitScale = 1e15;
constexpr const char* DefaultToolChainDir = "c:\\";
// What a saved unit row can be: the linear rows and the rotary rows after them.
constexpr int32_t MaxSavedUnitRows = 13;
// No window part of ours is this many pixels tall.
constexpr int32_t MaxSavedPixels = 32767;

// The fields of "kesstra.sav" in file order.
enum Field {
    FEncoderFirst,
    FModeFlags,
    FUnitScaleIndex,
    FUnitScale,
    FUnitIndex,
    FVariableTable,
    FEncoderOption,
    FRect,
    FMenuShown,
    FToolBarShown,
    FPanelHeight,
    FEditorColumn,
    FAxisNames,
    FEncoderChannels,
    FToolChainFlag,
    FToolChainDir,
    FDisplayPrecision,
    FStatusShown,
    FieldCount
};

constexpr size_t AxisNamesBytes = AxisNameSlaves * AxisNameSize;
static_assert(4 * 3 + 8 + 4 * 3 + 16 + 4 * 4 + AxisNamesBytes + 4 * EncoderChannelWords + 4 +
                  ToolChainDirSize + 4 * 2 ==
              MainStateSize);

// The lower bound wins when the range is empty (a screen smaller than the minimum).
int32_t clampLowWins(int32_t v, int32_t lo, int32_t hi) {
    return std::max(lo, std::min(v, hi));
}

double readF64(ByteReader& rd) {
    uint64_t lo = rd.u32();
    uint64_t hi = rd.u32();
    return std::bit_cast<double>(lo | (hi << 32));
}

void writeF64(ByteWriter& wr, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    wr.u32(static_cast<uint32_t>(bits));
    wr.u32(static_cast<uint32_t>(bits >> 32));
}

int32_t rowOrZero(int32_t row, int rows) {
    return row >= 0 && row < rows ? row : 0;
}

bool meetsScreen(const MainRect& r, const std::vector<MainRect>& screens) {
    // The saved rectangle is left, top, width, height; compare it as corners.
    const int64_t right = int64_t{r.left} + r.width, bottom = int64_t{r.top} + r.height;
    return std::any_of(screens.begin(), screens.end(), [&](const MainRect& s) {
        const int64_t sRight = int64_t{s.left} + s.width, sBottom = int64_t{s.top} + s.height;
        return r.left < sRight && right > s.left && r.top < sBottom && bottom > s.top;
    });
}

// The text up to its first zero (or all of it) holds no control character.
bool typedText(std::string_view field) {
    field = field.substr(0, field.find('\0'));
    return std::none_of(field.begin(), field.end(),
                        [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// A field read from the file that no writer of ours writes; it is brought
// into range by its read rule (or replaced) and named in the file's report.
struct FieldReader {
    ByteReader& rd;
    const MainStateLimits& limits;
    const MainRect& fallback;
    SettingsFaults* faults;

    void bad(const char* field) const { noteSettingsFault(faults, field); }
    // A 0/1 flag; anything else is `otherwise` and reported.
    int32_t flag(const char* field, int32_t otherwise) const {
        const int32_t v = rd.i32();
        if (v == 0 || v == 1) return v;
        bad(field);
        return otherwise;
    }
    int32_t unitRow(const char* field) const {
        const int32_t v = rd.i32();
        if (v < 0 || v >= MaxSavedUnitRows) bad(field);
        return rowOrZero(v, limits.unitRows);
    }
    int32_t clamped(const char* field, int32_t lo, int32_t hi) const {
        const int32_t v = rd.i32();
        if (v < lo || v > hi) bad(field);
        return std::clamp(v, lo, hi);
    }
    MainRect rect() const;
    double unitScale(int32_t index) const;
    void axisNames(MainStateRecord& rec) const;
    std::string toolChainDir() const;
};

MainRect FieldReader::rect() const {
    const int32_t left = rd.i32(), top = rd.i32(), width = rd.i32(), height = rd.i32();
    // A window's client area has a size, and its corner lies within the
    // coordinates any desktop has.
    if (width <= 0 || height <= 0 || plat::clampSavedCoord(left) != left || plat::clampSavedCoord(top) != top)
        bad("window rectangle");
    MainRect r;
    r.left = plat::clampSavedCoord(left);
    r.top = plat::clampSavedCoord(top);
    r.width = clampLowWins(width, MinClientWidth, limits.screenWidth - limits.borderWidth);
    r.height = clampLowWins(height, MinClientHeight, limits.screenHeight - limits.borderHeight);
    if (!limits.screens.empty() && !meetsScreen(r, limits.screens)) return fallback;
    return r;
}

double FieldReader::unitScale(int32_t index) const {
    const double scale = readF64(rd);
    // A NaN, infinite or astronomic scale is never usable, whatever the index.
    if (!std::isfinite(scale) || std::fabs(scale) >= MaxUnitScale || (index > 0 && scale < 0.0)) {
        bad("unit scale");
        return 1.0;
    }
    return scale;
}

void FieldReader::axisNames(MainStateRecord& rec) const {
    bool reported = false;
    for (auto& name : rec.lastAxisNames) {
        rd.bytes(name.data(), name.size());
        const auto text = settingsFieldText(name.data(), name.size());
        if (text) continue;
        if (!reported) bad("last axis name");
        reported = true;
        // Characters nobody types are not shown; a name filling its field is
        // read to its end.
        if (!typedText(std::string_view(name.data(), name.size()))) name.fill('\0');
    }
}

std::string FieldReader::toolChainDir() const {
    std::array<uint8_t, ToolChainDirSize> field{};
    rd.bytes(field.data(), field.size());
    bool invalid = false;
    // The last byte always ends the text; one with control characters (read
    // as empty) is no directory.
    const std::string dir = settingsFieldTextCut(field, invalid);
    if (!invalid) return dir;
    bad("tool-chain directory");
    return dir.empty() ? DefaultToolChainDir : dir;
}

constexpr size_t fieldSize(int f) {
    switch (f) {
    case FUnitScale:
        return 8;
    case FRect:
        return 16;
    case FAxisNames:
        return AxisNamesBytes;
    case FEncoderChannels:
        return 4 * EncoderChannelWords;
    case FToolChainDir:
        return ToolChainDirSize;
    default:
        return 4;
    }
}

// The program's settings fields; false for a field of another group.
bool readSettingField(int f, const FieldReader& in, MainStateRecord& rec) {
    switch (f) {
    case FEncoderFirst:
        rec.encoderChannels[0] = in.rd.i32();
        return true;
    case FModeFlags:
        rec.modeFlags = in.rd.u32();
        if ((rec.modeFlags & ~3u) != 0) in.bad("mode flags");
        rec.modeFlags &= 3u;
        return true;
    case FUnitScaleIndex:
        rec.unitScaleIndex = in.unitRow("unit-scale index");
        return true;
    case FUnitScale:
        rec.unitScale = in.unitScale(rec.unitScaleIndex);
        return true;
    case FUnitIndex:
        rec.unitIndex = in.unitRow("unit index");
        return true;
    case FVariableTable:
        rec.variableTable = in.clamped("variable table number", 0, MaxVariableTable);
        return true;
    case FEncoderOption:
        rec.encoderOption = in.clamped("encoder-window option", 0, 1);
        return true;
    case FEncoderChannels:
        for (auto& w : rec.encoderChannels)
            w = in.rd.i32();
        return true;
    default:
        return false;
    }
}

// The tool chain and the display.
bool readToolField(int f, const FieldReader& in, MainStateRecord& rec) {
    switch (f) {
    case FToolChainFlag:
        rec.toolChainFlag = in.flag("tool-chain flag", 0);
        return true;
    case FToolChainDir:
        rec.toolChainDir = in.toolChainDir();
        return true;
    case FDisplayPrecision:
        rec.displayPrecision = in.flag("display precision", 0);
        return true;
    case FStatusShown:
        rec.statusBarShown = in.flag("status bar shown", 1);
        return true;
    default:
        return false;
    }
}

// The main window's geometry and what it shows.
void readWindowField(int f, const FieldReader& in, MainStateRecord& rec) {
    switch (f) {
    case FRect:
        rec.rect = in.rect();
        break;
    case FMenuShown:
        rec.menuShown = in.flag("menu bar shown", 1);
        break;
    case FToolBarShown:
        rec.toolBarShown = in.flag("tool bar shown", 1);
        break;
    case FPanelHeight: {
        const int32_t v = in.rd.i32();
        if (v < MinPanelHeight || v > MaxSavedPixels) in.bad("panel height");
        rec.panelHeight = clampLowWins(v, MinPanelHeight, rec.rect.height - in.limits.borderHeight);
        break;
    }
    case FEditorColumn:
        rec.editorColumnWidth = in.clamped("editor column width", MinEditorColumn, MaxEditorColumn);
        break;
    case FAxisNames:
        in.axisNames(rec);
        break;
    default:
        break;
    }
}

void readField(int f, const FieldReader& in, MainStateRecord& rec) {
    if (!readSettingField(f, in, rec) && !readToolField(f, in, rec)) readWindowField(f, in, rec);
}

// What a field becomes when the file ends before it; fields not named keep the
// record's value.
void setMissing(int f, const MainRect& fallback, MainStateRecord& rec) {
    switch (f) {
    case FVariableTable:
        rec.variableTable = 0;
        break;
    case FEncoderOption:
        rec.encoderOption = 0;
        break;
    case FRect:
        rec.rect = fallback;
        break;
    case FMenuShown:
        rec.menuShown = 1;
        break;
    case FToolBarShown:
        rec.toolBarShown = 1;
        break;
    case FAxisNames:
        rec.lastAxisNames = {};
        break;
    case FToolChainFlag:
        rec.toolChainFlag = 0;
        break;
    case FToolChainDir:
        rec.toolChainDir = DefaultToolChainDir;
        break;
    case FDisplayPrecision:
        rec.displayPrecision = 0;
        break;
    case FStatusShown:
        rec.statusBarShown = 1;
        break;
    default:
        break;
    }
}

} // namespace

void MainLayout::computeLayout() {
    lowerTop = std::max(panelTop + panelHeight + LowerPanelHeight, panelTop + 450) - LowerPanelHeight;
    messageTop = lowerTop + LowerPanelHeight;
    defaultClientHeight = panelTop + panelHeight + 252;
}

std::string MainStateRecord::lastAxisName(size_t slave) const {
    if (slave >= lastAxisNames.size()) return {};
    const auto& field = lastAxisNames[slave];
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

void MainStateRecord::setLastAxisName(size_t slave, std::string_view name) {
    if (slave >= lastAxisNames.size()) return;
    auto& field = lastAxisNames[slave];
    field.fill('\0');
    std::memcpy(field.data(), name.data(), std::min(name.size(), field.size() - 1));
}

bool decodeMainState(std::span<const uint8_t> bytes, const MainStateLimits& limits, MainStateRecord& record,
                     SettingsFaults* faults) {
    const MainRect fallback = record.rect;
    ByteReader rd(bytes);
    const FieldReader in{rd, limits, fallback, faults};
    int f = 0;
    for (; f < FieldCount && rd.left() >= fieldSize(f); ++f)
        readField(f, in, record);
    if (f < FieldCount) logDebug(MainStateFilesTag, "\"kesstra.sav\" ends before field %d", f);
    const bool complete = f == FieldCount;
    for (; f < FieldCount; ++f)
        setMissing(f, fallback, record);
    return complete;
}

std::vector<uint8_t> encodeMainState(const MainStateRecord& rec) {
    std::vector<uint8_t> out(MainStateSize);
    ByteWriter wr(out);
    wr.i32(rec.encoderChannels[0]);
    wr.u32(rec.modeFlags & 3u);
    wr.i32(rec.unitScaleIndex);
    writeF64(wr, rec.unitScale);
    wr.i32(rec.unitIndex);
    wr.i32(rec.variableTable);
    wr.i32(rec.encoderOption);
    wr.i32(rec.rect.left);
    wr.i32(rec.rect.top);
    wr.i32(rec.rect.width);
    wr.i32(rec.rect.height);
    wr.i32(rec.menuShown);
    wr.i32(rec.toolBarShown);
    wr.i32(rec.panelHeight);
    wr.i32(rec.editorColumnWidth);
    for (const auto& name : rec.lastAxisNames)
        wr.bytes(name.data(), name.size());
    for (int32_t w : rec.encoderChannels)
        wr.i32(w);
    wr.i32(rec.toolChainFlag);
    std::string dir(ToolChainDirSize, '\0');
    std::memcpy(dir.data(), rec.toolChainDir.data(), std::min(rec.toolChainDir.size(), ToolChainDirSize - 1));
    wr.bytes(dir.data(), dir.size());
    wr.i32(rec.displayPrecision);
    wr.i32(rec.statusBarShown);
    return out;
}

bool readMainState(plat::RawFile& in, const MainStateLimits& limits, MainStateRecord& record,
                   SettingsFaults* faults) {
    std::vector<uint8_t> bytes(MainStateSize);
    long long got = in.valid() ? in.read(bytes.data(), bytes.size()) : -1;
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    return decodeMainState(bytes, limits, record, faults);
}

bool readMainState(const MainStateLimits& limits, MainStateRecord& record, const std::string& fileName) {
    plat::RawFile in = openSettingsFileForRead(fileName);
    if (!in.valid()) return false;
    SettingsFaults faults;
    const bool complete = readMainState(in, limits, record, &faults);
    if (!complete) reportDamagedSettingsFile(settingsFilePath(fileName));
    reportSettingsFaults(settingsFilePath(fileName), faults);
    return complete;
}

bool writeMainState(plat::RawFile& out, const MainStateRecord& record) {
    const std::vector<uint8_t> bytes = encodeMainState(record);
    return out.valid() && out.write(bytes.data(), bytes.size());
}

bool writeMainState(const MainStateRecord& record, const std::string& fileName) {
    plat::RawFile out = openSettingsFileForWrite(fileName);
    if (!out.valid()) {
        logWarn(MainStateFilesTag, "cannot write \"%s\"", fileName.c_str());
        return false;
    }
    return writeMainState(out, record) && out.close();
}

// ---- "kesgenvarmain.sav" ----------------------------------------------------------------------

namespace {

// Each section stands at its own place (names after the count, kinds after all
// names, formats after all kinds), so a file that holds more entries than the
// window has widgets still gives every widget its own kind and format.
template <class Apply>
void readSection(std::span<const uint8_t> bytes, size_t offset, size_t itemSize, size_t n, Apply apply) {
    for (size_t i = 0; i < n; ++i) {
        const size_t at = offset + i * itemSize;
        if (at > bytes.size() || bytes.size() - at < itemSize) return;
        apply(i, bytes.subspan(at, itemSize));
    }
}

uint32_t loadU32(std::span<const uint8_t> b) {
    ByteReader rd(b);
    return rd.u32();
}

} // namespace

std::vector<GenVarFileEntry> decodeGenVarFile(std::span<const uint8_t> bytes, size_t widgets,
                                              SettingsFaults* faults) {
    if (bytes.size() < 4) return {};
    const uint32_t count = loadU32(bytes);
    // A count past the record leaves the entries it does not reach as they are.
    if (count < 1 || count > GenVarMaxCount || bytes.size() < 4 + count * (GenVarNameSize + 8))
        noteSettingsFault(faults, "count");
    if (count < 1 || count > GenVarMaxCount) return {};
    std::vector<GenVarFileEntry> entries(std::min<size_t>(count, widgets));
    for (auto& e : entries)
        e.hasName = e.hasKind = e.hasFormat = false;
    const size_t namesAt = 4, kindsAt = namesAt + count * GenVarNameSize, formatsAt = kindsAt + count * 4;
    bool badName = false, badKind = false, badFormat = false;
    readSection(bytes, namesAt, GenVarNameSize, entries.size(), [&](size_t i, std::span<const uint8_t> b) {
        const auto name = settingsFieldText(b);
        entries[i].name = name.value_or(std::string());
        entries[i].hasName = name.has_value();
        badName = badName || !name;
    });
    readSection(bytes, kindsAt, 4, entries.size(), [&](size_t i, std::span<const uint8_t> b) {
        entries[i].kind = loadU32(b);
        entries[i].hasKind = entries[i].kind <= 1;
        badKind = badKind || !entries[i].hasKind;
    });
    readSection(bytes, formatsAt, 4, entries.size(), [&](size_t i, std::span<const uint8_t> b) {
        // A format out of range is shown as the default (signed) by the widget.
        entries[i].format = loadU32(b);
        entries[i].hasFormat = true;
        badFormat = badFormat || entries[i].format > GenVarMaxFormat;
    });
    if (badName) noteSettingsFault(faults, "variable name");
    if (badKind) noteSettingsFault(faults, "variable kind");
    if (badFormat) noteSettingsFault(faults, "display format");
    return entries;
}

bool encodeGenVarFile(std::span<const GenVarFileEntry> entries, std::vector<uint8_t>& out) {
    out.clear();
    if (entries.size() > GenVarMaxCount) return false;
    out.resize(4 + entries.size() * (GenVarNameSize + 8));
    ByteWriter wr(out);
    wr.u32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        char field[GenVarNameSize] = {};
        std::memcpy(field, e.name.data(), std::min(e.name.size(), GenVarNameSize - 1));
        wr.bytes(field, sizeof field);
    }
    for (const auto& e : entries)
        wr.u32(e.kind);
    for (const auto& e : entries)
        wr.u32(e.format);
    return wr.ok();
}

std::vector<GenVarFileEntry> readGenVarFile(size_t widgets, const std::string& fileName) {
    plat::RawFile in = openSettingsFileForRead(fileName);
    if (!in.valid()) return {};
    constexpr size_t MaxBytes = 4 + GenVarMaxCount * (GenVarNameSize + 8);
    std::vector<uint8_t> bytes(MaxBytes);
    long long got = in.read(bytes.data(), bytes.size());
    if (got < 0) return {};
    bytes.resize(static_cast<size_t>(got));
    SettingsFaults faults;
    std::vector<GenVarFileEntry> entries = decodeGenVarFile(bytes, widgets, &faults);
    reportSettingsFaults(settingsFilePath(fileName), faults);
    return entries;
}

bool writeGenVarFile(std::span<const GenVarFileEntry> entries, const std::string& fileName) {
    std::vector<uint8_t> bytes;
    if (!encodeGenVarFile(entries, bytes)) return false;
    plat::RawFile out = openSettingsFileForWrite(fileName);
    return out.valid() && out.write(bytes.data(), bytes.size()) && out.close();
}

// ---- "axistest.gui" ----------------------------------------------------------------------------

namespace {

// Button 40008 (the frequency analyser) is the eighth button that is not a
// separator and is hidden unless the file shows it.
constexpr size_t FrequencyAnalyzerFlag = 7;

enum class GuiSection { None, ToolBar, States };

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A decimal number as the C library's atoi reads it, saturated to int.
int lineNumber(std::string_view s) {
    size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
        ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    long long v = 0;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p)
        v = std::min<long long>(v * 10 + (s[p] - '0'), INT_MAX + 1LL);
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

AxisTestGui::AxisTestGui() {
    toolBar.fill(1);
    toolBar[FrequencyAnalyzerFlag] = 0;
    states.fill(1);
}

AxisTestGui parseAxisTestGui(std::string_view text) {
    AxisTestGui gui;
    GuiSection section = GuiSection::None;
    size_t toolCount = 0, stateCount = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        line = trimRight(line.substr(0, AxisTestGuiLineChars));
        if (line.empty() || line.front() == '/') continue;
        if (line == "<toolbar>") {
            section = GuiSection::ToolBar;
            continue;
        }
        if (line == "<states>") {
            section = GuiSection::States;
            continue;
        }
        if (section == GuiSection::ToolBar && toolCount < gui.toolBar.size())
            gui.toolBar[toolCount++] = lineNumber(line);
        else if (section == GuiSection::States && stateCount < gui.states.size())
            gui.states[stateCount++] = lineNumber(line);
    }
    return gui;
}

AxisTestGui loadAxisTestGui(const std::string& path) {
    std::string text;
    if (!plat::readWholeFile(path, text, AxisTestGuiMaxBytes)) return AxisTestGui();
    return parseAxisTestGui(text);
}
