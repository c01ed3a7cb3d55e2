/*
 * Shows, for slaves 0 to 31, the boot, main program and KSL names read from the controllers beside
 * the entries of the slave database, and can rewrite the system file from what was read. A refresh
 * fills one record per slave, probing over the link while pumping window messages; painting and
 * the button states are then worked out from those records and the database. The update button
 * hands a snapshot of formatted lines to a modal dialog, which writes them on Ok. A pumping flag
 * and a pointer to the open dialog decide when a close request may destroy the window.
 */
#include "firmware/conf_win.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/frames.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* ConfWinTag = "confwin";
// The window posts this to itself so that whileDialogShows runs once the modal dialog is up.
constexpr unsigned ConfWinDialogShownMessage = 1135;
constexpr plat::Colorref ConfGrey = plat::rgb(128, 128, 128);
constexpr plat::Colorref ConfGreen = plat::rgb(0, 128, 0);
constexpr plat::Colorref ConfBlue = plat::rgb(0, 0, 155);
constexpr plat::Colorref ConfRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref ConfDarkRed = plat::rgb(160, 0, 0);
constexpr plat::Colorref ConfLine = plat::rgb(200, 200, 200);
// Slave s is drawn at 90 + 16 * s, so slave 3 sits at y = 138. The first row starts just under the
// header rules at 88 and 89.
constexpr int ConfRowTop = 90;
constexpr int ConfRowPitch = 16;
constexpr int ConfLineChars = 75;

// A name may fill all 16 bytes and then has no terminator, so strnlen is capped at 16; a shorter
// one ends at its first zero byte.
std::string confBytesToName(const uint32_t (&values)[4]) {
    char bytes[17] = {};
    std::memcpy(bytes, values, 16);
    return std::string(bytes, strnlen(bytes, 16));
}

// These statuses put the error text where the program names would go, and a single one of them in
// any record keeps the update button disabled. Other failures are recorded but their text is not
// drawn.
bool confStatusShowsText(uint32_t status) {
    return status == 501 || status == 504 || status == ConfStatusUnknownCore;
}

// The KSL name without its leading backslash; "." for "\\.".
std::string confKslPlain(const std::string& ksl) {
    // A lone backslash, stored when the KSL name read was empty, gives an empty string here.
    // confNameAcceptable refuses that, so the slave gets no line in the proposed file.
    return ksl.size() > 1 ? ksl.substr(1) : std::string();
}

} // namespace

// Accepts printable ASCII without blanks, slashes, backslashes or colons, and refuses two dots in
// a row anywhere: "a.b" passes, "a..b" does not. The empty name fails too.
bool confNameAcceptable(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

bool replaceSystemFile(const std::string& path, const std::vector<std::string>& lines) {
    // Written whole beside the old file, then put in its place: a failure
    // half-way leaves the old file as it was.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // Cleared first so that an error left by an earlier call is not reported as the cause of this
    // one. If the write fails without setting a code, EIO stands in so that the message has
    // something to show.
    plat::setLastError(0);
    if (plat::writeFileAtomic(path, text)) return true;
    if (plat::lastError() == 0) plat::setLastError(EIO);
    showOsError(path, plat::MbIconError);
    return false;
}

ConfWin::ConfWin(COMHAND& driver, ConfWin** slot)
    : DLG_BGCOLOR(nullptr, ConfWinBackground), driver_(driver), slot_(slot) {}

// The slot is the creator's pointer to this window. It is cleared only while it still points here,
// so a slot already reused for another window keeps its value.
ConfWin::~ConfWin() {
    if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
    if (alive()) destroy();
}

bool ConfWin::open(const std::string& title) {
    plat::CreateParams p;
    p.className = ConfWinClassName;
    p.title = title;
    // Created without the visible style, then shown once the buttons, the progress bar and the
    // client size are in place.
    p.style = ConfWinStyle & ~plat::WsVisible;
    p.rect = ConfWinRect;
    if (!BaseDLG::Create(p)) return false;
    const char* captions[3] = {"Close", "Update file...", "Refresh"};
    // Button i sends ConfCmdClose + i, so the three command ids must be consecutive in the order
    // of the captions. Index 1 is also the one updateButtons treats as the update button. Each is
    // 100 wide with a gap of 10: the third spans 225 to 325, left of the bar at 345.
    for (int i = 0; i < 3; ++i)
        if (addButton(i, 0, captions[i], 0x50010000u | (i == 0 ? 1u : 0u),
                      {5 + 110 * i, 2, 105 + 110 * i, 30}, this, ConfCmdClose + i) != 0)
            return false;
    progress_ = std::make_unique<ProgBar>(this, plat::Rect{345, 2, 495, 22}, 1, plat::rgb(235, 235, 235),
                                          plat::rgb(0, 0, 100));
    progress_->show(plat::SwHide, false);
    setClientSize(this, 585, 370, false);
    show(plat::SwShow);
    // The whole scan runs inside this call, so open returns only after the slaves have been
    // probed.
    refresh();
    return true;
}

// Reads four words at the address and turns them into a name. On failure the code and its text go
// into the record, the name is left alone and the code is returned; success does not touch the
// status, which refresh has reset beforehand.
int ConfWin::readName(int slave, uint32_t address, std::string& name, ConfigRecord& rec) {
    uint32_t values[4] = {};
    const int rc = driver_.transferBlock(slave, values, address, 4, 0, true);
    if (rc != 0) {
        rec.status = static_cast<uint32_t>(rc);
        rec.errorText = comErrorText(rc, "", slave, &driver_);
        return rc;
    }
    // Areas the database marks as raw keep their 32-bit words in frame order,
    // as the attribute blocks do.
    bool rawOrder = false;
    // Without a database the words are taken as they came.
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        int kind = 0, access = 0;
        db->classifyAddress(address, kind, access, slave);
        rawOrder = access != 0;
    });
    if (rawOrder)
        for (uint32_t& w : values) {
            uint8_t b[4];
            std::memcpy(b, &w, 4);
            w = getFrameWord32(b);
        }
    name = confBytesToName(values);
    return 0;
}

