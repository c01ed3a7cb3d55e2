// F1 as the user presses it in KESTRA on the demo: the key goes to a control
// of a window, and the help view opens on the help of that window: the main
// window's contents page, the commutation window's own page, and the topics
// of the filter window and of a block's property window on the main page,
// each shown at its topic's heading.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "algo/ui/base_simu_win.h"
#include "kestra/command_line_window.h"
#include "kestra/main_window_command_ids.h"
#include "kestra_app_support.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/scope_services.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/filter_wnd.h"

using namespace kestratest;

namespace {

// The anchor of the heading the shipped page `page` is shown at for `topic`
// ("" for the page from its top).
std::string helpKeysAnchor(const std::string& page, const std::string& topic) {
    if (topic.empty()) return "";
    const std::string path = std::string(KESTRA_HELP_DIR) + "/" + page;
    std::string text;
    if (!plat::readWholeFile(path, text, size_t{1} << 24)) return "(unreadable " + path + ")";
    const HelpTopicFound found = findHelpTopic(text, path, topic);
    const size_t hash = found.target.find('#');
    return hash == std::string::npos ? "" : found.target.substr(hash + 1);
}

// A visible window inside `top`: ids are handed out in order, so its windows
// follow it.
plat::Window* helpKeysChildOf(plat::Window& top) {
    for (plat::WindowId id = top.id() + 1; id < top.id() + 100000; ++id)
        if (plat::Window* c = plat::findWindow(id); c != nullptr && c->parent() == &top && c->isVisible())
            return c;
    return nullptr;
}

// The visible windows without a parent, by id.
std::set<plat::WindowId> helpKeysTopWindows(const plat::Window& main) {
    std::set<plat::WindowId> out;
    for (plat::WindowId id = main.id(); id < main.id() + 100000; ++id)
        if (plat::Window* c = plat::findWindow(id); c != nullptr && c->parent() == nullptr && c->isVisible())
            out.insert(id);
    return out;
}

// The first block of the diagram whose type has a topic on the main page.
VOBJEL* helpKeysBlock(BaseSimuWin& editor) {
    for (size_t k = 0; k < editor.diagram().size(); ++k)
        if (VOBJEL* e = editor.diagram().at(k); offeredInAddMenu(e->type)) return e;
    return nullptr;
}

class HelpKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The offscreen screen is smaller than the main window's minimum size.
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        db = copyDemoDb(tmp.path(), {});
        sim = std::make_unique<SimctlProcess>(std::vector<std::string>{"--db", db});
        ASSERT_FALSE(sim->pty().empty());
        writeSettings(tmp.path(), db, sim->pty());
        // The shipped pages are the current directory's help folder.
        std::filesystem::create_directory_symlink(KESTRA_HELP_DIR, tmp.file("help"));
        cwdWas_ = std::filesystem::current_path();
        std::filesystem::current_path(tmp.path());
    }
    void TearDown() override {
        if (!cwdWas_.empty()) std::filesystem::current_path(cwdWas_);
        plat::setScreenRects(std::nullopt);
    }

    // F1 in a control of `window` (in the window itself when it has none):
    // the page the help view then shows.
    static std::string pressF1In(mywindow& main, plat::Window& window) {
        if (MYHTML* old = main.helpView()) old->sendMessage(plat::WmClose);
        plat::Window* target = helpKeysChildOf(window);
        if (target == nullptr) target = &window;
        target->setFocus();
        QTest::keyClick(target->widget(), Qt::Key_F1);
        MYHTML* view = main.helpView();
        if (view == nullptr || !view->alive()) return "(no help view)";
        return std::filesystem::path(view->currentPath()).filename().string();
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;

  private:
    std::filesystem::path cwdWas_;
};

} // namespace

