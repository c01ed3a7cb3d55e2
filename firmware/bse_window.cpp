// The RAM/flash parameter window: compares a slave's RAM parameters with
// their flash copy (flash-compare mode) or with the init source of its
// controller program (source mode), lets the user take changes back, and
// saves them to flash or writes them back into the source.
#include "firmware/bse_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "comm/com_error_text.h"
#include "comm/ksl_launch.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "firmware/core/init_source.h"
#include "firmware/firmware_services.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/window_state.h"

namespace {

// Shows one slave's parameters as list rows and takes them through reading, undo and saving.
// refresh() resets the state, loadEntries fills rows_, scan compares the rows with the slave's
// values, and showRow stores in each row the list line it was given, by which selection and undo
// find it again. onSlaveChanged sets flashMode_, which selects the flash or the source branch in
// the other methods; scanState_ and the row counts decide which buttons work. In flash mode a save
// runs in SaveFlashModal, which calls back into the window to restore undone rows and to compare
// again.
enum : int {
    BseCmdRefresh = 3024,
    BseCmdStop = 3025,
    BseCmdSave = 3026,
    BseCmdClose = 3027,
    BseCmdUp = 3028,
    BseCmdDown = 3029,
    BseCmdUndo = 3030,
    BseCmdEdit = 3031,
    BseCmdHex = 3124,
};
// Indexes for button(), kept apart from the command ids above: the slot finds the control, while
// the command id comes back in WmCommand.
enum : int {
    BseSlotRefresh,
    BseSlotStop,
    BseSlotSave,
    BseSlotClose,
    BseSlotUp,
    BseSlotDown,
    BseSlotUndo,
    BseSlotEdit
};
constexpr unsigned BseChooserMessage = 2074;
constexpr const char* BseSettingsFile = "bse.sav";
constexpr int BseListLines = 5100;
constexpr int BseLineChars = 200;
constexpr int BseInFlight = 6;
// Messages that openInEditor posts to the editor; the numbers must match the ones the editor
// handles.
constexpr uint32_t BseEditorShowLine = 2024;
constexpr uint32_t BseEditorReload = 2038;

// Sets the text twice, on the control and in the parent dialog's tool-tip list under the command
// id. A parent that is not a BaseDLG gets just the first.
void bseTip(plat::Window* w, int command, const std::string& text) {
    if (w == nullptr) return;
    w->setToolTip(text);
    if (auto* dlg = dynamic_cast<BaseDLG*>(w->parent())) dlg->toolTips.addTool(command, text);
}

} // namespace

// Adds the present frame size to the wanted client size and keeps the top left corner. A 310 x 130
// window with a 300 x 100 client area has a frame of 10 and 30, so a request for 480 x 190 makes
// the window 490 x 220.
void setClientSize(plat::Window& win, int w, int h) {
    const plat::Rect r = win.windowRect();
    const plat::Rect c = win.clientRect();
    win.moveWindow(
        {r.left, r.top, r.left + w + (r.width() - c.width()), r.top + h + (r.height() - c.height())});
}

std::vector<std::pair<int, std::string>> toolSlaveList(COMHAND* net) {
    std::vector<std::pair<int, std::string>> out;
    if (net == nullptr) return out;
    // The database is used only inside the callback and the texts are copied out, so the list
    // stays valid after the call. Slave 3 named "AX" becomes the pair 3 and "3 (AX)".
    net->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < XnrMaxSlaves; ++s)
            if (db->slaves[static_cast<size_t>(s)].name[0] != 0) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%ld (%s)", static_cast<long>(s),
                              db->slaves[static_cast<size_t>(s)].name);
                out.emplace_back(s, buf);
            }
    });
    return out;
}

plat::Colorref bseColour(BseColour c) {
    switch (c) {
    case BseColour::Grey:
        return plat::rgb(128, 128, 128);
    case BseColour::Blue:
        return plat::rgb(0, 0, 255);
    case BseColour::DarkGreen:
        return plat::rgb(0, 100, 0);
    case BseColour::Red:
        return plat::rgb(255, 0, 0);
    case BseColour::Olive:
        return plat::rgb(128, 128, 0);
    case BseColour::Magenta:
        return plat::rgb(255, 0, 255);
    default:
        return plat::rgb(0, 0, 0);
    }
}

// ---- panes ---------------------------------------------------------------------------------------

BseListPane::BseListPane(BSE& owner)
    : TEXTP(BseListLines, plat::rgb(255, 255, 255), BseLineChars), owner_(owner) {}

bool BseListPane::isSelectable(int slot) {
    // The range and store tests come first because the last test reads the line's text. A line can
    // be selected only when it begins with the marker character.
    return slot >= 0 && slot < lines_.slotCount() && lines_.hasStore() &&
           lines_.text(slot)[0] == BseMarkerChar;
}

