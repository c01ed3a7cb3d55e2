// The state window: the status bits of one slave as a grid of 16 columns,
// one row per shown status word, with its menus, the details tip, Ctrl+click
// to set a state on the controller and the settings file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/ui/slave_menu.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "firmware/firmware_services.h"
#include "platform/gui/keys.h"
#include "platform/gui/placement.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/print_export.h"

namespace {

// Handled in windowProc by clearing refreshPosted_ and then calling update() again, this time on
// the GUI thread.
constexpr unsigned stateWinRefreshMessage = plat::WmUser + 24; // update() asked off the GUI thread
constexpr int stateWinStatusId = 59393;
constexpr plat::Colorref stateWinSilver = plat::rgb(192, 192, 192);
constexpr plat::Colorref stateWinStatusBackground = plat::rgb(230, 230, 190);
constexpr plat::Colorref stateWinTipBackground = plat::rgb(242, 250, 200);
constexpr int stateWinFontHeight = 15;
constexpr int stateWinNameCopyMax = 25;
// While the net reports this notify state, update() does nothing and drawCell leaves the cells as
// they are.
constexpr int stateWinNotifyReloading = 5;
// A setState result that onLeftUp lets pass, as it does 0, without asking for the slave's states
// to be read again.
constexpr int stateWinSetStateBusy = 155;
// Room for the tip's three text rows at y = 2, 17 and 32; in the 12 pixel font the last one ends
// at 44.
constexpr int stateWinTipHeight = 63;
const plat::Font stateWinFont{"Arial", stateWinFontHeight, 400, false};
// Indexed by displayMode_ for the window title, so the order must match the menu items from
// StateCmdShowFirst on.
const char* const stateWinModeWords[StateDisplayModes] = {"names", "bit number", "id",
                                                          "type",  "mode",       "comment"};

// Formats up to three numbers. Arguments the format does not use are ignored, and text beyond 127
// characters is cut.
std::string stateWinFormat(const char* format, long a, long b = 0, long c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// The 8 x 12 bitmap font where the toolkit made it, else the system font.
void stateWinBitmapText(plat::Dc& dc, int x, int y, const std::string& text) {
    // Both paths take the same top left corner, but widths worked out as 8 pixels a character fit
    // the bitmap font only.
    if (textFont* f = sharedBitmapFont()) {
        f->drawText(dc, x, y, text.c_str());
        return;
    }
    dc.textOut(x, y, text);
}

} // namespace

// ---- the details tip --------------------------------------------------------------------------

// A borderless pop-up beside the mouse with a state's name, numbers, type and
// description; it lives while the right button is held.
class StateTipMini : public plat::Window {
  public:
    // The state is copied into the tip, so the tip does not depend on the window's tables after it
    // is built.
    StateTipMini(const StateCellInfo& state, long number) : state_(state) {
        detail_ =
            stateWinFormat("bit: %ld, id: %ld, mode: %02x", number, static_cast<long>(state.id), state.mode);
    }
    // The window is destroyed here, while state_ and detail_ still exist for any message that
    // arrives on the way.
    ~StateTipMini() override { destroy(); }
    // The wider of the first row (name and detail) and the description, at 8 pixels a character
    // plus 35 for the margins. A name of 10 and a detail of 24 characters give 8 * 34 + 35 = 307;
    // the detail starts at 92 and ends at 284, so it fits.
    int width() const {
        const size_t chars = std::max(state_.name.size() + detail_.size(), state_.description.size());
        return 8 * static_cast<int>(chars) + 35;
    }
    const std::string& detail() const { return detail_; }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        // Reported as erased because WmPaint fills the whole client area itself; erasing first
        // would only make the tip flicker.
        if (msg == plat::WmEraseBkgnd) return 1;
        if (msg != plat::WmPaint) return plat::Window::windowProc(msg, wParam, lParam);
        plat::PaintDc dc(*this);
        dc.fillRect(clientRect(), stateWinTipBackground);
        dc.setBkMode(plat::BkTransparent);
        dc.setTextColor(0);
        stateWinBitmapText(dc, 2, 2, state_.name);
        dc.setTextColor(plat::rgb(80, 80, 0));
        // The detail follows the name on the same row: 8 pixels for each character of the name,
        // the 2 pixel margin and a 10 pixel gap. width() counts on this layout.
        stateWinBitmapText(dc, 8 * static_cast<int>(state_.name.size()) + 12, 2, detail_);
        dc.setTextColor(plat::rgb(0, 100, 0));
        char type[64];
        std::snprintf(type, sizeof type, "type: %s (%02x)", ioKindName(state_.type), state_.type);
        stateWinBitmapText(dc, 2, 17, type);
        dc.setTextColor(plat::rgb(100, 0, 0));
        stateWinBitmapText(dc, 2, 32, state_.description);
        return 0;
    }

  private:
    StateCellInfo state_;
    std::string detail_;
};

// ---- StateWin ----------------------------------------------------------------------------------

StateWin::StateWin(plat::Window* parent, GuiMainPar* /*parameterWindow*/, XnrInt* net)
    : parent_(parent), net_(net), guiThread_(std::this_thread::get_id()) {}

StateWin::~StateWin() {
    // Cleared before anything is torn down, so that update() on another thread finds no window id
    // and stops posting refresh requests.
    selfId_.store(0);
    closeTip();
    if (alive()) destroy();
}

