#include "firmware/core/flash_steps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/frames.h"
#include "comm/load_kind_table.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "toolkit/settings.h"

namespace {

enum FlashSysVar : int {
    FlashVarSs2 = 6,
    FlashVarPage0 = 30,
    FlashVarStorever = 36,
    FlashVarBootst = 52,
    FlashVarStopcnt = 53,
    FlashVarStarchk = 54,
    FlashVarCsumresult = 55,
    FlashVarSizeresult = 56,
    FlashVarPagesafe = 57,
    FlashVarPagenum = 58,
    FlashVarComclrpage = 59,
    FlashVarWrflerrs = 61,
    FlashVarClrmode = 62,
};

constexpr int FlashNotInBoot = 263;
constexpr uint32_t FlashBootValue = 0xB00B0055;
constexpr int FlashBootTurns = 4999;
constexpr int FlashBootCountFrom = 121;
constexpr int FlashScanEvery = 10;
constexpr int FlashResetEvery = 500;
constexpr long FlashClearLimitMs = 15000;
constexpr long FlashClearStepMs = 40;
constexpr int FlashCheckPolls = 200;
constexpr int FlashCompareWords = 336;
constexpr int FlashAttributeWords = 20;
constexpr uint32_t FlashNameCellOffset = 12;
constexpr int FlashNameValues = 4;
constexpr int FlashCodeSizeWord = 84;
constexpr int FlashBlockSmall = 6;
constexpr int FlashBlockTcp = 12;
constexpr int FlashBlockLarge = 28;
constexpr uint32_t FlashAbsent = static_cast<uint32_t>(XnrUndefinedAddress);
constexpr const char* FlashUnsetText = "Flash clear value is not set (setting FLASH_CLEAR_VALUE)";

std::string flashFormat(const char* format, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

bool flashSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool doubleUnitCore(int coreType) {
    return coreType == 19 || coreType == 20;
}

void flashSetText(std::string* text, const std::string& value) {
    if (text != nullptr) *text = value;
}

// The 16 name bytes of four 32-bit values as the slave keeps them.
std::string flashNameOf(const uint32_t (&values)[FlashNameValues]) {
    std::string name;
    for (uint32_t v : values)
        for (int b = 0; b < 4; ++b)
            name.push_back(static_cast<char>(v >> (8 * b)));
    return name.substr(0, std::min(name.find('\0'), name.size()));
}

} // namespace

std::optional<uint32_t> flashClearValueSetting() {
    std::string text;
    if (!readSetting("Environment", FlashClearValueSetting, text) || text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(v);
}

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

int32_t FlashSteps::predefined(int index) const {
    int32_t address = XnrUndefinedAddress;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave_ >= 0 && slave_ < XnrMaxSlaves && index >= 0 && index < XnrSystemVarCount)
            address = db->sysVars[slave_][index].address;
    });
    return address;
}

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
            uint8_t b[4];
            std::memcpy(b, &values[i], 4);
            values[i] = getFrameWord32(b);
        }
    return rc;
}

int FlashSteps::readBootStatus(uint8_t& status) {
    uint32_t value = 0;
    status = 0;
    const int rc = driver_.readVarByIndex(slave_, FlashVarBootst, 0, value, &status);
    if (rc != 0) return rc;
    return (status & AnswerBootModeBit) != 0 ? 0 : FlashNotInBoot;
}

// ---- mode switching ------------------------------------------------------------------------

void FlashSteps::resetToBoot() {
    host_.clearModePending();
    driver_.resetSlave(slave_, 0);
}

void FlashSteps::goToNormalMode() {
    host_.clearModePending();
    driver_.resetSlave(slave_, 1);
}

void FlashSteps::goToBootMode() {
    host_.enableButtons(false);
    host_.clearMessages();
    print("Go to boot mode ...", FlashBootWait);
    resetToBoot();
    host_.setOperationRunning(true);
    for (int n = 1; n <= FlashBootTurns; ++n) {
        if (host_.modeState() == FlashModeBoot) break;
        host_.clearModePending();
        host_.sleepMs(1);
        if (host_.pumpMessages()) {
            host_.stepBackRow();
            print(std::string(44, ' '), FlashBootWait);
            break;
        }
        if (n >= FlashBootCountFrom) {
            host_.stepBackRow();
            print(flashFormat("Go to boot mode, try %ld ( Press Esc to abort)  ", static_cast<long>(n)),
                  FlashBootWait);
        }
        if (n % FlashScanEvery == 0) driver_.sendNextScanRequest();
        if (n % FlashResetEvery == 0) resetToBoot();
    }
    host_.enableButtons(true);
    host_.sleepMs(10);
    host_.updateControls();
    host_.setOperationRunning(false);
}

