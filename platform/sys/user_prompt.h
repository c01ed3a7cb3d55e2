#pragma once
// Every message box and file or print dialog of the system goes through one
// `UserPrompt`. Programs install the Qt implementation at start; tests install a
// `ScriptedPrompt` that records what was asked and gives preset answers. Without
// either, a plain prompt writes the box to standard error and answers for it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

// Box styles and answers keep the numbers the system's code was written with.
enum : unsigned {
    MbOk = 0x0,
    MbOkCancel = 0x1,
    MbAbortRetryIgnore = 0x2,
    MbYesNoCancel = 0x3,
    MbYesNo = 0x4,
    MbRetryCancel = 0x5,
    MbTypeMask = 0xF,
    MbIconError = 0x10,
    MbIconQuestion = 0x20,
    MbIconWarning = 0x30,
    MbIconInformation = 0x40,
    MbIconMask = 0xF0,
    MbUserIcon = 0x80,
    MbDefButton2 = 0x100,
    MbTaskModal = 0x2000,
    MbSetForeground = 0x10000,
    MbTopmost = 0x40000,
};
enum : int { IdOk = 1, IdCancel = 2, IdAbort = 3, IdRetry = 4, IdIgnore = 5, IdYes = 6, IdNo = 7 };

struct FileDialogRequest {
    bool save = false;       // save dialog (else open)
    std::string title;       // empty: the toolkit's default
    std::string filter;      // "Text (*.txt)|*.txt||" as the system writes it
    std::string defaultExt;  // without the dot
    std::string initialPath; // file name or directory proposed
    bool overwritePrompt = false;
    bool pickDirectory = false;
};

struct PrintRequest {
    std::string documentName;
    // Filled by the prompt: a printer name, or a PDF path when printing to file.
    std::string printerName;
    std::string pdfPath;
};

class UserPrompt {
  public:
    virtual ~UserPrompt() = default;
    // Shows a box; returns IdOk, IdCancel, IdYes, ...
    virtual int messageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    virtual void beep() = 0;
    // True with `path` filled when the user chose; false (path untouched) on cancel.
    virtual bool fileDialog(const FileDialogRequest& request, std::string& path) = 0;
    virtual bool printDialog(PrintRequest& request) = 0;
    // An open dialog where several files may be chosen: true with `paths`
    // filled (full paths, in the order chosen). By default one file dialog.
    virtual bool fileDialogMultiple(const FileDialogRequest& request, std::vector<std::string>& paths);
    // The colour dialog, starting at `colour` (0x00BBGGRR): true with the
    // chosen colour, false (colour untouched) on cancel. By default cancelled.
    virtual bool colorDialog(uint32_t& /*colour*/) { return false; }
};

// The prompt in force; never null.
UserPrompt& userPrompt();
// Installs `p` (null restores the plain prompt); returns the previous one.
UserPrompt* setUserPrompt(UserPrompt* p);

// Writes boxes to standard error: plain boxes answer OK, questions the safe
// answer (Cancel, No); dialogs are cancelled.
class StderrPrompt : public UserPrompt {
  public:
    int messageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void beep() override {}
    bool fileDialog(const FileDialogRequest&, std::string&) override { return false; }
    bool printDialog(PrintRequest&) override { return false; }
};

// For tests: records every box and dialog and answers from queues. A box with no
// queued answer gets IdOk for MbOk and IdCancel otherwise; a dialog with no
// queued path is cancelled. Thread-safe, since workers may show boxes.
class ScriptedPrompt : public UserPrompt {
  public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned style;
    };

    ScriptedPrompt();           // installs itself
    ~ScriptedPrompt() override; // restores the previous prompt

    int messageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void beep() override;
    bool fileDialog(const FileDialogRequest& request, std::string& path) override;
    bool printDialog(PrintRequest& request) override;
    // A queued list answers first; else one queued path.
    bool fileDialogMultiple(const FileDialogRequest& request, std::vector<std::string>& paths) override;
    // A queued colour answers; none cancels.
    bool colorDialog(uint32_t& colour) override;

    void queueAnswer(int answer);
    void queuePaths(const std::vector<std::string>& paths); // next multiple-choice open dialog
    void queueColor(uint32_t colour);
    void queuePath(const std::string& path);    // next file dialog returns this
    void queuePdfPath(const std::string& path); // next print dialog prints to this PDF

    std::vector<Box> boxes() const;
    std::vector<FileDialogRequest> fileRequests() const;
    int beeps() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    UserPrompt* previous_;
    std::vector<Box> boxes_;
    std::vector<FileDialogRequest> fileRequests_;
    std::deque<int> answers_;
    std::deque<std::string> paths_;
    std::deque<std::string> pdfPaths_;
    std::deque<std::vector<std::string>> pathLists_;
    std::deque<uint32_t> colours_;
    int beeps_ = 0;
};

} // namespace plat
