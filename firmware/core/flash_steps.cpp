// The boot firmware's steps of a flash load: reading the slave, switching
// between its normal and boot programs, clearing and writing pages, checking
// what was written, and the pages' protection. Image files are read, checked
// and loaded through these steps in flash_image.cpp.
#include "firmware/core/flash_steps.h"

#include <algorithm>
#include <cstring>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/frames.h"
#include "comm/load_kind_table.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "firmware/core/flash_steps_internal.h"
#include "toolkit/settings.h"

namespace {

// Each turn sleeps 1 ms and pumps messages, so the wait for boot mode lasts about 5 seconds at the
// least when nothing ends it sooner.
constexpr int FlashBootTurns = 4999;
constexpr int FlashBootCountFrom = 121;
// Both intervals count turns of the boot wait: a scan request goes out on turns 10, 20, 30 and so
// on, and the reset is repeated on turns 500, 1000, up to 4500.
constexpr int FlashScanEvery = 10;
constexpr int FlashResetEvery = 500;
// With one poll per 40 ms step, the limit allows at most about 375 polls of one page clear, and
// fewer when the reads themselves take time.
constexpr long FlashClearLimitMs = 15000;
constexpr long FlashClearStepMs = 40;
constexpr int FlashCheckPolls = 200;
constexpr int FlashAttributeWords = 20;
// Block sizes are counted in 16-bit words per write frame, not in bytes.
constexpr int FlashBlockSmall = 6;
constexpr int FlashBlockTcp = 12;
constexpr int FlashBlockLarge = 28;

// The protection commands take an optional result text; a caller that passes null gets only the
// return code.
void flashSetText(std::string* text, const std::string& value) {
    if (text != nullptr) *text = value;
}

} // namespace

std::optional<uint32_t> flashClearValueSetting() {
    std::string text;
    if (!readSetting("Environment", FlashClearValueSetting, text) || text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // An end pointer still at the start means that no hexadecimal digit was found. That case must
    // give none and not 0, because a 0 would count as a set value and be sent to the slave.
    if (end == text.c_str() || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// The clear value is read from the settings once, here. A later change of the setting reaches this
// object only through setClearValue.
FlashSteps::FlashSteps(COMHAND& driver, FlashHost& host)
    : driver_(driver), host_(host), clearValue_(flashClearValueSetting()) {}

int FlashSteps::coreType() const {
    return driver_.slaveCoreType(slave_);
}

std::string FlashSteps::comText(int code, const char* name) const {
    return comErrorText(code, name, slave_, &driver_);
}

bool FlashSteps::linkIsEthernet() const {
    return driver_.activeSetup().mode == ModeEthernet;
}

std::string FlashSteps::slaveName() const {
    std::string name;
    driver_.slaveName(slave_, name);
    return name;
}

// Gives XnrUndefinedAddress when there is no database or when the slave or index lies outside the
// table, so callers must test for it before doing arithmetic with the address.
int32_t FlashSteps::predefined(int index) const {
    int32_t address = XnrUndefinedAddress;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves && index >= 0 && index < XnrSystemVarCount)
            address = db->sysVars[slave_][index].address;
    });
    return address;
}

// The database tells whether the address is one whose values arrive in frame byte order. It is
// asked before the transfer, and the values are then converted in place, only after a transfer
// that succeeded.
int FlashSteps::readFlash(uint32_t address, uint32_t* values, int count, uint8_t* status) {
    bool raw = false;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        int kind = 0, access = 0;
        db->classifyAddress(address, kind, access, slave_);
        raw = access != 0;
    });
    const int rc = driver_.transferBlock(slave_, values, address, count, 0, true, status);
    if (rc == 0 && raw)
        for (int i = 0; i < count; ++i) {
            // The four bytes are copied out first because the converted number overwrites the same
            // element.
            uint8_t b[4];
            std::memcpy(b, &values[i], 4);
            values[i] = getFrameWord32(b);
        }
    return rc;
}

