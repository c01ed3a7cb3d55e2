// The DSP memory view: one column per memory block of the slave's core type,
// the segments of its DSP program stacked in them by address, each split into
// its used (hatched) and free part, with sizes and the fill in percent.
#include <algorithm>
#include <cstdio>

#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "firmware/bse_window.h"
#include "firmware/firmware_services.h"

namespace {

constexpr plat::Colorref memDspBackground = 0xF0DCF0; // RGB (240, 220, 240)
// The chooser reports a selection with this number. It arrives in windowProc as a message of its
// own, not as a WmCommand.
constexpr unsigned memDspChooserMessage = 2034;

// Formats one or two long values; a format with a single conversion leaves b unused, which printf
// allows. The conversions must be of long size, and text beyond 95 characters is cut.
std::string memDspFormat(const char* format, long a, long b = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

} // namespace

MEMDSP::MEMDSP(plat::Window* parent, XnrInt* net, GuiMainPar* /*parameterWindow*/)
    : DLG(nullptr, memDspBackground), parent_(parent), net_(net) {
    closeTag = static_cast<uint32_t>(MemDspCloseParam);
}

// The window is destroyed here, while the members and overrides of this class still exist for
// messages that the destruction sends.
MEMDSP::~MEMDSP() {
    destroy();
}

// Returns 0 when the window cannot be made, otherwise 1. The window class argument is ignored.
int MEMDSP::create(const std::string& /*windowClass*/, const std::string& className, const std::string& title,
                   uint32_t style, const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = className;
    p.title = title;
    // The window starts hidden, so that it first appears with its chooser filled and its width
    // fitted by refresh.
    p.style = style & ~plat::WsVisible;
    p.rect = rect;
    if (!Create(p)) return 0;
    int field = -1;
    chooser_ = addListField(100, 5, 125, 160, "Slave:", memDspChooserMessage, 0, field);
    chooserField_ = field;
    refresh();
    show(plat::SwShow);
    return 1;
}

// Reads the slave list again and goes back to its first row, whichever slave was shown before.
// With an empty list the view is emptied too, since onSlaveChanged then finds no current row.
void MEMDSP::refresh() {
    slave_ = -1;
    slaves_ = toolSlaveList(net_);
    if (chooser_ != nullptr) {
        chooser_->clear();
        // Rows are added in the order of slaves_, so a row number is also an index into slaves_.
        // chooseSlave and onSlaveChanged both rely on that.
        for (const auto& row : slaves_)
            chooser_->setRow(chooser_->count(), row.second.c_str());
        const plat::Rect pr = chooser_->placementRect();
        // The list grows by 13 pixels a slave up to a limit of 100: three slaves give 54, and
        // seven would give 106 and are held at 100.
        chooser_->setPlacement(100, 23, pr.width(), std::min(13 * static_cast<int>(slaves_.size()) + 15, 100),
                               false);
        if (!slaves_.empty()) {
            chooser_->select(0);
            setListHead(chooser_, slaves_[0].second.c_str(), chooserField_);
        }
    }
    onSlaveChanged();
    invalidate();
}

// Selects a slave by number from code. A slave that is not in the list returns false and leaves
// the present view as it is.
bool MEMDSP::chooseSlave(int slave) {
    for (size_t i = 0; i < slaves_.size(); ++i)
        if (slaves_[i].first == slave) {
            if (chooser_ != nullptr) {
                // The row must be selected before onSlaveChanged, which takes the slave from the
                // chooser's current row.
                chooser_->select(static_cast<int>(i));
                setListHead(chooser_, slaves_[i].second.c_str(), chooserField_);
            }
            onSlaveChanged();
            return true;
        }
    return false;
}

// The order matters: the segments are loaded first, because the width depends on their blocks and
// on the status text, and the layout comes last so that it uses the client height after the
// resize.
void MEMDSP::onSlaveChanged() {
    const int row = chooser_ != nullptr ? chooser_->getCurrent() : -1;
    // No current row, or one outside the list, becomes slave -1, for which loadSegments leaves an
    // empty view.
    slave_ =
        row >= 0 && row < static_cast<int>(slaves_.size()) ? slaves_[static_cast<size_t>(row)].first : -1;
    loadSegments();
    // A file's message names its path and is often wider than an empty view:
    // the window widens to show it whole.
    setClientSize(*this, memViewWidth(view_.blocks, MemDspStatusX + statusTextWidth()),
                  clientRect().height());
    layoutMemBlocks(view_.blocks, clientRect().height());
    layoutMemSegments(view_.segments, view_.blocks);
    invalidate();
}

// The view is reset first, so each early return leaves it empty instead of showing the previous
// slave's segments.
void MEMDSP::loadSegments() {
    view_ = MemView{};
    if (slave_ < 0 || net_ == nullptr) return;
    std::string dir, name;
    int64_t bootst = -1;
    // The callback just copies what is needed out of the database; the program's files are read
    // after it has returned. A name that is still empty afterwards tells that the database or the
    // slave was not usable.
    net_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave_)) return;
        db->slaveDir(dir, slave_);
        name = db->slaves[static_cast<size_t>(slave_)].name;
        coreType_ = db->slaves[static_cast<size_t>(slave_)].coreType;
        // An undefined address is passed on as -1, the starting value of bootst.
        const int32_t b = db->sysVars[static_cast<size_t>(slave_)][SysBootst].address;
        if (b != XnrUndefinedAddress) bootst = b;
    });
    if (name.empty()) return;
    view_ = loadMemView(dir, name, coreType_, bootst, clientRect().height());
}

