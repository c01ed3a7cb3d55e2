/*
 * Builds and runs the frame window shared by the flash-writing windows. create() lays out the
 * controls, restores the saved settings and registers with the driver's scan; from then on scan
 * reports enter through bootStatus(), are stored by showModeState() under modeMutex_, and reach
 * the controls through a posted message handled in onModeState(). User commands pass through
 * windowProc() and onCommand() to FlashSteps, which calls back into this window to print, show
 * progress and pump messages while it works. Since that pump lets other messages in during an
 * operation, closing is refused and list reloads are put off until the operation has ended.
 */
#include "firmware/sboot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "comm/com_error_text.h"
#include "comm/ksl_launch.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "firmware/core/loader_settings.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/gui/placement.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/print_export.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* SbootTag = "sboot";
constexpr int SbootButtonTop = 5;
constexpr int SbootCaptionX = 58;
constexpr int SbootNameX = 135;
constexpr int SbootMessageTop = 234;
constexpr int SbootMessagePitch = 14;
constexpr int SbootButtonWidth = 100;
constexpr int SbootButtonPitch = 30;
constexpr int SbootMessageX[LoaderMessageColumns] = {5, 64, 232};
constexpr int SbootMessageChars = 80;
constexpr int SbootModeChars = 249;
constexpr plat::Colorref SbootGreen = 0x008000;
constexpr plat::Colorref SbootFieldWhite = 0xFFFFFF;

// One row of the button strip. `mask` holds mode-state bits: updateControls() enables the button
// when the mask shares a bit with the current mode.
struct SbootButtonRow {
    int slot;
    int x, y, width;
    const char* text;
    int id;
    uint32_t mask;
    const char* tip;
};

} // namespace

SBOOT::SBOOT(int /*arg*/, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot)
    : DLG_BGCOLOR(nullptr, background), driver_(driver), ownerSlot_(ownerSlot) {
    // flash_ exists exactly when there is a driver, so a test of either pointer covers both in the
    // methods below.
    if (driver_ != nullptr) flash_ = std::make_unique<FlashSteps>(*driver_, *this);
    for (auto& row : messageColours_)
        row.fill(0);
}

SBOOT::~SBOOT() {
    // onCloseMessage() clears registered_, so a window that was closed first is not removed from
    // the scan a second time here.
    if (registered_ && driver_ != nullptr) driver_->removeScanEntry(this);
    registered_ = false;
    // The slot is cleared only while it still points here; an owner that has already stored
    // another window keeps that pointer.
    if (ownerSlot_ != nullptr && *ownerSlot_ == this) *ownerSlot_ = nullptr;
    // The list was created with this window as its owner, so it goes before the window is
    // destroyed.
    recentList_.reset();
    destroy();
}

int SBOOT::create(const std::string& className, const std::string& title, uint32_t style,
                  const plat::Rect& rect, plat::Window* parent) {
    plat::CreateParams p;
    p.className = className;
    p.title = title;
    // The XOR flips the 0x50000 bits: a caller that passes them gets them cleared, one that leaves
    // them out gets them set. The visible bit is taken off so that the window first appears at
    // show() below, laid out and filled.
    p.style = (style ^ 0x50000u) & ~plat::WsVisible;
    p.rect = rect;
    p.parent = parent;
    if (!BaseDLG::Create(p)) return 0;
    layOut();
    // layOut() returns nothing and stops at the first button it cannot create, so the failure is
    // noticed here by an empty slot among 0 to 3.
    for (int slot = 0; slot < 4; ++slot)
        if (slotButton(slot) == nullptr) return 0;
    // Must come before the slave number is used below, because it loads slave_. It also applies
    // the saved placement, after which the client size is set again from the layout: 446 by 358
    // plus the extras and the growth for the message rows.
    restoreState();
    setClientSize(this, LoaderWidth - 4 + extraWidth, LoaderHeight - 22 + extraHeight + messageRowsGrowth(),
                  false);
    if (TextButton* f = slaveField()) f->setLong(slave_);
    if (driver_ != nullptr) {
        coreType_ = driver_->slaveCoreType(slave_);
        flash_->setSlave(slave_);
    }
    showSlaveNames();
    picture_ = loadBitmapResource(pictureResource);
    show(plat::SwShow);
    // A failed registration leaves the window open but without scan reports; registered_ then
    // stays false, and selectSlave() does not try to register again.
    if (driver_ != nullptr) {
        if (driver_->addScanEntry(slave_, this, true) == -1)
            plat::userPrompt().messageBox("Fail to register boot window", "", plat::MbOk);
        else
            registered_ = true;
        driver_->setNotifyState(6);
    }
    // The subclass hook runs when the frame's controls exist and the slave is known. If it fails,
    // the window is already shown and may be registered; the destructor undoes both.
    if (createControls() == 0) return 0;
    updateControls();
    return 1;
}