// ---- flash writing -------------------------------------------------------------------------

int FlashSteps::clearPage(int spinnerIndex, uint32_t address, const std::string& label) {
    const uint32_t page = address & 0xFFFFFF;
    const int core = coreType();
    if (!clearValue_) {
        print(FlashUnsetText, FlashRed);
        return 1;
    }
    if (int rc = selectClearPage(page); rc != 0) return rc;
    driver_.setLocalNetBusy(true);
    driver_.sendWriteByIndex(slave_, FlashVarComclrpage, 0, *clearValue_);
    print(flashFormat("Clear page: %s ,  start address: %x", label.c_str(), address), FlashDarkBlue);
    static const char* const spinner[] = {"\\", "|", "/", "-"};
    const std::string busy = flashFormat("clear %s %s", spinner[spinnerIndex & 3], label.c_str());
    if (int rc = waitForClear(busy, core, label); rc != 0) return rc;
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
        host_.showBusy(busy, turn % 2 == 0 ? FlashBusyA : FlashBusyB);
        host_.sleepMs(FlashClearStepMs);
        host_.letPaintThrough();
        lastRc = driver_.readVarByIndex(slave_, FlashVarClrmode, 0, mode);
        if (lastRc == 0 && mode == 0) break;
        if (lastRc != 0 && !keepPolling) {
            endedByFailure = true;
            break;
        }
        if (host_.nowMs() - began >= FlashClearLimitMs) break;
    }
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

int FlashSteps::writePages(uint32_t start, const uint16_t* words, uint32_t count, bool byteMode,
                           bool clearFirst, int pageCount, const std::string& label) {
    const int core = coreType();
    if (core > 4) byteMode = false;
    const uint32_t pageSize = coreTypeInfo(core).flashPageWords;
    std::vector<ImageSection> sections;
    if (clearFirst && !image_.sections.empty() && words == image_.words.data()) {
        sections = image_.sections;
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
        chooseBlockSize(core);
        if (int rc = clearPagesFor(start, pageSize, pageCount, core, label); rc != 0) return rc;
        host_.showProgress(static_cast<int>(count), blockSize_, FlashProgressWrite);
    }
    return writeSections(sections, words, byteMode);
}