// Measures with the font that paint selects; another font would give onSlaveChanged a wrong window
// width.
int MEMDSP::statusTextWidth() const {
    plat::Dc measure;
    measure.selectFont(memDspTextFont());
    return measure.textExtent(view_.status).cx;
}

// A segment's name and size, and below them its use when there is room,
// centred in the segment. A segment that runs past its block's end (and the
// window's bottom) keeps its label inside the client area.
void MEMDSP::drawSegmentLabel(plat::Dc& dc, const MemSegment& s) {
    const int height = s.freeRect.bottom - s.usedRect.top;
    // A segment of 14 pixels or less gets no label, as the text would run into its neighbours.
    if (height <= 14) return;
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(s.label);
    const int centre = (s.usedRect.left + s.usedRect.right) / 2;
    // The use line needs at least 30 pixels. The test of the length also keeps the percentage
    // below from dividing by zero.
    const bool used = height > 29 && s.length > 0;
    // With top 100 and height 60 the name is centred on y 122 and the use line takes 128 to 144.
    // At height 30 the minimum of top + 11 applies. The limit of 22 or 8 above the client's bottom
    // is the room that the label needs below y.
    const int y = std::min(height < 30 ? s.usedRect.top + 1
                                       : std::max(s.usedRect.top - 8 + height / 2, s.usedRect.top + 11),
                           clientRect().bottom - (used ? 22 : 8));
    // The product is formed before it is halved: factor 3 and length 101 give 151, while halving
    // the length first would give 150.
    const std::string text = s.name + ": " + std::to_string(static_cast<long>(s.factor) * s.length / 2);
    dc.drawText(text, {centre - 75, y - 8, centre + 75, y + 8},
                plat::DtCenter | plat::DtSingleLine | plat::DtNoClip);
    if (used) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "used: %ld ( %2.0f%% )", static_cast<long>(s.factor * s.used / 2),
                      static_cast<double>(s.used) * 100.0 / static_cast<double>(s.length));
        dc.drawText(buf, {centre - 75, y + 6, centre + 75, y + 22},
                    plat::DtCenter | plat::DtSingleLine | plat::DtNoClip);
    }
    dc.setBkMode(plat::BkOpaque);
}