void BseListPane::onShiftKey(int scanCode) {
    if (scanCode == plat::ScanUp) owner_.stepChange(-1);
    if (scanCode == plat::ScanDown) owner_.stepChange(1);
}

void BseListPane::selectAtY(int y) {
    // The base class has to move the selection first; updateUndoButton then reads the new selected
    // line.
    TEXTP::selectAtY(y);
    owner_.updateUndoButton();
}

// The top margin is the space kept free for the column heads. updateButtons sets 25 in flash mode
// and 1 in source mode, and paintHeader draws nothing below 10.
void BseListPane::setHeaderHeight(int height) {
    topMargin = height;
    recalcLayout(true);
    invalidate();
}

void BseListPane::paintHeader() {
    if (topMargin < 10) return;
    plat::Dc dc(*this);
    // Moves the heads along with horizontal scrolling. With 5 columns scrolled off and cells 8
    // pixels wide the shift is -40, so "Type" is drawn at 176 instead of 216.
    const int shift = -firstColumn_ * cellWidth_;
    dc.fillRect({0, 0, 1200, topMargin - 1}, plat::rgb(255, 255, 255));
    dc.selectFont(plat::Font{"Arial", 17, 400, false});
    dc.setBkMode(plat::BkTransparent);
    const struct {
        int x;
        const char* text;
        plat::Colorref colour;
    } heads[] = {{1, "Parameter name", 0},
                 {216, "Type", 0},
                 {280, "RAM value", 0},
                 {464, "Flash value", bseColour(BseColour::DarkGreen)}};
    for (const auto& h : heads) {
        dc.setTextColor(h.colour);
        dc.textOut(h.x + shift, 2, h.text);
    }
    for (int x : {212, 260, 444})
        dc.fillRect({x + shift, 0, x + shift + 1, topMargin}, 0);
    dc.fillRect({0, topMargin - 3, 1200, topMargin - 2}, 0);
}

plat::LResult BseListPane::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const plat::LResult r = TEXTP::windowProc(msg, wParam, lParam);
    // Painted after the base class has drawn the pane, so that its drawing does not cover the
    // heads.
    if (msg == plat::WmPaint) paintHeader();
    return r;
}

BseMessagePane::BseMessagePane() : TextWindow(200, 8, 12, plat::rgb(255, 255, 255), BseLineChars) {}

std::string BseMessagePane::lastLine() const {
    const int n = lines_.lineCount();
    return n > 0 ? lines_.lineText(n - 1) : std::string();
}

std::string BseMessagePane::allText() const {
    std::string s;
    for (int i = 0; i < lines_.lineCount(); ++i)
        s += lines_.lineText(i) + "\n";
    return s;
}

// ---- BSE -----------------------------------------------------------------------------------------

BSE::BSE(BSE** slot, XnrInt* net, GuiMainPar* /*parameterWindow*/, int slave)
    : DLG_BGCOLOR(nullptr, BseBackground), slot_(slot), net_(net), slave_(slave), chosen_(slave) {
    closeTag = static_cast<uint32_t>(BseCloseParam);
}

BSE::~BSE() {
    // The placement must be read while the window still exists, so it is saved before destroy().
    if (alive()) {
        plat::RawFile f = openSettingsFileForWrite(BseSettingsFile);
        if (f.valid() && WindowStateFile::writePlacement(f, placement())) f.close();
        destroy();
    }
    // Cleared only while the slot still points here; a newer window stored in the same slot keeps
    // its pointer.
    if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
}

int BSE::create(plat::Window* parent, const std::string& className, uint32_t style, const plat::Rect& rect) {
    parent_ = parent;
    plat::CreateParams p;
    p.className = className;
    p.title = BseTitleName;
    // The window is created hidden and shown after its buttons and panes exist.
    p.style = style & ~plat::WsVisible;
    p.rect = rect;
    if (!Create(p)) return 0;
    createButtons();
    createPanes();
    show(plat::SwShow);
    layoutPanes();
    // The result is 1 when building the list has already refreshed the window, which happens on
    // the first call because everRefreshed_ is still false. The test keeps the slave from being
    // read twice in a row.
    const int refreshed = rebuildSlaveListFor(slave_);
    if (refreshed == 0) refresh();
    return 1;
}