// Only the status byte of the answer matters here; the value of "bootst" is dropped. A slave that
// answers from its normal program gives FlashNotInBoot, so 0 means both that the link works and
// that the boot program is running.
int FlashSteps::readBootStatus(uint8_t& status) {
    uint32_t value = 0;
    status = 0;
    const int rc = driver_.readVarByIndex(slave_, FlashVarBootst, 0, value, &status);
    if (rc != 0) return rc;
    return (status & AnswerBootModeBit) != 0 ? 0 : FlashNotInBoot;
}

// ---- mode switching ------------------------------------------------------------------------

void FlashSteps::resetToBoot() {
    // The pending mode is cleared before the reset goes out, so that an answer from before the
    // reset is not taken for the new state.
    host_.clearModePending();
    driver_.resetSlave(slave_, 0);
}

// Returns once the reset is requested and does not wait for the slave to come up in normal mode.
void FlashSteps::goToNormalMode() {
    host_.clearModePending();
    driver_.resetSlave(slave_, 1);
}

// Returns nothing: boot mode, Esc and the end of the turns all leave by the same path, so a caller
// has to look at the host's mode state to learn which it was.
void FlashSteps::goToBootMode() {
    host_.enableButtons(false);
    host_.clearMessages();
    print("Go to boot mode ...", FlashBootWait);
    resetToBoot();
    host_.setOperationRunning(true);
    for (int n = 1; n <= FlashBootTurns; ++n) {
        // The state is tested before the pending mode is cleared and before the pump runs, so an
        // answer dispatched in one turn is seen at the start of the next.
        if (host_.modeState() == FlashModeBoot) break;
        host_.clearModePending();
        host_.sleepMs(1);
        if (host_.pumpMessages()) {
            // Column 0 moves the row on after each line, so stepping back makes the blanks
            // overwrite the progress line instead of adding a new one.
            host_.stepBackRow();
            print(std::string(44, ' '), FlashBootWait);
            break;
        }
        // The counter appears only from turn 121, so a slave that switches quickly never shows it.
        if (n >= FlashBootCountFrom) {
            host_.stepBackRow();
            print(flashFormat("Go to boot mode, try %ld ( Press Esc to abort)  ", static_cast<long>(n)),
                  FlashBootWait);
        }
        if (n % FlashScanEvery == 0) driver_.sendNextScanRequest();
        // The reset is repeated in case the slave missed the earlier one or was not ready for it.
        if (n % FlashResetEvery == 0) resetToBoot();
    }
    host_.enableButtons(true);
    host_.sleepMs(10);
    host_.updateControls();
    host_.setOperationRunning(false);
}

// ---- flash writing -------------------------------------------------------------------------

int FlashSteps::clearPage(int spinnerIndex, uint32_t address, const std::string& label) {
    // Page numbers on the slave have 24 bits: address 0x013F8000 selects page 0x3F8000. The full
    // address is still what the message shows.
    const uint32_t page = address & 0xFFFFFF;
    const int core = coreType();
    // The check stands before any traffic, so without a clear value the slave's page selection is
    // not touched either.
    if (!clearValue_) {
        print(FlashUnsetText, FlashRed);
        return 1;
    }
    if (int rc = selectClearPage(page); rc != 0) return rc;
    // From here until the erase has ended the local net is marked busy. waitForClear takes the
    // mark away again, so nothing between this line and that call may return early.
    driver_.setLocalNetBusy(true);
    // This write is sent without a result to test; whether the erase ran is learned by polling
    // "clrmode" afterwards.
    driver_.sendWriteByIndex(slave_, FlashVarComclrpage, 0, *clearValue_);
    print(flashFormat("Clear page: %s ,  start address: %x", label.c_str(), address), FlashDarkBlue);
    static const char* const spinner[] = {"\\", "|", "/", "-"};
    // The mask keeps the index within the four characters, so any page count works: pages 5, 4, 3,
    // 2, 1 show characters 1, 0, 3, 2, 1.
    const std::string busy = flashFormat("clear %s %s", spinner[spinnerIndex & 3], label.c_str());
    if (int rc = waitForClear(busy, core, label); rc != 0) return rc;
    // The erase can end normally although the page was not cleared, so the boot firmware's
    // "pagesafe" flag is read last; any value but 0 means that protection kept the contents.
    uint32_t safe = 0;
    if (int rc = driver_.readVarByIndex(slave_, FlashVarPagesafe, 0, safe); rc != 0) {
        print(comText(rc, "pagesafe"), FlashRed);
        return 1;
    }
    if (safe != 0) {
        print("Page is protected", FlashRed);
        return 1;
    }
    return 0;
}

