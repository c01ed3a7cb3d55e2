// Block memory transfer: a run of consecutive controller addresses read or
// written in pieces that each fit one frame. Several pieces are in flight at
// once (a ring of slots, each with its own event), so the link's round trip
// is paid once per ring rather than once per piece. The queued single
// requests and the write-array-and-run request live here too.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "comm/comhand_internals.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"

namespace {

constexpr int MaxPieceBytes = 248; // the most one answer carries
// A piece of 56 bytes holds 14 four-byte or 28 two-byte elements.
constexpr int LongPieceBytes = 56; // pieces of long reads and of writes
constexpr int BitRegionPieceBytes = 20;
constexpr int BitRegionRing = 10;
constexpr int LongRing = 5;
// One slot always stays free, so a ring of 2 has a single piece outstanding. That is enough, since
// this size is chosen only when the whole read fits one piece.
constexpr int ShortRing = 2;
constexpr int FastRing = 5;
constexpr int FastComVersion = 16;
constexpr int BitRegionCoreTypes = 5; // core types from here on have the small bit-region pieces
constexpr int MaxArrayBytes = 160;

// Decode outcome of one piece.
enum PieceResult { PieceOk = 0, PieceLinkError = 1, PieceAnswerError = 2 };

// How elements look on the target and in the host buffer. planBlock settles it once, and each
// piece of the transfer then uses the same shape.
struct BlockShape {
    int elementBytes = 4; // 2 or 4 on the target
    int stride = 1;       // address units per element
    // Above 0 the host buffer holds doubles, at 0 it holds 32-bit integers, and below 0 it holds
    // elements at their target width.
    int hostMode = 0;
    bool rawCopy = false; // bit-region reads in host mode 0 or below
    // Four-byte words are float bit patterns. This matters only when hostMode asks for doubles.
    bool floatAddress = false;
};

// Host step per element. A two-byte target element takes 8, 4 or 2 bytes for a positive, zero or
// negative hostMode, and a four-byte one takes 8, 4 or 4.
int hostElementBytes(const BlockShape& s) {
    if (s.hostMode > 0) return 8;
    if (s.hostMode < 0 && s.elementBytes == 2) return 2;
    return 4;
}

// Stores the payload of a read answer at element `first` of the host buffer.
void storeElements(const BlockShape& s, void* buffer, int first, std::span<const uint8_t> payload) {
    // The element count comes from the payload size, so the caller must have checked that size
    // against the room left in the buffer. decodeAnswer does so before calling.
    const int n = static_cast<int>(payload.size()) / s.elementBytes;
    auto* out = static_cast<uint8_t*>(buffer);
    if (s.rawCopy) {
        std::memcpy(out + static_cast<size_t>(first) * static_cast<size_t>(hostElementBytes(s)),
                    payload.data(), payload.size());
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = payload.data() + static_cast<size_t>(i) * static_cast<size_t>(s.elementBytes);
        const size_t at = static_cast<size_t>(first + i);
        if (s.elementBytes == 2) {
            // Two-byte elements arrive low byte first. The casts to int16_t below extend the sign,
            // so 0xFFFF becomes -1 and not 65535.
            const auto w = static_cast<uint16_t>(p[0] | p[1] << 8);
            if (s.hostMode > 0) {
                const double d = static_cast<int16_t>(w);
                std::memcpy(out + 8 * at, &d, 8);
            } else if (s.hostMode == 0) {
                const int32_t v = static_cast<int16_t>(w);
                std::memcpy(out + 4 * at, &v, 4);
            } else {
                std::memcpy(out + 2 * at, &w, 2);
            }
            continue;
        }
        const uint32_t v = getFrameWord32(p);
        if (s.hostMode > 0) {
            double d;
            // The float flag decides whether the 32 bits are reinterpreted or converted:
            // 0x3F800000 gives 1.0 as a float and 1065353216.0 as an integer.
            if (s.floatAddress) {
                float f;
                std::memcpy(&f, &v, 4);
                d = f;
            } else {
                d = static_cast<int32_t>(v);
            }
            std::memcpy(out + 8 * at, &d, 8);
        } else {
            // The word is stored bit for bit, so a float element stays a float pattern in the
            // host's 32-bit cell.
            std::memcpy(out + 4 * at, &v, 4);
        }
    }
}

} // namespace