// While the flag is set WmClose is dropped, not postponed. Destroying the window from here would
// pull it away from under the scan that is still using its records.
void ConfWin::pumpMessages() {
    pumping_ = true;
    dispatchOwnMessages();
    pumping_ = false;
}

// Rescans everything, starting from blank records. If there is no database, the root directory and
// file name keep their previous values.
void ConfWin::refresh() {
    for (auto& r : records_)
        r = ConfigRecord{};
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        root_ = db->rootDir();
        db->systemFileName(systemName_);
    });
    // Plain concatenation: a separator between the two has to come from one of them.
    systemPath_ = root_ + systemName_;
    // The scan dispatches messages between reads, so an enabled button could open the dialog or
    // start a second scan inside this one.
    for (int i = 0; i < 3; ++i)
        if (CButtonColor* b = button(i)) b->enable(false);
    invalidate(true);
    if (progress_) {
        progress_->show(plat::SwShow, false);
        progress_->setRange(0, 31);
        progressShown_ = true;
    }
    for (int s = 0; s < 32; ++s) {
        ConfigRecord& rec = records_[static_cast<size_t>(s)];
        const bool stop = probeSlave(s, rec);
        if (progress_) progress_->setValue(s);
        // Slaves after the stop keep their blank records.
        if (stop) break;
    }
    if (progress_) progress_->show(plat::SwHide, true);
    progressShown_ = false;
    updateButtons();
    invalidate(true);
}

// Reads slave `s`'s boot, main program and KSL names into `rec`, trying the
// name cells of each core family in turn. True when the scan must stop
// (a communication failure other than a controller error 500...506).
bool ConfWin::probeSlave(int s, ConfigRecord& rec) {
    for (size_t p = 0; p < std::size(ConfProbes); ++p) {
        const ConfProbe& probe = ConfProbes[p];
        pumpMessages();
        const LoadKindRow* bdp = loadKindRow(probe.coreType, LoadKindBdp);
        std::string boot;
        // The name cell lies at a fixed offset from the end of the boot area of the probed core
        // family; the offset comes from the probe table.
        const int rc = readName(s, (bdp != nullptr ? bdp->end : 0) + probe.offset, boot, rec);
        // A controller error ends this slave only, and the scan goes on with the next; any other
        // failure ends the scan.
        if (rc != 0) return rc < 500 || rc > 506;
        rec.boot = boot;
        const int c = findBootFileRow(boot, 6, 21);
        // An unrecognised boot name means the probe may have looked in the wrong place, so the
        // next family is tried. Only after the last one is the core declared unknown, and the boot
        // name read last stays in the record for display.
        if (c < 0) {
            if (p + 1 == std::size(ConfProbes)) {
                rec.status = ConfStatusUnknownCore;
                rec.errorText = comErrorText(ConfStatusUnknownCore, "", s, &driver_);
            }
            continue;
        }
        rec.coreType = c;
        uint32_t mainAt = probe.mainAddress, kslAt = probe.kslAddress;
        // For core types up to 9 the cells are located from the load table of the type found,
        // which need not be the one probed. Higher types use the fixed addresses of the probe.
        if (c <= 9) {
            const LoadKindRow* mdp = loadKindRow(c, LoadKindMdp);
            const LoadKindRow* ksl = loadKindRow(c, LoadKindKsl);
            mainAt = (mdp != nullptr ? mdp->end : 0) + probe.offset;
            kslAt = (ksl != nullptr ? ksl->end : 0) + probe.offset;
        }
        std::string mainName, kslName;
        int r2 = readName(s, mainAt, mainName, rec);
        if (r2 == 0) r2 = readName(s, kslAt, kslName, rec);
        if (r2 != 0) return r2 < 500 || r2 > 506;
        rec.mainProgram = mainName;
        // A KSL name equal to the main program's is stored as "\\.", the same form rowDiffers and
        // drawHeader build for a database entry whose directory is empty or ".". With main "abc",
        // a KSL "abc" gives "\\." and "def" gives "\\def".
        rec.ksl = kslName != mainName ? "\\" + kslName : std::string("\\.");
        return false;
    }
    return false;
}

