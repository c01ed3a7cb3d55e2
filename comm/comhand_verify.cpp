// Firmware verification: every slave keeps, at the end of each program area
// of its flash, an attribute block describing the image loaded there; the PC
// keeps the load files, each ending in an attribute line. The verification
// reads both and compares them, so the user sees which slaves run other
// firmware or another controller program than the database describes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/comhand_internals.h"
#include "comm/firmware_verify.h"
#include "comm/load_kind_table.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "platform/sys/log.h"

namespace {

constexpr const char* ComhandVerifyTag = "verify";
constexpr int VersionOffsetExtended = 2; // "IPDATAADDR" + this on core types 19 and 20
constexpr int VersionOffset = 4;
// The order in which the blocks are read. firmwareBlockIndex places each result, so changing the
// order affects which read comes first and not where a block is stored.
constexpr int AttributeKindOrder[FirmwareBlockKinds] = {1, 4, 0, 2, 3, 5};

// Stands in while no user interface is registered: it shows nothing and never asks to abort, so
// verifyDb runs the same code with or without windows.
class HeadlessVerifyUi : public FirmwareVerifyUi {
  public:
    void openProgress(COMHAND&, bool) override {}
    void showSlave(int, int) override {}
    bool checkAbort() override { return false; }
    void closeProgress() override {}
    bool verifyWindowOpen() const override { return false; }
    void openVerifyWindow(COMHAND&) override {}
};

HeadlessVerifyUi headlessUi;

// Marks the verification as interactive (or not) while it runs.
struct VerifyInteractiveMark {
    std::atomic<bool>& flag;
    bool was;
    // exchange sets the new value and returns the old one in a single step. The destructor puts
    // the old one back, so an inner verification does not clear the mark of an outer one.
    VerifyInteractiveMark(std::atomic<bool>& f, bool on) : flag(f), was(f.exchange(on)) {}
    ~VerifyInteractiveMark() { flag.store(was); }
    // A copy would restore the flag a second time, possibly while the verification is still
    // running.
    VerifyInteractiveMark(const VerifyInteractiveMark&) = delete;
    VerifyInteractiveMark& operator=(const VerifyInteractiveMark&) = delete;
};
// Not owned. verifyDb keeps a reference for its whole run, so a registered object must outlive any
// verification that has fetched it.
std::atomic<FirmwareVerifyUi*> registeredUi{nullptr};

// Longer text is cut to fit and the field is always terminated: an 8-character field keeps 7
// characters of "0123456789".
template <size_t N> void copyText(char (&field)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

// Handed to openProgress, and it also decides whether a slave that does not respond brings up the
// result window.
std::atomic<bool> firmwareVerifyProgressVisible{true};
// Lets firmware differences, boot mode or a run that checked no slave open the result window.
std::atomic<bool> firmwareVerifyShowWindow{true};
// When false, verifyDb returns at once and the previous results stay in place.
std::atomic<bool> firmwareVerifyEnabled{true};

// Passing null brings the headless interface back.
void setFirmwareVerifyUi(FirmwareVerifyUi* ui) {
    registeredUi.store(ui);
}

FirmwareVerifyUi& firmwareVerifyUi() {
    FirmwareVerifyUi* ui = registeredUi.load();
    return ui != nullptr ? *ui : headlessUi;
}

// Tells apart a different image (-1) from the same image with another date or time (-2). The
// checksum, size and name are tested first, so -2 means those three agree.
int compareFileAttributes(const FirmwareAttributes& a, const FirmwareAttributes& b) {
    if (a.checksum != b.checksum || a.size != b.size || std::strncmp(a.name, b.name, sizeof a.name) != 0)
        return -1;
    if (a.second != b.second || a.minute != b.minute || a.hour != b.hour || a.day != b.day ||
        a.month != b.month || a.year != b.year)
        return -2;
    return 0;
}

void unpackFirmwareAttributes(const uint32_t (&w)[FirmwareAttributeWords], FirmwareAttributes& out) {
    out = FirmwareAttributes{};
    out.checksum = w[0];
    out.size = w[1];
    // Each of words 2 to 4 packs two 16-bit fields, the lower half first: 0x001E000F gives second
    // 15 and minute 30. Word 5 is not used.
    out.second = static_cast<int16_t>(w[2] & 0xFFFF);
    out.minute = static_cast<int16_t>(w[2] >> 16);
    out.hour = static_cast<int16_t>(w[3] & 0xFFFF);
    out.day = static_cast<int16_t>(w[3] >> 16);
    out.month = static_cast<int16_t>(w[4] & 0xFFFF);
    out.year = static_cast<int16_t>(w[4] >> 16);
    // Words 6-9: the first 16 characters of the name, first in the lowest
    // byte; the 16th is always the end.
    for (int i = 0; i < 16; ++i)
        out.name[i] = static_cast<char>(w[6 + i / 4] >> (8 * (i % 4)) & 0xFF);
    out.name[15] = 0;
}

// ---- boot file names ----------------------------------------------------------------------------

std::string bootFileBaseName(const XnrDataBase* db, int kind, int slave) {
    // Without a database or with a slave out of range, core type 0 is used and no system variable
    // counts as defined, so a name still comes out.
    const bool known = db != nullptr && slave >= 0 && slave < ComSlaveCount;
    const int coreType = known ? db->slaves[slave].coreType : 0;
    const LoadKindRow* row = loadKindRow(coreType, kind);
    // A kind with no row for this core type gets selector 0 and so falls to BootTableA.
    const int selector = row != nullptr ? row->bootFileClass : 0;
    int table = BootTableA;
    if (selector == 2) {
        table = BootTableB;
    } else if (selector == 3) {
        // True only when the variable is a known system variable and this slave has an address for
        // it.
        auto defines = [&](std::string_view variable) {
            const int index = systemVarIndex(std::string(variable).c_str());
            return known && index >= 0 && db->sysVars[slave][index].address != XnrUndefinedAddress;
        };
        // The choice between H and G is only the default. The first entry of BootTableChoices
        // whose variable is defined replaces it, so the order of that list is its priority.
        table = defines(BootTableHVariable) ? BootTableH : BootTableG;
        for (const BootTableChoice& c : BootTableChoices)
            if (defines(c.variable)) {
                table = c.table;
                break;
            }
    }
    // Keeps a core type beyond the table on its last row instead of indexing past the end.
    const int row0 = std::clamp(coreType, 0, LoadKindCoreTypes - 1);
    return std::string(BootNameTables[static_cast<size_t>(table)][static_cast<size_t>(row0)]);
}

// The positions in the result are fixed: checkSlaveFirmware pairs entry k with
// FirmwareFileProgramKind[k]. The function reads the database without locking, so the caller holds
// dbMutex_, and the slave number must be valid.
std::array<std::string, FirmwareFileKinds> firmwareFilePaths(const XnrDataBase& db, int slave) {
    const std::string boot = bootFileBaseName(&db, LoadKindBdp, slave);
    const std::string bootImage = bootFileBaseName(&db, LoadKindAlBoot, slave);
    const std::string& root = db.rootDir();
    const std::string name = db.slaves[slave].name;
    const int coreType = db.slaves[slave].coreType;
    std::array<std::string, FirmwareFileKinds> paths;
    // No separator is put after the root, so rootDir has to end with one: with root "r/" and boot
    // name "b" this gives "r/b/b.edb".
    paths[0] = root + boot + "/" + boot + ".edb";
    paths[1] = root + boot + "/" + bootImage + ".etf";
    paths[2] = root + name + "/" + name + ".edb";
    paths[3] = root + name + "/" + name + ".vrs";
    db.slaveProgFile(slave, "txt", paths[4]);
    db.userFilePath(slave, "vrs", paths[5]);
    db.userFilePath(slave, "lbl", paths[6]);
    db.userFilePath(slave, "msg", paths[7]);
    paths[8] = root + name + "/" + name + std::string(loadKindRow(coreType, LoadKindAlCore)->suffix) + ".etf";
    paths[9] = root + name + "/" + name + std::string(loadKindRow(coreType, LoadKindAlAppl)->suffix) + ".etf";
    return paths;
}

void COMHAND::bootFileBaseName(int kind, std::string& name, int slave) const {
    std::lock_guard d(dbMutex_);
    name = ::bootFileBaseName(db_.get(), kind, slave);
}

// ---- one slave ----------------------------------------------------------------------------------

int COMHAND::readFirmwareAttributes(int slave, int kind, FirmwareAttributes& block, int32_t& bootFlag) {
    // Returns 1 when the block was read or does not apply to this slave, and 0 when it could not
    // be read. The name is emptied first, so a block without an image shows no old name.
    block.name[0] = 0;
    uint32_t end = 0;
    bool needsMissing = false;
    bool rawOrder = false;
    {
        std::lock_guard d(dbMutex_);
        if (!db_ || slave < 0 || slave >= ComSlaveCount) return 0;
        end = db_->flashRegion(slave, kind);
        if (end != 0) {
            if (kind == LoadKindAlAppl && db_->applFirmware[slave] == 0) needsMissing = true;
            int k = 0, access = 0;
            // A nonzero access class for the block's address means its words need reordering
            // before they can be unpacked.
            db_->classifyAddress(end, k, access, slave);
            rawOrder = access != 0;
        }
    }
    // No flash region for this kind is a normal case: the block is cleared and reported as done.
    if (end == 0) {
        block = FirmwareAttributes{};
        return 1;
    }
    if (kind == LoadKindKsl && !slaveHasTaskVars(slave)) needsMissing = true;
    if (needsMissing) return 1;
    // This read gives up sooner than other requests: a slave that cannot
    // answer holds up the whole verification.
    const int tries =
        std::min(FirmwareReadTriesMax, std::max(1, static_cast<int>(setupField(&ComSetupRecord::tryAgain))));
    uint32_t words[FirmwareAttributeWords] = {};
    uint8_t statusByte = 0;
    int rc = transferBlock(slave, words, end, FirmwareAttributeWords, 0, true, &statusByte, nullptr, tries);
    // A slave that does not support the direct read is asked for the blocks through SysStorever,
    // where they lie one after another by kind: kind 2 starts two block lengths in.
    if (rc == ComNoSupport) {
        int32_t storever = 0;
        if (predefinedAddress(slave, SysStorever, storever) != 0) return 0;
        const uint32_t at = static_cast<uint32_t>(storever + FirmwareAttributeWords * kind);
        {
            std::lock_guard d(dbMutex_);
            int k = 0, access = 0;
            // The fallback reads from another address, so the word order found for the flash
            // address no longer applies.
            if (db_) db_->classifyAddress(at, k, access, slave);
            rawOrder = access != 0;
        }
        rc = transferBlock(slave, words, at, FirmwareAttributeWords, 0, true, &statusByte, nullptr, tries);
    }
    // Set before the result is tested, so an answer that reports boot mode counts even if the
    // transfer failed. The flag is only ever set here, never cleared.
    if ((statusByte & AnswerBootModeBit) != 0) bootFlag = 1;
    if (rc != 0) return 0;
    // Must come before unpacking, which relies on the lowest byte of a name word being its first
    // character.
    if (rawOrder)
        for (uint32_t& w : words) {
            uint8_t b[4];
            std::memcpy(b, &w, 4);
            w = getFrameWord32(b);
        }
    unpackFirmwareAttributes(words, block);
    return 1;
}

// Returns 0 when all compared files match, -3 when at least one is unreadable or differs, -1 when
// a block could not be read from the slave, and 3 when the slave or the database is not there.
int COMHAND::checkSlaveFirmware(int slave, FirmwareAttributes* blocks, FirmwareAttributes* fileAttributes,
                                FirmwareFileRecord* files) {
    if (!slaveDefined(slave)) return 3;
    in_->firmwareResultMask[slave].store(0);
    int32_t bootFlag = 0;
    for (int kind : AttributeKindOrder) {
        if (readFirmwareAttributes(slave, kind, blocks[firmwareBlockIndex(kind)], bootFlag) == 0) {
            // One unreadable block ends the check: the mask gets a value of its own and no file is
            // looked at.
            in_->firmwareResultMask[slave].store(FirmwareBlocksUnread);
            return -1;
        }
    }
    std::array<std::string, FirmwareFileKinds> paths;
    int coreType = 0, applFirmware = 0;
    {
        std::lock_guard d(dbMutex_);
        if (!db_) return 3;
        // Paths and values are copied under the lock, so the files below are read without holding
        // up other users of the database.
        paths = firmwareFilePaths(*db_, slave);
        coreType = db_->slaves[slave].coreType;
        applFirmware = db_->applFirmware[slave];
    }
    const int taskVars = slaveHasTaskVars(slave) ? 1 : 0;
    uint32_t fileMask = 0;
    uint32_t resultMask = 0;
    int result = 0;
    for (int k = 0; k < FirmwareFileKinds; ++k) {
        const int p = FirmwareFileProgramKind[static_cast<size_t>(k)];
        copyText(files[k].path, paths[static_cast<size_t>(k)]);
        // The program area does not exist on this core type, so its file is cleared and counts as
        // neither missing nor different.
        if (loadKindRow(coreType, p)->start == 0) {
            fileAttributes[k] = FirmwareAttributes{};
            files[k].result = 0;
            continue;
        }
        const int r = readFirmwareFileAttributes(paths[static_cast<size_t>(k)], fileAttributes[k],
                                                 applFirmware, taskVars, p);
        // Result 10 leaves the file out of the comparison and both masks.
        if (r == 10) continue;
        files[k].result = static_cast<int16_t>(r);
        if (r < 0) {
            fileMask |= 1u << k;
            // Each file has one bit in fileMask and two in resultMask, the lower for an unreadable
            // file and the upper for a difference. File 3 sets 0x08 in the first, and 0x40 or 0x80
            // in the second.
            resultMask |= 1u << (2 * k);
            result = -3;
        } else if (compareFileAttributes(blocks[firmwareBlockIndex(p)], fileAttributes[k]) != 0) {
            fileMask |= 1u << k;
            resultMask |= 1u << (2 * k + 1);
            result = -3;
        }
    }
    // Stored only once the loop is through, so readers do not see masks built from half the files.
    in_->firmwareFileMask[slave].store(fileMask);
    in_->firmwareResultMask[slave].store(resultMask);
    return result;
}

// ---- the network --------------------------------------------------------------------------------

void COMHAND::verifyDb(int first, int last, bool interactive) {
    if (!firmwareVerifyEnabled.load()) return;
    // A negative `first` is moved up to 0, but `last` must be a real slave number. With `first`
    // above `last` the loop checks nothing.
    if (first > 31 || last < 0 || last > 31) return;
    first = std::max(first, 0);
    FirmwareVerifyUi& ui = firmwareVerifyUi();
    // The mark lasts until the function returns, so it is still set while openVerifyWindow runs.
    const VerifyInteractiveMark interactiveMark(in_->verifyInteractive, interactive);
    // Saved here and put back after the loop, so slaves that stay silent during the verification
    // do not raise the no-answer count.
    const uint32_t noAnswer = in_->statusCounts[StatNoAnswer].load();
    if (!interactive) in_->statusCounts[StatVerifyErrors].store(0);
    postStatus(MsgStatusKind, StatVerifyErrors);
    ui.openProgress(*this, firmwareVerifyProgressVisible.load());
    // Results are gathered aside and swapped in under verifyMutex at the end, so firmwareResult
    // gives the old set until then. The new set starts zeroed, so slaves outside the range read as
    // empty afterwards.
    auto results = std::make_unique<std::array<FirmwareCheckResult, ComSlaveCount>>();
    const bool showWindow = firmwareVerifyShowWindow.load();
    bool wantWindow = false;
    int checked = 0;
    bool stopped = false;
    for (int slave = first; slave <= last && !stopped; ++slave) {
        FirmwareCheckResult& res = (*results)[static_cast<size_t>(slave)];
        const int r = verifySlaveTries(slave, res, ui, showWindow, wantWindow, stopped);
        // Neither an aborted slave nor an undefined one adds to `checked`.
        if (stopped || r == 3) continue;
        if (r == -1) {
            if (!interactive) countStatus(StatVerifyErrors);
            std::string name;
            slaveName(slave, name);
            copyText(res.errorText, comErrorText(latchedError(slave), "", slave, this));
            char text[sizeof res.notRespondText];
            std::snprintf(text, sizeof text, "Slave  %d ( %s )  not respond", slave, name.c_str());
            copyText(res.notRespondText, text);
            logInfo(ComhandVerifyTag, "%s: %s", text, res.errorText);
            if (firmwareVerifyProgressVisible.load()) wantWindow = true;
        } else if (r == -3 || interactive) {
            if (r == -3) logInfo(ComhandVerifyTag, "slave %d: the database differs from its firmware", slave);
            if (!interactive) countStatus(StatVerifyErrors);
            if (showWindow) wantWindow = true;
        }
        ++checked;
        postStatus(MsgStatusKind, StatVerifyErrors);
    }
    {
        std::lock_guard v(in_->verifyMutex);
        in_->firmware = std::move(results);
    }
    in_->statusCounts[StatNoAnswer].store(noAnswer);
    postStatus(MsgStatusKind, StatNoAnswer);
    ui.closeProgress();
    // The window opens when something asked for it, when it is open already, or when windows are
    // allowed and no slave was checked. With four matching slaves in a background run and the
    // window closed, nothing appears.
    const bool quiet = (!showWindow || checked > 0) && !wantWindow && !ui.verifyWindowOpen();
    if (!quiet) openVerifyWindow();
    logInfo(ComhandVerifyTag, "slaves %d-%d verified, %d checked", first, last, checked);
}

// Repeats the check only while the blocks cannot be read (-1); any other outcome ends it. An abort
// is looked for before each attempt and reported through `stopped`, in which case the return value
// is not used.
int COMHAND::verifySlaveTries(int slave, FirmwareCheckResult& res, FirmwareVerifyUi& ui, bool showWindow,
                              bool& wantWindow, bool& stopped) {
    int r = -1;
    for (int attempt = 1; attempt <= FirmwareTries; ++attempt) {
        ui.showSlave(slave, attempt);
        if (ui.checkAbort()) {
            stopped = true;
            break;
        }
        r = checkSlaveFirmware(slave, res.slaveBlocks.data(), res.fileAttributes.data(), res.files.data());
        if (r == 3) break;
        // The versions are asked for only after the slave's blocks came through, which spares
        // further waits on a silent slave.
        if (r != -1) readSlaveVersions(slave, res);
        bool latched;
        {
            std::lock_guard q(queueMutex_);
            latched = in_->bootLatched[slave];
        }
        if (latched && showWindow) {
            wantWindow = true;
            logInfo(ComhandVerifyTag, "slave %d: in boot mode", slave);
        }
        // Set on failed attempts as well, so a slave that gives no attributes can still be shown
        // as being in boot mode.
        res.bootFlag = latched ? 1 : 0;
        if (r != -1) break;
    }
    return r;
}

void COMHAND::readSlaveVersions(int slave, FirmwareCheckResult& res) {
    int32_t ip = 0;
    if (predefinedAddress(slave, SysIpDataAddr, ip) == 0) {
        const int offset =
            isExtendedAddressedCore(slaveCoreType(slave)) ? VersionOffsetExtended : VersionOffset;
        uint32_t e[2] = {};
        // The version is put together from three bytes and shifted down to five hex digits. With
        // e[0] = 0x12000000 and e[1] = 0x5634 the parts form 0x12345600, and the result is
        // 0x12345. A failed transfer leaves the field as it was.
        if (transferBlock(slave, e, static_cast<uint32_t>(ip + offset), 2, 0, true) == 0)
            res.firmwareVersion =
                ((e[0] & 0xFF000000u) | (e[1] & 0xFF) << 16 | (e[1] >> 8 & 0xFF) << 8) >> 12;
    }
    uint32_t raw = 0;
    uint8_t status = 0;
    // A value read in boot mode is not taken. Otherwise the raw bits are copied without any
    // numeric conversion.
    if (readVarByIndex(slave, SysVerMdp, 0, raw, &status) == 0 && (status & AnswerBootModeBit) == 0)
        std::memcpy(&res.verMdp, &raw, sizeof raw);
}

void COMHAND::openVerifyWindow() {
    firmwareVerifyUi().openVerifyWindow(*this);
}

void COMHAND::verifyAll() {
    verifyDb(0, 31, false);
}

// Returns a copy made under the lock, so it stays valid when a later verification replaces the
// set. Before the first verification, or for a slave out of range, the result is empty.
FirmwareCheckResult COMHAND::firmwareResult(int slave) const {
    std::lock_guard v(in_->verifyMutex);
    if (!in_->firmware || slave < 0 || slave >= ComSlaveCount) return {};
    return (*in_->firmware)[static_cast<size_t>(slave)];
}

// 0 stands for no findings, but also for a slave out of range or not yet checked; a slave whose
// blocks could not be read gives FirmwareBlocksUnread.
uint32_t COMHAND::firmwareResultMask(int slave) const {
    return slave >= 0 && slave < ComSlaveCount ? in_->firmwareResultMask[slave].load() : 0;
}

uint32_t COMHAND::firmwareFileMask(int slave) const {
    return slave >= 0 && slave < ComSlaveCount ? in_->firmwareFileMask[slave].load() : 0;
}

bool COMHAND::verifyingInteractively() const {
    return in_->verifyInteractive.load();
}
