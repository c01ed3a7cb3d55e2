#pragma once
// The widget-container window: the frame window nearly every tool window is
// built from. It owns the window's drawn items and child controls in typed
// arrays, creates them through its add operations, paints the drawn ones,
// routes each control's notification to the callback registered with it,
// moves every item when the content scrolls, keeps a keyboard focus among its
// entry fields with the caret, shows only the items of the current page, gives
// its name fields one shared drop-down list and keeps its placement (and,
// for derived windows, field texts and more) in a settings file.
//
// Callbacks are numbered by one running index n per window (n = the number of
// callbacks before an add): a push button clicks with command 1024 + n, an
// entry field notifies with window messages 6024 + n (Enter) and 6025 + n
// (Escape), a slider with control id 9024 + n. The message procedure turns a
// message back into its index and calls that callback with its argument;
// an index outside the table takes the default course.
//
// Content coordinates: the vertical and horizontal ranges (0..2000 pixels by
// default) are scrolled by moving every item by the change of position.
//
// The state file starts with the 44-byte placement record; derived windows
// append their own data (writeFieldTexts: 120 bytes per field).
//
// GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "toolkit/settings_fields.h"
#include "toolkit/ui/drawn_buttons.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/name_field_factory.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/round_gauge.h"
#include "toolkit/ui/sliders.h"
#include "toolkit/ui/tab_strip.h"
#include "toolkit/ui/text_button.h"

class baseWnd;

// A callback gets the window and the argument registered with it.
using BaseWndCallback = void (*)(baseWnd* window, void* argument);
// The press or release argument that leaves that slot without a callback.
inline void* const BaseWndNoCallback = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// Callback numbering and the window's fixed message numbers.
constexpr int BaseWndCommandBase = 1024;
constexpr unsigned BaseWndFieldMessageBase = 6024;
constexpr unsigned BaseWndFieldMessageLast = 9023;
constexpr int BaseWndSliderIdBase = 9024;
constexpr unsigned BaseWndListMessage = 3225; // the shared list's notification
constexpr int BaseWndListId = 3224;
constexpr int BaseWndToolBarIdBase = 59424;
// Button styles that make a coloured push button (owner-drawn bits).
constexpr uint32_t BaseWndColouredButtonBits = 0x0B;
constexpr uint32_t BaseWndClipSiblings = 0x04000000u;
constexpr plat::Colorref BaseWndEditColor = plat::rgb(255, 250, 150);
constexpr plat::Colorref BaseWndLampLabelColor = plat::rgb(0, 20, 30);
constexpr int BaseWndScrollMax = 2000;
constexpr int BaseWndScrollLine = 10;
constexpr int BaseWndFieldTextBytes = 120; // one field's record in the state file
constexpr int BaseWndStateNameCapacity = 100;
// The shared list: 100 rows of 50 bytes, at (0, 0, 140, 100) until placed.
constexpr int BaseWndListRows = 100;
constexpr int BaseWndListRowWidth = 50;

// A bitmap item: a resource bitmap in its own memory context, or a context
// the caller shares (then nothing is loaded or freed). Drawn by copying
// width x height from the context's (0, 0) to (x, y). The move mask is the
// flags word (3: follows both scroll directions).
class MyImage : public GuiObj {
  public:
    MyImage(int bitmapResource, int x, int y, int width, int height, plat::Dc* sharedDc);
    MyImage(const MyImage&) = delete;
    MyImage& operator=(const MyImage&) = delete;

    void draw(plat::Dc* dc) const;
    // Moves by (dx, dy) along the move mask's axes, wiping what the old
    // rectangle leaves uncovered; draws at once with `redraw`.
    void move(plat::Dc* dc, int dx, int dy, plat::Colorref backgroundColour, bool redraw);
    plat::Rect rect() const { return {x, y, x + width, y + height}; }
    const plat::Dc* source() const { return sharedDc ? sharedDc : ownDc.get(); }

    plat::Bitmap bitmap;
    std::unique_ptr<plat::Dc> ownDc;
    plat::Dc* sharedDc = nullptr; // not owned
    int32_t x = 0;
    int32_t y = 0;
    int32_t height = 0;
    int32_t width = 0;
};

