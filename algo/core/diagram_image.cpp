/*
 * Turns a diagram into one contiguous byte image and back, and carries that image to and from
 * files. Building adds up the record sizes of the included elements, then writes signature, header
 * and records in element order. Restoring reads the header, then makes each element from its type
 * number and lets it consume its own record, so the next record's position is known only after the
 * previous one is read. A restore that succeeds ends in diagramChanged, which rebuilds links and
 * variable bindings; an error returns before that step.
 */
#include "algo/core/diagram_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"
#include "algo/core/record_bytes.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/text_functions.h"

const std::array<uint8_t, SignatureBytes> ImageSignature{
    0xEA, 0xF3, 0xFF, 0xFD, 0xEA, 0xFC, 0x1F, 0xFD, 0x2A, 0xF3, 0x54, 0xA0, 0xEE, 0xFF, 0xFF, 0xF0,
    0x74, 0xF3, 0xF3, 0x4D, 0xE4, 0x03, 0xFF, 0xB4, 0x63, 0x23, 0xFF, 0xF8, 0,    0,    0,    0};
const std::array<uint8_t, SignatureBytes> OldImageSignature{
    0xE4, 0xF3, 0xFF, 0xFD, 0xE4, 0xFC, 0x1F, 0xFD, 0x24, 0xF3, 0x54, 0xA0, 0xEE, 0xFF, 0xFF, 0xF0,
    0x74, 0xF3, 0xF3, 0x4D, 0xE4, 0x03, 0xFF, 0xB4, 0x63, 0x23, 0xFF, 0xF8, 0,    0,    0,    0};

namespace {

constexpr size_t OffScale = 32;
// The 16 header bytes end at 1032 + 16 = 1048, which must stay equal to ImageHeaderBytes; the old
// layout ends at 32 + 16 = 48.
constexpr size_t OffHeader = 1032; // record size, count, x and y origin
constexpr size_t OffOldHeader = 32;
constexpr size_t HeaderWords = 16;
constexpr size_t OffRecordType = 4;
constexpr size_t OffRecordRect = 20;
constexpr size_t OffLineStart = 1248, OffLineEnd = 1256, OffLineCorner = 1312;

// Indexed by ImageError, so the order must follow the enum; entry 0 stands for ImageOk.
const char* const ErrorTexts[] = {"", " File format error", " File size conflict", " Unknowen object type",
                                  " Fail to create object"};

bool included(const VOBJEL& e, bool all) {
    return all || e.selectState == SelSelected;
}

// Shifts the x at `off` and the y four bytes after it, in place.
void movePoint(std::span<uint8_t> rec, size_t off, int32_t dx, int32_t dy) {
    const RecordIn in(rec);
    RecordOut out(rec);
    out.i32(off, in.i32(off) + dx);
    out.i32(off + 4, in.i32(off + 4) + dy);
}

// Moves a written record: a line's points and derived corner, any other
// element's rectangle.
void moveRecord(const VOBJEL& e, std::span<uint8_t> rec, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    // Lines have their rectangle moved too. Both corners get the same shift, so width and height
    // stay as they were.
    movePoint(rec, OffRecordRect, dx, dy);
    movePoint(rec, OffRecordRect + 8, dx, dy);
    if (!e.isLine()) return;
    movePoint(rec, OffLineStart, dx, dy);
    movePoint(rec, OffLineEnd, dx, dy);
    movePoint(rec, OffLineCorner, dx, dy);
}

// Puts the diagram's scroll origin back however the restore ends.
class OriginGuard {
  public:
    // Takes the origin as it is at construction, so any origin that should survive the restore
    // must be set before the guard is made.
    explicit OriginGuard(Diagram& d) : d_(d), x_(d.originX), y_(d.originY) {}
    ~OriginGuard() {
        d_.originX = x_;
        d_.originY = y_;
    }
    OriginGuard(const OriginGuard&) = delete;
    OriginGuard& operator=(const OriginGuard&) = delete;

