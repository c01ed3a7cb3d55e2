#pragma once
// The captions of controls, as the system's controls and menus read them: a
// "&" marks the character after it as the mnemonic (shown underlined where
// the desktop's style underlines menu mnemonics), "&&" is one "&" and a "&"
// at the end marks nothing. The marks are never shown. Plain function, any
// thread.
#include <string>

namespace plat {

struct CaptionDisplay {
    std::string text;   // the caption as shown, without its marks
    int underline = -1; // index in `text` of the mnemonic character, -1 for none
};

// The first marked character is the mnemonic; a later single "&" is dropped.
CaptionDisplay captionDisplay(const std::string& caption);
// What a control shows of `caption` (what has to fit in it).
std::string captionDisplayText(const std::string& caption);

} // namespace plat
