/*
 * Shows error boxes through the platform's user prompt, each after a beep.
 */
#include "toolkit/os_error.h"

#include "platform/sys/last_error.h"
#include "platform/sys/user_prompt.h"

void showOsError(const std::string& title, unsigned flags) {
    std::string text;
    // The last error is read before any prompt call, since such a call could change it.
    if (!plat::osErrorText(plat::lastError(), text)) return;
    plat::UserPrompt& prompt = plat::userPrompt();
    prompt.beep();
    prompt.messageBox(text, title, flags | plat::MbTopmost | plat::MbTaskModal);
}

void showErrorText(const std::string& text, unsigned flags) {
    plat::UserPrompt& prompt = plat::userPrompt();
    prompt.beep();
    prompt.messageBox(text, "Error", flags | plat::MbTopmost);
}