  private:
    Diagram& d_;
    int32_t x_, y_;
};

// What a restore needs from the header; `recordsAt` is the image offset of the first record and
// depends on which signature was found.
struct Header {
    size_t recordsAt = 0;
    uint32_t count = 0;
    int32_t originX = 0;
    int32_t originY = 0;
};

// The signature and header; sets the scale flag.
int readHeader(Diagram& d, std::span<const uint8_t> image, Header& h) {
    // Both signature comparisons read 32 bytes from the image, so a shorter one has to be turned
    // away first.
    if (image.size() < SignatureBytes) return ImageBadFormat;
    size_t at = 0;
    if (std::equal(OldImageSignature.begin(), OldImageSignature.end(), image.begin())) {
        // The old layout carries no scale flag, so the diagram's flag is reset instead of keeping
        // the value of an earlier image.
        d.scaleIntegrals = 0;
        at = OffOldHeader;
    } else if (std::equal(ImageSignature.begin(), ImageSignature.end(), image.begin())) {
        if (image.size() < OffScale + 4) return ImageSizeConflict;
        d.scaleIntegrals = RecordIn(image).u32(OffScale);
        at = OffHeader;
    } else {
        return ImageBadFormat;
    }
    if (d.services.hooks != nullptr) d.services.hooks->scaleFlagChanged(d);
    if (image.size() < at + HeaderWords) return ImageSizeConflict;
    const RecordIn in(image.subspan(at, HeaderWords));
    // The record size in word 0 is not read: the restore advances by the bytes each element
    // reports as used.
    h.count = in.u32(4);
    h.originX = in.i32(8);
    h.originY = in.i32(12);
    h.recordsAt = at + HeaderWords;
    // This check comes before the caller clears anything, so a header error leaves the diagram's
    // present elements in place.
    if (!coordinateInRange(h.originX) || !coordinateInRange(h.originY)) return ImageBadFormat;
    return ImageOk;
}

void reportVariableLimit(Diagram& d) {
    MessagePane* pane = d.services.pane;
    if (pane == nullptr) return;
    pane->print(printedC(VariableLimitText, static_cast<long>(LiveFieldPool::Capacity)), ErrorMarkColour,
                nullptr);
    pane->show();
}

// One record at `pos`: made, restored, appended and moved.
int restoreRecord(Diagram& d, std::span<const uint8_t> image, size_t& pos, int selectState, bool merge,
                  DiagPoint offset) {
    // The subtraction relies on `pos` not passing the end: the header check ensures it for the
    // first record, and each element must report no more bytes than it was given.
    if (image.size() - pos < OffRecordType + 4) return ImageSizeConflict;
    const uint32_t type = RecordIn(image.subspan(pos)).u32(OffRecordType);
    // Tested while still unsigned, so a huge value cannot turn into a negative type in the cast
    // below.
    if (type < FirstElementType || type > LastElementType) return ImageUnknownType;
    std::unique_ptr<VOBJEL> e = makeElement(static_cast<int>(type), &d);
    if (!e) return ImageCreateFailed;
    size_t used = 0;
    if (int rc = e->restoreFromRecord(image.subspan(pos), used); rc != 0) {
        if (rc == ImageCreateFailed && (type == TypeVar || type == TypeAssign)) reportVariableLimit(d);
        return rc;
    }
    e->selectState = selectState;
    // append moves the ownership into the diagram and empties `e`, so the plain pointer is kept
    // for the move that follows. When append refuses, `e` still owns the element and deletes it on
    // return.
    VOBJEL* added = e.get();
    if (!d.append(e)) return ImageCreateFailed;
    if (merge) added->MoveBy(offset.x, offset.y, 0, false);
    pos += used;
    return ImageOk;
}

// Shared by whole images and nested ones. `exact` demands that the records end where the image
// ends; a nested image is followed by other bytes and reports its length through `end` instead.
int restoreRecords(Diagram& d, std::span<const uint8_t> image, bool replace, bool exact, int selectState,
                   const DiagPoint* offset, size_t* end, bool scroll) {
    Header h;
    if (int rc = readHeader(d, image, h); rc != ImageOk) return rc;
    DiagPoint shift{};
    if (replace) {
        d.clear();
        d.originX = h.originX;
        d.originY = h.originY;
    } else {
        // Without an offset the shift is the difference of the origins: image origin x 100 and
        // diagram origin x 40 give 60.
        shift = offset != nullptr ? *offset : DiagPoint{h.originX - d.originX, h.originY - d.originY};
    }
    size_t pos = h.recordsAt;
    size_t restored = 0;
    {
        // Records are read under the image's own origin. The guard's block ends before the hooks
        // and diagramChanged run, so they see the final origin: the image's after a replace, the
        // diagram's own after a merge.
        OriginGuard guard(d);
        d.originX = h.originX;
        d.originY = h.originY;
        for (uint32_t i = 0; i < h.count; ++i, ++restored) {
            if (int rc = restoreRecord(d, image, pos, selectState, !replace, shift); rc != ImageOk) return rc;
        }
        if (exact && pos != image.size()) return ImageSizeConflict;
    }
    // An image with a count of 0 selects nothing, whatever state was asked for, so the selection
    // flag is cleared then as well.
    if (selectState == SelNormal || restored == 0) {
        d.lastSelected = nullptr;
        d.hasSelection = false;
    } else {
        d.hasSelection = true;
    }
    if (scroll && d.services.hooks != nullptr) d.services.hooks->scrolled(d);
    // No undo step is asked for here; a caller that wants one, such as a file merge, calls
    // diagramChanged again.
    d.diagramChanged(false, 2);
    if (end != nullptr) *end = pos;
    return ImageOk;
}

} // namespace

