/*
 * Runs the history logger's settings dialog on top of a driver object that owns the settings and
 * the logger. Create builds the window hidden, lays out the controls and fills the fields from the
 * driver. Button clicks arrive as command messages in windowProc and lead to apply, startLog,
 * stopLog or closing. apply passes the edited settings to the driver, saves them and reads them
 * back into the fields; startLog goes through apply first, so the logger starts with what is on
 * screen.
 */
#include "comm/ui/logger_dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "comm/history_file.h"
#include "platform/sys/log.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* LoggerDialogTag = "hisdlg";
constexpr const char* Title = "History logger configuration";
constexpr const char* ClassName = "dlgsocwin";
constexpr plat::Colorref FieldWhite = 0xFFFFFF;
constexpr plat::Colorref DarkGreen = plat::rgb(0, 100, 0);
constexpr plat::Colorref Green = plat::rgb(0, 160, 0);
constexpr int ValueChars = 40;
constexpr int LabelChars = 40;

struct ButtonRow {
    const char* caption;
    int command;
    const char* tip;
};
// layOut places these from top to bottom with a loop count of 4, so a new row needs that count
// changed too.
constexpr ButtonRow Buttons[] = {
    {"Apply", hisDlg::ApplyCommand, "Apply setting"},
    {"Start Log", hisDlg::StartCommand, "Apply setting and start logger"},
    {"Stop Log", hisDlg::StopCommand, "stop logger"},
    {"Close", hisDlg::CloseCommand, "Close this dialog"},
};
// Same order as the Value enum, whose numbers index both this list and values_.
constexpr const char* ValueNames[] = {"Time start:", "Time log:", "Num events:", "size(bytes):"};

std::unique_ptr<STRW> makeLabel(const char* text, int x, int y, uint32_t align, plat::Colorref colour) {
    return std::make_unique<STRW>(text, x, y, colour, align, HisDlgBackground, LabelChars, nullptr);
}

} // namespace

plat::Rect hisDlgPlacement(const plat::Rect& statusWindow) {
    // A status window from 600 to 900 puts the dialog's left edge at 600 - 440 = 160; one ending
    // at 500 puts it at 500.
    const int left = statusWindow.right >= 800 ? statusWindow.left - HisDlgWidth : statusWindow.right;
    return {left, statusWindow.top, left + HisDlgWidth, statusWindow.top + HisDlgHeight};
}

