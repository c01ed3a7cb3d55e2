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

#include "platform/gui/dc.h"
#include "platform/gui/gui_types.h"

namespace plat {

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

QFont toQFont(const Font& f);

// Wraps an image as a bitmap handle (the image is shared, not copied).
Bitmap bitmapFromImage(const QImage& image);
inline const QImage& imageOf(const Bitmap& b) {
    return b.impl()->image;
}

} // namespace plat
