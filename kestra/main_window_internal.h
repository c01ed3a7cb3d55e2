#pragma once
// What the main window's sources share of its commands: the ids of the menu
// and tool-bar commands, the menu helpers, the message pane's least height
// and the log tag. Only the main window's own sources include it.
#include "platform/gui/menu.h"

constexpr const char* MainWindowCommandsTag = "mainwin";

constexpr int MinCommandLineHeight = 100;

enum : unsigned {
    CmdComSetup = 40001,
    CmdComStatus = 40002,
    CmdReload = 40003,
    CmdWintvo = 40004,
    CmdShowCommandLine = 40005,
    CmdPlotViewer = 40006,
    CmdRecordTable = 40007,
    CmdVerifyDb = 40095,
    CmdVerifySystem = 2290,
    CmdBootMdp = 2264,
    CmdBootAltera = 2265,
    CmdAutoLoad = 40092,
    CmdBootKsl = 40093,
    CmdTonmap = 40008,
    CmdKeyboardMode = 40009,
    CmdKslLine = 40010,
    CmdResetController = 40011,
    CmdTogglePage = 40012,
    CmdEditor = 40013,
    CmdSaveCompare = 40022,
    CmdMessagesPopup = 40023,
    CmdSpeedometer = 40024,
    CmdStepGenerator = 40025,
    CmdStates = 40026,
    CmdTaskList = 40027,
    CmdWorkDirPopup = 40028,
    CmdDcbl = 40029,
    CmdEncoder = 40089,
    CmdHelp = 40094,
    CmdArrayMenu = 40096,
    CmdAxesMenu = 40097,
    CmdSaveParamFile = 2294,
    CmdLoadParamFile = 2295,
    CmdHistoryStart = 2124,
    CmdHistoryStop = 2125,
    CmdHistoryView = 2126,
    CmdKslLineMenu = 2127,
    CmdConnect = 2225,
    CmdDisconnect = 2226,
    CmdEthernetReconnect = 40091,
    CmdSpeedometerMenu = 2244,
    CmdStepGeneratorMenu = 2245,
    CmdPagePg = 2246,
    CmdPageVars = 2247,
    CmdScopeFloat = 2284,
    CmdEmergencyStop = 2285,
    CmdGlintor = 2286,
    CmdFreqAnal = 2304,
    CmdLoopConstruct = 2305,
    CmdPrecisionNormal = 2324,
    CmdPrecisionHigh = 2325,
    CmdMoveP2p = 2824,
    CmdMoveTable1 = 2834,
    CmdMoveTable8 = 2841,
    CmdSetAllFirst = 2874,
    CmdSetAllLast = 2878,
    CmdMoveHelp = 2894,
    CmdStatistics = 2224,
    CmdNetExplorer = 40090,
    CmdSerialPorts = 2227,
    CmdRegistryPath = 2287,
    CmdPortsDetails = 2316,
    CmdMenuBar = 2924,
    CmdToolBar = 2925,
    CmdStatusBar = 2926,
};

void checkMenu(plat::Menu* m, unsigned id, bool on) {
    if (m != nullptr) m->checkItem(id, on);
}
void enableMenu(plat::Menu* m, unsigned id, bool on) {
    if (m != nullptr) m->enableItem(id, on);
}
