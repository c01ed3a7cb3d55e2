#include "platform/gui/caption.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "platform/gui/qt_bridge.h"

namespace plat {

CaptionDisplay captionDisplay(const std::string& caption) {
    CaptionDisplay shown;
    shown.text.reserve(caption.size());
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            shown.text.push_back(caption[i]);
            continue;
        }
        if (++i == caption.size()) break; // a mark with nothing to mark
        if (caption[i] != '&' && shown.underline < 0) shown.underline = static_cast<int>(shown.text.size());
        shown.text.push_back(caption[i]);
    }
    return shown;
}

std::string captionDisplayText(const std::string& caption) {
    return captionDisplay(caption).text;
}

// Qt reads the marks as we do but would underline every marked character and
// show a trailing "&"; it is given the one mark of captionDisplay, every
// other "&" doubled. Underlined or not follows the style, as its menus do.
void drawCaption(QPainter& painter, const QRect& rect, int alignment, const std::string& caption,
                 const QWidget* widget) {
    const CaptionDisplay shown = captionDisplay(caption);
    std::string marked;
    marked.reserve(shown.text.size() + 2);
    for (size_t i = 0; i < shown.text.size(); ++i) {
        if (static_cast<int>(i) == shown.underline) marked.push_back('&');
        if (shown.text[i] == '&') marked.push_back('&');
        marked.push_back(shown.text[i]);
    }
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const bool underline =
        style != nullptr && style->styleHint(QStyle::SH_UnderlineShortcut, nullptr, widget);
    painter.drawText(rect, alignment | Qt::TextShowMnemonic | (underline ? 0 : Qt::TextHideMnemonic),
                     toQString(marked));
}

} // namespace plat
