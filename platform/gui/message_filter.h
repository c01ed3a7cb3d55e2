#pragma once
// The program's message filter: one function that sees, before any window
// does, every key message of the program's windows and every thread message
// that other programs post to this one, and may consume it.
//
// Key messages (WmKeyDown, WmKeyUp, WmChar, WmSysKeyDown, WmSysKeyUp) are
// offered with the id of the window they are addressed to (for a standard
// control: the control's id). A consumed message never reaches the window;
// a consumed WmKeyDown or WmSysKeyDown also produces no WmChar, as the key is
// then never translated. Alt with a key arrives as WmSysKeyDown/WmSysKeyUp and
// no WmChar. Menu mnemonics and Alt+F4 are handled only by a window's default
// handling of an unconsumed WmSysKeyDown, so a filter can keep them from
// acting.
//
// To hand a key to another window's handler directly (a window that asked to
// receive the keys), a filter calls that window's handler itself and then
// answers true:
//     if (plat::Window* w = plat::findWindow(target)) w->windowProc(m.msg, m.wParam, m.lParam);
//
// Thread messages, once startThreadMessagePump runs, are offered with window
// 0 and the sender's process id (from the kernel); those not consumed are
// dropped.
//
// Threads: GUI thread only. The filter may run a modal loop; messages arriving
// meanwhile are offered to it again (re-entrantly).
#include <functional>

#include "platform/gui/gui_types.h"
#include "platform/sys/thread_messages.h"

namespace plat {

struct FilterMessage {
    WindowId window = 0; // 0: a thread message
    unsigned msg = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    int senderPid = 0; // thread messages only
};

// True: consumed. Null removes the filter (everything passes).
using MessageFilter = std::function<bool(const FilterMessage&)>;
void setMessageFilter(MessageFilter filter);

// Opens this process's thread-message endpoint and delivers its messages on
// the GUI thread, through the filter. True when running (also when it already
// ran); false with the last error set when the endpoint cannot be opened.
bool startThreadMessagePump();
// Closes the endpoint; messages posted afterwards fail at the sender.
void stopThreadMessagePump();
bool threadMessagePumpRunning();
// Takes the waiting thread message `msg` of process `senderPid` before the
// filter sees it, for code that blocks the GUI thread while it waits for
// another program's answer. The other messages that were waiting keep their
// order and are delivered as usual once the loop runs again. False when no
// such message waits (or the pump does not run).
bool takeThreadMessage(unsigned msg, int senderPid, ThreadMessage& out);

// Inside the window layer: offers one message to the filter; true when consumed.
bool offerToMessageFilter(const FilterMessage& m);
bool hasMessageFilter();

} // namespace plat
