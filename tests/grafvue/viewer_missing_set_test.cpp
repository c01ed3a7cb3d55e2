// The viewer started where there is no record set: it says so in one box,
// whatever reload requests are about. A request left from before the start
// is met by the start's own load; one that comes while the box is up (its
// modal loop still runs the window's timer) waits for the box to close.
#ifdef GRAFVUE_WITH_WINDOW
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "grafvue/ui/viewer_start.h"
#include "platform/sys/named_event.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/plot_viewer_names.h"

namespace {

// A box that, while it is up, runs the window's event poll as the modal loop
// of a real box does; it notes how many boxes were up at once.
class PollingPrompt : public plat::ScriptedPrompt {
  public:
    int messageBox(const std::string& text, const std::string& caption, unsigned style) override {
        const int answer = ScriptedPrompt::messageBox(text, caption, style);
        ++up_;
        most = std::max(most, up_);
        if (whileUp) whileUp();
        if (window != nullptr) window->pollEvents();
        --up_;
        return answer;
    }
    PlotWindow* window = nullptr;
    std::function<void()> whileUp;
    int most = 0;

  private:
    int up_ = 0;
};

} // namespace

TEST(GrafvueMissingSet, OneBoxWhateverTheReloadRequests) {
    plat::ensureGuiApp();
    struct Case {
        const char* name;
        bool before;  // a request left from before the start
        bool whileUp; // a request while the box is up
        size_t boxes; // after the start and one more poll
    };
    const Case cases[] = {
        {"none", false, false, 1},
        {"left from before the start", true, false, 1},
        {"while the box is up", false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
        test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
        const std::string session = "grafvue-missing-" + std::to_string(::getpid());
        test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
        plat::NamedEvent request;
        ASSERT_TRUE(request.open(GReloadEventName));
        if (c.before) request.set();
        PollingPrompt prompt;
        PlotWindow w;
        prompt.window = &w;
        if (c.whileUp)
            prompt.whileUp = [&request, sent = false]() mutable {
                if (!std::exchange(sent, true)) request.set();
            };
        ASSERT_TRUE(startViewer(w, "", dir.path()));
        prompt.whileUp = nullptr;
        w.pollEvents();
        EXPECT_EQ(prompt.most, 1) << "boxes stacked";
        EXPECT_EQ(prompt.boxes().size(), c.boxes);
        for (const auto& box : prompt.boxes())
            EXPECT_EQ(box.caption, "Fail to open file '" + dir.file("gtvo.rec") + "'");
        w.destroy();
        plat::NamedEvent::remove(GReloadEventName);
        plat::NamedEvent::remove(GFocusEventName);
    }
}
#endif