// The buttons in tab order; the hidden "hex" check box last.
void BSE::createButtons() {
    struct B {
        int slot;
        const char* caption;
        plat::Rect r;
        int command;
        const char* tip;
    } buttons[] = {
        {BseSlotRefresh, "Refresh", {40, 5, 130, 30}, BseCmdRefresh, ""},
        {BseSlotStop, "Stop", {140, 5, 230, 30}, BseCmdStop, "Stop Refresh"},
        {BseSlotSave, "Save", {240, 5, 330, 30}, BseCmdSave, ""},
        {BseSlotClose, "Close", {340, 5, 430, 30}, BseCmdClose, "Close window"},
        {BseSlotUp, "Up", {450, 10, 520, 37}, BseCmdUp, "Previos change (Shift+Up)"},
        {BseSlotDown, "Down", {450, 42, 520, 69}, BseCmdDown, "Next changed (Shift+Down)"},
        {BseSlotUndo, "Undo", {340, 40, 430, 65}, BseCmdUndo, "Undo/Redo change"},
        {BseSlotEdit, "Edit", {240, 40, 330, 65}, BseCmdEdit, "Open init* file"},
    };
    for (const B& b : buttons) {
        addButton(b.slot, 0, b.caption, plat::WsChild | plat::WsVisible, b.r, this, b.command);
        // Refresh and Save have an empty tip here because theirs depends on the mode;
        // updateButtons sets them.
        if (b.tip[0] != 0 && button(b.slot) != nullptr) bseTip(button(b.slot), b.command, b.tip);
    }
    // The check box takes the same rectangle as the Edit button. It starts hidden, and
    // updateButtons shows one of the two according to flashMode_.
    hex_ = std::make_unique<plat::Button>();
    plat::CreateParams hp;
    hp.title = "hex";
    hp.style = plat::WsChild;
    hp.rect = {240, 40, 330, 65};
    hp.parent = this;
    hp.controlId = BseCmdHex;
    if (hex_->create(hp, plat::Button::Check))
        bseTip(hex_.get(), BseCmdHex, "Select decimal/Hex mode values display");
}

// The slave chooser, the list and message panes, and the saved placement.
void BSE::createPanes() {
    int field = -1;
    chooser_ = addListField(80, 45, 125, 160, "Slave:", BseChooserMessage, 0, field);
    chooserField_ = field;
    list_ = std::make_unique<BseListPane>(*this);
    messages_ = std::make_unique<BseMessagePane>();
    plat::CreateParams lp;
    lp.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    lp.parent = this;
    lp.rect = {2, 115, 496, 380};
    // Lines (comments above all) run wider than the pane: it scrolls.
    lp.style |= plat::WsHScroll | plat::WsVScroll;
    list_->create(lp);
    lp.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    lp.rect = {2, 75, 496, 110};
    messages_->create(lp);
    {
        // A missing or empty settings file is passed over silently, since a first start has none.
        // A file too short for a placement, or one with a length field other than 44, is reported
        // and the window keeps the rectangle it was created with.
        plat::RawFile f = openSettingsFileForRead(BseSettingsFile);
        plat::WindowPlacement wp;
        const bool placed = f.valid() && WindowStateFile::readPlacement(f, wp);
        if (f.valid() && !placed && f.size() > 0)
            reportShortSettingsFile(settingsFilePath(BseSettingsFile), f.size(),
                                    static_cast<long long>(WindowStateFile::PlacementSize));
        else if (placed && wp.length != 44)
            reportBadSettingsField(settingsFilePath(BseSettingsFile), "placement length");
        if (placed && wp.length == 44) {
            // The stored show command is dropped; create() shows the window itself afterwards.
            wp.showCmd = 0;
            setPlacement(wp);
        }
    }
}

void BSE::layoutPanes() {
    const plat::Rect c = clientRect();
    // The list starts at 115 and leaves 2 pixels below it, so a client height of 117 would give it
    // no height at all. The null test covers a WmSize that arrives before the panes exist.
    if (c.height() <= 117 || !list_) return;
    list_->moveWindow({2, 115, c.width() - 2, c.height() - 2});
    messages_->moveWindow({2, 75, c.width() - 2, 110});
}

int BSE::rebuildSlaveListFor(int slave) {
    slaves_ = toolSlaveList(net_);
    if (chooser_ != nullptr) {
        chooser_->clear();
        for (const auto& [s, text] : slaves_)
            chooser_->setRow(chooser_->count(), text.c_str());
        // Allows 13 pixels a slave plus 15, up to 100: three slaves give 54, while seven would
        // give 106 and are held at 100.
        const int h = std::min(13 * static_cast<int>(slaves_.size()) + 15, 100);
        const plat::Rect pr = chooser_->placementRect();
        chooser_->setPlacement(pr.left, pr.top, pr.width(), h, false);
    }
    if (slave >= 0) positionChooser(chosen_);
    return onSlaveChanged();
}