// Builds the window, the status bar and the menus, then loads the tables and sizes the window to
// the grid. A caller may set its own class name and title; empty ones get the defaults. False
// means that the base window could not be made, and nothing else has been set up then.
bool StateWin::create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    if (p.className.empty()) p.className = StateWinClassName;
    if (p.title.empty()) p.title = StateWinTitle;
    if (!plat::Window::create(p)) return false;
    // Set only once the window exists, since update() on other threads posts to this id.
    selfId_.store(id());
    status_ = std::make_unique<plat::StatusBar>();
    if (status_->create(*this, stateWinStatusId)) {
        // The right edges of the six panes that select() fills and reload() clears; both loops
        // count to 6 and must follow a change here.
        status_->setParts({170, 300, 380, 470, 550, 2150});
        status_->setMinHeight(StateWinStatusHeight);
        status_->setBackground(stateWinStatusBackground);
    }
    // The pop-up menus are filled once and live as members. rebuildBar only strings them together
    // again, so it can run at any time after this.
    file_.appendItem(StateCmdUpdate, "&Update");
    file_.appendItem(StateCmdBitmap, "&Save to bitmap");
    file_.appendItem(StateCmdPrint, "&Print");
    edit_.appendItem(StateCmdCopy, "&Copy\tCtrl+C");
    view_.appendItem(StateCmdFullView, "&Full view");
    view_.appendSeparator();
    view_.appendItem(StateCmdShowFirst + 0, "&Names show");
    view_.appendItem(StateCmdShowFirst + 1, "&Bit number show\tCtrl+O");
    view_.appendItem(StateCmdShowFirst + 2, "&Id number show\tCtrl+D");
    view_.appendItem(StateCmdShowFirst + 3, "T&ype show\tCtrl+Y");
    view_.appendItem(StateCmdShowFirst + 4, "&Mode  show\tCtrl+M");
    view_.appendItem(StateCmdShowFirst + 5, "&Comment show");
    rebuildBar();
    plat::setMenuBar(*this, &bar_);
    // During a drag each proposed rectangle goes through snapDragged, so that the window moves in
    // steps of the grid.
    setSizingHook([this](int edges, const plat::Rect& r) { return snapDragged(edges, r); });
    // The order matters: loadStates sizes the tables, buildRows fills the row map that loadStates
    // has sized, copyValues writes into cells that must already exist, and layout needs the number
    // of shown rows.
    loadStates();
    buildRows();
    copyValues(0, wordCount_.load());
    fillWindowMenu();
    updateMenus();
    layout(true);
    return true;
}

std::string StateWin::slaveName() const {
    std::string name;
    // The name is cleared when the lookup fails, so that callers can take an empty string as "no
    // name" whatever the call left in it.
    if (net_ == nullptr || !net_->slaveName(slave, name)) name.clear();
    return name;
}

// ---- tables and rows -----------------------------------------------------------------------------

void StateWin::loadStates() {
    std::lock_guard g(tablesMutex_);
    states_.clear();
    values_.clear();
    wordFlags_.clear();
    colours_.clear();
    wordRow_.clear();
    int words = 0;
    if (net_ != nullptr)
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr || db->isBadSlave(slave)) return;
            int count = 0;
            const XnrState* table = db->stateTable(slave, count);
            const StateBit* bits = db->stateBitTable(slave);
            const int stateCount = db->stateBitCount[static_cast<size_t>(slave)];
            words = db->statusWordCount[static_cast<size_t>(slave)];
            if (table == nullptr || bits == nullptr || stateCount <= 0 || words <= 0) {
                words = 0;
                return;
            }
            // Every word has its 16 cells, named or not.
            states_.resize(static_cast<size_t>(words) * StateGridColumns);
            // Names stop at the smaller of the two counts. With 3 words there are 48 cells; if 40
            // states are described, cells 40 to 47 stay unnamed and so cannot be pressed or open a
            // tip.
            for (size_t i = 0; i < states_.size() && static_cast<int>(i) < std::min(count, stateCount); ++i) {
                StateCellInfo& s = states_[i];
                s.name = table[i].name;
                s.id = table[i].kind;
                s.type = table[i].attribute;
                s.mode = bits[i].flags;
                s.description = table[i].description;
            }
        });
    // The four tables below are sized from the same count, so that one state index fits states_,
    // values_ and colours_, and one word index fits wordFlags_ and wordRow_.
    wordCount_.store(words);
    values_.assign(states_.size(), 0);
    // -1 stands for "not drawn yet". It equals no colour, so the next drawCell paints the cell
    // even when asked for changes only.
    colours_.assign(states_.size(), -1);
    wordFlags_.assign(static_cast<size_t>(words), 0);
    wordRow_.assign(static_cast<size_t>(words), -1);
}

// Chooses the words to show and builds the reverse map. If shown_ is {0, 2, 5}, wordRow_ gets 0, 1
// and 2 at words 0, 2 and 5 and keeps -1 elsewhere; the drawing code skips a word with -1. Run it
// again whenever the states or fullView_ change, and before layout, which sizes the grid by
// shown_.
void StateWin::buildRows() {
    std::lock_guard g(tablesMutex_);
    shown_ = buildStateRows(states_, wordCount_.load(), fullView_);
    std::fill(wordRow_.begin(), wordRow_.end(), -1);
    for (size_t r = 0; r < shown_.size(); ++r)
        if (shown_[r] >= 0 && static_cast<size_t>(shown_[r]) < wordRow_.size())
            wordRow_[static_cast<size_t>(shown_[r])] = static_cast<int>(r);
}

