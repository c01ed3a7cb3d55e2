// Drop-downs: top-level pop-up windows without a caption (the lists under the
// entry fields, tips). The window manager never sees them and the display
// never gives them its keyboard focus: a window manager would frame one as an
// ordinary window, and once the focus had gone to it, hiding it would leave the
// focus nowhere and lose the next keys. A drop-down given the focus borrows the
// keys of the window that had them instead: the display's keys go on arriving
// there and are handed on to the drop-down, which the program sees as the
// focus window until the loan ends (another window is focused, the user
// presses a mouse button outside the drop-down, it is hidden, or another
// window of the program is activated).
#include <QApplication>
#include <QKeyEvent>

#include "platform/gui/window.h"
#include "platform/gui/window_internal.h"

namespace plat {

namespace {

struct KeyLoan {
    Window* holder = nullptr;
    std::shared_ptr<bool> holderLife;   // the holder's life flag: a destroyed holder ends the loan
    QPointer<QWidget> holderTop;        // the drop-down
    QPointer<QWidget> lender;           // the top-level window whose keys are lent
    QPointer<WindowWidget> lenderFocus; // the window focused when the keys were lent
} loan;

// The focus widget of the window that lent its keys, when the loan ended with
// the focus going to another top-level window: its coming loss of Qt's focus
// is no loss of the system's.
QPointer<QWidget> lostFocusAlready;

bool loanHolds() {
    return loan.holder != nullptr && loan.holderLife != nullptr && *loan.holderLife;
}

// Sends the holder its loss of the focus and the lender's focus window its
// focus back, as the system does when an active pop-up goes.
void returnKeys() {
    Window* holder = loanHolds() ? loan.holder : nullptr;
    loan = KeyLoan{};
    if (holder != nullptr) holder->sendMessage(WmKillFocus, 0, 0);
    if (auto* f = dynamic_cast<WindowWidget*>(QApplication::focusWidget());
        f != nullptr && f->owner != nullptr)
        f->owner->sendMessage(WmSetFocus, 0, 0);
}

bool inside(QObject* o, const QWidget* top) {
    return o->isWidgetType() && static_cast<QWidget*>(o)->window() == top;
}

// Another window of the program was activated (by the user or the window
// manager): the drop-down loses the focus as the system's focus window, and
// the lender, which lost it when it lent its keys, hears nothing of Qt's loss;
// its caret shows no more. The activated window gets the focus as usual. The
// program losing the display's focus altogether ends no loan: under a window
// manager whose focus follows the pointer, a pointer moved onto the drop-down
// to pick from it does that.
void keysGoElsewhere() {
    Window* holder = loan.holder;
    const QWidget* holderTop = loan.holderTop;
    loan = KeyLoan{};
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus->window() != holderTop) lostFocusAlready = focus;
    holder->sendMessage(WmKillFocus, 0, 0);
}

// A window activated while a drop-down holds the keys. The drop-down's own
// window, activated only now by the click that dropped it down (the display
// activates a window after the program has seen the click), lends the keys
// from now on; any other takes them.
void windowActivated(QWidget* top) {
    const QWidget* ownerWidget = loan.holderTop != nullptr ? loan.holderTop->parentWidget() : nullptr;
    if (ownerWidget == nullptr || ownerWidget->window() != top) {
        keysGoElsewhere();
        return;
    }
    loan.lender = top;
    loan.lenderFocus = dynamic_cast<WindowWidget*>(top->focusWidget());
}

class KeyLoanFilter : public QObject {
  public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (loan.holder == nullptr) return false;
        const QEvent::Type t = e->type();
        if (!loanHolds() || (t == QEvent::Hide && o == loan.holderTop)) {
            returnKeys();
            return false;
        }
        if (t == QEvent::WindowActivate && o->isWidgetType() && !inside(o, loan.lender) &&
            !inside(o, loan.holderTop)) {
            windowActivated(static_cast<QWidget*>(o)->window());
            return false;
        }
        if ((t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) &&
            !inside(o, loan.holderTop)) {
            returnKeys();
            return false;
        }
        if ((t == QEvent::KeyPress || t == QEvent::KeyRelease) && loan.lender != nullptr &&
            inside(o, loan.lender)) {
            QWidget* to = loan.holder->widget();
            if (to != nullptr) QCoreApplication::sendEvent(to, e);
            return true;
        }
        return false;
    }
};

} // namespace

bool isDropDown(const QWidget* top) {
    return top != nullptr && top->isWindow() && top->windowType() == Qt::ToolTip &&
           top->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

Qt::WindowFlags dropDownFlags() {
    return Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
}

Window* keyHolder() {
    return loanHolds() ? loan.holder : nullptr;
}

Window* keyLender() {
    return loanHolds() && loan.lenderFocus != nullptr ? loan.lenderFocus->owner : nullptr;
}

void lendKeys(Window& to, std::shared_ptr<bool> life) {
    QWidget* w = to.widget();
    if (w == nullptr || !w->window()->isVisible()) return;
    static KeyLoanFilter* filter = [] {
        auto* f = new KeyLoanFilter(); // lives as long as the application
        QCoreApplication::instance()->installEventFilter(f);
        return f;
    }();
    (void)filter;
    Window* before = keyHolder();
    if (before == &to) return;
    QWidget* focus = QApplication::focusWidget();
    auto* lender = dynamic_cast<WindowWidget*>(focus);
    loan.holder = &to;
    loan.holderLife = std::move(life);
    loan.holderTop = w->window();
    if (before == nullptr) {
        loan.lender = focus != nullptr ? focus->window() : QApplication::activeWindow();
        loan.lenderFocus = lender;
    }
    w->setFocus(Qt::OtherFocusReason); // the drop-down's own focus widget; the display's focus stays
    if (before != nullptr)
        before->sendMessage(WmKillFocus, 0, 0);
    else if (lender != nullptr && lender->owner != nullptr)
        lender->owner->sendMessage(WmKillFocus, 0, 0);
    to.sendMessage(WmSetFocus, 0, 0);
}

Window* endKeyLoan(const QWidget* next) {
    Window* holder = keyHolder();
    loan = KeyLoan{};
    QWidget* focus = QApplication::focusWidget();
    if (holder != nullptr && focus != next) lostFocusAlready = focus;
    return holder;
}

bool lostTheFocusAlready(const QWidget* w) {
    return w != nullptr && lostFocusAlready == w;
}

bool focusChangeIsTheSystems(const QWidget* w, bool in) {
    if (keyHolder() != nullptr) return false;
    if (lostFocusAlready != w) return true;
    lostFocusAlready = nullptr;
    return in;
}

void forgetKeyHolder(const Window& w) {
    if (loan.holder != &w) return;
    loan.holderLife = nullptr; // going: it gets no more messages
    returnKeys();
}

} // namespace plat