void BSE::rebuildSlaveList() {
    rebuildSlaveListFor(slave_);
}

// The chooser's row is looked up by the slave number: the list holds only the
// defined slaves, so a row index is not a slave number.
bool BSE::positionChooser(int slave) {
    for (size_t i = 0; i < slaves_.size(); ++i)
        if (slaves_[i].first == slave) {
            if (chooser_ != nullptr) {
                chooser_->select(static_cast<int>(i));
                setListHead(chooser_, slaves_[i].second.c_str(), chooserField_);
            }
            chosen_ = slave;
            return true;
        }
    // A slave that is not in the list leaves chosen_ and the chooser as they were.
    return false;
}

int BSE::selectSlave(int slave) {
    if (!positionChooser(slave)) return 0;
    return onSlaveChanged();
}

// The chooser's row decides the slave; chosen_ counts only when there is no valid row. Returns 1
// when it has refreshed the window, which create() relies on.
int BSE::onSlaveChanged() {
    int slave = chosen_;
    if (chooser_ != nullptr) {
        const int row = chooser_->getCurrent();
        if (row >= 0 && row < static_cast<int>(slaves_.size()))
            slave = slaves_[static_cast<size_t>(row)].first;
    }
    bool flash = false;
    if (net_ != nullptr)
        net_->withDatabase(
            [&](const XnrDataBase* db) { flash = db != nullptr && hasSaveParamBlock(*db, slave); });
    // The mode is compared as well as the number: the same slave must be read again if the
    // database now gives it a different answer about its save block.
    if (slave == slave_ && flash == flashMode_ && everRefreshed_) return 0;
    slave_ = slave;
    chosen_ = slave;
    flashMode_ = flash;
    refresh();
    return 1;
}

void BSE::print(const std::string& text, BseColour colour, bool newLine) {
    if (!messages_) return;
    messages_->print(text.c_str(), 0, bseColour(colour), plat::rgb(255, 255, 255), newLine ? 1 : 0, 0);
}

// Code 0 means a communication error, whose text comes from error; another code is an init source
// status. The number is used only by the latter, for example for the block length.
void BSE::reportStatus(int code, int error, const std::string& text, BseColour colour, long number) {
    std::string msg =
        code == 0 ? comErrorText(error, text, slave_, net_) : initSourceStatusText(code, text, number);
    print(msg, colour, true);
}

// Everything from the last run is cleared before the first early return, so a refresh that stops
// early leaves an idle, empty window and not rows of another slave. rows_ must be empty before
// updateButtons, which counts it.
void BSE::refresh() {
    everRefreshed_ = true;
    scanState_ = BseScanState::Idle;
    errors_ = 0;
    read_ = 0;
    initPath_.clear();
    mainPath_.clear();
    listPath_.clear();
    rows_.clear();
    updateButtons();
    if (list_) list_->clear();
    if (messages_) messages_->clear();
    updateUndoButton();
    // Only -1 and -2 end the refresh here; other results go on to the reading.
    const int verified = verifySlaveQuiet(net_, slave_);
    if (verified == -1) {
        print("MDP version not match", BseColour::Red, true);
        return;
    }
    if (verified == -2) {
        print("Fail to test MDP", BseColour::Red, true);
        return;
    }
    if (!flashMode_) {
        std::string list;
        if (net_ != nullptr)
            net_->withDatabase([&](const XnrDataBase* db) {
                if (db != nullptr && !db->isBadSlave(slave_)) db->slaveProgFile(slave_, "fst", list);
            });
        InitSourcePaths paths;
        const int rc = locateInitSource(list, paths);
        listPath_ = list;
        mainPath_ = paths.mainPath;
        // The two failures get different texts: this one names the list file that could not be
        // opened, the next says that no init source was found.
        if (rc == InitStatusOpenFail) {
            reportStatus(InitStatusOpenFail, 0, list, BseColour::Red);
            return;
        }
        if (rc != 0) {
            reportStatus(InitStatusNoInit, 0, "", BseColour::Red);
            return;
        }
        initPath_ = paths.initPath;
        initIndex_ = paths.initIndex;
        reportStatus(InitStatusSource, 0, initPath_, BseColour::Black);
    }
    // loadEntries has already printed the reason for a nonzero result.
    if (loadEntries() != 0) return;
    scan();
    // Starts a fresh message line for showCounters, which rewrites the last line. Without it the
    // counters would replace the report printed before them.
    print("", BseColour::Black, true);
    showCounters();
    // Only a complete scan moves the selection to a changed row; after a stop or an error it stays
    // where it is.
    if (scanState_ == BseScanState::Done) stepChange(1);
    if (list_) list_->invalidate();
}

