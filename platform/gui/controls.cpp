/*
 * Wraps Qt widgets as Windows-style controls. Each create makes a Qt widget, connects its signals
 * and hands it to adoptWidget; the other methods find that widget again by a checked cast, and do
 * nothing or return an empty value when it is absent or of another kind. User actions travel
 * either to the parent as WmCommand and scroll messages carrying the control's id, or to callbacks
 * such as onSelect for trees and lists. Push buttons and status bars paint themselves, looking up
 * their window object by id at each paint. Create must therefore come before any other call that
 * needs the widget.
 */
#include "platform/gui/controls.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVariant>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window_internal.h"

namespace plat {

namespace {

// Without a parent the result is null, and Qt then makes the new widget a top-level window.
QWidget* parentWidget(const CreateParams& p) {
    return p.parent != nullptr ? p.parent->widget() : nullptr;
}

// Null when the window has no widget yet or its widget is not a W, so callers test the result
// instead of asking which kind was created.
template <class W> W* widgetAs(const Window* w) {
    return qobject_cast<W*>(w->widget());
}

// A tree handle is the item's address, with 0 for no item. It is not checked against the tree, so
// it may be used only while the item exists.
QTreeWidgetItem* itemOf(TreeItem t) {
    return reinterpret_cast<QTreeWidgetItem*>(t);
}
TreeItem handleOf(QTreeWidgetItem* i) {
    return reinterpret_cast<TreeItem>(i);
}

// A hidden action also answers disabled; a tool bar button keeps its own
// enabled state while hidden, so that rides in this property.
constexpr const char* ButtonEnabledProperty = "platButtonEnabled";

// QToolBar's buttons are actions; the command id rides in the action's data.
QAction* actionFor(QWidget* bar, int command) {
    if (bar == nullptr) return nullptr;
    // Separators are passed over because they carry no data, which would read as 0 and match
    // command 0. If two buttons share a command, the first one is taken.
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && a->data().toInt() == command) return a;
    return nullptr;
}

// A push button that asks its window's colour hook before it paints. It finds
// its window by id, so a paint after the window object went asks nothing. The
// style's own look would tint the colours, so an answered button is drawn here.
class ColorPushButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    // Stays 0 until Button::create has adopted the widget and can hand over the window's id.
    WindowId owner = 0;

  protected:
    void paintEvent(QPaintEvent* e) override {
        Colorref text = 0, face = 0;
        // Looked up afresh at each paint and not kept, so no pointer can outlive the window
        // object. A null answer from the hook also falls back to Qt's own painting.
        auto* b = dynamic_cast<Button*>(findWindow(owner));
        if (b == nullptr || !askColors(*b, text, face)) {
            QPushButton::paintEvent(e);
            return;
        }
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, toQColor(face));
        const bool down = isDown() || isChecked();
        // The light colour goes on the left and top edges and the dark one on the right and
        // bottom, which looks raised; swapping them makes the button look pressed in.
        QColor light = toQColor(sysColor(ColorBtnHighlight)), dark = toQColor(sysColor(Color3dDkShadow));
        if (down) std::swap(light, dark);
        p.setPen(light);
        p.drawLine(r.left(), r.bottom(), r.left(), r.top());
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.setPen(dark);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
        p.setPen(toQColor(isEnabled() ? text : sysColor(ColorGrayText)));
        p.setFont(font());
        // A pressed button shifts its caption one pixel right and down along with the swapped
        // edges. The text call is qualified because the local colour of the same name hides the
        // method.
        drawCaption(p, down ? r.translated(1, 1) : r, Qt::AlignCenter, fromQString(QPushButton::text()),
                    this);
    }

  private:
    // The hook answers as a WM_CTLCOLOR handler does: it may change the text colour on the context
    // and returns a brush for the face. The context sits on a 1 by 1 bitmap since nothing is
    // drawn, and is preset with the system colours so that a hook returning only a brush keeps the
    // normal text colour. A background colour set on the context is not read back.
    static bool askColors(Button& b, Colorref& text, Colorref& face) {
        Dc dc{Bitmap(1, 1)};
        dc.setTextColor(sysColor(ColorBtnText));
        dc.setBkColor(sysColor(ColorBtnFace));
        const Brush* brush = b.onCtlColor(&dc, CtlColorBtn);
        if (brush == nullptr) return false;
        text = dc.textColor();
        face = brush->color;
        return true;
    }
};

// A check box or radio button that takes a click anywhere on its rectangle,
// as the system's do: a layout gives them room beyond their captions.
template <class B> class WholeRectButton : public B {
  public:
    using B::B;

  protected:
    // Qt's own test accepts little more than the indicator and its caption, so clicks in the spare
    // room would be lost.
    bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
};

} // namespace

// ---- Control ----

void Control::setText(const std::string& text) {
    // Covers push buttons, check boxes and radio buttons alike; any other widget takes the general
    // window path.
    if (auto* b = widgetAs<QAbstractButton>(this))
        b->setText(toQString(text));
    else
        Window::setText(text);
}

