// System colours, Windows-1252 text at the Qt boundary, fonts.
#include <QFont>
#include <QFontMetrics>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/gui/dc.h"
#include "platform/gui/qt_bridge.h"

namespace plat {

namespace {

// The classic Windows scheme.
constexpr Colorref SysColors[SysColorCount] = {
    rgb(200, 200, 200), rgb(58, 110, 165),  rgb(10, 36, 106),   rgb(128, 128, 128), rgb(212, 208, 200),
    rgb(255, 255, 255), rgb(0, 0, 0),       rgb(0, 0, 0),       rgb(0, 0, 0),       rgb(255, 255, 255),
    rgb(212, 208, 200), rgb(212, 208, 200), rgb(128, 128, 128), rgb(10, 36, 106),   rgb(255, 255, 255),
    rgb(212, 208, 200), rgb(128, 128, 128), rgb(128, 128, 128), rgb(0, 0, 0),       rgb(212, 208, 200),
    rgb(255, 255, 255), rgb(64, 64, 64),    rgb(212, 208, 200), rgb(0, 0, 0),       rgb(255, 255, 225),
};

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The faces the system's code names, drawn with installed faces of the same
// widths (the layouts were measured with the named ones); "" is the sans face.
constexpr const char* SansFace = "Liberation Sans";
struct FaceSubstitute {
    const char* name;
    const char* installed;
};
constexpr FaceSubstitute FaceSubstitutes[] = {
    {"Arial", SansFace},
    {"Helvetica", SansFace},
    {"MS Sans Serif", SansFace},
    {"Microsoft Sans Serif", SansFace},
    {"MS Shell Dlg", SansFace},
    {"MS Shell Dlg 2", SansFace},
    {"System", SansFace},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
    {"MS Serif", "Liberation Serif"},
};

// A height of 0 asks for the default size.
constexpr int DefaultCellHeight = 13;

QFont unsizedFont(const QString& face, int weight, bool italic) {
    QFont q(face);
    q.setWeight(static_cast<QFont::Weight>(std::clamp(weight == 0 ? 400 : weight, 100, 900)));
    q.setItalic(italic);
    q.setStyleStrategy(QFont::NoAntialias);
    return q;
}

// A positive height is the character cell (ascent + descent): the largest
// pixel size whose cell fits it. Searched once per face, height and style:
// fonts are made for every text drawn.
int cellPixelSize(const QFont& font, int cellHeight) {
    static std::mutex mutex;
    static std::map<std::tuple<QString, int, int, bool>, int> sizes;
    const auto key =
        std::make_tuple(font.family(), cellHeight, static_cast<int>(font.weight()), font.italic());
    std::lock_guard lock(mutex);
    if (auto hit = sizes.find(key); hit != sizes.end()) return hit->second;
    int size = cellHeight;
    for (QFont probe = font; size > 1; --size) {
        probe.setPixelSize(size);
        const QFontMetrics metrics(probe);
        if (metrics.ascent() + metrics.descent() <= cellHeight) break;
    }
    sizes.emplace(key, size);
    return size;
}

QString installedFace(const std::string& face) {
    for (const FaceSubstitute& s : FaceSubstitutes)
        if (QString::fromLatin1(s.name).compare(QString::fromStdString(face), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(s.installed);
    return face.empty() ? QString::fromLatin1(SansFace) : QString::fromStdString(face);
}

} // namespace

Colorref sysColor(int index) {
    return index >= 0 && index < SysColorCount ? SysColors[index] : 0;
}

QString toQString(std::string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        char16_t u = c;
        if (c >= 0x80 && c < 0xA0) u = Cp1252High[c - 0x80] != 0 ? Cp1252High[c - 0x80] : c;
        out.append(QChar(u));
    }
    return out;
}

std::string fromQString(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar qc : text) {
        char16_t u = qc.unicode();
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        const auto* hit = std::find(std::begin(Cp1252High), std::end(Cp1252High), u);
        out.push_back(hit != std::end(Cp1252High) ? static_cast<char>(0x80 + (hit - Cp1252High)) : '?');
    }
    return out;
}

QFont toQFont(const Font& f) {
    QFont q = unsizedFont(installedFace(f.face), f.weight, f.italic);
    q.setPixelSize(f.height < 0 ? -f.height : cellPixelSize(q, f.height != 0 ? f.height : DefaultCellHeight));
    return q;
}

} // namespace plat

// GCC names the address sanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRA_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(KESTRA_ADDRESS_SANITIZER)
// fontconfig keeps caches for the life of the process, which the leak checker
// of the sanitizer build would otherwise report at exit of every GUI program;
// so does libdbus, which Qt loads on a real X display (accessibility, input
// methods), and the C library for the search path of locales named by LOCPATH.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:argz_add_sep\n";
}
#endif
