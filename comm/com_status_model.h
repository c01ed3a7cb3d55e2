#pragma once
// What the communication status window shows, without the window: its rows
// and their labels for each kind of link, where a status kind's counter is
// drawn and in which colour, the texts of the settings rows, and the
// once-flags that keep worker threads from flooding the window with posts.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"

constexpr int ComStatusCounterRows = 20;
constexpr int ComStatusLabelCount = 23; // the counter rows, then three settings rows
constexpr int ComStatusOnceFlags = 45;  // once-flags of message 2024
constexpr int ComStatusValueX = 112;
constexpr int ComStatusLabelX = 16;
constexpr int ComStatusFirstCounterY = 153;
constexpr int ComStatusRowStep = 12;
constexpr int ComStatusDbErrorsY = 414;
constexpr int ComStatusVerErrorsY = 426;
constexpr int ComStatusPipeY = 445;

// Colours as 0x00BBGGRR.
constexpr uint32_t comStatusRgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16;
}
constexpr uint32_t ComStatusGrey = comStatusRgb(0x60, 0x60, 0x60);
constexpr uint32_t ComStatusDarkBlue = comStatusRgb(0, 0, 0x9B);
constexpr uint32_t ComStatusRed = comStatusRgb(0xFF, 0, 0);
constexpr uint32_t ComStatusOrange = comStatusRgb(0xB9, 0x73, 0);
constexpr uint32_t ComStatusBrightBlue = comStatusRgb(0, 0, 0xFF);
constexpr uint32_t ComStatusRemoteGrey = comStatusRgb(0x80, 0x80, 0x80);
constexpr uint32_t ComStatusQueueBlue = comStatusRgb(0, 0, 0xC8);
constexpr uint32_t ComStatusBlack = 0;
// The logger colours: a ring without file, a ring writing its file, no ring.
constexpr uint32_t ComStatusLoggerRed = comStatusRgb(0xFF, 0xD7, 0xD2);
constexpr uint32_t ComStatusLoggerGreen = comStatusRgb(0xD2, 0xFF, 0xE6);
constexpr uint32_t ComStatusLoggerGrey = comStatusRgb(0xE6, 0xE6, 0xE6);
// The logger count: the ring dropped records, or not.
constexpr uint32_t ComStatusOlive = comStatusRgb(0x78, 0x6E, 0);
constexpr uint32_t ComStatusDarkGreen = comStatusRgb(0, 0x69, 0);

enum class ComStatusLabelSet { Serial, Can, EtherCat, Ethernet };

// CAN in mode 2, Ethernet in mode 3 and whenever a remote relay is open,
// EtherCAT in mode 4, serial otherwise (RS485, RS232, USB).
ComStatusLabelSet comStatusLabelSet(int32_t mode, bool remoteRelay);
// The 23 labels of a set: 20 counter rows from y 153, then the labels of the
// rows "RS232 Port id:", "Baud Rate:" and "Parity:".
const std::array<const char*, ComStatusLabelCount>& comStatusLabels(ComStatusLabelSet set);

// One fixed row (label, y, colour).
struct ComStatusRow {
    const char* label;
    int y;
    uint32_t colour;
};
// The 17 fixed rows from "Communication setting" to "PIPE Level:".
const std::vector<ComStatusRow>& comStatusFixedRows();
// The settings rows' y, by their serial label ("Mode:", "RS232 Port id:", ...).
int comStatusSettingsRowY(const char* serialLabel);

// Where status kind k's counter is drawn: its y, or -1 for a kind without a row.
int comStatusCounterY(int kind);
// The counter row (0-19) of kind k, or -1 (kinds 4 and 5 have environment rows).
int comStatusCounterRow(int kind);
// The kind counted in counter row r (0-19).
int comStatusRowKind(int row);

// How a counter value is drawn: not at all (a 0 in a "---" row), or in a colour.
struct ComCounterLook {
    bool drawn = true;
    uint32_t colour = ComStatusDarkBlue;
};
// `label` is the label of the counter's row in the current set. Red when not
// 0, but lost messages and lost pushes (20, 21) orange, and write time-outs
// (22) orange in modes 3 and 4 and with the remote relay.
ComCounterLook comStatusCounterLook(int kind, uint32_t value, int32_t mode, bool remoteRelay,
                                    const char* label);

// What the settings rows depend on besides the record.
struct ComStatusFacts {
    bool portOpen = false;
    bool commOn = false;
    bool remoteRelay = false;
    bool writeThread = false;
};
// One value text at x 112 on a settings row.
struct ComStatusText {
    int y;
    std::string text;
    uint32_t colour;
};
std::vector<ComStatusText> comStatusSettingsTexts(const ComSetupRecord& r, const ComStatusFacts& facts);

// The once-flags of the status window's posts from other threads: one per
// status kind (2024), one for the queue levels (2025), one for the settings
// (2026). A thread posts only when it set the flag; the window clears it when
// it handles the message, and the poster when the post failed. Any thread.
class ComStatusPostGate {
  public:
    // True when the caller is to post (message, parameter) now.
    bool claim(uint32_t message, intptr_t parameter);
    void release(uint32_t message, intptr_t parameter);
    void clearAll();

  private:
    std::atomic<bool>* flagOf(uint32_t message, intptr_t parameter);
    std::array<std::atomic<bool>, ComStatusOnceFlags> kinds_{};
    std::atomic<bool> queue_{false};
    std::atomic<bool> settings_{false};
};
