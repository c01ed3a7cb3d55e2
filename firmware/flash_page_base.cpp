// The record windows' base: a record lives at a predefined variable's address
// inside one flash page. The record is read from the variable's address, and
// written as the first words of its page (the page is cleared first), so a
// write is refused before anything is sent when the two do not meet: a
// record that does not begin where its page's write puts it, or a page that
// is not in the slave's list and is not the core's own id page.
#include <cstdio>
#include <mutex>

#include "comm/xnr_database.h"
#include "firmware/flash_pages.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr uint32_t FlashPageBaseBlue = PageFieldBlue;
constexpr long FlashPageBaseBackMs = 500;
// Tested against the status byte that comes with "bootst": when the read succeeds and this bit is
// clear, writeLocked switches the controller to boot mode.
constexpr uint8_t FlashPageBaseBootAnswer = 0x40;

// snprintf cuts the text at 159 characters, so a long page or slave name shortens the message and
// cannot overrun the buffer. Pass c_str() for %s and a long for %ld.
std::string pageBaseFormat(const char* format, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

LOADFLDATA::LOADFLDATA(SBOOT** ownerSlot, COMHAND* comHand, int pictureId)
    : SBOOT(0, LoaderBackground, comHand, ownerSlot) {
    pictureResource = pictureId;
}

int LOADFLDATA::create(const std::string& className, const std::string& title, uint32_t style,
                       const plat::Rect& rect) {
    // SBOOT::create toggles these bits; the page windows keep their style as given.
    if (driver_ == nullptr) return 0;
    // The two toggles cancel: a style of 0 goes down as 0x50000 and comes out of the base's toggle
    // as 0 again.
    return SBOOT::create(className, title, style ^ 0x50000u, rect);
}

// A window that does not override this cannot write: the 1 makes writePage return -2 before the
// question is asked.
int LOADFLDATA::pageFromFields(int /*check*/) {
    return 1;
}

void LOADFLDATA::fieldsFromPage(const uint16_t* /*words*/, plat::Colorref /*colour*/) {}

// Ownership goes to addField; the returned pointer is for access. The count is the span from the
// first record field to the newest, so indexes 5, 6 and 7 give 7 - 5 + 1 = 3. Add the record
// fields in one run, or a field added between them is counted as part of the record.
TextButton* LOADFLDATA::addRecordField(const char* caption, int captionX, int x, int y, int width,
                                       unsigned enterMessage, plat::Colorref background) {
    if (caption != nullptr && caption[0] != 0)
        addLabel(
            std::make_unique<STRW>(caption, captionX, y + 2, 0, AlignRight, this->background(), 40, nullptr));
    auto f = std::make_unique<TextButton>(this, 0, enterMessage, 0, background);
    f->editBackground = PageFieldEdit;
    f->place(x, y, x + width, y + 17, true);
    TextButton* raw = f.get();
    const int index = addField(std::move(f));
    if (index < 0) return nullptr;
    if (firstField_ < 0) firstField_ = index;
    fieldCount_ = index - firstField_ + 1;
    return raw;
}

int LOADFLDATA::createPageButton(int slot, int x, int y, int width, const char* text, int id, uint32_t mask,
                                 const char* tip, uint32_t style) {
    return createButton(slot, x, y, width, text, id, mask, style, 22, tip);
}

// Flash is read in 32-bit units and split low half first: word 2 is the low half of units[1], word
// 3 its high half. An odd count is rounded up, so 7 words read 4 units and the last high half is
// dropped. On failure `words` is left untouched.
int LOADFLDATA::readWords(uint32_t address, uint16_t* words, int count) {
    std::vector<uint32_t> units(static_cast<size_t>((count + 1) / 2));
    const int rc = flash().readFlash(address, units.data(), static_cast<int>(units.size()));
    if (rc != 0) return rc;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = units[static_cast<size_t>(i / 2)];
        words[i] = static_cast<uint16_t>(i % 2 == 0 ? v : v >> 16);
    }
    return 0;
}

int LOADFLDATA::recordOffsetWords() const {
    // Widened to signed 64 bits so that an address below the page start gives a negative offset,
    // which writePage refuses. With a start of 0x1000 and an address of 0x1004 the offset is 4
    // words, or 8 on a double-address core.
    const int64_t units = static_cast<int64_t>(varAddress_) - static_cast<int64_t>(pageStart_);
    return static_cast<int>(units * (isDoubleAddressCore(coreType()) ? 2 : 1));
}

