#include "platform/gui/message_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gui/gui_app.h"
#include "platform/gui/window_internal.h"
#include "platform/sys/log.h"
#include "platform/sys/thread_messages.h"

namespace plat {

namespace {

constexpr const char* MessageFilterTag = "msgfilter";

// Shared so a filter that replaces itself while it runs stays alive until it returns.
std::shared_ptr<MessageFilter> currentFilter;

// The window a Qt object belongs to: the nearest widget, up to its top-level
// widget, that carries a window id. Qt's own dialogs and popups (message
// boxes, menus) belong to none: their keys are theirs, as in Windows, where
// those run their own loops.
WindowId owningWindow(QObject* o) {
    if (o == nullptr || !o->isWidgetType()) return 0;
    for (auto* w = static_cast<QWidget*>(o); w != nullptr; w = w->parentWidget()) {
        QVariant v = w->property(WindowIdProperty);
        if (v.isValid()) return v.toUInt();
        if (w->isWindow()) break;
    }
    return 0;
}

// Key events of the standard controls (buttons, edit fields, the tool bar):
// Qt hands them to the control, never to a windowProc, so they are offered to
// the filter here. A key press is offered when Qt first asks whether it is a
// shortcut (before any shortcut acts) and the answer is kept for the press
// that follows. The system's own windows offer their keys themselves.
class ControlKeyFilter : public QObject {
  public:
    bool eventFilter(QObject* o, QEvent* e) override {
        QEvent::Type t = e->type();
        if (t != QEvent::ShortcutOverride && t != QEvent::KeyPress && t != QEvent::KeyRelease) return false;
        if (!hasMessageFilter() || dynamic_cast<WindowWidget*>(o) != nullptr) return false;
        WindowId id = owningWindow(o);
        if (id == 0) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        try {
            if (t == QEvent::KeyRelease) return !k->isAutoRepeat() && consumed(id, *k, false);
            if (t == QEvent::KeyPress) return press(o, id, *k);
            bool eaten = consumed(id, *k, true);
            pending_ = Pending{o, k->key(), k->modifiers(), eaten};
            if (eaten) e->accept();
            return eaten;
        } catch (...) {
            logError(MessageFilterTag, "key filter failed");
            return false;
        }
    }

  private:
    struct Pending {
        QObject* target = nullptr;
        int key = 0;
        Qt::KeyboardModifiers mods;
        bool eaten = false;
    };

    static bool consumed(WindowId id, const QKeyEvent& k, bool press) {
        std::vector<KeyMessage> msgs = keyMessages(k, press);
        return filterKeyMessages(id, msgs).size() != msgs.size();
    }

    bool press(QObject* o, WindowId id, const QKeyEvent& k) {
        Pending p = std::exchange(pending_, Pending{});
        if (p.target == o && p.key == k.key() && p.mods == k.modifiers()) return p.eaten;
        return consumed(id, k, true);
    }

    Pending pending_;
};

ControlKeyFilter* controlKeyFilter = nullptr;

struct Pump {
    ThreadMessageEndpoint endpoint;
    QSocketNotifier* notifier = nullptr;
    // Read by a take that looked past them: older than anything still in the
    // socket, so they go first.
    std::deque<ThreadMessage> held;
};
std::shared_ptr<Pump> pump;

void deliverOne(const std::weak_ptr<Pump>& weak);

// Held messages have no socket to wake the loop: a queued call delivers them.
void scheduleHeld(const std::shared_ptr<Pump>& p) {
    if (p->held.empty()) return;
    std::weak_ptr<Pump> weak = p;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [weak] { deliverOne(weak); }, Qt::QueuedConnection);
}

// One message per wake-up: the notifier fires again while more wait, and a
// filter that runs a modal loop still gets the next ones meanwhile.
void deliverOne(const std::weak_ptr<Pump>& weak) {
    std::shared_ptr<Pump> p = weak.lock();
    if (p == nullptr || !p->endpoint.isOpen()) return;
    ThreadMessage m;
    if (!p->held.empty()) {
        m = p->held.front();
        p->held.pop_front();
        scheduleHeld(p);
    } else if (p->endpoint.receive(m, 0) != WaitResult::Signalled) {
        return;
    }
    FilterMessage fm{0, m.msg, static_cast<WParam>(m.wParam), static_cast<LParam>(m.lParam), m.senderPid};
    if (!offerToMessageFilter(fm))
        logDebug(MessageFilterTag, "thread message %u from %d dropped", m.msg, m.senderPid);
}

} // namespace

void setMessageFilter(MessageFilter filter) {
    currentFilter = filter ? std::make_shared<MessageFilter>(std::move(filter)) : nullptr;
    if (currentFilter == nullptr || controlKeyFilter != nullptr) return;
    ensureGuiApp();
    controlKeyFilter = new ControlKeyFilter(); // lives as long as the application
    QCoreApplication::instance()->installEventFilter(controlKeyFilter);
}

bool hasMessageFilter() {
    return currentFilter != nullptr;
}

// Exceptions stop here: a filter that throws is logged and consumes nothing.
bool offerToMessageFilter(const FilterMessage& m) {
    std::shared_ptr<MessageFilter> f = currentFilter;
    if (f == nullptr) return false;
    try {
        return (*f)(m);
    } catch (const std::exception& ex) {
        logError(MessageFilterTag, "message %u: %s", m.msg, ex.what());
    } catch (...) {
        logError(MessageFilterTag, "message %u: unknown exception", m.msg);
    }
    return false;
}

bool startThreadMessagePump() {
    if (pump != nullptr) return true;
    ensureGuiApp();
    auto p = std::make_shared<Pump>();
    if (!p->endpoint.open()) return false;
    p->notifier = new QSocketNotifier(p->endpoint.fd(), QSocketNotifier::Read);
    std::weak_ptr<Pump> weak = p;
    QObject::connect(p->notifier, &QSocketNotifier::activated, [weak] { deliverOne(weak); });
    pump = std::move(p);
    return true;
}

void stopThreadMessagePump() {
    std::shared_ptr<Pump> p = std::move(pump);
    if (p == nullptr) return;
    p->notifier->setEnabled(false); // before the socket closes under it
    p->notifier->deleteLater();     // this may run inside its own signal
    p->endpoint.close();
}

bool threadMessagePumpRunning() {
    return pump != nullptr;
}

bool takeThreadMessage(unsigned msg, int senderPid, ThreadMessage& out) {
    std::shared_ptr<Pump> p = pump;
    if (p == nullptr || !p->endpoint.isOpen()) return false;
    const auto wanted = [&](const ThreadMessage& m) { return m.msg == msg && m.senderPid == senderPid; };
    if (auto it = std::find_if(p->held.begin(), p->held.end(), wanted); it != p->held.end()) {
        out = *it;
        p->held.erase(it);
        return true;
    }
    bool found = false;
    ThreadMessage m;
    while (!found && p->endpoint.receive(m, 0) == WaitResult::Signalled) {
        found = wanted(m);
        if (found)
            out = m;
        else
            p->held.push_back(m);
    }
    scheduleHeld(p); // a call too many finds nothing to deliver
    return found;
}

} // namespace plat