// Copies the live part of some words: the word flag, and each bit's value and mode flags. Names
// and descriptions are left as loadStates read them. The range is cut to the known words, so
// asking for too many does no harm. Nothing is drawn here.
void StateWin::copyValues(int firstWord, int words) {
    if (net_ == nullptr || states_.empty()) return;
    net_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave)) return;
        const StateBit* bits = db->stateBitTable(slave);
        const int stateCount = db->stateBitCount[static_cast<size_t>(slave)];
        for (int w = firstWord; w < firstWord + words && w < static_cast<int>(wordFlags_.size()); ++w) {
            wordFlags_[static_cast<size_t>(w)] = db->stateWordFlag(slave, w) == 1 ? 1 : 0;
            for (int b = 0; b < StateGridColumns; ++b) {
                // States are numbered straight through the words: word 2 covers states 32 to 47.
                // The last word may reach past the described states, hence the check against
                // stateCount.
                const int i = w * StateGridColumns + b;
                if (bits != nullptr && i < stateCount && static_cast<size_t>(i) < values_.size()) {
                    values_[static_cast<size_t>(i)] = bits[i].value;
                    states_[static_cast<size_t>(i)].mode = bits[i].flags;
                }
            }
        }
    });
}

// Starts over with the slave's current tables, in the order that create() uses. The tip, the
// selection and a press under way are dropped first, because their state numbers belong to the old
// tables.
void StateWin::reload() {
    closeTip();
    if (status_)
        for (int pane = 0; pane < 6; ++pane)
            status_->setText(pane, "");
    selected_ = -1;
    pressed_ = -1;
    loadStates();
    buildRows();
    copyValues(0, wordCount_.load());
    fillWindowMenu();
    layout(true);
    invalidate(true);
    updateMenus();
}

// ---- drawing ----------------------------------------------------------------------------------------

void StateWin::layout(bool resize) {
    if (!alive()) return;
    const plat::Rect c = clientRect();
    const int statusHeight =
        status_ ? std::max(StateWinStatusHeight, status_->height()) : StateWinStatusHeight;
    {
        // The lock is held just for this block: setClientSize below can bring a WmSize, whose
        // layout call takes the lock again.
        std::lock_guard g(tablesMutex_);
        grid_ = snapStateGrid(c.width(), c.height() - statusHeight, static_cast<int>(shown_.size()));
    }
    if (status_ && status_->alive())
        status_->moveWindow({0, c.height() - statusHeight, c.width(), c.height()});
    // sizing_ stops the recursion: the WmSize caused by setClientSize arrives while it is set and
    // only recomputes the grid.
    if (!resize || sizing_ || states_.empty() || grid_.width <= 0 || grid_.height <= 0) return;
    if (grid_.width == c.width() && grid_.height + statusHeight == c.height()) return;
    // The client area becomes exactly the grid and the status bar.
    sizing_ = true;
    setClientSize(this, grid_.width, grid_.height + statusHeight, true);
    sizing_ = false;
    // Measured again, because the system may not grant the exact size asked for, for example at a
    // minimum window width.
    const plat::Rect after = clientRect();
    std::lock_guard g(tablesMutex_);
    grid_ = snapStateGrid(after.width(), after.height() - statusHeight, static_cast<int>(shown_.size()));
    if (status_ && status_->alive())
        status_->moveWindow({0, after.height() - statusHeight, after.width(), after.height()});
}

// Turns a dragged window rectangle into one that fits whole cells. When no room would be left for
// the grid, or while layout() itself is sizing, the proposal goes back unchanged.
plat::Rect StateWin::snapDragged(int edges, const plat::Rect& proposed) {
    if (sizing_ || !alive()) return proposed;
    const plat::Rect w = windowRect(), c = clientRect();
    const int statusHeight =
        status_ ? std::max(StateWinStatusHeight, status_->height()) : StateWinStatusHeight;
    // What the window needs besides the grid. With a window of 800 x 400, a client area of 784 x
    // 340 and a 20 pixel status bar, that is 16 across and 60 + 20 = 80 down.
    const int extraWidth = w.width() - c.width();
    const int extraHeight = w.height() - c.height() + statusHeight;
    const bool left = (edges & SizingLeft) != 0, top = (edges & SizingTop) != 0;
    const bool right = (edges & SizingRight) != 0, bottom = (edges & SizingBottom) != 0;
    // The edge numbers are those of the Windows WM_SIZING message: 1 left, 2 right, 3 top, 4 and 5
    // the top corners, 6 bottom, 7 and 8 the bottom corners. Dragging left and top together gives
    // 4. With no edge named, the bottom right corner is taken as the moving one.
    int edge = 8;
    if (left)
        edge = top ? 4 : bottom ? 7 : 1;
    else if (right)
        edge = top ? 5 : bottom ? 8 : 2;
    else if (top)
        edge = 3;
    else if (bottom)
        edge = 6;
    int l = proposed.left, t = proposed.top, r = proposed.right, b = proposed.bottom;
    snapStateWindowRect(l, t, r, b, edge, extraWidth, extraHeight, static_cast<int>(shown_.size()));
    if (r - l <= extraWidth || b - t <= extraHeight) return proposed;
    return {l, t, r, b};
}