// For a slave the database does not define, any name read counts as a difference. For a defined
// one both the program name and the directory must match, so a defined slave that yielded no name
// differs as well. Without a database nothing differs.
bool ConfWin::rowDiffers(int s) const {
    const ConfigRecord& rec = records_[static_cast<size_t>(s)];
    bool differs = false;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        if (db->isBadSlave(s)) {
            differs = !rec.boot.empty() || !rec.mainProgram.empty();
            return;
        }
        const XnrSlaveEntry& e = db->slaves[static_cast<size_t>(s)];
        const std::string dir = e.programDir[0] != 0 && std::strcmp(e.programDir, ".") != 0
                                    ? "\\" + std::string(e.programDir)
                                    : std::string("\\.");
        differs = rec.mainProgram != e.name || rec.ksl != dir;
    });
    return differs;
}

// Needs at least one difference and at least one program name, since without a name there would be
// no line to write.
bool ConfWin::updateEnabled() const {
    bool anyDiffers = false, anyName = false;
    for (int s = 0; s < 32; ++s) {
        const ConfigRecord& rec = records_[static_cast<size_t>(s)];
        if (confStatusShowsText(rec.status)) return false;
        anyName = anyName || !rec.mainProgram.empty();
        anyDiffers = anyDiffers || rowDiffers(s);
    }
    return anyDiffers && anyName;
}

void ConfWin::updateButtons() {
    for (int i = 0; i < 3; ++i)
        if (CButtonColor* b = button(i)) b->enable(i != 1 || updateEnabled());
}

std::vector<std::string> ConfWin::proposedLines() const {
    // The widest name sets the columns for all lines: number at w + 3, KSL at w + 8. With a
    // longest name of 6 characters they start at columns 9 and 14. Names read are at most 16 long,
    // so the KSL ends by column 40, well inside the 75.
    size_t w = 2;
    for (const ConfigRecord& rec : records_) {
        if (rec.mainProgram.empty()) continue;
        w = std::max({w, rec.mainProgram.size(), confKslPlain(rec.ksl).size()});
    }
    w = std::min<size_t>(w, 30);
    std::vector<std::string> lines;
    for (int s = 0; s < 32; ++s) {
        const ConfigRecord& rec = records_[static_cast<size_t>(s)];
        if (rec.mainProgram.empty()) continue;
        const std::string ksl = confKslPlain(rec.ksl);
        // A name that cannot be a file name is never written.
        if (!confNameAcceptable(rec.mainProgram) || (ksl != "." && !confNameAcceptable(ksl))) continue;
        std::string line(ConfLineChars, ' ');
        auto put = [&](size_t column, const std::string& text) {
            if (column < line.size()) line.replace(column, std::min(text.size(), line.size() - column), text);
        };
        put(0, rec.mainProgram);
        put(w + 3, std::to_string(s));
        put(w + 8, ksl);
        lines.push_back(line);
    }
    return lines;
}

// The lines are fixed when the dialog is built. The dialog lives on this stack frame, so dialog_
// is valid only until DoModal returns and is reset at once.
void ConfWin::openUpdateDialog() {
    UpdConfModal dialog(*this, driver_, proposedLines(), systemPath_);
    dialog_ = &dialog;
    // Queued before DoModal because that call does not return until the dialog closes.
    if (whileDialogShows) plat::postMessage(id(), ConfWinDialogShownMessage, 0, 0);
    dialog.DoModal();
    dialog_ = nullptr;
}

