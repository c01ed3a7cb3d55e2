// What the main window tells: the axis-error label of the current axis (its
// text from the error code, blinking with the lamps), the status line with
// the database file and the message history, and the message pane, where
// lines, serial-port lists and the controllers' printl lines are printed.
//
// GUI thread only.
#include <string>
#include <utility>
#include <vector>

#include "comm/com_error_text.h"
#include "comm/comm_constants.h"
#include "comm/serial_port_list.h"
#include "comm/ui/my_xnr.h"
#include "kestra/command_line_window.h"
#include "kestra/main_window.h"
#include "kestra/main_window_internal.h"
#include "mainwin/ui/widget_family.h"
#include "platform/sys/log.h"

namespace {

constexpr plat::Colorref AxisErrorRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref AxisErrorBoot = plat::rgb(100, 100, 0);
constexpr plat::Colorref AxisErrorClear = plat::rgb(0, 120, 0);

// Three quarters of each channel: the dim half of the error label's blink.
plat::Colorref dimmed(plat::Colorref c) {
    return plat::rgb(plat::redOf(c) * 3 / 4, plat::greenOf(c) * 3 / 4, plat::blueOf(c) * 3 / 4);
}

namespace {

// The message pane as the printl interpreter's output.
class PanePrintlOutput : public TermOutput {
  public:
    explicit PanePrintlOutput(DrTextWindow* pane) : pane_(pane) {}
    void printLine(const char* text, uint32_t colour, int) override {
        if (pane_ != nullptr) pane_->printColoured(text, colour);
    }

  private:
    DrTextWindow* pane_;
};

} // namespace

} // namespace

void mywindow::showSlaveState(int code, int slave) {
    showAxisError(code, slave);
}

void mywindow::showAxisError(int code, int slave) {
    if (slave != context_.currentAxis || axisErrorLabel == nullptr) return;
    if (code == 0) {
        if (lastAxisErrorCode != 0) axisErrorLabel->setTextColor("", AxisErrorClear, this);
        lastAxisErrorCode = 0;
        return;
    }
    if (code != lastAxisErrorCode) {
        const std::string text =
            comErrorText(static_cast<ComErrorCode>(code), std::string(), slave, netObject_);
        axisErrorColour_ = code == AxisBootMode ? AxisErrorBoot : AxisErrorRed;
        axisErrorLabel->setTextColor(text.c_str(), axisErrorColour_, this);
        lastAxisErrorCode = code;
        blinkPhaseShown_ = lampBlinkPhase();
        return;
    }
    const int phase = lampBlinkPhase();
    if (phase == blinkPhaseShown_) return;
    blinkPhaseShown_ = phase;
    const plat::Colorref c = phase != 0 ? dimmed(background()) : axisErrorColour_;
    axisErrorLabel->setTextColor(axisErrorLabel->text.c_str(), c, this);
}

void mywindow::showStatus() {
    std::string path;
    if (netObject_ != nullptr) netObject_->loadDbFile(path);
    if (statusBarShown != 0 && statusBar.alive()) statusBar.setText(0, path);
    // The message-history file of the parameter-window tools does not exist in
    // this build, so no history is ever open.
    const bool historyOpen = false;
    enableMenu(menuBarMenu.get(), CmdHistoryStart, !historyOpen);
    enableMenu(menuBarMenu.get(), CmdHistoryStop, historyOpen);
}

// Reconnect: without an Ethernet link there is no socket to reconnect, and
// the pane says so rather than the item doing nothing.
void mywindow::reconnectSocket() {
    if (netObject_ != nullptr && netObject_->openSocket() == ComNotAvailable)
        printLine("Reconnect: the link is not an Ethernet socket, there is nothing to reconnect",
                  plat::rgb(0, 0, 100));
    onLinkState();
}

void mywindow::listPortsInPane() {
    std::vector<USSerInfo> ports;
    const int rc = listSerialPorts(ports, 1);
    if (rc != 0) {
        printLine("Fail to list the serial ports (" + std::to_string(rc) + ")", plat::rgb(255, 0, 0));
        return;
    }
    for (const USSerInfo& p : ports)
        printLine("COM" + std::to_string(p.port) + ": " + p.name + (p.usb != 0 ? " (USB)" : ""),
                  plat::rgb(0, 0, 100));
    if (ports.empty()) printLine("No serial port found", plat::rgb(0, 0, 100));
    if (netObject_ != nullptr) netObject_->setSerialPorts(std::move(ports));
}

void mywindow::printLine(const std::string& text, uint32_t colour) {
    if (commandLine == nullptr) {
        logDebug(MainWindowCommandsTag, "%s", text.c_str());
        return;
    }
    // A docked pane squeezed below a readable height first gets room.
    if (commandLine->parent() == this && commandLine->alive() &&
        commandLine->rectInParent().height() < MinCommandLineHeight) {
        const plat::Rect c = clientRect();
        const plat::Rect w = windowRect();
        const int grow = MinCommandLineHeight - commandLine->rectInParent().height();
        if (c.height() > 0) moveWindow({w.left, w.top, w.right, w.bottom + grow});
    }
    commandLine->printColoured(text, colour);
}

void mywindow::showTextLine(const std::string& text, uint32_t colour) {
    printLine(text, colour);
}

void mywindow::showTextLine(const char* text, plat::Colorref colour) {
    printLine(text != nullptr ? text : "", colour);
}

void mywindow::applyBackground() {
    GuiMainPar::applyBackground();
    if (speedometer != nullptr && speedometer->gauge() != nullptr) invalidate();
}

void mywindow::runPrintlLine(int slot) {
    if (netObject_ == nullptr) return;
    PanePrintlOutput out(commandLine);
    netObject_->printlStore().dispatch(slot, out);
}

bool mywindow::showHistoryPane(const std::string& text) {
    if (!statusBar.alive()) return false;
    statusBar.setText(1, text);
    return true;
}
