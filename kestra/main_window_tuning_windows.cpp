// The tuning windows the main window opens and owns itself: the DC/brushless
// window, the encoder window and the frequency analyser. Each is opened once
// and then raised; one that closes itself tells the window by a message and
// is deleted a message later (main_window_commands.cpp). F9 raises the open
// tool windows in turn.
//
// GUI thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/ui/base_simu_win.h"
#include "comm/ui/my_xnr.h"
#include "kestra/main_window.h"
#include "scope/rec_win.h"
#include "toolkit/os_error.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_win.h"
#include "tuning/ui/my_freq_anal.h"

void mywindow::openDcblWindow() {
    if (dcblWindow != nullptr) {
        dcblWindow->show(plat::SwRestore);
        dcblWindow->setForeground();
        return;
    }
    DcblHostCallbacks cb;
    cb.openCloseLoopTest = [this] {
        openFreqAnal();
        if (freqAnal != nullptr) freqAnal->selectCurrentCloseLoopTest();
    };
    cb.openStepperTest = [this] {
        openFreqAnal();
        if (freqAnal != nullptr) freqAnal->selectStepperDcblTest();
    };
    cb.openHelp = [this] { openHelp(DcblHelpPage, ""); };
    cb.jumpAspiSlave = [this] { jumpToAspiSlave(); };
    cb.openEncoderResolution = [this] { openEncoderResolution(); };
    cb.openFilters = [this] { openFilterWindow(0); };
    cb.disableAxis = [this] { disableAxis(); };
    cb.sampleRate = [this] { return slaveSampleRate_ > 0 ? slaveSampleRate_ : 20000.0; };
    cb.recordVariables = [this](const std::vector<std::string>& names) {
        if (netObject_ == nullptr) return false;
        for (size_t i = 0; i < names.size(); ++i)
            if (addVariableToRecord(*netObject_, names[i], i == 0 ? 1 : 0, id()) < 0) return false;
        return true;
    };
    registerKestraTuningScopes();
    auto w = std::make_unique<DCBLWIN>(this, netObject_, axisTable_, std::move(cb));
    plat::CreateParams p;
    p.className = DcblClassName;
    p.style = plat::WsOverlappedWindow;
    p.rect = DcblCreateRect;
    if (!w->create(p)) {
        showOsError(DcblOpenFailText, 0x10);
        return;
    }
    w->show(plat::SwShowNormal);
    dcblWindow = std::move(w);
}

void mywindow::openEncWindow() {
    if (encWindow != nullptr) {
        encWindow->show(plat::SwRestore);
        encWindow->setForeground();
        return;
    }
    registerKestraTuningScopes();
    auto w = std::make_unique<ENCWIN>(
        this, netObject_, axisTable_, [this](plat::Window* caller) { focusAxisList(caller); },
        [this] { openEncoderResolution(); });
    plat::CreateParams p;
    p.className = EncClassName;
    p.style = plat::WsOverlappedWindow;
    p.rect = EncCreateRect;
    if (!w->create(p)) {
        showOsError(EncOpenFailText, 0x10);
        return;
    }
    w->show(plat::SwShowNormal);
    encWindow = std::move(w);
}

FreqAnal* mywindow::openFreqAnalJunior() {
    openFreqAnal();
    return freqAnal;
}

FreqAnal* mywindow::currentFreqAnal() {
    return freqAnal;
}

void mywindow::openFreqAnal() {
    // One closed a moment ago, whose end has not come in yet, makes way.
    if (freqAnal != nullptr && !freqAnal->alive()) delete freqAnal;
    if (freqAnal != nullptr) {
        freqAnal->show(plat::SwRestore);
        freqAnal->setForeground();
        return;
    }
    auto w = std::make_unique<MyFreqAnal>(this, FreqAnalBackground, netObject_, axisTable_, &freqAnal);
    plat::CreateParams p;
    p.className = FreqAnalClassName;
    p.title = FreqAnalTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = FreqAnalCreateRect;
    if (!w->create(p)) {
        freqAnal = nullptr;
        showOsError(FreqAnalOpenFailText, 0x10);
        return;
    }
    // Created hidden: it shows once it is complete.
    w->show(plat::SwShow);
    freqAnal = w.release();
}

// F9: the open tool windows in a fixed order, the main window first.
void mywindow::raiseNextToolWindow() {
    std::vector<plat::Window*> list{this};
    if (editor != nullptr && editor->isFloating()) list.push_back(editor);
    for (plat::Window* w :
         {static_cast<plat::Window*>(dcblWindow.get()), static_cast<plat::Window*>(encWindow.get()),
          static_cast<plat::Window*>(freqAnal)})
        if (w != nullptr && w->alive()) list.push_back(w);
    if (++toolWindowStep >= static_cast<int>(list.size())) toolWindowStep = 0;
    plat::Window* w = list[static_cast<size_t>(toolWindowStep)];
    w->show(plat::SwRestore);
    w->setForeground();
}
