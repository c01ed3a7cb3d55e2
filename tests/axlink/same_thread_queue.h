#pragma once
// The API library's command queue for tests whose own thread is the library's
// GUI thread: each posted command runs on the caller's thread as soon as it is
// delivered.
#include "axlink/core/api_frame.h"

namespace axltest {

class SameThreadQueue : public ApiCommandQueue {
  protected:
    bool deliver(ApiPostedCommand* command) override {
        run(command);
        return true;
    }
};

} // namespace axltest
