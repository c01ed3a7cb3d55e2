#pragma once
// Shared pieces of the entry-field and button tests: the toolkit set up under
// the offscreen platform, an owner window that records what it is posted, and
// the folder for screenshots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/window.h"
#include "toolkit/ui/toolkit_init.h"

namespace fieldtest {

constexpr int WaitMs = 5000;
// Posted by a test to itself: once it arrives, everything posted before it has.
constexpr unsigned MsgFlush = 0x7F00;

struct Posted {
    unsigned msg;
    plat::WParam wParam;
};

class OwnerWindow : public plat::Window {
  public:
    OwnerWindow() {
        plat::CreateParams p;
        p.title = "owner";
        p.rect = {0, 0, 400, 300};
        create(p);
    }
    ~OwnerWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg == MsgFlush)
            ++flushes_;
        else if (msg >= plat::WmUser || msg == plat::WmCommand)
            got.push_back({msg, w});
        return plat::Window::windowProc(msg, w, l);
    }
    // Delivers every message posted so far.
    bool flush() {
        const int want = flushes_ + 1;
        plat::postMessage(id(), MsgFlush, 0, 0);
        return plat::processEventsUntil([&] { return flushes_ >= want; }, WaitMs);
    }
    std::vector<Posted> got;

  private:
    int flushes_ = 0;
};

inline std::string outputPath(const std::string& name) {
    return std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name;
}

} // namespace fieldtest