// The plain push button of a container: besides its click (the button's own
// command) it posts the press command to the owner when the left button goes
// down (a double click presses again) and the release command when it comes up.
class DrCButtonA : public plat::Button, public GuiObj {
  public:
    DrCButtonA(plat::Window* owner, int pressCommand, int releaseCommand);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    int pressCommand = 0;
    int releaseCommand = 0;
    plat::WindowId ownerId = 0; // posts go by id: a gone owner gets nothing
};

class baseWnd : public plat::Window {
  public:
    // A push button of the window with its page and scroll-follow flags.
    struct PushButton {
        std::unique_ptr<plat::Button> button;
        GuiObj* item = nullptr; // the button's own GuiObj part
    };
    struct ScrollAxis {
        int32_t minimum = 0;
        int32_t maximum = BaseWndScrollMax;
        int32_t position = 0;
    };

    // The window is created afterwards by the derived class (plat::Window::create).
    explicit baseWnd(plat::Colorref background);
    // Destroys the window first (without saving its state), then every item.
    ~baseWnd() override;
    baseWnd(const baseWnd&) = delete;
    baseWnd& operator=(const baseWnd&) = delete;

    // Sets the closing flag, saves the state file (when named), destroys the window.
    void DestroyWindow();
    // Drops the field focus, the tool tips, the callbacks and every item, and
    // repaints: the window is empty for a rebuild. The shared list stays.
    void clearObjects();

    // Adders ------------------------------------------------------------------
    // Every item but a progress bar takes the current page. Sizes x, y, width,
    // height become the rectangle (x, y, x + width, y + height).

    // A CButtonColor on the background brush when `style` has any of the bits
    // 0x0B, else a DrCButtonA. Takes callback slots n (click), n + 1 (press)
    // and n + 2 (release), all with `callback` except that a press or release
    // argument of BaseWndNoCallback leaves its slot empty. Control id 1024 + n,
    // press command 1025 + n, release command 1026 + n. Null when the window
    // cannot be made (the slots stay taken).
    plat::Button* addButton(int x, int y, int width, int height, const std::string& caption,
                            BaseWndCallback callback, uint32_t style, const std::string& toolTip,
                            void* clickArgument, void* pressArgument = BaseWndNoCallback,
                            void* releaseArgument = BaseWndNoCallback);
    // A DrCButton: slots n (press), n + 1 (release), n + 2 (click), one
    // argument for all; press command 1024 + n (release 1025 + n), control id
    // 1026 + n. `faceDc` and `greyedDc` as for DrCButton.
    DrCButton* addBitmapButton(int x, int y, int bitmapResource, BaseWndCallback press,
                               BaseWndCallback release, BaseWndCallback click, const std::string& toolTip,
                               void* argument, plat::Dc* faceDc = nullptr, plat::Dc* greyedDc = nullptr);
    // Creates the caller's push button as a child with control id 1024 + n.
    template <class B>
    B* addCustomButton(std::unique_ptr<B> button, int x, int y, int width, int height,
                       const std::string& caption, BaseWndCallback callback, uint32_t style,
                       const std::string& toolTip, void* argument) {
        static_assert(std::is_base_of_v<plat::Button, B> && std::is_base_of_v<GuiObj, B>);
        B* raw = button.get();
        GuiObj* item = raw;
        return addCustomButtonItem(std::move(button), item, x, y, width, height, caption, callback, style,
                                   toolTip, argument)
                   ? raw
                   : nullptr;
    }
    // myCSliderCtrl when kind is not 0, else objCSliderCtrl; control id
    // 9024 + n; its scroll messages fire the callback. Null when the window
    // cannot be made (the slot stays taken).
    objCSliderCtrl* addSlider(int left, int top, int right, int bottom, uint32_t style,
                              const std::string& toolTip, BaseWndCallback callback, void* argument, int kind);
    // With listRowWidth > 0 a name field (NameFieldFactory; a function-name
    // field when functionListHeight > 0), else a plain TextButton. Slots n
    // (callback) and n + 1 (none), both with the argument; messages 6024 + n
    // (Enter) and 6025 + n (Escape). Edit colour RGB(255, 250, 150).
    TextButton* addField(int x, int y, int width, int height, int fieldLength, BaseWndCallback callback,
                         void* argument, int listRowWidth = 0, XnrInt* controller = nullptr,
                         int functionListHeight = 0, plat::Colorref fieldColour = plat::rgb(255, 255, 255),
                         textFont* font = nullptr);
    // A TextButton with slots n (Enter: `first`) and n + 1 (Escape: `second`).
    TextButton* addNumField(int x, int y, int width, int height, int fieldLength, BaseWndCallback first,
                            void* argument, BaseWndCallback second,
                            plat::Colorref fieldColour = plat::rgb(255, 255, 255), textFont* font = nullptr);
    // A label (background 1..20: that system colour); font null: the common Arial font.
    STRW* addText(int x, int y, const char* text, plat::Colorref textColour, uint32_t alignment,
                  plat::Colorref backgroundColour, int capacity, textFont* font = nullptr);
    // A lamp centred at (x, y); font null: the common Arial font.
    LAMP* addLamp(int x, int y, int size, int colourIndex, const char* label, textFont* font = nullptr);
    // A ProgBarGrid with that tick distance when gridCount > 0, else a ProgBar.
    ProgBar* addProgBar(int x, int y, int width, int height, int depth, plat::Colorref emptyColour,
                        plat::Colorref barColour, int gridCount);
    // A tab strip on the window's background with the common Arial font.
    PropPage* addPropPage(int x, int y, int width, int height, int tabWidth, int tabHeight, int tabCount);
    SPIDOMETER* addSpidometer(int x, int y, int radius, int rimWidth);
    STRECT* addRect(int x, int y, int width, int height, int depth);
    MyImage* addImage(int bitmapResource, int x, int y, int width, int height, plat::Dc* sharedDc = nullptr);
    // An etched rectangle and, for a caption, its label at (x + 10, y),
    // centred on the frame's top edge, on the window background.
    STRECT* addGroupFrame(int x, int y, int width, int height, const char* caption,
                          plat::Colorref captionColour);
    // A flat tool bar at the top (control id 59424 + idOffset) whose buttons
    // come from (command, style) pairs; image i of the resource strip goes to
    // the i-th non-separator. 1, or 0 when it cannot be created.
    int addToolBar(plat::ToolBar* bar, const int (*buttons)[2], int count, int bitmapResource,
                   const char* title, int idOffset, int imageSize, uint32_t extraStyle);

