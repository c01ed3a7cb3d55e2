/*
 * Shows a slave's firmware beside the firmware files on disk and marks what differs. FirmWin owns
 * a tree of slaves, a status bar and a MsgVersionWin pane; fillTree copies the check results from
 * the driver, and the pane paints the selected slave from those copies through its owner. Verify
 * requests are posted to the window, counted under a mutex and run in its message handler.
 * MsgVerSlWin is the progress box that shows the slave being checked and reports a wish to stop.
 * With configuration changes enabled the tree gains name and directory items, whose edits rewrite
 * the system file.
 */
#include "firmware/firm_win.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "comm/comhand.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "firmware/conf_win.h"
#include "platform/gui/keys.h"
#include "platform/sys/format_text.h"
#include "platform/sys/log.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* firmWinTag = "firmwin";
constexpr unsigned firmWinTimerId = 0;
constexpr unsigned firmWinTimerMs = 500;
constexpr int firmWinWidth = 885;
constexpr int firmWinHeight = 560;
// The least distance between the rows of a kind's block; a taller font
// spreads them to its own height.
constexpr int firmRowPitch = 12;
constexpr int firmIconSize = 16;
constexpr int firmIconCount = 40;
constexpr plat::Colorref firmCaptionColour = plat::rgb(50, 100, 200);
constexpr plat::Colorref firmValueColour = plat::rgb(0, 0, 155);
constexpr plat::Colorref firmRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref firmGreen = plat::rgb(0, 100, 0);
constexpr plat::Colorref firmFrameGrey = plat::rgb(160, 160, 160);
constexpr plat::Colorref firmProgressBack = plat::rgb(228, 230, 234);
constexpr plat::Colorref firmBlue = plat::rgb(0, 0, 255);

// The files of each kind of the record, in record order (boot program, FPGA
// boot, main program, controller program, FPGA core, FPGA application).
struct FirmKindFiles {
    int first;
    int count;
};
// The index is the block number in slaveBlocks. Entry 3, {4, 4}, gives the KSL block the files 4
// to 7.
constexpr FirmKindFiles firmKindFiles[FirmwareBlockKinds] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 1}, {9, 1}};
constexpr int firmBlockKsl = 3;
constexpr int firmBlockAppl = 5;

// A kind the slave does not have is recognised by a record whose bytes are all zero.
bool firmBlockAbsent(const FirmwareAttributes& a) {
    static const FirmwareAttributes zero{};
    return std::memcmp(&a, &zero, sizeof a) == 0;
}

// The image list: small coloured marks (the transport modes, the slave
// states, their boot-mode variants and the edit mark).
std::vector<plat::Bitmap> firmIcons() {
    std::vector<plat::Bitmap> icons;
    for (int i = 0; i < firmIconCount; ++i) {
        plat::Bitmap b(firmIconSize, firmIconSize);
        b.fill(plat::rgb(255, 255, 255));
        plat::Colorref c = plat::rgb(120, 120, 120);
        // The last digit carries the meaning, so 10 to 14 and their boot variants 20 to 24 share
        // colours. firmSlaveIcon relies on this numbering.
        switch (i % 10) {
        case 0:
            c = plat::rgb(0, 160, 0);
            break; // equal
        case 1:
            c = plat::rgb(220, 0, 0);
            break; // errors
        case 2:
            c = plat::rgb(230, 150, 0);
            break; // missing files
        case 3:
            c = plat::rgb(220, 200, 0);
            break; // differing files
        case 4:
            c = plat::rgb(150, 80, 0);
            break; // missing and differing
        default:
            break;
        }
        if (i < 10) c = plat::rgb(60, 60, 160); // the transport modes
        if (i == FirmEditIcon) c = plat::rgb(100, 0, 100);
        for (int y = 3; y < 13; ++y)
            for (int x = 3; x < 13; ++x)
                b.setPixel(x, y, c);
        if (i >= 20 && i < 30) // boot mode: a white bar across
            for (int x = 4; x < 12; ++x)
                b.setPixel(x, 8, plat::rgb(255, 255, 255));
        icons.push_back(std::move(b));
    }
    return icons;
}

// The 1134 posts per window that wait in its queue, and how many of them the
// window is to drop.
struct FirmVerifyPosts {
    int waiting = 0;
    int drop = 0;
};
// Guards the map below. The mutex is not recursive, so none of the functions that take it may call
// another while holding it.
std::mutex firmVerifyPostMutex;
std::map<plat::WindowId, FirmVerifyPosts> firmVerifyPosts;

// On the window's receipt of a 1134: false when it is one to drop.
bool firmTakeVerifyPost(plat::WindowId window) {
    std::lock_guard g(firmVerifyPostMutex);
    const auto it = firmVerifyPosts.find(window);
    if (it == firmVerifyPosts.end()) return true;
    FirmVerifyPosts& p = it->second;
    // The message has left the queue whether or not it is dropped. Taking it off `waiting` first
    // and then off `drop` keeps `drop` from exceeding `waiting`.
    if (p.waiting > 0) --p.waiting;
    if (p.drop == 0) return true;
    --p.drop;
    return false;
}

