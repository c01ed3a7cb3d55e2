/*
 * Shows modal Qt dialogs for callers on whichever thread they run. Each QtPrompt method wraps one
 * of the local show functions in a lambda and gives it to onGui(), which runs it on the GUI thread
 * and holds the caller until it returns. Answers come back as the return value and through the
 * caller's own references, which stay valid because the caller is waiting. Text is converted to
 * Qt's strings on the way in and back on the way out.
 */
#include "platform/gui/qt_prompt.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QThread>

#include <vector>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"

namespace plat {

namespace {

// Needs the application object to exist; onGui() makes sure of that before it asks.
bool onGuiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs f on the GUI thread and waits for it.
template <class F> auto onGui(F f) {
    ensureGuiApp();
    // Filled in by the GUI thread, so f must return a value that can be default-constructed, not
    // void; this is why beep() returns a 0 nobody reads.
    decltype(f()) result{};
    // A blocking queued call to the thread it is made from would wait for itself for ever, so f is
    // called directly here.
    if (onGuiThread()) return f();
    // The wait lasts until the GUI thread's event loop takes the call: a GUI thread that is itself
    // waiting for this caller would lock both up.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

// The order counts: showBox() takes the second entry for MbDefButton2 and falls back on the first
// when nothing else answers.
struct ButtonSet {
    std::vector<std::pair<QMessageBox::StandardButton, int>> buttons; // Qt button, Windows answer
};

ButtonSet buttonsFor(unsigned style) {
    using B = QMessageBox;
    switch (style & MbTypeMask) {
    case MbOkCancel:
        return {{{B::Ok, IdOk}, {B::Cancel, IdCancel}}};
    case MbAbortRetryIgnore:
        return {{{B::Abort, IdAbort}, {B::Retry, IdRetry}, {B::Ignore, IdIgnore}}};
    case MbYesNoCancel:
        return {{{B::Yes, IdYes}, {B::No, IdNo}, {B::Cancel, IdCancel}}};
    case MbYesNo:
        return {{{B::Yes, IdYes}, {B::No, IdNo}}};
    case MbRetryCancel:
        return {{{B::Retry, IdRetry}, {B::Cancel, IdCancel}}};
    default:
        return {{{B::Ok, IdOk}}};
    }
}

QMessageBox::Icon iconFor(unsigned style) {
    switch (style & MbIconMask) {
    case MbIconError:
        return QMessageBox::Critical;
    case MbIconQuestion:
        return QMessageBox::Question;
    case MbIconWarning:
        return QMessageBox::Warning;
    case MbIconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int showBox(const std::string& text, const std::string& caption, unsigned style) {
    QMessageBox box(iconFor(style), toQString(caption), toQString(text));
    ButtonSet set = buttonsFor(style);
    for (auto& [b, id] : set.buttons)
        box.addButton(b);
    // With Yes, No and Cancel this makes No the default; a box with OK alone has no second button
    // and ignores the flag.
    if ((style & MbDefButton2) && set.buttons.size() > 1) box.setDefaultButton(set.buttons[1].first);
    if ((style & MbUserIcon) && !QApplication::windowIcon().isNull())
        box.setIconPixmap(QApplication::windowIcon().pixmap(32, 32));
    // Set before exec(), because changing the window flags of a widget already showing hides it.
    if (style & (MbTopmost | MbSetForeground)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // Every button asked for here was added above, so button(b) is not null and a null `clicked`
    // matches none of them.
    for (auto& [b, id] : set.buttons)
        if (clicked == box.button(b)) return id;
    // Closed without a button: Cancel where there is one, else the only answer.
    for (auto& [b, id] : set.buttons)
        if (id == IdCancel) return IdCancel;
    return set.buttons.front().second;
}

bool showFileDialog(const FileDialogRequest& r, std::string& path) {
    QFileDialog dlg(nullptr, toQString(r.title));
    dlg.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Picking a directory takes precedence over saving.
    dlg.setFileMode(r.pickDirectory ? QFileDialog::Directory
                    : r.save        ? QFileDialog::AnyFile
                                    : QFileDialog::ExistingFile);
    if (!r.filter.empty() && !r.pickDirectory)
        dlg.setNameFilter(QString::fromStdString(qtFileFilter(r.filter)));
    if (!r.defaultExt.empty()) dlg.setDefaultSuffix(toQString(r.defaultExt));
    // Qt's option turns the question off, hence the negation.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
    if (!r.initialPath.empty()) {
        // An existing directory is opened as it is. For a directory choice, a proposed name such
        // as "/data/---" is no directory, so its parent "/data" is opened; otherwise the file
        // itself is preselected.
        QFileInfo info(toQString(r.initialPath));
        if (info.isDir())
            dlg.setDirectory(info.absoluteFilePath());
        else if (r.pickDirectory)
            dlg.setDirectory(info.absolutePath());
        else
            dlg.selectFile(info.filePath());
    }
    // On cancel `path` keeps what the caller had in it.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    path = fromQString(dlg.selectedFiles().front());
    // A directory choice answers like a file dialog on the proposed name in
    // that directory ("dir/---"), so callers cut at the last separator.
    if (r.pickDirectory) path += "/" + fromQString(QFileInfo(toQString(r.initialPath)).fileName());
    return true;
}

bool showMultipleFileDialog(const FileDialogRequest& r, std::vector<std::string>& paths) {
    QFileDialog dlg(nullptr, toQString(r.title));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    if (!r.filter.empty()) dlg.setNameFilter(QString::fromStdString(qtFileFilter(r.filter)));
    if (!r.defaultExt.empty()) dlg.setDefaultSuffix(toQString(r.defaultExt));
    // Only the directory part is used: "/pics/a.bmp" opens "/pics" with no file selected.
    if (!r.initialPath.empty()) dlg.setDirectory(QFileInfo(toQString(r.initialPath)).absolutePath());
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    // Cleared only after the user accepts, so a cancelled dialog leaves the caller's list alone.
    paths.clear();
    for (const QString& f : dlg.selectedFiles())
        paths.push_back(fromQString(f));
    return true;
}

// The colour holds red in the lowest byte, then green, then blue: 0x336699 starts the dialog at
// red 0x99, green 0x66, blue 0x33. The answer is packed the same way with the top byte zero.
bool showColorDialog(uint32_t& colour) {
    const QColor start(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>((colour >> 16) & 0xFF));
    const QColor c = QColorDialog::getColor(start);
    // getColor() reports a cancelled dialog as an invalid colour.
    if (!c.isValid()) return false;
    colour = static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
             static_cast<uint32_t>(c.blue()) << 16;
    return true;
}

bool showPrintDialog(PrintRequest& r) {
    // Serves only to carry the dialog's choices; nothing is printed on it.
    QPrinter printer;
    printer.setDocName(toQString(r.documentName));
    QPrintDialog dlg(&printer);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, false);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (dlg.exec() != QDialog::Accepted) return false;
    // Just one of the two fields is written and the other keeps its old value. PrintJob::start()
    // looks at pdfPath first, so a request should come in with that empty.
    if (printer.outputFormat() == QPrinter::PdfFormat)
        r.pdfPath = fromQString(printer.outputFileName());
    else
        r.printerName = fromQString(printer.printerName());
    return true;
}

} // namespace

std::string qtFileFilter(const std::string& systemFilter) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : systemFilter) {
        if (c == '|') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // Keeps the last pattern of a filter written without a closing "|".
    if (!cur.empty()) parts.push_back(cur);
    auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string desc = trim(parts[i]), pattern = trim(parts[i + 1]);
        // A blank pair ends the list; pairs after it are not read.
        if (desc.empty() && pattern.empty()) break;
        for (char& c : pattern)
            if (c == ';') c = ' ';
        if (!out.empty()) out += ";;";
        out += desc + " (" + pattern + ")";
    }
    return out;
}

int QtPrompt::messageBox(const std::string& text, const std::string& caption, unsigned style) {
    return onGui([&] { return showBox(text, caption, style); });
}

void QtPrompt::beep() {
    onGui([] {
        QApplication::beep();
        return 0;
    });
}

bool QtPrompt::fileDialog(const FileDialogRequest& request, std::string& path) {
    return onGui([&] { return showFileDialog(request, path); });
}

bool QtPrompt::fileDialogMultiple(const FileDialogRequest& request, std::vector<std::string>& paths) {
    return onGui([&] { return showMultipleFileDialog(request, paths); });
}

bool QtPrompt::colorDialog(uint32_t& colour) {
    return onGui([&] { return showColorDialog(colour); });
}

bool QtPrompt::printDialog(PrintRequest& request) {
    return onGui([&] { return showPrintDialog(request); });
}

} // namespace plat
