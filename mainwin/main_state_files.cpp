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

MainRect readRect(ByteReader& rd, const MainStateLimits& limits, const MainRect& fallback) {
    MainRect r;
    r.left = plat::clampSavedCoord(rd.i32());
    r.top = plat::clampSavedCoord(rd.i32());
    r.width = clampLowWins(rd.i32(), MinClientWidth, limits.screenWidth - limits.borderWidth);
    r.height = clampLowWins(rd.i32(), MinClientHeight, limits.screenHeight - limits.borderHeight);
    if (!limits.screens.empty() && !meetsScreen(r, limits.screens)) return fallback;
    return r;
}

void readAxisNames(ByteReader& rd, MainStateRecord& rec) {
    for (auto& name : rec.lastAxisNames)
        rd.bytes(name.data(), name.size());
}

std::string readFixedText(ByteReader& rd, size_t size) {
    std::string field(size, '\0');
    rd.bytes(field.data(), size);
    field.back() = '\0'; // the last byte always ends the text
    field.resize(std::strlen(field.c_str()));
    return field;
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
bool readSettingField(int f, ByteReader& rd, const MainStateLimits& limits, MainStateRecord& rec) {
    switch (f) {
    case FEncoderFirst:
        rec.encoderChannels[0] = rd.i32();
        return true;
    case FModeFlags:
        rec.modeFlags = rd.u32() & 3u;
        return true;
    case FUnitScaleIndex:
        rec.unitScaleIndex = rowOrZero(rd.i32(), limits.unitRows);
        return true;
    case FUnitScale: {
        double scale = readF64(rd);
        // A NaN or infinite scale is never usable, whatever the index.
        if (!std::isfinite(scale) || (rec.unitScaleIndex > 0 && (scale < 0.0 || scale >= MaxUnitScale)))
            scale = 1.0;
        rec.unitScale = scale;
        return true;
    }
    case FUnitIndex:
        rec.unitIndex = rowOrZero(rd.i32(), limits.unitRows);
        return true;
    case FVariableTable:
        rec.variableTable = std::clamp(rd.i32(), 0, MaxVariableTable);
        return true;
    case FEncoderOption:
        rec.encoderOption = std::clamp(rd.i32(), 0, 1);
        return true;
    case FEncoderChannels:
        for (auto& w : rec.encoderChannels)
            w = rd.i32();
        return true;
    case FToolChainFlag:
        rec.toolChainFlag = rd.i32() == 1 ? 1 : 0;
        return true;
    case FToolChainDir:
        rec.toolChainDir = readFixedText(rd, ToolChainDirSize);
        return true;
    case FDisplayPrecision:
        rec.displayPrecision = rd.i32() == 1 ? 1 : 0;
        return true;
    default:
        return false;
    }
}

// The main window's geometry and what it shows.
void readWindowField(int f, ByteReader& rd, const MainStateLimits& limits, const MainRect& fallback,
                     MainStateRecord& rec) {
    switch (f) {
    case FRect:
        rec.rect = readRect(rd, limits, fallback);
        break;
    case FMenuShown:
        rec.menuShown = rd.i32();
        break;
    case FToolBarShown:
        rec.toolBarShown = rd.i32();
        break;
    case FPanelHeight:
        rec.panelHeight = clampLowWins(rd.i32(), MinPanelHeight, rec.rect.height - limits.borderHeight);
        break;
    case FEditorColumn:
        rec.editorColumnWidth = std::clamp(rd.i32(), MinEditorColumn, MaxEditorColumn);
        break;
    case FAxisNames:
        readAxisNames(rd, rec);
        break;
    case FStatusShown:
        rec.statusBarShown = rd.i32();
        break;
    default:
        break;
    }
}

void readField(int f, ByteReader& rd, const MainStateLimits& limits, const MainRect& fallback,
               MainStateRecord& rec) {
    if (!readSettingField(f, rd, limits, rec)) readWindowField(f, rd, limits, fallback, rec);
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

bool decodeMainState(std::span<const uint8_t> bytes, const MainStateLimits& limits, MainStateRecord& record) {
    const MainRect fallback = record.rect;
    ByteReader rd(bytes);
    int f = 0;
    for (; f < FieldCount && rd.left() >= fieldSize(f); ++f)
        readField(f, rd, limits, fallback, record);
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

bool readMainState(plat::RawFile& in, const MainStateLimits& limits, MainStateRecord& record) {
    std::vector<uint8_t> bytes(MainStateSize);
    long long got = in.valid() ? in.read(bytes.data(), bytes.size()) : -1;
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    return decodeMainState(bytes, limits, record);
}

bool readMainState(const MainStateLimits& limits, MainStateRecord& record, const std::string& fileName) {
    plat::RawFile in = openSettingsFileForRead(fileName);
    if (!in.valid()) return false;
    const bool complete = readMainState(in, limits, record);
    if (!complete) reportDamagedSettingsFile(settingsFilePath(fileName));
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

std::vector<GenVarFileEntry> decodeGenVarFile(std::span<const uint8_t> bytes, size_t widgets) {
    if (bytes.size() < 4) return {};
    const uint32_t count = loadU32(bytes);
    if (count < 1 || count > GenVarMaxCount) return {};
    std::vector<GenVarFileEntry> entries(std::min<size_t>(count, widgets));
    for (auto& e : entries)
        e.hasName = e.hasKind = e.hasFormat = false;
    const size_t namesAt = 4, kindsAt = namesAt + count * GenVarNameSize, formatsAt = kindsAt + count * 4;
    readSection(bytes, namesAt, GenVarNameSize, entries.size(), [&](size_t i, std::span<const uint8_t> b) {
        const auto end = std::find(b.begin(), b.end(), uint8_t{0});
        entries[i].name.assign(b.begin(), end);
        entries[i].hasName = true;
    });
    readSection(bytes, kindsAt, 4, entries.size(), [&](size_t i, std::span<const uint8_t> b) {
        entries[i].kind = loadU32(b);
        entries[i].hasKind = true;
    });
    readSection(bytes, formatsAt, 4, entries.size(), [&](size_t i, std::span<const uint8_t> b) {
        entries[i].format = loadU32(b);
        entries[i].hasFormat = true;
    });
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
    return decodeGenVarFile(bytes, widgets);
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
