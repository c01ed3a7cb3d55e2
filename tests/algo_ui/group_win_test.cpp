// The sub-block window on the offscreen platform: the password dialog (masked
// entry, a wrong password keeps it, Cancel leaves the window closed), the
// closing animation, the focus selecting the element, and the commands that
// act on the editor above; undo inside pushes a step of the editor above.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>

#include "algo/core/compiler.h"
#include "algo/ui/group_win.h"
#include "comm/xnr_database.h"
#include "editor_fixture.h"
#include "temp_dir.h"
#include "tests/fixtures/algo_fixture.h"

namespace {

// The visible top-level widget titled `title`, or null.
QWidget* groupTopLevel(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

// Clicks the first button whose text equals `text` exactly and returns at once, as the click may
// close the dialog whose buttons the loop is walking. Without a match the failure is recorded but
// not fatal: the caller goes on, and an open dialog is left for the script's deadline to cancel.
void groupClickButton(QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Runs the steps one after another while the password dialog shows; a
// dialog still open 5 s after the last step is cancelled, so a fault
// fails instead of hanging.
class GroupPassScript {
  public:
    // Build the script before the call that opens the dialog: that call returns only once the
    // dialog is closed, and the steps run from this timer inside its event loop.
    explicit GroupPassScript(std::vector<std::function<void(QWidget*)>> steps) : steps_(std::move(steps)) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The lambda holds `this`, which is sound because `timer_` is a member: the connection
        // ends with the script.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* dlg = groupTopLevel("Need password to open subblock");
            if (dlg != nullptr && next_ < steps_.size()) {
                // One step per tick, so the dialog can react before the next step. `next_` goes up
                // before the step runs; if a step enters the event loop itself, the next tick goes
                // on with the following step instead of repeating this one.
                steps_[next_++](dlg);
                deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            } else if (dlg != nullptr && std::chrono::steady_clock::now() > deadline_) {
                groupClickButton(dlg, "Cancel");
            }
        });
        timer_.start(1);
    }
    // Counts the steps that were started. A dialog that never appears leaves it at 0, which the
    // tests compare with the number of steps they gave.
    size_t done() const { return next_; }

  private:
    std::vector<std::function<void(QWidget*)>> steps_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    QTimer timer_;
};

class GroupWinTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        initToolkit();
        // Registered only when absent, so a later test in the same process reuses the class.
        if (!plat::findWindowClass(AlgGroupClassName)) {
            plat::WindowClass wc;
            wc.name = AlgGroupClassName;
            wc.hasBackground = true;
            wc.background = plat::solidBrush(plat::rgb(225, 255, 200));
            plat::registerWindowClass(wc);
        }
    }
    std::string shotPath(const std::string& name) {
        const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
        std::filesystem::create_directories(dir);
        return dir + "/" + name + ".png";
    }
};

} // namespace