void FlashSteps::chooseBlockSize(int core) {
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
        for (int kind = 0; kind < LoadKindCount; ++kind)
            if (const LoadKindRow* row = loadKindRow(core, kind); row != nullptr && row->start == start)
                pageLabel = std::string(row->pageLabel);
        return clearPage(0, start, pageLabel);
    }
    const int32_t page0 = predefined(FlashVarPage0);
    for (int i = pageCount; i >= 1; --i) {
        const uint32_t pageStart = start + pageSize * static_cast<uint32_t>(i - 1);
        host_.clearMessages();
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
    const uint32_t step = static_cast<uint32_t>(blockSize_) * (byteMode ? 2 : 1);
    uint32_t position = 0;
    int block = 0;
    for (const ImageSection& s : sections) {
        print(flashFormat("Addrsses: %08x, Write %ld words", s.address, static_cast<long>(s.words)),
              FlashDarkBlue);
        uint32_t offset = 0;
        for (uint32_t written = 0; written < s.words;) {
            host_.letPaintThrough();
            ++block;
            if (block % 8 == 0) {
                uint8_t status = 0;
                if (int rc = readBootStatus(status); rc != 0) {
                    print(comText(rc, "bootst"), FlashRed);
                    return rc;
                }
            }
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

int FlashSteps::writeAttributes(uint32_t address, const FirmwareAttributes& attributes) {
    uint16_t words[FlashAttributeWords];
    packFirmwareAttributes(words, attributes);
    return writePages(address, words, FlashAttributeWords, false, false, 1, "***");
}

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
        if (rc != 0 || value != 1 || (status & AnswerBootModeBit) == 0) break;
        host_.sleepMs(1);
    }
    return 0;
}

int FlashSteps::verifyByChecksum(int kind, uint32_t fileChecksum, uint32_t size) {
    uint32_t errors = 0;
    uint8_t status = 0;
    int rc = driver_.readVarByIndex(slave_, FlashVarWrflerrs, 0, errors, &status);
    if (rc == 0 && (status & AnswerBootModeBit) == 0) rc = FlashNotInBoot;
    if (rc != 0) return verifyFail(rc, "wrflerrs");
    print(flashFormat("Errors num: %ld", static_cast<long>(errors)), errors != 0 ? FlashRed : FlashDarkBlue);
    uint32_t flashSum = 0;
    const char* failed = "";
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
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarSizeresult, 0, s.words)) != 0)
            return failed = "sizeresult", rc;
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarPagenum, 0, s.address)) != 0)
            return failed = "pagenum", rc;
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarStarchk, 0, 1)) != 0) return failed = "starchk", rc;
        pollCheck();
        uint32_t part = 0;
        if ((rc = readCheckSum(part)) != 0) return failed = "csumresult", rc;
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
        rc = driver_.readVarAtAddress(slave_, end + (doubleUnitCore(core) ? 1 : 2), toCheck);
        if (rc != 0) return failed = "size", rc;
    }
    if (core >= 5) {
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarSizeresult, 0, toCheck)) != 0)
            return failed = "sizeresult", rc;
        if ((rc = driver_.writeVarByIndex(slave_, FlashVarStarchk, 0, 1)) != 0) return failed = "starchk", rc;
        pollCheck();
    } else {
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
        found = db->lookupVarByName(name, slave_, kind, address, access, index) >= 0 && address != -100;
    });
    return found;
}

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
    if (int rc = driver_.transferBlockByName(slave_, buffer, "fl_prot_data", count, 0, true); rc != 0) {
        flashSetText(text, comText(rc, "fl_prot_data"));
        return rc;
    }
    flashSetText(text, "Get protection table, ok");
    return 0;
}

int FlashSteps::protectPage(uint32_t address, std::string* text) {
    if (int rc = checkProtectionSupport(text, "protect Error: ", true); rc != 0) return rc;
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

int FlashSteps::unprotectTemporary(std::string* text) {
    if (int rc = checkProtectionSupport(text, "unprot tmp Error: ", true); rc != 0) return rc;
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 5); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    flashSetText(text, "Unprotect temporary, ok");
    return 0;
}

int FlashSteps::removeTemporaryUnprotect(std::string* text) {
    if (int rc = checkProtectionSupport(text, "Remove unprot tmp Error: ", true); rc != 0) return rc;
    if (int rc = driver_.writeVarByName(slave_, "fl_com", 6); rc != 0) {
        flashSetText(text, comText(rc, "fl_com"));
        return rc;
    }
    flashSetText(text, "Remove Unprotect temporary, ok");
    return 0;
}

// ---- load images ---------------------------------------------------------------------------

int FlashSteps::readImageFile(const std::string& path, const std::string& extension, bool readWords,
                              uint32_t maxWords) {
    const int rc = readHexWordImage(path, extension, readWords, maxWords, image_);
    if (rc >= 0) return rc;
    host_.clearMessages();
    if (image_.mismatch) {
        print(flashFormat("CheckSum = %08x  %08x", image_.sum, image_.attributes.checksum), FlashRed);
        print(flashFormat("Size = %ld  %ld", static_cast<long>(image_.words.size()),
                          static_cast<long>(image_.attributes.size)),
              FlashRed);
    }
    image_ = HexWordImage{};
    return rc;
}

bool FlashSteps::nameMatchesBootFile(int kind, const std::string& name, std::string& expected) const {
    driver_.bootFileBaseName(kind, expected, slave_);
    return flashSameText(name, expected);
}

