/*
 * Converts the plot window's settings between GraphSettings and a fixed little-endian byte layout,
 * turns a bit-expansion description into small plots of single bits, and writes plots out as
 * columns of text. parseGraphSettings and encodeGraphSettings are the two halves of one layout, so
 * they must keep the same field order and sizes. The plot word that parseExpandBits gives is in
 * the form findExpandPlot compares, and each ExpandBit of the plan is what makeBitPlot takes. No
 * state is kept between calls.
 */
#include "grafvue/core/plot_set_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/sys/raw_file.h"
#include "toolkit/le_bytes.h"
#include "toolkit/settings.h"

namespace {

constexpr size_t setFilesExportColumn = 22;
constexpr size_t setFilesExpandLineChars = 90;

// Writes the low byte first whatever the host's byte order: 258 becomes 02 01 00 00. The shift is
// unsigned, so a negative value goes out as its two's complement bits.
void setFilesPut32(std::vector<uint8_t>& b, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Pads but never cuts: a text longer than the column stays whole and pushes the rest of its row to
// the right.
std::string setFilesColumn(const std::string& text) {
    std::string s = text;
    if (s.size() < setFilesExportColumn) s.append(setFilesExportColumn - s.size(), ' ');
    return s;
}

// NaN, the only value unequal to itself, becomes 0. The clamp comes before the cast because
// converting a double outside the int32 range is undefined.
int32_t setFilesToI32(double v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

} // namespace

GraphSettings::GraphSettings() {
    // A home view is never 0, whereas 0 in drawnView means not drawn, so only this array needs
    // filling.
    homeView.fill(1);
    drawnView[0] = 1;
    drawnView[1] = 2;
    homeView[1] = 2;
}

// The fields start at 0 (placement), 44 (selected view), 48 (drawn views), 688 (step drawing), 692
// (home views) and 1332 (view count). `at` moves on even past a missing field. With 700 bytes
// everything up to the step flag is taken, while the home views, cut off in the middle, keep all
// their presets.
GraphSettings parseGraphSettings(const uint8_t* bytes, size_t size) {
    GraphSettings s;
    const GraphSettings preset;
    size_t at = 0;
    // Capping `at` at `size` keeps the unsigned subtraction from wrapping once `at` has passed the
    // end.
    auto whole = [&](size_t n) { return size - std::min(size, at) >= n; };
    // Names a field once, however many of its slots are bad.
    auto note = [&](const char* field) {
        if (s.invalidFields.find(field) != std::string::npos) return;
        s.invalidFields += (s.invalidFields.empty() ? "" : ", ") + std::string(field);
    };
    // Each slot's view, within `low`..8; else the slot's preset.
    auto views = [&](std::array<int32_t, GraphSlots>& out, const std::array<int32_t, GraphSlots>& fallback,
                     int32_t low, const char* field) {
        for (size_t i = 0; i < GraphSlots; ++i) {
            const auto v = static_cast<int32_t>(loadU32(bytes + at + 4 * i));
            // The comma expression notes the field first and then yields the slot's preset.
            out[i] = v >= low && v <= GraphMaxViews ? v : (note(field), fallback[i]);
        }
    };
    if (whole(GraphPlacementBytes)) {
        std::memcpy(s.placement.data(), bytes, GraphPlacementBytes);
        s.placementRead = true;
    }
    at = GraphPlacementBytes;
    int32_t selected = s.selectedView;
    if (whole(4)) selected = static_cast<int32_t>(loadU32(bytes + at));
    at += 4;
    if (whole(4 * GraphSlots)) views(s.drawnView, preset.drawnView, 0, "drawn view");
    at += 4 * GraphSlots;
    if (whole(4)) s.stepDrawing = static_cast<int32_t>(loadU32(bytes + at));
    if (s.stepDrawing != 0 && s.stepDrawing != 1) {
        note("step drawing");
        s.stepDrawing = preset.stepDrawing;
    }
    at += 4;
    if (whole(4 * GraphSlots)) views(s.homeView, preset.homeView, 1, "home view");
    at += 4 * GraphSlots;
    if (whole(4)) s.viewCount = static_cast<int32_t>(loadU32(bytes + at));
    if (s.viewCount < 1 || s.viewCount > GraphMaxViews) {
        note("view count");
        s.viewCount = 2;
    }
    // A view, or one at or past the count for all of them (the count may be
    // missing from a short file).
    if (selected >= 0 && selected <= GraphMaxViews)
        s.selectedView = selected;
    else
        note("selected view");
    return s;
}

// Writes the values as they are, without range checks; the 44 placement bytes and 323 numbers of 4
// bytes make up GraphSettingsBytes.
std::vector<uint8_t> encodeGraphSettings(const GraphSettings& s) {
    std::vector<uint8_t> b(s.placement.begin(), s.placement.end());
    setFilesPut32(b, s.selectedView);
    for (int32_t v : s.drawnView)
        setFilesPut32(b, v);
    setFilesPut32(b, s.stepDrawing);
    for (int32_t v : s.homeView)
        setFilesPut32(b, v);
    setFilesPut32(b, s.viewCount);
    return b;
}

GraphSettings readGraphSettings() {
    plat::RawFile f = openSettingsFileForRead(GraphSettingsFile);
    if (!f.valid()) return GraphSettings();
    uint8_t raw[GraphSettingsBytes];
    const long long got = f.read(raw, sizeof raw);
    // Only the bytes really read are passed on, as the rest of `raw` is uninitialised. A failed
    // read counts as no bytes and gives the presets.
    const GraphSettings s = parseGraphSettings(raw, got > 0 ? static_cast<size_t>(got) : 0);
    const std::string path = settingsFilePath(GraphSettingsFile);
    // An empty file was reported when it was opened.
    if (got > 0 && got < static_cast<long long>(GraphSettingsBytes))
        reportShortSettingsFile(path, got, static_cast<long long>(GraphSettingsBytes));
    else if (!s.invalidFields.empty())
        reportBadSettingsField(path, s.invalidFields);
    return s;
}

bool writeGraphSettings(const GraphSettings& s) {
    plat::RawFile f = openSettingsFileForWrite(GraphSettingsFile);
    if (!f.valid()) return false;
    const std::vector<uint8_t> b = encodeGraphSettings(s);
    // A failing close also makes the result false, since an error may show up only then.
    return f.write(b.data(), b.size()) && f.close();
}

ExpandPlan parseExpandBits(const std::string& text) {
    ExpandPlan plan;
    std::istringstream in(text);
    std::string line;
    // Drops the CR of a CR LF line end, so that a blank line counts as empty, and discards what
    // lies beyond 90 characters instead of treating it as another line.
    auto nextLine = [&]() -> bool {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > setFilesExpandLineChars) line.resize(setFilesExpandLineChars);
        return true;
    };
    if (!nextLine()) {
        plan.error = "Error reading plot name to expend";
        return plan;
    }
    std::istringstream first(line);
    if (!(first >> plan.plotWord)) {
        plan.error = "Error reading plot name to expend";
        return plan;
    }
    // The count is tested before reading, so no further line is taken once 16 bits are held.
    // Skipped lines do not count.
    while (static_cast<int>(plan.bits.size()) < ExpandMaxBits && nextLine()) {
        if (line.size() <= 1 || line[0] == '/') continue;
        std::istringstream fields(line);
        std::string name;
        long bit = -1;
        if (!(fields >> name >> bit) || bit < 0 || bit > 31) continue;
        if (name.size() > ExpandNameChars) name.resize(ExpandNameChars);
        plan.bits.push_back({name, static_cast<int>(bit)});
    }
    if (plan.bits.empty()) plan.error = std::string("No plots defined in ") + ExpandBitsFile;
    return plan;
}

// Only the first colon splits: "A:B:C" is compared as "B:C".
int findExpandPlot(const std::vector<std::string>& names, const std::string& word) {
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        const size_t colon = n.find(':');
        if ((colon == std::string::npos ? n : n.substr(colon + 1)) == word) return static_cast<int>(i);
    }
    return -1;
}