// Only the boot firmware clears pages: the normal firmware would take the
// clear value in "comclrpage" as its save command. 0, or 1 after a red line.
int FlashSteps::selectClearPage(uint32_t page) {
    uint8_t status = 0;
    if (int rc = readBootStatus(status); rc != 0) {
        print(comText(rc, "bootst"), FlashRed);
        return 1;
    }
    if (int rc = driver_.writeVarByIndex(slave_, FlashVarPagenum, 0, page); rc != 0) {
        print(comText(rc, "pagenum"), FlashRed);
        return 1;
    }
    // The page number is read back because the clear command carries no address of its own: a
    // wrong number in the slave would erase a different page.
    uint32_t back = 0;
    if (int rc = driver_.readVarByIndex(slave_, FlashVarPagenum, 0, back); rc != 0) {
        print(comText(rc, "pagenum"), FlashRed);
        return 1;
    }
    if (back != page) {
        print("Page number mismach", FlashRed);
        return 1;
    }
    return 0;
}

// A slave of the 16-bit-word family behind another one on a serial line
// may not answer while it erases: it is polled for the whole time.
bool FlashSteps::clearKeepsPolling(int core) const {
    bool wordFamily = false;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves)
            wordFamily = db->wordAddressed[slave_] != 0;
    });
    // Core types up to 5 are polled throughout on any link. Newer ones are only when the link is
    // not EtherCAT, the slave number is not 0 and the database marks the slave as word addressed.
    return core <= 5 || (driver_.activeSetup().mode != ModeEtherCat && slave_ != 0 && wordFamily);
}

// Polls "clrmode" until the erase ends; 0, or 1 after a red line.
int FlashSteps::waitForClear(const std::string& busy, int core, const std::string& label) {
    const bool keepPolling = clearKeepsPolling(core);
    const int64_t began = host_.nowMs();
    int lastRc = 0;
    uint32_t mode = 0;
    bool endedByFailure = false;
    for (int turn = 0;; ++turn) {
        // The two colours alternate with each poll, so the busy text blinks while the loop is
        // alive.
        host_.showBusy(busy, turn % 2 == 0 ? FlashBusyA : FlashBusyB);
        host_.sleepMs(FlashClearStepMs);
        host_.letPaintThrough();
        lastRc = driver_.readVarByIndex(slave_, FlashVarClrmode, 0, mode);
        if (lastRc == 0 && mode == 0) break;
        // For a slave that is polled throughout, a missing answer counts as still erasing; for the
        // others it ends the wait at once.
        if (lastRc != 0 && !keepPolling) {
            endedByFailure = true;
            break;
        }
        if (host_.nowMs() - began >= FlashClearLimitMs) break;
    }
    // The loop is left only by break, so that the busy mark and the busy text are removed on every
    // outcome before a result is returned.
    driver_.setLocalNetBusy(false);
    host_.showBusy(std::string(), 0);
    if (endedByFailure && core >= 6) {
        print(comText(lastRc, "clrmode"), FlashRed);
        return 1;
    }
    // A clear that still reports busy after the whole time has not erased
    // the page: writing now would program over old contents.
    if (lastRc == 0 && mode != 0) {
        print(flashFormat("Clear page: %s , time out", label.c_str()), FlashRed);
        return 1;
    }
    return 0;
}

