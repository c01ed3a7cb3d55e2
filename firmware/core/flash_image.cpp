// Loading an image file into a slave's flash: reading and checking the file
// (core type, firm name), the load of each kind through the boot firmware's
// steps, and the comparison of a file with what the flash holds.
#include "firmware/core/flash_steps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/load_kind_table.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "firmware/core/flash_steps_internal.h"

namespace {

// Words per read. The buffer holds one value per word for byte mode; packed reads fill half of it,
// 168 values.
constexpr int FlashCompareWords = 336;
constexpr uint32_t FlashNameCellOffset = 12;
constexpr int FlashNameValues = 4;
// Index of the low half of the code size in the image; the high half is the next word.
constexpr int FlashCodeSizeWord = 84;

bool flashSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter because tolower is undefined for negative char values other than
               // EOF.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The 16 name bytes of four 32-bit values as the slave keeps them.
std::string flashNameOf(const uint32_t (&values)[FlashNameValues]) {
    // Low byte first, so 0x44434241 reads "ABCD". The name ends at the first zero byte; without
    // one all 16 characters count.
    std::string name;
    for (uint32_t v : values)
        for (int b = 0; b < 4; ++b)
            name.push_back(static_cast<char>(v >> (8 * b)));
    return name.substr(0, std::min(name.find('\0'), name.size()));
}

} // namespace

int FlashSteps::readImageFile(const std::string& path, const std::string& extension, bool readWords,
                              uint32_t maxWords) {
    // On success the image stays in image_ for the steps that follow, and the caller has to drop
    // it. Any negative result means failure.
    const int rc = readHexWordImage(path, extension, readWords, maxWords, image_);
    if (rc >= 0) return rc;
    host_.clearMessages();
    // Printed before image_ is reset, since both pairs of numbers come from it. The caller adds
    // its error text afterwards, so it stands below these lines.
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
    // `expected` is filled on a mismatch too, because the caller's refusal quotes it.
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
    // Below 5 the types form two groups, 0 and 2 against 1, 3 and 4, which do not mix: firmware
    // type 0 on core type 3 gives 1, while 1 on 4 passes.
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
    // Both types are 5 or above here. Types 9, 10 and 11 accept nothing but their own type, so 9
    // on 12 is refused, while 12 on 13 passes.
    if ((in(f, {9, 10, 11}) || in(s, {9, 10, 11})) && f != s) {
        text = flashFormat("Mismach: firmware type: %s, core type: %s", std::string(coreModelName(s)).c_str(),
                           std::string(coreModelName(f)).c_str());
        return 5;
    }
    return 0;
}

} // namespace

