#pragma once
// A parameter window on the simulated network for the widget tests: the
// window, the axis name table bound to axis "X" of slave 0 (the window's
// table), and a pump that polls the widgets and hands them their answers the
// way the main loop does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "tests/mainwin/mainwin_support.h"
#include "toolkit/ui/toolkit_init.h"

namespace mwtest {

// The longest a test waits for a condition, and the window's background.
constexpr int WaitMs = 5000;
constexpr plat::Colorref Face = plat::rgb(212, 208, 200);

// A visible parameter window with the given caption, 640 px wide and
// `height` px high.
class TestParWindow : public GuiMainPar {
  public:
    TestParWindow(XnrAnswerRouter* net, AxisVarTable* table, plat::Colorref face, std::string title,
                  int height)
        : GuiMainPar(net, table, face), title_(std::move(title)), height_(height) {}
    bool make() {
        plat::CreateParams p;
        p.title = title_;
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = {40, 40, 40 + 640, 40 + height_};
        return create(p);
    }

  private:
    std::string title_;
    int height_;
};

// `Window` is TestParWindow or a class derived from it.
template <class Window> class ParWindowFixture : public SimNetFixture {
  protected:
    ParWindowFixture(std::string title, int height) : title_(std::move(title)), height_(height) {}

    void SetUp() override {
        SimNetFixture::SetUp();
        if (HasFatalFailure()) return;
        initToolkit();
        gui = std::make_unique<Window>(net.get(), &table, Face, title_, height_);
        ASSERT_TRUE(gui->make());
        table.setNetwork(net.get());
        table.setOwner(gui.get());
        table.bindAxis(0, "X");
    }
    void TearDown() override {
        gui.reset(); // deletes the widgets while the network still exists
        table.setNetwork(nullptr);
        SimNetFixture::TearDown();
    }
    // Binds and registers a new widget on the window; the widget.
    template <class W> W* add(W* w) {
        w->bind();
        EXPECT_TRUE(gui->registerWidget(w));
        return w;
    }
    // Polls and hands the announced answers to the window until pred holds.
    template <class Pred> bool pump(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
        while (std::chrono::steady_clock::now() < end) {
            gui->pollWidgets();
            std::vector<NullPoster::Post> posts;
            {
                std::lock_guard g(poster.mutex);
                posts.swap(poster.posts);
            }
            for (const auto& p : posts)
                if (p.message == MsgAnswer)
                    gui->windowProc(MsgAnswer, static_cast<plat::WParam>(p.wParam),
                                    static_cast<plat::LParam>(p.lParam));
            plat::processEvents();
            if (pred()) return true;
        }
        return pred();
    }

    AxisVarTable table;
    std::unique_ptr<Window> gui;

  private:
    std::string title_;
    int height_;
};

} // namespace mwtest