// Writes either the sections of the image held by this object or one plain run of words. The held
// image is recognised by its data pointer, and only when pages are cleared first; then the
// sections give the addresses and lengths, and `count` serves just the progress bar.
int FlashSteps::writePages(uint32_t start, const uint16_t* words, uint32_t count, bool byteMode,
                           bool clearFirst, int pageCount, const std::string& label) {
    const int core = coreType();
    // Byte mode exists for core types up to 4 only; the request is dropped for newer ones.
    if (core > 4) byteMode = false;
    const uint32_t pageSize = coreTypeInfo(core).flashPageWords;
    std::vector<ImageSection> sections;
    if (clearFirst && !image_.sections.empty() && words == image_.words.data()) {
        sections = image_.sections;
        // The last valid address of the kind's pages. With pages of 0x4000 words and a count of 2
        // it is start + 0x7FFF; a count of 0 is taken as 1. The test comes before the clear, so a
        // file for another kind is refused with the flash still intact.
        const uint32_t last = start + pageSize * static_cast<uint32_t>(std::max(1, pageCount)) - 1;
        if (sections.front().address < start || sections.front().address > last) {
            print(
                flashFormat("addr=%08x is out of range  %08x...%08x", sections.front().address, start, last),
                FlashRed);
            return -1;
        }
    } else {
        sections.push_back({start, count, 0});
    }
    if (clearFirst) {
        // Without a clear the block size of the previous load stays in force, so writes that
        // follow an image, such as its attributes, use the same size.
        chooseBlockSize(core);
        if (int rc = clearPagesFor(start, pageSize, pageCount, core, label); rc != 0) return rc;
        host_.showProgress(static_cast<int>(count), blockSize_, FlashProgressWrite);
    }
    return writeSections(sections, words, byteMode);
}

void FlashSteps::chooseBlockSize(int core) {
    // The small block is the fallback: a core type up to 10 gets the large one only when "ss2" is
    // read without error and is positive as a signed number.
    blockSize_ = FlashBlockSmall;
    if (core <= 10) {
        uint32_t ss2 = 0;
        if (driver_.readVarByIndex(slave_, FlashVarSs2, 0, ss2) == 0 && static_cast<int32_t>(ss2) > 0)
            blockSize_ = FlashBlockLarge;
    } else {
        blockSize_ = linkIsEthernet() && slave_ != 0 ? FlashBlockTcp : FlashBlockLarge;
    }
}

// Clears the kind's pages, the last one first; 0 or clearPage's answer.
int FlashSteps::clearPagesFor(uint32_t start, uint32_t pageSize, int pageCount, int core,
                              const std::string& label) {
    if (pageCount < 2) {
        std::string pageLabel = label;
        // A single page takes its label from the load kind that starts at the same address; the
        // caller's label stays when no kind does.
        for (int kind = 0; kind < LoadKindCount; ++kind)
            if (const LoadKindRow* row = loadKindRow(core, kind); row != nullptr && row->start == start)
                pageLabel = std::string(row->pageLabel);
        return clearPage(0, start, pageLabel);
    }
    const int32_t page0 = predefined(FlashVarPage0);
    for (int i = pageCount; i >= 1; --i) {
        // With three pages the clears run at start + 2 pages, start + 1 page and start. A run that
        // breaks off therefore leaves the first page, at the start address, untouched.
        const uint32_t pageStart = start + pageSize * static_cast<uint32_t>(i - 1);
        host_.clearMessages();
        // The shown number counts pages from the slave's page 0 address, in 64 bits so that the
        // difference cannot wrap; it is 0 when that address is unknown.
        const long number = page0 == XnrUndefinedAddress
                                ? 0
                                : static_cast<long>((static_cast<int64_t>(pageStart) - page0) / pageSize);
        if (int rc = clearPage(i, pageStart, flashFormat("Page %02ld", number)); rc != 0) return rc;
    }
    return 0;
}

