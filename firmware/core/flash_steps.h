#pragma once
// The work of the loader windows that talks to a slave's boot firmware:
// switching between boot and normal mode, clearing flash pages, writing words,
// letting the boot firmware check its checksum, the protection commands, and
// the load and compare of a load image. Headless: what the steps show and ask,
// their message pump (with the Esc check) and their clock are the host's, so
// the window supplies them and tests run the limits on a fake clock.
//
// GUI thread only (the host's pump dispatches that thread's messages).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/xnr_files.h"
#include "firmware/core/hex_word_image.h"

class COMHAND;
struct LoadKindRow;

// Colours of the message lines (Windows colour values: red in the low byte).
constexpr uint32_t FlashRed = 0x0000FF;
constexpr uint32_t FlashDarkBlue = 0x640000;
constexpr uint32_t FlashBootWait = 0x006464;
constexpr uint32_t FlashGreen = 0x008000;
constexpr uint32_t FlashGreyBlue = 0x644646;
constexpr uint32_t FlashProgressWrite = 0xFA0000;
constexpr uint32_t FlashProgressCompare = 0x00C800;
constexpr uint32_t FlashBusyA = 0x9B0000;
constexpr uint32_t FlashBusyB = 0x9B00FF;

// Mode states of a loader window.
enum FlashModeState : int {
    FlashModeUnknown = 8,
    FlashModeError = 1,
    FlashModeNormal = 2,
    FlashModeBoot = 4
};

// Results of the word-by-word compare.
enum FlashCompareResult : int {
    CompareOk = 0,
    CompareFileError = 1,
    CompareUserStop = 2,
    CompareComError = 3,
    CompareMismatch = 4,
};

enum class FlashQuestion {
    OkCancel,       // OK is the default
    OkCancelNo,     // Cancel is the default
    YesNoNo,        // No is the default
    ConfirmTopmost, // OK and Cancel, question icon, topmost
};

// The setting that holds the page-clear value of the boot firmware in use
// (hexadecimal). It has no default: a wrong value must never reach a
// controller, so the clear refuses while it is unset.
constexpr const char* FlashClearValueSetting = "FLASH_CLEAR_VALUE";
// The value from the setting; none when unset or not a number.
std::optional<uint32_t> flashClearValueSetting();

class FlashHost {
  public:
    virtual ~FlashHost() = default;
    // Column 0 moves the current message row on.
    virtual void printLine(const std::string& text, uint32_t colour, int column) = 0;
    // Steps the current row back one (when it is not the first).
    virtual void stepBackRow() = 0;
    virtual void clearMessages() = 0;
    // The busy text of a page clear; empty erases it.
    virtual void showBusy(const std::string& text, uint32_t colour) = 0;
    virtual void showProgress(int range, int step, uint32_t colour) = 0;
    virtual void stepProgress(int position) = 0;
    virtual void hideProgress() = 0;
    // Dispatches the window's waiting messages; true when Esc was pressed.
    virtual bool pumpMessages() = 0;
    // Lets a waiting paint message through.
    virtual void letPaintThrough() = 0;
    virtual void sleepMs(long ms) = 0;
    virtual int64_t nowMs() = 0;
    // The window's mode state (FlashModeState), as the scan answers set it.
    virtual int modeState() = 0;
    virtual void clearModePending() = 0;
    virtual void setOperationRunning(bool on) = 0;
    virtual void enableButtons(bool on) = 0;
    virtual void updateControls() = 0;
    // True for OK or Yes.
    virtual bool ask(const std::string& text, const std::string& title, FlashQuestion kind) = 0;
    virtual void beep() = 0;
    // The file was taken for a load or compare: into the recent-file list.
    virtual void fileUsed() = 0;
    // The window's caret is hidden while a load runs (a window without one
    // ignores these).
    virtual void hideCaret() {}
    virtual void showCaret() {}
};

class FlashSteps {
  public:
    FlashSteps(COMHAND& driver, FlashHost& host);

    void setSlave(int slave) { slave_ = slave; }
    int slave() const { return slave_; }
    int coreType() const;
    // The page-clear value; none refuses every clear (and every load).
    void setClearValue(std::optional<uint32_t> value) { clearValue_ = value; }
    // "Compare mode": a good load is compared word by word afterwards.
    void setCompareAfterLoad(bool on) { compareAfterLoad_ = on; }

    // ---- mode switching ------------------------------------------------------------------
    void resetToBoot();
    // Resets into boot mode and waits (at most 4999 turns of 1 ms) until the
    // mode state is boot mode or the user presses Esc.
    void goToBootMode();
    void goToNormalMode();