// Paints the whole client area above the status bar: the lines, every cell, then the space left
// over. layout() runs before the lock is taken because it takes the lock itself.
void StateWin::drawGrid(plat::Dc& dc, bool resize) {
    if (resize) layout(true);
    const plat::Rect c = clientRect();
    const int statusHeight =
        status_ ? std::max(StateWinStatusHeight, status_->height()) : StateWinStatusHeight;
    const plat::Rect area{0, 0, c.width(), std::max(0, c.height() - statusHeight)};
    if (states_.empty()) {
        dc.fillRect(area, plat::White);
        char text[160];
        // The yellow box behind this text is 8 pixels wide for each character: "No states for
        // 'abc(5)'" has 22, so it runs from x = 20 to 196.
        std::snprintf(text, sizeof text, "No states for '%s(%d)'", slaveName().c_str(), slave);
        // Red on yellow in the 8 x 12 font.
        dc.fillRect({20, 20, 20 + 8 * static_cast<int>(std::strlen(text)), 32}, plat::rgb(255, 255, 0));
        dc.setBkMode(plat::BkOpaque);
        dc.setBkColor(plat::rgb(255, 255, 0));
        dc.setTextColor(plat::rgb(255, 0, 0));
        stateWinBitmapText(dc, 20, 20, text);
        return;
    }
    std::lock_guard g(tablesMutex_);
    const int rows = static_cast<int>(shown_.size());
    const plat::Pen black{plat::PsSolid, 1, 0};
    const plat::Pen silver{plat::PsSolid, 1, stateWinSilver};
    // Draws a silver line one pixel to the right of a vertical line, or below a horizontal one,
    // and then the black line. With cells 40 wide, the first inner line is black at x = 40 and
    // silver at 41, which gives the cells a raised look.
    auto line = [&](int x0, int y0, int x1, int y1) {
        dc.selectPen(silver);
        dc.moveTo(x0 + (x0 == x1 ? 1 : 0), y0 + (y0 == y1 ? 1 : 0));
        dc.lineTo(x1 + (x0 == x1 ? 1 : 0), y1 + (y0 == y1 ? 1 : 0));
        dc.selectPen(black);
        dc.moveTo(x0, y0);
        dc.lineTo(x1, y1);
    };
    // Both loops run one past the last cell to draw the closing line at the bottom and at the
    // right.
    for (int r = 0; r <= rows; ++r)
        line(0, r * grid_.cellHeight, grid_.width, r * grid_.cellHeight);
    for (int k = 0; k <= StateGridColumns; ++k)
        line(k * grid_.cellWidth, 0, k * grid_.cellWidth, grid_.height);
    // Forgets the remembered colours, so that a cell drawCell has to leave out now is painted by
    // the next call, even one for changes only.
    std::fill(colours_.begin(), colours_.end(), -1);
    for (int i = 0; i < static_cast<int>(states_.size()); ++i)
        drawCell(dc, i, false);
    // The fill starts one pixel past the grid to keep its closing black line.
    if (grid_.height + 1 < area.bottom)
        dc.fillRect({0, grid_.height + 1, area.right, area.bottom}, stateWinSilver);
    if (grid_.width + 1 < area.right)
        dc.fillRect({grid_.width + 1, 0, area.right, grid_.height + 1}, stateWinSilver);
}

// Called with the tables' lock held.
void StateWin::drawCell(plat::Dc& dc, int i, bool onlyChanged) {
    if (states_.empty() || i < 0 || static_cast<size_t>(i) >= states_.size()) return;
    // The remembered colour is left alone here, so a cell skipped during a reload still counts as
    // out of date.
    if (net_ != nullptr && net_->notifyState() == stateWinNotifyReloading) return;
    const StateCellInfo& s = states_[static_cast<size_t>(i)];
    const size_t word = static_cast<size_t>(i / StateGridColumns);
    // Bit 7 of the mode inverts the state. With mode 0x80 a value of 0 is active and 1 is not;
    // with mode 0x00 it is the other way round.
    const bool active = (((s.mode >> 7) & 1) ^ (values_[static_cast<size_t>(i)] & 1)) != 0;
    const bool wordFlag = word < wordFlags_.size() && wordFlags_[word] != 0;
    const StateCellColours colours = stateCellColours(s, active, wordFlag, displayMode_);
    // Only the background tells whether a cell has changed. Callers that alter the text or the
    // selection mark must pass false, or the cell would keep its old look.
    if (onlyChanged && colours_[static_cast<size_t>(i)] == static_cast<int64_t>(colours.background)) return;
    colours_[static_cast<size_t>(i)] = colours.background;
    // A word without a row is not painted, but its colour has been recorded above all the same.
    const int row = word < wordRow_.size() ? wordRow_[word] : -1;
    if (row < 0 || grid_.cellWidth <= 1 || grid_.cellHeight <= 1) return;
    const StateCellRect r = stateCellRect(grid_, i, row);
    dc.fillRect({r.left, r.top, r.right, r.bottom}, colours.background);
    // A cell of 16 pixels or less has no room for a row of text and shows its colour alone.
    if (grid_.cellHeight <= stateWinFontHeight + 1) return;
    dc.selectFont(stateWinFont);
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(colours.text);
    // The wrap width is measured in this dc, so the font must be selected before this call.
    const std::vector<std::string> lines =
        stateWrapText(stateCellText(s, i, displayMode_), grid_.cellWidth - 5,
                      [&dc](const std::string& t) { return dc.textExtent(t).cx; });
    dc.setClipRect({r.left, r.top, r.right, r.bottom});
    int y = r.top;
    for (const std::string& text : lines) {
        // A row that would not fit whole is dropped. In a cell 40 pixels high the rows at 0 and 15
        // are drawn, while the third would end at 45.
        if (y + stateWinFontHeight > r.bottom) break;
        dc.textOut(r.left + 2, y, text);
        // The selected state's text is drawn twice, one pixel apart, which makes it look bold
        // without a second font.
        if (i == selected_) dc.textOut(r.left + 3, y, text);
        y += stateWinFontHeight;
    }
    dc.setClipRect({});
    if (i == selected_) {
        dc.selectPen(plat::Pen{plat::PsSolid, 1, colours.text});
        dc.selectBrush(plat::nullBrush());
        dc.rectangle(r.left, r.top, r.right, r.bottom);
    }
}