namespace {

// 0 when firmware of core type f may be loaded into a core of type s; else the
// refusal's code with its text.
int coreTypeMismatch(int f, int s, std::string& text) {
    auto in = [](int v, std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    if (in(f, {0, 2}) && in(s, {1, 3, 4})) {
        text = "ERROR: try load core software, to old core(OXN)";
        return 1;
    }
    if (in(f, {1, 3, 4}) && in(s, {0, 2})) {
        text = "ERROR: try load old core software(OXN), to new core";
        return 2;
    }
    if (f < 5 && s >= 5) {
        text = "ERROR: try load core(21262) software, to core(21061)";
        return 5;
    }
    if (f >= 5 && s < 5) {
        text = "ERROR: try load core(21061) software, to core(21262)";
        return 4;
    }
    if ((in(f, {9, 10, 11}) || in(s, {9, 10, 11})) && f != s) {
        text = flashFormat("Mismach: firmware type: %s, core type: %s", std::string(coreModelName(s)).c_str(),
                           std::string(coreModelName(f)).c_str());
        return 5;
    }
    return 0;
}

} // namespace

int FlashSteps::checkCoreType(int& firmwareCoreType, std::string& text) {
    const int s = coreType();
    auto bdpEnd = [](int core) {
        const LoadKindRow* row = loadKindRow(core, LoadKindBdp);
        return row != nullptr ? row->end : 0u;
    };
    const uint32_t offset = doubleUnitCore(s) ? FlashNameCellOffset / 2 : FlashNameCellOffset;
    uint32_t values[FlashNameValues] = {};
    int rc = readFlash(bdpEnd(s) + offset, values, FlashNameValues);
    if (rc == ControllerErrorBase + 101) {
        const int32_t storever = predefined(FlashVarStorever);
        rc = storever == XnrUndefinedAddress
                 ? rc
                 : readFlash(static_cast<uint32_t>(storever) + 6, values, FlashNameValues);
    } else if (rc == ControllerErrorBase + 106) {
        rc = readFlash(bdpEnd(8) + FlashNameCellOffset, values, FlashNameValues);
    }
    if (rc != 0) {
        text = "Com fail: " + comText(rc, "");
        return -1;
    }
    int f = findBootFileRow(flashNameOf(values), 0, LoadKindCoreTypes);
    if (f < 0) {
        rc = readFlash((bdpEnd(12) | 1u << 24) + FlashNameCellOffset, values, FlashNameValues);
        if (rc != 0) {
            text = "Com fail: " + comText(rc, "");
            return -1;
        }
        for (uint32_t& v : values)
            v = v >> 16 | v << 16;
        f = findBootFileRow(flashNameOf(values), 0, LoadKindCoreTypes);
        if (f < 0) {
            text = "ERROR: Unknown core type";
            return 3;
        }
    }
    firmwareCoreType = f;
    return coreTypeMismatch(f, s, text);
}

int FlashSteps::checkFirmName(std::string& text) {
    const std::string name = slaveName();
    auto readName = [&](int32_t address, uint32_t(&values)[FlashNameValues]) {
        const int rc = readFlash(static_cast<uint32_t>(address), values, FlashNameValues);
        if (rc != 0) text = "Com fail: " + comText(rc, "");
        return rc;
    };
    uint32_t values[FlashNameValues] = {};
    if (const int32_t appl = predefined(systemVarIndex("APPLNAMEADDR")); appl != XnrUndefinedAddress) {
        if (readName(appl, values) != 0) return -1;
        if ((values[0] & 0xFF) == 0xFF) {
            text = flashFormat("Not define firm name '%s' in page %08x", name.c_str(),
                               static_cast<uint32_t>(appl));
            return -1;
        }
        const std::string stored = flashNameOf(values);
        if (stored == name) return 0;
        text = flashFormat("Only firmware '%s' can load to this contr'", stored.c_str());
        return -1;
    }
    if (const int32_t firm = predefined(systemVarIndex("FIRMNAME")); firm != XnrUndefinedAddress) {
        if (readName(firm, values) != 0) return -1;
        if (values[0] == 0xFFFFFFFF) {
            text = "Seems first time load firmware";
            return 0;
        }
        const std::string stored = flashNameOf(values);
        if (stored == name) return 0;
        if (!host_.ask(
                flashFormat("Try to load firmware of type %s to controller with different firmware type "
                            "(%s)\nAre you sure you want to continue?",
                            name.c_str(), stored.c_str()),
                "Warning!", FlashQuestion::YesNoNo)) {
            text = "Not load different firmware type";
            return -1;
        }
        text = "Load different firmware type";
        return 0;
    }
    text = "This firmware dont have any firm name protection";
    return 0;
}

// Where and how one kind is loaded.
struct FlashSteps::LoadPlan {
    const LoadKindRow& row;
    int kind = 0;
    uint32_t maxWords = 0;
    int pages = 0;
    uint32_t attributeAddress = 0;
    bool byteMode = false;
};

int FlashSteps::loadFile(int kind, const std::string& path, const std::string& extension, bool confirm,
                         bool suspendTraffic) {
    struct Finally {
        FlashSteps& self;
        ~Finally() {
            self.host_.clearModePending();
            self.image_ = HexWordImage{};
            self.host_.showCaret();
        }
    } finally{*this};
    host_.hideCaret();
    const LoadKindRow* row = loadKindRow(coreType(), kind);
    auto refuse = [&](const std::string& text) {
        host_.clearMessages();
        print(text, FlashRed);
        return 0;
    };
    if (std::string text; loadRefused(kind, row, text)) return refuse(text);
    LoadPlan plan{*row, kind, 0, row->pages, 0, kind == LoadKindBdp};
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) plan.attributeAddress = db->flashRegion(slave_, kind, &plan.maxWords, &plan.pages);
    });
    if (int rc = readImageFile(path, extension, true, plan.maxWords); rc < 0) {
        host_.beep();
        print(loadFileErrorText(rc, static_cast<long>(plan.maxWords)), FlashRed);
        return 0;
    }
    std::string name = image_.attributes.name;
    if (!row->suffix.empty()) {
        const size_t slash = path.find_last_of("\\/");
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (row->bootFileClass > 0) {
        std::string expected;
        if (!nameMatchesBootFile(kind, name, expected))
            return refuse(flashFormat("Only  name '%s' can be loaded to %s ", expected.c_str(),
                                      std::string(row->pageLabel).c_str()));
    }
    const std::string slave = slaveName();
    if (loadDeclined(*row, name, slave, extension)) return -1;
    FirmwareAttributes attributes = image_.attributes;
    if (confirm &&
        !host_.ask(flashFormat("Send to %s(%d),   %s,   %s ", slave.c_str(), slave_,
                               std::string(row->pageLabel).c_str(), std::string(row->kindName).c_str()),
                   "confirm", FlashQuestion::ConfirmTopmost))
        return -1;
    return loadImage(plan, attributes, path, extension, suspendTraffic);
}