std::string hisFormatStart(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return "---";
    char text[40];
    if (std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S ", &local) == 0) return "---";
    return text;
}

std::string hisFormatSpan(uint32_t seconds) {
    char text[40];
    // Days are not padded and have no upper limit here, while the hours wrap at 24: 93784 seconds
    // gives "1 02:03:04 ".
    std::snprintf(text, sizeof text, "%lu %02u:%02u:%02u ", static_cast<unsigned long>(seconds / 86400),
                  (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
    return text;
}

hisDlg::hisDlg(plat::Window* owner, COMHAND& driver)
    : DLG_BGCOLOR(owner, HisDlgBackground), driver_(driver) {}

hisDlg::~hisDlg() = default;

bool hisDlg::Create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    if (p.title.empty()) p.title = Title;
    if (p.className.empty()) p.className = ClassName;
    // The visible style is removed so that the window appears only at the end, once it has its
    // size, controls and texts.
    p.style &= ~plat::WsVisible;
    if (!BaseDLG::Create(p)) return false;
    setClientSize(this, HisDlgClientWidth, HisDlgClientHeight, false);
    layOut();
    showSettings();
    show(plat::SwShow);
    return true;
}

void hisDlg::layOut() {
    addLabel(makeLabel("Log file name:", 5, 5, AlignLeft, 0));
    auto file = std::make_unique<TextButton>(this, 0, 0, 0, FieldWhite);
    file->place(5, 21, 435, 41, true);
    fileField_ = addField(std::move(file));

    addLabel(makeLabel("Maximum Size:", 113, 45, AlignRight, 0));
    auto size = std::make_unique<TextButton>(this, 0, 0, 0, FieldWhite);
    size->place(115, 45, 265, 65, true);
    sizeField_ = addField(std::move(size));
    addLabel(makeLabel("Bytes", 267, 45, AlignLeft, 0));

    for (int i = 0; i < ValueCount; ++i) {
        const int y = 80 + 20 * i;
        addLabel(makeLabel(ValueNames[i], 90, y, AlignRight, 0));
        values_[i] = addLabel(makeLabel("---", 95, y, AlignLeft, DarkGreen));
    }

    for (int i = 0; i < 4; ++i) {
        const int top = 45 + 31 * i;
        // A nonzero result means the button was not created. That is only logged, and the
        // remaining buttons are still made.
        if (addButton(i, 0, Buttons[i].caption, plat::WsChild | plat::WsVisible, {320, top, 430, top + 25},
                      this, Buttons[i].command) != 0)
            logDebug(LoggerDialogTag, "history dialog: button %d not created", Buttons[i].command);
        toolTips.addTool(Buttons[i].command, Buttons[i].tip);
    }
}

void hisDlg::showSettings() {
    const HisParamRecord r = driver_.historySettings();
    if (TextButton* f = fileNameField()) f->setText(r.fileName);
    if (TextButton* f = maxSizeField()) f->setText(std::to_string(r.maxSize));
    invalidate(true);
}

int hisDlg::apply() {
    // Starts from the driver's current record, so anything in it that has no field here is kept.
    HisParamRecord r = driver_.historySettings();
    if (TextButton* f = fileNameField()) {
        const std::string name = f->text.substr(0, HisFileNameEditChars);
        // Clearing the whole array first leaves no tail of a longer old name behind the new one.
        std::memset(r.fileName, 0, sizeof r.fileName);
        std::memcpy(r.fileName, name.data(), name.size());
    }
    if (TextButton* f = maxSizeField()) {
        // A text that is no number leaves the size as it was.
        const char* s = f->text.c_str();
        // strtoul reports overflow only through errno, so it is zeroed first. "4096 bytes" gives
        // 4096, while an empty field or 5000000000, which does not fit 32 bits, keeps the old
        // size.
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end != s && errno == 0 && v <= UINT32_MAX) r.maxSize = static_cast<uint32_t>(v);
    }
    // The driver takes the settings before the file is written, so they apply even if saving
    // fails; the result tells only about the file.
    driver_.setHistorySettings(r);
    const int rc = saveHisParam(r);
    if (rc != 0) logDebug(LoggerDialogTag, "history dialog: \"%s\" not written", HisParamFileName);
    showSettings();
    return rc;
}

void hisDlg::startLog() {
    // The result is not checked: a settings file that cannot be written does not keep the logger
    // from starting.
    apply();
    if (driver_.createHistory() != 0) return;
    showSettings(); // the ring's size may have been raised
    showValues(0);
}

// The value fields are not touched, so they go on showing their last texts.
void hisDlg::stopLog() {
    driver_.stopHistory();
}

void hisDlg::showValues(uint32_t count) {
    uint32_t seconds = 0, bytes = 0, records = 0;
    // Without a span the labels keep what they showed before.
    if (!driver_.historySpan(seconds, bytes, records)) return;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The start is worked back from the present time: a span of 3600 seconds gives the local time
    // one hour ago.
    const std::string texts[ValueCount] = {hisFormatStart(now - seconds), hisFormatSpan(seconds),
                                           std::to_string(count), std::to_string(bytes)};
    // Each text is cut to 39 characters, and its green replaces the dark green of the initial
    // "---".
    for (int i = 0; i < ValueCount; ++i)
        if (STRW* l = valueLabel(static_cast<Value>(i)))
            l->setTextColor(texts[i].substr(0, ValueChars - 1).c_str(), Green, this);
}

plat::LResult hisDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case ApplyCommand:
            apply();
            return 0;
        case StartCommand:
            startLog();
            return 0;
        case StopCommand:
            stopLog();
            return 0;
        case CloseCommand:
            requestClose();
            return 0;
        default:
            break;
        }
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}