// Builds the rows without reading a value from the slave; that is left to scan. In flash mode they
// come from the database, where a missing database counts as 201, and in source mode from the init
// file.
int BSE::loadEntries() {
    if (flashMode_) {
        print("Comprae paramters RAM to FLASH", BseColour::Black, true);
        std::string missing;
        int rc = 0;
        net_->withDatabase([&](const XnrDataBase* db) {
            rc = db == nullptr ? 201 : buildFlashCompareTable(*db, slave_, rows_, missing);
        });
        if (rc == 100) {
            print("Not implemented for sharc with save parameters to flash", BseColour::Red, true);
            return 100;
        }
        if (rc == 201) {
            reportStatus(0, 201, missing, BseColour::Red);
            return 201;
        }
        if (rc == 3) {
            reportStatus(InitStatusTooManyLines, 0, "", BseColour::Red);
            return 3;
        }
        return 0;
    }
    const int rc = loadSourceRows(initPath_, rows_);
    if (rc != 0) {
        reportStatus(rc, 0, initPath_, BseColour::Red);
        return rc == InitStatusReadFail ? 1 : 3;
    }
    return 0;
}

void BSE::scan() {
    scanState_ = BseScanState::Scanning;
    // Cleared before updateButtons sets the Stop button for the new scan, so a press left over
    // from an earlier scan cannot end this one.
    stopRequested_ = false;
    updateButtons();
    if (messages_) messages_->scrollToEnd(0);
    if (flashMode_) {
        int32_t length = 0;
        std::string missing;
        // Flash mode fetches both blocks whole and then compares the rows locally, so there is no
        // point at which Stop is looked at. ram_ and flash_ stay filled for setHexDisplay and
        // restoreUndone.
        const int rc = readSaveParamBlocks(*net_, slave_, ram_, flash_, length, missing);
        if (rc != 0) {
            if (rc == 12)
                reportStatus(InitStatusBlockSize, 0, "", BseColour::Red, length);
            else
                reportStatus(0, rc, missing, BseColour::Red);
            ++errors_;
            scanState_ = BseScanState::Failed;
            // Without both blocks there is nothing to compare, so the rows are dropped and the
            // counters and buttons see an empty table.
            rows_.clear();
            return;
        }
        for (size_t i = 0; i < rows_.size(); ++i) {
            compareFlashEntry(rows_[i], ram_, flash_, hexOn(), true);
            showRow(i, false);
        }
        read_ = static_cast<int>(rows_.size());
        scanState_ = BseScanState::Done;
        return;
    }
    int turn = 0;
    const InitScanResult r = runInitScan(
        *net_, rows_, slave_, initLookupFor(*net_), BseInFlight,
        [&] {
            // The Stop button's press reaches the window between requests.
            if (++turn % 8 == 0) plat::processEvents();
            return stopRequested_;
        },
        [&](size_t i) { showRow(i, false); });
    read_ = r.read;
    errors_ += r.errors;
    if (r.stopped) {
        scanState_ = BseScanState::Stopped;
        // Drops the rows that never got a list line: with 100 rows and 40 lines shown, 40 rows
        // stay. Later code can then count on each row having a line.
        rows_.resize(std::min(rows_.size(), static_cast<size_t>(list_ ? list_->lines().lineCount() : 0)));
        if (list_) list_->print("", 0, 0, plat::rgb(255, 255, 255), 1, 0);
    } else {
        scanState_ = errors_ > 0 ? BseScanState::Failed : BseScanState::Done;
    }
}

// Works in two ways: without redraw it appends the row to the list and records its line, with
// redraw it overwrites the line recorded earlier. A redraw therefore needs a row that has been
// shown before.
void BSE::showRow(size_t i, bool redraw) {
    if (!list_ || i >= rows_.size()) return;
    BseEntry& e = rows_[i];
    // List line i shows row i: the first row takes the cleared pane's line 0.
    const bool firstRow = !redraw && i == 0;
    if (!redraw) e.row = firstRow ? 0 : list_->lines().lineCount();
    markDuplicate(rows_, i);
    const auto cells = bseRowCells(e, flashMode_, hexOn());
    const plat::Colorref white = plat::rgb(255, 255, 255);
    if (redraw) {
        // The line is first filled with spaces to its full width; otherwise the end of a longer
        // old text would stay visible behind a shorter new one.
        list_->printTagged(std::string(static_cast<size_t>(BseLineChars), ' ').c_str(), 0, 0,
                           list_->colorIndex(white), 0, 0, e.row);
        for (const BseCell& c : cells)
            list_->printTagged(c.text.c_str(), c.column, list_->colorIndex(bseColour(c.colour)),
                               list_->colorIndex(white), 0, 0, e.row);
        list_->selectLine(e.row);
        return;
    }
    // The first cell printed starts a new line and the others continue it. Row 0 starts none,
    // because it uses the line the cleared pane already has.
    bool first = !firstRow;
    for (const BseCell& c : cells) {
        list_->print(c.text.c_str(), c.column, bseColour(c.colour), white, first ? 1 : 0, 0);
        first = false;
    }
    // A row without cells still takes up a line, which keeps list line i equal to row i.
    if (cells.empty() && !firstRow) list_->print("", 0, 0, white, 1, 0);
}