void SBOOT::layOut() {
    const int right = LoaderWidth - 105 + extraWidth;
    // The masks use the mode bits 2 for normal and 4 for boot. Boot has 6 and works in either
    // mode, Normal has 4 and works only in boot mode, and 15 accepts each of the four low bits.
    const SbootButtonRow rows[] = {
        {0, right, SbootButtonTop, SbootButtonWidth, "&Boot", LoaderCmdBoot, 6, "Switch slave to BOOT mode"},
        {1, right, SbootButtonTop + SbootButtonPitch, SbootButtonWidth, "&Normal", LoaderCmdNormal, 4,
         "Switch slave to Normal mode"},
        {2, right, SbootButtonTop + 2 * SbootButtonPitch, SbootButtonWidth, "File", LoaderCmdFile, 15,
         "Browse a new file to be load/verify"},
        {3, right, SbootButtonTop + 3 * SbootButtonPitch, SbootButtonWidth, "Close", LoaderCmdClose, 15,
         "Close this window"},
    };
    // Leaving here means that the labels, the file field and the progress bar are not made.
    // create() then returns 0 before it touches them.
    for (const auto& r : rows)
        if (createButton(r.slot, r.x, r.y, r.width, r.text, r.id, r.mask, 0, 22, r.tip) == 0) return;
    layOutLabels();
    layOutFileControls();
}

// The state and slave captions, the slave field and the file field.
void SBOOT::layOutLabels() {
    const int shift = modeLineShift;
    addLabel(std::make_unique<STRW>("State:", SbootCaptionX - 5, 140 + shift, 0, AlignRight, background(), 10,
                                    nullptr));
    addLabel(std::make_unique<STRW>("Sl id:", SbootCaptionX - 5, 170 + shift, 0, AlignRight, background(), 10,
                                    nullptr));
    // addLabel() hands back a number, not a pointer; the number is kept so that showSlaveNames()
    // can look the label up and change its text.
    slaveNameLabel_ = addLabel(
        std::make_unique<STRW>("", SbootNameX - 10, 170 + shift, 0, AlignLeft, background(), 40, nullptr));
    modelLabel_ = addLabel(
        std::make_unique<STRW>("", 255, 170 + shift, SbootGreen, AlignLeft, background(), 80, nullptr));
    fileLabel_ = addLabel(std::make_unique<STRW>("File:", 2, 189, 0, AlignLeft, background(), 10, nullptr));
    auto slaveField = std::make_unique<TextButton>(this, 0, LoaderMsgSlaveEnter, 0, SbootFieldWhite);
    slaveField->place(SbootCaptionX, 168 + shift, SbootCaptionX + 65, 185 + shift, true);
    slaveField_ = addField(std::move(slaveField));

    fileEdit_ = std::make_unique<plat::Edit>();
    plat::CreateParams fp;
    fp.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    fp.rect = {2, 204, 444, 225};
    fp.parent = this;
    // A failure is only logged, and fileEdit_ stays non-null, so the later null checks do not tell
    // whether the control was created.
    if (!fileEdit_->create(fp)) logDebug(SbootTag, "file field not created");
}

// The check boxes, the recent-file button and list, "Compare" and the
// progress bar.
void SBOOT::layOutFileControls() {
    // Makes one check box. The tip is registered before setToolTip(), because toolTipRequest()
    // looks the text up by control id.
    auto makeCheck = [&](std::unique_ptr<plat::Button>& b, int id, const char* text, plat::Rect r,
                         const char* tip) {
        b = std::make_unique<plat::Button>();
        plat::CreateParams cp;
        cp.title = text;
        cp.style = plat::WsChild | plat::WsVisible;
        cp.rect = r;
        cp.parent = this;
        cp.controlId = id;
        if (!b->create(cp, plat::Button::Check)) logDebug(SbootTag, "check box %d not created", id);
        toolTips.addTool(id, tip);
        b->setToolTip(toolTipRequest(id));
    };
    makeCheck(bootAccess_, LoaderCmdBootAccess, "Boot access", {190, 5, 330, 25},
              "Enable access to boot protected pages");
    makeCheck(compareMode_, LoaderCmdCompareMode, "Compare mode", {15, 105, 145, 125}, "Compare after load");
    createButton(4, LoaderWidth - 22, 184, 18, "v", LoaderCmdRecent, 15, 0, 18, {});
    masks_[4] = 15;
    createButton(7, 185, 100, 120, "Compare", LoaderCmdCompare, 6, 0, 22,
                 "Compare each word of file against flash memory page");

    recentList_ = std::make_unique<ListBox>(0, LoaderRecentFiles, SbootFieldWhite, 140);
    recentList_->deleteKey = 0;
    if (!recentList_->create("lbwin", {2, 221, 2 + 446, 221 + 130}, this, LoaderMsgRecentPicked))
        logDebug(SbootTag, "recent-file list not created");

    // Created hidden; showProgress() gives it a new frame, colour and range for each operation.
    progress_ = std::make_unique<ProgBar>(this,
                                          plat::Rect{10, LoaderHeight - 55 + bottomShift(), LoaderWidth - 15,
                                                     LoaderHeight - 35 + bottomShift()},
                                          1, background(), 0xC800);
    progress_->show(plat::SwHide, false);
}