// Draws the columns, then the segments over them, then the status line, and leaves the rest to the
// base class. With fewer than two segments the columns are left out and the status stands alone.
void MEMDSP::paint(plat::Dc& dc) {
    const plat::Colorref window = plat::rgb(255, 255, 255);
    dc.selectFont(memDspTextFont());
    if (view_.segments.size() >= 2) {
        dc.selectPen(plat::nullPen());
        dc.setBkMode(plat::BkOpaque);
        dc.setBkColor(memDspBackground);
        for (size_t i = 0; i < view_.blocks.size(); ++i) {
            const MemBlock& b = view_.blocks[i];
            if (view_.undefinedSize != 0)
                dc.fillRect({b.column.left, b.column.top, b.column.right, b.column.bottom}, window);
            dc.setTextColor(b.external ? plat::rgb(120, 0, 0) : 0);
            // The three caption lines stand 47, 32 and 17 pixels above the column. Their trailing
            // blanks, drawn opaque, cover the end of a longer earlier text.
            dc.textOut(b.column.left, b.column.top - 47,
                       memDspFormat(b.external ? "Block%ld(EXT), size:  " : "Block%ld, size:  ",
                                    static_cast<long>(i)));
            dc.setTextColor(0);
            dc.textOut(b.column.left, b.column.top - 32,
                       memDspFormat("0x%0lx=%ld  ", static_cast<long>(b.size), static_cast<long>(b.size)));
            dc.textOut(b.column.left, b.column.top - 17,
                       memDspFormat("%lX...%lX ", static_cast<long>(b.start), static_cast<long>(b.end)));
        }
        // The hatch direction changes from one drawn segment to the next, so neighbours can be
        // told apart. A segment without a block is skipped before the change and does not disturb
        // the pattern.
        bool forward = true;
        for (const MemSegment& s : view_.segments) {
            if (s.block < 0) continue;
            const plat::Rect used{s.usedRect.left, s.usedRect.top, s.usedRect.right, s.usedRect.bottom + 1};
            const plat::Rect free{s.freeRect.left, s.freeRect.top, s.freeRect.right, s.freeRect.bottom + 1};
            dc.fillRect(used, s.fill);
            // The gaps of a hatched brush are painted in the background colour, so it is set to
            // the segment's own fill before hatching.
            dc.setBkColor(s.fill);
            dc.fillRect(
                used, plat::Brush{plat::BsHatched, s.hatch, forward ? plat::HsFDiagonal : plat::HsBDiagonal});
            dc.fillRect(free, s.fill);
            forward = !forward;
            drawSegmentLabel(dc, s);
            dc.setBkMode(plat::BkOpaque);
        }
    }
    dc.setBkMode(plat::BkOpaque);
    dc.setBkColor(memDspBackground);
    dc.setTextColor(view_.statusRed ? plat::rgb(255, 0, 0) : plat::rgb(0, 0, 100));
    dc.textOut(MemDspStatusX, 5, view_.status + "          ");
    DLG::paint(dc);
}

plat::LResult MEMDSP::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmSize: {
        // The base class handles the new size first. The blocks are then laid out before the
        // segments, which are placed from the block columns.
        const plat::LResult r = DLG::windowProc(msg, wParam, lParam);
        layoutMemBlocks(view_.blocks, clientRect().height());
        layoutMemSegments(view_.segments, view_.blocks);
        invalidate();
        return r;
    }
    // The window does not close itself: it posts a request to its parent and keeps the message
    // from the base class. Without a parent the close has no effect.
    case plat::WmClose:
        if (parent_ != nullptr)
            plat::postMessage(parent_->id(), ToolCloseRequestMessage, MemDspCloseParam, 0);
        return 0;
    case memDspChooserMessage:
        // The selection is taken over first, because onSlaveChanged reads the chooser's current
        // row.
        takeListSelection(chooser_, chooserField_);
        onSlaveChanged();
        return 0;
    default:
        return DLG::windowProc(msg, wParam, lParam);
    }
}
