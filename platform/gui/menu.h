#pragma once
// Menus the program builds in code: a menu is a list of items (commands,
// separators and popups that point at another menu), shown as a window's menu
// bar or as a popup at a point. Choosing an item sends WmCommand (wParam = the
// item's id, lParam = 0) to the window that owns the bar or the popup.
//
// A menu does not own its popups: the program keeps every menu alive while it
// hangs in another menu or in a bar. A menu that goes away is taken out of the
// menus it hung in and out of any bar it was set on.
//
// Changes to a menu (items, check marks, grey state) show at once in every bar
// that holds it, directly or through its popups.
//
// Threads: GUI thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/gui_types.h"

namespace plat {

class Bitmap;
class Window;

// Item flags, with the values Windows gives them.
enum : unsigned { MfGrayed = 0x1, MfDisabled = 0x2, MfChecked = 0x8, MfPopup = 0x10, MfSeparator = 0x800 };
// itemId's answer for a popup item or a position past the end.
constexpr unsigned MenuNoId = 0xFFFFFFFFu;

class Menu {
  public:
    Menu();
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Texts are 8-bit; "&" marks the mnemonic letter and "\t" starts the
    // accelerator column, as in Windows menus. `flags`: MfGrayed, MfChecked.
    void appendItem(unsigned id, const std::string& text, unsigned flags = 0);
    void appendSeparator();
    // `sub` is not owned; null gives an empty popup.
    void appendPopup(Menu* sub, const std::string& text, unsigned flags = 0);
    void removeAll();

    // Positions run from 0; separators count.
    int itemCount() const;
    // 0 for a separator, MenuNoId for a popup or a position past the end.
    unsigned itemId(int pos) const;
    // Empty for a separator or a position past the end.
    std::string itemText(int pos) const;
    // The popup's menu at `pos`, or null.
    Menu* subMenu(int pos) const;
    // The flags of the item at `pos` (MfSeparator, MfPopup, MfGrayed,
    // MfChecked); 0 for a position past the end.
    unsigned itemFlags(int pos) const;

    // By command id, searching popups depth first as Windows does. Every item
    // with that id changes (several items may share one); false when none has it.
    bool checkItem(unsigned id, bool on);
    // Greys the items when `on` is false.
    bool enableItem(unsigned id, bool on);
    // The first item with that id (depth first); false when none has it.
    bool isChecked(unsigned id) const;
    bool isEnabled(unsigned id) const;
    // The picture shown beside the items with that id (a null bitmap takes it
    // away); false when none has the id.
    bool setItemBitmap(unsigned id, const Bitmap& picture);
    // Whether the first item with that id (depth first) shows a picture.
    bool hasItemBitmap(unsigned id) const;
    // By position in this menu only (popups included); false past the end.
    bool checkItemAt(int pos, bool on);
    bool enableItemAt(int pos, bool on);

    struct Impl;
    Impl* impl() const { return impl_.get(); }

  private:
    std::unique_ptr<Impl> impl_;
};

// Shows `m` as a popup at a screen point, owned by `owner`, and waits for the
// user. When an item is chosen, WmCommand (id, 0) goes to `owner` and the id
// is returned; 0 when nothing was chosen or the owner is gone.
int trackPopupMenu(const Menu& m, int screenX, int screenY, Window& owner);
// For tests: when set, trackPopupMenu asks `chooser` (menu, screen point) for
// the id to choose instead of showing the menu; 0 chooses nothing. Null
// restores the real popup. The id must be an enabled command of the menu
// (popups included), else nothing is chosen.
void setPopupMenuChooser(std::function<unsigned(const Menu&, Point)> chooser);

// The menu bar of a top-level window; null removes it. The menu is not owned
// and may be removed and set again later. The bar sits in the window's
// non-client area above the client area: the window rectangle stays, the
// client area shrinks by the bar's height (WmSize follows), and client
// coordinates (painting, mouse, child windows, caret, scroll bars, point
// conversion) keep their origin at the client area's top left. A child
// window or a window that is gone is left alone.
void setMenuBar(Window& w, Menu* menu);
Menu* menuBar(const Window& w);
// Brings the bar up to date with its menu at once (changes also show by
// themselves; this is for callers that follow the Windows habit).
void drawMenuBar(Window& w);
// The bar's height in pixels; 0 without a bar.
int menuBarHeight(const Window& w);

} // namespace plat
