/*
 * Plays a parameter save in two steps that share busyUntil_. A matching write copies the RAM block
 * to flash at once and starts the silence; the first read after the silence stores the result and
 * ends the save.
 */
#include "tools/simctl/param_save.h"

namespace sim {

namespace {
constexpr uint32_t paramSaveAddrMask = 0xFFFFFF;
constexpr uint32_t paramSaveBlockMask = 0x3FFFFF;
constexpr uint32_t paramSaveMaxWords = 4096;
} // namespace

ParamSave::ParamSave(const SlaveSpec& spec) : wordAddressed_(coreWordAddressed(spec.coreType)) {
    for (const SimVariable& v : spec.variables) {
        if (v.name == "SAVE_PARAM_FALSH") flash_ = v.address;
        if (v.name == "SAVE_PARAM_RAM_ST") ramStart_ = v.address;
        if (v.name == "SAVE_PARAM_RAM_END") ramEnd_ = v.address;
        if (v.name == "comclrpage") command_ = v.address & paramSaveAddrMask;
    }
}

void ParamSave::onVariableWritten(uint32_t address, uint32_t value, SlaveMemory& memory, bool boot,
                                  Clock::time_point now) {
    // command_ was masked when stored, so both sides compare only the low 24 bits.
    if (boot || !command_ || (address & paramSaveAddrMask) != *command_ || value != SimParamSaveValue) return;
    if (!flash_ || !ramStart_ || !ramEnd_ || !wordAddressed_) return;
    // The end marker is the address of the last variable, so its own width is added: 0x100 to
    // 0x1FE with a width of 4 gives 0xFE + 2 = 0x100 words.
    const uint32_t words =
        ((*ramEnd_ - *ramStart_) & paramSaveBlockMask) + static_cast<uint32_t>(memory.widthAt(*ramEnd_) / 2);
    // One 32-bit access covers two word addresses, hence the step of 2.
    for (uint32_t i = 0; i < words && i < paramSaveMaxWords; i += 2)
        memory.write32(*flash_ + i, memory.read32(*ramStart_ + i));
    ++saves_;
    busyUntil_ = now + config_.silence;
}

bool ParamSave::readUnanswered(uint32_t address, SlaveMemory& memory, Clock::time_point now) {
    if (!busyUntil_ || !command_ || (address & paramSaveAddrMask) != *command_) return false;
    if (config_.endless || now < *busyUntil_) return true;
    busyUntil_.reset();
    memory.write32(*command_, config_.result);
    return false;
}

} // namespace sim
