#pragma once
// The driver's nine record sessions: each has a record window (made by the
// scope and data recording library), a thread that runs that library's record
// step while the session is active, and the events that wake it. The record
// table is the tab window that can hold the session windows.
//
// The driver cannot see the recording windows: it reaches them through the
// interfaces below, which the program registers at start-up
// (setRecordServices). Without registered services no window opens and the
// callers say so.
//
// GUI thread, except the record threads (which call recordThreadStep) and the
// shared update-variables flag (atomic).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/event.h"
#include "platform/sys/worker_thread.h"

class COMHAND;
class RecordTable;

constexpr int RecordSessionCount = 9;
constexpr int RecordMenuSessions = 8; // the Sessions menu and the window close list
constexpr long RecordThreadStopMs = 5000;
constexpr int RecordSamples = 50000;
constexpr int RecordRateDivider = 20;

// The record window of one session, as the driver and the printl interpreter use it.
class RecordWindow {
  public:
    virtual ~RecordWindow() = default;
    // The id the printl interpreter matches against a line's slave.
    virtual int recordId() const = 0;
    virtual int slave() const = 0;
    virtual bool busy() const = 0;
    virtual void setStopping(bool on) = 0;
    // 2 while recording; else 0 when the last recording was saved, 3 when not.
    virtual int getRecordStatus(long& count) = 0;
    // The "Upd vars" check box follows / sets the driver's shared flag.
    // syncUpdVarsCheck and updateTitle may come from any thread: they only queue.
    virtual void syncUpdVarsCheck() = 0;
    virtual void onUpdVarsCheck() = 0;
    virtual void requestStop() = 0;
    virtual void saveSettings() = 0;
    // 0, or nonzero with the reason in `error`.
    virtual int startRecord(const std::vector<std::string>& names, int rate, int samples,
                            const std::string& file, std::string& error, int appendMode) = 0;
    virtual void checkVariables() = 0;
    virtual void updateTitle() = 0;
    virtual void dockInTab(RecordTable& table) = 0;
    virtual void bringForward() = 0;
};

class RecordTable {
  public:
    virtual ~RecordTable() = default;
    virtual void updateTabLabels() = 0;
    virtual void bringForward() = 0;
    // The sessions close with the program: the table keeps its tabs as they
    // are before the session windows go.
    virtual void closing() {}
};

// What the scope and data recording library gives the driver.
class RecordServices {
  public:
    virtual ~RecordServices() = default;
    // Null when the window cannot be made (the service has said why).
    // parent: a window id, 0 for none.
    virtual std::unique_ptr<RecordWindow> createRecordWindow(COMHAND& driver, int session, uintptr_t parent,
                                                             bool show) = 0;
    virtual std::unique_ptr<RecordTable> createRecordTable(COMHAND& driver, uintptr_t parent,
                                                           int argument) = 0;
    // One step of the session's recording; record thread.
    virtual void recordThreadStep(COMHAND& driver, RecordWindow& window, int session) = 0;
    // Asks the plot viewer to close and closes its two named events.
    virtual void closePlotViewer() = 0;
};

// The program registers its services once at start-up (null: none).
void setRecordServices(RecordServices* services);
RecordServices* recordServices();

class RecordSessions {
  public:
    explicit RecordSessions(COMHAND& driver) : driver_(driver) {}
    ~RecordSessions();
    RecordSessions(const RecordSessions&) = delete;
    RecordSessions& operator=(const RecordSessions&) = delete;

    // The window of the session whose record id equals `id`, or null.
    RecordWindow* findRecordWindow(int id) const;
    RecordWindow* window(int session) const;
    RecordTable* table() const { return table_.get(); }
    // Creates the session's window once; an existing one joins the open
    // record table or comes forward. Null when it cannot be made.
    RecordWindow* openRecordWindow(uintptr_t parent, bool show, int session);
    RecordTable* openRecordTable(uintptr_t parent, int argument);
    // The window or table the user closed leaves the sessions (its thread
    // stopped first); the caller disposes of it.
    std::unique_ptr<RecordWindow> releaseWindow(int session);
    std::unique_ptr<RecordTable> releaseTable() { return std::move(table_); }
    // Plot viewer closed, threads stopped, the windows (a busy one saves its
    // settings first) and the table destroyed.
    void closeRecordSessions();

    // The session's thread: started at most once; stopped within 5000 ms.
    bool startRecordThread(int session);
    void stopRecordThread(int session);
    void stopAllThreads();
    // The recording side marks a session active and wakes its thread.
    void setActive(int session, bool active);
    void wake(int session);
    bool threadRunning(int session) const;
    // After a database load: every window re-checks its variables and the
    // table relabels its tabs.
    void afterDatabaseLoad();
    // After the link opened or closed: the window titles.
    void updateTitles();
    // The driver resumes: every running session records with updated
    // variables, its check box ticked.
    void resumeSessions();

    std::atomic<bool> updateVariables{false};

  private:
    struct Session {
        std::unique_ptr<plat::WorkerThread> thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> active{false};
        plat::Event stateChange{false};
        plat::Event wake{false};
        std::atomic<bool> idlePass{false}; // the second wake: two idle passes of the driver
        std::unique_ptr<RecordWindow> window;
        std::atomic<RecordWindow*> stepWindow{nullptr}; // what the thread sees of `window`
    };
    int threadBody(int session);
    static bool valid(int session) { return session >= 0 && session < RecordSessionCount; }

    COMHAND& driver_;
    std::array<Session, RecordSessionCount> sessions_;
    std::unique_ptr<RecordTable> table_;
};