// Sends the sections block by block, checking boot mode every eighth block.
int FlashSteps::writeSections(const std::vector<ImageSection>& sections, const uint16_t* words,
                              bool byteMode) {
    // The offset advances by a full block in address units, which are bytes in byte mode. With
    // blocks of 28 words it runs 0, 28, 56, or 0, 56, 112 in byte mode.
    const uint32_t step = static_cast<uint32_t>(blockSize_) * (byteMode ? 2 : 1);
    // The position runs on through all sections because their words lie one after the other in
    // `words`, while the offset starts again at 0 for each section's own address.
    uint32_t position = 0;
    int block = 0;
    for (const ImageSection& s : sections) {
        print(flashFormat("Addrsses: %08x, Write %ld words", s.address, static_cast<long>(s.words)),
              FlashDarkBlue);
        uint32_t offset = 0;
        for (uint32_t written = 0; written < s.words;) {
            host_.letPaintThrough();
            ++block;
            // The block count also runs on through the sections. The check notices a slave that
            // has fallen back to its normal program, and stops the write there.
            if (block % 8 == 0) {
                uint8_t status = 0;
                if (int rc = readBootStatus(status); rc != 0) {
                    print(comText(rc, "bootst"), FlashRed);
                    return rc;
                }
            }
            // The last block of a section is cut to what is left: 60 words in blocks of 28 go out
            // as 28, 28 and 4.
            const int n =
                static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(blockSize_), s.words - written));
            if (int rc = driver_.sendFrameWords(slave_, offset, s.address, words + position, byteMode, n);
                rc != 0) {
                print(comText(rc, "flash"), FlashRed);
                return rc;
            }
            offset += step;
            position += static_cast<uint32_t>(n);
            written += static_cast<uint32_t>(n);
            host_.stepProgress(static_cast<int>(position));
        }
    }
    return 0;
}

// Writes the packed 20 words without clearing, so the page must already be erased at this address.
// In blocks of 6 they take four frames: 6, 6, 6 and 2 words.
int FlashSteps::writeAttributes(uint32_t address, const FirmwareAttributes& attributes) {
    uint16_t words[FlashAttributeWords];
    packFirmwareAttributes(words, attributes);
    return writePages(address, words, FlashAttributeWords, false, false, 1, "***");
}

// Returns 0 because the checksum step answers 1 for good and 0 for bad, unlike the steps whose 0
// means success.
int FlashSteps::verifyFail(int code, const char* name) {
    print(comText(code, name), FlashRed);
    print("Loading Fail !!! ", FlashRed);
    return 0;
}

// Polls "starchk" until the boot firmware has summed: at most 200 reads, 1 ms
// apart. 0, or the code that ended it.
int FlashSteps::pollCheck() {
    for (int i = 0; i < FlashCheckPolls; ++i) {
        uint32_t value = 0;
        uint8_t status = 0;
        const int rc = driver_.readVarByIndex(slave_, FlashVarStarchk, 0, value, &status);
        // Only the value 1, answered from boot mode, keeps the loop going. How the sum went is
        // judged by readCheckSum, which tests the read and the boot mode again.
        if (rc != 0 || value != 1 || (status & AnswerBootModeBit) == 0) break;
        host_.sleepMs(1);
    }
    return 0;
}

// Write errors do not end the check early: the sums are still compared and shown, so the user sees
// both results. Success needs equal sums and an error count of 0.
int FlashSteps::verifyByChecksum(int kind, uint32_t fileChecksum, uint32_t size) {
    uint32_t errors = 0;
    uint8_t status = 0;
    int rc = driver_.readVarByIndex(slave_, FlashVarWrflerrs, 0, errors, &status);
    if (rc == 0 && (status & AnswerBootModeBit) == 0) rc = FlashNotInBoot;
    if (rc != 0) return verifyFail(rc, "wrflerrs");
    print(flashFormat("Errors num: %ld", static_cast<long>(errors)), errors != 0 ? FlashRed : FlashDarkBlue);
    uint32_t flashSum = 0;
    const char* failed = "";
    // An image in sections is summed piece by piece, since the gaps between its sections are not
    // part of the file's sum.
    if (kind >= 0 && !image_.sections.empty())
        rc = sumSections(flashSum, failed);
    else
        rc = sumWhole(kind, size, flashSum, failed);
    if (rc != 0) return verifyFail(rc, failed);
    print(flashFormat("Checksum verified: %08x,  File: %08x", flashSum, fileChecksum),
          flashSum != fileChecksum ? FlashRed : FlashDarkBlue);
    if (flashSum == fileChecksum && errors == 0) {
        print("Loading ended successfully", FlashDarkBlue);
        return 1;
    }
    print("Loading Fail !!! ", FlashRed);
    return 0;
}

// "csumresult" read in boot mode: 0, or the code (FlashNotInBoot outside it).
int FlashSteps::readCheckSum(uint32_t& sum) {
    uint8_t status = 0;
    int rc = driver_.readVarByIndex(slave_, FlashVarCsumresult, 0, sum, &status);
    if (rc == 0 && (status & AnswerBootModeBit) == 0) rc = FlashNotInBoot;
    return rc;
}

