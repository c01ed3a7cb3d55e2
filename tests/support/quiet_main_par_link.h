#pragma once
// The main window as the network object sees it, doing nothing: answers go to
// the given window id; no state window, no task list, slave 0.
#include <span>
#include <string>

#include "comm/xnr_answer_router.h"

class QuietMainParLink : public MainParLink {
  public:
    explicit QuietMainParLink(XnrWindowId id = 1) : id_(id) {}
    XnrWindowId windowId() const override { return id_; }
    XnrWindowId stateWordWindow() const override { return 0; }
    int stateWordWindowCount() const override { return 0; }
    XnrWindowId taskListWindow() const override { return 0; }
    int currentSlave() const override { return 0; }
    void requestStateRefresh() override {}
    void updateTitle() override {}
    void notifyLoaders() override {}
    void logControllerMessage(const std::string&) override {}
    void onLinkLost() override {}
    void restartRequestNumbering() override {}
    void taskListReply(int, int, std::span<const uint8_t>, int) override {}

  private:
    XnrWindowId id_;
};
