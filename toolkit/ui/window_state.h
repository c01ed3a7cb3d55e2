#pragma once
// Window state files, the framed window base and the small window functions.
//
// A window state file (opened through openSettingsFile, so a bare name lands in
// the settings directory) starts with the 44-byte placement record, little-
// endian: length (always 44), flags, show command, minimised position (x, y),
// maximised position (x, y), normal rectangle (left, top, right, bottom), all
// 32-bit. The window class's own data follows, written and read in the same
// order; a short file stops the reader at its end.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "toolkit/settings_fields.h"
#include "toolkit/ui/window_raise.h"

struct WindowStateFile {
    static constexpr size_t PlacementSize = 44;

    static void encodePlacement(const plat::WindowPlacement& wp, uint8_t (&out)[PlacementSize]);
    static plat::WindowPlacement decodePlacement(const uint8_t (&in)[PlacementSize]);
    static bool writePlacement(plat::RawFile& f, const plat::WindowPlacement& wp);
    // False (and `wp` untouched) when fewer than 44 bytes arrive. A record no
    // window writes (placementRecordPlausible) also leaves `wp` untouched, is
    // noted in `faults` when given, and gives true: what follows it is read.
    static bool readPlacement(plat::RawFile& f, plat::WindowPlacement& wp, SettingsFaults* faults = nullptr);
    static bool writeInt32(plat::RawFile& f, int32_t v);
    static bool readInt32(plat::RawFile& f, int32_t& v);
};

// Reads a saved placement and applies it when a monitor still shows its normal
// rectangle and its size is a window's (placementScreen; hidden: the creator
// shows the window). A window saved on a monitor that is gone, or a damaged
// placement, keeps where its creator put it. False when fewer than 44 bytes
// could be read; the caller's own data then follows nothing.
// A record no window writes is noted in `faults` when given and not applied.
bool applySavedPlacement(plat::RawFile& f, plat::Window& window, SettingsFaults* faults = nullptr);

// Serialises window-class registration and the one-time creation of the shared fonts.
std::recursive_mutex& windowClassLock();

class BaseWin;
// The application object's window hooks (the main program's do nothing).
class WindowHooks {
  public:
    virtual ~WindowHooks() = default;
    virtual int windowCreated(BaseWin* window) = 0;
    virtual void windowDestroyed(uint32_t hookId) = 0;
    virtual void windowActivated(uint32_t hookId) = 0;
};
void setWindowHooks(WindowHooks* hooks);
// On at load; the application turns it off during start-up.
void setWindowHookSwitch(bool on);

// The framed window base of the text windows.
class BaseWin : public plat::Window {
  public:
    BaseWin();
    ~BaseWin() override;

    // Writes the stored placement (44 bytes), then the state value (4 bytes).
    virtual void writeState(plat::RawFile& f);
    // Reads the stored placement, then the state value; does not apply it.
    virtual void readState(plat::RawFile& f);
    void activate();
    // Command handler: saves the window's picture as a ".bmp" file the user names.
    void saveBitmap();

    // Opens the settings file `name` and calls writeState / readState; a file
    // that cannot be opened is skipped without a message.
    void writeStateFile(const std::string& name);
    void readStateFile(const std::string& name);

    uint32_t hookId = 0;
    int32_t stateValue = -1;
    plat::WindowPlacement storedPlacement;

  protected:
    // While readStateFile reads: where readState notes the fields it could
    // not use, reported with the file afterwards. Null otherwise.
    SettingsFaults* stateFaults_ = nullptr;
};

// Resizes so the client area becomes width x height, top-left corner kept; a
// side of 0 or less keeps its size; nothing happens when both already match.
void setClientSize(plat::Window* window, int width, int height, bool repaint);
void setChildClientSize(plat::Window* window, int width, int height, bool repaint);
// Caption beginning with "T": leave the always-on-top band, caption "."; else
// enter it, caption "T". Position and size stay; the window takes the focus.
void toggleTopmost(plat::Window* window, plat::Window* button);
void getScreenSize(int& width, int& height);

// The class record registerWndClassA/W fill.
using WndProc = plat::LResult (*)(plat::Window*, unsigned, plat::WParam, plat::LParam);
struct WndClassRecord {
    uint32_t style = 0;
    WndProc windowProc = nullptr;
    std::string className;
    std::string icon;
    std::string cursor;
    bool hasBackground = false;
    plat::Brush background;
};
// The brush argument's special value: the background is the system colour
// whose index is the colour argument.
inline plat::Brush* const SystemColorBrush = reinterpret_cast<plat::Brush*>(1);

// Fills the record, sets the background (system colour, or a solid brush of the
// colour stored through `brush`, or none when `brush` is null) and registers the
// class under the window-class lock. Returns the class atom, 0 on failure.
uint16_t registerWndClassA(WndClassRecord& record, plat::Brush* brush, plat::Colorref colour,
                           const std::string& className, WndProc windowProc, const std::string& iconName,
                           const std::string& cursorName, uint32_t classStyle);
// The same with icon and cursor given as resource ids of the program.
uint16_t registerWndClassW(WndClassRecord& record, plat::Brush* brush, plat::Colorref colour,
                           const std::string& className, WndProc windowProc, int iconId, int cursorId,
                           uint32_t classStyle);

// A message box with the program's icon; returns the box's answer. Kept for
// the windows' warnings, though none uses it yet.
int messageBoxIcon(const std::string& text, const std::string& caption, unsigned style, int iconId,
                   plat::Window* owner);

// One row of a tool bar's button table: 82 bytes.
struct ToolBarButtonRow {
    uint8_t state;
    uint8_t style;
    char toolTip[80];
};
static_assert(sizeof(ToolBarButtonRow) == 82);

// The first control id of the tool bars (the framework's control-bar range).
constexpr int ToolBarFirstId = 59424;

// Bitmaps of the program's resources, by id (installed by the program; none by
// default). Tool bars, button faces and dialog pictures all load through it.
using BitmapResourceLoader = plat::Bitmap (*)(int id);
void setBitmapResourceLoader(BitmapResourceLoader loader);
// The resource bitmap `id`; null for id 0, without a loader, or when the
// loader has none.
plat::Bitmap loadBitmapResource(int id);

// Creates a tool bar at the top of `parent`: button i shows image i, sends
// command firstId + i, takes state and style from row i and its tool tip from
// the row's text (also registered with `tips`). Returns 1, or 0 when the tool
// bar cannot be created.
int createToolBar(plat::Window* parent, plat::ToolBar* bar, const ToolBarButtonRow* rows, int count,
                  int firstId, plat::ToolTipControl* tips, int bitmapId, const char* title, int idOffset,
                  int imageSize, uint32_t extraStyle);
