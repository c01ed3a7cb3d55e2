/*
 * Manages the record sessions: their windows, their worker threads and the table that can hold the
 * windows. The GUI side owns each window through `window` and publishes a plain pointer in
 * `stepWindow`, which the session's thread reads. The thread sleeps on `wake`, and while the
 * session is active it calls the registered services' record step over and over. Anything that
 * changes `active` or `stop` must therefore set the flag first and wake the thread afterwards.
 */
#include "comm/record_sessions.h"

#include <string>

#include "comm/comhand.h"
#include "platform/sys/log.h"

namespace {

const char RecordSessionsTag[] = "records";
// Not owned here. It is atomic because the record threads read it as well as the GUI thread.
std::atomic<RecordServices*> registered{nullptr};

} // namespace

void setRecordServices(RecordServices* services) {
    registered.store(services);
}

RecordServices* recordServices() {
    return registered.load();
}

// The threads use sessions_ and driver_, so they must have ended before the members are destroyed.
RecordSessions::~RecordSessions() {
    stopAllThreads();
}

RecordWindow* RecordSessions::findRecordWindow(int id) const {
    for (const Session& s : sessions_)
        if (s.window != nullptr && s.window->recordId() == id) return s.window.get();
    return nullptr;
}

RecordWindow* RecordSessions::window(int session) const {
    return valid(session) ? sessions_[static_cast<size_t>(session)].window.get() : nullptr;
}

RecordWindow* RecordSessions::openRecordWindow(uintptr_t parent, bool show, int session) {
    if (!valid(session)) return nullptr;
    Session& s = sessions_[static_cast<size_t>(session)];
    // For an existing window `parent` and `show` are ignored; it is only docked or brought
    // forward.
    if (s.window != nullptr) {
        if (table_ != nullptr)
            s.window->dockInTab(*table_);
        else
            s.window->bringForward();
        return s.window.get();
    }
    RecordServices* services = recordServices();
    if (services == nullptr) return nullptr;
    s.window = services->createRecordWindow(driver_, session, parent, show);
    // Publishes the window to the record thread; when the services made none, this stores null and
    // the thread has nothing to step.
    s.stepWindow.store(s.window.get());
    return s.window.get();
}

RecordTable* RecordSessions::openRecordTable(uintptr_t parent, int argument) {
    if (table_ != nullptr) {
        table_->bringForward();
        return table_.get();
    }
    RecordServices* services = recordServices();
    if (services == nullptr) return nullptr;
    table_ = services->createRecordTable(driver_, parent, argument);
    return table_.get();
}

std::unique_ptr<RecordWindow> RecordSessions::releaseWindow(int session) {
    if (!valid(session)) return nullptr;
    Session& s = sessions_[static_cast<size_t>(session)];
    // The stop comes first because stopRecordThread still calls the window, which has to be in
    // place until then. After the move the session is empty, and openRecordWindow can create a new
    // window.
    stopRecordThread(session);
    s.stepWindow.store(nullptr);
    return std::move(s.window);
}

void RecordSessions::closeRecordSessions() {
    if (RecordServices* services = recordServices()) services->closePlotViewer();
    // The threads must be gone before the windows they step are destroyed. The table is told next,
    // while its tabs still exist, and is itself released after the windows.
    stopAllThreads();
    if (table_ != nullptr) table_->closing();
    for (Session& s : sessions_) {
        // A window still busy keeps what the user set up for the next run.
        if (s.window != nullptr && s.window->busy()) s.window->saveSettings();
        s.stepWindow.store(nullptr);
        s.window.reset();
    }
    table_.reset();
}

bool RecordSessions::startRecordThread(int session) {
    if (!valid(session)) return false;
    Session& s = sessions_[static_cast<size_t>(session)];
    // A running thread counts as success; one that has finished is discarded and replaced.
    if (s.thread != nullptr && !s.thread->done()) return true;
    s.thread.reset();
    // Cleared before the start, as a stop flag left from the last run would end the new thread at
    // once.
    s.stop.store(false);
    s.stateChange.reset();
    auto thread = std::make_unique<plat::WorkerThread>();
    if (!thread->start([this, session] { return threadBody(session); })) return false;
    s.thread = std::move(thread);
    // The thread has taken its place in the loop once it signals.
    s.stateChange.wait(RecordThreadStopMs);
    return true;
}

