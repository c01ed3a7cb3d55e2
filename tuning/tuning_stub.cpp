// Stand-in for the tuning windows that do not exist yet. Every
// tuning window's create fails: it prints one line in the message pane and
// leaves a last error without OS text, so the caller's error box stays away
// and its pointer stays empty. The other operations keep their state only.
#include "tuning/tuning_services.h"


#include "mainwin/service_notice.h"

// ---- process-wide objects -------------------------------------------------------------------
EncoderChannelSettings encoderChannelSettings;

uint32_t EncoderChannelSettings::firstWord() const {
    return uint32_t{table[0]} | uint32_t{table[1]} << 8 | uint32_t{table[2]} << 16 | uint32_t{table[3]} << 24;
}

void EncoderChannelSettings::setFirstWord(uint32_t word) {
    for (size_t i = 0; i < 4; ++i)
        table[i] = static_cast<uint8_t>(word >> (8 * i));
}

// ---- ENCWIN -------------------------------------------------------------------------------------
ENCWIN::ENCWIN(plat::Window* /*owner*/, std::function<void(plat::Window*)> focusAxisList)
    : focusAxisList_(std::move(focusAxisList)) {}
ENCWIN::~ENCWIN() {
    destroy();
}
bool ENCWIN::create(const plat::CreateParams& /*params*/) {
    return reportServiceUnavailable(EncTitleName) != 0;
}
void ENCWIN::bindChannelScopes() {}
void ENCWIN::onAxisChange(int /*slave*/, const std::string& /*prefix*/) {}
void ENCWIN::stopScopes() {}
void ENCWIN::storeChannelModes(int /*channel*/) {}