// True (text set) when the kind cannot be loaded to this slave at all.
bool FlashSteps::loadRefused(int kind, const LoadKindRow* row, std::string& text) {
    if (row == nullptr || row->start == 0) {
        text = flashFormat("No %s area in this controller",
                           row != nullptr ? std::string(row->kindName).c_str() : "such");
        return true;
    }
    if (kind != LoadKindBdp) {
        int firmwareCore = 0;
        if (checkCoreType(firmwareCore, text) != 0) return true;
        if (kind != LoadKindAlBoot && checkFirmName(text) != 0) return true;
    }
    if (!clearValue_) {
        text = FlashUnsetText;
        return true;
    }
    return false;
}

// Asks about a protected page and about a file whose name does not fit the
// slave's; true when the user declined one of them.
bool FlashSteps::loadDeclined(const LoadKindRow& row, const std::string& name, const std::string& slave,
                              const std::string& extension) {
    if (row.protectedPage != 0) {
        host_.beep();
        if (!host_.ask(
                flashFormat("Are you sure you want to overwrite %s ?", std::string(row.pageLabel).c_str()),
                "Warnning, Write to protected page", FlashQuestion::OkCancel))
            return true;
    }
    if (row.slaveNameCheck == 0) return false;
    if (name.size() < slave.size() || !flashSameText(std::string_view(name).substr(0, slave.size()), slave)) {
        std::string systemFile;
        driver_.withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) db->systemFileName(systemFile);
        });
        if (!host_.ask(flashFormat("Slave name '%s' in %s file not match the slave name '%s' in '%s' file \n "
                                   "\t\tDo you want to continue ?",
                                   slave.c_str(), systemFile.c_str(), name.c_str(), extension.c_str()),
                       "Warnning, File name conflict", FlashQuestion::OkCancelNo))
            return true;
    }
    if (row.suffix.empty()) return false;
    // The two characters in front of the extension (name.ext, four from the end).
    const std::string pair = name.size() >= 6 ? name.substr(name.size() - 6, 2) : std::string();
    return pair != row.suffix &&
           !host_.ask(flashFormat("Slave name '%s' end with %s, file Shoule ended with '%s' \n \t\t   Do you "
                                  "want to continue ?",
                                  name.c_str(), pair.c_str(), std::string(row.suffix).c_str()),
                      "Warnning, File extension name conflict", FlashQuestion::OkCancelNo);
}