    // Pages, colours, drawing ---------------------------------------------------

    // Shows the child controls of the current page (and of page -1), hides the
    // others, and repaints the page area except the kept area.
    void showPage();
    void setBackground(plat::Colorref colour);
    // Sends the font (null: the default font) to every push button.
    void setControlsFont(const plat::Font* font);
    // A context of the window with the common Arial font selected and an
    // opaque background; endDraw restores the font and releases it.
    std::unique_ptr<plat::Dc> beginDraw();
    void endDraw(std::unique_ptr<plat::Dc>& dc);
    // Window size minus client size; also stores the client rectangle.
    void getBorderSize(int& width, int& height);

    // Fields and the shared list ------------------------------------------------

    // Places the list under field i (left, bottom + 1, width x height, client
    // coordinates), or above it (top - 1 - height) when its bottom would reach
    // the primary screen's bottom, and shows it.
    void fieldCommand(ListBox* list, int fieldIndex, int width, int height);
    // The list's current row (up to 119 characters) becomes the field's text
    // and saved text, shown from its start; with focusAfterList the window
    // takes the focus. Nothing when the list has no current row.
    void takeListSelection(ListBox* list, int fieldIndex);
    void takeListSelectionTo(ListBox* list, TextButton* field);
    // Escape to every field.
    void cancelEdits();
    // Asks each field of the current page whether (x, y) selects it; the last
    // that accepts gets the focus, else the caret goes out of sight.
    // (-20000, -20000) drops the focus of all of them.
    void focusFieldAt(int x, int y);
    // 1 when the mouse position lies strictly inside a shown, enabled field
    // of the current page (I-beam cursor); else 0 (arrow cursor with `arrow`).
    int fieldAt(plat::LParam position, bool arrow);
    // The tab under the point of the first tab strip of the current page
    // (onTabSelect is called for a hit), or -1.
    int propPageAt(plat::LParam position);
    // Deletes the shared list and makes a new one, handed to every field.
    void createDropList();
    // The text registered for a control id's tool tip (empty when none).
    std::string toolTipText(int controlId) const { return toolTips.text(controlId); }