int SBOOT::createButton(int slot, int x, int y, int width, const std::string& text, int id, uint32_t mask,
                        uint32_t style, int height, const std::string& toolTip) {
    // A slot out of range fails without a message, whereas a button that cannot be created is
    // reported to the user. Both return 0 and leave masks_ and slots_ as they were.
    if (slot < 0 || slot >= LoaderButtonSlots) return 0;
    const uint32_t s = style != 0 ? style : 0x50010000u;
    if (addButton(slot, 0, text, s, {x, y, x + width, y + height}, this, id) != 0) {
        plat::userPrompt().messageBox("Fail to create  button", "", plat::MbOk | plat::MbIconError);
        return 0;
    }
    // Has to precede setToolTip() below, which fetches the text registered for this id.
    if (!toolTip.empty()) toolTips.addTool(id, toolTip);
    masks_[static_cast<size_t>(slot)] = mask;
    slots_[static_cast<size_t>(slot)] = button(slot);
    if (CButtonColor* b = button(slot)) b->setToolTip(toolTipRequest(id));
    return 1;
}

CButtonColor* SBOOT::slotButton(int slot) const {
    return slot >= 0 && slot < LoaderButtonSlots ? slots_[static_cast<size_t>(slot)] : nullptr;
}

bool SBOOT::buttonEnabled(int slot) const {
    CButtonColor* b = slotButton(slot);
    return b != nullptr && b->isEnabled();
}

// Switches the whole strip without looking at the masks. The next updateControls() sets each
// button by the mode again.
void SBOOT::enableButtons(bool on) {
    for (CButtonColor* b : slots_)
        if (b != nullptr) b->enable(on);
}

// This and the next three bodies are the defaults for subclasses: no data of their own, no
// unusable fields, controls made successfully, and no compare.
void SBOOT::writeState(std::vector<uint8_t>&) {}
std::string SBOOT::readState(const std::vector<uint8_t>&) {
    return {};
}
int SBOOT::createControls() {
    return 1;
}
void SBOOT::compareWithFlash() {}

void SBOOT::restoreState() {
    LoaderSettings s;
    const std::string path = settingsFilePath(settingsFile);
    // Without a readable file the members keep their initial values and the window its given
    // place.
    if (!readLoaderSettingsFile(path, s)) return;
    slave_ = s.slave;
    recent_ = s.recentFiles;
    // The virtual call reaches the subclass because create() runs after construction.
    const std::string classFields = readState(s.classData);
    std::string invalid = s.invalidFields;
    // Joins both lists of unusable fields into one report: "a" from the file and "b" from the
    // class give "a, b", and a lone list gets no comma.
    if (!classFields.empty()) invalid += (invalid.empty() ? "" : ", ") + classFields;
    if (!invalid.empty()) reportBadSettingsField(path, invalid);
    if (!recent_.empty() && fileEdit_) fileEdit_->setText(recent_.front());
    uint8_t record[plat::PlacementRecordSize];
    std::copy(s.placement.begin(), s.placement.end(), record);
    plat::WindowPlacement wp = plat::decodePlacementRecord(record);
    // A window that was saved minimized or maximized comes back in its normal state.
    wp.showCmd = plat::SwShowNormal;
    // An empty or inverted rectangle is ignored, which leaves the window at the place create() was
    // given.
    if (wp.normal.right > wp.normal.left && wp.normal.bottom > wp.normal.top) setPlacement(wp);
}

// Called from onCloseMessage() while the window still exists, as placement() reads it. It could
// not move to the destructor: there the virtual writeState() would no longer reach the subclass.
void SBOOT::saveState() {
    LoaderSettings s;
    uint8_t record[plat::PlacementRecordSize];
    plat::encodePlacementRecord(placement(), record);
    std::copy(std::begin(record), std::end(record), s.placement.begin());
    s.slave = slave_;
    s.recentFiles = recent_;
    writeState(s.classData);
    plat::writeFileAtomic(settingsFilePath(settingsFile), formatLoaderSettings(s),
                          plat::AtLink::ReplaceTarget);
}