// After a verification: one more 1134 that waits is dropped.
void firmDropWaitingVerify(plat::WindowId window) {
    std::lock_guard g(firmVerifyPostMutex);
    const auto it = firmVerifyPosts.find(window);
    // With three posts queued, the first runs and marks one of the two left, the second is
    // dropped, and the third runs again. A request posted late therefore still gets a verification
    // after it.
    if (it != firmVerifyPosts.end() && it->second.waiting > it->second.drop) ++it->second.drop;
}

void firmForgetVerifyPosts(plat::WindowId window) {
    std::lock_guard g(firmVerifyPostMutex);
    firmVerifyPosts.erase(window);
}

} // namespace

bool postFirmWinVerify(plat::WindowId window) {
    // The lock is held across the post and the count. Otherwise the window's thread could take the
    // message before it was counted, and `waiting` would stay one too high.
    std::lock_guard g(firmVerifyPostMutex);
    if (!plat::postMessage(window, FirmWinVerifyMessage, 0, 0)) return false;
    ++firmVerifyPosts[window].waiting;
    return true;
}

// Counts files, not fields: a file with several wrong attributes adds one to `differing`. A kind
// the slave is not set up for is left out entirely, even when its block is filled.
FirmCounts countFirmwareDifferences(const FirmwareCheckResult& r, bool hasKsl, bool hasAppl) {
    FirmCounts c;
    for (int b = 0; b < FirmwareBlockKinds; ++b) {
        if ((b == firmBlockKsl && !hasKsl) || (b == firmBlockAppl && !hasAppl)) continue;
        const FirmwareAttributes& block = r.slaveBlocks[static_cast<size_t>(b)];
        if (firmBlockAbsent(block)) {
            if (b == 0) ++c.differing; // every slave has a boot program
            continue;
        }
        // Counted before the files are looked at, because the window height depends on the blocks
        // drawn and not on their state.
        ++c.presentKinds;
        for (int k = firmKindFiles[b].first; k < firmKindFiles[b].first + firmKindFiles[b].count; ++k) {
            if (r.files[static_cast<size_t>(k)].result < 0)
                ++c.missing;
            else if (compareFileAttributes(block, r.fileAttributes[static_cast<size_t>(k)]) != 0)
                ++c.differing;
        }
    }
    // Each of the two texts counts once, so `errors` is 0 to 2.
    c.errors = (r.notRespondText[0] != 0 ? 1 : 0) + (r.errorText[0] != 0 ? 1 : 0);
    return c;
}

// Errors outrank file differences. A slave with one missing and one differing file gets 14, or 24
// in boot mode; an error gives 11 in either mode.
int firmSlaveIcon(const FirmCounts& c, bool boot) {
    int icon = 10;
    if (c.errors > 0)
        icon = 11;
    else if (c.missing > 0)
        icon = c.differing > 0 ? 14 : 12;
    else if (c.differing > 0)
        icon = 13;
    if (boot && c.errors == 0) icon += 10;
    return icon;
}

// ---- MsgVerSlWin --------------------------------------------------------------------------------

MsgVerSlWin::MsgVerSlWin(COMHAND& driver) : DLG_BGCOLOR(nullptr, firmProgressBack), driver_(driver) {}

bool MsgVerSlWin::create(bool visible) {
    plat::CreateParams p;
    p.className = "bootdialog";
    p.title = "Verify XNR data base";
    p.style = plat::WsOverlapped | plat::WsCaption;
    p.rect = {1, 1, 175, 100};
    if (!BaseDLG::Create(p)) return false;
    const int h = clientRect().bottom;
    // addButton reports success as 0. The button sits at the bottom of the client area, whose
    // height is known only after the window exists.
    if (addButton(0, 0, "Stop", 0x50010000u, {10, h - 25, 90, h - 2}, this, FirmCmdClose) != 0) return false;
    // The stop flag lasts from one check to the next and is cleared here, so the box starts each
    // run without an old request.
    stopped_ = false;
    slave_ = -1;
    if (visible) show(plat::SwShowNoActivate);
    return true;
}

// The trailing blanks matter: paint draws this line with an opaque background, so they cover what
// a longer line left behind.
std::string MsgVerSlWin::slaveLine() const {
    return attempt_ > 0 ? plat::formatText<300>("%ld (try=%ld)  ", static_cast<long>(slave_),
                                                static_cast<long>(attempt_))
                        : plat::formatText<300>("%ld                 ", static_cast<long>(slave_));
}

void MsgVerSlWin::showSlave(int slave, int attempt) {
    slave_ = slave;
    attempt_ = attempt;
    if (alive()) {
        // Painted at once instead of waiting for the message loop, which may not run while a slave
        // is being checked.
        invalidate(false);
        updateWindow();
    }
}