// Writes and checks the read image under the driver's load lock, switching a
// controller program's slave to boot mode and back. As loadFile.
int FlashSteps::loadImage(const LoadPlan& plan, const FirmwareAttributes& attributes, const std::string& path,
                          const std::string& extension, bool suspendTraffic) {
    const LoadKindRow& row = plan.row;
    std::lock_guard loadLock(driver_.loadLock());
    bool switched = false;
    if (host_.modeState() == FlashModeNormal && row.bootFileClass == -1) {
        goToBootMode();
        if (host_.modeState() != FlashModeBoot) {
            print(comText(FlashNotInBoot, ""), FlashRed);
            return 0;
        }
        switched = true;
    }
    host_.clearMessages();
    host_.fileUsed();
    if (suspendTraffic) driver_.waitIdle(1);
    const int r =
        writePages(row.start, image_.words.data(), attributes.size, plan.byteMode, true, plan.pages, "***");
    int v = 0;
    if (r == 0) {
        writeAttributes(plan.attributeAddress, attributes);
        v = verifyByChecksum(plan.kind, attributes.checksum, 1);
    } else {
        print("Loading Fail !!! ", FlashRed);
    }
    if (compareAfterLoad_ && v != 0 && r == 0)
        compareFileWithFlash(path, extension, row.start, plan.maxWords, std::string(row.pageLabel),
                             std::string(row.kindName), plan.byteMode, false, true);
    else
        host_.hideProgress();
    if (switched) {
        if (v != 0) {
            driver_.loadNetworkDb(false);
            goToNormalMode();
        } else {
            // A program that failed its check must not start.
            print("The slave stays in boot mode", FlashRed);
        }
    }
    if (suspendTraffic) driver_.resume();
    return v;
}

int FlashSteps::compareKind(int kind, const std::string& path, const std::string& extension, bool codeOnly,
                            bool checkSize) {
    const LoadKindRow* row = loadKindRow(coreType(), kind);
    if (row == nullptr || row->start == 0) return compareResult_ = CompareFileError;
    uint32_t maxWords = 0;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) db->flashRegion(slave_, kind, &maxWords);
    });
    driver_.waitIdle(1);
    compareFileWithFlash(path, extension, row->start, maxWords, std::string(row->pageLabel),
                         std::string(row->kindName), kind == LoadKindBdp, codeOnly, checkSize);
    driver_.resume();
    return compareResult_;
}

int FlashSteps::compareFileWithFlash(const std::string& path, const std::string& extension, uint32_t start,
                                     uint32_t maxWords, const std::string& label, const std::string& kindName,
                                     bool byteMode, bool codeOnly, bool checkSize) {
    (void)label;
    struct Finally {
        FlashSteps& self;
        ~Finally() {
            self.host_.hideProgress();
            self.image_ = HexWordImage{};
            self.host_.setOperationRunning(false);
        }
    } finally{*this};
    host_.clearMessages();
    const int core = coreType();
    if (core > 4) byteMode = false;
    compareResult_ = CompareOk;
    if (int rc = readImageFile(path, extension, true, maxWords); rc < 0) {
        host_.beep();
        print(loadFileErrorText(rc, static_cast<long>(maxWords)), FlashRed);
        return compareResult_ = CompareFileError;
    }
    uint32_t size = static_cast<uint32_t>(image_.words.size());
    bool limited = false;
    if (codeOnly && image_.words.size() > FlashCodeSizeWord + 1)
        if (int r = limitToCodeSize(start, kindName, size, limited); r != CompareOk)
            return compareResult_ = r;
    print(flashFormat("%s: %s, Size %ld ( %x )", kindName.c_str(), image_.attributes.name,
                      static_cast<long>(size), size),
          FlashGreen);
    const bool twice = doubleUnitCore(core);
    host_.fileUsed();
    host_.showProgress(static_cast<int>(size), 100, FlashProgressCompare);
    std::vector<ImageSection> sections = image_.sections;
    if (sections.empty()) sections.push_back({start, size, 0});
    host_.setOperationRunning(true);
    uint32_t position = 0;
    for (const ImageSection& s : sections)
        if (int r = compareSection(s, size, position, byteMode, twice); r != CompareOk)
            return compareResult_ = r;
    if (checkSize && !limited)
        if (int r = compareStoredSize(start, maxWords, twice); r != CompareOk) return compareResult_ = r;
    print("Compare ended successfully", FlashGreen);
    return compareResult_ = CompareOk;
}

