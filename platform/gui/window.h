#pragma once
// Windows of the system on QWidget.
//
// Each window keeps a backing-store bitmap the system draws into with `Dc`
// (GDI pixel rules). Invalidating marks a region; the paint pass sends
// WmEraseBkgnd (when asked) and WmPaint to `windowProc`, whose handler draws
// through a `PaintDc`; the widget then shows the image. Input, timers, focus,
// size and close arrive at the same `windowProc` with the Windows message
// numbers and parameter packing, so the system's handlers keep their shape.
//
// Threads: every member is for the GUI thread, except `postMessage`, which
// any thread may call. A window has a `WindowId` from a registry; a message
// posted to an id whose window is gone is dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/gui_app.h"
#include "platform/gui/gui_types.h"
#include "platform/gui/window_class.h"

class QWidget;

namespace plat {

// A window's state, inside the layer (window_internal.h).
struct WindowImpl;

struct CreateParams {
    std::string className; // a registered class; empty: no background
    std::string title;
    uint32_t style = WsOverlappedWindow;
    uint32_t exStyle = 0;
    // Window rectangle: screen coordinates for a top-level window, the parent's
    // client coordinates for a child.
    Rect rect{0, 0, 320, 240};
    class Window* parent = nullptr;
    int controlId = 0;
};

class Window {
  public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates the widget and sends WmCreate; false when that answers -1.
    bool create(const CreateParams& params);
    // Sends WmDestroy, drops the id from the registry and deletes the widget.
    void destroy();
    bool alive() const;
    WindowId id() const;
    Window* parent() const;
    // Moves the window into `parent` as a child, or (null) out of it as a
    // frameless top-level window (with `framed`: one with the system's frame
    // and title bar); visibility stays. A window that has had a menu bar can
    // only become a child again, once its bar is taken off (setMenuBar null).
    void setParent(Window* parent, bool framed = false);
    int controlId() const;

    // The system's handler; the default passes everything to defWindowProc.
    virtual LResult windowProc(unsigned msg, WParam wParam, LParam lParam);
    // Erase paints the class background; paint validates; close destroys.
    LResult defWindowProc(unsigned msg, WParam wParam, LParam lParam);
    LResult sendMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0);

    // Geometry. windowRect is in screen coordinates; for a child,
    // rectInParent gives its rectangle in the parent's client coordinates.
    Rect windowRect() const;
    Rect rectInParent() const;
    Rect clientRect() const; // (0, 0, width, height) of the client area
    // The sizing rule of a top-level window: whenever its size changes, the
    // hook gets the edges that moved (SizingLeft | SizingTop | ...) and the
    // new window rectangle, and answers the rectangle the window takes
    // instead (the same one to keep it). A child window ignores it.
    enum : int { SizingLeft = 1, SizingTop = 2, SizingRight = 4, SizingBottom = 8 };
    using SizingHook = std::function<Rect(int edges, const Rect& proposed)>;
    void setSizingHook(SizingHook hook);
    // Converts a point between the client area and the screen, in place;
    // false (point untouched) when the window is gone.
    bool clientToScreen(Point& p) const;
    bool screenToClient(Point& p) const;
    // Top-level: screen coordinates; child: the parent's client coordinates.
    void moveWindow(const Rect& r, bool repaint = true);
    void show(int showCmd);
    bool isVisible() const;
    virtual void setText(const std::string& text); // title, or a control's text
    virtual std::string text() const;
    // The tip shown while the pointer rests on the window (empty: none).
    void setToolTip(const std::string& text);
    std::string toolTip() const;
    void setTopmost(bool on); // keeps position, size and visibility
    // A top-level window that the user or the program cannot make narrower
    // (the width of the whole window, frame included); 0 lifts the limit.
    void setMinimumWindowWidth(int width);
    // A top-level window whose width the user cannot change (its height
    // stays free); the program still can, after lifting the lock.
    void lockWindowWidth(bool on);
    // The same for the height (the client area and the window's bars).
    void setMinimumWindowHeight(int height);
    bool isTopmost() const;
    void setForeground();
    // Whether this window's top-level window is the active one.
    bool isForeground() const;
    // A child window goes above its siblings (drawn over the ones it overlaps).
    void raiseAmongSiblings();
    void setFocus();
    bool hasFocus() const;
    // A change sends WmEnable (wParam 1 or 0). Disabling a window disables
    // its child windows, not the top-level windows it owns.
    void enable(bool on);
    // The window's own state as enable left it: a child of a disabled window
    // still answers true, though no input reaches it. False when gone.
    bool isEnabled() const;
    // The cursor shown while the mouse is over the client area; kept until
    // set again (a window starts with the arrow).
    void setCursorShape(CursorShape shape);
    CursorShape cursorShape() const;
    WindowPlacement placement() const;
    void setPlacement(const WindowPlacement& wp);