void MsgVerSlWin::paint(plat::Dc& dc) {
    BaseDLG::paint(dc);
    if (slave_ < 0 || !driver_.hasDatabase()) return;
    const plat::Font previous = dc.selectFont(font());
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(0);
    dc.drawText("Slave:", {0, 5, 45, 21}, plat::DtRight);
    dc.drawText("Name:", {0, 25, 45, 41}, plat::DtRight);
    std::string name;
    driver_.slaveName(slave_, name);
    dc.setBkMode(plat::BkOpaque);
    dc.setBkColor(firmProgressBack);
    dc.setTextColor(firmBlue);
    dc.textOut(50, 5, slaveLine());
    dc.textOut(50, 25, plat::formatText<300>("%s              ", name.c_str()));
    dc.selectFont(previous);
}

// To be called repeatedly by a running verification. It dispatches the box's own messages, which
// is how a click on Stop or the Escape key gets noticed during the work. A stop is remembered,
// while Escape counts for the call whose dispatch delivers it.
int MsgVerSlWin::checkAbort() {
    if (stopped_) return 1;
    escape_ = false;
    if (alive()) dispatchOwnMessages();
    return stopped_ || escape_ ? 1 : 0;
}

void MsgVerSlWin::closeByVerification() {
    // The 1 in wParam tells this close from one the user causes, which windowProc ignores. Being
    // sent and not posted, it is handled before the call returns.
    if (alive()) sendMessage(plat::WmClose, 1, 0);
}

plat::LResult MsgVerSlWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        // Only the verification closes it; the user stops it.
        if (wParam == 0) return 0;
        destroy();
        return 0;
    case plat::WmKeyDown:
        if (wParam == plat::VkEscape) {
            escape_ = true;
            return 0;
        }
        break;
    case plat::WmChar:
        // Escape also arrives as a character; it is swallowed so that the base class does not act
        // on the key a second time.
        if (wParam == 27) return 0;
        break;
    case plat::WmCommand:
        if (plat::loWord(wParam) == FirmCmdClose) {
            stop();
            return 0;
        }
        break;
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}

// ---- MsgVersionWin ------------------------------------------------------------------------------

MsgVersionWin::MsgVersionWin(COMHAND& driver, FirmWin& owner)
    : DLG_BGCOLOR(nullptr, FirmPaneBackground), driver_(driver), owner_(owner) {}

bool MsgVersionWin::create(plat::Window* parent, const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = FirmWinClassName;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = rect;
    p.parent = parent;
    if (!BaseDLG::Create(p)) return false;
    const char* captions[3] = {"Close", "Load software", "Refresh"};
    // The buttons get consecutive command numbers from FirmCmdClose on, so the captions must stay
    // in the order in which windowProc handles the commands.
    for (int i = 0; i < 3; ++i)
        if (addButton(i, 0, captions[i], 0x50010000u | (i == 0 ? 1u : 0u),
                      {5 + 110 * i, 2, 105 + 110 * i, 30}, this, FirmCmdClose + i) != 0)
            return false;
    changeBox_ = std::make_unique<plat::Button>();
    plat::CreateParams b;
    b.title = "Enable change configuration";
    b.style = plat::WsChild | plat::WsVisible;
    b.rect = {5, 37, 205, 53};
    b.parent = this;
    b.controlId = FirmCmdChangeConfig;
    return changeBox_->create(b, plat::Button::Check);
}

bool MsgVersionWin::changeConfig() const {
    return changeBox_ && changeBox_->isChecked();
}

void MsgVersionWin::setChangeConfig(bool on) {
    if (changeBox_) changeBox_->setChecked(on);
}

void MsgVersionWin::setSlave(int slave) {
    slave_ = slave;
    invalidate(true);
}

int MsgVersionWin::rowPitch() const {
    // Measures on a one-pixel bitmap, so the pitch is available outside painting; FirmWin needs it
    // to size the window.
    plat::Dc measure{plat::Bitmap(1, 1)};
    measure.selectFont(font());
    return std::max(firmRowPitch, measure.textExtent("Ag").cy);
}

// A block: its title row, the five rows of attributes, the frame's ends.
int MsgVersionWin::kindPitch() const {
    // At the least pitch of 12 a block is 10 + 7 * 12 = 94 pixels high. drawKind moves down by
    // this amount and fillTree multiplies it by the number of kinds, so both must use it.
    return 10 + 7 * rowPitch();
}

// Looks in the record of the last paint. The text follows the first colon of an entry; the
// coordinates before it contain none, so a time such as 12:30:05 is still compared whole.
bool MsgVersionWin::drawnText(const std::string& t, plat::Colorref* colour) const {
    for (const auto& [s, c] : drawn_) {
        const size_t colon = s.find(':');
        if (colon != std::string::npos && s.compare(colon + 1, std::string::npos, t) == 0) {
            if (colour != nullptr) *colour = c;
            return true;
        }
    }
    return false;
}