// A button's caption comes back with its "&" marks still in it, as it was set; captionDisplayText
// gives the form without them.
std::string Control::text() const {
    if (auto* b = widgetAs<QAbstractButton>(this)) return fromQString(b->text());
    return Window::text();
}

void Control::setFont(const Font& font) {
    if (QWidget* w = widget()) w->setFont(toQFont(font));
}

// Packed as WM_COMMAND is: control id and notification code in the first parameter, and this
// window's id in the second, where Windows passes the handle. It is sent and not queued, so the
// parent's handler runs before this returns.
void Control::notifyParent(int code) {
    if (parent() != nullptr)
        parent()->sendMessage(WmCommand, makeWParam(controlId(), code), static_cast<LParam>(id()));
}

// The last steps of most create methods. The widget is adopted first, and placed before it is
// shown so that it does not appear at a default position. This expands to several statements and
// uses its arguments more than once, so it must not be the body of an unbraced if, and the
// arguments must be plain names.
#define KESTRA_FINISH_CONTROL(w, params)                                                                     \
    adoptWidget(w, params);                                                                                  \
    (w)->setGeometry(toQRect((params).rect));                                                                \
    if ((params).style & WsVisible) (w)->show();

// ---- Button ----

bool Button::create(const CreateParams& params, Kind kind) {
    // Qt needs its application object before the first widget is constructed, hence this call at
    // the head of every create.
    ensureGuiApp();
    // Null for check boxes and radio buttons, which keep Qt's look and have no colour hook to ask;
    // the owner is set below only when this is not null.
    auto* push = kind == Push || kind == PushCheck ? new ColorPushButton(parentWidget(params)) : nullptr;
    if (kind == PushCheck) push->setCheckable(true);
    QAbstractButton* b =
        kind == Check ? static_cast<QAbstractButton*>(new WholeRectButton<QCheckBox>(parentWidget(params)))
        : kind == Radio
            ? static_cast<QAbstractButton*>(new WholeRectButton<QRadioButton>(parentWidget(params)))
            : push;
    b->setText(toQString(params.title));
    // The connections capture this object directly, so it has to exist for as long as the button
    // can emit. Qt emits clicked for clicks and not for setChecked, so setting the state from code
    // sends no BnClicked.
    QObject::connect(b, &QAbstractButton::clicked, [this] { notifyParent(BnClicked); });
    // Press and release also reach the button's own handler as mouse
    // messages, so a derived button can act on both (a double click presses again).
    QObject::connect(b, &QAbstractButton::pressed, [this] { sendMessage(WmLButtonDown, MkLButton, 0); });
    QObject::connect(b, &QAbstractButton::released, [this] { sendMessage(WmLButtonUp, 0, 0); });
    KESTRA_FINISH_CONTROL(b, params)
    routeControlInput(b);
    // Comes after the adoption, which ties the widget to this window; a paint needs the id to
    // reach onCtlColor.
    if (push != nullptr) push->owner = id();
    return true;
}

// The default answer, null, leaves the button to Qt's style. An override returns a brush whose
// colour fills the face, and it must stay valid until the caller has read it.
const Brush* Button::onCtlColor(Dc*, int) {
    return nullptr;
}

void Button::setChecked(bool on) {
    auto* b = qobject_cast<QAbstractButton*>(widget());
    if (b == nullptr) return;
    // An exclusive radio button cannot be cleared while exclusive.
    const bool exclusive = b->autoExclusive();
    // Exclusivity is lifted only for clearing. When checking, it has to stay on, because that is
    // what makes Qt clear the other radio buttons of the group.
    if (!on) b->setAutoExclusive(false);
    b->setChecked(on);
    // Puts back what was found, so a button that was not exclusive does not become so.
    b->setAutoExclusive(exclusive);
}

// Qt groups exclusive buttons by their common parent widget. Switching this off for a radio button
// lets it be checked independently of its siblings.
void Button::setGroupExclusive(bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(widget())) b->setAutoExclusive(on);
}

bool Button::isChecked() const {
    const auto* b = qobject_cast<const QAbstractButton*>(widget());
    return b != nullptr && b->isChecked();
}

void Button::setImage(const Bitmap& picture) {
    auto* b = qobject_cast<QAbstractButton*>(widget());
    if (b == nullptr) return;
    // A null bitmap removes the picture, after which hasImage answers false.
    if (picture.isNull()) {
        b->setIcon(QIcon());
        return;
    }
    b->setIcon(QIcon(QPixmap::fromImage(imageOf(picture))));
    // Without this Qt would scale a larger picture down to the style's default icon size.
    b->setIconSize(QSize(picture.width(), picture.height()));
}

bool Button::hasImage() const {
    const auto* b = qobject_cast<const QAbstractButton*>(widget());
    return b != nullptr && !b->icon().isNull();
}

// ---- Edit ----

