#pragma once
// The drawn dialogs: small frame windows whose labels, entry fields and
// framed rectangles are drawn by the program (`BaseDLG`), the variants with
// push buttons (`DLG`) and coloured push buttons (`DLG_BGCOLOR`), the
// rename dialog `RnemaeDlg`, and the modal dialog `DlgModal`.
//
// A drawn dialog never closes itself. The close box, Escape and the dialogs'
// own "Close" post DialogCloseMessage to the owner with the dialog's close
// tag as wParam; the owner then destroys and deletes the dialog. A dialog
// without an owner ignores close requests.
//
// The dialog routes keys and mouse to the focused entry field, keeps the
// system caret (8 x 3) under it, and moves the focus between fields with the
// Up and Down keys, wrapping. Over a visible field the mouse shows the I-beam,
// elsewhere the arrow. GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/drawn_buttons.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/text_button.h"
#include "toolkit/ui/window_state.h"

// Posted to the owner: wParam = the close tag, lParam = 0.
constexpr unsigned DialogCloseMessage = 3024;

constexpr int DialogMaxLabels = 30;
constexpr int DialogMaxFields = 30;
constexpr int DialogMaxItems = 20;
constexpr int DialogBitmapX = 10;
constexpr int DialogBitmapY = 10;
constexpr int DialogBitmapSize = 32;
// The drop-down list of addListField: rows, row width and colours.
constexpr int DialogListRows = 10;
constexpr int DialogListRowWidth = 140;
constexpr int DialogFieldHeight = 17;
// Longest text a list row hands to a field.
constexpr int DialogListTextBytes = 120;

// The dialog font: Arial, 15 pixels, weight 500.
plat::Font dialogFont();

// The frame of a drawn dialog: a normal frame window, or a mini frame (a
// frame with a small caption), which the plot viewer's dialogs use.
enum class DialogFrame { Frame, MiniFrame };

class BaseDLG : public plat::Window {
  public:
    // No bitmap, no items, no focused field.
    BaseDLG(plat::Window* owner, plat::Colorref background, DialogFrame frame = DialogFrame::Frame);
    ~BaseDLG() override;

    // Creates the window (a mini frame adds the tool-window style); on
    // success loads resource `bitmapResource` (when not 0) for paint.
    bool Create(const plat::CreateParams& params);

    // Items ----------------------------------------------------------------
    // Each takes ownership and returns the item's index, or -1 (item
    // dropped) when the dialog holds its maximum already.
    int addLabel(std::unique_ptr<STRW> label);
    int addField(std::unique_ptr<TextButton> field);
    int addItem(std::unique_ptr<STRECT> item);

    // A label right-aligned two pixels left of x, a read-only white field
    // (x, y, x + width, y + 17) and its hidden drop-down list of 10 rows
    // (placed at (x, y + 20) in the dialog's client area, the field's width,
    // `listHeight` high, no horizontal bar, Delete key off) that notifies the
    // dialog with `notifyMessage`. The list's current row becomes
    // `currentRow`; the field's index goes to `fieldIndex`. The dialog owns
    // the list. Null when the label or field does not fit or the list
    // cannot be created.
    ListBox* addListField(int x, int y, int width, int listHeight, const char* labelText,
                          unsigned notifyMessage, int currentRow, int& fieldIndex);
    // Row 0 of the list becomes the text (also field i's text, redrawn), or
    // field i's text when `text` is null.
    void setListHead(ListBox* list, const char* text, int fieldIndex);
    // The list's current row (up to 119 characters) becomes field i's text
    // and saved text, shown from its start; then the dialog takes the focus.
    void takeListSelection(ListBox* list, int fieldIndex);

    // Overridable operations ------------------------------------------------
    // A character the focused field did not take.
    virtual void onChar(int character);
    // After every extended key, with its scan code.
    virtual void onExtKey(int scanCode);
    // F1-F9, F11, F12 on their first press, with the key message's lParam.
    virtual void onFunctionKey(plat::LParam keyData);
    // The bitmap, then the labels, the fields and the other items.
    virtual void paint(plat::Dc& dc);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // The text registered for a control's tool tip (empty when none).
    std::string toolTipText(int command) const { return toolTips.text(command); }

