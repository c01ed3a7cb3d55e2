/*
 * Saves and restores window state, tells the application's hooks about windows, and wraps class
 * registration, client resizing and tool bar creation. State files go from writeStateFile or
 * readStateFile through the virtual writeState and readState to the WindowStateFile helpers, so a
 * derived class adds its own data by overriding those two. The hooks, their switch and the bitmap
 * loader are atomics that may be replaced while other threads read them. Class registration runs
 * under one lock that the toolkit set-up shares.
 */
#include "toolkit/ui/window_state.h"

#include <cstring>

#include "platform/gui/placement.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"
#include "toolkit/ui/print_export.h"

namespace {

std::atomic<bool> hookSwitch{true};
std::atomic<WindowHooks*> appHooks{nullptr};
std::atomic<BitmapResourceLoader> bitmapLoader{nullptr};

// Gives null when the switch is off or no hooks are installed, so callers test one pointer. A
// caller that already holds the pointer goes on using it after either changes, so a hooks object
// must outlive the calls in progress.
WindowHooks* activeHooks() {
    return hookSwitch.load() ? appHooks.load() : nullptr;
}

} // namespace

// ---- WindowStateFile ----

static_assert(WindowStateFile::PlacementSize == plat::PlacementRecordSize);

void WindowStateFile::encodePlacement(const plat::WindowPlacement& wp, uint8_t (&out)[PlacementSize]) {
    plat::encodePlacementRecord(wp, out);
}

plat::WindowPlacement WindowStateFile::decodePlacement(const uint8_t (&in)[PlacementSize]) {
    return plat::decodePlacementRecord(in);
}

bool WindowStateFile::writePlacement(plat::RawFile& f, const plat::WindowPlacement& wp) {
    uint8_t buf[PlacementSize];
    encodePlacement(wp, buf);
    return f.write(buf, sizeof buf);
}

bool WindowStateFile::readPlacement(plat::RawFile& f, plat::WindowPlacement& wp, SettingsFaults* faults) {
    uint8_t buf[PlacementSize];
    if (!f.readExact(buf, sizeof buf)) return false;
    // The whole record is consumed before it is judged, so after an implausible one the next read
    // still starts at the field behind it.
    if (plat::placementRecordPlausible(buf))
        wp = decodePlacement(buf);
    else
        noteSettingsFault(faults, "window placement");
    return true;
}