void ConfWin::drawRow(plat::Dc& dc, int s) {
    const ConfigRecord& rec = records_[static_cast<size_t>(s)];
    const int y = ConfRowTop + ConfRowPitch * s;
    bool number = false;
    if ((rec.status == 0 || rec.status == ConfStatusUnknownCore) && !rec.boot.empty()) {
        dc.setTextColor(confNameAcceptable(rec.boot) ? 0 : ConfRed);
        dc.textOut(40, y, rec.boot);
        number = true;
    }
    if (confStatusShowsText(rec.status)) {
        dc.setTextColor(ConfDarkRed);
        dc.textOut(150, y, rec.errorText);
        number = true;
    } else if (rec.status == 0 && (!rec.mainProgram.empty() || !rec.ksl.empty())) {
        dc.setTextColor(confNameAcceptable(rec.mainProgram) ? ConfBlue : ConfRed);
        dc.textOut(150, y, rec.mainProgram);
        const std::string ksl = confKslPlain(rec.ksl);
        dc.setTextColor(ksl == "." || confNameAcceptable(ksl) ? ConfBlue : ConfRed);
        dc.textOut(260, y, rec.ksl);
        number = true;
    }
    // A row with nothing read still gets its number and rule when it differs from the database, so
    // that the entry drawn on the right can be matched to a slave.
    if (number || rowDiffers(s)) {
        dc.setTextColor(0);
        dc.textOut(10, y, std::to_string(s));
        dc.moveTo(5, y + ConfRowPitch - 1);
        dc.lineTo(clientRect().right, y + ConfRowPitch - 1);
        lowestY_ = std::max(lowestY_, y + ConfRowPitch);
    }
}

// Draws the headings, the database half of the table (the second MDP and KSL columns) and the
// vertical rules. Entries that do not match what was read are red.
void ConfWin::drawHeader(plat::Dc& dc) {
    dc.setTextColor(ConfGrey);
    dc.textOut(10, 35, "Root directory:");
    dc.textOut(100, 56, "System");
    dc.setTextColor(ConfGreen);
    dc.textOut(100, 35, root_);
    dc.textOut(440, 56, systemName_);
    const int right = clientRect().right;
    for (int y : {71, 88, 89}) {
        dc.moveTo(5, y);
        dc.lineTo(right, y);
    }
    dc.setTextColor(ConfGrey);
    const char* heads[6] = {"Id", "BDP", "MDP", "KSL", "MDP", "KSL"};
    const int headX[6] = {10, 40, 150, 260, 380, 490};
    for (int i = 0; i < 6; ++i)
        dc.textOut(headX[i], 72, heads[i]);
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < 32; ++s) {
            const ConfigRecord& rec = records_[static_cast<size_t>(s)];
            const int y = ConfRowTop + ConfRowPitch * s;
            if (db->isBadSlave(s)) {
                if (!rec.boot.empty() || !rec.mainProgram.empty()) {
                    dc.setTextColor(ConfRed);
                    dc.textOut(380, y, "Not defined");
                }
                continue;
            }
            const XnrSlaveEntry& e = db->slaves[static_cast<size_t>(s)];
            dc.setTextColor(rec.mainProgram == e.name ? ConfBlue : ConfRed);
            dc.textOut(380, y, e.name);
            const std::string dir = e.programDir[0] != 0 && std::strcmp(e.programDir, ".") != 0
                                        ? "\\" + std::string(e.programDir)
                                        : std::string("\\.");
            dc.setTextColor(rec.ksl == dir ? ConfBlue : ConfRed);
            dc.textOut(490, y, dir);
        }
    });
    // These rules separate the id, the controller half and the database half and start at the
    // group heading; the next three split the halves into columns and start one line lower.
    for (int x : {5, 35, 375}) {
        dc.moveTo(x, 56);
        dc.lineTo(x, lowestY_);
    }
    for (int x : {145, 255, 485}) {
        dc.moveTo(x, 72);
        dc.lineTo(x, lowestY_);
    }
}

void ConfWin::paint(plat::Dc& dc) {
    dc.fillRect(clientRect(), ConfWinBackground);
    dc.setBkMode(plat::BkTransparent);
    const plat::Pen previousPen = dc.selectPen(plat::Pen{plat::PsSolid, 1, ConfLine});
    const plat::Font previousFont = dc.selectFont(font());
    // Reset on each paint, then pushed down by drawRow. The rows must come before drawHeader,
    // which ends its vertical rules at this height.
    lowestY_ = ConfRowTop;
    for (int s = 0; s < 32; ++s)
        drawRow(dc, s);
    drawHeader(dc);
    if (progress_ && progressShown_) progress_->draw(&dc);
    dc.selectFont(previousFont);
    dc.selectPen(previousPen);
}

