#pragma once
// Named auto-reset events shared by the programs of one user ("GFocusEvent",
// "GReloadEvent", "ZEditEvent"). Each is a POSIX named semaphore called
// "/kestra-<uid>-<name>", or "/kestra-<uid>-<session>-<name>" under KESTRA_SESSION. created with mode 0600.
// Setting posts only while the count is 0, so repeated sets before a wait collapse into one, as with an
// auto-reset event; a wait takes the signal and so resets it. (Two processes
// setting at the same instant may both post; the second wait then returns at
// once, which the programs tolerate as one more wake-up.)
#include <semaphore.h>
#include <string>

#include "platform/sys/event.h"

namespace plat {

class NamedEvent {
  public:
    NamedEvent() = default;
    ~NamedEvent() { close(); }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Opens the event `name`, creating it (not set) when `create` is true and it
    // does not exist. Refuses a name with characters other than letters,
    // digits, '-', '_', '.', and a semaphore of another owner or with access for
    // others. False with the last error set.
    bool open(const std::string& name, bool create = true);
    void close();
    bool isOpen() const { return sem_ != nullptr; }

    bool set();
    // Takes the signal when it is there, so the event is not set afterwards.
    void reset();
    // Waits up to `timeoutMs` (negative: without limit).
    WaitResult wait(long timeoutMs);

    // Removes the event's name (open handles keep working).
    static bool remove(const std::string& name);

  private:
    sem_t* sem_ = nullptr;
};

// "/kestra-<uid>-<name>", or "/kestra-<uid>-<session>-<name>" under KESTRA_SESSION.
std::string namedEventPath(const std::string& name);

} // namespace plat
