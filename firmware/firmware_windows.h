#pragma once
// The firmware tool windows of each controller-network object: the loaders,
// the auto-load, the system configuration and the firmware verification
// windows. registerFirmwareWindows hands them to the driver's openers
// (comm/loader_windows.h) and to the verification (comm/firmware_verify.h);
// the program calls it once at start-up.
//
// GUI thread, except the driver's database-load notice (it only posts).
class COMHAND;
class SBOOT;
class AUTOLDLG;
class MCPDLG;
class ConfWin;
class FirmWin;
class MsgVerSlWin;

void registerFirmwareWindows();
void unregisterFirmwareWindows();
// The loader windows' openers on their own (registerFirmwareWindows hands
// them to the driver), for a program that registers its own openers over them.
class LoaderWindowsUi;
LoaderWindowsUi& firmwareLoaderWindows();

// The driver's open windows (null when closed).
SBOOT* bootLoaderOf(COMHAND& driver);
MCPDLG* kslLoaderOf(COMHAND& driver);
AUTOLDLG* autoLoaderOf(COMHAND& driver);
ConfWin* configWindowOf(COMHAND& driver);
FirmWin* firmWindowOf(COMHAND& driver);
// The progress window of the verification that runs (null when none).
MsgVerSlWin* verifyProgressWindow();
