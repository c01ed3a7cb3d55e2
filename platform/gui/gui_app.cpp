// The application object and its event loop, and the screens and the mouse
// pointer as the windows see them.
#include "platform/gui/gui_app.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/qt_bridge.h"

namespace plat {

namespace {

std::mutex screenMutex;
std::optional<std::vector<Rect>> injectedScreens;

} // namespace

void ensureGuiApp() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "kestra";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the program
    // A control given no font draws with the layer's default one, the face
    // and size its layout was measured with, not with the desktop's.
    QApplication::setFont(toQFont(Font{}));
    // Qt took every locale category from the environment; numbers in files,
    // frames and fields are written and read with the C conventions.
    std::setlocale(LC_NUMERIC, "C");
}

void makeGuiThreadCaches() {
    QPixmapCache::setCacheLimit(QPixmapCache::cacheLimit());
}

void releaseGuiThreadCaches() {
    QPixmapCache::clear();
}

void processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline) loop.quit();
    });
    poll.start(1);
    loop.exec();
    return done();
}

void runMessageLoopUntil(const std::function<bool()>& done) {
    if (done()) return;
    QEventLoop loop;
    // Asked whenever the loop has run what was pending and is about to wait:
    // a condition the GUI thread changes ends the loop at once, and no timer
    // wakes the thread to ask.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done()) loop.quit();
    });
    loop.exec();
}

int runMessageLoop() {
    return QApplication::exec();
}
void quitMessageLoop(int code) {
    QCoreApplication::exit(code);
}

// ---- screens ----

std::vector<Rect> screenRects() {
    {
        std::lock_guard g(screenMutex);
        if (injectedScreens) return *injectedScreens;
    }
    std::vector<Rect> out;
    if (QGuiApplication::primaryScreen() != nullptr)
        out.push_back(fromQRect(QGuiApplication::primaryScreen()->geometry()));
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) out.push_back(fromQRect(s->geometry()));
    return out;
}

void setScreenRects(std::optional<std::vector<Rect>> rects) {
    std::lock_guard g(screenMutex);
    injectedScreens = std::move(rects);
}

namespace {
std::mutex pointerMutex;
std::optional<Point> pointerAsked;
} // namespace

void setPointerPos(Point screen) {
    ensureGuiApp();
    {
        std::lock_guard g(pointerMutex);
        pointerAsked = screen;
    }
    QCursor::setPos(screen.x, screen.y);
}

std::optional<Point> lastPointerPos() {
    std::lock_guard g(pointerMutex);
    return pointerAsked;
}

Bitmap grabScreen() {
    ensureGuiApp();
    QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return {};
    QPixmap pm = s->grabWindow(0);
    return pm.isNull() ? Bitmap() : bitmapFromImage(pm.toImage());
}

int monitorFromRect(const Rect& r) {
    const std::vector<Rect> screens = screenRects();
    return screenShowing(r, screens);
}

} // namespace plat