    int labelCount() const { return static_cast<int>(labels_.size()); }
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    int itemCount() const { return static_cast<int>(items_.size()); }
    STRW* label(int i) const;
    TextButton* field(int i) const;
    STRECT* item(int i) const;
    int focusedField() const { return focusedField_; }
    plat::Window* owner() const { return owner_; }
    // The owner's window, or null when it is gone.
    plat::Window* liveOwner() const { return plat::findWindow(ownerId_); }
    plat::Colorref background() const { return background_; }
    bool shiftHeld() const { return shiftHeld_; }
    DialogFrame frame() const { return frame_; }

    // Handed back to the owner with the close request.
    uint32_t closeTag = 0;
    // Set by a derived dialog before creation; 0 = no bitmap.
    int bitmapResource = 0;
    plat::ToolTipControl toolTips;

  protected:
    // Gives field i the focus at its caret position; false when it refuses.
    bool enterField(int i);
    void dropFieldFocus();
    void requestClose();
    const plat::Font& font() const { return font_; }

  private:
    void onKeyDown(plat::WParam vk, plat::LParam keyData);
    void moveFieldFocus(int step);
    void onLButtonDown(int x, int y);
    void showCaretAtField();
    // windowProc's groups: keys and focus, and the mouse (true when the
    // message was one of the group's, and so handled).
    bool onKeyOrFocusMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    bool onMouseMessage(unsigned msg, plat::WParam wParam, int x, int y);
    void setCursorAt(int x, int y);

    plat::Window* owner_;
    plat::WindowId ownerId_;
    plat::Colorref background_;
    plat::Font font_;
    plat::Bitmap bitmap_;
    std::vector<std::unique_ptr<STRW>> labels_;
    std::vector<std::unique_ptr<TextButton>> fields_;
    std::vector<std::unique_ptr<STRECT>> items_;
    std::vector<std::unique_ptr<ListBox>> lists_;
    int focusedField_ = -1;
    bool shiftHeld_ = false;
    DialogFrame frame_;
};

// A drawn dialog with up to 20 push buttons.
class DLG : public BaseDLG {
  public:
    static constexpr int ButtonSlots = 20;
    using BaseDLG::BaseDLG;
    ~DLG() override;

    // Creates a push button with the dialog font in slot i: 0, 1 when i is
    // outside the slots, 2 when the slot is taken (nothing created either
    // way), 3 when the window cannot be created.
    int addPushButton(int i, const std::string& caption, const plat::Rect& rect, int command,
                      const std::string& toolTip = {});
    plat::Button* button(int i) const;

  protected:
    std::array<std::unique_ptr<plat::Button>, ButtonSlots> buttons_;
};

// A drawn dialog with up to 40 coloured push buttons on its background.
class DLG_BGCOLOR : public BaseDLG {
  public:
    static constexpr int ButtonSlots = 40;
    DLG_BGCOLOR(plat::Window* owner, plat::Colorref background);
    ~DLG_BGCOLOR() override;

    // A CButtonColor in slot i painted with the dialog's background brush,
    // with the dialog font: 0,
    // 1 when i is outside 0..39, 2 when the slot is taken (nothing created
    // either way), 3 when the window cannot be created.
    int addButton(int i, plat::Colorref textColour, const std::string& caption, uint32_t style,
                  const plat::Rect& rect, plat::Window* parent, int command);
    CButtonColor* button(int i) const;

  private:
    plat::Brush brush_;
    std::array<std::unique_ptr<CButtonColor>, ButtonSlots> buttons_;
};

// The rename dialog: an edit field with the owner's title and "Apply", "Ok"
// and "Close". Apply makes the edit text the owner's title and copies it into
// the caller's buffer (cut to the buffer's size, always terminated).
// A dialog with Apply, Ok and Close buttons (the rename dialogs): Apply
// applies, Ok applies and closes, Close closes; other commands go to DLG.
class ApplyOkCloseDlg : public DLG {
  public:
    static constexpr int ApplyCommand = 2024;
    static constexpr int OkCommand = 2025;
    static constexpr int CloseCommand = 2026;
    using DLG::DLG;

