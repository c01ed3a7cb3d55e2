// "Compiler path set up" on the offscreen platform, opened by the editor's
// command: the paths of the installed tool chain, the user's own directory
// shown as typed, Close without Apply restoring the choice, Apply keeping it.
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "algo/core/record_bytes.h"
#include "algo/core/tool_chain.h"
#include "algo/ui/set_comp_dlg.h"
#include "editor_fixture.h"
#include "temp_dir.h"

namespace {

// Finds the dialog by its exact window title and gives null while none is visible, which the
// script's timer treats as nothing to do on that tick.
QWidget* setCompTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Compiler path set up") return w;
    return nullptr;
}

// Clicks the first button with exactly this text. A missing button is recorded as a non-fatal
// failure, so the calling step still runs to its end.
void setCompClick(QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Runs the steps one after another while the dialog shows; a dialog still
// open 5 s after the last step is closed, so a fault fails instead of hanging.
class SetCompScript {
  public:
    // The timer fires only while an event loop runs, so a script is built before the command that
    // opens the dialog, and its steps run inside that command's call.
    explicit SetCompScript(std::vector<std::function<void(QWidget*)>> steps) : steps_(std::move(steps)) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* dlg = setCompTopLevel();
            if (dlg != nullptr && next_ < steps_.size()) {
                // One step per tick. The index moves on before the step runs, so done() also
                // counts a step that an ASSERT left early.
                steps_[next_++](dlg);
                // The wait starts again after each step. The branch below is reached only when no
                // steps remain, so with three steps the 5 s count from the end of the third.
                deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            } else if (dlg != nullptr && std::chrono::steady_clock::now() > deadline_) {
                setCompClick(dlg, "Close");
            }
        });
        timer_.start(1);
    }
    size_t done() const { return next_; }

  private:
    std::vector<std::function<void(QWidget*)>> steps_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    // Declared last and so destroyed first: the timer stops before the steps its callback uses are
    // gone.
    QTimer timer_;
};

// Gives each test a tool chain found through a private settings file, with the global
// toolChainSettings at its defaults before and after.
class SetCompDlgTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is tested here
        // before the editor is used.
        if (HasFatalFailure()) return;
        initToolkit();
        ini = dir.file("machine.ini");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the tool chain is selected.
        std::ofstream(ini) << "[software\\Analog Devices\\VisualDSP++ 3.5 for 32-Bit Processors]\n"
                              "Install Path=/opt/reg\n";
        setenv("KESTRA_MACHINE_SETTINGS", ini.c_str(), 1);
        toolChainSettings = ToolChainSettings{};
        // Comes last, after the variable and the settings are in place; the tests expect paths
        // under the /opt/reg written above.
        editor->SelectToolChain(nullptr, 0);
    }
    void TearDown() override {
        unsetenv("KESTRA_MACHINE_SETTINGS");
        toolChainSettings = ToolChainSettings{};
        EditorFixture::TearDown();
    }
    // The user's directory typed into the field, as the 250 ms poll takes it.
    static void typePath(const std::string& path) {
        // Only for use inside a script step: the pointer is used unchecked, so the dialog must be
        // open.
        SetCompDlg* d = SetCompDlg::running();
        d->pathEdit()->setText(path);
        // Sending the timer message directly spares the wait for the poll; the steps read the new
        // paths or click Apply straight afterwards.
        d->sendMessage(plat::WmTimer, SetCompDlg::PathTimer, 0);
    }
    test::TempDir dir;
    std::string ini;
};

} // namespace

