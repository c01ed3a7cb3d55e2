#pragma once
// Firmware verification: the records it fills per slave, the process-wide
// switches, and the windows it drives. The windows (the progress window and
// the verification window of the firmware tools) live above this library: the
// program registers them at start-up through setFirmwareVerifyUi. Without a
// registration the verification runs headless: nothing is shown and the user
// never stops it.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "comm/xnr_files.h"

class COMHAND;
class XnrDataBase;

constexpr int FirmwareFileKinds = 10;
constexpr int FirmwareBlockKinds = 6;
constexpr int FirmwareTries = 3;
constexpr int FirmwareAttributeWords = 10;
constexpr int FirmwareReadTriesMax = 8;
constexpr uint32_t FirmwareBlocksUnread = 0x80000000u;

struct FirmwareFileRecord {
    char path[100] = {};
    int16_t result = 0;
};

struct FirmwareCheckResult {
    std::array<FirmwareAttributes, FirmwareBlockKinds> slaveBlocks{}; // kinds 0, 2, 1, 4, 3, 5
    std::array<FirmwareAttributes, FirmwareFileKinds> fileAttributes{};
    std::array<FirmwareFileRecord, FirmwareFileKinds> files{};
    int32_t bootFlag = 0;
    char notRespondText[200] = {};
    char errorText[200] = {};
    uint32_t firmwareVersion = 0;
    float verMdp = 0;
};

// The position of a program kind's block in slaveBlocks.
constexpr int firmwareBlockIndex(int kind) {
    constexpr int order[FirmwareBlockKinds] = {0, 2, 1, 4, 3, 5};
    return kind >= 0 && kind < FirmwareBlockKinds ? order[kind] : 0;
}
// The program kind each file kind is compared with.
constexpr std::array<int, FirmwareFileKinds> FirmwareFileProgramKind = {0, 2, 1, 1, 4, 4, 4, 4, 3, 5};

// The boot firmware base name of the slave's core type for load kind 0 or 2
// (no database: core type 0).
std::string bootFileBaseName(const XnrDataBase* db, int kind, int slave);
// The ten load files of the slave that the verification compares, by file
// kind (FirmwareFileProgramKind): boot program, FPGA boot image, main
// program and its variable file, controller program and its three tables,
// FPGA core and application images.
std::array<std::string, FirmwareFileKinds> firmwareFilePaths(const XnrDataBase& db, int slave);

// -1 when checksum, size or name differ, -2 when only the date or time
// differs, 0 when equal.
int compareFileAttributes(const FirmwareAttributes& a, const FirmwareAttributes& b);
// The attribute block as the slave keeps it: 10 32-bit words.
void unpackFirmwareAttributes(const uint32_t (&words)[FirmwareAttributeWords], FirmwareAttributes& out);

// Process-wide switches, both on at start: the progress window is shown, and
// the verification window opens when a slave asks for it. The firmware tools
// turn both off while they verify one slave themselves.
extern std::atomic<bool> firmwareVerifyProgressVisible;
extern std::atomic<bool> firmwareVerifyShowWindow;
// The verification runs only while this is set (it always is in the
// programs; tests of exact frame sequences clear it in their fixture).
extern std::atomic<bool> firmwareVerifyEnabled;

class FirmwareVerifyUi {
  public:
    virtual ~FirmwareVerifyUi() = default;
    // The progress window "Verify XNR data base" (class "bootdialog").
    virtual void openProgress(COMHAND& driver, bool visible) = 0;
    virtual void showSlave(int slave, int attempt) = 0;
    // True when the user asked to stop (Escape or the window's stop button).
    virtual bool checkAbort() = 0;
    virtual void closeProgress() = 0;
    // The verification window: open, or refresh, fill from the driver's
    // results and show.
    virtual bool verifyWindowOpen() const = 0;
    virtual void openVerifyWindow(COMHAND& driver) = 0;
};
// Null restores the headless default.
void setFirmwareVerifyUi(FirmwareVerifyUi* ui);
FirmwareVerifyUi& firmwareVerifyUi();