void SBOOT::showSlaveNames() {
    std::string name;
    if (driver_ != nullptr) driver_->slaveName(slave_, name);
    if (STRW* l = label(slaveNameLabel_)) l->setText(name.c_str(), this);
    if (STRW* l = label(modelLabel_)) l->setText(std::string(coreModelName(coreType_)).c_str(), this);
}

int SBOOT::selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMsgs, int slaveNamedFile) {
    TextButton* f = slaveField();
    const char* text = f != nullptr ? f->text.c_str() : "";
    // The text is cut to a whole number, so "7.9" selects 7. Text that does not start with a
    // number, or is empty, reads as 0 and selects slave 0.
    const double v = std::strtod(text, nullptr);
    const int n = static_cast<int>(v);
    if (v < 0 || v >= 32 || n < 0 || n > 31) {
        // A refused entry changes nothing but the field, which shows the current slave again.
        if (f != nullptr) f->setLong(slave_);
        dropFieldFocus();
        invalidate(true);
        return 0;
    }
    int result = 1;
    slave_ = n;
    if (driver_ != nullptr) {
        coreType_ = driver_->slaveCoreType(slave_);
        flash_->setSlave(slave_);
    }
    if (clearMsgs) clearMessages();
    // The window already has a scan entry, so this call passes false where create() passes true.
    // If it fails, the result is 0 although the new slave is already selected.
    if (driver_ != nullptr && registered_ && driver_->addScanEntry(slave_, this, false) == -1) {
        plat::userPrompt().messageBox("Fail to register boot window", "", plat::MbOk);
        result = 0;
    }
    // Makes the next report count as a change in showModeState(). Otherwise a new slave in the
    // same mode as the old one could be taken for a repeat and dropped.
    modeState_ = FlashModeUnknown;
    showSlaveNames();
    if (setDefaultFile) defaultFileName(suffix, slaveNamedFile);
    return result;
}

void SBOOT::defaultFileName(const std::string& suffix, int slaveNamedFile) {
    if (driver_ == nullptr) return;
    std::string root, name;
    // The database pointer is used only inside the callback; the root directory is copied out for
    // use below. Without a database the root stays empty and the path is relative.
    driver_->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) root = db->rootDir();
    });
    driver_->slaveName(slave_, name);
    std::string path, listPath;
    // The controller program's file is its main source, the first line of its source list.
    if (slaveNamedFile != 0 && defaultExtension == "ksl" &&
        readKslMainSource(*driver_, slave_, path, listPath) == 0) {
        // Reached when readKslMainSource() returns 0. With any other result the path is built from
        // the slave's name below.
        setFileField(path);
        return;
    }
    if (slaveNamedFile == 0) {
        std::string base;
        driver_->bootFileBaseName(defaultExtension == "etf" ? LoadKindAlBoot : LoadKindBdp, base, slave_);
        // coreType_ comes from the driver and is used as an index into the directory names, so it
        // is forced into the table's range.
        const int core = std::clamp(coreType_, 0, LoadKindCoreTypes - 1);
        path = root + std::string(BootDirectoryNames[static_cast<size_t>(core)]) + "/" + base + "." +
               defaultExtension;
    } else {
        // No separator is put after the root, so it has to bring its own: root "D/", name "ax",
        // suffix "_p" and extension "edb" give "D/ax/ax_p.edb".
        path = root + name + "/" + name + suffix + "." + defaultExtension;
    }
    setFileField(path);
}

// Empty text means "keep the field, but note its file as used": the current content goes to the
// recent list. fileUsed() relies on this.
void SBOOT::setFileField(const std::string& text) {
    const std::string file = text.empty() ? fileFieldText() : text;
    pushRecentFile(recent_, file);
    if (!text.empty() && fileEdit_) fileEdit_->setText(text);
}

std::string SBOOT::fileFieldText() const {
    return fileEdit_ ? fileEdit_->text() : std::string();
}

// `value` is an error code only for the error kind. It is passed on as 0 for the others, so that a
// varying value does not defeat the repeat check in showModeState().
void SBOOT::bootStatus(int kind, int slaveByte, uint32_t value) {
    showModeState(kind, slaveByte, kind == FlashModeError ? static_cast<int>(value) : 0);
}