// Draws the edge of a cell as a sunk or raised button and records in pressedShown_ which one is on
// the screen. For a hidden or unknown state it returns early and pressedShown_ keeps its value.
void StateWin::drawPressedFrame(int i, bool pressed) {
    std::lock_guard g(tablesMutex_);
    if (i < 0 || static_cast<size_t>(i) >= states_.size()) return;
    const size_t word = static_cast<size_t>(i / StateGridColumns);
    const int row = word < wordRow_.size() ? wordRow_[word] : -1;
    if (row < 0) return;
    const StateCellRect r = stateCellRect(grid_, i, row);
    const bool active =
        (((states_[static_cast<size_t>(i)].mode >> 7) & 1) ^ (values_[static_cast<size_t>(i)] & 1)) != 0;
    const plat::Colorref topLeft = pressed ? 0 : stateWinSilver;
    // A sunk cell has a light lower right edge, white on an active state and silver on one that is
    // not; a raised cell swaps dark and light.
    const plat::Colorref bottomRight = pressed ? (active ? plat::White : stateWinSilver) : 0;
    plat::Dc dc(*this);
    dc.selectPen(plat::Pen{plat::PsSolid, 1, topLeft});
    dc.moveTo(r.left, r.bottom - 1);
    dc.lineTo(r.left, r.top);
    dc.lineTo(r.right - 1, r.top);
    dc.selectPen(plat::Pen{plat::PsSolid, 1, bottomRight});
    // Goes on from the top right corner where the last line ended; changing the pen does not move
    // the current position.
    dc.lineTo(r.right - 1, r.bottom - 1);
    dc.lineTo(r.left, r.bottom - 1);
    pressedShown_ = pressed;
}

// ---- refresh --------------------------------------------------------------------------------------

void StateWin::update() {
    if (refreshDone_.load() || net_ == nullptr || net_->notifyState() == stateWinNotifyReloading) return;
    if (std::this_thread::get_id() != guiThread_) {
        // Off the GUI thread the window is only asked to refresh.
        const plat::WindowId self = selfId_.load();
        // The exchange lets one request wait at a time: three calls before the window answers post
        // one message. If posting fails the flag is put back, since otherwise no later call would
        // post again.
        if (self != 0 && !refreshPosted_.exchange(true)) {
            if (!plat::postMessage(self, stateWinRefreshMessage, 0, 0)) refreshPosted_.store(false);
        }
        return;
    }
    fullRefresh();
}

// Zeroes the values before copying them, so that states the database no longer covers do not keep
// an old value, then redraws every cell.
void StateWin::fullRefresh() {
    if (!alive()) return;
    {
        std::lock_guard g(tablesMutex_);
        std::fill(values_.begin(), values_.end(), 0);
        std::fill(colours_.begin(), colours_.end(), -1);
    }
    {
        // The lock ends with this block because drawGrid takes it itself.
        std::lock_guard g(tablesMutex_);
        copyValues(0, wordCount_.load());
    }
    plat::Dc dc(*this);
    drawGrid(dc, false);
    // Set last, so a call that returned early because the window is not alive does not count as a
    // refresh.
    refreshDone_.store(true);
}

// Takes in one new status word and repaints those of its 16 cells whose background has changed.
// For word 2 these are states 32 to 47.
void StateWin::wordArrived(int word) {
    // The router hears of the word before the range check, so a word this window cannot show is
    // still reported as handled. The cast gives null for any other kind of net, or for none.
    if (auto* router = dynamic_cast<XnrAnswerRouter*>(net_)) router->stateWordHandled(word);
    if (word < 0 || word >= wordCount_.load() || net_ == nullptr) return;
    // Lets the next update() do a full refresh again.
    refreshDone_.store(false);
    std::lock_guard g(tablesMutex_);
    copyValues(word, 1);
    plat::Dc dc(*this);
    for (int b = 0; b < StateGridColumns; ++b)
        drawCell(dc, word * StateGridColumns + b, true);
}

void StateWin::requestStates() {
    // Asks for the states of the whole range of slaves, not just the one shown here.
    if (net_ != nullptr) net_->requestSlaveStates(0, ComSlaveCount);
    invalidate(true);
}

// ---- selection and commands ---------------------------------------------------------------------------

void StateWin::select(int state) {
    const int old = selected_;
    if (old != state) {
        // Set before the two drawCell calls, so that the old cell is painted plain and the new one
        // with its mark. Both pass false, as the selection does not alter the background.
        selected_ = state;
        std::lock_guard g(tablesMutex_);
        plat::Dc dc(*this);
        drawCell(dc, old, false);
        drawCell(dc, state, false);
    }
    if (status_) {
        // The panes start out empty, so with no selection the loop below clears the old texts.
        std::vector<std::string> panes(6);
        if (!states_.empty() && selected_ >= 0 && static_cast<size_t>(selected_) < states_.size()) {
            const StateCellInfo& s = states_[static_cast<size_t>(selected_)];
            panes[0] = s.name;
            // State 37 reads "bit=37  status[2].5", since 37 = 2 * 16 + 5.
            panes[1] = stateWinFormat("bit=%ld  status[%ld].%ld", selected_, selected_ / StateGridColumns,
                                      selected_ % StateGridColumns);
            panes[2] = stateWinFormat("id=%ld", static_cast<long>(s.id));
            char type[64];
            std::snprintf(type, sizeof type, "type=%s (0x%02x)", ioKindName(s.type), s.type);
            panes[3] = type;
            panes[4] = stateWinFormat("mode=0x%02x", s.mode);
            panes[5] = s.description;
        }
        for (int pane = 0; pane < 6; ++pane)
            status_->setText(pane, panes[static_cast<size_t>(pane)]);
    }
    updateMenus();
}

