#pragma once
// The Qt side of `UserPrompt`: message boxes with the Windows answers (1 OK,
// 2 Cancel, 6 Yes, 7 No, ...), file and directory dialogs, the print dialog.
// Programs install one at start: `static plat::QtPrompt prompt; plat::setUserPrompt(&prompt);`
// GUI thread only; a box asked for from another thread is shown on the GUI
// thread and the caller waits for the answer.
#include <string>
#include <vector>

#include "platform/sys/user_prompt.h"

namespace plat {

class QtPrompt : public UserPrompt {
  public:
    int messageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void beep() override;
    bool fileDialog(const FileDialogRequest& request, std::string& path) override;
    bool printDialog(PrintRequest& request) override;
    bool fileDialogMultiple(const FileDialogRequest& request, std::vector<std::string>& paths) override;
    bool colorDialog(uint32_t& colour) override;
};

// "Bitmap file (*.bmp)|*.bmp||" as the system writes filters, in Qt's form
// "Bitmap file (*.bmp)" (pairs joined by ";;").
std::string qtFileFilter(const std::string& systemFilter);

} // namespace plat