// Overwrites the last message line, so the caller must have made sure that line may be lost. The
// buttons are updated here too, because they depend on the same counts.
void BSE::showCounters() {
    if (!messages_) return;
    const BseCounters c = countBseEntries(rows_);
    const auto cells = bseCounterCells(scanState_, c, read_, errors_);
    messages_->rewriteLastLine("", 0);
    for (const BseCell& cell : cells)
        messages_->print(cell.text.c_str(), cell.column, bseColour(cell.colour), plat::rgb(255, 255, 255), 0,
                         0);
    updateButtons();
}

void BSE::updateButtons() {
    const BseButtons b = bseButtonStates(scanState_, countBseEntries(rows_));
    auto en = [&](int slot, bool on) {
        if (CButtonColor* w = button(slot)) w->enable(on);
    };
    en(BseSlotRefresh, b.refresh);
    en(BseSlotStop, b.stop);
    en(BseSlotSave, b.save);
    en(BseSlotClose, b.close);
    en(BseSlotUp, b.up);
    en(BseSlotDown, b.down);
    if (CButtonColor* edit = button(BseSlotEdit)) {
        edit->show(flashMode_ ? plat::SwHide : plat::SwShow);
        edit->enable(!rows_.empty());
    }
    if (hex_) hex_->show(flashMode_ ? plat::SwShow : plat::SwHide);
    // The height is set only when it changes, since setHeaderHeight lays out and repaints the
    // whole list.
    if (list_ && list_->headerHeight() != (flashMode_ ? 25 : 1)) list_->setHeaderHeight(flashMode_ ? 25 : 1);
    setText(flashMode_ ? "Compare RAM to flash ( ver 0.47 )"
                       : "Save parametrs back to KSL file: init* (->flash) ( ver 0.48 )");
    char tip[160];
    if (flashMode_) {
        bseTip(button(BseSlotRefresh), BseCmdRefresh, "Compare flash to RAM");
        bseTip(button(BseSlotSave), BseCmdSave, "Save: RAM -->Fash");
    } else {
        std::snprintf(tip, sizeof tip, "Read variables from controler,and compare to '%s*'", "init");
        bseTip(button(BseSlotRefresh), BseCmdRefresh, tip);
        std::snprintf(tip, sizeof tip, "Save to file '%s*' + compilation", "init");
        bseTip(button(BseSlotSave), BseCmdSave, tip);
    }
    updateUndoButton();
}

// Finds the row by its recorded line. The result is -1 for a line without a row, such as the empty
// one scan adds after a stop, so callers must test it before indexing rows_.
int BSE::selectedRow() const {
    if (!list_) return -1;
    const int line = list_->selectedLine;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].row == line) return static_cast<int>(i);
    return -1;
}

void BSE::updateUndoButton() {
    CButtonColor* undo = button(BseSlotUndo);
    if (undo == nullptr) return;
    const int r = selectedRow();
    // Only a row that differs or was undone can be toggled; an undone one turns the caption into
    // "Redo". The r >= 0 test must stay first because it guards the index.
    const bool selectable = r >= 0 && (rows_[static_cast<size_t>(r)].state == BseEntryState::Differs ||
                                       rows_[static_cast<size_t>(r)].state == BseEntryState::Undone);
    undo->enable(selectable);
    undo->setText(selectable && rows_[static_cast<size_t>(r)].state == BseEntryState::Undone ? "Redo"
                                                                                             : "Undo");
}

// The direction is -1 for up and 1 for down. When there is no further row that way, the selection
// stays.
void BSE::stepChange(int direction) {
    const int next = nextSelectableRow(rows_, selectedRow(), direction);
    if (next < 0 || !list_) return;
    list_->scrollToLine(rows_[static_cast<size_t>(next)].row);
    updateUndoButton();
}

void BSE::toggleUndo() {
    const int r = selectedRow();
    // Toggling changes the row's state and nothing on the slave. The flash value reaches RAM
    // later, when the save dialog calls restoreUndone.
    if (r < 0 || !toggleUndoState(rows_[static_cast<size_t>(r)])) return;
    showRow(static_cast<size_t>(r), true);
    showCounters();
    if (list_) list_->invalidate();
}

