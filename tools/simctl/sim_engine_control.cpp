// What tests and scenarios set and read on the simulated slaves: the push
// sinks and fault rules, memory and state words, the recorder, the clock,
// the boot flash and parameter saves, plants and axes. The requests of the
// transports are answered in sim_engine_requests.cpp.
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/sim_engine_slave.h"

namespace sim {

// The engine keeps the bare pointer and does not own the sink, so a sink must be detached before
// it is destroyed. Duplicates are not filtered: a full-duplex sink attached twice gets each push
// twice.
void SimEngine::attach(PushSink* sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
}

// Removes every entry of this sink. Deliveries run under the same mutex, so once this returns none
// is in progress, and none follows unless the sink is attached again.
void SimEngine::detach(PushSink* sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

// Order matters: the first rule that matches and is not used up wins, so a broad rule added early
// hides a narrower one added later. A rule counted down to 0 stays in the list but is passed over.
void SimEngine::addFault(const FaultRule& rule) {
    std::lock_guard lock(mutex_);
    faults_.push_back(rule);
}

// Answers already kept by the Held fault are not dropped here; they wait for releaseHeldAnswers().
void SimEngine::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

size_t SimEngine::heldAnswers() const {
    std::lock_guard lock(mutex_);
    return heldAnswers_.size();
}

// Delivers with the lock held, so a sink that called back into the engine from deliver() would
// deadlock. The list is emptied even when no sink is attached, and the answers are then lost.
void SimEngine::releaseHeldAnswers() {
    std::lock_guard lock(mutex_);
    for (const Bytes& a : heldAnswers_)
        for (PushSink* sink : sinks_)
            sink->deliver(a);
    heldAnswers_.clear();
}

bool SimEngine::hasSlave(int slave) const {
    std::lock_guard lock(mutex_);
    return find(slave) != nullptr;
}

std::string SimEngine::slaveName(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s != nullptr ? s->spec.name : std::string();
}

// An id that does not fit one byte is stored as -1, so 256 makes the slave plain just as -1 does.
void SimEngine::setPcuId(int slave, int id) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->pcuId = id >= 0 && id <= 0xFF ? id : -1;
}

void SimEngine::setBoot(int slave, bool boot) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) applyBoot(*s, boot);
}

// Switches the mode in all places that must agree: the flag, the flash model and the variable
// "bootst", which the PC can read. It takes no lock itself, as its callers hold it or, in the
// constructor, need none.
void SimEngine::applyBoot(Slave& s, bool boot) {
    s.boot = boot;
    s.flash.enterMode(boot, s.memory);
    for (const auto& v : s.spec.variables)
        if (v.name == "bootst") s.memory.write32(v.address & Addr28Mask, boot ? BootStatusValue : 0);
}

// Flash is asked first; only an address outside it goes to the memory, cut to 28 bits.
uint32_t SimEngine::read32(int slave, uint32_t addr) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    if (s == nullptr) return 0;
    return s->flash.inFlash(addr) ? s->flash.read32(addr) : s->memory.read32(addr & Addr28Mask);
}

void SimEngine::write32(int slave, uint32_t addr, uint32_t v) {
    std::lock_guard lock(mutex_);
    Slave* s = find(slave);
    if (s == nullptr) return;
    if (s->flash.inFlash(addr))
        s->flash.write32(addr, v);
    else
        s->memory.write32(addr & Addr28Mask, v);
}

// The memory step is looked up again at each element, so a run that crosses into another region
// continues with that region's step. Like write32, it sets off none of the reactions a PC's write
// has in variableWritten.
void SimEngine::poke(int slave, uint32_t addr, std::span<const uint32_t> words) {
    std::lock_guard lock(mutex_);
    Slave* s = find(slave);
    if (s == nullptr) return;
    uint32_t a = addr & Addr28Mask;
    if (s->flash.inFlash(a)) {
        for (uint32_t w : words) {
            s->flash.write32(a, w);
            a += s->flash.stride();
        }
        return;
    }
    for (uint32_t w : words) {
        s->memory.write32(a, w);
        a += static_cast<uint32_t>(s->memory.strideAt(a));
    }
}

uint64_t SimEngine::read64(int slave, uint32_t addr) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s ? s->memory.read64(addr & Addr28Mask) : 0;
}

uint16_t SimEngine::stateWord(int slave, int index) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->states.size()) return 0;
    return s->states[static_cast<size_t>(index)];
}

// Changes the word silently; pushStates() reports it. Bits that an axis stands for are set again
// from its variables at the next syncAxisStates().
void SimEngine::setStateWord(int slave, int index, uint16_t word) {
    std::lock_guard lock(mutex_);
    Slave* s = find(slave);
    if (s != nullptr && index >= 0 && static_cast<size_t>(index) < s->states.size())
        s->states[static_cast<size_t>(index)] = word;
}

// The key is the state number as command 6 carries it, 16 per word: state 35 is word 2, bit 3. A
// state beyond the slave's words can be refused too, since answerState looks here before it checks
// the range.
void SimEngine::refuseState(int slave, int state, uint8_t error) {
    std::lock_guard lock(mutex_);
    Slave* s = find(slave);
    if (s == nullptr) return;
    if (error == 0)
        s->refusedStates.erase(state);
    else
        s->refusedStates[state] = error;
}

void SimEngine::configureRecorder(int slave, const RecorderConfig& config) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->recorder.configure(config);
}