bool Edit::create(const CreateParams& params, bool multiLine) {
    ensureGuiApp();
    QWidget* w = nullptr;
    if (multiLine) {
        auto* e = new QPlainTextEdit(parentWidget(params));
        // Unlike the single-line signal below, this one also fires when code sets the text, so a
        // multi-line edit sends EnChange for setText, including the title set at the end of this
        // method.
        QObject::connect(e, &QPlainTextEdit::textChanged, [this] { notifyParent(EnChange); });
        w = e;
    } else {
        auto* e = new QLineEdit(parentWidget(params));
        // textEdited reports the user's typing and not setText, so filling the field from code
        // does not come back to the parent as a change.
        QObject::connect(e, &QLineEdit::textEdited, [this] { notifyParent(EnChange); });
        // Qt emits this when Return is pressed as well as when the focus leaves, so the parent may
        // get EnKillFocus while the field still has the focus.
        QObject::connect(e, &QLineEdit::editingFinished, [this] { notifyParent(EnKillFocus); });
        w = e;
    }
    // The title is set only after this, because setText reaches the edit through the adopted
    // widget.
    KESTRA_FINISH_CONTROL(w, params)
    setText(params.title);
    return true;
}

void Edit::setReadOnly(bool on) {
    if (auto* e = widgetAs<QLineEdit>(this)) e->setReadOnly(on);
    if (auto* e = widgetAs<QPlainTextEdit>(this)) e->setReadOnly(on);
}

// Only a single-line edit can hide its characters; on a multi-line one this has no effect and
// isMasked stays false.
void Edit::setMasked(bool on) {
    if (auto* e = widgetAs<QLineEdit>(this)) e->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

bool Edit::isMasked() const {
    const auto* e = widgetAs<QLineEdit>(this);
    return e != nullptr && e->echoMode() == QLineEdit::Password;
}

// Base is the palette role behind the text. The present palette is copied and one role changed, so
// a colour given to setTextColor earlier survives, and the reverse holds there.
void Edit::setBackground(Colorref color) {
    QWidget* w = widgetAs<QLineEdit>(this);
    if (w == nullptr) w = widgetAs<QPlainTextEdit>(this);
    if (w == nullptr) return;
    QPalette p = w->palette();
    p.setColor(QPalette::Base, toQColor(color));
    w->setPalette(p);
}

void Edit::setTextColor(Colorref color) {
    QWidget* w = widgetAs<QLineEdit>(this);
    if (w == nullptr) w = widgetAs<QPlainTextEdit>(this);
    if (w == nullptr) return;
    QPalette p = w->palette();
    p.setColor(QPalette::Text, toQColor(color));
    w->setPalette(p);
}

// Returns 0 when there is no edit widget, which is also the value of black, so the two cases
// cannot be told apart.
Colorref Edit::textColor() const {
    QWidget* w = widgetAs<QLineEdit>(this);
    if (w == nullptr) w = widgetAs<QPlainTextEdit>(this);
    if (w == nullptr) return 0;
    const QColor c = w->palette().color(QPalette::Text);
    return rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}

Colorref Edit::background() const {
    QWidget* w = widgetAs<QLineEdit>(this);
    if (w == nullptr) w = widgetAs<QPlainTextEdit>(this);
    if (w == nullptr) return 0;
    const QColor c = w->palette().color(QPalette::Base);
    return rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}

void Edit::setLimit(int chars) {
    // Zero or less lifts the limit by going back to QLineEdit's usual maximum. A multi-line edit
    // takes no limit.
    if (auto* e = widgetAs<QLineEdit>(this)) e->setMaxLength(chars > 0 ? chars : 32767);
}

void Edit::selectAll() {
    if (auto* e = widgetAs<QLineEdit>(this)) e->selectAll();
    if (auto* e = widgetAs<QPlainTextEdit>(this)) e->selectAll();
}

// At most one of the two casts succeeds, so the text is set once.
void Edit::setText(const std::string& text) {
    if (auto* e = widgetAs<QLineEdit>(this)) e->setText(toQString(text));
    if (auto* e = widgetAs<QPlainTextEdit>(this)) e->setPlainText(toQString(text));
}

std::string Edit::text() const {
    if (auto* e = widgetAs<QLineEdit>(this)) return fromQString(e->text());
    // Lines are parted by a single newline here, not by the carriage return and newline pair of a
    // Windows edit.
    if (auto* e = widgetAs<QPlainTextEdit>(this)) return fromQString(e->toPlainText());
    return {};
}

// ---- Trackbar ----

bool Trackbar::create(const CreateParams& params, bool vertical) {
    ensureGuiApp();
    auto* s = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, parentWidget(params));
    // The parent tells the two orientations apart by the message, as with Windows trackbars.
    unsigned msg = vertical ? WmVScroll : WmHScroll;
    QObject::connect(s, &QAbstractSlider::actionTriggered, [this, s, msg](int action) {
        // By QAbstractSlider::SliderAction: none, step add and sub, page add and sub, to minimum, to maximum,
        // move.
        static constexpr int codes[] = {-1,       SbLineDown, SbLineUp, SbPageDown,
                                        SbPageUp, SbTop,      SbBottom, SbThumbTrack};
        // Action 3, a page step forward, becomes SbPageDown, and action 7, a drag, becomes
        // SbThumbTrack. Action 0 and numbers past the table give -1 and send nothing. The message
        // carries sliderPosition because Qt emits this signal before it takes the new position
        // over as the value: a page step of 5 from 10 sends 15 while value() is still 10.
        int code = action > 0 && action < 8 ? codes[action] : -1;
        if (code >= 0 && parent() != nullptr)
            parent()->sendMessage(msg, makeWParam(code, s->sliderPosition()), static_cast<LParam>(id()));
    });
    // Marks the end of a drag of the handle. The position part is 0 and means nothing; a handler
    // takes the final place from pos().
    QObject::connect(s, &QAbstractSlider::sliderReleased, [this, msg] {
        if (parent() != nullptr)
            parent()->sendMessage(msg, makeWParam(SbEndScroll, 0), static_cast<LParam>(id()));
    });
    KESTRA_FINISH_CONTROL(s, params)
    return true;
}