// Formats the rows again from the blocks kept by the last scan, so switching between decimal and
// hex needs no transfer.
void BSE::setHexDisplay() {
    for (size_t i = 0; i < rows_.size(); ++i) {
        compareFlashEntry(rows_[i], ram_, flash_, hexOn(), false);
        showRow(i, true);
    }
}

bool BSE::hexOn() const {
    return hex_ && hex_->isChecked();
}

// Returns -1 outside flash mode, 0 when nothing is undone, and otherwise the result of the
// transfer. restoreUndoneRows sets row, which picks the variable named in the error text.
int BSE::restoreUndone(BseMessagePane* pane) {
    if (!flashMode_) return -1;
    if (countBseEntries(rows_).undone == 0) return 0;
    size_t row = 0;
    const int rc = restoreUndoneRows(*net_, slave_, rows_, flash_, row);
    if (rc != 0 && pane != nullptr)
        pane->print(comErrorText(rc, rows_[row].name, slave_, net_).c_str(), 0, bseColour(BseColour::Red),
                    plat::rgb(255, 255, 255), 1, 0);
    return rc;
}

void BSE::writeBackSource() {
    if (flashMode_) {
        SaveFlashModal dlg(*this, plat::rgb(240, 240, 240), slave_, net_);
        if (saveDialogHook) saveDialogHook(dlg);
        dlg.DoModal();
        return;
    }
    // Source mode writes back only after a complete scan without errors. A stopped scan has cut
    // rows_ short, and a failed one has rows without a good value.
    if (scanState_ != BseScanState::Done) return;
    char question[600];
    std::snprintf(question, sizeof question, "Save to: %s \n+KSL compilation", initPath_.c_str());
    if (plat::userPrompt().messageBox(question, "confirm", plat::MbOkCancel | plat::MbTopmost) != plat::IdOk)
        return;
    updateButtons();
    std::string backup = initPath_;
    replaceExtension(backup, ".bak");
    const int rc = writeBackSourceFile(initPath_, backup, rows_);
    if (rc == InitStatusBackupFail) {
        reportStatus(InitStatusBackupFail, 0, backup, BseColour::Red);
        return;
    }
    if (rc != 0) {
        reportStatus(InitStatusOpenFail, 0, initPath_, BseColour::Red);
        return;
    }
    reportStatus(InitStatusUpdated, 0, initPath_, BseColour::DarkGreen);
    print("", BseColour::Black, true);
    // The main program file is compiled, not the init file that was just changed, and only after
    // the write has succeeded.
    if (net_ != nullptr) net_->compileKsl(mainPath_, slave_, 3, 1);
}

void BSE::openInEditor() {
    if (net_ == nullptr || listPath_.empty()) return;
    const std::string dir = std::filesystem::path(listPath_).parent_path().string();
    const int rc = net_->runKslEditor(listPath_, dir, slave_, 0, 0);
    // Read after runKslEditor, which may have started the editor; 0 means there is none to post
    // to.
    const int editor = kslEditorSlot(slave_).process.load();
    if (rc == 0 && editor != 0) plat::postThreadMessage(editor, BseEditorReload, 0, 0);
    const int line = list_ ? list_->selectedLine + 1 : 0;
    if (editor != 0)
        plat::postThreadMessage(editor, BseEditorShowLine,
                                static_cast<int64_t>(static_cast<uint32_t>(initIndex_) | 0x80000000u), line);
}

// The window does not destroy itself but asks its parent, with BseCloseParam telling which tool it
// is. The request is posted, so the present handler can return before the parent acts on it.
void BSE::requestClose() {
    if (parent_ != nullptr) plat::postMessage(parent_->id(), ToolCloseRequestMessage, BseCloseParam, 0);
}

plat::LResult BSE::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmSize:
        layoutPanes();
        break;
    case plat::WmClose:
        requestClose();
        // Returning here keeps WmClose from the base class; closing is left to the parent.
        return 0;
    case BseChooserMessage:
        // Must come before onSlaveChanged, which reads the chooser's current row.
        takeListSelection(chooser_, chooserField_);
        onSlaveChanged();
        return 0;
    case plat::WmCommand:
        switch (plat::loWord(wParam)) {
        case BseCmdRefresh:
            refresh();
            return 0;
        case BseCmdStop:
            // Only sets a flag; the callback in scan sees it between requests and ends the scan
            // there.
            stopRequested_ = true;
            return 0;
        case BseCmdSave:
            writeBackSource();
            return 0;
        case BseCmdClose:
            requestClose();
            return 0;
        case BseCmdUp:
            stepChange(-1);
            return 0;
        case BseCmdDown:
            stepChange(1);
            return 0;
        case BseCmdUndo:
            toggleUndo();
            return 0;
        case BseCmdEdit:
            openInEditor();
            return 0;
        case BseCmdHex:
            setHexDisplay();
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}

