// Two top editors side by side, each with its own context: the axis one
// compiles for, the tool chain one chose and the block pictures one loaded
// are not the other's; a sub-block window works in its top editor's.
#include "editor_fixture.h"

#include <cstdlib>

#include "algo/ui/group_win.h"
#include "temp_dir.h"

namespace {

class EditorContextTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        if (HasFatalFailure()) return;
        other = addEditor({0, 0, 400, 300});
        ASSERT_NE(other, nullptr);
        // No tool chain installation on this machine.
        setenv("KESTRA_MACHINE_SETTINGS", dir.file("none.ini").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KESTRA_MACHINE_SETTINGS");
        if (editor) editor->context().compile.axis = nullptr;
        other.reset();
        EditorFixture::TearDown();
    }
    static bool paneOf(BaseSimuWin& w, const std::string& text) {
        const auto& lines = w.pane()->lines().lines();
        for (int k = 0; k < lines.lineCount(); ++k)
            if (lines.lineText(k).find(text) != std::string::npos) return true;
        return false;
    }

    test::TempDir dir;
    OneAxisContext axis;
    std::unique_ptr<BaseSimuWin> other;
};

} // namespace

TEST_F(EditorContextTest, TwoEditorsKeepTheirStateApart) {
    AlgEditorContext& first = editor->context();
    AlgEditorContext& second = other->context();
    ASSERT_NE(&first, &second);
    auto* g = static_cast<VGROUP*>(place(TypeGroup, 100, 100));
    ASSERT_NE(g, nullptr);
    auto* inside = static_cast<GroupWin*>(g->window());
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(&inside->context(), &first);

    // The axis one editor compiles for is not the other's.
    first.compile.axis = &axis;
    editor->command(algcmd::TestConnection);
    other->command(algcmd::TestConnection);
    EXPECT_TRUE(paneOf(*editor, "Connection test only"));
    EXPECT_FALSE(paneOf(*editor, "No valid axis"));
    EXPECT_TRUE(paneOf(*other, "No valid axis"));

    // A tool chain without an installation takes edit mode from its own editor only.
    editor->SelectToolChain(nullptr, 0);
    EXPECT_FALSE(first.compilerInstalled);
    EXPECT_EQ(editor->editMode(), 0);
    EXPECT_FALSE(editor->toolButton(2)->isEnabled());
    EXPECT_TRUE(second.compilerInstalled);
    EXPECT_EQ(other->editMode(), 1);
    EXPECT_TRUE(other->toolButton(2)->isEnabled());

    // One editor going leaves the other's block pictures loaded.
    const int gain = blockType(TypeGain).bitmap;
    ASSERT_NE(gain, 0);
    ASSERT_NE(second.loadedBlockBitmap(gain), nullptr);
    other.reset();
    EXPECT_NE(first.loadedBlockBitmap(gain), nullptr);
}
