// The main program's printl interpreter with a fake main window and analyser:
// the frequency analyser's start and its refusals, the message history file
// named from the message directory without a dialog, and the refused names.
#include <gtest/gtest.h>

#include "platform/sys/user_prompt.h"

#include <string>
#include <vector>

#include "kestra/ksl_intrep_kes.h"
#include "mainwin/service_notice.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/gui/window.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/freq_anal.h"

namespace {

class KesFakeAnal : public FreqAnal {
  public:
    KesFakeAnal() : FreqAnal(nullptr, 0xDCDCDC, nullptr, nullptr) {}
    // The graph window alone: the start request is posted to it.
    void makeWindow() {
        if (alive()) return;
        plat::CreateParams p;
        p.rect = {0, 0, 400, 300};
        make(p);
    }
    void setBusy(bool busy) {
        std::lock_guard g(mutex_);
        state_ = busy ? 2 : 0;
    }
};

class KesFakeHost : public KesPrintlHost {
  public:
    KesFakeHost() : par(nullptr, nullptr, 0) {}
    GuiMainPar& historyOwner() override { return par; }
    FreqAnal* openFreqAnalJunior() override {
        ++opened;
        anal.makeWindow();
        return &anal;
    }
    FreqAnal* currentFreqAnal() override { return opened > 0 ? &anal : nullptr; }
    GuiMainPar par;
    KesFakeAnal anal;
    int opened = 0;
};

struct KesLine {
    std::string text;
    uint32_t colour;
};

class KesRecorder : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int) override { lines.push_back({text, colour}); }
    std::vector<KesLine> lines;
};

std::vector<KesLine> kesRun(KSL_INTREP_KES& interp, const std::string& text) {
    PrintlLine line;
    line.text = text;
    line.slave = 3;
    KesRecorder out;
    interp.execute(line, out);
    return out.lines;
}

} // namespace

TEST(KslIntrepKesTest, AnalyserAndMessageHistoryCommands) {
    plat::ensureGuiApp();
    plat::ScriptedPrompt prompt;
    std::vector<std::string> notices;
    setServiceNoticeSink([&](const std::string& text, uint32_t) { notices.push_back(text); });
    KesFakeHost host;
    KSL_INTREP_KES interp(host, nullptr);
    const std::string start = "freqstart 1 100 1 0.5 sig in out 3 0.1 0.2 bode.dat";
    EXPECT_TRUE(kesRun(interp, start).empty());
    EXPECT_EQ(host.opened, 1);
    host.anal.setBusy(true);
    const auto busy = kesRun(interp, start);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].text, FreqAnalBusyText);
    EXPECT_EQ(busy[0].colour, TermRed);
    const auto refused = kesRun(interp, "freqstart 1 100 1 0.5 sig in out 3 0.1 0.2 ../bode.dat");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text,
              "File name '../bode.frtxt' from the controller refused: \"..\" is not allowed");
    EXPECT_EQ(host.opened, 2); // a refused name opens nothing
    EXPECT_TRUE(kesRun(interp, "freqstop").empty());

    EXPECT_TRUE(kesRun(interp, "msgdir logs").size() == 1);
    EXPECT_TRUE(kesRun(interp, "msgstart run1").empty());
    EXPECT_EQ(host.par.messageHistoryFile, "logs/run1.msgksl");
    EXPECT_TRUE(host.par.messageHistoryAsk);
    // No "logs" folder here: the start says so and the history stays off.
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().caption, "Fail to open file 'logs/run1.msgksl'");
    EXPECT_FALSE(host.par.messageHistoryOpen());
    EXPECT_EQ(kesRun(interp, "msgstart ../up")[0].colour, TermRed);
    EXPECT_EQ(host.par.messageHistoryFile, "logs/run1.msgksl");
    EXPECT_TRUE(kesRun(interp, "msgstop").empty());
    EXPECT_FALSE(host.par.messageHistoryOpen());
    setServiceNoticeSink({});
}
