#pragma once
// Where the driver's window messages go.
#include <cstdint>

#include "comm/comm_constants.h"

// The status window (in the windows library) implements it. Called from any
// thread; must only queue.
class ComStatusSink {
  public:
    virtual ~ComStatusSink() = default;
    virtual void postStatus(uint32_t message, intptr_t parameter) = 0;
    // Message 2027 of the history logger: the record count and whether the
    // ring has dropped records.
    virtual void postLoggerCount(uint32_t count, bool wrapped) {
        (void)wrapped;
        postStatus(MsgLoggerCount, static_cast<intptr_t>(count));
    }
};