    // Scrolling -------------------------------------------------------------------

    // Clamps both positions and moves the items by the changes.
    void scrollTo(int previousH, int previousV);
    // Range, page and position of each enabled bar; a bar with nothing to
    // scroll is disabled, and its content goes back to position 0.
    void updateScrollBars();

    // State file -------------------------------------------------------------------

    // Nothing for an empty name; a file that cannot be opened is skipped.
    void saveStateFile(const std::string& name);
    void loadStateFile(const std::string& name);
    // 120 bytes per field, in array order; reading stops at the first short record.
    bool writeFieldTexts(plat::RawFile& f);
    // A text without its terminator (cut to 119 characters) or with a control
    // character (empty) is noted in `faults`, else in the state file's.
    void readFieldTexts(plat::RawFile& f, SettingsFaults* faults = nullptr);
    // Sets the state file's name (cut to 99 characters; empty: none).
    void setStateFileName(const std::string& name);
    const std::string& stateFileName() const { return stateFileName_; }

    // Overridable operations, in slot order --------------------------------------
    virtual void onShift() {}
    virtual void onTabSelect(int /*stripIndex*/, int /*tab*/) {}
    virtual void paint(plat::Dc* dc);
    // Moves every item by (dx, dy); dc null: the window's, then a full repaint.
    virtual void onMoveSize(int dy, int dx, plat::Dc* dc);
    virtual void setHScroll(int previous);
    virtual void setVScroll(int previous);
    virtual void showSlaveState(int /*state*/, int /*slave*/) {}
    virtual void reservedOperation() {}
    virtual void showTextLine(const char* /*text*/, plat::Colorref /*colour*/) {}
    // The placement record (44 bytes).
    virtual void writeState(plat::RawFile& f);
    // Reads the placement and applies it where a monitor still shows it.
    virtual void readState(plat::RawFile& f);
    virtual void applyBackground();
    virtual int keyToField(int character);
    virtual int onKey(int code);
    virtual void onFunctionKey(plat::LParam /*keyData*/) {}
    virtual int onCtrlKey(int /*virtualKey*/, plat::LParam /*keyData*/) { return 0; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // Items (the window owns them) ------------------------------------------------
    int callbackCount() const { return static_cast<int>(callbacks_.size()); }
    BaseWndCallback callback(int i) const;
    int runningCallback() const { return runningCallback_; }
    const std::vector<std::unique_ptr<DrCButton>>& bitmapButtons() const { return bitmapButtons_; }
    const std::vector<PushButton>& pushButtons() const { return pushButtons_; }
    const std::vector<std::unique_ptr<STRECT>>& rects() const { return rects_; }
    const std::vector<std::unique_ptr<PropPage>>& propPages() const { return propPages_; }
    const std::vector<std::unique_ptr<LAMP>>& lamps() const { return lamps_; }
    const std::vector<std::unique_ptr<STRW>>& labels() const { return labels_; }
    const std::vector<std::unique_ptr<TextButton>>& fields() const { return fields_; }
    const std::vector<std::unique_ptr<objCSliderCtrl>>& sliders() const { return sliders_; }
    const std::vector<std::unique_ptr<MyImage>>& images() const { return images_; }
    const std::vector<std::unique_ptr<SPIDOMETER>>& spidometers() const { return spidometers_; }
    TextButton* field(int i) const;
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    int focusedField() const { return focusedField_; }
    ListColAddAll* sharedList() const { return sharedList_.get(); }
    plat::Colorref background() const { return background_; }
    const plat::Brush& backgroundBrush() const { return brush_; }
    const plat::Rect& client() const { return client_; }
    bool shiftHeld() const { return shiftHeld_; }
    bool ctrlHeld() const { return ctrlHeld_; }
    bool closing() const { return closing_; }

    // State the derived windows set -------------------------------------------------
    int32_t currentPage = 0;
    plat::Rect pageArea; // repainted by showPage; empty: the whole client area
    plat::Rect keptArea; // inside pageArea, left valid by showPage
    unsigned addAllMessage = 0;
    plat::Colorref lampLabelColour = BaseWndLampLabelColor;
    plat::Colorref labelBackground = 0;
    int32_t focusAfterList = 1;
    ScrollAxis vertical;
    ScrollAxis horizontal;
    int32_t scrollLine = BaseWndScrollLine;
    bool hScrollOn = false;
    bool vScrollOn = false;
    int32_t menuFlags = -1; // read by the controller-bound widgets' menus
    // The request code of the latest scroll message, stored before any
    // callback runs; a slider callback resets it after thumb tracking (5).
    int32_t lastScrollCode = 0;
    plat::ToolTipControl toolTips;

  protected:
    bool onCurrentPage(int32_t page) const { return page == currentPage || page == AllPages; }
    // While loadStateFile reads: where readState (and readFieldTexts) note
    // the fields they could not use, reported with the file afterwards.
    SettingsFaults* stateFaults_ = nullptr;
    // Gives field i the focus at its caret column; false when it refuses.
    bool enterField(int i);

  private:
    int addCallback(BaseWndCallback callback, void* argument);
    bool addCustomButtonItem(std::unique_ptr<plat::Button> button, GuiObj* item, int x, int y, int width,
                             int height, const std::string& caption, BaseWndCallback callback, uint32_t style,
                             const std::string& toolTip, void* argument);
    bool createButton(plat::Button& b, int x, int y, int width, int height, const std::string& caption,
                      uint32_t style, int controlId, const std::string& toolTip);
    NameFieldRequest fieldRequest(int x, int y, int width, int height, int fieldLength, int slot,
                                  plat::Colorref fieldColour, textFont* font);
    TextButton* makeField(const NameFieldRequest& request, bool nameField);
    void freeItems();
    void moveItems(plat::Dc* dc, int dx, int dy, bool redraw);
    void moveChildren(int dx, int dy);
    bool routeCallback(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    // windowProc's groups: keys and focus, and the mouse (true when the
    // message was one of the group's, and so handled).
    bool onKeyOrFocusMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    bool onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    bool runCallbackOf(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void onScrollBar(int bar, int code, int trackPosition);
    void onWheel(int delta);
    void onSize();
    void onKeyDown(plat::WParam vk, plat::LParam keyData);
    void onKeyUp(plat::WParam vk, plat::LParam keyData);
    void moveFocus(int step);
    bool focusable(int i) const;
    void onSetFocus();
    void onKillFocus();
    void onLButtonDown(plat::LParam position);
    void placeCaret();
    void invalidatePageArea();

    std::string stateFileName_;
    plat::Colorref background_;
    plat::Brush brush_;
    plat::Font arialFont_;
    plat::Font savedFont_;
    std::vector<BaseWndCallback> callbacks_;
    std::vector<void*> arguments_;
    std::vector<std::unique_ptr<DrCButton>> bitmapButtons_;
    std::vector<PushButton> pushButtons_;
    std::vector<std::unique_ptr<STRECT>> rects_;
    std::vector<std::unique_ptr<PropPage>> propPages_;
    std::vector<std::unique_ptr<LAMP>> lamps_;
    std::vector<std::unique_ptr<STRW>> labels_;
    std::vector<std::unique_ptr<TextButton>> fields_;
    std::vector<std::unique_ptr<objCSliderCtrl>> sliders_;
    std::vector<std::unique_ptr<MyImage>> images_;
    std::vector<std::unique_ptr<SPIDOMETER>> spidometers_;
    std::vector<std::unique_ptr<ProgBar>> progBars_;
    int runningCallback_ = -1;
    std::unique_ptr<ListColAddAll> sharedList_;
    int focusedField_ = -1;
    bool shiftHeld_ = false;
    bool ctrlHeld_ = false;
    plat::Rect client_;
    bool closing_ = false;
    bool caretMade_ = false;
    // The focus last went from this window to the shared list.
    bool lastFocusToList_ = false;
};
