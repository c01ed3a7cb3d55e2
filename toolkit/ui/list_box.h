#pragma once
// The drawn lists: `ListBox`, a pop-up window of fixed-width text rows drawn
// with a bitmap font whose current row follows the mouse and which tells its
// owner by a posted message when a row is chosen; `ListCol`, which adds a
// colour per row, a grey prefix and a hover marker (the drop-down list of the
// entry fields); `ListColAddAll`, which adds an "Add all" button.
//
// Lists are created hidden (class "lbwin", registered by initToolkit), shown
// at a placement given in the owner's client coordinates, hidden by Escape or
// by their owner, and deleted by their owner. The rows live in a `ListRows`
// store (toolkit/list_rows.h). GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "toolkit/list_rows.h"
#include "toolkit/ui/bmm_font.h"

// Colours of the current row of a plain list.
constexpr plat::Colorref ListCurrentText = plat::rgb(192, 255, 255);
constexpr plat::Colorref ListCurrentBackground = plat::rgb(0, 0, 100);
// The light-blue list colour of the drop-down lists.
constexpr plat::Colorref ListLightBlue = plat::rgb(230, 245, 255);

class ListBox : public plat::Window {
  public:
    // A null font takes the shared 8 x 12 bitmap font. Count 0, current row 0.
    ListBox(plat::Colorref textColour, int capacity, plat::Colorref backgroundColour, int rowWidth,
            textFont* font = nullptr);
    ~ListBox() override;

    // Stores the placement (x, y, right, bottom in the owner's client
    // coordinates) and creates the window hidden as a pop-up with the scroll
    // bars hScrollBar and vScrollBar ask for (both by default), 200 x 200 at (0, 0), owned by `owner`, which
    // receives `notifyMessage` when a row is chosen.
    bool create(const std::string& className, const plat::Rect& placement, plat::Window* owner,
                unsigned notifyMessage);

    // Overridable operations ----------------------------------------------
    virtual void paint(plat::Dc& dc);
    // Makes row i current, scrolling it into view; a negative i clears it.
    virtual void selectRow(int i);
    // Deletes row i; false when i is not a row or the list keeps its rows.
    virtual bool deleteRow(int i);
    // Stores the placement (owner's client coordinates). `flag` is for the
    // lists that show something with the placement.
    virtual void setPlacement(int x, int y, int width, int height, bool flag);
    // The capacity becomes n rows.
    virtual void grow(int n);

    // Rows -------------------------------------------------------------------
    // See ListRows::setRow: moves an equal row, drops the last of a full
    // list, appends for an index past the rows. Returns the row or -1.
    int setRow(int i, const char* text);
    int getRow(int i, std::string& out) const { return rows_.getRow(i, out); }
    int getText(int i, std::string& out) const { return rows_.getText(i, out); }
    int getCurrent() const { return rows_.getCurrent(); }
    // Current row i (row 0 when i is not a row), first visible row 0.
    void setCurrent(int i);
    // Current row i and first visible row 0: 0, or -1 (nothing changes) when
    // i is not a row.
    int select(int i);
    // The first row equal to the text becomes current; its index or -1.
    int find(const char* text);
    void clear();
    // A marked row gets a line in `markColour` under it.
    void setRowColor(int i, uint8_t mark);
    // Moves the list to its placement under the owner's client area, shows
    // it and gives it the focus.
    void showAtOwner();