// ---- the save dialog -----------------------------------------------------------------------------

SaveFlashModal::SaveFlashModal(BSE& parent, plat::Colorref background, int slave, COMHAND* net)
    : DlgModal(&parent, background), parent_(parent), slave_(slave), net_(net) {}

SaveFlashModal::~SaveFlashModal() = default;

void SaveFlashModal::onInitDialog() {
    setText("Save RAM to flash");
    // The message pane below starts at y 90, just outside this client height, so it stays out of
    // sight until runSave enlarges the dialog.
    setClientSize(*this, 300, 90);
    addLabel(std::make_unique<STRW>("Save RAM to flash will disable motor.", 5, 5, 0, 0, background(), 60,
                                    nullptr));
    addButton(0, plat::rgb(0, 0, 255), "Ok", plat::WsChild | plat::WsVisible, {10, 35, 120, 70}, this,
              OkCommand);
    addButton(1, plat::rgb(0, 0, 255), "Cancel", plat::WsChild | plat::WsVisible, {150, 35, 260, 70}, this,
              CancelCommand);
    if (button(0) != nullptr) button(0)->setToolTip("Start save RAM to flash proccess");
    if (button(1) != nullptr) button(1)->setToolTip("Cancel");
    toolTips.addTool(OkCommand, "Start save RAM to flash proccess");
    toolTips.addTool(CancelCommand, "Cancel");
    pane_ = std::make_unique<BseMessagePane>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    p.parent = this;
    p.rect = {2, 90, 478, 188};
    pane_->create(p);
    // The hook runs last, when the buttons and the pane exist.
    if (atInit) atInit();
}

plat::LResult SaveFlashModal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case OkCommand:
            // A failed save leaves the dialog open, so its messages can be read and the save tried
            // again. Ok ends with 0, Cancel with 11.
            if (runSave() == 0) endDialog(0);
            return 0;
        case CancelCommand:
            endDialog(11);
            return 0;
        default:
            break;
        }
    }
    return DlgModal::windowProc(msg, wParam, lParam);
}

// The dialog passes itself to runParamSave, which works through its clock, pause, output and
// compare methods. The buttons are off meanwhile, so a second save or a cancel cannot start in the
// middle, and come back on whatever the result. Without a network object the result is 1, which
// keeps the dialog open.
int SaveFlashModal::runSave() {
    if (pane_) pane_->clear();
    setClientSize(*this, 480, 190);
    for (int i = 0; i < 2; ++i)
        if (button(i) != nullptr) button(i)->enable(false);
    if (labelCount() > 0) label(0)->setText("");
    invalidate();
    const int rc = net_ != nullptr ? runParamSave(*net_, slave_, paramSaveValueSetting(), *this) : 1;
    for (int i = 0; i < 2; ++i)
        if (button(i) != nullptr) button(i)->enable(true);
    return rc;
}

// Uses the steady clock, so a change of the system time does not disturb measured intervals; only
// differences between two results mean anything. A set clock hook replaces it.
int64_t SaveFlashModal::nowMs() {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Blocks the calling thread for the whole time unless the pause hook takes over.
void SaveFlashModal::sleepMs(long ms) {
    if (pause) {
        pause(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SaveFlashModal::printLine(const std::string& text, BseColour colour) {
    if (pane_) pane_->print(text.c_str(), 0, bseColour(colour), plat::rgb(255, 255, 255), 1, 0);
}

void SaveFlashModal::overwriteLine(const std::string& text, BseColour colour) {
    if (pane_) pane_->rewriteLastLine(text.c_str(), pane_->colorIndex(bseColour(colour)));
}

void SaveFlashModal::reportComError(int code, const std::string& name) {
    printLine(comErrorText(code, name, slave_, net_), BseColour::Red);
}

int SaveFlashModal::restoreUndone() {
    // The rows belong to the parent window, but an error is printed in this dialog's pane, where
    // the user is looking.
    return parent_.restoreUndone(pane_.get());
}

bool SaveFlashModal::hasUndone() {
    return countBseEntries(parent_.rows()).undone > 0;
}

void SaveFlashModal::refreshCompare(int& errors, int& modified) {
    // This rebuilds the parent's rows and so discards the undo marks; restoreUndone and hasUndone
    // must have been used before. The counts are read afterwards because refresh resets them.
    parent_.refresh();
    errors = parent_.errorCount();
    modified = countBseEntries(parent_.rows()).modified;
}
