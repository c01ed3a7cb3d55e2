// Every command of the main window's menu bar does something on the demo:
// each item, by the id the built menu carries (popups walked depth first), is
// sent to the main window, and the test waits for a window that opens, shows
// or hides, a message box or file dialog, a modal dialog (cancelled here), a
// new line in the message pane or the command line, a changed check or grey
// state of the menu, a changed state or focus of the main window, a tool
// program started (the stand-in, which logs its start), a request that writes
// to or runs something on the controller, or the database loaded again. An
// item that does none of these is a dead entry of the menu. Greyed items are
// skipped: they say they do nothing.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/ui/base_simu_win.h"
#include "comm/frames.h"
#include "comm/ui/my_xnr.h"
#include "comm/xnr_database.h"
#include "demo_fixture.h"
#include "kestra/command_line_window.h"
#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"
#include "tests/tools/standin_client.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/ui/text_window.h"

using namespace kestratest;

namespace {

// Window ids are handed out in order; every window of one run lies below this
// distance from the main window's.
constexpr plat::WindowId WalkWindowIdSpan = 100000;
// How long an item has to show its effect on the walk; only an item without
// one waits it out. Such an item is tried once more after the walk, with the
// tests' whole deadline, so that a slow answer on a loaded machine is seen.
constexpr int WalkEffectWaitMs = 5000;
constexpr int WalkModalPollMs = 10;

struct WalkItem {
    unsigned id;
    std::string path; // "/&Com/&Open Communication"
    unsigned flags;
};

void collectItems(const plat::Menu& m, const std::string& prefix, std::vector<WalkItem>& out) {
    for (int pos = 0; pos < m.itemCount(); ++pos) {
        const unsigned flags = m.itemFlags(pos);
        if ((flags & plat::MfSeparator) != 0) continue;
        const std::string path = prefix + "/" + m.itemText(pos);
        if ((flags & plat::MfPopup) != 0) {
            if (const plat::Menu* sub = m.subMenu(pos); sub != nullptr) collectItems(*sub, path, out);
            continue;
        }
        out.push_back({m.itemId(pos), path, flags});
    }
}

bool enabled(const WalkItem& item) {
    return (item.flags & (plat::MfGrayed | plat::MfDisabled)) == 0;
}

// The menu's items in its order, but those that end what the others need
// (the link: "Close Communication"; the program: an exit) last.
std::vector<WalkItem> walkOrder(const plat::Menu& bar) {
    std::vector<WalkItem> items;
    collectItems(bar, "", items);
    const auto endsSomething = [](const WalkItem& item) {
        std::string text = item.path.substr(item.path.rfind('/') + 1);
        std::erase(text, '&');
        return text.rfind("Close", 0) == 0 || text.rfind("Exit", 0) == 0;
    };
    std::stable_partition(items.begin(), items.end(), [&](const WalkItem& i) { return !endsSomething(i); });
    return items;
}

std::string textOf(const TextLines& lines) {
    std::string out;
    for (int k = 0; k < lines.lineCount(); ++k)
        out += lines.lineText(k) + "\n";
    return out;
}

// What a user could see of the program, as far as a menu item may change it.
struct Seen {
    std::map<plat::WindowId, bool> topLevel; // live top-level windows: shown or not
    std::set<plat::WindowId> shownChildren;
    std::vector<WalkItem> menu;
    std::string pane, commandLine;
    size_t boxes = 0, fileDialogs = 0;
    int modals = 0, started = 0;
    long requests = 0; // requests that act on the controller
    std::vector<int> mainState;
    plat::WindowId focus = 0;
    const void* database = nullptr; // compared, never read: a reload makes a new one
};

bool isTopLevel(const plat::Window& w) {
    return w.parent() == nullptr || (w.widget() != nullptr && w.widget()->isWindow());
}

class MenuWalkTest : public DemoFixture {
  protected:
    void SetUp() override {
        DemoFixture::SetUp();
        if (HasFatalFailure()) return;
        // The tool programs and the plot viewer are the stand-in, which logs its start.
        toolLog_ = tmp.file("tools.log");
        const std::string tools = tmp.file("tools");
        std::filesystem::create_directories(tools);
        for (const char* name : {"wintvo", "glintor", "tonmap", "grafvue"})
            std::filesystem::create_symlink(test::standinPath(), tools + "/" + name);
        std::ofstream(tmp.file("machine.ini"), std::ios::app)
            << "TVO_PATH=" << tools << "\n"
            << PlotViewerSetting << "=" << tools << "/grafvue\n";
        ::setenv("STANDIN_OPTIONS", ("--log " + toolLog_ + " --receive --exit-after 60000").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("STANDIN_OPTIONS");
        DemoFixture::TearDown();
    }

    Seen look(mywindow& w) const {
        Seen s;
        const plat::WindowId first = w.id();
        for (plat::WindowId id = first; id < first + WalkWindowIdSpan; ++id) {
            const plat::Window* x = plat::findWindow(id);
            if (x == nullptr) continue;
            if (isTopLevel(*x))
                s.topLevel[id] = x->isVisible();
            else if (x->isVisible())
                s.shownChildren.insert(id);
        }
        if (const plat::Menu* bar = plat::menuBar(w); bar != nullptr) collectItems(*bar, "", s.menu);
        if (w.editor != nullptr) s.pane = textOf(w.editor->pane()->lines().lines());
        if (w.commandLine != nullptr) s.commandLine = textOf(w.commandLine->lines());
        s.boxes = prompt.boxes().size();
        s.fileDialogs = prompt.fileRequests().size();
        s.modals = modals_;
        s.started = test::countLines(toolLog_, "start ");
        s.requests = controllerRequests();
        for (const auto& [id, shown] : s.topLevel)
            if (const plat::Window* x = plat::findWindow(id); x != nullptr && x->hasFocus()) s.focus = id;
        for (plat::WindowId id : s.shownChildren)
            if (const plat::Window* x = plat::findWindow(id); x != nullptr && x->hasFocus()) s.focus = id;
        if (const myXNR* net = app_->network(); net != nullptr)
            net->withDatabase([&s](const XnrDataBase* db) { s.database = db; });
        const plat::Rect r = w.windowRect();
        s.mainState = {r.left,
                       r.top,
                       r.right,
                       r.bottom,
                       plat::menuBarHeight(w),
                       static_cast<int>(w.modeFlags),
                       w.varTableNumber,
                       w.menuBarShown,
                       w.toolBarShown,
                       w.statusBarShown,
                       w.pageChoice};
        for (const auto& entry : mywindow::toolBarEntries())
            s.mainState.push_back(w.toolBar.isChecked(entry[0]) ? 1 : 0);
        return s;
    }

    // The first kind of change between two looks, or "" for none.
    static std::string changeBetween(const Seen& a, const Seen& b) {
        if (a.topLevel != b.topLevel) return "a top-level window opened, closed, showed or hid";
        if (a.shownChildren != b.shownChildren) return "a child window showed or hid";
        if (a.boxes != b.boxes) return "a message box";
        if (a.fileDialogs != b.fileDialogs) return "a file dialog";
        if (a.modals != b.modals) return "a modal dialog";
        if (a.pane != b.pane) return "a line in the message pane";
        if (a.commandLine != b.commandLine) return "a line in the command line";
        if (a.started != b.started) return "a program started";
        if (a.requests != b.requests) return "a request to the controller";
        if (a.mainState != b.mainState) return "the main window's state";
        if (a.focus != b.focus) return "the focus moved";
        if (a.database != b.database) return "the database was loaded again";
        if (a.menu.size() != b.menu.size()) return "the menu's items";
        for (size_t k = 0; k < a.menu.size(); ++k)
            if (a.menu[k].id != b.menu[k].id || a.menu[k].flags != b.menu[k].flags ||
                a.menu[k].path != b.menu[k].path)
                return "the menu's check or grey state";
        return "";
    }

    // Cancels every modal run of the program's windows as it comes up.
    void watchModals(mywindow& w) {
        QObject::connect(&modalTimer_, &QTimer::timeout, [this, first = w.id()] {
            for (plat::WindowId id = first; id < first + WalkWindowIdSpan; ++id)
                if (plat::Window* x = plat::findWindow(id); x != nullptr && x->inModal()) {
                    ++modals_;
                    x->endModal(plat::IdCancel);
                }
        });
        modalTimer_.start(WalkModalPollMs);
    }

    // Closes the top-level windows that were not there before.
    static void closeNewWindows(const Seen& before, const Seen& after) {
        std::vector<plat::WindowId> opened;
        for (const auto& [id, shown] : after.topLevel)
            if (shown && before.topLevel.count(id) == 0) opened.push_back(id);
        for (plat::WindowId id : opened)
            plat::postMessage(id, plat::WmClose, 0, 0);
        (void)plat::processEventsUntil(
            [&] {
                for (plat::WindowId id : opened)
                    if (const plat::Window* x = plat::findWindow(id); x != nullptr && x->isVisible())
                        return false;
                return true;
            },
            kestratest::WaitMs);
    }

    // Sends the item's id as the menu does; the kind of change it made, or
    // "" when there was none. The windows it opened are closed again.
    std::string runItem(mywindow& w, const WalkItem& item, int waitMs) {
        // The focus starts on the main window each time: where an item moves
        // it is its effect, not the late answer to an earlier one.
        w.setFocus();
        (void)plat::processEventsUntil([&] { return w.hasFocus(); }, kestratest::WaitMs);
        const Seen before = look(w);
        w.sendMessage(plat::WmCommand, item.id, 0);
        std::string change;
        (void)plat::processEventsUntil(
            [&] {
                change = changeBetween(before, look(w));
                return !change.empty();
            },
            waitMs);
        closeNewWindows(before, look(w));
        return change;
    }

    // The requests simctl logged so far that write to or run something on
    // the controller (the polls only read); the log is read on from where
    // the last call stopped.
    long controllerRequests() const {
        std::ifstream in(tmp.file("frames.log"));
        in.seekg(framesRead_);
        for (std::string line; std::getline(in, line) && !in.eof();) {
            framesRead_ += static_cast<std::streamoff>(line.size() + 1);
            unsigned length = 0, slave = 0, command = 0, start = 0;
            if (std::sscanf(line.c_str(), "R %x %x %x %x", &start, &length, &slave, &command) != 4) continue;
            command &= ~unsigned{ExtendedCommandOffset};
            if ((command >= CmdWrite && command <= CmdRun) || command == CmdWriteBlock ||
                command == CmdWrite64)
                ++writes_;
        }
        return writes_;
    }

    std::string toolLog_;
    mutable std::streamoff framesRead_ = 0;
    mutable long writes_ = 0;
    myapp* app_ = nullptr;
    QTimer modalTimer_;
    int modals_ = 0;
};

} // namespace

TEST_F(MenuWalkTest, EveryMenuItemDoesSomething) {
    myapp app("kestra", demoCommandLine());
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, kestratest::WaitMs));
    app_ = &app;
    mywindow* w = app.mainFrame();
    ASSERT_NE(plat::menuBar(*w), nullptr);
    const std::vector<WalkItem> items = walkOrder(*plat::menuBar(*w));
    ASSERT_GT(items.size(), 50u);
    watchModals(*w);
    std::set<std::string> done;
    std::vector<WalkItem> idle;
    const auto walk = [&](const std::vector<WalkItem>& list) {
        for (const WalkItem& item : list)
            if (enabled(item) && done.insert(item.path).second && runItem(*w, item, WalkEffectWaitMs).empty())
                idle.push_back(item);
    };
    walk(items);
    // What the walk enabled ("Open Communication" once the link was closed).
    walk(walkOrder(*plat::menuBar(*w)));
    // An item that chooses what is already in force (the shown page, the
    // display precision) has nothing to change on the first pass; the walk
    // has since chosen the other, and each item without an effect is tried
    // once more.
    for (const WalkItem& item : idle) {
        SCOPED_TRACE(item.path + " (" + std::to_string(item.id) + ")");
        EXPECT_NE(runItem(*w, item, kestratest::WaitMs), "") << "the item does nothing";
    }
    modalTimer_.stop();
    EXPECT_EQ(closeApp(app), 0);
}
