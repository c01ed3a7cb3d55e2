// The flash map: one row per flash page of the slave with its addresses,
// size, use and protection, a check box per page for "protect", and the
// protection commands of the boot firmware. While the slave is in boot mode
// the window reads the protection table twice a second and follows changes
// made elsewhere.
#include <algorithm>
#include <cstdio>

#include "comm/load_kind_table.h"
#include "firmware/flash_pages.h"
#include "platform/sys/user_prompt.h"

namespace {

// Shows the flash pages of the chosen slave as a scrolling table inside the loader frame and runs
// the protection commands on them. buildMap fills pages_ and the parallel boxes_, setupScroll
// works out which rows fit, and paint draws them. readProtection copies the device's table into
// the pages and invalidates the last column, whose drawing then sets the check boxes to match
// while live_ is true. Ticks made by the user go the other way: onPageCheck enables the "protect"
// button and protectChecked sends them to the device. The labels must exist before buildMap or
// updateControls does anything.
constexpr int MapTableTop = 110;
constexpr int MapFirstRowY = 128;
// Row i of the visible rows starts at 128 + 15 * i, so the third one is at y 158.
constexpr int MapRowPitch = 15;
// Two pixels below the first row's y, which leaves room for the closing line: 10 rows need a
// height of 130 + 150 = 280, and the line fills 278 and 279.
constexpr int MapRowsTop = 130;
// Limits the height the window is given, not the number of pages: at most 130 + 40 * 15 = 730
// pixels, with the rest reached by scrolling.
constexpr int MapMaxRows = 40;
constexpr int MapClientWidth = 625;
constexpr int MapBoxX = 565;
// The box of page i has the control id MapFirstCommand + i, and onMapCommand subtracts it again.
constexpr int MapFirstCommand = PageCmdPagePicked;
constexpr unsigned MapTimerId = 1;
constexpr unsigned MapPollMs = 500;
// The x positions of the seven vertical rules, which bound six columns; the protection column lies
// between 520 and 609.
constexpr int MapColumns[] = {4, 75, 150, 225, 390, 520, 609};
// Colours are written as 0xBBGGRR, so 0x640000 is a dark blue and 0x0000A0 a dark red.
constexpr plat::Colorref MapGrey = 0x646464;
constexpr plat::Colorref MapWhite = 0xFAFAFA;
constexpr plat::Colorref MapDarkBlue = 0x640000;
constexpr plat::Colorref MapBrown = 0x002878;
constexpr plat::Colorref MapBand0 = 0xBEE678;
constexpr plat::Colorref MapBand1 = 0x64DCDC;
constexpr plat::Colorref MapDarkRed = 0x0000A0;
constexpr plat::Colorref MapGreen = 0x006400;
// A wheel delta of 120 scrolls 120 / 16 = 7 rows, as the division drops the remainder.
constexpr int MapWheelDivisor = 16;

// The result is cut at 159 characters.
std::string mapFormat(const char* format, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

FLASH::FLASH(SBOOT** slot, COMHAND* net, int /*mode*/) : SBOOT(0, LoaderBackground, net, slot) {
    settingsFile = "flashwin.sav";
    pictureResource = 0;
    modeLineShift = -130;
    messageShift = 4000; // the map covers the frame's message area: its texts go to the status label
    extraWidth = MapClientWidth - (LoaderWidth - 4);
    grooveBottom = MapTableTop - 2; // above the map's table, which runs under the buttons' column
}

FLASH::~FLASH() {
    // The timer stops before the boxes and pages it works on go away.
    killTimer(MapTimerId);
    clearBoxes();
}

int FLASH::create(const std::string& className, const std::string& title, uint32_t style,
                  const plat::Rect& rect) {
    // Without a driver the create fails at once, since buildMap dereferences it. The xor flips the
    // bits 0x40000 and 0x10000, so they end up set only when the caller's style left them clear.
    if (driver_ == nullptr ||
        SBOOT::create(className, title, (style | plat::WsVScroll) ^ 0x50000u, rect) == 0)
        return 0;
    hideFileControls();
    const int ys[] = {5, 40, 75};
    // Three of the frame's own buttons move to the column at the right, one below the other.
    const int slots[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i)
        if (CButtonColor* b = slotButton(slots[i])) b->moveWindow({550, ys[i], 620, ys[i] + 25});
    // sizeLabel_ also serves as the sign that the controls exist: buildMap and updateControls
    // return while it is negative.
    sizeLabel_ = addLabel(std::make_unique<STRW>("", 5, 62, 0, AlignLeft, background(), 40, nullptr));
    deviceLabel_ = addLabel(std::make_unique<STRW>("", 5, 80, 0, AlignLeft, background(), 70, nullptr));
    statusLabel_ = addLabel(std::make_unique<STRW>("", 5, 95, 0, AlignLeft, background(), 70, nullptr));
    const struct {
        const char* text;
        int id;
    } rows[] = {{"get dev id", PageCmdFirst}, {"get prot st", PageCmdSecond},  {"protect", PageCmdThird},
                {"unprotect", PageCmdFourth}, {"no tmp unprot", PageCmdFifth}, {"tmp unprot", PageCmdSixth}};
    for (int i = 0; i < 6; ++i) {
        // The six commands take the slots 8 to 13 in two lines of three: i = 4 gives x = 205 + 115
        // * 1 = 320 and y = 35. Their order matters, as entry 2 of buttonSlots_ is the "protect"
        // button.
        const int slot = 8 + i;
        buttonSlots_[static_cast<size_t>(i)] = slot;
        createButton(slot, 205 + 115 * (i % 3), i < 3 ? 5 : 35, 110, rows[i].text, rows[i].id, 4, 0, 25, {});
    }
    buildMap();
    // After buildMap, because it enables the boxes made there and reads the protection of the
    // pages listed there.
    updateControls();
    setTimer(MapTimerId, MapPollMs);
    return 1;
}

void FLASH::clearBoxes() {
    // The pages hold plain pointers into boxes_, so they are reset together with it.
    boxes_.clear();
    for (PAGEITEM& p : pages_)
        p.checkBox = nullptr;
}

// Null for an index out of range and for every page when the slave has no flash command, as no
// boxes are made then.
plat::Button* FLASH::pageBox(int i) const {
    return i >= 0 && i < static_cast<int>(boxes_.size()) ? boxes_[static_cast<size_t>(i)].get() : nullptr;
}

std::string FLASH::statusText() const {
    STRW* l = label(statusLabel_);
    return l != nullptr ? l->text : std::string();
}
std::string FLASH::sizeText() const {
    STRW* l = label(sizeLabel_);
    return l != nullptr ? l->text : std::string();
}

std::string FLASH::columnHead(int i) const {
    // Cores with double addresses are marked "(l)" in the heads of the address columns, others
    // "(s)".
    const bool twice = isDoubleAddressCore(coreType());
    const char* heads[] = {
        "Name", twice ? "Start(l)" : "Start(s)", twice ? "End(l)" : "End(s)", "Size ( 16bit)", "Used for",
        "prot"};
    return i >= 0 && i < 6 ? heads[i] : "";
}

void FLASH::setStatus(const std::string& text, plat::Colorref colour) {
    if (STRW* l = label(statusLabel_)) l->setTextColor(text.c_str(), colour, this);
}

void FLASH::buildMap() {
    // Calls that arrive before create has added the labels are ignored.
    if (sizeLabel_ < 0) return;
    clearBoxes();
    pages_.clear();
    if (STRW* l = label(sizeLabel_))
        l->setText(
            mapFormat("Fl memory size= %ld kw", static_cast<long>(flashSizeOf(coreType()) / 1024)).c_str(),
            this);
    if (STRW* l = label(deviceLabel_)) l->setText("", this);
    setStatus({}, 0);
    // Without the flash command the map is for reading only: the command buttons are hidden and
    // the pages get no boxes.
    const bool command = flash().hasFlashCommand();
    for (int slot : buttonSlots_)
        if (CButtonColor* b = slotButton(slot)) b->show(command ? plat::SwShow : plat::SwHide);
    buildPageList(slave(), pages_, *driver_);
    if (command) {
        for (size_t i = 0; i < pages_.size(); ++i) {
            auto box = std::make_unique<plat::Button>();
            plat::CreateParams cp;
            cp.style = plat::WsChild;
            // Page 2 gets y = 128 - 1 + 30 = 157. This is the place before any scrolling; drawMap
            // moves the box at each paint and shows it.
            const int y = MapFirstRowY - 1 + MapRowPitch * static_cast<int>(i);
            cp.rect = {MapBoxX, y, MapBoxX + 13, y + 13};
            cp.parent = this;
            cp.controlId = MapFirstCommand + static_cast<int>(i);
            box->create(cp, plat::Button::Check);
            // The page refers to the box while boxes_ owns it; the push below moves the unique_ptr
            // and not the button, so the pointer stays good.
            pages_[i].checkBox = box.get();
            boxes_.push_back(std::move(box));
        }
    }
    const int rows = std::min(static_cast<int>(pages_.size()), MapMaxRows);
    // The table has one width: the user sizes the window's height only.
    lockWindowWidth(false);
    setClientSize(this, MapClientWidth, rows * MapRowPitch + MapRowsTop, false);
    lockWindowWidth(true);
    // From here on paint draws the map and WmSize recalculates the rows. During the first build a
    // size message from setClientSize finds it false, so setupScroll is called directly.
    layoutReady_ = true;
    setupScroll();
    invalidate(true);
}

void FLASH::setupScroll() {
    const int pages = static_cast<int>(pages_.size());
    const int height = clientRect().bottom;
    // A height of 280 gives (280 - 130) / 15 = 10 rows. The inner max keeps at least one row in a
    // very low window, the outer min never shows more rows than there are pages.
    visibleRows_ = std::min(std::max(height - MapRowsTop, MapRowPitch) / MapRowPitch, pages);
    maxRow_ = std::max(0, pages - 1);
    // The position is kept where possible and pulled back when the list got shorter or the window
    // taller: 25 pages with 10 visible allow 0 to 15.
    firstRow_ = std::clamp(firstRow_, 0, std::max(0, pages - visibleRows_));
    setScrollInfo(plat::SbVert, 0, maxRow_, visibleRows_, firstRow_);
}

void FLASH::scrollTo(int row) {
    const int pages = static_cast<int>(pages_.size());
    // Callers may pass a row outside the list, such as -1 from a line-up at the top; the clamp
    // here is what makes that harmless.
    const int first = std::clamp(row, 0, std::max(0, pages - visibleRows_));
    if (first == firstRow_) return;
    firstRow_ = first;
    setScrollPos(plat::SbVert, firstRow_);
    invalidate(true);
}

int FLASH::selectSlave(const std::string& suffix, bool setDefaultFile, bool /*clearMessages*/,
                       int /*slaveNamedFile*/) {
    // The last two arguments of the caller are replaced by fixed ones, and the map is rebuilt only
    // when the frame returns nonzero.
    const int result = SBOOT::selectSlave(suffix, setDefaultFile, false, 1);
    if (result != 0) buildMap();
    return result;
}

void FLASH::updateControls() {
    if (sizeLabel_ < 0) return;
    SBOOT::updateControls();
    // The boxes can be used in boot mode alone, the mode in which the protection table is read.
    for (auto& b : boxes_)
        b->enable(modeState() == FlashModeBoot);
    readProtection();
}

void FLASH::readProtection() {
    // Cleared first, so a failed read or a slave outside boot mode shows no marks instead of old
    // ones.
    for (PAGEITEM& p : pages_)
        p.protection = 0;
    if (flash().hasFlashCommand() && modeState() == FlashModeBoot && !pages_.empty()) {
        // Read into a table of its own and copied after success, so a failed read does not leave
        // part of a table in the pages.
        std::vector<uint32_t> table(pages_.size());
        std::string text;
        if (flash().readProtectionTable(table.data(), static_cast<int>(table.size()), &text) != 0) {
            setStatus(text, FlashRed);
        } else {
            for (size_t i = 0; i < pages_.size(); ++i)
                pages_[i].protection = table[i];
            setStatus({}, 0);
        }
    }
    // Repaints the protection column only, without erasing, and drawProtection then updates the
    // boxes.
    invalidateRect({MapColumns[5], MapTableTop, MapColumns[6] + 1, MapRowsTop + MapRowPitch * MapMaxRows},
                   false);
}

// Reads silently and leaves the display alone when the read fails or nothing changed. Calling
// readProtection on each tick would repaint the column and so reset ticks the user has not applied
// yet. A running operation is not disturbed.
void FLASH::pollProtection() {
    if (!flash().hasFlashCommand() || modeState() != FlashModeBoot || pages_.empty() || operationRunning())
        return;
    std::vector<uint32_t> table(pages_.size());
    if (flash().readProtectionTable(table.data(), static_cast<int>(table.size()), nullptr) != 0) return;
    for (size_t i = 0; i < pages_.size(); ++i)
        if (table[i] != pages_[i].protection) {
            readProtection();
            return;
        }
}

void FLASH::readDeviceId() {
    uint32_t device = 0, maker = 0;
    std::string text;
    // The two id values are not used here; the text from the reader is what gets shown, green on
    // success and red on failure.
    const int rc = flash().readFlashId(device, maker, &text);
    if (STRW* l = label(deviceLabel_)) l->setTextColor(text.c_str(), rc == 0 ? MapGreen : FlashRed, this);
}

// 0 unprotects temporarily, 1 ends that and anything else removes the page protection. After a
// success the table is read again. Returns 0 on success and 1 on failure.
int FLASH::runProtectionCommand(int k) {
    std::string text;
    int rc = 0;
    switch (k) {
    case 0:
        rc = flash().unprotectTemporary(&text);
        break;
    case 1:
        rc = flash().removeTemporaryUnprotect(&text);
        break;
    default:
        rc = flash().unprotectPage(&text);
        break;
    }
    setStatus(text, rc == 0 ? MapGreen : FlashRed);
    if (rc != 0) return 1;
    readProtection();
    return 0;
}

bool FLASH::checkProtectSupport() {
    const int core = coreType();
    // Cores 5, 6 and 7 get the message box and false; callers must then send no command.
    if (core < 5 || core > 7) return true;
    plat::userPrompt().messageBox(
        mapFormat("'%s' not support protect/unprotect", std::string(coreModelName(core)).c_str()),
        "Not support", plat::MbOk | plat::MbTaskModal | plat::MbTopmost);
    return false;
}

void FLASH::protectChecked() {
    if (!checkProtectSupport()) return;
    // The boxes hold the user's wish at this point. With live_ off, the repaints caused by the
    // readings below do not overwrite them with the device's state.
    live_ = false;
    // The unprotect command names no page, so protection is first removed and then set again for
    // the ticked pages one by one.
    if (runProtectionCommand(2) != 0 || pages_.empty()) {
        live_ = true;
        return;
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
        plat::Button* box = pageBox(static_cast<int>(i));
        if (box == nullptr || !box->isChecked()) continue;
        std::string text;
        // The first failure ends the loop: pages before it are protected, those after it are not
        // tried.
        if (flash().protectPage(pages_[i].start, &text) != 0) {
            setStatus(text, FlashRed);
            sleepMs(1000);
            break;
        }
        setStatus(text, MapGreen);
        readProtection();
    }
    // The boxes follow the table again, and the repaint sets them to what the device really has.
    live_ = true;
    invalidate(false);
}

// The "protect" button is of use only while at least one box differs from the protection last
// read.
void FLASH::enableProtect() {
    bool differs = false;
    for (size_t i = 0; i < pages_.size(); ++i)
        if (plat::Button* b = pageBox(static_cast<int>(i));
            b != nullptr && b->isChecked() != (pages_[i].protection != 0))
            differs = true;
    if (CButtonColor* b = slotButton(buttonSlots_[2])) b->enable(differs);
}

void FLASH::onPageCheck(int i) {
    plat::Button* box = pageBox(i);
    if (box == nullptr) return;
    // Neighbouring pages with the same band form one sector; a negative band stands for a page on
    // its own. With bands 0, 0, 1, 1, unticking page 2 also unticks page 3 and stops at page 1.
    // Ticking changes the one box alone.
    const int32_t band = pages_[static_cast<size_t>(i)].band;
    if (!box->isChecked() && band >= 0) {
        // A sector is unprotected as a whole.
        for (int j = i - 1; j >= 0 && pages_[static_cast<size_t>(j)].band == band; --j)
            pageBox(j)->setChecked(false);
        for (int j = i + 1;
             j < static_cast<int>(pages_.size()) && pages_[static_cast<size_t>(j)].band == band; ++j)
            pageBox(j)->setChecked(false);
    }
    enableProtect();
}

void FLASH::drawMap(plat::Dc& dc) {
    const int visibleEnd = std::min(firstRow_ + visibleRows_, static_cast<int>(pages_.size()));
    // The rules end below the last visible row, not at the window's edge.
    const int bottom = MapFirstRowY + MapRowPitch * (visibleEnd - firstRow_);
    for (int x : MapColumns) {
        // A grey line with a white one beside it gives the look of a groove.
        dc.fillRect({x, MapTableTop, x + 1, bottom}, MapGrey);
        dc.fillRect({x + 1, MapTableTop, x + 2, bottom}, MapWhite);
    }
    dc.fillRect({5, MapTableTop, 610, MapTableTop + 1}, MapGrey);
    dc.fillRect({5, MapTableTop + 1, 610, MapTableTop + 2}, MapWhite);
    for (int c = 0; c < 6; ++c) {
        STRW head(columnHead(c).c_str(), MapColumns[c] + 5, MapTableTop + 2, MapGrey, AlignLeft, background(),
                  26, nullptr);
        head.draw(&dc);
    }
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i) {
        plat::Button* box = pageBox(i);
        const bool visible = i >= firstRow_ && i < visibleEnd;
        // The boxes are child windows and do not scroll with the drawing, so those outside the
        // visible rows are hidden and the others are moved to their row.
        if (box != nullptr && !visible) box->show(plat::SwHide);
        if (!visible) continue;
        const PAGEITEM& p = pages_[static_cast<size_t>(i)];
        const int y = MapFirstRowY + MapRowPitch * (i - firstRow_);
        const plat::Colorref ink = p.bank == 1 ? MapBrown : 0;
        const auto cell = [&](const std::string& text, int x, plat::Colorref colour) {
            STRW s(text.c_str(), x, y, colour, AlignLeft, background(), 30, nullptr);
            s.draw(&dc);
        };
        cell(mapFormat("%s  ", p.name.c_str()), 10, ink);
        cell(mapFormat("%x", p.start), 80, ink);
        cell(mapFormat("%x", p.end), 155, ink);
        // The size appears in three forms: 8192 is shown as "2000h,", " 8192," and "  8k".
        cell(mapFormat("%xh,", static_cast<unsigned>(p.size)), 230, ink);
        cell(mapFormat("%5ld,", static_cast<long>(p.size)), 285, ink);
        cell(mapFormat("%3ldk", static_cast<long>(p.size / 1024)), 345, ink);
        cell(mapFormat("%-13s", p.use.c_str()), 395, MapDarkBlue);
        if (box != nullptr) {
            box->moveWindow({MapBoxX, y - 1, MapBoxX + 13, y + 12});
            box->show(plat::SwShow);
        }
    }
    dc.fillRect({5, bottom, 610, bottom + 1}, MapGrey);
    dc.fillRect({5, bottom + 1, 610, bottom + 2}, MapWhite);
    drawProtection(dc);
}

void FLASH::drawProtection(plat::Dc& dc) {
    const int visibleEnd = std::min(firstRow_ + visibleRows_, static_cast<int>(pages_.size()));
    for (int i = firstRow_; i < visibleEnd; ++i) {
        const PAGEITEM& p = pages_[static_cast<size_t>(i)];
        const int y = MapFirstRowY + MapRowPitch * (i - firstRow_);
        // Bands 0 and 1 have a colour each; pages with another band keep the background.
        const plat::Colorref fill = p.band == 0 ? MapBand0 : (p.band == 1 ? MapBand1 : background());
        dc.fillRect({MapColumns[5] + 2, y - 1, MapColumns[6], y + MapRowPitch - 1}, fill);
        STRW mark(p.protection != 0 ? "X" : " ", MapColumns[5] + 8, y, MapDarkRed, AlignLeft, fill, 2,
                  nullptr);
        mark.draw(&dc);
        // While live_ is true, drawing sets the boxes to the protection last read, so ticks not
        // yet applied are lost; protectChecked turns it off for its run.
        if (live_)
            if (plat::Button* b = pageBox(i)) b->setChecked(p.protection != 0);
    }
    // Boxes and table agree after the loop, so there is nothing to apply until onPageCheck finds a
    // difference.
    if (CButtonColor* b = slotButton(buttonSlots_[2])) b->enable(false);
}

void FLASH::paint(plat::Dc& dc) {
    // Nothing of the map is drawn before buildMap has set the rows; the frame then paints its own
    // parts over the map.
    if (layoutReady_) drawMap(dc);
    SBOOT::paint(dc);
}

namespace {

// The first row shown after a scroll-bar action.
int scrolledRow(int firstRow, int visibleRows, plat::WParam wParam) {
    // The result may lie outside the list, as scrollTo limits it. For the thumb the high word
    // carries the position itself.
    switch (plat::loWord(wParam)) {
    case plat::SbLineUp:
        return firstRow - 1;
    case plat::SbLineDown:
        return firstRow + 1;
    case plat::SbPageUp:
        return firstRow - visibleRows;
    case plat::SbPageDown:
        return firstRow + visibleRows;
    case plat::SbThumbTrack:
    case plat::SbThumbPosition:
        return plat::hiWord(wParam);
    default:
        return firstRow;
    }
}

} // namespace

bool FLASH::onMapCommand(int id) {
    // The range ends with the current number of pages, so ids beyond it go on to the switch and,
    // if unknown there, to the frame.
    if (id >= MapFirstCommand && id < MapFirstCommand + static_cast<int>(pages_.size())) {
        onPageCheck(id - MapFirstCommand);
        return true;
    }
    switch (id) {
    case PageCmdFirst:
        readDeviceId();
        return true;
    case PageCmdSecond:
        readProtection();
        return true;
    case PageCmdThird:
        protectChecked();
        return true;
    case PageCmdFourth:
        // Removes the protection without looking at the boxes; the reading that follows sets them
        // anew.
        if (checkProtectSupport()) runProtectionCommand(2);
        return true;
    case PageCmdFifth:
        runProtectionCommand(1);
        return true;
    case PageCmdSixth:
        runProtectionCommand(0);
        return true;
    default:
        return false;
    }
}

plat::LResult FLASH::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand:
        if (onMapCommand(plat::loWord(wParam))) return 0;
        break;
    case plat::WmTimer:
        if (wParam == MapTimerId) {
            pollProtection();
            return 0;
        }
        break;
    case plat::WmSize:
        // The message still goes on to the frame after the rows are recalculated.
        if (layoutReady_) {
            setupScroll();
            invalidate(true);
        }
        break;
    case plat::WmVScroll:
        scrollTo(scrolledRow(firstRow_, visibleRows_, wParam));
        return 0;
    case plat::WmMouseWheel: {
        // The cast to a signed 16-bit value keeps the direction: a positive delta moves towards
        // the first page, a negative one towards the last.
        const auto delta = static_cast<int16_t>(plat::hiWord(wParam));
        scrollTo(firstRow_ - delta / MapWheelDivisor);
        return 0;
    }
    default:
        break;
    }
    return SBOOT::windowProc(msg, wParam, lParam);
}