    virtual void apply() = 0;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
};

class RnemaeDlg : public ApplyOkCloseDlg {
  public:
    static constexpr int TitleChars = 120;

    // `buffer` (may be null) must hold `bufferSize` bytes for the dialog's life.
    RnemaeDlg(plat::Window* owner, uint32_t closeTag, char* buffer, int bufferSize,
              plat::Colorref background);
    ~RnemaeDlg() override;

    // Creates the dialog hidden, lays out the buttons and the edit field with
    // the owner's title, gives the edit the focus with the whole text
    // selected and shows the dialog.
    bool Create(const plat::CreateParams& params);
    void apply() override;
    plat::Edit* edit() const { return edit_.get(); }

  private:
    char* buffer_;
    int bufferSize_;
    std::unique_ptr<plat::Edit> edit_;
};

// A modal dialog built from an in-memory template: a pop-up with caption,
// system menu and modal frame, no controls, no size, no title. A derived
// dialog sizes itself and creates its buttons and labels in onInitDialog,
// and ends the run with endDialog. While it runs, the owner takes no input.
//
// IdOk (or Enter) ends the run with IdOk; IdCancel, Escape and the close box
// with IdCancel. The dialog paints its background colour and its labels.
class DlgModal : public plat::Window {
  public:
    static constexpr int ButtonSlots = 30;
    static constexpr int MaxLabels = 50;
    // Pop-up, caption, system menu, modal frame.
    static constexpr uint32_t TemplateStyle = 0x80C80080;

    // The template's fields: position and size in the owner's client
    // coordinates (the screen's without an owner).
    struct Template {
        uint32_t style = TemplateStyle;
        uint32_t exStyle = 0;
        int controls = 0;
        plat::Rect rect;
        std::string title;
    };

    DlgModal(plat::Window* owner, plat::Colorref background);
    ~DlgModal() override;

    // Creates the window from the template, initialises it, centres it on the
    // owner unless the initialisation moved it, shows it and runs it modally
    // with the owner disabled. Returns the code endDialog was given, or -1
    // when the window cannot be created, goes before the end, or already runs.
    int DoModal();
    // Ends the run with `code` (the window closes when the run returns).
    void endDialog(int code);

    // A CButtonColor with the dialog's background brush and font in slot i:
    // 0, 1 when i is outside 0..29, 2 when the slot is taken (nothing created
    // either way), 3 when the window cannot be created (no parent window).
    int addButton(int i, plat::Colorref textColour, const std::string& caption, uint32_t style,
                  const plat::Rect& rect, plat::Window* parent, int command);
    CButtonColor* button(int i) const;
    // Takes ownership; the label's index, or -1 (dropped) when 50 are held.
    int addLabel(std::unique_ptr<STRW> label);
    STRW* label(int i) const;
    int labelCount() const { return static_cast<int>(labels_.size()); }

    // With the dialog font and an opaque background: the labels.
    virtual void paintContents(plat::Dc& dc);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    const Template& dialogTemplate() const { return template_; }
    // The owner's window, or null when it is gone.
    plat::Window* liveOwner() const { return plat::findWindow(ownerId_); }
    plat::Colorref background() const { return background_; }
    // The client rectangle as the last size message gave it.
    const plat::Rect& client() const { return client_; }
    const plat::Font& font() const { return font_; }
    std::string toolTipText(int command) const { return toolTips.text(command); }

    plat::ToolTipControl toolTips;

  protected:
    // Sizes the dialog and creates its controls; the default does nothing.
    virtual void onInitDialog() {}
    virtual void onOK() { endDialog(plat::IdOk); }
    virtual void onCancel() { endDialog(plat::IdCancel); }

  private:
    bool createFromTemplate();
    void centreOnOwner();

    plat::WindowId ownerId_;
    plat::Colorref background_;
    plat::Brush brush_;
    Template template_;
    plat::Rect client_;
    plat::Font font_;
    std::vector<std::unique_ptr<STRW>> labels_;
    std::array<std::unique_ptr<CButtonColor>, ButtonSlots> buttons_;
    bool ended_ = false;
};