void Trackbar::setRange(int min, int max) {
    if (auto* s = widgetAs<QSlider>(this)) s->setRange(min, max);
}
// Moving the slider from code triggers no action in Qt, so the parent gets no scroll message for
// it.
void Trackbar::setPos(int pos) {
    if (auto* s = widgetAs<QSlider>(this)) s->setValue(pos);
}
// While a scroll message of a step or drag is being handled this still gives the old value; the
// new one is in the message.
int Trackbar::pos() const {
    auto* s = widgetAs<QSlider>(this);
    return s != nullptr ? s->value() : 0;
}
void Trackbar::setPageSize(int page) {
    if (auto* s = widgetAs<QSlider>(this)) s->setPageStep(page);
}

// ---- ToolBar ----

std::string ToolTipControl::text(int command) const {
    // An unknown command gives an empty text and adds no entry.
    auto it = texts_.find(command);
    return it == texts_.end() ? std::string() : it->second;
}

bool ToolBar::create(const CreateParams& params) {
    ensureGuiApp();
    auto* t = new QToolBar(parentWidget(params));
    t->setToolButtonStyle(Qt::ToolButtonIconOnly);
    KESTRA_FINISH_CONTROL(t, params)
    return true;
}

// Also the width by which addButton cuts the picture strip, so it has to be set before the buttons
// are added; icons already cut are not cut again.
void ToolBar::setImageSize(int size) {
    imageSize_ = size;
    if (auto* t = widgetAs<QToolBar>(this)) t->setIconSize(QSize(size, size));
}

void ToolBar::setButtonSize(int size) {
    if (auto* t = widgetAs<QToolBar>(this)) t->setMinimumHeight(size);
}

void ToolBar::setBorders(int left, int top, int right, int bottom) {
    if (auto* t = widgetAs<QToolBar>(this)) t->setContentsMargins(left, top, right, bottom);
}

// Used by later addButton calls only; buttons already on the bar keep their icons.
void ToolBar::setBitmap(const Bitmap& strip) {
    strip_ = strip;
}

void ToolBar::addButton(int image, int command, uint8_t state, uint8_t style, const std::string& tip) {
    auto* t = widgetAs<QToolBar>(this);
    if (t == nullptr) return;
    // Image, command, state and tip are ignored for a separator, and no later call can find it by
    // command.
    if (style & TbStyleSep) {
        t->addSeparator();
        return;
    }
    QAction* a = t->addAction(QString());
    a->setData(command);
    // The strip holds square pictures side by side. With a size of 16, image 3 is cut from x 48 to
    // 63 and needs a strip at least 64 wide; a negative number or one past the end leaves the
    // button without an icon.
    if (!strip_.isNull() && image >= 0 && (image + 1) * imageSize_ <= strip_.width())
        a->setIcon(
            QIcon(QPixmap::fromImage(imageOf(strip_).copy(image * imageSize_, 0, imageSize_, imageSize_))));
    // The button's own tip wins over the shared table. The table is read now, so texts added to it
    // later do not reach this button.
    std::string text = !tip.empty() ? tip : tips_ != nullptr ? tips_->text(command) : std::string();
    a->setToolTip(toQString(text));
    a->setCheckable(style & TbStyleCheck);
    // Has effect only on a checkable action, so it must follow setCheckable.
    a->setChecked(state & TbStateChecked);
    // Recorded apart from the action's own flag because hiding the button, as the state may ask
    // just below, makes the action answer disabled.
    a->setProperty(ButtonEnabledProperty, static_cast<bool>(state & TbStateEnabled));
    a->setEnabled(state & TbStateEnabled);
    a->setVisible(!(state & TbStateHidden));
    // A click by the user and a call of click() both arrive here, while setChecked does not, so
    // code can set the look of a button without running its command.
    QObject::connect(a, &QAction::triggered, [this, command] {
        if (parent() != nullptr)
            parent()->sendMessage(WmCommand, makeWParam(command, BnClicked), static_cast<LParam>(id()));
    });
}