const char* imageErrorText(int code) {
    // The range test keeps the index inside the table: 0 and the negative DiagramFileError codes
    // give an empty text.
    return code >= ImageBadFormat && code <= ImageCreateFailed ? ErrorTexts[code] : "";
}

// ---- building -------------------------------------------------------------------------------------------
size_t imageSize(const Diagram& d, bool all) {
    // Two ordinary elements of 2000 bytes each make 1048 + 2000 + 2000 = 5048 bytes.
    size_t size = ImageHeaderBytes;
    for (const auto& e : d.elements)
        if (included(*e, all)) size += e->RecordSize();
    return size;
}

void writeImage(const Diagram& d, bool all, int32_t dx, int32_t dy, std::span<uint8_t> out) {
    // The bytes between the scale flag and the header at 1032 are not written below, and a reused
    // buffer may hold an earlier image, so everything is zeroed first.
    std::fill(out.begin(), out.end(), uint8_t{0});
    RecordOut head(out);
    head.bytes(0, ImageSignature.data(), ImageSignature.size());
    head.u32(OffScale, d.scaleIntegrals);
    uint32_t count = 0;
    // Counted with the same filter as the loop that writes the records; the two must agree, since
    // a restore reads exactly this many.
    for (const auto& e : d.elements)
        count += included(*e, all) ? 1 : 0;
    head.u32(OffHeader, RecordBytes);
    head.u32(OffHeader + 4, count);
    head.i32(OffHeader + 8, d.originX);
    head.i32(OffHeader + 12, d.originY);
    size_t pos = ImageHeaderBytes;
    for (const auto& e : d.elements) {
        if (!included(*e, all)) continue;
        const size_t size = e->RecordSize();
        if (out.size() - pos < size) return;
        const std::span<uint8_t> rec = out.subspan(pos, size);
        e->SaveToRecord(rec);
        // The shift is applied to the written bytes, so the elements in the diagram stay where
        // they are.
        moveRecord(*e, rec, dx, dy);
        pos += size;
    }
}

bool BuildImage(Diagram& d, bool all, int32_t dx, int32_t dy, std::vector<uint8_t>& out) {
    const size_t size = imageSize(d, all);
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The minimum is taken per axis: anchors (50, 300) and (200, 80) give (50, 80), a point no
    // element needs to have. With nothing included both values stay at MinCornerStart. The shift
    // by (dx, dy) is not part of it.
    d.minCorner = {MinCornerStart, MinCornerStart};
    for (const auto& e : d.elements) {
        if (!included(*e, all)) continue;
        const DiagPoint a = e->GetAnchor();
        d.minCorner = {std::min(d.minCorner.x, a.x), std::min(d.minCorner.y, a.y)};
    }
    writeImage(d, all, dx, dy, out);
    return true;
}