void MsgVersionWin::drawLabel(plat::Dc& dc, int x, int y, const std::string& s, plat::Colorref colour) {
    dc.setTextColor(colour);
    dc.textOut(x, y, s);
    // Kept as "x,y:text" with its colour, the form drawnText takes apart.
    drawn_.emplace_back(std::to_string(x) + "," + std::to_string(y) + ":" + s, colour);
}

void MsgVersionWin::drawFileColumn(plat::Dc& dc, int file, int column, int t, int block) {
    const FirmwareCheckResult& r = owner_.result(slave_);
    const FirmwareFileRecord& f = r.files[static_cast<size_t>(file)];
    // Four columns start at 182, 318, 454 and 590, all left of the frame line at 731.
    const int x = 182 + 136 * column;
    const std::string path(f.path, strnlen(f.path, sizeof f.path));
    const size_t cut = path.find_last_of("/\\");
    drawLabel(dc, x, t, cut == std::string::npos ? path : path.substr(cut + 1), 0);
    const int pitch = rowPitch();
    // The directory is written once, above the first column, so it describes the first file of the
    // block.
    if (column == 0 && cut != std::string::npos) drawLabel(dc, x, t - pitch, path.substr(0, cut), 0);
    // A file without usable attributes shows its reason in place of the five fields and counts as
    // one difference.
    if (f.result < 0) {
        const char* why = f.result == -1 ? "File missing" : f.result == -2 ? "Rev line err" : "No rev line";
        drawLabel(dc, x, t + 7 + pitch, why, firmRed);
        ++differences_;
        return;
    }
    const FirmwareAttributes& s = r.slaveBlocks[static_cast<size_t>(block)];
    const FirmwareAttributes& a = r.fileAttributes[static_cast<size_t>(file)];
    // Draws one attribute of the file, red when it differs from the slave's, and adds it to
    // differences_, which paint reads afterwards.
    const auto field = [&](int dy, const std::string& value, bool equal) {
        drawLabel(dc, x, t + dy, value, equal ? firmValueColour : firmRed);
        if (!equal) ++differences_;
    };
    field(7 + pitch, plat::formatText<300>("%08x", a.checksum), a.checksum == s.checksum);
    field(7 + 2 * pitch, plat::formatText<300>("%ld", static_cast<long>(a.size)), a.size == s.size);
    // The name arrays have a fixed size, and strnlen stops at their end if no zero comes before
    // it.
    field(7 + 3 * pitch, std::string(a.name, strnlen(a.name, sizeof a.name)),
          std::strncmp(a.name, s.name, sizeof a.name) == 0);
    field(7 + 4 * pitch, plat::formatText<300>("%d/%d/%d", a.day, a.month, a.year),
          a.day == s.day && a.month == s.month && a.year == s.year);
    field(7 + 5 * pitch, plat::formatText<300>("%d:%d:%d", a.hour, a.minute, a.second),
          a.hour == s.hour && a.minute == s.minute && a.second == s.second);
}

// Returns 1 after drawing and moving y_ down one block, or 0 for an absent kind, which takes no
// space, so the next kind closes the gap.
int MsgVersionWin::drawKind(plat::Dc& dc, int block, const char* title, int firstFile, int fileCount) {
    const FirmwareCheckResult& r = owner_.result(slave_);
    const FirmwareAttributes& s = r.slaveBlocks[static_cast<size_t>(block)];
    if (firmBlockAbsent(s)) return 0;
    const int pitch = rowPitch(), t = y_ + 5 + pitch;
    drawLabel(dc, 54, t, title, 0);
    const char* captions[5] = {"Csum", "Size", "Name", "Date", "Time"};
    const std::string values[5] = {plat::formatText<300>("%08x", s.checksum),
                                   plat::formatText<300>("%ld", static_cast<long>(s.size)),
                                   std::string(s.name, strnlen(s.name, sizeof s.name)),
                                   plat::formatText<300>("%d/%d/%d", s.day, s.month, s.year),
                                   plat::formatText<300>("%d:%d:%d", s.hour, s.minute, s.second)};
    for (int i = 0; i < 5; ++i) {
        drawLabel(dc, 6, t + 7 + pitch * (i + 1), captions[i], firmCaptionColour);
        drawLabel(dc, 54, t + 7 + pitch * (i + 1), values[i], firmValueColour);
    }
    for (int j = 0; j < fileCount; ++j)
        drawFileColumn(dc, firstFile + j, j, t, block);
    // Each line is a grey and a white pixel side by side. The uprights end at y_ + 16 + 7 * pitch,
    // which is exactly where the top line of a following block begins.
    for (int x : {2, 46, 178, 731}) {
        dc.fillRect({x, y_ + 6, x + 1, y_ + 16 + 7 * pitch}, firmFrameGrey);
        dc.fillRect({x + 1, y_ + 6, x + 2, y_ + 16 + 7 * pitch}, plat::rgb(255, 255, 255));
    }
    dc.fillRect({2, y_ + 6, 732, y_ + 7}, firmFrameGrey);
    dc.fillRect({2, y_ + 7, 732, y_ + 8}, plat::rgb(255, 255, 255));
    y_ += kindPitch();
    return 1;
}

