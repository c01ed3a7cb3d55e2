#pragma once
// The placement record at the start of every window state file and the rule
// for using a saved one, free of windows.
//
// The record is 44 bytes, little-endian: length (always 44), flags, show
// command, minimised position (x, y), maximised position (x, y), normal
// rectangle (left, top, right, bottom), all 32-bit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gui/gui_types.h"

constexpr size_t PlacementRecordSize = 44;

void encodePlacementRecord(const plat::WindowPlacement& wp, uint8_t (&out)[PlacementRecordSize]);
plat::WindowPlacement decodePlacementRecord(const uint8_t (&in)[PlacementRecordSize]);

// The screen a saved placement is restored on, -1 when it is not used: its
// normal rectangle must have a positive size, no side longer than twice the
// extent of all screens together (a file can hold any numbers, and the window
// keeps a picture of its whole size), and some screen must show part of it.
int placementScreen(const plat::WindowPlacement& wp, std::span<const plat::Rect> screens);