bool WindowStateFile::writeInt32(plat::RawFile& f, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    // Low byte first, whatever the host's own order: 258 (0x102) is stored as 2, 1, 0, 0 and the
    // default state value -1 as four bytes of 255.
    const uint8_t buf[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                            static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    return f.write(buf, sizeof buf);
}

bool WindowStateFile::readInt32(plat::RawFile& f, int32_t& v) {
    uint8_t buf[4];
    if (!f.readExact(buf, sizeof buf)) return false;
    // The top byte is made unsigned before its shift, because 128 or more shifted by 24 would not
    // fit in an int. The lower three bytes fit and need no cast.
    v = static_cast<int32_t>(buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24);
    return true;
}

bool applySavedPlacement(plat::RawFile& f, plat::Window& window, SettingsFaults* faults) {
    plat::WindowPlacement wp;
    wp.normal = {}; // an implausible record leaves nothing to apply
    if (!WindowStateFile::readPlacement(f, wp, faults)) return false;
    // Still true, because the record was read and the caller's own data comes next in the file.
    if (plat::placementScreen(wp, plat::screenRects()) < 0) return true;
    // The length and show command from the file are replaced; a window saved maximised therefore
    // does not appear that way at this point.
    wp.length = WindowStateFile::PlacementSize;
    wp.showCmd = plat::SwHide;
    window.setPlacement(wp);
    return true;
}

std::recursive_mutex& windowClassLock() {
    // Recursive because initToolkit holds it while registerWndClassW takes it again; a plain mutex
    // would deadlock there. As a local static it is built on first use, so it is ready for callers
    // that run during static initialisation.
    static std::recursive_mutex lock;
    return lock;
}

void setWindowHooks(WindowHooks* hooks) {
    appHooks = hooks;
}
void setWindowHookSwitch(bool on) {
    hookSwitch = on;
}

// ---- BaseWin ----

BaseWin::BaseWin() {
    // Only the base part exists at this point: a virtual call the hook makes on the window does
    // not reach the derived class.
    if (WindowHooks* h = activeHooks()) h->windowCreated(this);
}

BaseWin::~BaseWin() {
    // The derived parts are already destroyed, and the hook gets the id instead of a pointer to
    // the window.
    if (WindowHooks* h = activeHooks()) h->windowDestroyed(hookId);
}

void BaseWin::writeState(plat::RawFile& f) {
    // The value is written only behind a complete placement, so it cannot land at a wrong offset.
    if (WindowStateFile::writePlacement(f, storedPlacement)) WindowStateFile::writeInt32(f, stateValue);
}

// With fewer than 44 bytes neither member changes; with 44 to 47 the placement is read and
// stateValue keeps what it had. An implausible placement does not stop the value from being read.
void BaseWin::readState(plat::RawFile& f) {
    if (WindowStateFile::readPlacement(f, storedPlacement, stateFaults_))
        WindowStateFile::readInt32(f, stateValue);
}

void BaseWin::activate() {
    if (WindowHooks* h = activeHooks()) h->windowActivated(hookId);
}

void BaseWin::saveBitmap() {
    saveWindowBitmap(this);
}

void BaseWin::writeStateFile(const std::string& name) {
    plat::RawFile f = openSettingsFileForWrite(name);
    if (!f.valid()) return;
    // A failed write keeps the old file; close() puts a whole one in place.
    writeState(f);
    f.close();
}

void BaseWin::readStateFile(const std::string& name) {
    plat::RawFile f = openSettingsFileForRead(name);
    if (!f.valid()) return;
    SettingsFaults faults;
    // Points to a local, so it has to be null again before this method returns. A readState called
    // directly finds null and notes nothing.
    stateFaults_ = &faults;
    readState(f);
    stateFaults_ = nullptr;
    reportSettingsFaults(settingsFilePath(name), faults);
}

// ---- window functions ----

namespace {

// Both variants work in the coordinates moveWindow takes: the screen for a
// top-level window, the parent's client area for a child.
void resizeClient(plat::Window* window, int width, int height, bool repaint) {
    if (window == nullptr) return;
    plat::Rect client = window->clientRect();
    if (width <= 0) width = client.width();
    if (height <= 0) height = client.height();
    if (width == client.width() && height == client.height()) return;
    plat::Rect r = window->rectInParent();
    // The frame's thickness need not be known, since the outer rectangle changes by the same
    // difference as the client area. A client 200 wide in a window 210 wide, asked for 300, moves
    // the right edge by 100: outer 310, client 300.
    r.right += width - client.width();
    r.bottom += height - client.height();
    window->moveWindow(r, repaint);
}

} // namespace

void setClientSize(plat::Window* window, int width, int height, bool repaint) {
    resizeClient(window, width, height, repaint);
}

void setChildClientSize(plat::Window* window, int width, int height, bool repaint) {
    resizeClient(window, width, height, repaint);
}

void toggleTopmost(plat::Window* window, plat::Window* button) {
    if (window == nullptr || button == nullptr) return;
    // Searching backwards from position 0 can match only at the start, so this tests the first
    // letter. The caption is the state that is read here: code that changes it also changes what
    // the next call does.
    bool leave = button->text().rfind('T', 0) == 0;
    window->setTopmost(!leave);
    button->setText(leave ? "." : "T");
    window->setFocus();
}

void getScreenSize(int& width, int& height) {
    std::vector<plat::Rect> screens = plat::screenRects();
    // An empty screen list gives 0 x 0, which initToolkit takes as not read yet.
    width = screens.empty() ? 0 : screens.front().width();
    height = screens.empty() ? 0 : screens.front().height();
}

// ---- window classes ----

namespace {

uint16_t registerClassRecord(WndClassRecord& record, plat::Brush* brush, plat::Colorref colour,
                             const std::string& className, WndProc windowProc, uint32_t classStyle) {
    record.style = classStyle;
    record.windowProc = windowProc;
    record.className = className;
    record.hasBackground = brush != nullptr;
    // The special value is address 1, not a real brush, so it must be tested before the branch
    // that writes through the pointer. In this case `colour` is an index and not a colour.
    if (brush == SystemColorBrush) {
        record.background = plat::solidBrush(plat::sysColor(static_cast<int>(colour)));
    } else if (brush != nullptr) {
        *brush = plat::solidBrush(colour);
        record.background = *brush;
    }
    plat::WindowClass wc;
    wc.name = className;
    wc.style = classStyle;
    wc.hasBackground = record.hasBackground;
    wc.background = record.background;
    wc.icon = record.icon;
    wc.cursor = record.cursor;
    return plat::registerWindowClass(wc);
}

} // namespace

uint16_t registerWndClassA(WndClassRecord& record, plat::Brush* brush, plat::Colorref colour,
                           const std::string& className, WndProc windowProc, const std::string& iconName,
                           const std::string& cursorName, uint32_t classStyle) {
    std::lock_guard g(windowClassLock());
    record.icon = iconName;
    record.cursor = cursorName;
    return registerClassRecord(record, brush, colour, className, windowProc, classStyle);
}

uint16_t registerWndClassW(WndClassRecord& record, plat::Brush* brush, plat::Colorref colour,
                           const std::string& className, WndProc windowProc, int iconId, int cursorId,
                           uint32_t classStyle) {
    std::lock_guard g(windowClassLock());
    // An id turns into a name of "#" and its number, so 101 gives "#101"; id 0 leaves the name
    // empty.
    record.icon = iconId != 0 ? "#" + std::to_string(iconId) : std::string();
    record.cursor = cursorId != 0 ? "#" + std::to_string(cursorId) : std::string();
    return registerClassRecord(record, brush, colour, className, windowProc, classStyle);
}

int messageBoxIcon(const std::string& text, const std::string& caption, unsigned style, int /*iconId*/,
                   plat::Window* /*owner*/) {
    return plat::userPrompt().messageBox(text, caption, style | plat::MbUserIcon);
}

// ---- tool bars ----

void setBitmapResourceLoader(BitmapResourceLoader loader) {
    bitmapLoader = loader;
}

plat::Bitmap loadBitmapResource(int id) {
    // Loaded once into a local: testing and calling the atomic separately could find it set to
    // null in between.
    BitmapResourceLoader load = bitmapLoader.load();
    return id != 0 && load != nullptr ? load(id) : plat::Bitmap();
}

int createToolBar(plat::Window* parent, plat::ToolBar* bar, const ToolBarButtonRow* rows, int count,
                  int firstId, plat::ToolTipControl* tips, int bitmapId, const char* title, int idOffset,
                  int imageSize, uint32_t extraStyle) {
    if (parent == nullptr || bar == nullptr || !parent->alive()) return 0;
    constexpr int BorderLeft = 2, BorderTop = 0, BorderRight = 100, BorderBottom = 2;
    // With images of 16 pixels the buttons are 23 and the bar is 25 high, 23 + 0 + 2.
    const int buttonSize = imageSize + 7;
    plat::CreateParams p;
    p.parent = parent;
    p.style = plat::WsChild | plat::WsVisible | extraStyle;
    p.controlId = ToolBarFirstId + idOffset;
    p.rect = {0, 0, parent->clientRect().width(), buttonSize + BorderTop + BorderBottom};
    if (!bar->create(p)) return 0;
    bar->setBorders(BorderLeft, BorderTop, BorderRight, BorderBottom);
    if (title != nullptr && title[0] != '\0') bar->setText(title);
    bar->setImageSize(imageSize);
    bar->setButtonSize(buttonSize);
    if (plat::Bitmap strip = loadBitmapResource(bitmapId); !strip.isNull()) bar->setBitmap(strip);
    // A null table gives a bar without buttons, and the result is still 1.
    for (int i = 0; i < count && rows != nullptr; ++i) {
        // The text may fill all 80 bytes without a closing zero; strnlen stops at the end of the
        // field, so nothing behind the row is read.
        std::string tip(rows[i].toolTip, strnlen(rows[i].toolTip, sizeof rows[i].toolTip));
        if (tips != nullptr) tips->addTool(firstId + i, tip);
        bar->addButton(i, firstId + i, rows[i].state, rows[i].style, tip);
    }
    return 1;
}
