// The record services the driver reaches the session windows through, the
// Sessions menu, and the parameter fields' "Add to Record" (see rec_win.h).
#include <algorithm>
#include <cstdio>

#include "comm/comhand.h"
#include "platform/gui/keys.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"

namespace {

// Windows and tables closed from their own handlers: their objects go when
// the next one is made or the services end.
struct RecRetired {
    // These lists own the objects, so clear() destroys them; it must not run while a handler of
    // one of them is still on the stack.
    std::vector<std::unique_ptr<RecordWindow>> windows;
    std::vector<std::unique_ptr<RecordTable>> tables;
    void clear() {
        windows.clear();
        tables.clear();
    }
};

RecRetired& recRetired() {
    static RecRetired retired;
    return retired;
}

// The Sessions menus of the program: the main window's and every session
// window's, refreshed together.
std::vector<plat::Menu*>& recMainSessionsMenus() {
    // The pointers are not owned. A menu must be unregistered before it is destroyed, or the next
    // refresh would use a dangling pointer.
    static std::vector<plat::Menu*> menus;
    return menus;
}

class RecWindowServices : public RecordServices {
  public:
    std::unique_ptr<RecordWindow> createRecordWindow(COMHAND& driver, int session, uintptr_t parent,
                                                     bool show) override {
        // Frees what was retired earlier, before the new window exists, so at most the objects
        // closed since the last creation pile up.
        recRetired().clear();
        auto w = std::make_unique<RecWin>(driver, session);
        // On a failed open the unique_ptr destroys the window and the caller gets null.
        if (!w->open(parent, show)) return nullptr;
        // Docking needs an open table and a session that has a menu entry; other sessions stay
        // undocked.
        if (RecordTable* t = driver.recordSessions().table(); t != nullptr && session < RecordMenuSessions)
            w->dockInTab(*t);
        return w;
    }
    std::unique_ptr<RecordTable> createRecordTable(COMHAND& driver, uintptr_t parent, int) override {
        recRetired().clear();
        auto t = std::make_unique<RecTab>(driver);
        if (!t->open(parent)) return nullptr;
        return t;
    }
    void recordThreadStep(COMHAND&, RecordWindow& window, int) override {
        if (auto* w = dynamic_cast<RecWin*>(&window)) w->session().step();
    }
    void closePlotViewer() override {
        // The thread is stopped first, so the events stay open until stopThread has returned.
        stopThread(plotViewerSlot(), ChildCloseMessage);
        closePlotViewerEvents();
    }
};

} // namespace

RecordServices& recordWindowServices() {
    static RecWindowServices services;
    return services;
}

void retireRecordWindow(std::unique_ptr<RecordWindow> window) {
    // Taking ownership without destroying lets a window retire itself and still return through its
    // own handler.
    recRetired().windows.push_back(std::move(window));
}

void retireRecordTable(std::unique_ptr<RecordTable> table) {
    recRetired().tables.push_back(std::move(table));
}

void fillRecordSessionsMenu(plat::Menu& menu, COMHAND& driver) {
    // The menu is rebuilt from empty, so it can be refreshed any number of times without doubled
    // entries.
    menu.removeAll();
    RecordSessions& sessions = driver.recordSessions();
    // Session entries use base + s and this one base + 100, so RecordMenuSessions must not exceed
    // 100 or the ids would collide.
    menu.appendItem(RecSessionsMenuBase + 100, "Sessions tab...",
                    sessions.table() != nullptr ? plat::MfChecked : 0u);
    menu.appendSeparator();
    for (int s = 0; s < RecordMenuSessions; ++s) {
        char text[160];
        const auto letter = static_cast<char>('A' + s);
        if (RecordWindow* w = sessions.window(s)) {
            // The lookup's result is ignored: a slave whose name is not found still gets its
            // entry, and snprintf cuts a long name to fit the buffer.
            std::string name;
            (void)driver.slaveName(w->slave(), name);
            std::snprintf(text, sizeof text, "Session %c, slave=%ld.%s", letter,
                          static_cast<long>(w->slave()), name.c_str());
            menu.appendItem(RecSessionsMenuBase + static_cast<unsigned>(s), text, plat::MfChecked);
        } else {
            std::snprintf(text, sizeof text, "Session %c", letter);
            menu.appendItem(RecSessionsMenuBase + static_cast<unsigned>(s), text);
        }
    }
}

void registerSessionsMenu(plat::Menu* menu) {
    // A menu registered twice is refreshed twice; unregistering removes every copy of it.
    if (menu != nullptr) recMainSessionsMenus().push_back(menu);
}

void unregisterSessionsMenu(plat::Menu* menu) {
    auto& v = recMainSessionsMenus();
    v.erase(std::remove(v.begin(), v.end(), menu), v.end());
}

void fillRecordSessionsMenus(COMHAND& driver) {
    for (plat::Menu* m : recMainSessionsMenus())
        fillRecordSessionsMenu(*m, driver);
    // Goes over all sessions, not just those with a menu entry, since each live window has its own
    // Sessions menu. A closed session gives null, which the cast passes on.
    for (int s = 0; s < RecordSessionCount; ++s)
        if (auto* w = dynamic_cast<RecWin*>(driver.recordSessions().window(s)); w != nullptr && w->alive())
            fillRecordSessionsMenu(w->sessionsMenu(), driver);
}

int onRecordSessionsMenu(COMHAND& driver, unsigned id, uintptr_t parent) {
    // The id is turned back into a session number: base + 2 opens session 2, shown as "Session C".
    if (id == RecSessionsMenuBase + 100) {
        (void)driver.openRecordTable(parent, 0);
    } else if (id >= RecSessionsMenuBase && id < RecSessionsMenuBase + RecordMenuSessions) {
        (void)driver.openRecordWindow(parent, true, static_cast<int>(id - RecSessionsMenuBase));
    } else {
        // Zero tells the caller that the id belongs to another menu; nothing was opened or
        // refreshed.
        return 0;
    }
    // Refreshed even when opening failed, so the check marks follow the sessions that really
    // exist.
    fillRecordSessionsMenus(driver);
    return 1;
}

int addVariableToRecord(COMHAND& driver, const std::string& name, int mode, uintptr_t parent) {
    // The variable goes to session 0. A failed open, or a window of another class, gives null here
    // and -1 to the caller.
    auto* w = dynamic_cast<RecWin*>(driver.openRecordWindow(parent, true, 0));
    if (w == nullptr) return -1;
    fillRecordSessionsMenus(driver);
    return w->addVariable(name, mode);
}

bool anyRecording(COMHAND& driver) {
    for (int s = 0; s < RecordSessionCount; ++s)
        if (auto* w = dynamic_cast<RecWin*>(driver.recordSessions().window(s));
            w != nullptr && w->recording())
            return true;
    return false;
}

bool recordWindowKey(plat::WindowId target, unsigned msg, plat::WParam key) {
    // False means the key was not used here.
    if (msg != plat::WmKeyDown) return false;
    if (key != plat::VkF5 && key != plat::VkUp && key != plat::VkDown) return false;
    // Climbs from the window that got the key through its parents, so a key typed in a field
    // reaches the nearest record window around it.
    for (plat::Window* w = plat::findWindow(target); w != nullptr; w = w->parent())
        if (auto* rec = dynamic_cast<RecWin*>(w)) {
            // F5 is always used up by the window, while for the arrows moveFieldFocus decides;
            // Down moves by 1 and Up by -1.
            if (key != plat::VkF5) return rec->moveFieldFocus(target, key == plat::VkDown ? 1 : -1);
            rec->onStart();
            return true;
        }
    return false;
}