void LOADFLDATA::findPage(int systemVarIndex) {
    buildPageList(slave(), pages_, *driver_);
    // Reset before the lookup: an unknown slave or an undefined variable leaves -1, which makes
    // readPage stop after blanking the fields and writePage return -1. The address, start and name
    // of an earlier slave then stay in place, so test pageIndex_ before using them.
    pageIndex_ = -1;
    fallbackRefused_ = false;
    clearMessages();
    int32_t address = XnrUndefinedAddress;
    std::string slaveName;
    driver_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave())) return;
        address = db->sysVars[static_cast<size_t>(slave())][static_cast<size_t>(systemVarIndex)].address;
    });
    driver_->slaveName(slave(), slaveName);
    if (address == XnrUndefinedAddress) {
        printLine(pageBaseFormat("Not found page name: %s in %s(%ld)",
                                 SystemVarNames[static_cast<size_t>(systemVarIndex)], slaveName.c_str(),
                                 static_cast<long>(slave())),
                  FlashRed, 0);
        return;
    }
    varAddress_ = static_cast<uint32_t>(address);
    const int i = findPageIndex(pages_, varAddress_);
    if (i >= 0) {
        pageIndex_ = i;
        pageStart_ = pages_[static_cast<size_t>(i)].start;
        pageSize_ = pages_[static_cast<size_t>(i)].size;
        pageName_ = pages_[static_cast<size_t>(i)].name;
        return;
    }
    // The fixed id page of the older cores; on any other core it is some
    // unrelated page, which a write must never clear.
    pageIndex_ = FallbackPageIndex;
    pageStart_ = FallbackPageStart;
    pageSize_ = FallbackPageWords;
    pageName_ = pageBaseFormat("page%ld", static_cast<long>(FallbackPageIndex));
    // This blocks writing alone; readPage does not test it, so the record can still be shown from
    // its variable's address.
    fallbackRefused_ = defaultIdAddress(coreType()) != FallbackPageStart;
}

void LOADFLDATA::readPage() {
    // Blanked before anything can fail, so a slave without a page or a broken link shows empty
    // fields and not the previous slave's values.
    for (int i = 0; i < fieldCount_; ++i)
        if (TextButton* f = recordField(i)) {
            f->setText({});
            f->invalidate();
        }
    if (pageIndex_ == -1) return;
    clearMessages();
    if (readWords(varAddress_, image_.data(), recordLength_) != 0) {
        printLine("Communication error", FlashRed, 0);
        return;
    }
    printLine(
        pageBaseFormat("Read data from %s, %ld words", pageName_.c_str(), static_cast<long>(recordLength_)),
        FlashPageBaseBlue, 0);
    fieldsFromPage(image_.data(), FlashPageBaseBlue);
}

int LOADFLDATA::checkMissingData() {
    for (int i = 0; i < fieldCount_; ++i) {
        TextButton* f = recordField(i);
        if (f != nullptr && f->enabled != 0 && f->text.empty()) {
            printLine("There is missing data!", FlashRed, 0);
            return 1;
        }
    }
    return 0;
}

void LOADFLDATA::setEmpty() {
    // Changes image_ and the fields and sends nothing; the controller keeps its record until a
    // write.
    std::fill(image_.begin(), image_.begin() + recordLength_, uint16_t{0xFFFF});
    fieldsFromPage(image_.data(), PageFieldBlack);
}

void LOADFLDATA::colourFields(plat::Colorref colour) {
    for (int i = 0; i < fieldCount_; ++i)
        if (TextButton* f = recordField(i)) {
            f->textColour = colour;
            f->savedTextColour = colour;
            f->invalidate();
        }
}

