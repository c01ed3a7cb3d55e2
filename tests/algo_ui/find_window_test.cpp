// The editor's find window and the diagram search through it.
#include "editor_fixture.h"

#include "algo/core/diagram_search.h"
#include "algo/ui/find_dlg.h"
#include "algo/ui/group_win.h"

namespace {

class FindWindowTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        if (HasFatalFailure()) return;
        editor->context().compile.axis = &axis_;
        lastFindText().clear();
    }
    static std::vector<std::string> findWindowRows(KesVarList& f, const std::string& typed) {
        f.setText("");
        for (char c : typed)
            f.onKey(static_cast<unsigned char>(c), false, false);
        std::vector<std::string> rows;
        ListCol* list = f.listWindow();
        if (list == nullptr || !list->isVisible()) return rows;
        for (int i = 0; i < list->count(); ++i) {
            std::string r;
            list->getRow(i, r);
            rows.push_back(r);
        }
        return rows;
    }
    static std::string innerPaneLine(BaseSimuWin& w, int k) {
        std::string t = w.pane()->lines().lines().lineText(k);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n'))
            t.pop_back();
        return t;
    }

    OneAxisContext axis_;
};

} // namespace

TEST_F(FindWindowTest, CtrlFTwiceSearchIntoASubBlockNamesListAndLastText) {
    // Ctrl+F opens one find window; again it only beeps and brings it up.
    typeChar(6);
    DlgFind* find = editor->findWindow();
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->text(), "Find");
    EXPECT_TRUE(find->isVisible());
    const int beeps = prompt.beeps();
    typeChar(6);
    EXPECT_EQ(editor->findWindow(), find);
    EXPECT_EQ(prompt.beeps(), beeps + 1);
    EXPECT_TRUE(find->isVisible());

    // A name found only inside a sub-block: the hit in the sub-block's pane,
    // one summary line outside, linked to the sub-block.
    place(TypeGain, 400, 100)->setOutputName(0, "other");
    auto* g = static_cast<VGROUP*>(place(TypeGroup, 100, 100));
    ASSERT_NE(g, nullptr);
    std::unique_ptr<VOBJEL> inner = createElement(TypeGain, &g->inside(), 60, 60);
    inner->setOutputName(0, "zeta");
    VOBJEL* innerGain = inner.get();
    ASSERT_TRUE(g->inside().append(inner));
    KesVarList* field = find->nameField();
    ASSERT_NE(field, nullptr);
    field->setText("zeta");
    find->sendMessage(plat::WmCommand, findid::Go, 0);
    EXPECT_EQ(lastFindText(), "zeta");
    // A cleared pane keeps an empty first line.
    EXPECT_EQ(paneLine(0), "");
    EXPECT_EQ(paneLine(1), "Search for 'zeta'");
    EXPECT_EQ(paneLine(2),
              " Subblock " + std::string(g->labelText()) + ":,  1 occurrence(s) found inside ...");
    EXPECT_EQ(paneLine(3), "Total occurrence(s) found:  1");
    EXPECT_EQ(g->selectState, SelFound);
    EXPECT_EQ(innerGain->selectState, SelFound);
    auto* win = static_cast<GroupWin*>(g->window());
    ASSERT_NE(win, nullptr);
    ASSERT_NE(win->pane(), nullptr);
    EXPECT_EQ(innerPaneLine(*win, 1), "Search for 'zeta'");
    EXPECT_EQ(innerPaneLine(*win, 2), " Multiplier, output 0");
    EXPECT_EQ(innerPaneLine(*win, 3), "Total occurrence(s) found:  1");
    EXPECT_FALSE(win->shown());
    // Choosing the summary line opens the sub-block.
    KesMsgWindow& text = editor->pane()->lines();
    text.scrollToLine(2);
    text.followLink();
    EXPECT_TRUE(win->shown());
    EXPECT_EQ(g->selectState, SelFound);

    // Enter in the field searches too; nothing found lists the count 0.
    field->setText("nothing");
    find->sendMessage(findid::Field, 0, 0);
    EXPECT_EQ(paneLine(1), "Search for 'nothing'");
    EXPECT_EQ(paneLine(2), "Total occurrence(s) found:  0");
    EXPECT_EQ(g->selectState, SelNormal);

    // The list: axis prefix + typed text, in the name list's order.
    EXPECT_TRUE(findWindowRows(*field, "z").empty()); // no names before a compile
    for (const char* n : {"ax1_a", "ax1_zb", "ax1_zc", "ax2_zd", "zz"}) {
        VariableRecord r;
        r.name = n;
        editor->context().compile.variableTable.push_back(r);
    }
    EXPECT_EQ(findWindowRows(*field, "z"), (std::vector<std::string>{"ax1_zb", "ax1_zc"}));
    EXPECT_EQ(field->listWindow()->rows().colour(0), FindAlgNameColour);
    EXPECT_EQ(findWindowRows(*field, "a"), (std::vector<std::string>{"ax1_a"}));
    EXPECT_TRUE(findWindowRows(*field, "q").empty());

    // Cancel closes the window; the editor destroys it. A new one starts
    // with the last search's text.
    find->sendMessage(plat::WmCommand, findid::Cancel, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            plat::processEvents();
            return editor->findWindow() == nullptr;
        },
        20000));
    editor->openFind();
    ASSERT_NE(editor->findWindow(), nullptr);
    EXPECT_EQ(editor->findWindow()->nameField()->text, "nothing");
}
