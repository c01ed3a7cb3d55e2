// The main window's close, which is the shutdown of the program: an open
// dialog of the editor keeps the window, an unsaved diagram may; then the
// states are saved, the scope stops, the tool windows go, and the window
// lets go of the controller-network object, its widgets first. The settings
// files the close writes are one save pass, reported in one box.
//
// GUI thread only.
#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ui/my_xnr.h"
#include "kestra/command_line_window.h"
#include "kestra/kestra_app.h"
#include "kestra/main_window.h"
#include "kestra/work_dir_menu.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/help_view.h"
#include "platform/sys/save_failures.h"
#include "platform/sys/user_prompt.h"
#include "scope/scope_services.h"
#include "toolkit/save_pass.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_win.h"
#include "tuning/ui/my_freq_anal.h"
#include "tuning/ui/step_gen.h"

bool mywindow::closeSequence() {
    if (plat::Window* dialog = editor != nullptr ? editor->context().openEditorDialog : nullptr) {
        dialog->setFocus();
        return false;
    }
    // On a full or read-only disk every file of the close fails alike: the
    // user is told once, with the files and the reason.
    SavePass pass;
    const bool closed = closeAndSave();
    if (closed && saveReportHeld_)
        heldSaveFailures_ = pass.take();
    else
        pass.report();
    return closed;
}

// The states are saved (the windows that go save their own), the scope
// stops, the tool windows go and the window is destroyed; false when the
// user kept the window for an unsaved diagram.
bool mywindow::closeAndSave() {
    dockAndSaveChildren();
    int answer = plat::IdYes;
    {
        // The diagram's own save shows its own error: it is not one of the
        // settings files of the close.
        plat::SaveFailureCollector diagramSave;
        answer = querySaveDiagram();
    }
    if (answer == plat::IdCancel) return false;
    if (editor != nullptr) editor->invalidateObjects();
    // The record sessions end the plot viewer and close its two events.
    if (netObject_ != nullptr)
        netObject_->closeRecordSessions();
    else
        closePlotViewerEvents();
    saveMainState();
    if (commandLine != nullptr) commandLine->saveState();
    if (scope != nullptr) {
        scope->saveSettings(ScopeMainSettingsFile);
        scope->stop(0);
        if (scope->isFloating()) scope->toggleFloat();
    }
    releaseNetworkObject();
    GuiMainPar::windowProc(plat::WmClose, 0, 0);
    return true;
}

// What uses the network object goes first: the scopes stop, the tool windows
// and the analysers go; then the window lets go of the object.
void mywindow::releaseNetworkObject() {
    if (encWindow != nullptr) encWindow->stopScopes();
    if (algRun != nullptr) {
        unregisterWidget(algRun);
        delete algRun;
        algRun = nullptr;
    }
    destroyToolWindows();
    if (netObject_ != nullptr) netObject_->waitIdle(0);
    if (freqAnal != nullptr) {
        freqAnal->destroy();
        delete freqAnal;
        freqAnal = nullptr;
    }
    closeLoopConstruct();
    deleteNetworkObject();
}

int mywindow::querySaveDiagram() {
    return editor != nullptr ? editor->querySave(plat::MbYesNoCancel) : plat::IdYes;
}

// X-Y plain view docked and its state saved; a floating message pane docked.
void mywindow::dockAndSaveChildren() {
    if (xyPlain != nullptr) {
        if (xyPlain->isFloating()) xyPlain->toggleFloat();
        xyPlain->saveState();
    }
}

void mywindow::destroyToolWindows() {
    // Each slot is emptied before its window is deleted: a window tells of
    // its end while it goes.
    xyPlain.reset();
    retiredXyPlain_.reset();
    if (editor != nullptr && editor->isFloating()) editor->destroy();
    destroyTaskTools();
    destroyServiceWindows();
    helpView_.reset();
    dcblWindow.reset();
    retiredDcbl_.reset();
    encWindow.reset();
    retiredEnc_.reset();
    stepGenerator.reset();
}

// The window lets go of the network object: nothing of it may reach the
// object afterwards. Deleting an owned one closes the link, which tells every
// slave that the program is gone; the working-directory list is written with it.
void mywindow::deleteNetworkObject() {
    myXNR* net = netObject_;
    if (net == nullptr) return;
    if (WorkDirPopup* w = workDirMenu()) {
        w->close();
        w->setNetwork(nullptr);
    }
    if (axisTable_ != nullptr) axisTable_->setNetwork(nullptr);
    forgetWidgets();
    net->setMainWindow(nullptr);
    net->setStatusTerminal(nullptr);
    netObject_ = nullptr;
    net_ = nullptr;
    // A borrowed object stays its caller's.
    ownedNet_.reset();
}

// The registered widgets give their request tags back to the network object
// when they go, so they go while it still exists; the window's pointers to
// them go with them.
void mywindow::forgetWidgets() {
    // The watch windows keep their state files and let their widgets go first.
    closeWatchWindows();
    // The editor deletes its own live widgets.
    if (editor != nullptr) editor->releaseWidgets();
    removeWidgets(0, widgetCount());
    for (XNROBJ** w : {&travelSlider, &countsWidget, &rotaryTypeWidget, &pitchWidget, &aspiBitWidget,
                       &refPosKWidget, &p2pStateWidget, &iFlagWidget, &fclkWidget, &jerkModeLamp})
        *w = nullptr;
    speedometer = nullptr;
    speedometerScale = nullptr;
    targetParam = delayParam = nullptr;
    p2pParams.fill(nullptr);
    axisButtonLampWidgets.fill(nullptr);
    stateLamps.fill(nullptr);
}