plat::LResult ConfWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        if (pumping_) return 0;
        // The dialog is still running inside openUpdateDialog, so it is told to end and the close
        // is posted again, to be handled after that call has unwound.
        if (dialog_ != nullptr) {
            dialog_->endDialog(0);
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
        destroy();
        return 0;
    case plat::WmChar:
        if (wParam == 27) {
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        break;
    case plat::WmCommand:
        switch (plat::loWord(wParam)) {
        case ConfCmdClose:
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        case ConfCmdUpdate:
            openUpdateDialog();
            return 0;
        case ConfCmdRefresh:
            refresh();
            return 0;
        default:
            break;
        }
        break;
    case ConfWinRefreshMessage:
        if (wParam != 0) refresh();
        return 0;
    case ConfWinDialogShownMessage:
        if (dialog_ != nullptr && whileDialogShows) whileDialogShows(*dialog_);
        return 0;
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}

// ---- the update dialog -----------------------------------------------------------------------

UpdConfModal::UpdConfModal(ConfWin& owner, COMHAND& driver, std::vector<std::string> lines, std::string path)
    : DlgModal(&owner, plat::rgb(235, 235, 235)), driver_(driver), lines_(std::move(lines)),
      path_(std::move(path)) {}

// Everything below the list shifts by 15 per line. With two lines the path is at 75, the buttons
// span 95 to 120 and the client height is 125.
void UpdConfModal::onInitDialog() {
    setText("Update configuration file");
    const int n = static_cast<int>(lines_.size());
    addLabel(std::make_unique<STRW>("The following system confoguration:", 5, 5, plat::rgb(128, 128, 128),
                                    AlignLeft, background(), 60, nullptr));
    for (int i = 0; i < n && i < 32; ++i)
        addLabel(std::make_unique<STRW>(lines_[static_cast<size_t>(i)].c_str(), 10, 25 + 15 * i,
                                        plat::rgb(0, 0, 150), AlignLeft, background(), 100, nullptr));
    addLabel(std::make_unique<STRW>("Will be written to:", 5, 30 + 15 * n, plat::rgb(128, 128, 128),
                                    AlignLeft, background(), 40, nullptr));
    addLabel(std::make_unique<STRW>(path_.c_str(), 5, 45 + 15 * n, plat::rgb(0, 128, 0), AlignLeft,
                                    background(), static_cast<int>(path_.size()) + 2, nullptr));
    addButton(0, plat::rgb(0, 0, 255), "Ok", 0x50010000u, {10, 65 + 15 * n, 110, 90 + 15 * n}, this, 1124);
    addButton(1, plat::rgb(0, 0, 255), "Cancel", 0x50010000u, {170, 65 + 15 * n, 270, 90 + 15 * n}, this,
              1125);
    if (CButtonColor* b = button(0)) b->setToolTip("Update configuration file");
    if (CButtonColor* b = button(1)) b->setToolTip("Cancel");
    // Allows 8 pixels per path character plus 10, but at least 350: a path of 60 characters gives
    // 490.
    const int width = std::max(350, 8 * static_cast<int>(path_.size()) + 10);
    setClientSize(this, width, 95 + 15 * n, false);
}

// Returns 0 only when there were no lines, which keeps the dialog open and the old file untouched.
// Otherwise it returns 1 and the dialog closes, also after a failed write, which replaceSystemFile
// has already reported.
int UpdConfModal::writeFile() {
    if (lines_.empty()) {
        plat::userPrompt().messageBox(path_, "Nothing to save!",
                                      plat::MbOk | plat::MbIconInformation | plat::MbTopmost);
        return 0;
    }
    if (!replaceSystemFile(path_, lines_)) return 1;
    // Reached only once the new file is in place.
    driver_.setNotifyState(5);
    logInfo(ConfWinTag, "system file %s rewritten with %zu lines", path_.c_str(), lines_.size());
    return 1;
}

plat::LResult UpdConfModal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case 1124:
            if (writeFile() == 1) endDialog(1);
            return 0;
        case 1125:
            endDialog(0);
            return 0;
        default:
            break;
        }
    }
    return DlgModal::windowProc(msg, wParam, lParam);
}