RecorderStats SimEngine::recorderStats(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s != nullptr ? s->recorder.stats() : RecorderStats{};
}

void SimEngine::advanceRecorder(int slave, int64_t samples) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->recorder.advance(samples);
}

void SimEngine::fireRecordTrigger(int slave) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->recorder.trigger(s->clock);
}

// Answers add the step before they give the clock, so after clock 100 and step 5 the first list
// answer carries 105. The flag takes command-16 answers off wall time for good.
void SimEngine::setClock(int slave, uint32_t clock, uint32_t step) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) {
        s->clock = clock;
        s->clockStep = step;
        s->clockStepped = true;
    }
}

// An unknown slave reads as erased flash here, not as 0.
uint16_t SimEngine::flashWord(int slave, uint32_t start, uint32_t index, bool byteMode) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s ? s->flash.word(start, index, byteMode) : FlashErased;
}

void SimEngine::addFlashFault(const FlashFault& fault) {
    std::lock_guard lock(mutex_);
    flashFaults_.push_back(fault);
}

// The rule list is shared, but a dropped link is state within each slave's flash, so both have to
// be cleared.
void SimEngine::clearFlashFaults() {
    std::lock_guard lock(mutex_);
    flashFaults_.clear();
    for (auto& s : slaves_)
        if (s) s->flash.clearLinkDrop();
}

void SimEngine::setParamSave(int slave, const ParamSaveConfig& config) {
    std::lock_guard lock(mutex_);
    for (auto& s : slaves_)
        if (s && (slave < 0 || s->spec.number == slave)) s->paramSave.setConfig(config);
}

int SimEngine::paramSaves(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s != nullptr ? s->paramSave.saves() : 0;
}

void SimEngine::setFlashTiming(int slave, const BootFlashTiming& timing) {
    std::lock_guard lock(mutex_);
    for (auto& s : slaves_)
        if (s && (slave < 0 || s->spec.number == slave)) s->flash.setTiming(timing);
}

// An empty function brings the steady clock back, see firmwareNow(). The given clock must not call
// the engine, whose mutex is held and not recursive.
void SimEngine::setFirmwareClock(std::function<FlashClock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    firmwareClock_ = std::move(clock);
}

bool SimEngine::isBoot(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s != nullptr && s->boot;
}

void SimEngine::setFlashPageProtected(int slave, uint32_t page, bool on) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->flash.setPageProtected(page, on);
}

bool SimEngine::flashPageProtected(int slave, uint32_t page) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s != nullptr && s->flash.pageProtected(page);
}

// The rate code is word 1 of the id record: a 13 there gives 460800. An unknown slave, a slave
// without the variable, or a record outside flash gives 0 as well.
long SimEngine::configuredBaud(int slave) const {
    const auto id = addressOf(slave, "IDDATAADDR");
    if (!id) return 0;
    // Locked only now, because addressOf() takes the same mutex itself and would deadlock under
    // it.
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    if (s == nullptr || !s->flash.inFlash(*id)) return 0;
    // Device codes of the serial rates a PC can use.
    switch (s->flash.word(*id & 0x0FFFFFFF, 1, false)) {
    case 9:
        return 115200;
    case 12:
        return 230400;
    case 13:
        return 460800;
    case 14:
        return 921600;
    default:
        return 0;
    }
}

size_t SimEngine::pagesErased(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s ? s->flash.pagesErased() : 0;
}

std::map<uint32_t, uint16_t> SimEngine::flashCells(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s ? s->flash.cells() : std::map<uint32_t, uint16_t>{};
}

void SimEngine::setFlashCells(int slave, std::map<uint32_t, uint16_t> cells) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->flash.setCells(std::move(cells));
}

// The address is returned as the specification has it, not cut to 28 bits; read32() and write32()
// do that themselves.
std::optional<uint32_t> SimEngine::addressOf(int slave, std::string_view variable) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    if (s == nullptr) return std::nullopt;
    for (const auto& v : s->spec.variables)
        if (v.name == variable) return v.address;
    return std::nullopt;
}

void SimEngine::setSamplesPerRequest(long samples) {
    std::lock_guard lock(mutex_);
    samplesPerRequest_ = samples;
}

bool SimEngine::addPlant(const PlantSpec& plant) {
    std::lock_guard lock(mutex_);
    Slave* s = find(plant.slave);
    return s != nullptr && s->dynamics.addPlant(plant);
}

// The state bits are brought in line at once, so sinks already attached can get a 'G' push from
// this call.
bool SimEngine::addAxis(int slave, const std::string& prefix) {
    std::lock_guard lock(mutex_);
    Slave* s = find(slave);
    if (s == nullptr || !s->dynamics.addAxis(prefix, s->memory)) return false;
    syncAxisStates(*s);
    return true;
}

void SimEngine::setRecordRealTime(int slave, bool on) {
    std::lock_guard lock(mutex_);
    for (auto& s : slaves_)
        if (s && (slave < 0 || s->spec.number == slave)) {
            // Changes only the rate and hands the rest of the current configuration back. A later
            // configureRecorder() brings its own realTimeHz, so call this after it.
            RecorderConfig c = s->recorder.config();
            c.realTimeHz = on ? s->spec.sampleRate : 0.0;
            s->recorder.configure(c);
        }
}

void SimEngine::setAnalyserFault(int slave, AnalyserFault fault) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) s->dynamics.setFault(fault);
}

} // namespace sim
