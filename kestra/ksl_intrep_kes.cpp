/*
 * Carries out printl commands on the main window reached through host_: words_ supplies the
 * arguments, and a file name must pass confineControllerPath before the message history or the
 * analyser is touched.
 */
#include "kestra/ksl_intrep_kes.h"

#include <cstdlib>

#include "mainwin/ui/gui_main_par.h"
#include "toolkit/text_functions.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/freq_anal.h"

KSL_INTREP_KES::KSL_INTREP_KES(KesPrintlHost& host, COMHAND* driver)
    : KSL_COM_INTERP(driver, KesApplicationName), host_(host) {}

void KSL_INTREP_KES::msgStart(TermOutput& window) {
    std::string path;
    // A refused name returns before the stop below, so a history already running goes on; the word
    // "log" asks for "log.msgksl".
    if (!confineControllerPath(words_[1] + ".msgksl", messageDir_, path, window)) return;
    GuiMainPar& par = host_.historyOwner();
    par.stopMessageHistory();
    par.messageHistoryFile = path;
    // Opened without the file dialog; the user's choice comes back afterwards.
    const bool ask = par.messageHistoryAsk;
    par.messageHistoryAsk = false;
    par.startMessageHistory();
    par.messageHistoryAsk = ask;
}

void KSL_INTREP_KES::msgStop(TermOutput&) {
    host_.historyOwner().stopMessageHistory();
}

void KSL_INTREP_KES::freqStart(TermOutput& window, const PrintlLine& line) {
    std::string file = words_[11];
    replaceExtension(file, ".frtxt");
    std::string path;
    if (!confineControllerPath(file, {}, path, window)) return;
    FreqAnal* anal = host_.openFreqAnalJunior();
    if (anal == nullptr) return;
    // atof follows the numeric locale: under a decimal comma "0.5" would read as 0, so this stands
    // before the conversions.
    const CNumericScope cNumbers;
    const int rc = anal->requestStart(
        std::atof(words_[1].c_str()), std::atof(words_[2].c_str()), std::atof(words_[3].c_str()),
        std::atof(words_[4].c_str()), words_[5], words_[6], words_[7], line.slave,
        static_cast<int>(std::atol(words_[8].c_str())), std::atof(words_[9].c_str()),
        std::atof(words_[10].c_str()), KesFreqRecordTitle, path);
    if (rc != 0) window.printLine(anal->errorText().c_str(), TermRed, 0);
}

void KSL_INTREP_KES::freqStop(TermOutput&) {
    // Without an open analyser the command does nothing; unlike freqStart it does not open one.
    if (FreqAnal* anal = host_.currentFreqAnal()) anal->requestStop();
}