PlotObj makeBitPlot(const PlotObj& src, int k, const ExpandBit& bit) {
    PlotObj p;
    p.name = bit.name.substr(0, ExpandNameChars);
    p.scale = 1.0;
    p.bytesPerSample = 1;
    p.isFloat = 0;
    p.format = PlotDecimal;
    const auto kk = static_cast<uint32_t>(k);
    // Both products wrap to one byte, which gives each line its own colour: k = 1 has red 77 and
    // green 133, k = 2 red 154 and green 10.
    const uint32_t red = (77u * kk) & 0xFF, green = (0u - 123u * kk) & 0xFF;
    p.colour = red | (green << 8);
    if (!p.allocate(src.count)) return p;
    for (int32_t i = 0; i < src.count; ++i) {
        const int32_t w = static_cast<int16_t>(setFilesToI32(src.value(i)));
        p.samples[static_cast<size_t>(i)] = static_cast<uint8_t>(2 * k + ((w >> bit.bit) & 1));
    }
    // Set only after allocation and filling, so a plot that got no memory returns before it is
    // marked valid here.
    p.count = src.count;
    p.valid = 1;
    return p;
}

std::string textExport(const TextExportRequest& request, const std::vector<const PlotObj*>& plots) {
    char buf[128];
    // A reversed range is shown as 0 samples, and the row loop below then writes no rows.
    const long samples = std::max<long>(0, static_cast<long>(request.end) - request.first);
    std::string out;
    if (request.frequencyMode)
        std::snprintf(buf, sizeof buf, "%s, df=%gHz, %ldsamples\r\n", request.fftTitle.substr(0, 60).c_str(),
                      request.period, samples);
    else
        std::snprintf(buf, sizeof buf, "dt=%gsec, %ldsamples\r\n", request.period, samples);
    out += buf;
    auto isFloatLike = [](const PlotObj* p) { return p->isFloat != 0 || p->fftView != FftNone; };
    if (request.withTime) out += setFilesColumn(request.frequencyMode ? "Freq(Hz)" : "Time(Sec)");
    for (const PlotObj* p : plots) {
        const char* kind = isFloatLike(p) ? "(f)" : p->bytesPerSample == 2 ? "(s)" : "(i)";
        out += setFilesColumn(p->name + kind);
    }
    out += "\r\n";
    for (int32_t i = request.first; i < request.end; ++i) {
        if (request.withTime) {
            // The time is the absolute sample index times the period, so a range starting at 100
            // with a period of 0.01 begins at 1.000000, not at 0.
            std::snprintf(buf, sizeof buf, "%06f", i * request.period);
            out += setFilesColumn(buf);
        }
        for (const PlotObj* p : plots) {
            if (isFloatLike(p))
                std::snprintf(buf, sizeof buf, "%g", p->value(i));
            else
                std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(setFilesToI32(p->value(i))));
            out += setFilesColumn(buf);
        }
        out += "\r\n";
    }
    return out;
}