void SBOOT::showModeState(int modeState, int status, int errorCode) {
    std::lock_guard g(modeMutex_);
    const int core = coreType_;
    // The scan reports over and over; a report equal in mode, status, error and core type to the
    // last accepted one causes no message and no redraw.
    if (modeState == modeState_.load() && status == lastStatus_ && errorCode == lastError_ &&
        core == lastCore_)
        return;
    // While a posted update waits, a report with a status of 0 or more is dropped, and one with a
    // negative status goes through. The remembered values are not yet changed here, so a dropped
    // report still counts as new when it comes again.
    if (modePending_.load() && status >= 0) return;
    modeState_.store(modeState);
    lastStatus_ = status;
    lastError_ = errorCode;
    lastCore_ = core;
    modePending_ = true;
    std::string port;
    // The upper bits of the status byte carry the port: status 0x23 gives port 2. A negative
    // status has no port, and the colour below then uses port 0.
    if (core >= 10 && driver_ != nullptr && status >= 0)
        port = std::string("(") + driver_->portName(status >> 4) + ")";
    std::string text;
    plat::Colorref colour = COMHAND::portColor(status >= 0 ? status >> 4 : 0);
    if (modeState == FlashModeError) {
        text = driver_ != nullptr ? comErrorText(errorCode, "", slave_, driver_) : std::string();
        colour = FlashRed;
    } else if (modeState == FlashModeNormal) {
        text = "Normal mode " + port;
    } else if (modeState == FlashModeBoot) {
        text = "Boot Mode " + port;
    }
    if (!text.empty()) logDebug(SbootTag, "slave %d: %s", slave_, text.c_str());
    // A window without a mode line still records and logs the state, but posts nothing, so
    // onModeState() and its updateControls() do not run from here.
    if (modeLineShown == 0) return;
    // Shorter text is padded with blanks so that it paints over the longer text before it: "Boot
    // Mode " (10 characters) after "Normal mode " (12) gets two more blanks. modeText() can
    // therefore end in blanks.
    if (text.size() < modeText_.size()) text.resize(std::min<size_t>(modeText_.size(), SbootModeChars), ' ');
    modeText_ = text;
    modeColour_ = colour;
    ++modeLineUpdates;
    // If the message cannot be posted, nobody would clear the flag, so it is cleared here. Setting
    // lastError_ to -1 makes the same report differ from the remembered one, whose code is 0
    // outside errors, and so it is tried again.
    if (!plat::postMessage(id(), LoaderMsgModeState, 0, 0)) {
        modePending_ = false;
        lastError_ = -1;
    }
}

std::string SBOOT::modeText() {
    std::lock_guard g(modeMutex_);
    return modeText_;
}

// In normal mode (2) a mask of 6 gives 6 & 2 = 2 and enables the button, while a mask of 4 gives 0
// and disables it. Empty slots are skipped.
void SBOOT::updateControls() {
    const int mode = modeState_.load();
    if (buttonStripEnabled != 0)
        for (int i = 0; i < LoaderButtonSlots; ++i)
            if (CButtonColor* b = slots_[static_cast<size_t>(i)])
                b->enable((masks_[static_cast<size_t>(i)] & static_cast<uint32_t>(mode)) != 0);
    if (driver_ == nullptr) return;
    // More than a display update: in boot mode each call also writes 1 to variable 53 of the
    // slave.
    if (mode == FlashModeBoot) {
        uint32_t one = 1;
        driver_->writeVarByIndex(slave_, 53, 0, one);
    }
}

// After a reset the mode line must follow the slave through its restart: a
// scan request now keeps the scan going (the driver scans on its idle turns,
// which a link without pending requests does not have).
void SBOOT::resetToBoot() {
    // An update still marked as pending would make showModeState() drop the reports that follow
    // the reset.
    modePending_ = false;
    if (!flash_) return;
    flash_->resetToBoot();
    driver_->sendNextScanRequest();
}

void SBOOT::goToBootMode() {
    modePending_ = false;
    if (!flash_) return;
    flash_->goToBootMode();
    driver_->sendNextScanRequest();
}

void SBOOT::hideFileControls() {
    for (int slot : {2, 4, 7})
        if (CButtonColor* b = slotButton(slot)) b->show(plat::SwHide);
    for (plat::Window* w :
         {static_cast<plat::Window*>(fileEdit_.get()), static_cast<plat::Window*>(bootAccess_.get()),
          static_cast<plat::Window*>(compareMode_.get())})
        if (w != nullptr) w->show(plat::SwHide);
    // The caption is a drawn label, not a window, so it is removed by emptying its text.
    if (STRW* l = label(fileLabel_)) l->setText("", this);
}

void SBOOT::goToNormalMode() {
    modePending_ = false;
    if (!flash_) return;
    flash_->goToNormalMode();
    driver_->sendNextScanRequest();
}

