#pragma once
// A plain owner window for the tab strip and slider tests: it records the
// scroll notifications it gets and paints an optional tab strip.
#include <vector>

#include "platform/gui/window.h"
#include "toolkit/ui/tab_strip.h"

namespace tabstest {

struct Notice {
    unsigned msg;
    plat::WParam wParam;
    plat::LParam lParam;
};

class OwnerWindow : public plat::Window {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == plat::WmHScroll) notices.push_back({msg, wParam, lParam});
        if (msg == plat::WmEraseBkgnd && wParam != 0) {
            reinterpret_cast<plat::Dc*>(wParam)->fillRect(clientRect(), background);
            return 1;
        }
        if (msg == plat::WmPaint && strip != nullptr) {
            plat::PaintDc dc(*this);
            strip->draw(&dc, -1, true);
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    }
    bool make(int width, int height) {
        plat::CreateParams p;
        p.rect = {0, 0, width, height};
        return create(p);
    }

    std::vector<Notice> notices;
    PropPageBase* strip = nullptr;
    plat::Colorref background = plat::sysColor(plat::ColorBtnFace);
};

} // namespace tabstest
