// The editor's global keys: Ctrl+E, Ctrl+W, Ctrl+S and F7 reach the top
// editor through the application's filter while the main window has the
// focus; the start-up load of the axis's missing diagram is a failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/ui/base_simu_win.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"

namespace {

std::string editorKeysPaneText(BaseSimuWin& editor) {
    std::string all;
    const auto& lines = editor.pane()->lines().lines();
    for (int k = 0; k < lines.lineCount(); ++k)
        all += lines.lineText(k) + "\n";
    return all;
}

} // namespace

TEST(KestraEditorKeysTest, GlobalKeysReachTheTopEditor) {
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string db = copyDemoDb(tmp.path(), {});
    // The demo ships the axis's diagram; without it the start-up load fails.
    std::filesystem::remove(db + "servo/Xalg.sal");
    writeSettings(tmp.path(), db, "/dev/null");
    myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    BaseSimuWin* editor = app.mainFrame()->editor;
    ASSERT_NE(editor, nullptr);
    // The axis's diagram does not exist: reported as a failure, in the editor's pane.
    EXPECT_NE(editorKeysPaneText(*editor).find(AlgLoadFailText), std::string::npos);
    const std::string file = editor->fileName();
    ASSERT_FALSE(file.empty());
    app.mainFrame()->setFocus();

    const plat::WindowId main = app.mainFrame()->id();
    const auto send = [&](unsigned msg, plat::WParam w, plat::LParam l) {
        plat::FilterMessage m;
        m.window = main;
        m.msg = msg;
        m.wParam = w;
        m.lParam = l;
        return app.PreTranslateMessage(m);
    };
    const int mode = editor->editMode();
    EXPECT_TRUE(send(plat::WmChar, 5, 0)); // Ctrl+E
    EXPECT_EQ(editor->editMode(), 1 - mode);
    if (editor->editMode() == 0) send(plat::WmChar, 5, 0);
    ASSERT_EQ(editor->editMode(), 1);

    EXPECT_TRUE(send(plat::WmChar, 23, 0)); // Ctrl+W
    EXPECT_TRUE(editor->isFloating());
    EXPECT_TRUE(send(plat::WmChar, 23, 0));
    EXPECT_FALSE(editor->isFloating());

    // Ctrl+S writes the modified diagram to the axis's file.
    ASSERT_TRUE(editor->appendElement(createElement(TypeGain, &editor->diagram(), 100, 100)));
    editor->diagram().diagramChanged(true, 0);
    ASSERT_TRUE(editor->isModified());
    EXPECT_TRUE(send(plat::WmChar, 19, 0));
    EXPECT_FALSE(editor->isModified());
    EXPECT_TRUE(std::filesystem::exists(file));

    // F7 (first press) runs the compile command, which reports in the editor's
    // pane (the compile driver has no axis of the main window yet).
    editor->clearMessagePane();
    EXPECT_TRUE(send(plat::WmKeyDown, 0x76, 0x41 * 65536 + 1));
    const std::string text = editorKeysPaneText(*editor);
    EXPECT_TRUE(text.find("Compilation") != std::string::npos ||
                text.find("No valid axis") != std::string::npos)
        << text;
    EXPECT_EQ(closeApp(app), 0);
}