TEST_F(HelpKeysTest, F1OpensTheHelpOfTheWindowItIsPressedIn) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    ASSERT_NE(w->editor, nullptr);
    w->sendMessage(plat::WmCommand, CmdDcbl, 0); // "Dcbl"
    w->openFilterWindow(0);
    VOBJEL* block = helpKeysBlock(*w->editor);
    ASSERT_NE(block, nullptr) << "the demo's diagram has no block";
    block->OpenProperties(PropertyWindowClass);
    const struct {
        const char* what;
        plat::Window* window;
        const char* page;
        std::string topic;
    } cases[] = {
        {"main window", w, HelpMainPage, ""},
        {"commutation window", w->dcblWindow.get(), HelpCommutationPage, ""},
        {"filter window", w->filterWindow(0), HelpMainPage, HelpTopicBiquad},
        {"property window", dynamic_cast<plat::Window*>(block->propertyWindow()), HelpMainPage,
         blockTypeHelpTopic(block->type)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.window, nullptr);
        plat::Window* child = helpKeysChildOf(*c.window);
        ASSERT_NE(child, nullptr);
        const std::string anchor = helpKeysAnchor(c.page, c.topic);
        EXPECT_EQ(anchor.empty(), c.topic.empty()) << anchor;
        // Each press meets no view, so none keeps the page of the one before.
        if (MYHTML* old = w->helpView()) old->sendMessage(plat::WmClose);
        child->setFocus();
        QTest::keyClick(child->widget(), Qt::Key_F1);
        MYHTML* view = w->helpView();
        ASSERT_TRUE(view != nullptr && view->alive());
        EXPECT_EQ(std::filesystem::path(view->currentPath()).filename().string(), c.page);
        EXPECT_EQ(view->htmlView().currentAnchor(), anchor);
        for (const auto& box : prompt.boxes())
            ADD_FAILURE() << "message box \"" << box.caption << "\": " << box.text;
        prompt.clear();
    }
    EXPECT_EQ(closeApp(app), 0);
}

// Every window the menus open, and the docked ones, with F1 pressed in it:
// the windows with a page of their own open it, the others the contents.
TEST_F(HelpKeysTest, F1InEveryWindowOfTheMenusOpensItsPage) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    const struct {
        const char* what;
        plat::Window* window;
        const char* page;
    } docked[] = {
        {"scope", w->scope, HelpScopePage},
        {"algorithm editor", w->editor, HelpEditorPage},
        {"message window", w->commandLine, HelpCommandLinePage},
    };
    for (const auto& c : docked) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.window, nullptr);
        EXPECT_EQ(pressF1In(*w, *c.window), c.page);
    }
    const struct {
        const char* what;
        unsigned command;
        const char* page;
    } opened[] = {
        {"Boot > MDP", 2264, HelpLoadersPage},
        {"Boot > KSL", 40093, HelpLoadersPage},
        {"Boot > ALTERA", 2265, HelpLoadersPage},
        {"Boot > Auto load programs", 40092, HelpLoadersPage},
        {"Tools > Record (Data collection)", 40007, HelpScopePage},
        {"Tools > X-Y Scope", 2288, HelpScopePage},
        {"Boot > Tables", 2266, HelpMainPage},
        {"View > States window", 40026, HelpMainPage},
        {"View > Tasks window", 40027, HelpMainPage},
        {"Configuration > Dcbl", 40029, HelpCommutationPage},
    };
    for (const auto& c : opened) {
        SCOPED_TRACE(c.what);
        const std::set<plat::WindowId> before = helpKeysTopWindows(*w);
        w->sendMessage(plat::WmCommand, c.command, 0);
        plat::processEvents();
        plat::Window* window = nullptr;
        for (plat::WindowId id : helpKeysTopWindows(*w))
            if (before.count(id) == 0 && id != (w->helpView() ? w->helpView()->id() : 0)) {
                window = plat::findWindow(id);
                break;
            }
        ASSERT_NE(window, nullptr) << "no window opened";
        EXPECT_EQ(pressF1In(*w, *window), c.page);
        prompt.clear();
    }
    EXPECT_EQ(closeApp(app), 0);
}