// Separators are actions too and are counted.
int ToolBar::buttonCount() const {
    auto* t = widgetAs<QToolBar>(this);
    return t != nullptr ? static_cast<int>(t->actions().size()) : 0;
}

void ToolBar::setChecked(int command, bool on) {
    if (QAction* a = actionFor(widget(), command)) a->setChecked(on);
}
void ToolBar::setEnabled(int command, bool on) {
    if (QAction* a = actionFor(widget(), command)) {
        a->setProperty(ButtonEnabledProperty, on);
        a->setEnabled(on);
    }
}
// Takes the same path as a mouse click: a checkable button flips its state and the parent receives
// the command.
void ToolBar::click(int command) {
    if (QAction* a = actionFor(widget(), command)) a->trigger();
}
void ToolBar::hideButton(int command, bool hide) {
    if (QAction* a = actionFor(widget(), command)) a->setVisible(!hide);
}
bool ToolBar::isChecked(int command) const {
    QAction* a = actionFor(widget(), command);
    return a != nullptr && a->isChecked();
}
// Reads the recorded state, so a button that was enabled and then hidden still answers true.
bool ToolBar::isEnabled(int command) const {
    QAction* a = actionFor(widget(), command);
    return a != nullptr && a->property(ButtonEnabledProperty).toBool();
}
bool ToolBar::isHidden(int command) const {
    QAction* a = actionFor(widget(), command);
    return a != nullptr && !a->isVisible();
}
// The height the bar asks for with its present buttons, not the height it currently has, so a
// layout can use it before placing the bar.
int ToolBar::height() const {
    auto* t = widgetAs<QToolBar>(this);
    return t != nullptr ? t->sizeHint().height() : 0;
}

// ---- StatusBar ----

namespace {

constexpr int StatusTopBorder = 2; // above the panes
constexpr int StatusPaneGap = 2;   // between two panes
constexpr int StatusTextIndent = 3;
constexpr int StatusMaxParts = 256;

} // namespace

// Draws the panes of its StatusBar, found by id so a paint after the window
// object went draws only the background.
class StatusBarWidget : public QWidget {
  public:
    // Tells Qt not to clear the widget before painting, so paintEvent must cover the whole
    // rectangle itself, even when the status bar object is gone.
    StatusBarWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    WindowId owner = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        auto* bar = dynamic_cast<StatusBar*>(findWindow(owner));
        p.fillRect(rect(), toQColor(bar != nullptr ? bar->background_ : sysColor(ColorBtnFace)));
        if (bar == nullptr) return;
        // Pane i shows text i: setParts keeps both lists the same length, and paneRects returns an
        // entry even for panes without room.
        std::vector<Rect> panes = bar->paneRects();
        for (size_t i = 0; i < panes.size(); ++i) {
            QRect r = toQRect(panes[i]);
            if (r.isEmpty()) continue;
            // Shadow on the left and top, highlight on the right and bottom: the reverse of a
            // raised button, so each pane looks sunken.
            p.setPen(toQColor(sysColor(ColorBtnShadow)));
            p.drawLine(r.left(), r.bottom(), r.left(), r.top());
            p.drawLine(r.left(), r.top(), r.right(), r.top());
            p.setPen(toQColor(sysColor(ColorBtnHighlight)));
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
            p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
            p.setPen(toQColor(sysColor(ColorBtnText)));
            p.setFont(font());
            QRect textArea = r.adjusted(StatusTextIndent, 1, -StatusTextIndent, -1);
            p.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       toQString(bar->texts_[i]));
        }
    }
};

bool StatusBar::create(Window& parent, int id) {
    // Refuses a second creation while the bar exists, and a parent that has no widget to hold it.
    if (alive() || parent.widget() == nullptr) return false;
    ensureGuiApp();
    CreateParams params;
    params.parent = &parent;
    params.controlId = id;
    params.style = WsChild | WsVisible;
    auto* w = new StatusBarWidget(parent.widget());
    adoptWidget(w, params);
    w->owner = this->id();
    Rect c = parent.clientRect();
    // The bar goes along the bottom edge of the parent: in a client area 400 high, a bar of 21
    // starts at 379. height() measures the widget's font, so this has to come after the adoption.
    moveWindow(Rect{0, c.bottom - height(), c.right, c.bottom}, false);
    w->show();
    return true;
}

void StatusBar::setParts(const std::vector<int>& rightEdges) {
    // Each entry is the x of a pane's right edge, and a negative one reaches to the end of the
    // bar. Entries beyond the maximum are dropped, and an empty list becomes a single pane over
    // the whole width.
    parts_.assign(rightEdges.begin(),
                  rightEdges.begin() + std::min<size_t>(rightEdges.size(), StatusMaxParts));
    if (parts_.empty()) parts_.push_back(-1);
    // Keeps the texts of panes that remain and gives new panes an empty one.
    texts_.resize(parts_.size());
    changed();
}

