// The shipped help pages against what the program asks of them: every page
// the program opens exists; every topic it looks up (the fixed ones and the
// display name of every block type the editor offers) is found by the
// program's own search and lands on the heading of that topic; every link of
// every page leads to an existing page and anchor; the contents page reaches
// every page.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"

namespace {

namespace fs = std::filesystem;

const fs::path HelpDir = KESTRA_HELP_DIR;

struct Page {
    std::string text;
    std::set<std::string> anchors;  // name="..." and id="..."
    std::vector<std::string> links; // href="..."
};

std::vector<std::string> allMatches(const std::string& text, const std::regex& re) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

std::map<std::string, Page> readPages() {
    static const std::regex anchorRe(R"re(\b(?:name|id)\s*=\s*"([^"]*)")re", std::regex::icase);
    static const std::regex linkRe(R"re(\bhref\s*=\s*"([^"]*)")re", std::regex::icase);
    std::map<std::string, Page> pages;
    for (const auto& entry : fs::directory_iterator(HelpDir)) {
        if (entry.path().extension() != ".htm") continue;
        Page p;
        EXPECT_TRUE(plat::readWholeFile(entry.path().string(), p.text, size_t{1} << 24)) << entry.path();
        for (const std::string& a : allMatches(p.text, anchorRe))
            EXPECT_TRUE(p.anchors.insert(a).second)
                << entry.path().filename() << ": anchor " << a << " twice";
        p.links = allMatches(p.text, linkRe);
        pages[entry.path().filename().string()] = std::move(p);
    }
    return pages;
}

// The topics the program looks up in the main page.
std::vector<std::string> mainPageTopics() {
    std::vector<std::string> topics(HelpMainPageTopics.begin(), HelpMainPageTopics.end());
    for (int t = 0; t < BlockTypeCount; ++t)
        if (offeredInAddMenu(t)) topics.push_back(blockTypeHelpTopic(t));
    return topics;
}

// The text of the heading that anchor `anchor` opens, tags removed.
std::string headingAt(const std::string& text, const std::string& anchor) {
    const size_t at = text.find("name=\"" + anchor + "\"");
    if (at == std::string::npos) return {};
    const size_t end = text.find("</h", at);
    if (end == std::string::npos) return {};
    return std::regex_replace(text.substr(at, end - at), std::regex("^[^>]*>|<[^>]*>"), "");
}

} // namespace

TEST(HelpPages, EveryPageAndTopicTheProgramAsksForIsThere) {
    const std::map<std::string, Page> pages = readPages();
    for (const char* name : HelpPages)
        EXPECT_TRUE(pages.count(name) == 1) << name << " is not in " << HelpDir;
    ASSERT_TRUE(pages.count(HelpMainPage) == 1);
    const Page& main = pages.at(HelpMainPage);
    const std::string path = "/help/" + std::string(HelpMainPage);
    const std::vector<std::string> topics = mainPageTopics();
    ASSERT_GT(topics.size(), 50u);
    for (const std::string& topic : topics) {
        SCOPED_TRACE("topic \"" + topic + "\"");
        const HelpTopicFound found = findHelpTopic(main.text, path, topic);
        ASSERT_EQ(found.result, HelpShown) << found.pane;
        const std::string anchor = found.target.substr(found.target.find('#') + 1);
        ASSERT_TRUE(main.anchors.count(anchor) == 1) << "no anchor " << anchor;
        // The search stops at the first occurrence: it must be this topic's
        // own entry, not a longer name or a text that contains it.
        const std::string heading = headingAt(main.text, anchor);
        const std::string name = topic.substr(0, topic.find_last_not_of(' ') + 1);
        EXPECT_EQ(heading.compare(0, name.size(), name), 0) << "lands on \"" << heading << "\"";
        const std::string rest = heading.substr(std::min(name.size(), heading.size()));
        EXPECT_TRUE(rest.empty() || rest[0] == ',' || rest[0] == ' ' || rest[0] == '\t')
            << "lands on \"" << heading << "\"";
    }
}

TEST(HelpPages, EveryLinkLeadsToAPageAndAnchorAndTheContentsReachEveryPage) {
    const std::map<std::string, Page> pages = readPages();
    ASSERT_GE(pages.size(), HelpPages.size());
    std::map<std::string, std::set<std::string>> linksFrom;
    for (const auto& [name, page] : pages) {
        for (const std::string& link : page.links) {
            SCOPED_TRACE(name + ": " + link);
            ASSERT_FALSE(link.empty());
            EXPECT_EQ(link.find("://"), std::string::npos) << "the pages are read offline";
            const size_t hash = link.find('#');
            const std::string file = hash == 0 ? name : link.substr(0, hash);
            ASSERT_TRUE(pages.count(file) == 1) << "no page " << file;
            linksFrom[name].insert(file);
            if (hash != std::string::npos) {
                EXPECT_TRUE(pages.at(file).anchors.count(link.substr(hash + 1)) == 1) << "no anchor";
            }
        }
    }
    for (const auto& [name, page] : pages) {
        if (name == HelpMainPage) continue;
        EXPECT_TRUE(linksFrom[HelpMainPage].count(name) == 1) << "the contents do not link " << name;
        EXPECT_TRUE(linksFrom[name].count(HelpMainPage) == 1) << name << " has no way back to the contents";
    }
}

// The program's own viewer on the shipped main page: the contents first,
// then a block type's topic shown at its heading (the one view reused).
TEST(HelpPages, TheViewerShowsTheMainPageAndATopicsHeading) {
    std::unique_ptr<MYHTML> slot;
    const std::string page = (HelpDir / HelpMainPage).string();
    MYHTML* view = openHelpView(slot, page, true);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->currentPath(), page);
    EXPECT_EQ(view->htmlView().navigationCount(), 1);
    EXPECT_EQ(view->htmlView().currentAnchor(), "");
    ASSERT_EQ(openHelpView(slot, page, false), view);
    EXPECT_EQ(view->findTopic(HelpTopicBiquad), HelpShown);
    EXPECT_EQ(view->statusBar().text(1), "");
    const std::string anchor = view->htmlView().currentAnchor();
    EXPECT_EQ(anchor.rfind("_Toc", 0), 0u) << anchor;
    plat::processEvents();
    EXPECT_TRUE(view->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/help_view_biquad.png"));
}

// A page in the current directory's "help" folder is taken first (a machine's
// own pages); else the one in the program's data directory, which is also
// the path a failure names.
TEST(HelpPages, PageLookupPrefersTheCurrentDirectoryThenTheDataDirectory) {
    const fs::path root = fs::path(KESTRA_TEST_OUTPUT_DIR) / "help_lookup";
    fs::remove_all(root);
    fs::create_directories(root / "cwd" / "help");
    fs::create_directories(root / "data" / "help");
    const std::string cwd = (root / "cwd").string();
    const std::string data = (root / "data").string();
    ASSERT_TRUE(plat::writeFileAtomic(cwd + "/help/local.htm", "x"));
    ASSERT_TRUE(plat::writeFileAtomic(cwd + "/help/both.htm", "x"));
    ASSERT_TRUE(plat::writeFileAtomic(data + "/help/both.htm", "x"));
    ASSERT_TRUE(plat::writeFileAtomic(data + "/help/shipped.htm", "x"));
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"local.htm", cwd + "/help/local.htm"},      {"both.htm", cwd + "/help/both.htm"},
        {"shipped.htm", data + "/help/shipped.htm"}, {"missing.htm", data + "/help/missing.htm"},
        {"/abs/page.htm", "/abs/page.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpFilePath(c.name, cwd, data), c.path) << c.name;
    EXPECT_EQ(helpFilePath("missing.htm", cwd), cwd + "/help/missing.htm");
    fs::remove_all(root);
}