// With "code only" the file's code size (a word pair in its header) must equal
// the flash's, and only that many words are compared. A FlashCompareResult.
int FlashSteps::limitToCodeSize(uint32_t start, const std::string& kindName, uint32_t& size, bool& limited) {
    const uint32_t fileCode = 2 * (image_.words[FlashCodeSizeWord] |
                                   static_cast<uint32_t>(image_.words[FlashCodeSizeWord + 1]) << 16);
    if (fileCode < 1) return CompareOk;
    uint32_t flashCode = 0;
    if (int rc = driver_.readVarAtAddress(slave_, start + FlashCodeSizeWord, flashCode); rc != 0) {
        print(comText(rc, ""), FlashRed);
        return CompareComError;
    }
    if (2 * flashCode != fileCode) {
        print(flashFormat("%s: code size different, File: %ld, flash %ld", kindName.c_str(),
                          static_cast<long>(fileCode), static_cast<long>(2 * flashCode)),
              FlashRed);
        return CompareMismatch;
    }
    size = std::min(size, fileCode);
    limited = true;
    return CompareOk;
}

// Compares one section of the image (at most `size` words of the image in
// all) in reads of up to 336 words. A FlashCompareResult.
int FlashSteps::compareSection(const ImageSection& s, uint32_t size, uint32_t& position, bool byteMode,
                               bool twice) {
    const uint32_t words = std::min(s.words, size > position ? size - position : 0u);
    const uint32_t first = twice ? 2 * s.address : s.address;
    const uint32_t span = byteMode ? 2 * words : words;
    print(flashFormat("addresses: %08x...%08x, size=%ld (16bit)", first, first + span,
                      static_cast<long>(words)),
          FlashGreen);
    std::vector<uint32_t> values(FlashCompareWords);
    for (uint32_t address = first; address < first + span;) {
        if (host_.pumpMessages()) {
            print("User stop", FlashRed);
            return CompareUserStop;
        }
        const uint32_t left = first + span - address;
        const int n = static_cast<int>(std::min<uint32_t>(FlashCompareWords, byteMode ? left / 2 : left));
        if (n == 0) break;
        const int r = byteMode ? compareBytes(address, position, values, n)
                               : compareWords(address, position, values, n, twice);
        if (r != CompareOk) return r;
        address += byteMode ? 2 * static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        position += static_cast<uint32_t>(n);
        host_.stepProgress(static_cast<int>(position));
    }
    return CompareOk;
}

// `n` words kept one per 32-bit value (high half the upper byte).
int FlashSteps::compareBytes(uint32_t address, uint32_t position, std::vector<uint32_t>& values, int n) {
    if (int rc = readFlash(address, values.data(), n); rc != 0) {
        print(comText(rc, ""), FlashRed);
        return CompareComError;
    }
    for (int i = 0; i < n; ++i) {
        const auto w = static_cast<uint16_t>((values[static_cast<size_t>(i)] >> 16) * 256 +
                                             (values[static_cast<size_t>(i)] & 0xFFFF));
        if (w != image_.words[position + static_cast<uint32_t>(i)]) {
            print(flashFormat("mismatch  in word %ld, address: %08x",
                              static_cast<long>(position + static_cast<uint32_t>(i)),
                              address + 2 * static_cast<uint32_t>(i)),
                  FlashRed);
            return CompareMismatch;
        }
    }
    return CompareOk;
}

