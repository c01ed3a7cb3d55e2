#pragma once
// Thin wrappers over Qt's controls for the windows that use standard controls:
// buttons, edit fields, the trackbar, the tool bar with tool tips, the tree
// view and the report list view. Each control is a child `Window` with a
// control id; buttons, edits and tool bars notify their parent with WmCommand
// (wParam = id | code << 16, lParam = the control's WindowId) and trackbars with
// WmHScroll/WmVScroll (lParam = the control's WindowId), as the system expects.
// Trees and lists report through callbacks.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gui/window.h"

namespace plat {

// Notification codes.
enum : int { BnClicked = 0, EnChange = 0x300, EnKillFocus = 0x200 };
// Tool bar button styles and states.
enum : uint8_t { TbStyleButton = 0, TbStyleSep = 1, TbStyleCheck = 2 };
enum : uint8_t { TbStateChecked = 0x1, TbStateEnabled = 0x4, TbStateHidden = 0x8 };

class Control : public Window {
  public:
    void setText(const std::string& text) override;
    std::string text() const override;
    // The font the control draws its text with (buttons and edits).
    void setFont(const Font& font);

  protected:
    void notifyParent(int code);
};

// The `kind` a push button's colour hook is asked with.
constexpr int CtlColorBtn = 3;

class Button : public Control {
  public:
    // PushCheck: a check box drawn as a push button, held in while checked.
    enum Kind { Push, Check, Radio, PushCheck };
    bool create(const CreateParams& params, Kind kind);
    void setChecked(bool on);
    bool isChecked() const;
    // A picture centred on the face, beside the text if any (a null bitmap
    // takes it away).
    void setImage(const Bitmap& picture);
    bool hasImage() const;
    // Radio buttons of one parent form one group; a radio taken out of it
    // (off) is checked and cleared by its owner alone.
    void setGroupExclusive(bool on);

    // The colour hook of a push button, asked (kind CtlColorBtn) before each
    // paint with a context holding the default text and background colours.
    // An answer sets the context's text colour and returns the brush of the
    // face: the button is then drawn flat in the brush's colour with a
    // one-pixel raised edge (sunken while pressed) and its text centred in
    // that colour (grey while disabled). Null keeps the standard look, which
    // is also the default answer.
    virtual const Brush* onCtlColor(Dc* dc, int kind);
};

class Edit : public Control {
  public:
    bool create(const CreateParams& params, bool multiLine = false);
    void setReadOnly(bool on);
    void setLimit(int chars);
    // A one-line field that shows a mark for every character typed (secrets).
    void setMasked(bool on);
    bool isMasked() const;
    // Selects the whole text, caret at its end.
    void selectAll();
    // The field's background colour.
    void setBackground(Colorref color);
    Colorref background() const;
    // The colour of the field's text.
    void setTextColor(Colorref color);
    Colorref textColor() const;
    void setText(const std::string& text) override;
    std::string text() const override;
};

// A slider; positions are integers from min to max.
class Trackbar : public Control {
  public:
    bool create(const CreateParams& params, bool vertical);
    void setRange(int min, int max);
    void setPos(int pos);
    int pos() const;
    void setPageSize(int page);
};

// Tool-tip texts by command id; a tool bar shows them on its buttons.
class ToolTipControl {
  public:
    void addTool(int command, const std::string& text) { texts_[command] = text; }
    std::string text(int command) const;

  private:
    std::map<int, std::string> texts_;
};

class ToolBar : public Control {
  public:
    bool create(const CreateParams& params);
    // Image i of the strip is the square at x = i * size.
    void setImageSize(int size);
    void setButtonSize(int size);
    void setBorders(int left, int top, int right, int bottom);
    void setBitmap(const Bitmap& strip);
    void setToolTips(const ToolTipControl* tips) { tips_ = tips; }
    void addButton(int image, int command, uint8_t state, uint8_t style, const std::string& tip = {});
    int buttonCount() const;
    void setChecked(int command, bool on);
    void setEnabled(int command, bool on);
    // A hidden button takes no room; the others close up.
    void hideButton(int command, bool hide);
    // False when no button has the command.
    bool isChecked(int command) const;
    using Control::isEnabled;
    bool isEnabled(int command) const;
    bool isHidden(int command) const;
    // The bar's preferred height in pixels (0 when not created).
    int height() const;
    // Clicks the button of `command` as the user would (tests and keyboard).
    void click(int command);