// Turns a read answer into a double; the value starts at byte 3. An answer too short for its kind
// gives 0, which the caller can't tell from a real zero, so the request's status has to be checked
// first.
double decodeAnswerValue(std::span<const uint8_t> answer, int kind) {
    if (kind == 8 || kind == 9) {
        if (answer.size() < 11) return 0;
        uint64_t raw = 0;
        // Runs from the last byte to the first because the value arrives low byte first;
        // answer[10] ends up in the top byte.
        for (int i = 7; i >= 0; --i)
            raw = raw << 8 | answer[static_cast<size_t>(3 + i)];
        if (kind == 9) {
            double d;
            std::memcpy(&d, &raw, 8);
            return d;
        }
        // Kind 8 is a signed 64-bit integer. Beyond 2^53 in magnitude a double can't hold each
        // integer, so the low digits may be rounded.
        return static_cast<double>(static_cast<int64_t>(raw));
    }
    if (answer.size() < 7) return 0;
    const uint32_t v = getFrameWord32(answer.data() + 3);
    if (kind == 3) {
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    return static_cast<int32_t>(v);
}

// ---- queued single requests ------------------------------------------------------------------

int COMHAND::sendRead(int slave, uint32_t address, int* status, std::span<uint8_t> answer,
                      plat::Event* event) {
    ComFrame f{};
    buildReadFrame(f, address, slave, extendedFrames(slave));
    // Set before the request is queued; a store after putwait could overwrite a result that has
    // already come in.
    if (status != nullptr) *status = LinkNoAnswer;
    return putwait(f, 0, ReqRead, answer, status, event, false, false);
}

// Passes no status, event or answer buffer, so putwait's return value is all the caller learns.
int COMHAND::pingSlave(int slave, bool override) {
    ComFrame f{};
    buildPingFrame(f, slave);
    return putwait(f, 0, ReqRead, {}, nullptr, nullptr, override, true);
}

int COMHAND::sendReadBlock(int slave, uint32_t address, int* status, std::span<uint8_t> answer,
                           plat::Event* event, int byteCount) {
    ComFrame f{};
    // The count travels as a single byte. Clamping keeps 300 from wrapping to 44; it becomes 255.
    buildReadBlockFrame(f, address, slave, static_cast<uint8_t>(std::clamp(byteCount, 0, 255)),
                        extendedFrames(slave));
    if (status != nullptr) *status = LinkNoAnswer;
    return putwait(f, 0, ReqRead, answer, status, event, false, false);
}

// Resolves the name first, then queues a read that suits the kind found. The caller needs outKind
// afterwards to decode the answer with decodeAnswerValue.
int COMHAND::sendReadByName(int slave, const std::string& name, int& outKind, int* status,
                            std::span<uint8_t> answer, plat::Event* event) {
    int32_t address = 0;
    bool extended = false;
    {
        // The lock covers only the lookup and the extended flag, and is released before the
        // request is queued.
        std::lock_guard d(dbMutex_);
        if (!db_) return ComVarNotFoundBase - XnrNoTable;
        std::string n = name;
        int access = 0, index = 0;
        const int r = db_->lookupVarByName(n, slave, outKind, address, access, index, false, true, true);
        // A negative lookup result is added to the base by its magnitude: -2 is returned as
        // ComVarNotFoundBase + 2.
        if (r < 0) return ComVarNotFoundBase - r;
        extended = db_->extendedFrames[slave] != 0;
    }
    ComFrame f{};
    // Kinds 8 and 9 are 64 bits wide and need the pair read; decodeAnswerValue expects 8 value
    // bytes for them.
    if (outKind == 8 || outKind == 9)
        buildReadPairFrame(f, static_cast<uint32_t>(address), slave);
    else
        buildReadFrame(f, static_cast<uint32_t>(address), slave, extended);
    if (status != nullptr) *status = LinkNoAnswer;
    return putwait(f, 0, ReqRead, answer, status, event, false, false);
}

// The return value covers only the queueing. How the write itself went shows in status and answer.
int COMHAND::sendWriteNoWait(int slave, uint32_t address, uint32_t value, int* status,
                             std::span<uint8_t> answer, plat::Event* event, bool override) {
    ComFrame f{};
    buildWriteFrame(f, address, slave, value, extendedFrames(slave));
    if (status != nullptr) *status = LinkNoAnswer;
    return putwait(f, 0, ReqWrite, answer, status, event, override, false);
}

// ---- block transfer ---------------------------------------------------------------------------

namespace {

// What the database says about a block's first address.
struct BlockFacts {
    int coreType = 0;
    // Nonzero marks the bit region: it refuses writes, and on newer core types it gets the small
    // pieces.
    int access = 0;
    int width = 4;
    bool extended = false;
    bool fast = false;
};

// Piece size and ring depth of one transfer.
struct BlockPlan {
    // transferBlock must set shape.stride before planBlock runs, because the check for 8-byte
    // elements reads it.
    BlockShape shape;
    // Counted in target elements, after 8-byte elements have been split in two.
    int pieceElements = 0;
    int ringSize = 0;
    int hostBytes = 4;
    bool extended = false;
};

// Fills `plan` (and doubles `count` for 8-byte elements); 0 or the refusal code.
int planBlock(const BlockFacts& f, uint32_t address, int& count, int hostMode, bool isRead, BlockPlan& plan) {
    BlockShape& shape = plan.shape;
    shape.hostMode = hostMode;
    if (!isRead && f.access != 0) return 270;
    if (f.width == 2) {
        shape.elementBytes = 2;
    } else if (f.width == 8) {
        // An 8-byte element is moved as two 4-byte halves, so 10 elements at stride 4 become 20 at
        // stride 2. Host mode 0 copies the halves bit for bit; converting each half to a double
        // would destroy the value.
        if (shape.stride != 4) return 275;
        count *= 2;
        shape.stride = 2;
        shape.hostMode = 0;
    }
    shape.rawCopy = isRead && f.access != 0 && shape.hostMode <= 0;
    shape.floatAddress = (address & FloatAddressBit) != 0;

    const bool bitRegion = f.access != 0 && f.coreType >= BitRegionCoreTypes;
    // Uses the count after any doubling. A plain read of 62 four-byte elements is 248 bytes and
    // goes as one piece; 100 elements are 400 bytes and go as pieces of 14, unless the fast path
    // allows 62 per piece.
    const int totalBytes = count * shape.elementBytes;
    int pieceBytes = LongPieceBytes;
    plan.ringSize = LongRing;
    if (bitRegion) {
        pieceBytes = BitRegionPieceBytes;
        plan.ringSize = BitRegionRing;
    } else if (isRead && (totalBytes <= MaxPieceBytes || f.fast)) {
        pieceBytes = MaxPieceBytes;
        plan.ringSize = f.fast ? FastRing : ShortRing;
    }
    plan.pieceElements = pieceBytes / shape.elementBytes;
    plan.hostBytes = hostElementBytes(shape);
    plan.extended = f.extended;
    return 0;
}

// The ring of pieces in flight for one block transfer. issueAll() keeps up to
// ringSize - 1 pieces outstanding; drain() awaits the rest. The first error
// stops the issuing; later answers are awaited but not decoded.
class BlockRing {
  public:
    struct Request {
        int slave;
        void* buffer;
        uint32_t address;
        int count;
        bool isRead;
        uint8_t* outStatusByte;
        ComProgress* progress;
        // Writes the pieces queued so far; called before a wait that blocks.
        std::function<void()> sendQueued;
    };

    BlockRing(COMHAND& com, const BlockPlan& plan, const Request& req)
        : com_(com), plan_(plan), req_(req), ring_(static_cast<size_t>(plan.ringSize)) {}

    void issueAll() {
        while (error_ == 0 && issued_ < req_.count) {
            // With the ring full, the oldest piece is awaited to free a slot. The loop condition
            // then checks error_ again, so nothing is issued after a failed answer.
            if (pending_ == plan_.ringSize - 1) {
                awaitOldest();
                continue;
            }
            if (!issueNext()) break;
        }
    }

    void drain() {
        while (pending_ > 0)
            awaitOldest();
    }

    // Steps back over the pieces that may have been lost and clears the error.
    void rewind() {
        // At most ringSize - 1 pieces are outstanding when an error turns up, so stepping back a
        // full ring covers the failed piece and those left undecoded. With 5 slots of 14 elements,
        // 100 issued goes back to 30.
        issued_ = std::max(0, issued_ - plan_.ringSize * plan_.pieceElements);
        // Both indexes restart at slot 0, which is right only while pending_ is 0; drain() has to
        // come first.
        head_ = oldest_ = 0;
        error_ = 0;
        result_ = PieceOk;
    }

    int error() const { return error_; }
    bool answerError() const { return result_ == PieceAnswerError; }

  private:
    struct Slot {
        plat::Event event{false};
        int status = 0;
        std::array<uint8_t, ComAnswerBufferSize> answer{};
        int first = 0;
        int elements = 0;
    };

    void fail(int code, PieceResult result) {
        error_ = code;
        result_ = result;
    }

    bool issueNext() {
        Slot& s = ring_[static_cast<size_t>(head_)];
        s.first = issued_;
        s.elements = std::min(plan_.pieceElements, req_.count - issued_);
        // The stride turns elements into address units: element 14 at stride 2 lies 28 units past
        // the start.
        const uint32_t at = req_.address + static_cast<uint32_t>(issued_ * plan_.shape.stride);
        if (int rc = req_.isRead ? sendRead(s, at) : sendWrite(s, at); rc != 0) {
            // Leaves head_, pending_ and issued_ as they were, so the slot isn't counted as
            // outstanding and drain() won't wait for it.
            fail(rc, PieceLinkError);
            return false;
        }
        head_ = (head_ + 1) % plan_.ringSize;
        ++pending_;
        issued_ += s.elements;
        // Reports pieces issued, not answered, so the figure can drop back after a rewind.
        if (req_.progress != nullptr) req_.progress->step(std::min(issued_, req_.count));
        return true;
    }

    int sendRead(Slot& s, uint32_t at) {
        return com_.sendReadBlock(req_.slave, at, &s.status, s.answer, &s.event,
                                  s.elements * plan_.shape.elementBytes);
    }

    int sendWrite(Slot& s, uint32_t at) {
        ComFrame f{};
        // Relies on issued_ still being the start of this piece; issueNext advances it only after
        // the send.
        const auto* data =
            static_cast<const uint8_t*>(req_.buffer) + static_cast<size_t>(issued_) * plan_.hostBytes;
        const int rc =
            buildWriteBlockFrame(f, at, req_.slave, s.elements, data, plan_.shape.elementBytes == 2,
                                 plan_.shape.hostMode, plan_.extended);
        if (rc != 0) return rc;
        // Needed here because this path calls putwait directly, while reads get the preset from
        // sendReadBlock.
        s.status = LinkNoAnswer;
        return com_.putwait(f, 0, ReqWrite, s.answer, &s.status, &s.event, false, false);
    }

    // Awaits the oldest slot and, while no error is recorded, decodes it.
    void awaitOldest() {
        Slot& s = ring_[static_cast<size_t>(oldest_)];
        // Sends are held during a transfer, so without this push the wait could be for a piece
        // that has not left yet.
        if (!s.event.isSet() && req_.sendQueued) req_.sendQueued();
        if (s.event.wait(ComTransactionWaitMs) == plat::WaitResult::TimedOut) {
            com_.reportError(1);
            // The slot is about to return to the ring, so requests tied to its event are cancelled
            // before it can be reused.
            com_.cancelRequests(&s.event);
        }
        oldest_ = (oldest_ + 1) % plan_.ringSize;
        --pending_;
        // Keeps the first error; a later failure must not replace the code or its kind.
        if (error_ != 0) return;
        if (s.status != 0) {
            fail(s.status, PieceLinkError);
            return;
        }
        decodeAnswer(s);
    }

    void decodeAnswer(const Slot& s) {
        // Byte 1 counts the bytes after byte 0, hence the + 1. The size is capped at the buffer,
        // since that length comes from the wire.
        const std::span<const uint8_t> a(s.answer.data(),
                                         std::min<size_t>(s.answer[1] + 1u, s.answer.size()));
        // Overwritten by each decoded answer, so the caller ends up with the byte of the last one.
        if (req_.outStatusByte != nullptr) *req_.outStatusByte = a[2];
        if (!req_.isRead) {
            if (a.size() > 4 && a[3] != 0) fail(ControllerErrorBase + a[3], PieceAnswerError);
            return;
        }
        // A length of 4 leaves one byte of payload, which is shorter than any element, so it can
        // only be an error answer with its code in byte 3.
        if (a[1] == 4) {
            fail(ControllerErrorBase + a[3], PieceAnswerError);
            return;
        }
        // Status, checksum and the length byte itself account for the 3. Fourteen four-byte
        // elements give a length of 59 and a payload of 56.
        const size_t payload = a[1] >= 3 ? a[1] - 3u : 0;
        if (payload != static_cast<size_t>(s.elements * plan_.shape.elementBytes)) {
            fail(FrameAnswerSizeError, PieceAnswerError);
            return;
        }
        storeElements(plan_.shape, req_.buffer, s.first, a.subspan(3, payload));
    }

    COMHAND& com_;
    // A reference, so the plan must outlive the ring.
    const BlockPlan& plan_;
    const Request req_;
    std::vector<Slot> ring_;
    int issued_ = 0; // elements issued so far
    int head_ = 0;   // next slot to issue into
    int oldest_ = 0; // oldest outstanding slot
    int pending_ = 0;
    int error_ = 0;
    PieceResult result_ = PieceOk;
};

} // namespace

int COMHAND::transferBlock(int slave, void* buffer, uint32_t address, int count, int hostMode, bool isRead,
                           uint8_t* outStatusByte, ComProgress* progress, int maxTries) {
    if (outStatusByte != nullptr) *outStatusByte = 0;
    // An empty block counts as success and sends nothing.
    if (count < 1) return 0;
    if (slave < 0 || slave >= ComSlaveCount) return ComVarNotFoundBase - XnrBadSlave;
    if (in_->mainProgram == 0 && in_->latched[slave].load() != 0) {
        probeSlave(slave);
        const int code = in_->latched[slave].load();
        return code == LinkNoAnswer ? 100 + LinkNoAnswer : code;
    }
    BlockFacts facts;
    BlockPlan plan;
    {
        std::lock_guard d(dbMutex_);
        if (!db_) return ComVarNotFoundBase - XnrNoTable;
        int kind = 0;
        facts.coreType = db_->slaves[slave].coreType;
        db_->classifyAddress(address, kind, facts.access, slave);
        plan.shape.stride = db_->elementStride(address, slave);
        facts.width = accessWidth(address, facts.coreType);
        facts.extended = db_->extendedFrames[slave] != 0;
        facts.fast = slave == 0 && db_->comVersion[slave] >= FastComVersion;
    }
    if (facts.fast) {
        // Taken after dbMutex_ has been released, so the two locks are not held together here.
        std::lock_guard q(queueMutex_);
        facts.fast = in_->media.socket;
    }
    // May double count, so the ring must be built after it.
    if (int rc = planBlock(facts, address, count, hostMode, isRead, plan); rc != 0) return rc;
    BlockRing ring(*this, plan,
                   {slave, buffer, address, count, isRead, outStatusByte, progress, [this] { sendHeld(); }});
    // The number of runs in total, not of repeats: with 3, the third failure ends the loop,
    // however far the transfer got between them.
    const int tries =
        maxTries > 0 ? maxTries : std::max(1, static_cast<int>(setupField(&ComSetupRecord::tryAgain)));

    // Lets one block transfer run at a time, which also keeps the hold on sends from being lifted
    // by another one.
    std::lock_guard block(in_->blockMutex);
    // The pieces queued between two waits go out in one write.
    holdSends(true);
    for (int retries = 0;;) {
        ring.issueAll();
        ring.drain();
        if (ring.error() == 0) break;
        // An error answer from the controller ends the transfer at once; only link errors are
        // tried again.
        if (++retries >= tries || ring.answerError()) break;
        if (ring.error() == ComFail) sleepMs(setupField(&ComSetupRecord::timeLockMs));
        ring.rewind();
    }
    holdSends(false);
    sendHeld();
    // An error answer proves that the link works, so it clears the latch. Otherwise the link
    // error, or 0 on success, is kept.
    in_->latched[slave].store(ring.answerError() ? 0 : ring.error());
    if (ring.error() == FrameAnswerSizeError) countStatus(StatAnswerSize);
    return ring.error();
}

int COMHAND::transferBlockByName(int slave, void* buffer, const std::string& name, int count, int hostMode,
                                 bool isRead, uint8_t* outStatusByte, ComProgress* progress) {
    int32_t address = 0;
    {
        // Must be released before transferBlock is called, since that locks dbMutex_ again.
        std::lock_guard d(dbMutex_);
        if (!db_) return ComVarNotFoundBase - XnrNoTable;
        std::string n = name;
        int kind = 0, access = 0, index = 0;
        const int r = db_->lookupVarByName(n, slave, kind, address, access, index, false, false, true);
        if (r < 0) return ComVarNotFoundBase - r;
    }
    return transferBlock(slave, buffer, static_cast<uint32_t>(address), count, hostMode, isRead,
                         outStatusByte, progress);
}

int COMHAND::transferBlockByIndex(int slave, void* buffer, int index, int count, int hostMode, bool isRead,
                                  int offset, uint8_t* outStatusByte) {
    int32_t address = 0;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    // The offset is in address units, not elements, and is added before transferBlock classifies
    // the address.
    return transferBlock(slave, buffer, static_cast<uint32_t>(address + offset), count, hostMode, isRead,
                         outStatusByte);
}

// ---- write an array and run -------------------------------------------------------------------

int COMHAND::writeArray(int slave, const void* elements, uint32_t varAddress, int count,
                        uint32_t functionAddress, uint8_t* status) {
    if (in_->rs485.load()) return 801;
    if (slave < 0 || slave >= ComSlaveCount) return ComVarNotFoundBase - XnrBadSlave;
    int kind = 0, access = 0;
    bool extended = false;
    {
        std::lock_guard d(dbMutex_);
        if (!db_) return ComVarNotFoundBase - XnrNoTable;
        db_->classifyAddress(varAddress, kind, access, slave);
        extended = db_->extendedFrames[slave] != 0;
    }
    if (access != 0) return 270;
    if (kind == 8 || kind == 9) return 221;
    // Elements are taken at target width without conversion, so the caller must supply 2-byte
    // values for kind 1 and 4-byte values otherwise.
    const int elementBytes = kind == 1 ? 2 : 4;
    // Allows 80 two-byte or 40 four-byte elements.
    if (count < 1 || count > MaxArrayBytes / elementBytes) return 271;
    ComFrame f{};
    f[0] = FrameStartByte;
    f[2] = static_cast<uint8_t>(slave);
    f[3] = static_cast<uint8_t>(extended ? CmdRun + ExtendedCommandOffset : CmdRun);
    size_t at = 4;
    // The extended form carries four more address bits in a byte of its own, which shifts the rest
    // of the frame by one.
    if (extended) f[at++] = static_cast<uint8_t>(varAddress >> 24 & 0x0F);
    f[at++] = static_cast<uint8_t>(varAddress >> 16);
    f[at++] = static_cast<uint8_t>(varAddress >> 8);
    f[at++] = static_cast<uint8_t>(varAddress);
    const auto* src = static_cast<const uint8_t*>(elements);
    for (int i = 0; i < count; ++i) {
        if (elementBytes == 2) {
            f[at++] = src[2 * i];
            f[at++] = src[2 * i + 1];
        } else {
            uint32_t v;
            // Copied rather than read through a pointer, because the caller's buffer need not be
            // aligned.
            std::memcpy(&v, src + 4 * i, 4);
            putFrameWord32(&f[at], v);
            at += 4;
        }
    }
    f[at++] = static_cast<uint8_t>(functionAddress >> 16);
    f[at++] = static_cast<uint8_t>(functionAddress >> 8);
    f[at++] = static_cast<uint8_t>(functionAddress);
    // Counts the bytes written so far, the start byte included. Ten four-byte elements without the
    // extended byte give 4 + 3 + 40 + 3 = 50; the largest frame gives 171, which still fits a
    // byte.
    f[1] = static_cast<uint8_t>(at);
    frameChecksum(f);
    return runFunction(f, status);
}
