#pragma once
// Inside the window layer only (and its tests): the Qt side of the layer's
// types. System code never includes this header.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>

#include "platform/gui/bitmap.h"
#include "platform/gui/gui_types.h"

class QPainter;
class QWidget;

namespace plat {

struct Font; // dc.h

struct Bitmap::Impl {
    QImage image; // Format_RGB32 always; a monochrome bitmap holds only black and white
    bool mono = false;
};

inline QRgb toQRgb(Colorref c) {
    return qRgb(redOf(c), greenOf(c), blueOf(c));
}
inline Colorref fromQRgb(QRgb v) {
    return rgb(qRed(v), qGreen(v), qBlue(v));
}
inline QColor toQColor(Colorref c) {
    return QColor(redOf(c), greenOf(c), blueOf(c));
}
inline QRect toQRect(const Rect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}
inline Rect fromQRect(const QRect& r) {
    return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// The system's text is Windows-1252; Qt's is Unicode. Convert only here.
QString toQString(std::string_view text);
// Characters without a Windows-1252 code become "?".
std::string fromQString(const QString& text);

// The font's height as the system's font model means it: positive, the
// character cell (ascent + descent); negative, the character (em) height.
// The faces the system names are drawn with installed faces of their widths.
QFont toQFont(const Font& f);

// Draws `caption` (caption.h) in `rect` with Qt's `alignment`: without its
// marks, the mnemonic underlined when the style of `widget` (else the
// application's) underlines menu mnemonics.
void drawCaption(QPainter& painter, const QRect& rect, int alignment, const std::string& caption,
                 const QWidget* widget = nullptr);

// Wraps an image as a bitmap handle (the image is shared, not copied).
Bitmap bitmapFromImage(const QImage& image);
inline const QImage& imageOf(const Bitmap& b) {
    return b.impl()->image;
}

} // namespace plat