    // Painting.
    void invalidate(bool erase = true);
    void invalidateRect(const Rect& r, bool erase = true);
    void validate();
    // Runs a pending paint now, as the system's update call does.
    void updateWindow();
    // Delivers the messages posted to this window, runs its pending paint and
    // shows the result at once; other windows' events stay queued. For a
    // window that must stay current while its creator's loop is busy.
    void dispatchOwnMessages();
    Bitmap backingStore() const;
    // Called by a window Dc: the drawn area is to be shown.
    void presentDrawn(const Rect& r);
    // The window as it looks on screen, child windows included.
    Bitmap grab() const;

    // A modal run: a local event loop that returns when endModal is called,
    // with its code, or -1 when the window goes first. An endModal before the
    // run makes the run return at once. The caller disables whatever the run
    // must keep from input (the owner). -1 at once when the window is not
    // alive or already in a run.
    int runModal();
    void endModal(int code);
    bool inModal() const;

    // Timers (precise to the millisecond) send WmTimer with the id.
    void setTimer(unsigned id, unsigned periodMs);
    void killTimer(unsigned id);

    // Mouse capture: mouse messages come here until released.
    void setCapture();
    static void releaseCapture();
    static Window* capture();

    // The caret: one per program, owned by the window that created it last.
    void createCaret(int width, int height);
    static void destroyCaret();
    static void setCaretPos(int x, int y);
    static void showCaret();
    static void hideCaret();

    // Scroll bars of a window created with WsVScroll/WsHScroll. The position
    // runs from min to max - page + 1; WmVScroll/WmHScroll report user actions
    // and the window sets the new position itself.
    void setScrollInfo(int bar, int min, int max, int page, int pos);
    void setScrollPos(int bar, int pos);
    int scrollPos(int bar) const;
    // Where the user drags the thumb (the position while not dragging): the
    // whole 32 bits, which the high word of a thumb message cannot carry.
    int scrollTrackPos(int bar) const;
    void showScrollBar(int bar, bool on);
    // A disabled bar stays in place but takes no input (nothing to scroll).
    void enableScrollBar(int bar, bool on);
    bool scrollBarEnabled(int bar) const;

    QWidget* widget() const;

  protected:
    // For controls: takes a Qt widget as this window's widget and registers it.
    void adoptWidget(QWidget* w, const CreateParams& params);
    // Called as the widget goes away; controls drop their widget pointers.
    virtual void widgetGone() {}

  private:
    friend struct WindowImpl;
    friend class WindowWidget;
    friend class MessageReceiver;
    friend class PaintDc;
    friend class FrameHost;
    friend class HandlerGuard;
    friend class ControlInputFilter;
    std::unique_ptr<WindowImpl> impl_;
};

// The Dc a WmPaint handler draws with: clipped to the area to repaint, which
// it erases first (WmEraseBkgnd with this Dc as wParam) when that was asked.
// Constructing it validates the window.
class PaintDc : public Dc {
  public:
    explicit PaintDc(Window& w);
    const Rect& paintRect() const { return paintRect_; }

  private:
    Rect paintRect_;
};

// Paint pacing. While it is on, invalidating a window or drawing into it
// through a Dc only gathers what the window is to show; once a frame
// (FramePeriodMs) the gathered areas go to Qt, which paints each window once
// for all of them. A change after a quiet frame goes at once, so none waits
// longer than a frame. Off (the default), each goes to Qt at once. Either way
// updateWindow runs a pending WmPaint at once. GUI thread only.
constexpr int FramePeriodMs = 16; // about the 60 frames a second of a display

// What paces the frames: the steady clock and a Qt timer unless a test
// injects its own.
class FrameClock {
  public:
    virtual ~FrameClock() = default;
    virtual int64_t nowMs() = 0;
    // Calls `due` once on the GUI thread after `delayMs`; replaces a call
    // still waiting.
    virtual void wakeAfter(int delayMs, std::function<void()> due) = 0;
};
// Turns pacing on or off (what is gathered goes out first); `clock` (not
// owned, null: the Qt one) must outlive the pacing.
void setFramePacing(bool on, FrameClock* clock = nullptr);
bool framePacing();
// Hands what is gathered to Qt now and runs the pending WmPaint of those
// windows, so their backing stores show it (tests reading pixels).
void flushFrame();

// Thread-safe. False (and nothing delivered) when no window has this id.
bool postMessage(WindowId id, unsigned msg, WParam wParam, LParam lParam);
// GUI thread: the live window of an id, or null.
Window* findWindow(WindowId id);

} // namespace plat
