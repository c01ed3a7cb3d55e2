// F1 as the user presses it in KESTRA on the demo: the key goes to a control
// of a window, and the help view opens on the help of that window: the main
// window's contents page, the commutation window's own page, and the topics
// of the filter window and of a block's property window on the main page,
// each shown at its topic's heading.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "algo/ui/base_simu_win.h"
#include "kestra_app_support.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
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
    w->sendMessage(plat::WmCommand, 40029, 0); // "Dcbl"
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
