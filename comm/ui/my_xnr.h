#pragma once
// The main program's one controller-network object: the answer router over
// the window layer. Its posts go to real windows by their ids; a post to a
// window that is gone is dropped (and a ring answer announced by it freed).
//
// Construction makes the toolkit's shared fonts and window classes when they
// do not exist yet, so it runs on the GUI thread.
#include <memory>
#include <string>

#include "comm/xnr_answer_router.h"

class EternetWindow;

// Posts through the window layer's registry.
class PlatWindowPoster final : public WindowPoster {
  public:
    bool post(XnrWindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

class myXNR final : public XnrAnswerRouter {
  public:
    // The settings files are normally "com.sav" and "wddb.sav".
    myXNR(bool openNow, const std::string& dbName, const std::string& dbDir, const std::string& comFile,
          const std::string& secondFile);
    ~myXNR() override;

    // The Ethernet terminal's window ("socket application for Eternet")
    // while the Ethernet link is open.
    void ethernetTerminalOpened(EternetCore& terminal) override;
    void ethernetTerminalClosing(EternetCore& terminal) override;
    EternetWindow* ethernetWindow() const { return ethernetWindow_.get(); }

  private:
    std::unique_ptr<EternetWindow> ethernetWindow_;
};