    // ---- flash writing -------------------------------------------------------------------
    // 0, or 1 after a red line.
    int clearPage(int spinnerIndex, uint32_t address, const std::string& label);
    // 0, -1 for a first section outside the kind's pages, or the failing code.
    int writePages(uint32_t start, const uint16_t* words, uint32_t count, bool byteMode, bool clearFirst,
                   int pageCount, const std::string& label);
    int writeAttributes(uint32_t address, const FirmwareAttributes& attributes);
    // 1 when the boot firmware's sum equals the file's and it saw no write
    // errors, else 0 (reported).
    int verifyByChecksum(int kind, uint32_t fileChecksum, uint32_t size);
    int blockSize() const { return blockSize_; }

    // ---- protection ----------------------------------------------------------------------
    bool hasFlashCommand() const;
    int checkProtectionSupport(std::string* text, const std::string& prefix, bool testEthercat);
    int checkProtectError(std::string* text, const std::string& what);
    int readFlashId(uint32_t& deviceId, uint32_t& manufacturerId, std::string* text);
    int readProtectionTable(uint32_t* buffer, int count, std::string* text);
    int protectPage(uint32_t address, std::string* text);
    int unprotectPage(std::string* text);
    int unprotectTemporary(std::string* text);
    int removeTemporaryUnprotect(std::string* text);

    // ---- load images ---------------------------------------------------------------------
    // Reads `path` (its extension checked against `extension` unless empty).
    // The attribute reader's result, or a LoadFileError (the message area
    // cleared; a mismatch prints the sum and size lines).
    int readImageFile(const std::string& path, const std::string& extension, bool readWords,
                      uint32_t maxWords);
    const HexWordImage& image() const { return image_; }
    // 1 loaded and verified; 0 refused or failed (a red line says why); -1
    // the user declined a question.
    int loadFile(int kind, const std::string& path, const std::string& extension, bool confirm,
                 bool suspendTraffic);
    int compareKind(int kind, const std::string& path, const std::string& extension, bool codeOnly,
                    bool checkSize);
    int compareFileWithFlash(const std::string& path, const std::string& extension, uint32_t start,
                             uint32_t maxWords, const std::string& label, const std::string& kindName,
                             bool byteMode, bool codeOnly, bool checkSize);
    int compareResult() const { return compareResult_; }
    // The file's attributes beside the slave's for `kind`: rows "Csum:",
    // "Size:", "Name:", "Date:", "Time:" with the slave's value in column 1
    // and the file's in column 2 (red where they differ or could not be read).
    void showFileAttributes(int kind, const std::string& path, const std::string& extension);
    // 0 fits; 1, 2, 4, 5 a refusal, 3 unknown, -1 communication (text set).
    int checkCoreType(int& firmwareCoreType, std::string& text);
    // 0 may load, -1 refused (text set).
    int checkFirmName(std::string& text);
    // `count` 32-bit values from the slave's flash (low 16-bit word of the
    // address first); 0 or a communication code.
    int readFlash(uint32_t address, uint32_t* values, int count, uint8_t* status = nullptr);

  private:
    void print(const std::string& text, uint32_t colour) { host_.printLine(text, colour, 0); }
    std::string comText(int code, const char* name) const;
    bool linkIsEthernet() const;
    std::string slaveName() const;
    int32_t predefined(int index) const;
    int readBootStatus(uint8_t& status);
    int pollCheck();
    int verifyFail(int code, const char* name);
    bool nameMatchesBootFile(int kind, const std::string& name, std::string& expected) const;
    int selectClearPage(uint32_t page);
    bool clearKeepsPolling(int core) const;
    int waitForClear(const std::string& busy, int core, const std::string& label);
    void chooseBlockSize(int core);
    int clearPagesFor(uint32_t start, uint32_t pageSize, int pageCount, int core, const std::string& label);
    int writeSections(const std::vector<ImageSection>& sections, const uint16_t* words, bool byteMode);
    int readCheckSum(uint32_t& sum);
    int sumSections(uint32_t& flashSum, const char*& failed);
    int sumWhole(int kind, uint32_t size, uint32_t& flashSum, const char*& failed);
    int limitToCodeSize(uint32_t start, const std::string& kindName, uint32_t& size, bool& limited);
    int compareSection(const ImageSection& s, uint32_t size, uint32_t& position, bool byteMode, bool twice);
    int compareBytes(uint32_t address, uint32_t position, std::vector<uint32_t>& values, int n);
    int compareWords(uint32_t address, uint32_t position, std::vector<uint32_t>& values, int n, bool twice);
    int compareStoredSize(uint32_t start, uint32_t maxWords, bool twice);
    struct LoadPlan;
    bool loadRefused(int kind, const LoadKindRow* row, std::string& text);
    bool loadDeclined(const LoadKindRow& row, const std::string& name, const std::string& slave,
                      const std::string& extension);
    int loadImage(const LoadPlan& plan, const FirmwareAttributes& attributes, const std::string& path,
                  const std::string& extension, bool suspendTraffic);

    COMHAND& driver_;
    FlashHost& host_;
    int slave_ = 0;
    std::optional<uint32_t> clearValue_;
    bool compareAfterLoad_ = false;
    int blockSize_ = 6;
    int compareResult_ = CompareOk;
    HexWordImage image_;
};
