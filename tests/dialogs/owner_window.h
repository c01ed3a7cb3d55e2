#pragma once
// A plain window that records the messages posted to it, as owners of lists
// and dialogs receive them.
#include <vector>

#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "toolkit/ui/toolkit_init.h"

namespace dlgtest {

struct Received {
    unsigned msg;
    plat::WParam wParam;
    plat::LParam lParam;
};

class OwnerWindow : public plat::Window {
  public:
    explicit OwnerWindow(const char* title = "owner") {
        initToolkit();
        plat::CreateParams p;
        p.title = title;
        p.rect = {100, 100, 600, 400};
        create(p);
    }
    ~OwnerWindow() override { destroy(); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg >= plat::WmUser || msg == plat::WmChar || msg == plat::WmKeyDown || msg == plat::WmKillFocus)
            received.push_back({msg, wParam, lParam});
        return defWindowProc(msg, wParam, lParam);
    }

    int countOf(unsigned msg) const {
        int n = 0;
        for (const Received& r : received)
            n += r.msg == msg;
        return n;
    }
    // Runs the event loop until `n` messages `msg` arrived (2 s at most), then
    // delivers whatever else is already queued.
    bool waitFor(unsigned msg, int n = 1) {
        bool ok = plat::processEventsUntil([&] { return countOf(msg) >= n; }, 2000);
        plat::processEvents();
        return ok;
    }

    std::vector<Received> received;
};

// Key messages as the window layer makes them.
inline plat::LParam extendedKey(int scan) {
    return static_cast<plat::LParam>(1u | scan << 16 | 1u << 24);
}

} // namespace dlgtest
