#pragma once
// Rows of an axis's name tables that the main window reads, writes and runs,
// beyond the ones its widgets share (widget_axis.h): the variable rows, the
// function rows and the state-bit rows. One list, so the panel, the selection
// and the commands cannot disagree on a number.
#include "mainwin/ui/widget_axis.h"

enum AxisVarRow : int {
    RowAccP = 1,
    RowDccP = 2,
    RowDccKillP = 3,
    RowSw1Pos = 4,
    RowSw2Pos = 5,
    RowNewSmFac = 6,
    RowVelFf = 16,
    RowSofFr = 35,
    RowIFlag = 43,
    RowDel = 44,
    RowP2pSt = 45,
    RowStartPos = 76,
    RowEndPos = 77,
    RowRefPosK = 118,
    RowTarget = 129,
    RowP2pDel = 132,
    RowP2pPos1 = 133,
    RowP2pPos2 = 134,
    RowVelFb = 142,
    RowJerk = 152,
    RowSofDotFr = 170,
    RowCntPerUnit = 217,
    RowRotaryType = 227,
    RowPitchScrew = 228,
    RowAspiBit = 451,
};

enum AxisFuncRow : int { FuncP2p = 3, FuncInitExec = 4, FuncExeEn = 5, FuncExeDis = 6, FuncMoveExe = 7 };

enum MainStateRow : int { StateRowRun = 0 };