// Does nothing for a session without a thread. An active session's window is told that it is
// stopping before the thread is woken to notice the stop flag.
void RecordSessions::stopRecordThread(int session) {
    if (!valid(session)) return;
    Session& s = sessions_[static_cast<size_t>(session)];
    if (s.thread == nullptr) return;
    s.stop.store(true);
    s.stateChange.reset();
    if (s.active.load() && s.window != nullptr) {
        if (!updateVariables.load()) s.window->onUpdVarsCheck();
        s.window->setStopping(true);
    }
    s.wake.set();
    const std::string name = "Record thread " + std::to_string(session);
    // On a timeout the thread object is kept, so stopAllThreads can still join it and
    // startRecordThread does not start a second one beside it.
    if (s.thread->stop([&s] { s.wake.set(); }, RecordThreadStopMs, 50, name.c_str()))
        s.thread.reset();
    else
        logError(RecordSessionsTag, "%s does not want to die after timeout=%ld msec", name.c_str(),
                 RecordThreadStopMs);
}

void RecordSessions::stopAllThreads() {
    for (int k = 0; k < RecordSessionCount; ++k)
        stopRecordThread(k);
    // A thread that outlived its bound still uses the session: wait for it.
    for (Session& s : sessions_)
        if (s.thread != nullptr) {
            s.thread->joinFor(-1);
            s.thread.reset();
        }
}

void RecordSessions::setActive(int session, bool active) {
    if (!valid(session)) return;
    // Stored before the wake so that the woken thread sees the new state. Setting it to false ends
    // the stepping loop once the current step returns.
    sessions_[static_cast<size_t>(session)].active.store(active);
    wake(session);
}

void RecordSessions::wake(int session) {
    if (valid(session)) sessions_[static_cast<size_t>(session)].wake.set();
}

bool RecordSessions::threadRunning(int session) const {
    if (!valid(session)) return false;
    const Session& s = sessions_[static_cast<size_t>(session)];
    return s.thread != nullptr && !s.thread->done();
}

void RecordSessions::afterDatabaseLoad() {
    for (Session& s : sessions_)
        if (s.window != nullptr) s.window->checkVariables();
    if (table_ != nullptr) table_->updateTabLabels();
}

// Reads the atomic stepWindow rather than the owning pointer, in keeping with updateTitle being
// callable from any thread.
void RecordSessions::updateTitles() {
    for (Session& s : sessions_)
        if (RecordWindow* w = s.stepWindow.load()) w->updateTitle();
}

void RecordSessions::resumeSessions() {
    for (Session& s : sessions_) {
        RecordWindow* w = s.stepWindow.load();
        if (w == nullptr || !s.active.load()) continue;
        // Set only when an active session with a window is found, so without one the shared flag
        // keeps its value.
        updateVariables.store(true);
        w->syncUpdVarsCheck();
    }
}

int RecordSessions::threadBody(int session) {
    Session& s = sessions_[static_cast<size_t>(session)];
    // Releases startRecordThread, which waits for this signal after starting the thread.
    s.stateChange.set();
    for (;;) {
        if (s.stop.load()) break;
        s.wake.wait(-1);
        // The exchange clears the request as it reads it, so one request gives exactly one pair of
        // idle calls before the loop goes back to waiting.
        if (s.idlePass.exchange(false)) {
            driver_.onIdle();
            driver_.onIdle();
            continue;
        }
        RecordServices* services = recordServices();
        // Read once for each wake: a window opened later is seen only after the next wake. With no
        // services or no window the loop below is skipped and the thread sleeps again instead of
        // spinning.
        RecordWindow* w = s.stepWindow.load();
        while (s.active.load() && !s.stop.load() && services != nullptr && w != nullptr)
            services->recordThreadStep(driver_, *w, session);
    }
    s.stateChange.set();
    return 0;
}