void MsgVersionWin::drawBootState(plat::Dc& dc) {
    const FirmwareCheckResult& r = owner_.result(slave_);
    const bool boot = r.bootFlag != 0 && r.notRespondText[0] == 0 && r.errorText[0] == 0;
    dc.setBkMode(plat::BkOpaque);
    dc.setBkColor(FirmPaneBackground);
    dc.setTextColor(firmRed);
    // Outside boot mode blanks are drawn with an opaque background, which removes an earlier
    // message at this place.
    const std::string line = boot ? "Slave detect in BOOT mode" : "                              ";
    dc.textOut(454, 100, line);
    drawn_.emplace_back("454,100:" + line, firmRed);
    dc.setBkMode(plat::BkTransparent);
}

void MsgVersionWin::showBootState() {
    // Covers the place where drawBootState writes, so a change of boot state does not repaint the
    // whole pane.
    invalidateRect({454, 100, 735, 118}, true);
}

void MsgVersionWin::paint(plat::Dc& dc) {
    drawn_.clear();
    dc.fillRect(clientRect(), FirmPaneBackground);
    if (slave_ < 0 || !driver_.hasDatabase()) return;
    const plat::Font previous = dc.selectFont(font());
    dc.setBkMode(plat::BkTransparent);
    const FirmwareCheckResult& r = owner_.result(slave_);
    const bool hasKsl = driver_.slaveHasTaskVars(slave_);
    bool hasAppl = false;
    int coreType = 0;
    // The two values are copied out so that the drawing does not run inside the database callback.
    // Without a database the defaults stay.
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        hasAppl = db->applFirmware[static_cast<size_t>(slave_)] != 0;
        coreType = db->slaves[static_cast<size_t>(slave_)].coreType;
    });
    y_ = 50;
    const int boot = drawKind(dc, 0, "Boot Dsp Program", 0, 1);
    const int fpgaBoot = drawKind(dc, 1, "Altera Boot", 1, 1);
    // Reset after the boot blocks, so that the test below sees the differences of the main program
    // alone.
    differences_ = 0;
    // drawKind has to come first in the condition, since it fills differences_. The version is
    // shown only when both files were read and every field equals the slave's. y_ has already
    // moved on, so y_ - 40 lies inside the block just drawn.
    if (drawKind(dc, 2, "Main Dsp Program", 2, 2) != 0 && r.verMdp != 0 && differences_ == 0 &&
        r.files[2].result >= 0 && r.files[3].result >= 0)
        drawLabel(dc, 494, y_ - 40, plat::formatText<300>("ver_mdp = %g", static_cast<double>(r.verMdp)),
                  firmValueColour);
    if (hasKsl) drawKind(dc, 3, "KSL", 4, 4);
    drawKind(dc, 4, "Altera Core", 8, 1);
    if (hasAppl) drawKind(dc, 5, "Altera Appl", 9, 1);
    int ty = std::max(y_ + 10, 50);
    bool texts = false;
    for (const char* t : {r.notRespondText, r.errorText}) {
        if (t[0] == 0) continue;
        drawLabel(dc, 10, ty, t, firmRed);
        ty += 20;
        texts = true;
    }
    drawBootState(dc);
    // The later kinds are not considered: the line appears when neither boot block was drawn and
    // no error text explains why.
    if (boot == 0 && fpgaBoot == 0 && !texts)
        drawLabel(dc, 50, ty + 50,
                  plat::formatText<300>("No version information for slave %ld", static_cast<long>(slave_)),
                  firmRed);
    drawLabel(dc, 470, 12,
              plat::formatText<300>("Core type: %s  S/N=%ld", std::string(coreModelName(coreType)).c_str(),
                                    static_cast<long>(r.firmwareVersion)),
              firmGreen);
    dc.selectFont(previous);
}

plat::LResult MsgVersionWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case FirmCmdClose:
            // Posted, so this button's command is finished before the owner destroys the pane
            // along with itself.
            plat::postMessage(owner_.id(), plat::WmClose, 0, 0);
            return 0;
        case FirmCmdLoad:
            driver_.openAutoLoadWindow(-1);
            return 0;
        case FirmCmdRefresh:
            driver_.verifyDb(0, 31, true);
            return 0;
        case FirmCmdChangeConfig:
            driver_.setEtherCatChangeConfig(changeConfig());
            // The shape of the tree depends on the check box, so it is built anew.
            owner_.fillTree();
            return 0;
        default:
            break;
        }
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}

