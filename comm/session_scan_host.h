#pragma once
// Takes the network scan of a session start (the verification of the
// slaves, which waits for each slave's answers) off the thread that opens the
// link: registered for one open, the driver runs the scan on a worker of its
// own, and what the session start does after the scan runs when the program
// calls COMHAND::finishSessionScan on the opening thread.
class COMHAND;

class SessionScanHost {
  public:
    virtual ~SessionScanHost() = default;
    // On the scan's worker, as its last act: arrange for finishSessionScan
    // on the opening thread.
    virtual void scanEnded(COMHAND& driver) = 0;
    // On the opening thread: the link closed before the scan's end was
    // taken; the rest of that session start is dropped, and finishSessionScan
    // must not be called for it.
    virtual void scanDropped(COMHAND& driver) = 0;
};
