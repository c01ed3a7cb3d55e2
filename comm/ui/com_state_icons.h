#pragma once
// The small pictures and header lines of the driver's windows: the 16 x 16
// cells of the connection-state strip (cells 0-5 the six port types, the
// modes by number, 9 the remote relay), the connection line after its cell,
// and the name of the port the last answer came through in its colour.
// GUI thread.
#include "comm/comhand.h"
#include "platform/gui/dc.h"

constexpr int ComStateCellSize = 16;
constexpr int ComStateCellRemote = 9;

// Draws cell `cell` of the connection-state strip with its top-left at (x, y).
void comDrawStateCell(plat::Dc& dc, int cell, int x, int y);
// The connection text at x + 20, the cell of the link's mode (9 for the
// remote relay) at (x, y - 2).
void comDrawConnectionState(const COMHAND& driver, plat::Dc& dc, int x, int y);
// The port of the last answer's slave byte in its colour at (x, y); nothing
// while no answer came.
void comDrawLastPort(const COMHAND& driver, plat::Dc& dc, int x, int y);