// Identifies the firmware by the name stored behind the boot program area in the slave's flash,
// not by the image file. Returns 0 when it fits, -1 when the flash cannot be read, or a positive
// refusal code. `firmwareCoreType` is set once the name is recognised, even if the types then
// clash.
int FlashSteps::checkCoreType(int& firmwareCoreType, std::string& text) {
    const int s = coreType();
    auto bdpEnd = [](int core) {
        const LoadKindRow* row = loadKindRow(core, LoadKindBdp);
        return row != nullptr ? row->end : 0u;
    };
    // Addresses of double-unit cores count units twice as large, so the same cell lies at offset 6
    // instead of 12.
    const uint32_t offset = doubleUnitCore(s) ? FlashNameCellOffset / 2 : FlashNameCellOffset;
    uint32_t values[FlashNameValues] = {};
    int rc = readFlash(bdpEnd(s) + offset, values, FlashNameValues);
    // This error moves the read to 6 past the address in the storever variable. If that variable
    // is undefined, the first error stands and is reported below.
    if (rc == ControllerErrorBase + 101) {
        const int32_t storever = predefined(FlashVarStorever);
        rc = storever == XnrUndefinedAddress
                 ? rc
                 : readFlash(static_cast<uint32_t>(storever) + 6, values, FlashNameValues);
    } else if (rc == ControllerErrorBase + 106) {
        // This error retries where core type 8 ends its boot program area; the outcome replaces
        // the first one.
        rc = readFlash(bdpEnd(8) + FlashNameCellOffset, values, FlashNameValues);
    }
    if (rc != 0) {
        text = "Com fail: " + comText(rc, "");
        return -1;
    }
    // The index of the table row that holds the name serves as the core type.
    int f = findBootFileRow(flashNameOf(values), 0, LoadKindCoreTypes);
    if (f < 0) {
        // An unrecognised name gets a second chance at core type 12's location with address bit 24
        // set. A failed read here is reported as a communication error, not as an unknown core.
        rc = readFlash((bdpEnd(12) | 1u << 24) + FlashNameCellOffset, values, FlashNameValues);
        if (rc != 0) {
            text = "Com fail: " + comText(rc, "");
            return -1;
        }
        // The name lies there with the halves of each value exchanged: 0x42414443 becomes
        // 0x44434241, which reads "ABCD".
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

// Compares the slave's name with the one kept in its flash, upper and lower case being distinct.
// APPLNAMEADDR is tried first and is strict; FIRMNAME lets the user override a mismatch. With
// neither defined the load may go on. `text` is also set on some results of 0, so only the return
// value tells a refusal.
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
        // A first byte of 0xFF, as in erased flash, means that no name was stored. Here that
        // refuses the load, whereas an unset FIRMNAME below permits it.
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
        // A yes turns the mismatch into success, with a note in `text`; a no gives -1.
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
    // Held by reference, so the row must outlive the plan.
    const LoadKindRow& row;
    int kind = 0;
    // This and attributeAddress stay 0 when there is no database.
    uint32_t maxWords = 0;
    int pages = 0;
    uint32_t attributeAddress = 0;
    bool byteMode = false;
};

// Runs every check and question before loadImage, so nothing is written to the slave until they
// have passed. Returns 0 for a refusal or an unusable file, -1 when the user declines, and
// otherwise the result of loadImage.
int FlashSteps::loadFile(int kind, const std::string& path, const std::string& extension, bool confirm,
                         bool suspendTraffic) {
    // Its destructor runs on every return path below, so the caret comes back and image_ is
    // emptied however the load ends.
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
    // The page count starts from the table row, and the database may replace it. Only the boot
    // program kind asks for byte mode.
    LoadPlan plan{*row, kind, 0, row->pages, 0, kind == LoadKindBdp};
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) plan.attributeAddress = db->flashRegion(slave_, kind, &plan.maxWords, &plan.pages);
    });
    // Read after the slave has passed its checks, and with the database's size limit, so
    // plan.maxWords must be filled by now.
    if (int rc = readImageFile(path, extension, true, plan.maxWords); rc < 0) {
        host_.beep();
        print(loadFileErrorText(rc, static_cast<long>(plan.maxWords)), FlashRed);
        return 0;
    }
    std::string name = image_.attributes.name;
    // Kinds with a suffix are judged by the file's own name without its directory, because
    // loadDeclined looks at the characters before the extension. The others use the name stored in
    // the image.
    if (!row->suffix.empty()) {
        const size_t slash = path.find_last_of("\\/");
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // A positive class demands the expected boot file name, ignoring case. Unlike the checks in
    // loadDeclined, this one cannot be overridden by the user.
    if (row->bootFileClass > 0) {
        std::string expected;
        if (!nameMatchesBootFile(kind, name, expected))
            return refuse(flashFormat("Only  name '%s' can be loaded to %s ", expected.c_str(),
                                      std::string(row->pageLabel).c_str()));
    }
    const std::string slave = slaveName();
    if (loadDeclined(*row, name, slave, extension)) return -1;
    // A copy, because a comparison after the load reads the file into image_ again.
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
    // A start address of 0 in the table marks a kind that this core does not have.
    if (row == nullptr || row->start == 0) {
        text = flashFormat("No %s area in this controller",
                           row != nullptr ? std::string(row->kindName).c_str() : "such");
        return true;
    }
    // The boot program kind skips both checks, and LoadKindAlBoot skips just the firm name. Both
    // checks read the slave's flash, so a communication failure refuses the load as well.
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
    // The questions come in order of protected page, slave name and suffix, and the first refusal
    // ends them.
    if (row.protectedPage != 0) {
        host_.beep();
        if (!host_.ask(
                flashFormat("Are you sure you want to overwrite %s ?", std::string(row.pageLabel).c_str()),
                "Warnning, Write to protected page", FlashQuestion::OkCancel))
            return true;
    }
    // Returning here also skips the suffix question, so a suffix has an effect only in rows that
    // check the slave name.
    if (row.slaveNameCheck == 0) return false;
    // The file's name has to begin with the slave's name, in any case: slave "Arm" accepts
    // "ARM_k1.hex". Anything else needs the user's consent.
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
    // For "arm_k1.hex" the pair is "k1". This comparison heeds case. A name shorter than six
    // characters gives an empty pair, which differs from the suffix and so leads to the question.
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
    // Taken after the user's questions, so an open dialog does not hold the lock, and kept through
    // the write, the check and the return to normal mode.
    std::lock_guard loadLock(driver_.loadLock());
    bool switched = false;
    // Class -1 marks the kinds that need boot mode. A slave that is not in normal mode is left as
    // it is, and `switched` stays false so that the end does not change its mode either.
    if (host_.modeState() == FlashModeNormal && row.bootFileClass == -1) {
        goToBootMode();
        // The mode itself is looked at, since goToBootMode's outcome shows there. Leaving here is
        // simple: nothing is written and traffic is not yet suspended.
        if (host_.modeState() != FlashModeBoot) {
            print(comText(FlashNotInBoot, ""), FlashRed);
            return 0;
        }
        switched = true;
    }
    host_.clearMessages();
    host_.fileUsed();
    // Paired with resume() at the end; a new return between the two would have to resume the
    // traffic itself.
    if (suspendTraffic) driver_.waitIdle(1);
    const int r =
        writePages(row.start, image_.words.data(), attributes.size, plan.byteMode, true, plan.pages, "***");
    // Stays 0 when writing fails, which makes 0 the failure result of the whole load.
    int v = 0;
    if (r == 0) {
        // The attributes follow only after writePages has succeeded, and the checksum check comes
        // last; a nonzero result of it means success.
        writeAttributes(plan.attributeAddress, attributes);
        v = verifyByChecksum(plan.kind, attributes.checksum, 1);
    } else {
        print("Loading Fail !!! ", FlashRed);
    }
    // The comparison reads the file again and leaves its outcome in compareResult_; the value
    // returned here still comes from the checksum. It hides the progress bar itself, which the
    // other branch must do by hand.
    if (compareAfterLoad_ && v != 0 && r == 0)
        compareFileWithFlash(path, extension, row.start, plan.maxWords, std::string(row.pageLabel),
                             std::string(row.kindName), plan.byteMode, false, true);
    else
        host_.hideProgress();
    if (switched) {
        // Only a verified program gets the slave back to normal mode, and the network database is
        // reloaded before the switch.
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

// Wraps compareFileWithFlash for use outside a load: it looks up the area and suspends the
// traffic, which loadImage does for itself. A kind without an area counts as CompareFileError and
// returns before the traffic is touched.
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

// Reads the file afresh and checks it against the flash section by section, stopping at the first
// difference. The result is both returned and kept in compareResult_. It does not suspend the
// traffic, so callers do that first if they need it.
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
    // Byte mode exists for core types 0 to 4 only; a boot program on a later core is compared as
    // packed words even if the caller asked for bytes.
    if (core > 4) byteMode = false;
    compareResult_ = CompareOk;
    if (int rc = readImageFile(path, extension, true, maxWords); rc < 0) {
        host_.beep();
        print(loadFileErrorText(rc, static_cast<long>(maxWords)), FlashRed);
        return compareResult_ = CompareFileError;
    }
    uint32_t size = static_cast<uint32_t>(image_.words.size());
    bool limited = false;
    // The image must hold words 84 and 85, which make up the code size, so at least 86 words. A
    // shorter image is compared whole.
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
    // An image without sections is treated as one block that begins at the kind's start address.
    if (sections.empty()) sections.push_back({start, size, 0});
    host_.setOperationRunning(true);
    // Index into image_.words that runs on across the sections, because their words lie one after
    // another there whatever their flash addresses are.
    uint32_t position = 0;
    for (const ImageSection& s : sections)
        if (int r = compareSection(s, size, position, byteMode, twice); r != CompareOk)
            return compareResult_ = r;
    // Skipped after a code-only limit: the code sizes were already matched there, and the rest of
    // the image was not compared.
    if (checkSize && !limited)
        if (int r = compareStoredSize(start, maxWords, twice); r != CompareOk) return compareResult_ = r;
    print("Compare ended successfully", FlashGreen);
    return compareResult_ = CompareOk;
}

// With "code only" the file's code size (a word pair in its header) must equal
// the flash's, and only that many words are compared. A FlashCompareResult.
int FlashSteps::limitToCodeSize(uint32_t start, const std::string& kindName, uint32_t& size, bool& limited) {
    // The header counts in units of two words, low half first: words 0x1000 and 0 give a code size
    // of 8192 words.
    const uint32_t fileCode = 2 * (image_.words[FlashCodeSizeWord] |
                                   static_cast<uint32_t>(image_.words[FlashCodeSizeWord + 1]) << 16);
    // A code size of 0 sets no limit, so the whole image is compared and `limited` stays false.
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
    // The smaller value wins, so a code size larger than the file cannot lead the comparison past
    // the image's end.
    size = std::min(size, fileCode);
    limited = true;
    return CompareOk;
}

// Compares one section of the image (at most `size` words of the image in
// all) in reads of up to 336 words. A FlashCompareResult.
int FlashSteps::compareSection(const ImageSection& s, uint32_t size, uint32_t& position, bool byteMode,
                               bool twice) {
    // Cuts the section to what is left of the limit: with size 1000 and position 900, a section of
    // 300 words is compared for 100. Once the limit is reached this is 0 and the loop does not
    // run.
    const uint32_t words = std::min(s.words, size > position ? size - position : 0u);
    // For double-unit cores the address is doubled to count 16-bit words, like the loop below;
    // compareWords halves it again for the read.
    const uint32_t first = twice ? 2 * s.address : s.address;
    const uint32_t span = byteMode ? 2 * words : words;
    print(flashFormat("addresses: %08x...%08x, size=%ld (16bit)", first, first + span,
                      static_cast<long>(words)),
          FlashGreen);
    std::vector<uint32_t> values(FlashCompareWords);
    for (uint32_t address = first; address < first + span;) {
        // Messages are handled before each read, so the window stays responsive and a stop takes
        // effect after at most 336 words.
        if (host_.pumpMessages()) {
            print("User stop", FlashRed);
            return CompareUserStop;
        }
        const uint32_t left = first + span - address;
        // In byte mode a word takes two addresses, so the remaining span is halved to get words.
        const int n = static_cast<int>(std::min<uint32_t>(FlashCompareWords, byteMode ? left / 2 : left));
        if (n == 0) break;
        const int r = byteMode ? compareBytes(address, position, values, n)
                               : compareWords(address, position, values, n, twice);
        if (r != CompareOk) return r;
        // The address moves by two per word in byte mode, while the position in the image moves by
        // one in either mode.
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
        // The value 0x00120034 gives 0x12 * 256 + 0x34 = 0x1234.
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
    // Rounded up, so an odd count reads one value whose upper half is not compared.
    const int count = (n + 1) / 2;
    // Halving is exact: the section starts at a doubled address and moves on in steps of 336, an
    // even number, until its last read.
    if (int rc = readFlash(twice ? address / 2 : address, values.data(), count); rc != 0) {
        print(comText(rc, ""), FlashRed);
        return CompareComError;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t v = values[static_cast<size_t>(i / 2)];
        // The value 0x56781234 holds word 0 as 0x1234 and word 1 as 0x5678.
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
    // The size cell lies just behind the area's maximum size. With start 0x8000 and maxWords
    // 0x1000 it is at 0x9002, or at 0x8801 on a double-unit core, where two words share one
    // address.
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

// Shows the attributes in the file beside those in the slave. A side that cannot be read does not
// end the display: its name is replaced by an error text and the rows are still printed.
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
    // Calls the reader directly, because readImageFile clears the messages on failure and would
    // wipe the heading printed above. The words themselves are not read.
    const bool fileOk = readHexWordImage(path, extension, false, 0, image_) >= 0;
    // Copied out before image_ is emptied on the next line.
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
    // The values are compared as the text shown. A file value turns red when it differs or the
    // file failed; a slave value turns red only when the slave could not be read.
    for (const auto& [caption, values] : rows)
        printRow(caption, values.first, values.second, FlashGreyBlue, slaveOk ? FlashDarkBlue : FlashRed,
                 !fileOk || values.first != values.second ? FlashRed : FlashDarkBlue);
}