// The boot firmware sums each section of the image; 0, or the code with the
// name of the variable that failed in `failed`.
int FlashSteps::sumSections(uint32_t& flashSum, const char*& failed) {
    int rc = 0;
    for (const ImageSection& s : image_.sections) {
        // Size and page number must be in place before "starchk" starts the sum. The comma
        // expression names the failing variable and then returns the code.
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarSizeresult, 0, s.words)) != 0)
            return failed = "sizeresult", rc;
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarPagenum, 0, s.address)) != 0)
            return failed = "pagenum", rc;
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarStarchk, 0, 1)) != 0) return failed = "starchk", rc;
        pollCheck();
        uint32_t part = 0;
        if ((rc = readCheckSum(part)) != 0) return failed = "csumresult", rc;
        // Adds to what the caller passed in, so that must start at 0. The addition wraps at 32
        // bits: parts of 0xFFFFFFF0 and 0x20 give 0x10.
        flashSum += part;
    }
    return 0;
}

// The boot firmware sums the kind's stored size (or `size` for no kind) from
// the start; 0, or the code with the failing variable's name in `failed`.
int FlashSteps::sumWhole(int kind, uint32_t size, uint32_t& flashSum, const char*& failed) {
    const int core = coreType();
    int rc = 0;
    uint32_t toCheck = size;
    if (kind >= 0) {
        uint32_t end = 0;
        driver_.withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) end = db->flashRegion(slave_, kind);
        });
        // For a known kind the length comes from the slave's flash, one or two addresses past the
        // region address depending on the core's address unit, and replaces the caller's `size`.
        rc = driver_.readVarAtAddress(slave_, end + (doubleUnitCore(core) ? 1 : 2), toCheck);
        if (rc != 0) return failed = "size", rc;
    }
    if (core >= 5) {
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarSizeresult, 0, toCheck)) != 0)
            return failed = "sizeresult", rc;
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarStarchk, 0, 1)) != 0) return failed = "starchk", rc;
        pollCheck();
    } else {
        // Core types below 5 get both writes without waiting for an answer, and a fixed pause
        // takes the place of polling "starchk".
        driver_.sendWriteByIndex(slave_, FlashVarSizeresult, 0, toCheck);
        driver_.sendWriteByIndex(slave_, FlashVarStarchk, 0, 1);
        host_.sleepMs(50);
        // The old boot firmware loses its frame position while it sums
        // over TCP: a frame with a wrong sum makes it look for the next.
        if (linkIsEthernet()) {
            host_.sleepMs(200);
            driver_.sendResyncFrame(slave_);
        }
    }
    if ((rc = readCheckSum(flashSum)) != 0) return failed = "csumresult", rc;
    return 0;
}

// ---- protection ----------------------------------------------------------------------------

bool FlashSteps::hasFlashCommand() const {
    bool found = false;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::string name = "fl_com";
        int kind = 0, access = 0, index = 0;
        int32_t address = XnrUndefinedAddress;
        // A name that is found with the address -100 counts as absent.
        found = db->lookupVarByName(name, slave_, kind, address, access, index) >= 0 && address != -100;
    });
    return found;
}

// Tests run from the most basic to the most special, and the first that fails sets the text and
// gives -1, -2 or -3. On 0 the text is left alone. The commands that change protection pass true
// for the EtherCAT test; the two that only read pass false.
int FlashSteps::checkProtectionSupport(std::string* text, const std::string& prefix, bool testEthercat) {
    if (!hasFlashCommand()) {
        flashSetText(text, flashFormat("%sSlave %ld not support flash protection", prefix.c_str(),
                                       static_cast<long>(slave_)));
        return -1;
    }
    if (host_.modeState() != FlashModeBoot) {
        flashSetText(text, flashFormat("%sSlave %ld should be in boot mode", prefix.c_str(),
                                       static_cast<long>(slave_)));
        return -2;
    }
    if (testEthercat) {
        bool ethercat = false;
        driver_.withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) return;
            std::string name = "espi_ab_base";
            int kind = 0, access = 0, index = 0;
            int32_t address = XnrUndefinedAddress;
            ethercat = db->lookupVarByName(name, slave_, kind, address, access, index) >= 0;
        });
        if (ethercat) {
            flashSetText(text, "Not allowed for slave support Ethercat ( FLG1 conflict)");
            return -3;
        }
    }
    return 0;
}