// ---- restoring ------------------------------------------------------------------------------------------
int RestoreImage(Diagram& d, std::span<const uint8_t> image, bool replace, bool scroll, int selectState,
                 const DiagPoint* offset, size_t* end) {
    return restoreRecords(d, image, replace, true, selectState, offset, end, scroll);
}

int restoreNestedImage(Diagram& d, std::span<const uint8_t> rest, size_t& used) {
    // While its inside is restored the sub-block's window is on its own: the
    // diagram-changed procedure must not climb into the half-restored parent.
    Diagram* parent = d.parent;
    // With no parent, top() also stops here, so only this inside has its variables bound. The
    // parent is put back on an error too, as the result is held until after that.
    d.parent = nullptr;
    const int rc = restoreRecords(d, rest, true, false, SelNormal, nullptr, &used, true);
    d.parent = parent;
    return rc;
}

int restoreFileImage(Diagram& d, bool merge, std::span<const uint8_t> image, const std::string& title,
                     size_t* end) {
    const int rc = RestoreImage(d, image, !merge, !merge, merge ? SelSelected : SelNormal, nullptr, end);
    if (rc != ImageOk) plat::userPrompt().messageBox(imageErrorText(rc), title, plat::MbOk);
    return rc;
}

// ---- files ----------------------------------------------------------------------------------------------
int ReadDiagramFile(Diagram& d, const std::string& path, bool merge) {
    plat::RawFile file = plat::RawFile::openRead(path);
    if (!file.valid()) {
        if (merge) showOsError("Cant open file: '" + path + "'", plat::MbOk);
        return FileCantOpen;
    }
    const long long size = file.size();
    // Checked before the buffer is allocated; an empty file is refused here as well.
    if (size <= 0 || size > MaxDiagramFileBytes) {
        plat::userPrompt().messageBox(printedC("File size %ld out of range", static_cast<long>(size)), path,
                                      plat::MbOk);
        return FileSizeOutOfRange;
    }
    std::vector<uint8_t> image;
    try {
        image.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        showErrorText("Memeory allocation fail", plat::MbOk);
        return FileNoMemory;
    }
    if (!file.readExact(image.data(), image.size())) {
        // A read can come up short without an OS error being set; EIO then gives the box an error
        // to show.
        if (plat::lastError() == 0) plat::setLastError(EIO);
        showOsError("Fail to read " + path, plat::MbOk);
        return FileReadFailed;
    }
    file.close();
    if (int rc = restoreFileImage(d, merge, image, path, nullptr); rc != ImageOk) return rc;
    if (merge) {
        // The restore has already rebuilt the links; this second call records the merge as an undo
        // step.
        d.diagramChanged(true, 1);
        return 0;
    }
    d.modified = false;
    std::vector<uint8_t> snapshot;
    // The snapshot is built from the restored diagram, not copied from the file, so it has the
    // present layout even when the file had the old signature.
    if (d.services.hooks != nullptr && BuildImage(d, true, 0, 0, snapshot))
        d.services.hooks->opened(d, snapshot);
    return 0;
}

int WriteDiagramFile(Diagram& d, const std::string& path, bool all) {
    std::vector<uint8_t> image;
    if (!BuildImage(d, all, 0, 0, image)) {
        showErrorText("Memeory allocation fail", plat::MbOk);
        return FileNoMemory;
    }
    const std::string bytes(image.begin(), image.end());
    if (!plat::writeFileAtomic(path, bytes)) {
        // Failures of the data itself read as write failures; the others mean
        // the file could not be made where asked.
        const int e = plat::lastError();
        // ENOSPC, EFBIG, EIO and EDQUOT count as failures of the data; a permission error, for
        // example, is reported as a file that can't be opened.
        const bool dataFailed = e == ENOSPC || e == EFBIG || e == EIO || e == EDQUOT;
        showOsError(dataFailed ? "Fail to write " + path : "Cant open file: '" + path + "' for writing",
                    plat::MbOk);
        return dataFailed ? FileWriteFailed : FileCantOpen;
    }
    // Writing only the selection does not save the diagram, so the modified flag stays and neither
    // the hook nor AfterSave runs.
    if (!all) return 0;
    d.modified = false;
    if (d.services.hooks != nullptr) d.services.hooks->saved(d);
    for (auto& e : d.elements)
        e->AfterSave();
    return 0;
}