// The blocks build on each other and must keep their order: the right password unlocks the
// sub-block, so the later blocks can open it without a script, and the element placed for the
// picture is what the undo block takes away. The edit mode is switched off and back on, and the
// moved rectangle is the one the closing animation must leave alone.
TEST_F(GroupWinTest, PasswordClosingFocusAndCommandsOfTheEditorAbove) {
    auto* g = static_cast<VGROUP*>(place(TypeGroup, 100, 100));
    ASSERT_NE(g, nullptr);
    auto* win = static_cast<GroupWin*>(g->window());
    ASSERT_NE(win, nullptr);
    g->setPassword("open sesame");
    g->passwordSet = 1;
    g->windowRect = {300, 200, 800, 600};

    {
        SCOPED_TRACE("wrong password, then Cancel");
        bool masked = false, stayed = false;
        std::string message;
        GroupPassScript script({[&](QWidget* dlg) {
                                    // A failed ASSERT leaves only this lambda; the script then
                                    // carries on with its next step.
                                    ASSERT_NE(PassDlg::running(), nullptr);
                                    masked = PassDlg::running()->entry()->isMasked();
                                    // One character short of the password, so a comparison that
                                    // accepts a mere beginning would show up here.
                                    PassDlg::running()->entry()->setText("open sesam");
                                    groupClickButton(dlg, "OK");
                                },
                                [&](QWidget* dlg) {
                                    stayed = dlg->isVisible();
                                    message = PassDlg::running()->message();
                                    PassDlg::running()->updateWindow();
                                    PassDlg::running()->grab().save(shotPath("group_password"));
                                    groupClickButton(dlg, "Cancel");
                                }});
        // Returns after the second step's Cancel, so the captured values can be checked right
        // below.
        g->OpenProperties(PropertyWindowClass);
        EXPECT_EQ(script.done(), 2u);
        EXPECT_TRUE(masked);
        EXPECT_TRUE(stayed);
        EXPECT_EQ(message, "incorrect password");
        EXPECT_EQ(PassDlg::running(), nullptr);
        EXPECT_FALSE(win->shown());
        EXPECT_EQ(g->unlocked, 0);
    }
    {
        SCOPED_TRACE("right password");
        GroupPassScript script({[&](QWidget* dlg) {
            dlg->findChild<QLineEdit*>()->setText("open sesame");
            groupClickButton(dlg, "OK");
        }});
        g->OpenProperties(PropertyWindowClass);
        EXPECT_EQ(script.done(), 1u);
        ASSERT_TRUE(win->shown());
        EXPECT_EQ(g->unlocked, 1);
        EXPECT_EQ(win->windowRect(), (plat::Rect{300, 200, 800, 600}));
        EXPECT_EQ(win->editMode(), 1);
        // `rfind` with position 0 tests for a beginning: the title starts with the element's
        // label, and more may follow.
        EXPECT_EQ(win->text().rfind(g->labelText(), 0), 0u) << win->text();
    }
    // Something inside, for the picture.
    win->command(static_cast<unsigned>(AddMenuCommandBase + TypeGroupIn));
    // The command chose the element type; this click places it. An input element inside also gives
    // the sub-block itself an input, hence `inputCount` 1.
    win->sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(60, 60));
    win->sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(60, 60));
    EXPECT_EQ(g->inside().size(), 1u);
    EXPECT_EQ(g->inputCount, 1);
    win->grab().save(shotPath("group_window"));

    {
        SCOPED_TRACE("undo inside is a step of the editor above");
        // Emptied first, so that a step found afterwards can only come from the undo inside.
        editor->undoRing().reset({});
        EXPECT_FALSE(editor->undoRing().canUndo());
        win->undo();
        EXPECT_EQ(g->inside().size(), 0u);
        EXPECT_TRUE(editor->undoRing().canUndo());
    }
    {
        SCOPED_TRACE("focus selects the element");
        // Clears the selection, so that only the focus message can account for the element being
        // selected.
        editor->deselectAll(false);
        win->sendMessage(plat::WmSetFocus, 0, 0);
        EXPECT_EQ(g->selectState, SelSelected);
    }
    {
        SCOPED_TRACE("commands act on the editor above");
        win->command(algcmd::EditMode);
        EXPECT_EQ(editor->editMode(), 0);
        EXPECT_EQ(win->editMode(), 0);
        win->command(algcmd::EditMode);
        EXPECT_EQ(editor->editMode(), 1);
        EXPECT_EQ(win->editMode(), 1);
    }
    {
        SCOPED_TRACE("moving keeps the rectangle; the closing animation ends hidden");
        win->moveWindow({320, 220, 820, 620});
        plat::processEvents();
        EXPECT_EQ(g->windowRect, (DiagRect{320, 220, 820, 620}));
        win->close(false);
        ASSERT_TRUE(win->closing());
        const plat::Rect target = win->elementScreenRect();
        win->closeStep();
        win->closeStep();
        const plat::Rect mid = win->windowRect();
        // With the slack of one pixel both ends count as inside. For a target left of 100 the
        // checks allow 100 to 320.
        EXPECT_GT(mid.left, std::min(320, target.left) - 1);
        EXPECT_LT(mid.left, std::max(320, target.left) + 1);
        // The bound makes an animation that does not end fail the checks below instead of hanging
        // the test.
        for (int i = 0; i < 20 && win->closing(); ++i)
            win->closeStep();
        EXPECT_FALSE(win->shown());
        EXPECT_FALSE(win->closing());
        // The rectangles passed through while closing must not be stored, or the window would
        // reopen at one of them.
        EXPECT_EQ(g->windowRect, (DiagRect{320, 220, 820, 620}));
    }
    {
        SCOPED_TRACE("the inside's live values stop while the window is hidden");
        g->OpenProperties(PropertyWindowClass);
        ASSERT_TRUE(win->shown());
        std::unique_ptr<VOBJEL> made = createElement(TypeVar, &g->inside(), 200, 60);
        auto* shownBox = static_cast<VVAR*>(made.get());
        // The diagram owns the box from here on; the raw pointer was taken before the move and
        // stays usable.
        ASSERT_TRUE(win->appendElement(std::move(made)));
        made = createElement(TypeVar, &g->inside(), 200, 160);
        auto* nameOnly = static_cast<VVAR*>(made.get());
        ASSERT_TRUE(win->appendElement(std::move(made)));
        shownBox->SetDisplayMode(0);
        EditorLiveField* value = win->pool().field(shownBox->slot);
        EditorLiveField* none = win->pool().field(nameOnly->slot);
        ASSERT_NE(value, nullptr);
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(value->suspended, 0);
        EXPECT_EQ(none->suspended, 1); // display mode 2 shows no value
        EXPECT_EQ(win->pool().valueField(shownBox->slot)->shown, 1);
        g->CloseProperties();
        EXPECT_FALSE(win->shown());
        EXPECT_EQ(value->suspended, 1);
        g->OpenProperties(PropertyWindowClass);
        EXPECT_EQ(value->suspended, 0);
        // Reopening resumes only fields that show a value; clearing the flag for both boxes would
        // fail here.
        EXPECT_EQ(none->suspended, 1);
        win->grab().save(shotPath("group_window_fields"));
        win->close(true);
    }
    {
        SCOPED_TRACE("Float in the window closes it; unlocked until restored");
        g->OpenProperties(PropertyWindowClass);
        ASSERT_TRUE(win->shown());
        win->command(algcmd::Float);
        plat::processEvents();
        EXPECT_TRUE(win->closing());
        while (win->closing())
            win->closeStep();
        EXPECT_FALSE(win->shown());
    }
    {
        SCOPED_TRACE("Load to controller given in the window: the top editor loads (no controller: Fail)");
        win->command(algcmd::LoadToController);
        EXPECT_TRUE(paneHas("Load to controller"));
        EXPECT_EQ(paneLine(paneLineCount() - 1).substr(0, 4), "Fail");
        // Neither of the lamp's two answers, 1 for equal and 0 for other. The failed load still
        // takes both windows out of edit mode.
        EXPECT_EQ(editor->matchLampState(), -1);
        EXPECT_EQ(editor->editMode(), 0);
        EXPECT_EQ(win->editMode(), 0);
    }
}

