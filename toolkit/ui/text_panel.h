#pragma once
// A text window used as a pick list: one line at a time is selected (shown on a
// yellow background), a pointer glyph follows the mouse in the left margin and
// Up and Down move the selection. The owner reads `selectedLine` (and its
// slot) to act on the chosen line. There is no drag selection and no caret.
#include "toolkit/ui/text_window.h"

class TEXTP : public TextWindow {
  public:
    static constexpr int CellWidth = 8;
    static constexpr int CellHeight = 12;
    static constexpr int HighlightBackground = 9; // palette index: yellow
    static constexpr char PointerGlyph = 0x10;

    TEXTP(int slotCount, plat::Colorref background, int lineLength);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    int placeCaret() override { return 0; }
    void onExtKey(int scanCode) override;

    // True when the line in `slot` may be selected; every line here.
    virtual bool isSelectable(int slot);
    // Extended keys while Shift is held.
    virtual void onShiftKey(int /*scanCode*/) {}
    // Selects the line under the pixel row y and moves the pointer there.
    virtual void selectAtY(int y);

    // Clears the window and the selection.
    void clear();
    // With a negative `line` like printIdx; otherwise overwrites that existing
    // line from `column` (at most to its end) without redrawing.
    void printTagged(const char* text, int column, int foreground, int background, int newLine, int batch,
                     int line);
    // Redraws the line when visible; the selected line gets its highlight again.
    void selectLine(int line);
    // Takes the highlight off the selected line; the selection stays.
    void refreshSelection();
    // Centres a line that is out of view, then selects it.
    void scrollToLine(int line);
    // Sets or removes the highlight of the line shown in a visible row.
    // Kept in the panel's operation set beside scrollToLine; no caller here yet.
    void highlightRow(int row, bool on);
    // The pointer follows y; a y above the text area hides it.
    void moveMarker(int y);
    void drawMarker(int row, bool on);

    int selectedLine = -1;
    int selectedSlot = -1;
    bool shiftHeld = false;
    char pointerText[2] = {PointerGlyph, 0};
    int pointerLine = -1; // the line whose row shows the pointer
    plat::Colorref pointerColour = plat::rgb(0, 0, 0);
    plat::Colorref otherPointerColour = plat::rgb(170, 170, 170);

  protected:
    // Sets or removes the highlight of a line; redraws it when visible.
    void highlightLine(int line, bool on);
    void hidePointer();
    // Makes `line` the selected one, moving the highlight.
    void moveSelection(int line);
    // Moves the view so that `line` is in it.
    void bringIntoView(int line);
};