// ---- FirmWin ------------------------------------------------------------------------------------

FirmWin::FirmWin(COMHAND& driver, FirmWin** slot)
    : DLG_BGCOLOR(nullptr, FirmPaneBackground), driver_(driver), slot_(slot) {}

FirmWin::~FirmWin() {
    // The slot may already belong to another window, so it is cleared only while it still points
    // here. WmClose does the same, and whichever comes second finds nothing to do.
    if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
    // The editor and the pane are child windows and are released before their parent is destroyed.
    editor_.reset();
    pane_.reset();
    if (alive()) {
        firmForgetVerifyPosts(id());
        destroy();
    }
}

bool FirmWin::open(const std::string& title) {
    plat::CreateParams p;
    p.className = FirmWinClassName;
    p.title = title;
    // Created hidden and shown at the end, once the children are placed and the tree is filled.
    p.style = FirmWinStyle & ~plat::WsVisible;
    p.rect = FirmWinRect;
    if (!BaseDLG::Create(p)) return false;
    setClientSize(this, firmWinWidth, firmWinHeight, false);
    plat::CreateParams t;
    t.style = plat::WsChild | plat::WsVisible;
    t.parent = this;
    t.rect = {0, 0, FirmTreeWidth, firmWinHeight - FirmStatusHeight};
    if (!tree_.create(t)) {
        logWarn(firmWinTag, "no tree");
        return false;
    }
    // The images and callbacks are set before fillTree inserts and selects items.
    tree_.setImages(firmIcons());
    tree_.onSelect = [this](plat::TreeItem item) { onSelect(item); };
    tree_.onActivate = [this](plat::TreeItem item) { onActivate(item); };
    pane_ = std::make_unique<MsgVersionWin>(driver_, *this);
    if (!pane_->create(this, {FirmTreeWidth, 0, firmWinWidth, firmWinHeight - FirmStatusHeight})) {
        logWarn(firmWinTag, "no pane");
        return false;
    }
    if (!status_.create(*this, 0)) {
        logWarn(firmWinTag, "no status bar");
        return false;
    }
    status_.setMinHeight(FirmStatusHeight);
    status_.setParts({390, 800});
    layOut();
    setTimer(firmWinTimerId, firmWinTimerMs);
    fillTree();
    show(plat::SwShow);
    return true;
}

// Can run through WmSize before the children exist, hence the checks on each of them. The status
// bar may be taller than its minimum, and the tree and the pane give up that height.
void FirmWin::layOut() {
    const plat::Rect c = clientRect();
    const int bar = std::max(FirmStatusHeight, status_.alive() ? status_.height() : 0);
    if (tree_.alive()) tree_.moveWindow({0, 0, FirmTreeWidth, c.bottom - bar});
    if (pane_ && pane_->alive()) pane_->moveWindow({FirmTreeWidth, 0, c.right, c.bottom - bar});
    if (status_.alive()) status_.moveWindow({0, c.bottom - bar, c.right, c.bottom});
}

void FirmWin::refreshResults() {
    // These are copies: followBootStates later changes their boot flags without touching the
    // driver's results.
    for (int s = 0; s < 32; ++s)
        results_[static_cast<size_t>(s)] = driver_.firmwareResult(s);
}

namespace {

struct FirmTreeRow {
    bool defined = false;
    std::string name, dir;
    bool appl = false;
};

// What the tree shows of each slave, copied out of the database under its lock.
std::array<FirmTreeRow, 32> firmTreeRows(COMHAND& driver) {
    std::array<FirmTreeRow, 32> rows;
    // The rows are plain copies, so the tree can be filled after the callback has ended. Without a
    // database all rows stay undefined.
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < 32; ++s) {
            const XnrSlaveEntry& e = db->slaves[static_cast<size_t>(s)];
            FirmTreeRow& r = rows[static_cast<size_t>(s)];
            r.defined = e.defined != 0;
            r.name = e.name;
            r.dir = e.programDir;
            r.appl = db->applFirmware[static_cast<size_t>(s)] != 0;
        }
    });
    return rows;
}

} // namespace