// The inside of a sub-block whose window was never opened has no pane of its
// own: the pane above still says that the sub-block failed, linked to it.
TEST_F(GroupWinTest, AFailureInsideAnUnopenedSubBlockIsToldAbove) {
    // Declared before the database so that it is destroyed after it, and the files outlive their
    // reader.
    test::TempDir dir;
    XnrDataBase db(algofix::writeSlave(dir.path()));
    OneAxisContext axis;
    // The database and the axis go with this test, the editor at TearDown.
    struct Release {
        CompileState& cs;
        // `release` is declared last and so destroyed first, also when an ASSERT returns early:
        // the editor drops both pointers while their targets still exist.
        ~Release() {
            cs.db = nullptr;
            cs.axis = nullptr;
        }
    } release{editor->context().compile};
    release.cs.db = &db;
    release.cs.axis = &axis;
    editor->armAlgorithmMatch();
    auto* g = static_cast<VGROUP*>(place(TypeGroup, 100, 100));
    ASSERT_NE(g, nullptr);
    // Filled through the diagram and not through the window, since opening that would give the
    // inside a pane of its own. The lone separator is enough to make the compile fail.
    std::unique_ptr<VOBJEL> separator = createElement(TypeSeparator, &g->inside(), 60, 60);
    g->inside().append(separator);
    g->inside().diagramChanged(false, 0);
    editor->command(algcmd::Compile);
    EXPECT_FALSE(static_cast<GroupWin*>(g->window())->alive());
    int at = -1;
    // Keeps the last matching line; -1 means none, and the ASSERT stops before it is used as an
    // index.
    for (int k = 0; k < paneLineCount(); ++k)
        if (paneLine(k).find("compilation error inside subblock (code)") != std::string::npos) at = k;
    ASSERT_GE(at, 0);
    EXPECT_EQ(paneLine(at).rfind("ERROR! SubBlock:", 0), 0u) << paneLine(at);
    EXPECT_EQ(g->selectState, SelError);
    EXPECT_TRUE(paneHas("1 errors"));
}
