// The fuzz targets' prompt: answers every box at once without printing it;
// a yes/no question is answered "yes" so that the path behind it runs too.
#pragma once

#include <string>

#include "platform/sys/user_prompt.h"

namespace kestra_fuzz {

class SilentPrompt : public plat::UserPrompt {
  public:
    int messageBox(const std::string&, const std::string&, unsigned style) override {
        return (style & plat::MbTypeMask) == plat::MbYesNo ? plat::IdYes : plat::IdOk;
    }
    void beep() override {}
    bool fileDialog(const plat::FileDialogRequest&, std::string&) override { return false; }
    bool printDialog(plat::PrintRequest&) override { return false; }
};

} // namespace kestra_fuzz