TEST_F(SetCompDlgTest, CloseWithoutApplyRevertsAndApplyKeeps) {
    // The flags start opposite to what the first run expects, so a step that never ran fails the
    // checks instead of passing them.
    struct Seen {
        std::string dsp, kernel, asmPath, sorter, lib;
        bool applyBefore = true, editBefore = true, applyAfter = false, editAfter = false;
        std::string asmUser;
    } seen;
    SetCompScript script({[&](QWidget* dlg) {
                              SetCompDlg* d = SetCompDlg::running();
                              // Leaves only this step on failure; the script still goes on to the
                              // next one.
                              ASSERT_NE(d, nullptr);
                              seen.dsp = d->valueText(0);
                              seen.kernel = d->valueText(1);
                              seen.asmPath = d->valueText(2);
                              seen.sorter = d->valueText(5);
                              seen.lib = d->valueText(6);
                              seen.applyBefore = d->applyEnabled();
                              seen.editBefore = d->pathEdit()->isEnabled();
                              setCompClick(dlg, "Define compiler path");
                          },
                          [&](QWidget* /*dlg*/) {
                              typePath("/home/me/dsp");
                              SetCompDlg* d = SetCompDlg::running();
                              seen.asmUser = d->valueText(2);
                              seen.applyAfter = d->applyEnabled();
                              seen.editAfter = d->pathEdit()->isEnabled();
                          },
                          [&](QWidget* dlg) {
                              SetCompDlg::running()->updateWindow();
                              const std::string out = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
                              // Saving an image does not create missing directories. The result of
                              // the save is not checked, so the picture itself decides nothing in
                              // the test.
                              std::filesystem::create_directories(out);
                              dlg->grab().save(QString::fromStdString(out + "/set_comp_dlg.png"));
                              setCompClick(dlg, "Close");
                          }});
    // Returns once the dialog has closed; by then the steps have filled in seen.
    editor->command(algcmd::CompilerPath);
    EXPECT_EQ(script.done(), 3u);
    EXPECT_EQ(SetCompDlg::running(), nullptr);
    EXPECT_EQ(seen.dsp, "21262");
    EXPECT_EQ(seen.kernel, "26x_prom.dxe");
    EXPECT_EQ(seen.asmPath, "/opt/reg/easm21k");
    EXPECT_EQ(seen.sorter, "vordex");
    // The install path is joined with a forward slash while the library part keeps its
    // backslashes. The sorter above has no directory at all.
    EXPECT_EQ(seen.lib, "/opt/reg/212xx\\lib\\");
    EXPECT_FALSE(seen.applyBefore);
    EXPECT_FALSE(seen.editBefore);
    EXPECT_EQ(seen.asmUser, "/home/me/dsp/easm21k");
    EXPECT_TRUE(seen.applyAfter);
    EXPECT_TRUE(seen.editAfter);
    // Closed without Apply: the choice and the paths are as before.
    EXPECT_EQ(toolChainSettings.flag, 0);
    EXPECT_EQ(std::string(fieldText(toolChainSettings.directory)), "c:\\");
    EXPECT_EQ(editor->context().toolChain().rows[ToolAsmShared], "/opt/reg/easm21k");

    // The first run was reverted, so the user's directory has to be chosen again before a path is
    // typed.
    SetCompScript applied({[&](QWidget* dlg) { setCompClick(dlg, "Define compiler path"); },
                           [&](QWidget* dlg) {
                               typePath("/home/me/dsp");
                               setCompClick(dlg, "Apply");
                               // Read after the click to show that Apply disables itself. The
                               // first run left this flag true, so the false expected below must
                               // come from here.
                               seen.applyAfter = SetCompDlg::running()->applyEnabled();
                               setCompClick(dlg, "Close");
                           }});
    editor->command(algcmd::CompilerPath);
    EXPECT_EQ(applied.done(), 2u);
    EXPECT_FALSE(seen.applyAfter);
    EXPECT_EQ(toolChainSettings.flag, 1);
    // The directory is stored with a closing slash that was not typed: "/home/me/dsp" becomes
    // "/home/me/dsp/".
    EXPECT_EQ(std::string(fieldText(toolChainSettings.directory)), "/home/me/dsp/");
    EXPECT_EQ(editor->context().toolChain().rows[ToolAsmShared], "/home/me/dsp/easm21k");
}

TEST_F(SetCompDlgTest, CompilerDetailsListTheChosenToolChain) {
    // The old line and the hidden pane give the command something to undo: it must clear the text
    // and show the pane again.
    editor->printMessage("an earlier line", plat::Black);
    editor->showMessagePane(false);
    editor->command(algcmd::CompilerDetails);
    EXPECT_TRUE(editor->messagePaneShown());
    std::vector<std::string> lines;
    for (int k = 0; k < paneLineCount(); ++k)
        lines.push_back(paneLine(k));
    // A cleared pane keeps its empty current line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "", "DSP: 21262", "Loader file: 26x_prom.dxe", "Tools:", "  /opt/reg/easm21k",
                         "  /opt/reg/cc21k", "  /opt/reg/elfloader", "  vordex", "  /opt/reg/212xx\\lib\\"}));
}