  private:
    Bitmap strip_;
    int imageSize_ = 16;
    const ToolTipControl* tips_ = nullptr;
};

// A status bar along the bottom of its parent's client area, drawn by the
// layer: panes with a sunken frame and their text on the bar's background.
// The parent places it (moveWindow) when its own size changes; create puts it
// at the bottom of the parent's client area, as wide as that and `height()` high.
class StatusBar : public Control {
  public:
    bool create(Window& parent, int id);
    // Right edges of the panes in client coordinates of the bar; -1 stretches
    // a pane to the bar's right edge. At most 256 panes.
    void setParts(const std::vector<int>& rightEdges);
    std::vector<int> parts() const { return parts_; }
    // The window text of a status bar is the text of pane 0.
    void setText(const std::string& text) override { setText(0, text); }
    std::string text() const override { return text(0); }
    // Out-of-range panes are ignored (empty text).
    void setText(int pane, const std::string& text);
    std::string text(int pane) const;
    // The bar is at least `pixels` high (the font decides otherwise).
    void setMinHeight(int pixels);
    int height() const;
    void setBackground(Colorref color);
    Colorref background() const { return background_; }
    // The pane rectangles, bar client coordinates, as drawn.
    std::vector<Rect> paneRects() const;

  private:
    friend class StatusBarWidget;
    std::vector<int> parts_{-1};
    std::vector<std::string> texts_{std::string()};
    int minHeight_ = 0;
    Colorref background_ = sysColor(ColorBtnFace);
    void changed();
};

using TreeItem = uintptr_t; // 0: none / the root
class TreeView : public Control {
  public:
    bool create(const CreateParams& params);
    void setImages(const std::vector<Bitmap>& images);
    // With this on, an item shows image index + 1 while it is selected.
    void setSelectedImageIsNext(bool on) { selectedIsNext_ = on; }
    TreeItem insertItem(TreeItem parent, const std::string& text, int image = -1, intptr_t data = 0);
    void deleteItem(TreeItem item);
    void deleteAllItems();
    void setItemText(TreeItem item, const std::string& text);
    std::string itemText(TreeItem item) const;
    void setItemImage(TreeItem item, int image);
    int itemImage(TreeItem item) const; // -1: none
    intptr_t itemData(TreeItem item) const;
    void expand(TreeItem item, bool on);
    void select(TreeItem item);
    TreeItem selected() const;
    std::function<void(TreeItem)> onSelect;
    std::function<void(TreeItem)> onActivate; // double click or Enter

  private:
    std::vector<Bitmap> images_;
    bool selectedIsNext_ = false;
};

class ListView : public Control {
  public:
    bool create(const CreateParams& params);
    void insertColumn(int column, const std::string& title, int width);
    int insertItem(int row, const std::string& text); // returns the row
    void setItemText(int row, int column, const std::string& text);
    std::string itemText(int row, int column) const;
    int count() const;
    void deleteItem(int row);
    void deleteAllItems();
    // Removes the rows and every column.
    void deleteAllColumns();
    int selectedRow() const; // -1: none
    void select(int row);
    // Extended selection (Ctrl and Shift clicks pick several rows).
    void setMultiSelect(bool on);
    // The selected rows in row order.
    std::vector<int> selectedRows() const;
    void selectAll();
    // Background of the rows and of the empty area.
    void setBackground(Colorref color);
    // One row's own text and background colours.
    void setRowColors(int row, Colorref text, Colorref background);
    std::function<void(int)> onSelect;
    std::function<void(int)> onActivate;
    // The selection changed (any row, any number of rows).
    std::function<void()> onSelectionChanged;
    // A character typed while the list has the focus (before the list acts
    // on it); true when it was taken.
    std::function<bool(int)> onChar;
};

// A help page viewer on local HTML files.
class HtmlView : public Control {
  public:
    bool create(const CreateParams& params);
    // A path may end in "#anchor": the page is shown at that anchor. False
    // when the file does not exist.
    bool navigate(const std::string& path);
    void setHtml(const std::string& html);
    void back();
    void forward();
    std::string currentPath() const;
    // The anchor the page was last shown at ("" for its top).
    std::string currentAnchor() const;
    // How many navigations were done (each successful navigate counts).
    int navigationCount() const { return navigations_; }

  private:
    int navigations_ = 0;
};

// The clipboard's text, Windows-1252.
void setClipboardText(const std::string& text);
std::string clipboardText();

} // namespace plat