void StatusBar::setText(int pane, const std::string& text) {
    if (pane < 0 || pane >= static_cast<int>(texts_.size())) return;
    texts_[pane] = text;
    changed();
}

std::string StatusBar::text(int pane) const {
    return pane >= 0 && pane < static_cast<int>(texts_.size()) ? texts_[pane] : std::string();
}

// Only a repaint is asked for; the widget keeps its size until it is next moved with the new
// height().
void StatusBar::setMinHeight(int pixels) {
    minHeight_ = std::max(pixels, 0);
    changed();
}

int StatusBar::height() const {
    QWidget* w = widget();
    if (w == nullptr) return 0;
    // A font height of 15 gives 15 + 4 + 2 = 21 pixels, unless the minimum is larger.
    return std::max(minHeight_, QFontMetrics(w->font()).height() + 2 * StatusTopBorder + 2);
}

void StatusBar::setBackground(Colorref color) {
    background_ = plainColor(color);
    changed();
}

std::vector<Rect> StatusBar::paneRects() const {
    std::vector<Rect> out;
    QWidget* w = widget();
    if (w == nullptr) return out;
    int width = w->width(), left = 0;
    for (int edge : parts_) {
        // In a bar 300 wide, edges 100, 200 and -1 give panes 0 to 100, 102 to 200 and 202 to 300.
        // An edge left of the pane's start gives a pane of zero width; it is still added, so the
        // indexes go on matching the texts.
        int right = edge < 0 ? width : std::min(edge, width);
        out.push_back(Rect{left, StatusTopBorder, std::max(right, left), w->height()});
        left = std::max(right, left) + StatusPaneGap;
    }
    return out;
}

void StatusBar::changed() {
    // Qt queues the paint and merges requests, so setting many texts in a row costs one repaint.
    if (QWidget* w = widget()) w->update();
}

// ---- TreeView ----

bool TreeView::create(const CreateParams& params) {
    ensureGuiApp();
    auto* t = new QTreeWidget(parentWidget(params));
    t->setHeaderHidden(true);
    t->setColumnCount(1);
    // Fires for select() as well as for the user's choice, and passes 0 when no item is current
    // any more.
    QObject::connect(t, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        if (onSelect) onSelect(handleOf(cur));
    });
    QObject::connect(t, &QTreeWidget::itemActivated, [this](QTreeWidgetItem* item, int) {
        if (onActivate) onActivate(handleOf(item));
    });
    KESTRA_FINISH_CONTROL(t, params)
    return true;
}

// Items take their icon when setItemImage runs, so pictures set here do not change the items
// already in the tree.
void TreeView::setImages(const std::vector<Bitmap>& images) {
    images_ = images;
}

TreeItem TreeView::insertItem(TreeItem parentItem, const std::string& text, int image, intptr_t data) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr) return 0;
    // Parent 0 adds a top-level item. Either way the item goes after its last sibling and belongs
    // to the tree from here on.
    auto* item = parentItem != 0 ? new QTreeWidgetItem(itemOf(parentItem)) : new QTreeWidgetItem(t);
    item->setText(0, toQString(text));
    // The caller's value and the image number, stored by setItemImage, sit in neighbouring user
    // roles of column 0, so neither overwrites the other.
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    TreeItem h = handleOf(item);
    setItemImage(h, image);
    return h;
}

void TreeView::deleteItem(TreeItem item) {
    // Qt's item destructor takes it out of the tree and deletes its children too, so the handles
    // of the whole branch end here. Handle 0 does nothing.
    delete itemOf(item);
}

void TreeView::deleteAllItems() {
    if (auto* t = widgetAs<QTreeWidget>(this)) t->clear();
}

void TreeView::setItemText(TreeItem item, const std::string& text) {
    if (item != 0) itemOf(item)->setText(0, toQString(text));
}

std::string TreeView::itemText(TreeItem item) const {
    return item != 0 ? fromQString(itemOf(item)->text(0)) : std::string();
}

void TreeView::setItemImage(TreeItem item, int image) {
    if (item == 0) return;
    const auto usable = [this](int i) {
        return i >= 0 && i < static_cast<int>(images_.size()) && !images_[i].isNull();
    };
    QIcon icon;
    if (usable(image)) {
        icon.addPixmap(QPixmap::fromImage(imageOf(images_[image])), QIcon::Normal);
        // When selectedIsNext_ is set, image 4 shows picture 4 normally and picture 5 while
        // selected. If picture 5 is not there, the normal one serves for both.
        if (selectedIsNext_ && usable(image + 1))
            icon.addPixmap(QPixmap::fromImage(imageOf(images_[image + 1])), QIcon::Selected);
    }
    itemOf(item)->setIcon(0, icon);
    // The number is stored even if no picture answers to it, so itemImage returns what was asked
    // for; an unusable number just clears the icon.
    itemOf(item)->setData(0, Qt::UserRole + 1, image);
}

int TreeView::itemImage(TreeItem item) const {
    if (item == 0) return -1;
    const QVariant v = itemOf(item)->data(0, Qt::UserRole + 1);
    return v.isValid() ? v.toInt() : -1;
}

