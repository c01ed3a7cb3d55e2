#pragma once
// How a widget-container window makes its name fields: entry fields that
// complete variable or function names of the controller's database from a
// drop-down list. They need the controller interface and its database, which
// live above the toolkit, so the layer that has them installs a factory here.
//
// Until a factory is installed (and whenever the caller passes none), the
// window makes a plain entry field in the name field's place: it edits its
// text and fires the same callbacks, but offers no list.
//
// GUI thread only.
#include <memory>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"

class ListColAddAll;
class TextButton;
class textFont;
class XnrInt; // the controller interface; opaque to the toolkit

// What the window asks for; the factory places the field at `rect` (owner's
// client coordinates) and gives it the window's notification messages.
struct NameFieldRequest {
    plat::Window* owner = nullptr;
    plat::Rect rect;
    int fieldLength = 0;          // characters the field is meant to hold
    unsigned enterMessage = 0;    // posted to the owner on Enter
    unsigned escapeMessage = 0;   // posted to the owner on Escape
    int listRowWidth = 0;         // row width of the drop-down list (> 0)
    XnrInt* controller = nullptr; // not owned
    int functionListHeight = 0;   // > 0: a function-name field with this list height
    plat::Colorref fieldColour = 0;
    plat::Colorref editColour = 0; // the background while the user edits
    textFont* font = nullptr;      // null: the shared 8 x 12 font
    int addAllMessage = 0;         // the window's "Add all" message, 0 = none
    // The window's shared list, handed to the new field; null when the
    // window has none yet.
    ListColAddAll* sharedList = nullptr;
};

struct NameField {
    std::unique_ptr<TextButton> field;
    // A list the field made because the window had none; the window keeps it
    // as its shared list. Null otherwise.
    std::unique_ptr<ListColAddAll> list;
};

class NameFieldFactory {
  public:
    virtual ~NameFieldFactory() = default;
    // A null field makes the window fall back to a plain entry field.
    virtual NameField makeNameField(const NameFieldRequest& request) = 0;
};

// A name field also implements this: the window hands it the shared list's
// notification (message 3225) while it has the focus.
class NameFieldListHandler {
  public:
    virtual ~NameFieldListHandler() = default;
    virtual void onListMessage(plat::WParam wParam, plat::LParam lParam) = 0;
};

// Installs the process's factory (not owned; null: plain fields).
void setNameFieldFactory(NameFieldFactory* factory);