void SBOOT::printLine(const std::string& text, uint32_t colour, int column) {
    if (column < 0 || column >= LoaderMessageColumns) return;
    // The message area keeps a few rows; the log keeps the whole load.
    if (!text.empty()) logDebug(SbootTag, "%s: %s", this->text().c_str(), text.c_str());
    // The text goes into the current row, cut to 80 characters. Older text in the row's other
    // columns stays until it is overwritten or clearMessages() runs.
    auto& cell = messages_[static_cast<size_t>(currentRow_)][static_cast<size_t>(column)];
    cell = text.substr(0, SbootMessageChars);
    messageColours_[static_cast<size_t>(currentRow_)][static_cast<size_t>(column)] = colour;
    const int top = SbootMessageTop + messageShift, pitch = messagePitch();
    invalidateRect({0, top + pitch * currentRow_, LoaderWidth + extraWidth, top + pitch * (currentRow_ + 1)});
    // Column 0 ends the row, so columns 1 and 2 of a row must be printed before it. After row 8
    // printing goes on at row 0, over the oldest text.
    if (column == 0) currentRow_ = (currentRow_ + 1) % LoaderMessageRows;
}

void SBOOT::printRow(const std::string& t0, const std::string& t1, const std::string& t2, uint32_t c0,
                     uint32_t c1, uint32_t c2) {
    // From right to left, because printing column 0 moves on to the next row.
    printLine(t2, c2, 2);
    printLine(t1, c1, 1);
    printLine(t0, c0, 0);
}

void SBOOT::clearMessages() {
    // The colours can stay, since paint() skips empty cells.
    for (auto& row : messages_)
        for (auto& cell : row)
            cell.clear();
    currentRow_ = 0;
    const int top = SbootMessageTop + messageShift;
    invalidateRect({0, top, LoaderWidth + extraWidth, top + messagePitch() * LoaderMessageRows});
}

// The rows are as far apart as the item font is high, descenders included;
// the client area grows below so that the last row ends inside it.
int SBOOT::messagePitch() {
    const textFont* font = defaultItemFont();
    return std::max(SbootMessagePitch, font != nullptr ? font->cellHeight() : 0);
}

int SBOOT::messageRowsGrowth() const {
    const int top = SbootMessageTop + messageShift, bottom = LoaderHeight - 22 + extraHeight;
    // A window that shows its messages elsewhere keeps its height.
    if (top >= bottom) return 0;
    // With no shift or extra height, nine rows of 14 pixels from 234 end at 360, and the client
    // area at 358, so it grows by 2. With a pitch of 16 the rows end at 378 and it grows by 20.
    return std::max(0, top + LoaderMessageRows * messagePitch() - bottom);
}