// `n` words packed two per 32-bit value, low half first.
int FlashSteps::compareWords(uint32_t address, uint32_t position, std::vector<uint32_t>& values, int n,
                             bool twice) {
    const int count = (n + 1) / 2;
    if (int rc = readFlash(twice ? address / 2 : address, values.data(), count); rc != 0) {
        print(comText(rc, ""), FlashRed);
        return CompareComError;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t v = values[static_cast<size_t>(i / 2)];
        const auto w = static_cast<uint16_t>(i % 2 == 0 ? v : v >> 16);
        if (w != image_.words[position + static_cast<uint32_t>(i)]) {
            print(flashFormat("mismatch  in word %ld, address: %08x",
                              static_cast<long>(position + static_cast<uint32_t>(i)),
                              address + static_cast<uint32_t>(i)),
                  FlashRed);
            return CompareMismatch;
        }
    }
    return CompareOk;
}

// The size the slave stored after the kind's code must equal the file's.
int FlashSteps::compareStoredSize(uint32_t start, uint32_t maxWords, bool twice) {
    uint32_t stored = 0;
    const uint32_t at = twice ? start + maxWords / 2 + 1 : start + maxWords + 2;
    if (int rc = driver_.readVarAtAddress(slave_, at, stored); rc != 0) {
        print(comText(rc, ""), FlashRed);
        return CompareComError;
    }
    if (stored != image_.words.size()) {
        print(flashFormat("size different: flash:%ld file: %ld", static_cast<long>(stored),
                          static_cast<long>(image_.words.size())),
              FlashRed);
        return CompareMismatch;
    }
    return CompareOk;
}

void FlashSteps::showFileAttributes(int kind, const std::string& path, const std::string& extension) {
    const LoadKindRow* row = loadKindRow(coreType(), kind);
    host_.clearMessages();
    auto printRow = [&](const std::string& caption, const std::string& slave, const std::string& file,
                        uint32_t captionColour, uint32_t slaveColour, uint32_t fileColour) {
        host_.printLine(file, fileColour, 2);
        host_.printLine(slave, slaveColour, 1);
        host_.printLine(caption, captionColour, 0);
    };
    printRow("", row != nullptr ? std::string(row->kindName) + ":" : std::string(), "File:", FlashGreyBlue,
             FlashGreyBlue, FlashGreyBlue);
    printRow("", "", "", FlashGreyBlue, FlashGreyBlue, FlashGreyBlue);
    const bool fileOk = readHexWordImage(path, extension, false, 0, image_) >= 0;
    FirmwareAttributes file = image_.attributes;
    image_ = HexWordImage{};
    if (!fileOk) std::snprintf(file.name, sizeof file.name, "File ERROR");
    FirmwareAttributes slave;
    int32_t bootFlag = 0;
    const bool slaveOk = driver_.readFirmwareAttributes(slave_, kind, slave, bootFlag) == 1;
    if (!slaveOk) std::snprintf(slave.name, sizeof slave.name, "Error");
    auto date = [](const FirmwareAttributes& a) { return flashFormat("%d/%d/%d", a.day, a.month, a.year); };
    auto time = [](const FirmwareAttributes& a) {
        return flashFormat("%d:%d:%d", a.hour, a.minute, a.second);
    };
    const std::pair<const char*, std::pair<std::string, std::string>> rows[] = {
        {"Csum:", {flashFormat("%08x", slave.checksum), flashFormat("%08x", file.checksum)}},
        {"Size:",
         {flashFormat("%ld", static_cast<long>(slave.size)),
          flashFormat("%ld", static_cast<long>(file.size))}},
        {"Name:", {slave.name, file.name}},
        {"Date:", {date(slave), date(file)}},
        {"Time:", {time(slave), time(file)}},
    };
    for (const auto& [caption, values] : rows)
        printRow(caption, values.first, values.second, FlashGreyBlue, slaveOk ? FlashDarkBlue : FlashRed,
                 !fileOk || values.first != values.second ? FlashRed : FlashDarkBlue);
}
