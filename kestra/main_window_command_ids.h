#pragma once
// The main window's command ids and the row type of its command table.
//
// Every command the main window takes (menu bar, tool bar, the menus of the
// right button, the panel's own buttons) has its id here and nowhere else as
// a number; main_window_command_table.cpp holds one row per command with its
// menu text, tool-bar picture, tool tip and handler, and the menus, the tool
// bar and the dispatch are built from those rows. The values are fixed: saved
// tool-bar flags, other windows and scripts send them. Two commands share
// 2324 on purpose ("Normal" precision and the never-enabled "Axis
// configuration...").

class mywindow;

enum MainCommand : unsigned {
    CmdComSetup = 40001,
    CmdComStatus = 40002,
    CmdReload = 40003,
    CmdWintvo = 40004,
    CmdShowCommandLine = 40005,
    CmdPlotViewer = 40006,
    CmdRecordTable = 40007,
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
    CmdNetExplorer = 40090,
    CmdEthernetReconnect = 40091,
    CmdAutoLoad = 40092,
    CmdBootKsl = 40093,
    CmdHelp = 40094,
    CmdVerifyDb = 40095,
    CmdArrayMenu = 40096,
    CmdAxesMenu = 40097,
    // The State window's slave menu: first + slave.
    CmdStateWindowSlaveFirst = 2024,
    CmdHistoryStart = 2124,
    CmdHistoryStop = 2125,
    CmdHistoryView = 2126,
    CmdKslLineMenu = 2127,
    CmdStatistics = 2224,
    CmdConnect = 2225,
    CmdDisconnect = 2226,
    CmdSerialPorts = 2227,
    CmdSpeedometerMenu = 2244,
    CmdStepGeneratorMenu = 2245,
    CmdPagePg = 2246,
    CmdPageVars = 2247,
    CmdBootMdp = 2264,
    CmdBootAltera = 2265,
    CmdBootTables = 2266,
    CmdBootId = 2267,
    CmdBootEthernet = 2268,
    CmdBootProtected = 2269,
    CmdScopeFloat = 2284,
    CmdEmergencyStop = 2285,
    CmdGlintor = 2286,
    CmdRegistryPath = 2287,
    CmdXyScope = 2288,
    CmdEncoderRes = 2289,
    CmdVerifySystem = 2290,
    CmdSaveParamFile = 2294,
    CmdLoadParamFile = 2295,
    CmdFreqAnal = 2304,
    CmdLoopConstruct = 2305,
    CmdMemoryUse = 2314,
    CmdFlashStructure = 2315,
    CmdPortsDetails = 2316,
    CmdPrecisionNormal = 2324,
    CmdAxisConfiguration = 2324,
    CmdPrecisionHigh = 2325,
    // The move area's menu: point to point, table 1 + n (n < 8), the "Set
    // all" choices (first + choice) and help.
    CmdMoveP2p = 2824,
    CmdMoveTable1 = 2834,
    CmdMoveTable8 = 2841,
    CmdSetAllGeneral = 2874,
    CmdSetAllAxis = 2875,
    CmdSetAllDecimal = 2877,
    CmdSetAllHex = 2878,
    CmdMoveHelp = 2894,
    // The menu of the bars (right click above the lower panel).
    CmdMenuBar = 2924,
    CmdToolBar = 2925,
    CmdStatusBar = 2926,
    // The panel's own controls (wParam = id); the table, travel and gauge
    // choices are first + n.
    CmdPanelFirst = 2950,
    CmdPanelTableFirst = 2962,
    CmdPanelTravelFirst = 2972,
    CmdPanelGaugeFirst = 2978,
};

// Where a row's item goes: a menu of the bar, a popup of it, or a menu of the
// right button. MenuNone: the command has no menu item of the bar's.
enum class MainMenu : unsigned char {
    None,
    File,
    Messages,
    Com,
    Boot,
    Tools,
    View,
    Precision,
    Configuration,
    Help,
    MoveAreaTables, // the move-area menu's part shown in the table mode
    MoveArea,
    Bars,
};

// The popups whose items are not rows of the table; a row with this and id 0
// places the popup in its menu.
enum class MainPopup : unsigned char { None, WorkDir, Messages, Sessions, WatchArrays, WatchAxes, Precision };

// Row flags: a separator before the menu item or the tool-bar button, a
// greyed item, a check button.
constexpr unsigned RowMenuSeparator = 1;
constexpr unsigned RowBarSeparator = 2;
constexpr unsigned RowGrayed = 4;
constexpr unsigned RowCheckButton = 8;

constexpr int NoPicture = -1;

struct MainCommandRow {
    unsigned id;
    MainMenu menu;
    const char* menuText; // or the popup's text
    unsigned flags;
    int picture;                           // the tool bar's image (its button's place), NoPicture: no button
    const char* tip;                       // the button's tool tip
    void (*run)(mywindow& w, unsigned id); // null: taken elsewhere (a popup, a shared id)
    MainPopup popup = MainPopup::None;
};