void StateWin::setDisplayMode(int mode) {
    // Clamped because the mode also indexes stateWinModeWords and can come from outside the menus.
    displayMode_ = std::clamp(mode, 0, StateDisplayModes - 1);
    invalidate(true);
    updateMenus();
}

void StateWin::toggleFullView() {
    fullView_ = !fullView_;
    // The selected state may lie in a row that the new view leaves out.
    selected_ = -1;
    buildRows();
    layout(true);
    invalidate(true);
    updateMenus();
}

void StateWin::toggleTopmost() {
    topmost_ = !topmost_;
    setTopmost(topmost_);
    // The bar is built again because the item's label, "Top=On" or "Top=Off", is its only sign of
    // the setting.
    rebuildBar();
}

void StateWin::copyName() {
    // With nothing selected the clipboard keeps what it had.
    if (states_.empty() || selected_ < 0 || static_cast<size_t>(selected_) >= states_.size()) return;
    plat::setClipboardText(states_[static_cast<size_t>(selected_)].name.substr(0, stateWinNameCopyMax));
}

void StateWin::rebuildBar() {
    bar_.removeAll();
    bar_.appendPopup(&file_, "&File");
    bar_.appendPopup(&edit_, "&Edit");
    bar_.appendPopup(&view_, "&View");
    bar_.appendPopup(&window_, "&Window");
    bar_.appendItem(StateCmdTopmost, topmost_ ? "Top=On" : "&Top=Off");
}

void StateWin::fillWindowMenu() {
    window_.removeAll();
    if (net_ != nullptr) fillSlaveMenu(window_, *net_, static_cast<int>(StateCmdSlaveFirst) - 1024, slave);
    window_.appendSeparator();
    window_.appendItem(StateCmdMainWindow, "Main window\tF6");
}

// Brings the check marks, the enabled items and the title in line with the current state; call it
// after a change to the selection, the mode, the view or the tables.
void StateWin::updateMenus() {
    const bool has = !states_.empty();
    view_.checkItem(StateCmdFullView, fullView_);
    for (int m = 0; m < StateDisplayModes; ++m)
        view_.checkItem(StateCmdShowFirst + static_cast<unsigned>(m), m == displayMode_);
    file_.enableItem(StateCmdUpdate, has);
    file_.enableItem(StateCmdBitmap, has);
    edit_.enableItem(StateCmdCopy, has && selected_ >= 0);
    std::string title;
    const std::string name = slaveName();
    if (!name.empty()) {
        char buf[160];
        // Slave 3 named "pump" with names shown in full view gives "3, pump States,  show names,
        // Full view". Without a name the title is just the view part.
        std::snprintf(buf, sizeof buf, "%d, %s States,  show %s,", slave, name.c_str(),
                      stateWinModeWords[std::clamp(displayMode_, 0, StateDisplayModes - 1)]);
        title = buf;
    }
    title += fullView_ ? " Full view" : " Normal view";
    if (alive()) setText(title);
}

bool StateWin::onCommand(unsigned id) {
    // Picking another slave is the parent's job, so the command is passed on with its id
    // unchanged.
    if (id >= StateCmdSlaveFirst && id < StateCmdSlaveFirst + ComSlaveCount) {
        if (parent_ != nullptr) plat::postMessage(parent_->id(), plat::WmCommand, id, 0);
        return true;
    }
    if (id >= StateCmdShowFirst && id < StateCmdShowFirst + StateDisplayModes) {
        // The offset of the menu item is the display mode itself: StateCmdShowFirst + 2 gives mode
        // 2, the ids.
        setDisplayMode(static_cast<int>(id - StateCmdShowFirst));
        return true;
    }
    switch (id) {
    case StateCmdUpdate:
        requestStates();
        return true;
    case StateCmdBitmap:
        saveBitmap();
        return true;
    case StateCmdPrint:
        printWindow(this);
        return true;
    case StateCmdMainWindow:
        if (parent_ != nullptr) bringToTop(parent_, 0);
        return true;
    case StateCmdFullView:
        toggleFullView();
        return true;
    case StateCmdTopmost:
        toggleTopmost();
        return true;
    case StateCmdCopy:
        copyName();
        return true;
    default:
        return false;
    }
}

// Ctrl with a letter arrives as the letter's code less 64: Ctrl+C is 67 - 64 = 3. Enter sends 13
// and Backspace 8, so they act like Ctrl+M and Ctrl+H here.
bool StateWin::onChar(int c) {
    switch (c) {
    case 'C' - '@':
        copyName();
        return true;
    case 'D' - '@':
        // A second Ctrl+D goes back to the names; the other display keys only set their mode.
        setDisplayMode(displayMode_ == StateShowId ? StateShowNames : StateShowId);
        return true;
    case 'O' - '@':
        setDisplayMode(StateShowBit);
        return true;
    case 'Y' - '@':
        setDisplayMode(StateShowType);
        return true;
    case 'M' - '@':
        setDisplayMode(StateShowMode);
        return true;
    case 'H' - '@':
        requestStates();
        return true;
    case 'W' - '@':
        toggleFullView();
        return true;
    default:
        return false;
    }
}

// ---- the tip ---------------------------------------------------------------------------------------

plat::Window* StateWin::tipWindow() const {
    return tip_ && tip_->alive() ? tip_.get() : nullptr;
}