// Returns -1 without a page, -2 when pageFromFields rejects the input, 0 when the write is
// refused, declined or fails, and otherwise the result of the checksum comparison, where 1 leads
// to a fresh read.
int LOADFLDATA::writePage(bool ask) {
    if (pageIndex_ == -1) return -1;
    // Refused before anything is read or sent.
    if (fallbackRefused_) {
        clearMessages();
        printLine("The record's address is in no flash page of the slave: nothing written", FlashRed, 0);
        return 0;
    }
    if (recordOffsetWords() < 0 || recordOffsetWords() > maxRecordOffset_) {
        clearMessages();
        printLine(
            pageBaseFormat("The record is %ld words into %s, where a write cannot put it: nothing written",
                           static_cast<long>(recordOffsetWords()), pageName_.c_str()),
            FlashRed, 0);
        return 0;
    }
    if (pageFromFields(1) != 0) return -2;
    hideCaret();
    if (ask && !this->ask(pageBaseFormat("Load setting to page: %s", pageName_.c_str()), "confirm",
                          FlashQuestion::ConfirmTopmost)) {
        setOperationRunning(false);
        showCaret();
        return 0;
    }
    setOperationRunning(true);
    setForeground();
    bool switched = false;
    int result = 0;
    {
        // Tried and not waited for, so the window does not hang behind another flash operation.
        // The block ends before the return to normal mode and the re-read, which therefore run
        // without this lock.
        std::unique_lock lock(driver_->loadLock(), std::try_to_lock);
        if (!lock.owns_lock()) {
            printLine("Another flash operation is running", FlashRed, 0);
        } else {
            result = writeLocked(switched);
        }
    }
    hideProgress();
    // A controller is taken back to normal mode only if this write put it into boot mode; one that
    // was there already stays there.
    if (switched) {
        goToNormalMode();
        sleepMs(FlashPageBaseBackMs);
    }
    if (result == 1) readPage();
    setOperationRunning(false);
    showCaret();
    return result;
}

// Steps 5 to 10 of a write, under the load lock: every way out lets the
// traffic run again and ends a temporary unprotect it started.
int LOADFLDATA::writeLocked(bool& switched) {
    clearMessages();
    uint32_t value = 0;
    uint8_t status = 0;
    const int rc = driver_->readVarByIndex(slave(), SysBootst, 0, value, &status);
    // With the mode already other than normal, a status of 0x00 switches to boot mode, while 0x40
    // or a failed read does not.
    if (modeState() == FlashModeNormal || (rc == 0 && (status & FlashPageBaseBootAnswer) == 0)) {
        goToBootMode();
        switched = true;
    }
    setFileField({});
    invalidate(true);
    driver_->waitIdle(1);
    struct Resume {
        COMHAND* d;
        ~Resume() { d->resume(); }
    } resume{driver_};
    const bool lifted = flash().hasFlashCommand();
    std::string text;
    if (lifted) flash().unprotectTemporary(&text);
    // Declared after `resume` and so destroyed before it: on an early exit the temporary unprotect
    // ends while the traffic is still paused.
    struct Restore {
        LOADFLDATA* w;
        bool on;
        ~Restore() {
            std::string t;
            if (on) w->flash().removeTemporaryUnprotect(&t);
        }
    } restore{this, lifted};
    int firmwareCore = 0;
    if (flash().checkCoreType(firmwareCore, text) != 0) {
        clearMessages();
        printLine(text, FlashRed, 0);
        return 0;
    }
    const int written = flash().writePages(pageStart_, image_.data(), static_cast<uint32_t>(recordLength_),
                                           false, true, 1, pageName_);
    if (lifted) {
        // Cleared before the explicit call so that the destructor does not repeat it.
        restore.on = false;
        flash().removeTemporaryUnprotect(&text);
    }
    if (written != 0) return 0;
    uint32_t total = 0;
    // Summed in 32 bits: words 0xFFFF and 2 give 0x10001, not 1.
    for (int i = 0; i < recordLength_; ++i)
        total += image_[static_cast<size_t>(i)];
    return flash().verifyByChecksum(-1, total, static_cast<uint32_t>(recordLength_));
}

plat::LResult LOADFLDATA::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        const int id = plat::loWord(wParam);
        if (id >= PageCmdFirst && id <= PageCmdSixth) {
            onPageCommand(id);
            return 0;
        }
    }
    // Drops the colour that marked the values as read or default.
    if (msg == PageFieldEnterMessage) {
        colourFields(PageFieldBlack);
        return 0;
    }
    return SBOOT::windowProc(msg, wParam, lParam);
}