intptr_t TreeView::itemData(TreeItem item) const {
    return item != 0 ? static_cast<intptr_t>(itemOf(item)->data(0, Qt::UserRole).toLongLong()) : 0;
}

void TreeView::expand(TreeItem item, bool on) {
    if (item != 0) itemOf(item)->setExpanded(on);
}

void TreeView::select(TreeItem item) {
    // Handle 0 leaves the tree without a current item.
    if (auto* t = widgetAs<QTreeWidget>(this)) t->setCurrentItem(itemOf(item));
}

TreeItem TreeView::selected() const {
    auto* t = widgetAs<QTreeWidget>(this);
    return t != nullptr ? handleOf(t->currentItem()) : 0;
}

// ---- ListView ----

namespace {
// Hands the list's typed characters to its owner first (Ctrl+A, Esc).
class ListViewKeyFilter : public QObject {
  public:
    // Being a child of the list's widget, the filter is deleted with it.
    ListViewKeyFilter(QObject* parent, ListView* list) : QObject(parent), list_(list) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !list_->onChar) return QObject::eventFilter(watched, event);
        auto* k = static_cast<QKeyEvent*>(event);
        int c = 0;
        // Builds the character code WM_CHAR would carry: Ctrl+A is 1, Ctrl+C is 3, Esc is 27. The
        // Ctrl case is worked out from the key and tested before the text, so it does not depend
        // on the text Qt supplies. Keys without text, such as the arrows, stay 0.
        if (k->key() == Qt::Key_Escape)
            c = 27;
        else if ((k->modifiers() & Qt::ControlModifier) && k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z)
            c = k->key() - Qt::Key_A + 1;
        else if (!k->text().isEmpty())
            c = k->text().at(0).unicode();
        // True stops the key here; false, also for code 0, lets the list handle it as usual.
        return c != 0 && list_->onChar(c);
    }

  private:
    ListView* list_;
};
} // namespace

bool ListView::create(const CreateParams& params) {
    ensureGuiApp();
    auto* t = new QTreeWidget(parentWidget(params));
    t->setRootIsDecorated(false);
    // The list starts without columns; insertColumn adds them.
    t->setColumnCount(0);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(t, &QTreeWidget::currentItemChanged, [this, t](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        // Lists report row numbers where trees report handles; -1 means no current row.
        if (onSelect) onSelect(cur != nullptr ? t->indexOfTopLevelItem(cur) : -1);
    });
    QObject::connect(t, &QTreeWidget::itemActivated, [this, t](QTreeWidgetItem* item, int) {
        if (onActivate) onActivate(t->indexOfTopLevelItem(item));
    });
    QObject::connect(t, &QTreeWidget::itemSelectionChanged, [this] {
        if (onSelectionChanged) onSelectionChanged();
    });
    t->installEventFilter(new ListViewKeyFilter(t, this));
    KESTRA_FINISH_CONTROL(t, params)
    return true;
}

void ListView::setMultiSelect(bool on) {
    if (auto* t = widgetAs<QTreeWidget>(this))
        t->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::vector<int> ListView::selectedRows() const {
    std::vector<int> rows;
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr) return rows;
    // The result is in ascending order. A caller that deletes these rows has to go from the last
    // to the first, because each deletion moves the later rows up.
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

void ListView::selectAll() {
    if (auto* t = widgetAs<QTreeWidget>(this)) t->selectAll();
}

void ListView::setBackground(Colorref color) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr) return;
    QPalette p = t->palette();
    const QColor c(static_cast<int>(redOf(color)), static_cast<int>(greenOf(color)),
                   static_cast<int>(blueOf(color)));
    p.setColor(QPalette::Base, c);
    // Set to the same colour so that the background stays even if alternating rows are switched
    // on.
    p.setColor(QPalette::AlternateBase, c);
    t->setPalette(p);
}

void ListView::setRowColors(int row, Colorref text, Colorref background) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr || row < 0 || row >= t->topLevelItemCount()) return;
    QTreeWidgetItem* item = t->topLevelItem(row);
    const QColor fg(static_cast<int>(redOf(text)), static_cast<int>(greenOf(text)),
                    static_cast<int>(blueOf(text)));
    const QColor bg(static_cast<int>(redOf(background)), static_cast<int>(greenOf(background)),
                    static_cast<int>(blueOf(background)));
    // Colours belong to single cells, so only the columns present now are coloured; a column added
    // later needs another call.
    for (int c = 0; c < std::max(1, t->columnCount()); ++c) {
        item->setForeground(c, fg);
        item->setBackground(c, bg);
    }
}

void ListView::insertColumn(int column, const std::string& title, int width) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr) return;
    QStringList labels;
    for (int i = 0; i < t->columnCount(); ++i)
        labels << t->headerItem()->text(i);
    // Headers A and C with B inserted at 1 become A, B, C; a column number past the end appends.
    // Only the headings shift: cells of existing rows keep their index, so columns belong before
    // the rows.
    labels.insert(std::clamp(column, 0, static_cast<int>(labels.size())), toQString(title));
    t->setColumnCount(static_cast<int>(labels.size()));
    t->setHeaderLabels(labels);
    t->setColumnWidth(column, width);
}