// Opens the tip for a state near a point given in client coordinates, replacing any open one. A
// state outside the table just closes the old tip.
void StateWin::openTip(int state, int x, int y) {
    closeTip();
    if (state < 0 || static_cast<size_t>(state) >= states_.size()) return;
    tip_ = std::make_unique<StateTipMini>(states_[static_cast<size_t>(state)], state);
    plat::Point p{x, y};
    clientToScreen(p);
    const int width = tip_->width();
    int left = p.x + 20;
    const int top = p.y + 50;
    int screenWidth = 0, screenHeight = 0;
    getScreenSize(screenWidth, screenHeight);
    // Shifts a tip that would run off the right side. On a screen 1920 wide, with the mouse at
    // 1800 and a tip of 307, left goes from 1820 to 1613. A tip wider than the screen starts at 0.
    if (screenWidth > 0 && left + width > screenWidth) left = std::max(0, screenWidth - width);
    plat::CreateParams cp;
    cp.className = StateWinClassName;
    cp.style = plat::WsPopup | plat::WsVisible;
    // Topmost keeps the tip above a state window that is itself topmost, and the tool window style
    // keeps it off the taskbar.
    cp.exStyle = plat::WsExTopmost | plat::WsExToolWindow;
    cp.rect = {left, top, left + width, top + stateWinTipHeight};
    if (!tip_->create(cp)) {
        tip_.reset();
        plat::userPrompt().messageBox("Fail to create state tip window", "", plat::MbOk | plat::MbIconError);
    }
}

void StateWin::closeTip() {
    // Dropping the pointer also destroys the window, through the tip's destructor; with no tip
    // open this does nothing.
    tip_.reset();
}

// The middle of a state's cell in client coordinates, or {-1, -1} for a state that is unknown or
// has no row in the current view.
plat::Point StateWin::cellCentre(int state) const {
    if (state < 0 || static_cast<size_t>(state) >= states_.size()) return {-1, -1};
    const size_t word = static_cast<size_t>(state / StateGridColumns);
    const int row = word < wordRow_.size() ? wordRow_[word] : -1;
    if (row < 0) return {-1, -1};
    const StateCellRect r = stateCellRect(grid_, state, row);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The background last recorded by drawCell, or -1 when the state is out of range or its colour has
// been reset since.
int64_t StateWin::cellBackground(int state) const {
    if (state < 0 || static_cast<size_t>(state) >= colours_.size()) return -1;
    return colours_[static_cast<size_t>(state)];
}

std::string StateWin::cellText(int state) const {
    if (state < 0 || static_cast<size_t>(state) >= states_.size()) return {};
    return stateCellText(states_[static_cast<size_t>(state)], state, displayMode_);
}

// ---- settings ---------------------------------------------------------------------------------------

void StateWin::writeState(plat::RawFile& f) {
    if (alive()) storedPlacement = placement();
    if (!WindowStateFile::writePlacement(f, storedPlacement) || !WindowStateFile::writeInt32(f, stateValue))
        return;
    if (WindowStateFile::writeInt32(f, displayMode_)) WindowStateFile::writeInt32(f, fullView_ ? 1 : 0);
}

void StateWin::readState(plat::RawFile& f) {
    // Read into a local first, so that a failed read leaves storedPlacement as it was.
    plat::WindowPlacement wp;
    if (!WindowStateFile::readPlacement(f, wp)) return;
    storedPlacement = wp;
    // These defaults hold when the file ends early: the mode stays as it is and the view becomes
    // full. fullRead tells normaliseStateSettings whether the last field was really there.
    int32_t mode = displayMode_, full = 1;
    bool fullRead = false;
    if (WindowStateFile::readInt32(f, stateValue) && WindowStateFile::readInt32(f, mode))
        fullRead = WindowStateFile::readInt32(f, full);
    invalidSettings_ = normaliseStateSettings(mode, fullRead, full);
    displayMode_ = mode;
    fullView_ = full != 0;
}

void StateWin::restoreState(const std::string& settingsFile) {
    const bool wasFull = fullView_;
    // A length of 0 marks "no placement read". If readState does not replace it, the window stays
    // where it is.
    storedPlacement.length = 0;
    invalidSettings_.clear();
    readStateFile(settingsFile);
    if (!invalidSettings_.empty()) reportBadSettingsField(settingsFilePath(settingsFile), invalidSettings_);
    // A placement that lies on none of the present screens is ignored, or the window could open
    // out of sight.
    if (storedPlacement.length != 0 && plat::placementScreen(storedPlacement, plat::screenRects()) >= 0) {
        plat::WindowPlacement wp = storedPlacement;
        wp.length = WindowStateFile::PlacementSize;
        // The window is placed while hidden and then shown plainly, so the show command saved in
        // the file is not used.
        wp.showCmd = plat::SwHide;
        setPlacement(wp);
        show(plat::SwShow);
    }
    // The rows depend on the view just read and must be right before layout() counts them.
    if (wasFull != fullView_) buildRows();
    layout(true);
    invalidate(true);
    updateMenus();
}

// ---- messages ----------------------------------------------------------------------------------------

plat::LResult StateWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
    switch (msg) {
    case StateWinWordMessage:
        wordArrived(static_cast<int>(wParam));
        return 0;
    case StateWinSlaveMessage:
        onSlaveChanged(static_cast<int>(wParam));
        return 0;
    case stateWinRefreshMessage:
        // Cleared before the refresh, so that a request made while it runs can post a new message.
        refreshPosted_.store(false);
        update();
        return 0;
    case plat::WmCommand:
        if (onCommand(static_cast<unsigned>(plat::loWord(wParam)))) return 0;
        break;
    case plat::WmSize:
        // A size change made by layout() itself must not size the window once more.
        layout(!sizing_);
        invalidate(true);
        return 0;
    case plat::WmEraseBkgnd:
        // drawGrid paints the whole area, so erasing first would only add flicker.
        return 1;
    case plat::WmPaint:
        onPaint();
        return 0;
    case plat::WmSetFocus:
        activate();
        break;
    case plat::WmKillFocus:
        // pressed_ stays set here; onMouseMove drops the press at the first move that comes with
        // the button up.
        if (plat::Window::capture() == this) plat::Window::releaseCapture();
        break;
    case plat::WmLButtonDown:
    case plat::WmLButtonDblClk:
    case plat::WmMouseMove:
    case plat::WmLButtonUp:
    case plat::WmRButtonDown:
    case plat::WmRButtonUp:
        onMouse(msg, wParam, x, y);
        return 0;
    case plat::WmKeyDown:
        if (onArrowKey(static_cast<int>(wParam))) return 0;
        break;
    case plat::WmChar:
        if (onChar(static_cast<int>(wParam))) return 0;
        break;
    case plat::WmClose:
        if (onCloseMessage()) return 0;
        break;
    default:
        break;
    }
    return BaseWin::windowProc(msg, wParam, lParam);
}

