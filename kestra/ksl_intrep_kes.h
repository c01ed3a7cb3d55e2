#pragma once
// The main program's printl interpreter: the commands that need the main
// window (the message history file and the frequency analyser) on top of
// the driver's own ("record", "recordstop", "msgdir").
//
// GUI thread (it runs when the main window takes a printl line).
#include <string>

#include "comm/printl.h"

class FreqAnal;
class GuiMainPar;

constexpr const char* KesApplicationName = "KESTRA";
constexpr const char* KesFreqRecordTitle = "Record from KSL";

// What the interpreter needs of the main window.
class KesPrintlHost {
  public:
    virtual ~KesPrintlHost() = default;
    virtual GuiMainPar& historyOwner() = 0;
    // Opens or brings up the analyser; null when it cannot be opened.
    virtual FreqAnal* openFreqAnalJunior() = 0;
    // The open analyser, or null.
    virtual FreqAnal* currentFreqAnal() = 0;
};

class KSL_INTREP_KES : public KSL_COM_INTERP {
  public:
    KSL_INTREP_KES(KesPrintlHost& host, COMHAND* driver);

    void msgStart(TermOutput& window) override;
    void msgStop(TermOutput& window) override;
    void freqStart(TermOutput& window, const PrintlLine& line) override;
    void freqStop(TermOutput& window) override;

  private:
    KesPrintlHost& host_;
};