int ListView::insertItem(int row, const std::string& text) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr) return -1;
    // The row is brought into range and the one really used is returned: with 3 rows, asking for
    // 99 appends and returns 3. Later calls should use the returned number.
    row = std::clamp(row, 0, t->topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    item->setText(0, toQString(text));
    t->insertTopLevelItem(row, item);
    return row;
}

void ListView::setItemText(int row, int column, const std::string& text) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t != nullptr && row >= 0 && row < t->topLevelItemCount())
        t->topLevelItem(row)->setText(column, toQString(text));
}

std::string ListView::itemText(int row, int column) const {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr || row < 0 || row >= t->topLevelItemCount()) return {};
    return fromQString(t->topLevelItem(row)->text(column));
}

int ListView::count() const {
    auto* t = widgetAs<QTreeWidget>(this);
    return t != nullptr ? t->topLevelItemCount() : 0;
}

void ListView::deleteItem(int row) {
    auto* t = widgetAs<QTreeWidget>(this);
    // Taking the item out of the list passes its ownership to the caller, hence the delete.
    if (t != nullptr && row >= 0 && row < t->topLevelItemCount()) delete t->takeTopLevelItem(row);
}

void ListView::deleteAllItems() {
    if (auto* t = widgetAs<QTreeWidget>(this)) t->clear();
}

void ListView::deleteAllColumns() {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t == nullptr) return;
    // The rows go too, because clear() alone removes rows and leaves the headings, as
    // deleteAllItems relies on.
    t->clear();
    t->setColumnCount(0);
}

// Answers with the current row, the one with the keyboard focus. In a multi-select list that row
// need not be selected; selectedRows tells which ones are.
int ListView::selectedRow() const {
    auto* t = widgetAs<QTreeWidget>(this);
    return t != nullptr && t->currentItem() != nullptr ? t->indexOfTopLevelItem(t->currentItem()) : -1;
}

// A row out of range, such as -1, leaves no row current.
void ListView::select(int row) {
    auto* t = widgetAs<QTreeWidget>(this);
    if (t != nullptr)
        t->setCurrentItem(row >= 0 && row < t->topLevelItemCount() ? t->topLevelItem(row) : nullptr);
}

// ---- HtmlView ----

bool HtmlView::create(const CreateParams& params) {
    ensureGuiApp();
    auto* b = new QTextBrowser(parentWidget(params));
    b->setOpenExternalLinks(false); // help pages are local; nothing is fetched
    KESTRA_FINISH_CONTROL(b, params)
    return true;
}

bool HtmlView::navigate(const std::string& path) {
    auto* b = widgetAs<QTextBrowser>(this);
    // Splits at the first "#": "help/axis.htm#speed" opens help/axis.htm at the anchor speed.
    // Without one, the whole string is the path. Paths are read as UTF-8 here, unlike the
    // Windows-1252 text of the other controls.
    const size_t hash = path.find('#');
    const QString p = QString::fromStdString(path.substr(0, hash));
    // Tested before the browser is touched, so a missing file leaves the shown page, its history
    // and the count as they were.
    if (b == nullptr || !QFileInfo(p).isFile()) return false;
    QUrl url = QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath());
    if (hash != std::string::npos) url.setFragment(QString::fromStdString(path.substr(hash + 1)));
    b->setSource(url);
    // A page shown before its first layout does not scroll by itself.
    if (url.hasFragment()) b->scrollToAnchor(url.fragment());
    // Counts successful calls of this method only; back, forward and setHtml leave it alone.
    ++navigations_;
    return true;
}

std::string HtmlView::currentAnchor() const {
    auto* b = widgetAs<QTextBrowser>(this);
    return b != nullptr ? b->source().fragment().toStdString() : std::string();
}

void HtmlView::setHtml(const std::string& html) {
    // The markup is converted as Windows-1252, whatever character set it declares.
    if (auto* b = widgetAs<QTextBrowser>(this)) b->setHtml(toQString(html));
}
void HtmlView::back() {
    if (auto* b = widgetAs<QTextBrowser>(this)) b->backward();
}
void HtmlView::forward() {
    if (auto* b = widgetAs<QTextBrowser>(this)) b->forward();
}
std::string HtmlView::currentPath() const {
    auto* b = widgetAs<QTextBrowser>(this);
    return b != nullptr ? b->source().toLocalFile().toStdString() : std::string();
}

// ---- clipboard ----

void setClipboardText(const std::string& text) {
    ensureGuiApp();
    QGuiApplication::clipboard()->setText(toQString(text));
}

std::string clipboardText() {
    ensureGuiApp();
    // Characters that Windows-1252 lacks arrive as "?", so text from other programs may not
    // survive the way through here unchanged.
    return fromQString(QGuiApplication::clipboard()->text());
}

} // namespace plat
