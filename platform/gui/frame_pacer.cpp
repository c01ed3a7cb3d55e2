// Paint pacing: what the windows must show is gathered per window and handed
// to Qt once a frame. Poll answers come far faster than a display shows
// frames, and every answer that changes a value invalidates its field; handed
// to Qt one by one, each became a paint pass (the handlers' drawing and the
// blit) of its own. Gathered, a window paints at most once a frame, and the
// first change after a quiet frame is handed on at once, so no change waits
// longer than one frame.
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"
#include "platform/gui/window_internal.h"

namespace plat {

namespace {

// The steady clock and a precise single-shot Qt timer on the GUI thread.
class QtFrameClock : public FrameClock {
  public:
    int64_t nowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void wakeAfter(int delayMs, std::function<void()> due) override {
        if (timer_ == nullptr) {
            timer_ = new QTimer(QCoreApplication::instance()); // goes with the application
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_, &QTimer::timeout, [this] {
                if (due_) std::exchange(due_, {})();
            });
        }
        due_ = std::move(due);
        timer_->start(delayMs);
    }

  private:
    QTimer* timer_ = nullptr;
    std::function<void()> due_;
};

struct Pacer {
    bool on = false;
    FrameClock* clock = nullptr;
    bool armed = false;
    bool ranOnce = false;
    int64_t lastFrameMs = 0;
    std::map<WindowId, QRegion> pending; // what each window is to show
};

Pacer& pacer() {
    static Pacer p;
    return p;
}

FrameClock& frameClock() {
    static QtFrameClock qtClock;
    Pacer& p = pacer();
    return p.clock != nullptr ? *p.clock : qtClock;
}

// Hands every window's gathered area to Qt, which paints each window once.
void runFrame() {
    Pacer& p = pacer();
    p.armed = false;
    p.ranOnce = true;
    p.lastFrameMs = frameClock().nowMs();
    std::map<WindowId, QRegion> due = std::exchange(p.pending, {});
    for (const auto& [id, region] : due)
        if (Window* w = findWindow(id); w != nullptr && w->widget() != nullptr) w->widget()->update(region);
}

} // namespace

void setFramePacing(bool on, FrameClock* clock) {
    Pacer& p = pacer();
    flushFrame();
    p.on = on;
    p.clock = clock;
    p.armed = false;
    p.ranOnce = false;
}

bool framePacing() {
    return pacer().on;
}

void flushFrame() {
    Pacer& p = pacer();
    if (p.pending.empty()) return;
    std::map<WindowId, QRegion> due = p.pending;
    runFrame();
    for (const auto& entry : due)
        if (Window* w = findWindow(entry.first)) w->updateWindow();
}

void showWhenDue(Window& w, const QRect& r) {
    QWidget* widget = w.widget();
    if (widget == nullptr || r.isEmpty()) return;
    Pacer& p = pacer();
    if (!p.on) {
        widget->update(r);
        return;
    }
    p.pending[w.id()] += r;
    if (p.armed) return;
    p.armed = true;
    FrameClock& clock = frameClock();
    const int64_t sinceMs = clock.nowMs() - p.lastFrameMs;
    const int64_t waitMs = p.ranOnce ? std::clamp<int64_t>(FramePeriodMs - sinceMs, 0, FramePeriodMs) : 0;
    clock.wakeAfter(static_cast<int>(waitMs), [] {
        if (pacer().armed) runFrame();
    });
}

} // namespace plat