    int count() const { return rows_.count(); }
    int capacity() const { return rows_.capacity(); }
    const ListRows& rows() const { return rows_; }
    int firstRow() const { return firstRow_; }
    int firstColumn() const { return firstColumn_; }
    int visibleRows() const { return visibleRows_; }
    int visibleColumns() const { return visibleColumns_; }
    int rowHeight() const { return rowHeight_; }
    plat::Window* owner() const { return owner_; }
    const plat::Rect& placementRect() const { return placement_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // 0: the Delete key does nothing (lists offered only for choosing).
    int32_t deleteKey = 1;
    plat::Colorref markColour = 0;
    // Scroll bars the window is created with (set before create).
    int32_t hScrollBar = 1;
    int32_t vScrollBar = 1;

    static constexpr int LeftMargin = 2;
    static constexpr int RightMargin = 1;
    static constexpr int TopMargin = 2;
    static constexpr int BottomMargin = 1;

  protected:
    // Scrolls by n rows; with `keep` the current row stays in view (or jumps
    // to the end the scroll could not reach).
    void scrollRows(int n, bool keep);
    void invalidateRow(int i);
    void updateScrollBars();
    int rowAtY(int y) const;
    void notifyOwner(unsigned msg, plat::WParam wParam, plat::LParam lParam) const;
    virtual void onSize(int width, int height);
    virtual void onExtKey(int scanCode, plat::WParam vk, plat::LParam keyData);
    void onScroll(int bar, int code, int pos);

    ListRows rows_;
    plat::Colorref textColour_;
    plat::Colorref background_;
    plat::Window* owner_ = nullptr;
    plat::WindowId ownerId_ = 0; // posts go by id: a gone owner gets nothing
    bool child_ = false;         // a child list is placed without screen conversion
    unsigned notifyMessage_ = 0;
    int visibleColumns_ = 0;
    int visibleRows_ = 0;
    int textWidth_ = 0;
    int textHeight_ = 0;
    int firstColumn_ = 0;
    int firstRow_ = 0;
    int longestRow_ = 0;
    plat::Rect placement_;
    // Set: the horizontal bar stays (disabled) when every column fits;
    // clear: it is hidden like the vertical one.
    bool keepHorizontalBar_ = true;
    textFont* font_;
    int glyphWidth_ = 8;
    int glyphHeight_ = 12;
    int rowHeight_ = 13;
    bool vBarShown_ = true;
    bool hBarShown_ = true;
};

// A list with a colour per row, drawn on the list colour, with a grey prefix
// on every row and a hover marker; the drop-down list of the name fields. It
// tells its owner about moves of the current row with notifyMessage + 1
// (wParam the current row, lParam the prefix length) and hands editing keys
// and characters on to the owner.
class ListCol : public ListBox {
  public:
    // A list colour of 1 to 20 is a system colour index. Rows can be deleted
    // only when `deletable` is set.
    ListCol(plat::Colorref listColour, int capacity, int rowWidth, bool deletable);

    // Creates the window with the style and rectangle (screen coordinates for
    // a pop-up, the owner's client coordinates for a child).
    bool Create(const std::string& className, const plat::Rect& rect, plat::Window* owner,
                unsigned notifyMessage, uint32_t style);
    // Appends a row with its colour while the list is not full.
    int addRow(const char* text, plat::Colorref colour);

    void paint(plat::Dc& dc) override;
    bool deleteRow(int i) override;
    // Capacity n; the store grows in blocks of 100 rows.
    void grow(int n) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    int hoverRow() const { return hoverRow_; }

    int32_t prefixLength = 0;
    plat::Colorref prefixColour = plat::rgb(128, 128, 128);
    plat::Colorref currentBackground = plat::rgb(255, 255, 0);

    static constexpr int RowHeight = 13;
    static constexpr int CharWidth = 8;
    static constexpr int TextX = 10;  // text starts here, after the markers
    static constexpr int MarkerX = 8; // the 3-pixel current-row column

  protected:
    void onSize(int width, int height) override;
    void onExtKey(int scanCode, plat::WParam vk, plat::LParam keyData) override;
    void drawHover(plat::Dc& dc, int row, bool on);
    void setHover(int row);
    void moveCurrentByKey(int scanCode);
    virtual bool focusGoesToOwnButton() const { return false; }

    int hoverRow_ = -1;
};

// A ListCol with an "Add all" button that sends `addAllMessage` to the owner.
class ListColAddAll : public ListCol {
  public:
    static constexpr int AddAllCommand = 21024;

    // addAllMessage <= 0: no button.
    ListColAddAll(plat::Colorref listColour, int capacity, int rowWidth, bool deletable, int addAllMessage);
    ~ListColAddAll() override;

    bool Create(const std::string& className, const plat::Rect& rect, plat::Window* owner,
                unsigned notifyMessage, uint32_t style);
    // Stores the placement and shows the list at its owner; with `flag` also
    // the button at the bottom left.
    void setPlacement(int x, int y, int width, int height, bool flag) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    plat::Button* button() const { return button_.get(); }

  protected:
    bool focusGoesToOwnButton() const override;

  private:
    int addAllMessage_;
    std::unique_ptr<plat::Button> button_;
};