void FirmWin::fillTree() {
    // An open editor refers to an item that is about to be deleted, so its text is discarded
    // first.
    finishEditor(false);
    refreshResults();
    tree_.deleteAllItems();
    // A zero handle marks a slave that is not in the tree; followBootStates skips it.
    items_.fill(0);
    nameItems_.fill(0);
    dirItems_.fill(0);
    const ComSetupRecord& setup = driver_.activeSetup();
    rootIcon_ = driver_.remoteRelayOpen() ? 9 : std::clamp(static_cast<int>(setup.mode), 0, 5);
    root_ = tree_.insertItem(0, "", rootIcon_, -1);
    const bool change = pane_ && pane_->changeConfig();
    const int kindPitch = pane_ ? pane_->kindPitch() : 10 + 7 * firmRowPitch;
    const std::array<FirmTreeRow, 32> rows = firmTreeRows(driver_);
    const int previousHeight = height_;
    plat::TreeItem first = 0;
    for (int s = 0; s < 32; ++s) {
        const FirmTreeRow& row = rows[static_cast<size_t>(s)];
        if (!row.defined) continue;
        FirmCounts& c = counts_[static_cast<size_t>(s)];
        c = countFirmwareDifferences(results_[static_cast<size_t>(s)], driver_.slaveHasTaskVars(s), row.appl);
        // The height only grows. At a block height of 94, a slave with five kinds asks for 82 + 5
        // * 94 = 552.
        height_ = std::max(height_, 82 + kindPitch * c.presentKinds);
        int& icon = icons_[static_cast<size_t>(s)];
        icon = firmSlaveIcon(c, results_[static_cast<size_t>(s)].bootFlag != 0);
        plat::TreeItem item;
        if (change) {
            // The item data carries the slave number, and for the two edit items also a bit that
            // tells name from directory. The root has -1.
            item = tree_.insertItem(root_, std::to_string(s), icon, s);
            nameItems_[static_cast<size_t>(s)] =
                tree_.insertItem(item, row.name, FirmEditIcon, s | FirmNameItemBit);
            dirItems_[static_cast<size_t>(s)] =
                tree_.insertItem(item, row.dir, FirmEditIcon, s | FirmDirItemBit);
            tree_.expand(item, true);
        } else {
            item = tree_.insertItem(
                root_, plat::formatText<300>("%ld. %s", static_cast<long>(s), row.name.c_str()), icon, s);
        }
        items_[static_cast<size_t>(s)] = item;
        if (first == 0) first = item;
    }
    // Tall enough for the slave with the most kinds seen so far.
    if (height_ != previousHeight) {
        setClientSize(this, firmWinWidth, height_, false);
        layOut();
    }
    tree_.expand(root_, true);
    if (first != 0)
        tree_.select(first);
    else
        pane_->setSlave(-1);
}

void FirmWin::showSlave(int slave) {
    if (pane_) pane_->setSlave(slave);
    std::string mdp, ksl;
    // The paths are collected in the callback, and the status bar is set after it returns. The KSL
    // directory is the user file's path up to and including its last separator.
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        db->slaveDir(mdp, slave);
        std::string user;
        db->userFilePath(slave, "vrs", user);
        const size_t cut = user.find_last_of("/\\");
        ksl = cut == std::string::npos ? std::string() : user.substr(0, cut + 1);
    });
    status_.setText(0, "MDP dir: " + mdp);
    status_.setText(1, "KSL dir: " + ksl);
}

void FirmWin::onSelect(plat::TreeItem item) {
    // Moving the selection accepts a pending edit, and it must happen before the pane changes
    // slave.
    finishEditor(true);
    const intptr_t data = tree_.itemData(item);
    // The root keeps the slave the pane shows.
    if (data == -1) {
        if (pane_) pane_->invalidate(true);
        return;
    }
    // The mask removes the edit bits, so selecting a name or directory item shows the slave it
    // belongs to.
    showSlave(static_cast<int>(data & 31));
}

bool FirmWin::beginLabelEdit(plat::TreeItem item) {
    if (!pane_ || !pane_->changeConfig() || item == 0) return false;
    const intptr_t data = tree_.itemData(item);
    // In -1 all bits are set, so the root would pass the bit test and has to be excluded by
    // itself.
    return data != -1 && (data & (FirmNameItemBit | FirmDirItemBit)) != 0;
}

// Returns 1 when the system file was written, 0 when there was nothing to do, and -1 when the text
// was refused or the file could not be replaced.
int FirmWin::endLabelEdit(plat::TreeItem item, const std::string& typed) {
    if (typed.empty() || !beginLabelEdit(item)) return 0;
    const intptr_t data = tree_.itemData(item);
    const int slave = static_cast<int>(data & 31);
    const std::string text = typed.substr(0, FirmLabelChars);
    // The name becomes a directory and file name: one that cannot is refused.
    if (!confNameAcceptable(text) && !((data & FirmDirItemBit) != 0 && text == ".")) {
        status_.setText(0, "Not a name for a file: " + text);
        logWarn(firmWinTag, "refused the name '%s' for slave %d", text.c_str(), slave);
        return -1;
    }
    std::array<XnrSlaveEntry, 32> table{};
    std::string path;
    // The entries are copied so that the edit is made outside the callback. An empty path
    // afterwards means there was no database.
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::copy(db->slaves.begin(), db->slaves.begin() + 32, table.begin());
        std::string name;
        db->systemFileName(name);
        path = db->rootDir() + name;
    });
    if (path.empty()) return -1;
    XnrSlaveEntry& e = table[static_cast<size_t>(slave)];
    char* field = (data & FirmNameItemBit) != 0 ? e.name : e.programDir;
    const size_t size = (data & FirmNameItemBit) != 0 ? sizeof e.name : sizeof e.programDir;
    // Clearing the field and copying at most size - 1 characters keeps it terminated; a longer
    // text is cut.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
    std::vector<std::string> lines;
    // The file is written whole, so every defined slave gets its line and not just the edited one.
    // Slave 3 named PUMP without a directory becomes "PUMP 3 .".
    for (int s = 0; s < 32; ++s) {
        const XnrSlaveEntry& t = table[static_cast<size_t>(s)];
        if (t.defined == 0) continue;
        lines.push_back(plat::formatText<300>("%s %ld %s", t.name, static_cast<long>(s),
                                              t.programDir[0] != 0 ? t.programDir : "."));
    }
    // The tree item and the driver's notify state change only after the file has been replaced, so
    // a failure leaves both as they were.
    if (!replaceSystemFile(path, lines)) return -1;
    tree_.setItemText(item, text);
    driver_.setNotifyState(5);
    logInfo(firmWinTag, "slave %d: %s set to '%s' in %s", slave,
            (data & FirmNameItemBit) != 0 ? "name" : "directory", text.c_str(), path.c_str());
    return 1;
}