std::string SBOOT::messageText(int row, int column) const {
    if (row < 0 || row >= LoaderMessageRows || column < 0 || column >= LoaderMessageColumns) return {};
    return messages_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

// Lets the next line overwrite the row just finished. It stops at row 0 and does not go back to
// row 8 after a wrap.
void SBOOT::stepBackRow() {
    if (currentRow_ > 0) --currentRow_;
}

void SBOOT::showBusy(const std::string& text, uint32_t colour) {
    busyText_ = text;
    busyColour_ = colour;
    // This strip must enclose the place where paint() draws the busy text, at y 280. Empty text
    // removes the mark.
    invalidateRect({0, 275, LoaderWidth, 295});
}

// A write shows its bar from 50 pixels above the bottom, a compare from 45,
// each in its own colour.
void SBOOT::showProgress(int range, int /*step*/, uint32_t colour) {
    const int top = (colour == FlashProgressWrite ? LoaderHeight - 50 : LoaderHeight - 45) + bottomShift();
    // Hidden while its frame, colour and range change, so that the bar does not appear with values
    // from the last operation.
    progress_->show(plat::SwHide, true);
    progress_->setRect({10, top, LoaderWidth - 15, LoaderHeight - 25 + bottomShift()}, background());
    progress_->setColor(colour, false);
    // An operation with nothing to count still gets a range of 0 to 1.
    progress_->setRange(0, std::max(1, range));
    progress_->setValue(0);
    progress_->show(plat::SwShow, false);
    progressShown_ = true;
    invalidate(false);
}

void SBOOT::stepProgress(int position) {
    progress_->setValue(position);
}

void SBOOT::hideProgress() {
    progress_->show(plat::SwHide, true);
    progressShown_ = false;
    invalidate(true);
}

// Returns true when Esc was pressed during this pump: windowProc() sets the flag while the events
// are handled. Clearing it first keeps an earlier key press from stopping the operation, and
// clearing it after keeps this one from counting twice.
bool SBOOT::pumpMessages() {
    escPressed_ = false;
    plat::processEvents();
    const bool esc = escPressed_;
    escPressed_ = false;
    return esc;
}

void SBOOT::setOperationRunning(bool on) {
    operationRunning_ = on;
    // Catches up on a reload that windowProc() put off. It is posted, not called, so that the
    // slave is selected again after the operation has returned.
    if (!on && reloadPending_) {
        reloadPending_ = false;
        plat::postMessage(id(), LoaderMsgReloadList, 0, 0);
    }
}

void SBOOT::letPaintThrough() {
    updateWindow();
}

void SBOOT::sleepMs(long ms) {
    // Blocks the window's own thread; nothing is handled meanwhile, so a long wait has to be split
    // up with pumpMessages() in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t SBOOT::nowMs() {
    // A steady clock does not jump when the system time is set. Its values are good for
    // differences, not as a time of day.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SBOOT::ask(const std::string& text, const std::string& title, FlashQuestion kind) {
    unsigned style = plat::MbOkCancel;
    // With MbDefButton2 the Enter key picks the refusing answer. YesNoNo replaces the OK/Cancel
    // buttons, while the other kinds add to them.
    switch (kind) {
    case FlashQuestion::OkCancel:
        break;
    case FlashQuestion::OkCancelNo:
        style |= plat::MbDefButton2;
        break;
    case FlashQuestion::YesNoNo:
        style = plat::MbYesNo | plat::MbDefButton2;
        break;
    case FlashQuestion::ConfirmTopmost:
        style |= plat::MbIconQuestion | plat::MbTopmost;
        break;
    }
    // Anything but OK or Yes counts as a refusal.
    const int answer = plat::userPrompt().messageBox(text, title, style);
    return answer == plat::IdOk || answer == plat::IdYes;
}

void SBOOT::beep() {
    plat::userPrompt().beep();
}

void SBOOT::browseFile() {
    const std::string filter =
        "File (*." + defaultExtension + ")|*." + defaultExtension + "|All Files (*.*)|*.*||";
    // The extension appears twice beside 34 fixed characters: "edb" gives a filter of 40, and an
    // extension of 33 or more reaches 100 and opens no dialog.
    if (filter.size() >= 100) return;
    std::string path;
    if (openFileDialog(filter, defaultExtension, path)) setFileField(path);
}

void SBOOT::showSlaveMenu(int x, int y) {
    if (driver_ == nullptr) return;
    plat::Menu menu;
    fillSlaveMenu(menu, *driver_, 1000, slave_);
    plat::Point p{x, y};
    clientToScreen(p);
    const int id = plat::trackPopupMenu(menu, p.x, p.y, *this);
    // A result outside the slave range, such as a menu closed without a choice, is ignored.
    if (id >= LoaderSlaveMenuBase && id < LoaderSlaveMenuBase + ComSlaveCount) onCommand(id);
}

void SBOOT::onCommand(int id) {
    if (id >= LoaderSlaveMenuBase && id < LoaderSlaveMenuBase + ComSlaveCount) {
        // selectSlave() takes its number from the field, so the choice is written there first:
        // command 2029 puts 5 in the field.
        if (TextButton* f = slaveField()) f->setLong(id - LoaderSlaveMenuBase);
        selectSlave(nameSuffix, true, true, selectedRadio);
        invalidate(true);
        return;
    }
    switch (id) {
    case LoaderCmdBoot:
        resetToBoot();
        break;
    case LoaderCmdNormal:
        goToNormalMode();
        break;
    case LoaderCmdFile:
        browseFile();
        break;
    case LoaderCmdClose:
        // Posted because closing may delete the window, which must not happen while this handler
        // is still running.
        plat::postMessage(this->id(), plat::WmClose, 0, 0);
        break;
    case LoaderCmdRecent:
        if (recentList_) {
            // Filled afresh at each opening, so the list follows recent_ without being kept in
            // step elsewhere.
            recentList_->clear();
            for (const std::string& f : recent_)
                recentList_->setRow(recentList_->count(), f.c_str());
            recentList_->showAtOwner();
        }
        break;
    case LoaderCmdCompareMode:
        if (flash_ && compareMode_) flash_->setCompareAfterLoad(compareMode_->isChecked());
        break;
    case LoaderCmdCompare:
        compareWithFlash();
        break;
    case LoaderCmdSaveBitmap:
        saveWindowBitmap(this);
        break;
    default:
        break;
    }
}

void SBOOT::onChar(int character) {
    // 3 and 19 are the characters that Ctrl+C and Ctrl+S produce.
    switch (character) {
    case 3:
        compareWithFlash();
        break;
    case 19:
        plat::postMessage(id(), plat::WmCommand, LoaderCmdSaveBitmap, 0);
        break;
    case 'b':
        onCommand(LoaderCmdBoot);
        break;
    case 'n':
        goToNormalMode();
        break;
    default:
        break;
    }
}

plat::LResult SBOOT::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        return onCloseMessage();
    case plat::WmKeyDown:
        // Esc is only noted here; pumpMessages() passes it to the running operation.
        if (wParam == plat::VkEscape) {
            escPressed_ = true;
            return 0;
        }
        break;
    case plat::WmChar:
        if (wParam == 27) return 0; // Esc stops an operation; it never closes the window
        break;
    case plat::WmRButtonDown:
        showSlaveMenu(plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return 0;
    case plat::WmCommand:
        onCommand(plat::loWord(wParam));
        return 0;
    case LoaderMsgModeState:
        onModeState();
        return 0;
    // The file field is kept on a reload, because refreshSlave() asks for no default file.
    case LoaderMsgReloadList:
        // The operation that runs may have loaded it itself; its end selects again.
        if (operationRunning_)
            reloadPending_ = true;
        else
            refreshSlave();
        return 0;
    case LoaderMsgSlaveEnter:
        selectSlave(nameSuffix, true, true, selectedRadio);
        return 0;
    case LoaderMsgRecentPicked:
        onRecentPicked();
        return 0;
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}

plat::LResult SBOOT::onCloseMessage() {
    // A running operation has come here through pumpMessages() and still needs this object when
    // that call returns, so the request to close is ignored.
    if (operationRunning_) return 0;
    // The scan entry goes first, so that the driver stops reporting to a window about to be
    // destroyed. A failure is shown, but the window closes all the same.
    if (registered_ && driver_ != nullptr && driver_->removeScanEntry(this) == -1)
        plat::userPrompt().messageBox("Fail to unregister boot window", "", plat::MbOk);
    registered_ = false;
    saveState();
    if (ownerSlot_ != nullptr && *ownerSlot_ == this) *ownerSlot_ = nullptr;
    destroy();
    // Last: nothing of the window may be touched after this.
    if (deleteOnClose) delete this;
    return 0;
}

// The mode state changed: the mode line and the buttons follow it.
void SBOOT::onModeState() {
    // Cleared before the redraw, so that a report coming in from now on is accepted and posts its
    // own message.
    modePending_ = false;
    {
        std::string text;
        plat::Colorref colour;
        {
            std::lock_guard g(modeMutex_);
            text = modeText_;
            colour = modeColour_;
        }
        (void)colour;
    }
    invalidateRect({0, 130 + modeLineShift, LoaderWidth + extraWidth, 165 + modeLineShift});
    updateControls();
}

// A file picked in the recent-file list goes to the file field.
void SBOOT::onRecentPicked() {
    if (recentList_) {
        std::string row;
        if (recentList_->getText(recentList_->getCurrent(), row) >= 0 && fileEdit_) fileEdit_->setText(row);
        recentList_->show(plat::SwHide);
    }
}

void SBOOT::paint(plat::Dc& dc) {
    BaseDLG::paint(dc);
    std::string mode;
    plat::Colorref modeColour;
    {
        // The text and colour are copied under the lock and drawn after it is released, so the
        // receive thread does not wait for the drawing.
        std::lock_guard g(modeMutex_);
        mode = modeText_;
        modeColour = modeColour_;
    }
    STRW modeLabel(mode.c_str(), 63, 140 + modeLineShift, modeColour, AlignLeft, background(),
                   SbootModeChars + 1, nullptr);
    modeLabel.draw(&dc);
    const int pitch = messagePitch();
    for (int r = 0; r < LoaderMessageRows; ++r)
        for (int c = 0; c < LoaderMessageColumns; ++c) {
            const std::string& t = messages_[static_cast<size_t>(r)][static_cast<size_t>(c)];
            if (t.empty()) continue;
            STRW cell(t.c_str(), SbootMessageX[c], SbootMessageTop + messageShift + pitch * r,
                      messageColours_[static_cast<size_t>(r)][static_cast<size_t>(c)], AlignLeft,
                      background(), SbootMessageChars + 1, nullptr);
            cell.draw(&dc);
        }
    if (!busyText_.empty()) {
        STRW busy(busyText_.c_str(), LoaderWidth / 2 - 25, 280, busyColour_, AlignLeft, background(), 80,
                  nullptr);
        busy.draw(&dc);
    }
    // The grooves setting off the button column; a window that manages its
    // own buttons has none.
    if (buttonStripEnabled != 0) {
        const int sep = LoaderWidth * 3 / 4 + 30 + extraWidth;
        dc.fillRect({sep, 0, sep + 1, grooveBottom}, 0x808080);
        dc.fillRect({sep + 1, 0, sep + 2, grooveBottom}, 0xFFFFFF);
        const int edge = LoaderWidth + extraWidth;
        dc.fillRect({edge - 2, 0, edge - 1, grooveBottom}, 0x808080);
        dc.fillRect({edge - 1, 0, edge, grooveBottom}, 0xFFFFFF);
    }
    // The picture is scaled to 48 by 48 pixels whatever its own size.
    if (!picture_.isNull()) {
        plat::Dc src(picture_);
        dc.stretchBlt(LoaderWidth - 70, 140 + modeLineShift, LoaderPictureSize, LoaderPictureSize, src, 0, 0,
                      picture_.width(), picture_.height());
    }
    if (progress_) progress_->draw(&dc);
}
