/*
 * Paints an SVG over a filled image and wraps the result as a bitmap; an empty size gives a null
 * one.
 */
#include "platform/gui/svg_picture.h"

#include <QPainter>
#include <QSvgRenderer>

#include "platform/gui/qt_bridge.h"

namespace plat {

Bitmap renderSvgPicture(const std::string& path, int width, int height, Colorref background) {
    if (width <= 0 || height <= 0) return {};
    QSvgRenderer renderer(QString::fromStdString(path));
    if (!renderer.isValid()) return {};
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the picture may leave parts of it unpainted.
    image.fill(toQColor(background));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return bitmapFromImage(image);
}

} // namespace plat