void FirmWin::onActivate(plat::TreeItem item) {
    if (!beginLabelEdit(item)) return;
    // An editor still open is closed without keeping its text; there is one at a time.
    finishEditor(false);
    editor_ = std::make_unique<plat::Edit>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = this;
    // The editor lies across the top of the tree, not over the item, so editing_ has to remember
    // which item it is for.
    p.rect = {0, 0, FirmTreeWidth, 22};
    p.controlId = FirmCmdChangeConfig + 1;
    p.title = tree_.itemText(item);
    if (!editor_->create(p)) {
        editor_.reset();
        return;
    }
    editor_->setLimit(FirmEditChars);
    editing_ = item;
    // Focus comes last, because losing it is what later ends the edit.
    editor_->setFocus();
}

void FirmWin::finishEditor(bool keep) {
    if (!editor_) return;
    const std::string typed = editor_->text();
    const plat::TreeItem item = editing_;
    // The member pointers are cleared before the editor is destroyed, so a call that arrives
    // during or after the destruction finds no editor and returns.
    editing_ = 0;
    std::unique_ptr<plat::Edit> gone = std::move(editor_);
    if (gone->alive()) gone->destroy();
    if (keep && item != 0) endLabelEdit(item, typed);
}

// Runs on the timer and brings the icons up to date between verifications. The counts from the
// last fillTree are used again, as only the boot flag can change here.
void FirmWin::followBootStates() {
    for (int s = 0; s < 32; ++s) {
        const plat::TreeItem item = items_[static_cast<size_t>(s)];
        if (item == 0) continue;
        FirmwareCheckResult& r = results_[static_cast<size_t>(s)];
        const int boot = driver_.slaveBootLatched(s) ? 1 : 0;
        // The flag is reduced to 0 or 1 for the comparison, so another non-zero value does not
        // look like a change and cause redrawing at every tick.
        if ((r.bootFlag != 0 ? 1 : 0) == boot) continue;
        r.bootFlag = boot;
        int& icon = icons_[static_cast<size_t>(s)];
        icon = firmSlaveIcon(counts_[static_cast<size_t>(s)], boot != 0);
        tree_.setItemImage(item, icon);
        if (pane_ && pane_->slave() == s) pane_->showBootState();
    }
}

plat::LResult FirmWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case FirmWinFrontMessage:
        show(plat::SwShowNormal);
        setForeground();
        return 0;
    case FirmWinVerifyMessage:
        // The order is fixed: take the message off the count, verify, then mark one waiting
        // request as covered by this run.
        if (!firmTakeVerifyPost(id())) return 0;
        driver_.verifyDb(0, 31, false);
        firmDropWaitingVerify(id());
        return 0;
    case plat::WmTimer:
        if (wParam == firmWinTimerId) {
            followBootStates();
            return 0;
        }
        break;
    case plat::WmSize:
        layOut();
        break;
    case plat::WmChar:
        if (wParam == 27) {
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        break;
    case plat::WmCommand:
        if (plat::loWord(wParam) == FirmCmdChangeConfig + 1 && plat::hiWord(wParam) == plat::EnKillFocus) {
            // The edit box is still handling its loss of focus here, so its removal is left to a
            // message of its own.
            plat::postMessage(id(), FirmWinVerifyMessage + 1, 0, 0);
            return 0;
        }
        break;
    case FirmWinVerifyMessage + 1:
        finishEditor(true);
        return 0;
    case plat::WmClose:
        if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
        // The counts are kept by window id, so they are removed while the id still belongs to this
        // window.
        firmForgetVerifyPosts(id());
        // Permission to change the configuration ends with the window.
        driver_.setEtherCatChangeConfig(false);
        killTimer(firmWinTimerId);
        destroy();
        return 0;
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}