// A slave's tables changed (-1: every slave's): this one's are read again.
void StateWin::onSlaveChanged(int changed) {
    if (changed == slave || changed == -1) {
        if (net_ != nullptr) net_->resetSlaveTables(changed);
        update();
    }
}

void StateWin::onPaint() {
    plat::PaintDc dc(*this);
    drawGrid(dc, false);
    // drawGrid has just painted over the sunk frame of a state being pressed. The flag is cleared
    // first so that it stays false if drawPressedFrame finds no row to draw on.
    if (pressed_ >= 0 && pressedShown_) {
        pressedShown_ = false;
        drawPressedFrame(pressed_, true);
    }
}

// The mouse messages: a click selects a state, Ctrl+click presses it (the
// state is set when the button is released over it), the right button
// shows the state's tip while held.
void StateWin::onMouse(unsigned msg, plat::WParam wParam, int x, int y) {
    switch (msg) {
    case plat::WmLButtonDown:
    case plat::WmLButtonDblClk:
        // A double click selects but does not press: the second of two quick Ctrl+clicks arrives
        // as WmLButtonDblClk and sets nothing.
        onLeftDown(msg == plat::WmLButtonDown && (wParam & plat::MkControl) != 0, x, y);
        break;
    case plat::WmMouseMove:
        onMouseMove((wParam & plat::MkLButton) != 0, x, y);
        break;
    case plat::WmLButtonUp:
        onLeftUp(x, y);
        break;
    case plat::WmRButtonDown: {
        const int state = stateAtPoint(grid_, shown_, x, y);
        // Cells that only fill up a word have no name and get no tip.
        if (state >= 0 && !states_[static_cast<size_t>(state)].name.empty()) {
            select(state);
            openTip(state, x, y);
        }
        break;
    }
    case plat::WmRButtonUp:
        closeTip();
        break;
    default:
        break;
    }
}

void StateWin::onLeftDown(bool press, int x, int y) {
    closeTip();
    const int state = stateAtPoint(grid_, shown_, x, y);
    // A click outside the grid gives a negative state and so clears the selection. This comes
    // before the frame is drawn, because select() repaints the cell and would cover it.
    select(state);
    if (press && state >= 0 && !states_[static_cast<size_t>(state)].name.empty()) {
        // With the capture set, moves and the release reach this window even when the mouse has
        // left it.
        setCapture();
        pressed_ = state;
        drawPressedFrame(state, true);
    }
}

void StateWin::onMouseMove(bool leftHeld, int x, int y) {
    if (pressed_ < 0) return;
    // The button went up without this window being told, so the press is given up and no state is
    // set.
    if (!leftHeld) {
        drawPressedFrame(pressed_, false);
        pressed_ = -1;
        if (plat::Window::capture() == this) plat::Window::releaseCapture();
        return;
    }
    const bool over = stateAtPoint(grid_, shown_, x, y) == pressed_;
    // Moving off the cell raises it and moving back sinks it again; it is redrawn only when that
    // changes.
    if (over != pressedShown_) drawPressedFrame(pressed_, over);
}

void StateWin::onLeftUp(int x, int y) {
    if (plat::Window::capture() == this) plat::Window::releaseCapture();
    const int state = pressed_;
    if (state < 0) return;
    // Letting go over another cell, or outside the grid, cancels the press.
    if (stateAtPoint(grid_, shown_, x, y) == state && net_ != nullptr) {
        const int rc = net_->setState(slave, state, 1);
        // A refused state: the slave's states are read again.
        if (rc != 0 && rc != stateWinSetStateBusy)
            plat::postMessage(id(), StateWinSlaveMessage, static_cast<plat::WParam>(slave), 0);
    }
    drawPressedFrame(state, false);
    pressed_ = -1;
}

// The arrow keys move the selection; false for any other key.
bool StateWin::onArrowKey(int vk) {
    // The key numbers passed to moveStateSelection are 0 up, 1 down, 2 left and 3 right.
    int key = -1;
    switch (vk) {
    case plat::VkUp:
        key = 0;
        break;
    case plat::VkDown:
        key = 1;
        break;
    case plat::VkLeft:
        key = 2;
        break;
    case plat::VkRight:
        key = 3;
        break;
    default:
        break;
    }
    // With no states the arrow keys count as not handled and go on to BaseWin.
    if (key < 0 || states_.empty()) return false;
    select(moveStateSelection(selected_, key, shown_));
    return true;
}

// Closing goes through the parent while it lives; true when it was asked.
bool StateWin::onCloseMessage() {
    closeTip();
    if (parent_ != nullptr && parent_->alive()) {
        // Posted rather than called, so this handler has returned by the time the parent deals
        // with it. The slave number tells the parent which window asked.
        plat::postMessage(parent_->id(), StateWinCloseMessage, static_cast<plat::WParam>(slave), 0);
        return true;
    }
    return false;
}