// Run after a protection command to fetch its outcome: a communication code when the read fails,
// or -10 when the slave answers but reports an error.
int FlashSteps::checkProtectError(std::string* text, const std::string& what) {
    uint32_t value = 0;
    int type = 0;
    if (int rc = driver_.readVarByName(slave_, "fl_protect_err", value, type); rc != 0) {
        flashSetText(text, comText(rc, "fl_protect_err"));
        return rc;
    }
    if (value == 0) {
        flashSetText(text, what + " process pass ok");
        return 0;
    }
    flashSetText(text, what + " process fail");
    return -10;
}

int FlashSteps::readFlashId(uint32_t& deviceId, uint32_t& manufacturerId, std::string* text) {
    if (int rc = checkProtectionSupport(text, "Id error: ", false); rc != 0) return rc;
    int type = 0;
    // Command 1 has to go first; the two id variables are read only after the slave has accepted
    // it.
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 1); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    if (int rc = driver_.readVarByName(slave_, "fl_d_id", deviceId, type); rc != 0) {
        flashSetText(text, comText(rc, "fl_d_id"));
        return rc;
    }
    if (int rc = driver_.readVarByName(slave_, "fl_m_id", manufacturerId, type); rc != 0) {
        flashSetText(text, comText(rc, "fl_m_id"));
        return rc;
    }
    flashSetText(text, flashFormat("Device id: %x , Manufacture id: %ld", deviceId,
                                   static_cast<long>(manufacturerId)));
    return 0;
}

int FlashSteps::readProtectionTable(uint32_t* buffer, int count, std::string* text) {
    if (int rc = checkProtectionSupport(text, "Get prot Error: ", false); rc != 0) return rc;
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 2); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    // The buffer must have room for `count` values.
    if (int rc = driver_.transferBlockByName(slave_, buffer, "fl_prot_data", count, 0, true); rc != 0) {
        flashSetText(text, comText(rc, "fl_prot_data"));
        return rc;
    }
    flashSetText(text, "Get protection table, ok");
    return 0;
}

int FlashSteps::protectPage(uint32_t address, std::string* text) {
    if (int rc = checkProtectionSupport(text, "protect Error: ", true); rc != 0) return rc;
    // The page must be selected before command 3 is written, since the command itself names no
    // page.
    if (int rc = driver_.writeVarByIndex(slave_, FlashVarPagenum, 0, address & 0xFFFFFF); rc != 0) {
        flashSetText(text, comText(rc, "pagenum"));
        return rc;
    }
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 3); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    return checkProtectError(text, flashFormat("protect page %x:", address));
}

int FlashSteps::unprotectPage(std::string* text) {
    if (int rc = checkProtectionSupport(text, "Unprotect Error: ", true); rc != 0) return rc;
    // The driver is held idle around the command and for 200 ms after it. It is resumed before the
    // result is tested, so a failed write cannot leave it stopped.
    driver_.waitIdle(1);
    const int rc = driver_.writeVarByName(slave_, "fl_com", 4);
    host_.sleepMs(200);
    driver_.resume();
    if (rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    return checkProtectError(text, "Unprotect");
}

// The ok text means that the slave accepted the command; unlike the permanent unprotect,
// "fl_protect_err" is not read afterwards.
int FlashSteps::unprotectTemporary(std::string* text) {
    if (int rc = checkProtectionSupport(text, "unprot tmp Error: ", true); rc != 0) return rc;
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 5); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    flashSetText(text, "Unprotect temporary, ok");
    return 0;
}

// Ends what command 5 began, under the same conditions: boot mode, flash commands present and no
// EtherCAT support.
int FlashSteps::removeTemporaryUnprotect(std::string* text) {
    if (int rc = checkProtectionSupport(text, "Remove unprot tmp Error: ", true); rc != 0) return rc;
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 6); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    flashSetText(text, "Remove Unprotect temporary, ok");
    return 0;
}
