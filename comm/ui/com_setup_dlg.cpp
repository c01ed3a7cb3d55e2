/*
 * Runs the window in which a communication setup record is viewed, edited and handed to the
 * driver, either the local one or, in the remote form, that of the far side. fill() copies a
 * driver record into work_ and the controls; list picks and mode clicks change work_ directly,
 * while readFields() collects the edits and check boxes. apply() passes work_ to the driver. A
 * timer calls tick(), which keeps work_, the Apply button and the status strip current. Messages
 * posted by the driver lead back to fill(), so open() registers the window after its controls
 * exist.
 */
#include "comm/ui/com_setup_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/comm_constants.h"
#include "comm/my_socket.h"
#include "comm/relay_protocol.h"
#include "comm/serial_port_list.h"
#include "comm/ui/com_state_icons.h"
#include "comm/ui/etc_win.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/socket_terminal.h"
#include "platform/gui/keys.h"
#include "platform/sys/log.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* comSetupTag = "comsetup";
// The radios and the state cells that paint() draws 20 pixels to their left share these values, so
// both move together.
constexpr int comSetupModeX = 162;
constexpr int comSetupModeY = 27;
constexpr int comSetupModeStep = 18;
constexpr int comSetupStatusX = 8;
// tick() invalidates the status strip and paint() clears and draws it, both from this position.
constexpr int comSetupStatusY = 272;
constexpr int comSetupListRowChars = 64;
constexpr int comSetupLabelHeight = 14;

plat::Rect comSetupModeRect(int i) {
    // Mode 2 gets y = 27 + 36 = 63 and ends at 79.
    const int y = comSetupModeY + comSetupModeStep * i;
    return {comSetupModeX, y, 272, y + 16};
}

plat::Rect comSetupOptionRect(int i) {
    // The options start at 490, below the button row that ends at 484, so they come into view with
    // the taller window.
    const int y = 490 + 17 * i;
    return {10, y, 270, y + 16};
}

// The window's buttons in creation (tab) order.
struct ComSetupButtonRow {
    // Becomes the control id, by which button() finds the control and command() learns what was
    // clicked.
    unsigned id;
    const char* caption;
    plat::Rect rect;
    plat::Button::Kind kind;
    bool ownGroup; // a radio kept apart from the group of the modes
};
// The six mode rows must keep their ids in mode order: fill() and setMode() add the mode to
// ComSetupModeFirst to find the radio, and command() subtracts it again.
const ComSetupButtonRow comSetupButtonRows[] = {
    {ComSetupModeFirst + 0, "RS485", comSetupModeRect(0), plat::Button::Radio, false},
    {ComSetupModeFirst + 1, "RS232/USB", comSetupModeRect(1), plat::Button::Radio, false},
    {ComSetupModeFirst + 2, "CAN", comSetupModeRect(2), plat::Button::Radio, false},
    {ComSetupModeFirst + 3, "Ethernet", comSetupModeRect(3), plat::Button::Radio, false},
    {ComSetupModeFirst + 4, "EtherCAT", comSetupModeRect(4), plat::Button::Radio, false},
    {ComSetupModeFirst + 5, "USB(Vexilon)", comSetupModeRect(5), plat::Button::Radio, false},
    // The identifier format is a group of its own, apart from the modes.
    {ComSetupStandard, "Standart", {120, 210, 190, 228}, plat::Button::Radio, true},
    {ComSetupExtended, "Extended", {195, 210, 272, 228}, plat::Button::Radio, true},
    {ComSetupWriteThread, "Write thread", {135, 150, 270, 166}, plat::Button::Check, false},
    {ComSetupNoDelay, "No delay", {160, 377, 270, 395}, plat::Button::Check, false},
    {ComSetupShowMessages, "Show message window", {10, 400, 240, 418}, plat::Button::Check, false},
    // The options of the lower part.
    {ComSetupCommEnabled, "Communication enabled", comSetupOptionRect(0), plat::Button::Check, false},
    {ComSetupLocalEnabled, "Local communication enabled", comSetupOptionRect(1), plat::Button::Check, false},
    {ComSetupAcceptMessages, "Accept messages", comSetupOptionRect(2), plat::Button::Check, false},
    {ComSetupAcceptParams, "Accept msg with parameters", comSetupOptionRect(3), plat::Button::Check, false},
    {ComSetupSyncProtection, "Sync protection", comSetupOptionRect(4), plat::Button::Check, false},
    {ComSetupRecoverState, "Recover state/printl ", comSetupOptionRect(5), plat::Button::Check, false},
    {ComSetupGuiCommand, "Enable gui command", comSetupOptionRect(6), plat::Button::Check, false},
    {ComSetupPortsDetails, "Ports details->", {185, 1, 273, 24}, plat::Button::Push, false},
    {ComSetupReconnect, "Reconnect", {8, 424, 78, 448}, plat::Button::Push, false},
    {ComSetupDisconnect, "Disconnect", {82, 424, 152, 448}, plat::Button::Push, false},
    {ComSetupNet, "Net...", {156, 424, 206, 448}, plat::Button::Push, false},
    {ComSetupEtherCat, "EtherCat...", {210, 424, 272, 448}, plat::Button::Push, false},
    {ComSetupApply, "Apply", {1, 455, 66, 484}, plat::Button::Push, false},
    {ComSetupClose, "Close", {71, 455, 136, 484}, plat::Button::Push, false},
    {ComSetupUpd, "Upd", {141, 455, 206, 484}, plat::Button::Push, false},
    {ComSetupTaller, ">>", {211, 455, 275, 484}, plat::Button::Push, false}, // within the 275 client
};

// The edits, created after the buttons.
struct ComSetupEditRow {
    unsigned id;
    plat::Rect rect;
};
const ComSetupEditRow comSetupEditRows[] = {
    {ComSetupTryAgainEdit, {10, 235, 105, 257}},  {ComSetupTimeOutEdit, {10, 155, 105, 177}},
    {ComSetupLockTimeEdit, {10, 195, 105, 217}},  {ComSetupCanTxEdit, {195, 145, 270, 167}},
    {ComSetupCanRxEdit, {195, 170, 270, 192}},    {ComSetupWrTimeOutEdit, {135, 185, 240, 207}},
    {ComSetupScanRateEdit, {195, 235, 270, 257}}, {ComSetupIpEdit, {80, 300, 235, 322}},
    {ComSetupIpPortEdit, {80, 325, 235, 347}},    {ComSetupLocalPortEdit, {80, 350, 235, 372}},
};

// The drop fields (a read-only field and its list), created last.
struct ComSetupDropRow {
    ComSetupDrop which;
    plat::Rect rect;
    // The message with which the list tells the window of a pick; windowProc() turns it into
    // onListPick() for this field.
    unsigned listMessage;
};
// Each list needs its own message, because the message is what tells windowProc() which field was
// picked from.
const ComSetupDropRow comSetupDropRows[] = {
    {ComSetupDrop::Bps, {10, 23, 110, 40}, ComSetupBpsList},
    {ComSetupDrop::Port, {10, 68, 110, 85}, ComSetupPortList},
    {ComSetupDrop::Parity, {10, 113, 110, 130}, ComSetupParityList},
    {ComSetupDrop::Protocol, {80, 377, 152, 394}, ComSetupProtocolList},
};

const char* comSetupButtonFailure(plat::Button::Kind kind) {
    switch (kind) {
    case plat::Button::Radio:
        return "Fail to create radio button";
    case plat::Button::Check:
        return "Fail to create check button";
    default:
        return "Fail to Push bottons";
    }
}

// Labels 15 pixels above their fields, and those right-aligned left of theirs.
struct ComSetupLabelDef {
    const char* text;
    int x;
    int y;
    bool rightAligned;
    unsigned showWith; // the edit whose visibility the label follows (0: always)
};
// For a right-aligned label x is the right end of the text: 77 leaves three pixels to the edits
// that start at 80. The alignment flag also selects the label colour in paint().
constexpr ComSetupLabelDef comSetupLabels[] = {
    {"Time out", 10, 140, false, 0},
    {"Lock time", 10, 180, false, 0},
    {"Try again", 10, 220, false, 0},
    {"Wr time out", 135, 170, false, ComSetupWrTimeOutEdit},
    {"CAN Tr id", 192, 148, true, ComSetupCanTxEdit},
    {"CAN Rc id", 192, 173, true, ComSetupCanRxEdit},
    {"Scan rate", 192, 238, true, ComSetupScanRateEdit},
    {"IP address", 77, 303, true, 0},
    {"IP port", 77, 328, true, 0},
    {"Local port", 77, 353, true, 0},
    {"Protocol", 77, 379, true, 0},
};

std::vector<USSerInfo> comSetupDefaultSearch() {
    std::vector<USSerInfo> ports;
    const int rc = listSerialPorts(ports, 1);
    // A failed search is logged but not passed on; the caller gets whatever ports were found,
    // possibly none.
    if (rc != 0) logDebug(comSetupTag, "the port search gave %d", rc);
    return ports;
}

} // namespace

// Sets up just the frames and the font. Windows are made in open(), and the driver is held by
// reference, so it must outlive this object.
ComSetDlg::ComSetDlg(myXNR& driver, bool remote)
    : driver_(driver), remote_(remote), font_(plat::Font{"Arial", 13, 400, false}) {
    frames_.emplace_back(plat::Rect{4, 2, 118, 138}, 0, true);
    frames_.emplace_back(plat::Rect{4, 140, 272, 266}, 0, true);
    frames_.emplace_back(plat::Rect{4, 290, 272, 451}, 0, true);
}

ComSetDlg::~ComSetDlg() {
    // Under the driver's post lock: no thread posts to us after this.
    if (registered_) driver_.forgetSetupWindow(remote_);
    // The adapter window, the lists and the child controls are released while their parent window
    // still exists; the parent itself goes last.
    etc_.reset();
    for (auto& l : lists_)
        l.reset();
    buttons_.clear();
    edits_.clear();
    if (alive()) destroy();
}

// ---- creation -----------------------------------------------------------------------------------

plat::Button* ComSetDlg::makeButton(unsigned id, const char* caption, const plat::Rect& r,
                                    plat::Button::Kind kind) {
    auto b = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.title = caption;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = r;
    p.parent = this;
    p.controlId = static_cast<int>(id);
    if (!b->create(p, kind)) return nullptr;
    // The vector owns the control through a unique_ptr, so the pointer returned here stays valid
    // when the vector grows. A control that could not be created is not stored, and the caller
    // sees null.
    buttons_.push_back(std::move(b));
    return buttons_.back().get();
}

plat::Edit* ComSetDlg::makeEdit(unsigned id, const plat::Rect& r) {
    auto e = std::make_unique<plat::Edit>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    p.rect = r;
    p.parent = this;
    p.controlId = static_cast<int>(id);
    // As with the buttons, a failed edit is dropped here and reported by makeControls().
    if (!e->create(p)) return nullptr;
    edits_.push_back(std::move(e));
    return edits_.back().get();
}

void ComSetDlg::makeDropField(ComSetupDrop which, const plat::Rect& r, unsigned listMessage) {
    auto f = std::make_unique<TextButton>(this, plat::rgb(0, 0, 0), 0, 0, plat::rgb(255, 255, 255));
    f->readOnly = 1;
    f->place(r.left, r.top, r.right, r.bottom, true);
    // The field is stored before its list is created. fill(), updateUsable() and onInput() use
    // drops_ without a null check, whereas a missing entry in lists_ is tested for, so a failed
    // list costs the drop-down but not the window.
    drops_[static_cast<size_t>(which)] = std::move(f);
    auto list = std::make_unique<ListBox>(plat::rgb(0, 0, 0), ComSetupMaxPorts, plat::rgb(255, 255, 255),
                                          comSetupListRowChars);
    list->deleteKey = 0;
    // The list hangs one pixel below its field. This size is provisional: fillDropList() fits it
    // to the rows.
    if (!list->create("lbwin", {r.left, r.bottom + 1, r.right, r.bottom + 200}, this, listMessage)) {
        logError(comSetupTag, "the drop list %u could not be made", listMessage);
        return;
    }
    lists_[static_cast<size_t>(which)] = std::move(list);
}

// Stops at the first button or edit that fails, after showing the system error. Controls made so
// far stay in their vectors and are released by the destructor.
bool ComSetDlg::makeControls() {
    for (const ComSetupButtonRow& row : comSetupButtonRows) {
        plat::Button* b = makeButton(row.id, row.caption, row.rect, row.kind);
        if (b == nullptr) {
            showOsError(comSetupButtonFailure(row.kind), plat::MbOk);
            return false;
        }
        // Without this the identifier radios would clear the mode radios, being children of the
        // same window. The price is that command() and fill() must set and clear the pair by hand.
        if (row.ownGroup) b->setGroupExclusive(false);
    }
    for (const ComSetupEditRow& row : comSetupEditRows)
        if (makeEdit(row.id, row.rect) == nullptr) {
            showOsError("Fail to edit box", plat::MbOk);
            return false;
        }
    // Keeps typed text within the length the record's address field is meant for.
    if (plat::Edit* ip = edit(ComSetupIpEdit)) ip->setLimit(static_cast<int>(ComSetupIpChars));
    for (const ComSetupDropRow& row : comSetupDropRows)
        makeDropField(row.which, row.rect, row.listMessage);
    return true;
}

bool ComSetDlg::open(const std::string& title, int x, int y) {
    // A search set before open() is kept; the default steps in when there is none.
    if (!portSearch_) portSearch_ = comSetupDefaultSearch;
    plat::CreateParams p;
    p.className = ComSetupClassName;
    p.title = title;
    p.style = plat::WsCaption | plat::WsSysMenu | plat::WsClipChildren;
    p.rect = {x, y, x + ComSetupClientWidth, y + ComSetupClientHeight};
    if (!create(p)) {
        showOsError("Fail to open communication setup window", plat::MbOk);
        return false;
    }
    // The window already exists here; the destructor destroys it if the caller gives up.
    if (!makeControls()) return false;
    setClientSize(this, ComSetupClientWidth, ComSetupClientHeight, false);
    if (!remote_) {
        if (plat::Button* b = button(ComSetupUpd)) b->show(plat::SwHide);
    }
    // Must follow makeControls(): messages from the driver end in fill(), which needs the drop
    // fields. registered_ records that the driver has to be told when the window goes.
    driver_.setSetupWindow(this, remote_);
    registered_ = true;
    fill(remote_ ? driver_.relaySetup() : driver_.activeSetupCopy(), !remote_ && relayOpen());
    // The remote form waits for the far side's record.
    if (remote_) enableAll(false);
    show(plat::SwShow);
    // Starts the regular calls of tick(); onDestroyWindow() stops them.
    setTimer(ComSetupTimerId, ComSetupTimerMs);
    // Remembers the state just shown, so the first tick repaints the status strip only if
    // something has changed since.
    lastConnection_ = connectionKey();
    return true;
}

// ---- controls -----------------------------------------------------------------------------------

plat::Edit* ComSetDlg::edit(unsigned id) const {
    // A plain search by control id that gives null when there is no such edit. Callers test the
    // result, which also lets updateUsable() try an id as a button first and as an edit next.
    for (const auto& e : edits_)
        if (e->controlId() == static_cast<int>(id)) return e.get();
    return nullptr;
}

plat::Button* ComSetDlg::button(unsigned id) const {
    for (const auto& b : buttons_)
        if (b->controlId() == static_cast<int>(id)) return b.get();
    return nullptr;
}

void ComSetDlg::enableAll(bool on) {
    // Set first, because updateUsable() reads it: while it is false, a later fill() cannot switch
    // the managed controls back on.
    controlsOn_ = on;
    for (const auto& b : buttons_)
        b->enable(on);
    for (const auto& e : edits_)
        e->enable(on);
    for (const auto& d : drops_)
        if (d) d->enabled = on ? 1 : 0;
    // Enabling everything is too generous for most modes, so the rules for the current record are
    // applied on top at once.
    if (on) updateUsable();
    invalidate(true);
}

// Callers combine this with !remote_, so the remote form is filled as if no relay were open.
bool ComSetDlg::relayOpen() const {
    return driver_.remoteRelayOpen();
}

ComSetupRecord ComSetDlg::driverRecord() const {
    // The remote form compares and shows the record received from the far side; the local form
    // gets a copy of the active one.
    return remote_ ? driver_.relaySetup() : driver_.activeSetupCopy();
}

// ---- fill and read ------------------------------------------------------------------------------

void ComSetDlg::fill(const ComSetupRecord& record, bool relay) {
    // Replaces the whole form and work_, so input not yet applied is lost. The radios are cleared
    // first because the new record may select others.
    for (unsigned id = ComSetupModeFirst; id < ComSetupModeFirst + 6; ++id)
        if (plat::Button* b = button(id)) b->setChecked(false);
    if (plat::Button* b = button(ComSetupStandard)) b->setChecked(false);
    if (plat::Button* b = button(ComSetupExtended)) b->setChecked(false);
    const ComSetupChecks c = comSetupChecksOf(record);
    const std::pair<unsigned, bool> checks[] = {
        {ComSetupNoDelay, c.noDelay},
        {ComSetupShowMessages, c.showMessageWindow},
        {ComSetupCommEnabled, c.commEnabled},
        {ComSetupLocalEnabled, c.localEnabled},
        {ComSetupAcceptMessages, c.acceptMessages},
        {ComSetupAcceptParams, c.acceptParams},
        {ComSetupSyncProtection, c.syncProtection},
        {ComSetupRecoverState, c.recoverState},
        {ComSetupGuiCommand, c.guiCommand},
        {ComSetupWriteThread, c.writeThread},
    };
    for (const auto& [id, on] : checks)
        if (plat::Button* b = button(id)) b->setChecked(on);
    // From here on the helpers work from work_: showBpsList() and updateUsable() below read it and
    // not the parameter.
    work_ = record;
    // Fetched before the port text is made, since that text depends on the list. The remote form
    // does not use this computer's ports and passes an empty list instead.
    if (!remote_) ports_ = driver_.serialPorts();
    serialFields_ = !relay && (record.mode == ModeRs485 || record.mode == ModeRs232);
    relay_ = relay;
    static const std::vector<USSerInfo> none;
    drops_[static_cast<size_t>(ComSetupDrop::Port)]->setText(
        comSetupPortText(record.comPort, remote_ ? none : ports_));
    drops_[static_cast<size_t>(ComSetupDrop::Parity)]->setText(comSetupParityName(record.parity));
    const auto& protocols = comSetupProtocolRows();
    // A protocol number outside the known rows leaves the field blank instead of indexing past the
    // table.
    drops_[static_cast<size_t>(ComSetupDrop::Protocol)]->setText(
        record.protocol >= 0 && record.protocol < static_cast<int>(protocols.size())
            ? protocols[static_cast<size_t>(record.protocol)]
            : std::string());
    // A mode outside the known range checks the first radio so that one is always marked; work_
    // still holds the record's own number.
    const int mode = record.mode >= ModeRs485 && record.mode <= ModeUsb ? record.mode : ModeRs485;
    if (plat::Button* b = button(ComSetupModeFirst + static_cast<unsigned>(mode))) b->setChecked(true);
    // Format 2 means standard identifiers; any other value is shown as extended.
    if (plat::Button* b = button(record.canIdFormat == 2 ? ComSetupStandard : ComSetupExtended))
        b->setChecked(true);
    const ComSetupEdits e = comSetupEditsOf(record);
    const std::pair<unsigned, const std::string*> texts[] = {
        {ComSetupTimeOutEdit, &e.timeOut},     {ComSetupLockTimeEdit, &e.lockTime},
        {ComSetupTryAgainEdit, &e.tryAgain},   {ComSetupWrTimeOutEdit, &e.wrTimeOut},
        {ComSetupScanRateEdit, &e.scanRate},   {ComSetupIpPortEdit, &e.ipPort},
        {ComSetupLocalPortEdit, &e.localPort}, {ComSetupCanTxEdit, &e.canTxId},
        {ComSetupCanRxEdit, &e.canRxId},       {ComSetupIpEdit, &e.ipAddress},
    };
    for (const auto& [id, text] : texts)
        if (plat::Edit* ed = edit(id)) ed->setText(*text);
    // The rate text and rows depend on the mode, so they follow the assignment of work_.
    showBpsList();
    updateUsable();
    invalidate(true);
}

void ComSetDlg::readFields() {
    // A control that does not exist reads as empty text, and a missing check box as unchecked.
    const auto text = [this](unsigned id) {
        plat::Edit* e = edit(id);
        return e != nullptr ? e->text() : std::string();
    };
    const auto checked = [this](unsigned id) {
        plat::Button* b = button(id);
        return b != nullptr && b->isChecked();
    };
    ComSetupEdits e;
    e.tryAgain = text(ComSetupTryAgainEdit);
    e.timeOut = text(ComSetupTimeOutEdit);
    e.lockTime = text(ComSetupLockTimeEdit);
    e.wrTimeOut = text(ComSetupWrTimeOutEdit);
    e.scanRate = text(ComSetupScanRateEdit);
    e.canTxId = text(ComSetupCanTxEdit);
    e.canRxId = text(ComSetupCanRxEdit);
    e.ipAddress = text(ComSetupIpEdit);
    e.ipPort = text(ComSetupIpPortEdit);
    e.localPort = text(ComSetupLocalPortEdit);
    ComSetupChecks c;
    c.writeThread = checked(ComSetupWriteThread);
    c.standardCanId = checked(ComSetupStandard);
    c.noDelay = checked(ComSetupNoDelay);
    c.showMessageWindow = checked(ComSetupShowMessages);
    c.commEnabled = checked(ComSetupCommEnabled);
    c.localEnabled = checked(ComSetupLocalEnabled);
    c.acceptMessages = checked(ComSetupAcceptMessages);
    c.acceptParams = checked(ComSetupAcceptParams);
    c.syncProtection = checked(ComSetupSyncProtection);
    c.recoverState = checked(ComSetupRecoverState);
    c.guiCommand = checked(ComSetupGuiCommand);
    // Overlays the edits and checks on work_. Mode, rate, port, parity and protocol are not
    // collected here, because setMode() and onListPick() have already stored them.
    comSetupReadFields(e, c, work_);
}

// CAN and the other modes have different rate tables, so the text and the rows must be renewed
// together after a mode change.
void ComSetDlg::showBpsList() {
    drops_[static_cast<size_t>(ComSetupDrop::Bps)]->setText(comSetupBpsText(work_));
    fillDropList(ComSetupDrop::Bps);
}

void ComSetDlg::updateUsable() {
    // The rules come from the edited record, not the driver's, so the form follows a mode as soon
    // as it is clicked, before Apply.
    usable_ = comSetupUsable(work_, relay_, remote_);
    serialFields_ = usable_.serialFields;
    const bool on = controlsOn_;
    // Shows or hides a control and enables it only if enableAll() has not switched the form off.
    // An id that matches no control is ignored.
    const auto set = [&](unsigned id, bool shown, bool enabled) {
        plat::Window* w = button(id);
        if (w == nullptr) w = edit(id);
        if (w == nullptr) return;
        w->show(shown ? plat::SwShow : plat::SwHide);
        w->enable(on && enabled);
    };
    for (unsigned id = ComSetupModeFirst; id < ComSetupModeFirst + 6; ++id)
        set(id, true, usable_.modeRadios);
    set(ComSetupStandard, usable_.canShown, usable_.canFormat);
    set(ComSetupExtended, usable_.canShown, usable_.canFormat);
    set(ComSetupCanTxEdit, usable_.canShown, true);
    set(ComSetupCanRxEdit, usable_.canShown, true);
    set(ComSetupScanRateEdit, usable_.canShown, true);
    set(ComSetupWrTimeOutEdit, usable_.rs232Shown, usable_.wrTimeOut);
    set(ComSetupWriteThread, usable_.rs232Shown, true);
    set(ComSetupLockTimeEdit, true, usable_.lockTime);
    for (unsigned id : {ComSetupIpEdit, ComSetupIpPortEdit, ComSetupLocalPortEdit, ComSetupNoDelay})
        set(id, true, usable_.ethernet);
    set(ComSetupShowMessages, true, usable_.messageWindow);
    set(ComSetupReconnect, true, usable_.connectButtons);
    set(ComSetupDisconnect, true, usable_.connectButtons);
    set(ComSetupEtherCat, true, usable_.etherCat);
    // The drop fields are drawn by paint() and are not child windows, so their state is a flag
    // that onInput() checks before it opens a list.
    const auto drop = [&](ComSetupDrop which, bool enabled) {
        drops_[static_cast<size_t>(which)]->enabled = on && enabled ? 1 : 0;
    };
    drop(ComSetupDrop::Bps, usable_.bps);
    drop(ComSetupDrop::Port, usable_.serialFields);
    drop(ComSetupDrop::Parity, usable_.serialFields);
    drop(ComSetupDrop::Protocol, usable_.ethernet);
    if (!remote_) {
        if (plat::Button* b = button(ComSetupUpd)) b->show(plat::SwHide);
    }
    invalidate(true);
}

void ComSetDlg::tick() {
    if (!alive()) return;
    // Read on every tick, so Apply is judged by what stands in the fields now, without a change
    // message from each control.
    readFields();
    // Skipped while the form waits for the far side or the driver is applying a record; otherwise
    // the timer would switch Apply back on in the middle of it.
    if (controlsOn_ && isEnabled()) {
        ComSetupLinkFacts link;
        link.linkClosed = !driver_.isOpen();
        const MySocket* s = driver_.ethernetSocket();
        // Without an Ethernet socket this stays false: having none is not the same as having one
        // whose link is down.
        link.socketNotConnected = s != nullptr && !s->linkUp();
        if (plat::Button* b = button(ComSetupApply))
            b->enable(comSetupApplyEnabled(work_, driverRecord(), link, remote_));
        // These two follow live input: ticking the write thread box makes its time-out editable on
        // the next tick. The remote form leaves both enabled.
        if (plat::Edit* e = edit(ComSetupLockTimeEdit)) e->enable(remote_ || work_.mode != ModeEtherCat);
        if (plat::Edit* e = edit(ComSetupWrTimeOutEdit)) e->enable(remote_ || work_.writeThread != 0);
    }
    const std::string key = connectionKey();
    if (key != lastConnection_) {
        lastConnection_ = key;
        // Just the strip from y 268 to 288 is repainted, and only after a change, which avoids
        // flicker at every tick.
        invalidateRect({0, comSetupStatusY - 4, ComSetupClientWidth, comSetupStatusY + 16}, true);
    }
}

std::string ComSetDlg::connectionKey() const {
    std::string text;
    driver_.connectionText(text);
    // Packs text, open state and readiness into one string, so that one comparison notices a
    // change in any of them, even when the text stays the same.
    return text + (driver_.isOpen() ? "|open" : "|closed") + (driver_.linkReady() ? "|ready" : "");
}

// ---- drop lists ---------------------------------------------------------------------------------

void ComSetDlg::fillDropList(ComSetupDrop which) {
    ListBox* list = lists_[static_cast<size_t>(which)].get();
    if (list == nullptr) return;
    std::vector<std::string> rows;
    int current = 0;
    switch (which) {
    case ComSetupDrop::Bps:
        rows = comSetupBpsRows(work_.mode);
        // CAN keeps its rate in a field of its own, so switching modes does not disturb the serial
        // rate.
        current = work_.mode == ModeCan ? work_.canBitRate : work_.baudIndex;
        break;
    case ComSetupDrop::Port: {
        static const std::vector<USSerInfo> none;
        const std::vector<USSerInfo>& ports = remote_ ? none : ports_;
        rows = comSetupPortRows(ports);
        // The row is first guessed from the port number, port 3 being row 2, and then corrected to
        // the position in the search result if the port is listed there.
        current = work_.comPort - 1;
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].port == work_.comPort) current = static_cast<int>(i);
        break;
    }
    case ComSetupDrop::Parity:
        rows = comSetupParityRows();
        current = work_.parity;
        break;
    case ComSetupDrop::Protocol:
        rows = comSetupProtocolRows();
        current = work_.protocol;
        break;
    }
    list->clear();
    size_t longest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        list->setRow(static_cast<int>(i), rows[i].c_str());
        longest = std::max(longest, rows[i].size());
    }
    // A value that has no row selects the first one. This affects the list's marker alone; work_
    // keeps its value.
    list->setCurrent(current >= 0 && current < static_cast<int>(rows.size()) ? current : 0);
    const TextButton& f = *drops_[static_cast<size_t>(which)];
    int height = 10 + list->rowHeight() * static_cast<int>(rows.size());
    // Without a search result the list gets a fixed height of 200. Otherwise it fits its rows up
    // to a cap, so a long list scrolls instead of running down the screen.
    if (which == ComSetupDrop::Port && (remote_ || ports_.empty()))
        height = 200;
    else
        height = std::min(height, which == ComSetupDrop::Port ? 250 : 200);
    // The width allows 8 pixels a character plus 10 for the border: a longest row of 12 characters
    // gives 106.
    list->setPlacement(f.left, f.bottom + 1, static_cast<int>(longest) * 8 + 10, height, false);
}

void ComSetDlg::openDropList(ComSetupDrop which) {
    ListBox* list = lists_[static_cast<size_t>(which)].get();
    if (list == nullptr) return;
    // The local form searches the ports again each time their list opens.
    if (which == ComSetupDrop::Port && !remote_ && portSearch_ && !driver_.serialPorts().empty()) {
        ports_ = portSearch_();
        // Handed back to the driver too, because fill() reads the ports from there and would
        // otherwise bring back the older list.
        driver_.setSerialPorts(ports_);
    }
    // Refilled at each opening, so that the rows and the marked one match work_ as it is now.
    fillDropList(which);
    list->showAtOwner();
}

// Stores the pick in work_ and shows it in the field. The driver learns of it when apply() runs.
void ComSetDlg::onListPick(ComSetupDrop which) {
    ListBox* list = lists_[static_cast<size_t>(which)].get();
    if (list == nullptr) return;
    const int row = list->getCurrent();
    list->show(plat::SwHide);
    // No row was chosen: the list is closed and the record stays as it was.
    if (row < 0) return;
    TextButton& f = *drops_[static_cast<size_t>(which)];
    switch (which) {
    case ComSetupDrop::Bps:
        comSetupPickBps(work_, row);
        f.setText(comSetupBpsText(work_));
        break;
    case ComSetupDrop::Port: {
        static const std::vector<USSerInfo> none;
        const std::vector<USSerInfo>& ports = remote_ ? none : ports_;
        // A row is a position, not a port number, so it is translated with the same list that
        // fillDropList() used for the rows.
        work_.comPort = comSetupPortOfRow(ports, row);
        f.setText(comSetupPortText(work_.comPort, ports));
        break;
    }
    case ComSetupDrop::Parity:
        work_.parity = row;
        f.setText(comSetupParityName(row));
        break;
    case ComSetupDrop::Protocol:
        work_.protocol = static_cast<int16_t>(row);
        f.setText(comSetupProtocolRows()[static_cast<size_t>(std::min(row, 1))]);
        break;
    }
    invalidate(true);
}

// ---- commands -----------------------------------------------------------------------------------

void ComSetDlg::setMode(int mode) {
    // Changed before the two calls below, which both work from it. The mode must be 0 to 5 to
    // match a radio.
    work_.mode = mode;
    if (plat::Button* b = button(ComSetupModeFirst + static_cast<unsigned>(mode));
        b != nullptr && !b->isChecked())
        b->setChecked(true);
    showBpsList();
    updateUsable();
}

void ComSetDlg::apply() {
    plat::Button* close = button(ComSetupClose);
    // Keeps the Close button out of reach until the driver is done; the last line of this function
    // restores it.
    if (close != nullptr) close->enable(false);
    readFields();
    // The numbers are written back as they were understood, so the user sees the value that is
    // applied and not the text that was typed.
    if (plat::Edit* e = edit(ComSetupTryAgainEdit)) e->setText(std::to_string(work_.tryAgain));
    if (plat::Edit* e = edit(ComSetupScanRateEdit)) e->setText(std::to_string(work_.canPacing));
    // The remote form stays off beyond this call. It comes back when ComSetupEnableMessage reaches
    // onDriverMessage().
    if (remote_) enableAll(false);
    if (plat::Button* b = button(ComSetupApply)) b->enable(false);
    // A copy, so that a fill() or a pick that changes work_ cannot alter the record being applied.
    const ComSetupRecord record = work_;
    // The window takes no input while the driver applies the record.
    enable(false);
    driver_.applyComSetup(record, remote_ ? 1 : 0);
    enable(true);
    // Shows what the driver holds after the call, which need not be what was asked for.
    if (!remote_) fill(driver_.activeSetupCopy(), relayOpen());
    // Follows controlsOn_, so in the remote form the button stays off together with the rest.
    if (close != nullptr) close->enable(controlsOn_);
}

// Takes effect at once, without Apply. One window is chosen by what is in use: the Ethernet window
// if there is a socket, else an open USB window, else the EtherCAT one.
void ComSetDlg::showMessageWindow() {
    if (remote_) return;
    plat::Button* check = button(ComSetupShowMessages);
    const bool on = check != nullptr && check->isChecked();
    work_.showTerminal = on ? 1 : 0;
    const auto showIt = [on](plat::Window* w, bool restore) {
        // A missing or already closed window is passed over, so the callers below need not check.
        if (w == nullptr || !w->alive()) return;
        if (!on) {
            w->show(plat::SwHide);
            return;
        }
        w->show(restore ? plat::SwRestore : plat::SwShow);
        if (restore) w->setForeground();
    };
    if (driver_.ethernetSocket() != nullptr)
        showIt(driver_.ethernetWindow(), true);
    else if (UsbWindow* usb = driver_.openUsbWindow())
        showIt(usb, false);
    else
        showIt(driver_.etherCatWindow(), true);
}

void ComSetDlg::reconnect(bool again) {
    // Goes by the mode the driver is running, not the radio on screen: a mode that was clicked but
    // not applied does not redirect these buttons.
    const int32_t mode = driver_.setupField(&ComSetupRecord::mode);
    if (mode == ModeUsb) {
        if (UsbLink* usb = driver_.openUsbLink()) {
            // Reconnect always disconnects first; with again false the work ends there.
            usb->disconnect();
            if (again) usb->reconnect();
        }
    } else if (mode == ModeEtherCat) {
        // In this mode Disconnect does nothing beyond the refresh below.
        if (again) driver_.reinitEtherCat();
    } else {
        driver_.disconnectSocket(0, 1);
        if (again) {
            // Connects with the address and ports now in the fields, so a new address can be tried
            // without applying the record.
            readFields();
            // The address array may be full to its last byte, so the length is bounded instead of
            // relying on a terminator.
            const std::string ip(work_.ipAddress, strnlen(work_.ipAddress, ComIpAddressSize));
            driver_.connectEthernet(ip, work_.ipPort, static_cast<uint16_t>(work_.localPort), work_.protocol,
                                    0);
        }
    }
    driver_.refreshStatusWindow();
    invalidate(true);
}

void ComSetDlg::openAdapterWindow() {
    // One adapter window at a time: a second click brings the existing one to the front.
    if (EtcSetUpDlg* w = adapterWindow()) {
        w->show(plat::SwShowNormal);
        w->setForeground();
        return;
    }
    // Releases what may be left of an earlier adapter window before a new one is built on the same
    // slot.
    etc_.reset();
    auto w = std::make_unique<EtcSetUpDlg>(work_, &etcSlot_, ComSetupBackground, adapterLister_);
    const plat::Rect r = windowRect();
    if (!w->open(r.right, r.top)) {
        logError(comSetupTag, "the EtherCAT adapter window could not be made");
        return;
    }
    // The slot is set only after a successful open; on failure the new object is deleted on return
    // and nothing points to it.
    etcSlot_ = w.get();
    etc_ = std::move(w);
}

void ComSetDlg::toggleHeight() {
    tall_ = !tall_;
    // Only the height changes. The options below 484 exist from the start and are simply
    // uncovered.
    setClientSize(this, ComSetupClientWidth, tall_ ? ComSetupTallHeight : ComSetupClientHeight, true);
    if (plat::Button* b = button(ComSetupTaller)) b->setText(tall_ ? "<<" : ">>");
}

void ComSetDlg::command(unsigned id) {
    if (id >= ComSetupModeFirst && id < ComSetupModeFirst + 6) {
        // The offset is the mode itself: ComSetupModeFirst + 3 is mode 3, the Ethernet radio.
        setMode(static_cast<int>(id - ComSetupModeFirst));
        return;
    }
    switch (id) {
    case ComSetupStandard:
    case ComSetupExtended:
        // Both are set by hand, since these radios were taken out of the automatic grouping.
        if (plat::Button* b = button(ComSetupStandard)) b->setChecked(id == ComSetupStandard);
        if (plat::Button* b = button(ComSetupExtended)) b->setChecked(id == ComSetupExtended);
        break;
    case ComSetupApply:
        apply();
        break;
    case ComSetupClose:
        // Posted, not sent, so the window is not destroyed while the click of its own button is
        // still being handled.
        plat::postMessage(this->id(), plat::WmClose, 0, 0);
        break;
    case ComSetupUpd:
        // Switched off until the requested record arrives; onDriverMessage() then enables and
        // refills the form.
        enableAll(false);
        driver_.sendRemoteRequest(RelayRequestSendSetup{});
        break;
    case ComSetupTaller:
        toggleHeight();
        break;
    case ComSetupShowMessages:
        showMessageWindow();
        break;
    case ComSetupReconnect:
        reconnect(true);
        break;
    case ComSetupDisconnect:
        reconnect(false);
        break;
    case ComSetupNet:
        driver_.openNetworkExplorer();
        break;
    case ComSetupEtherCat:
        openAdapterWindow();
        break;
    case ComSetupPortsDetails: {
        const plat::Rect r = windowRect();
        driver_.openPortsDetails(r.right, r.top);
        break;
    }
    default:
        break;
    }
}

void ComSetDlg::postStatus(uint32_t message, intptr_t parameter) {
    // Only queues the message, so a driver thread can call this without touching the controls;
    // windowProc() handles it later.
    plat::postMessage(id(), message, static_cast<plat::WParam>(parameter), 0);
}

// ---- painting -----------------------------------------------------------------------------------

void ComSetDlg::paint(plat::Dc& dc) {
    const plat::Font previous = dc.selectFont(font_);
    for (STRECT& f : frames_)
        f.draw(&dc);
    dc.setBkColor(ComSetupBackground);
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(ComSetupTimeLabelColour);
    dc.textOut(10, 7, "BPS:");
    // Port and parity labels are greyed when the mode has no serial fields. The remote form keeps
    // them in the normal colour.
    if (serialFields_ || remote_) {
        dc.textOut(10, 52, "Port:");
        dc.textOut(10, 97, "Parity:");
    } else {
        dc.setTextColor(plat::rgb(128, 128, 128));
        dc.textOut(10, 52, "Port:");
        dc.textOut(10, 97, "Parity:");
    }
    for (const auto& l : comSetupLabels) {
        if (l.showWith != 0) {
            plat::Edit* e = edit(l.showWith);
            // Labels are drawn text, not controls, so without this test they would remain after
            // their edit was hidden.
            if (e == nullptr || !e->isVisible()) continue;
        }
        const bool timeLabel = !l.rightAligned;
        dc.setTextColor(timeLabel ? ComSetupTimeLabelColour : ComSetupFieldLabelColour);
        // Measured with the font selected above: a text 50 pixels wide that must end at 77 starts
        // at 27.
        const int x = l.rightAligned ? l.x - dc.textExtent(l.text).cx : l.x;
        dc.textOut(x, l.y, l.text);
    }
    for (const auto& d : drops_)
        if (d) d->draw(&dc, true);
    for (int i = 0; i < 6; ++i)
        comDrawStateCell(dc, i, comSetupModeX - 20, comSetupModeY + comSetupModeStep * i);
    dc.setTextColor(ComSetupFieldLabelColour);
    // Text is drawn with a transparent background, so the strip is cleared first; otherwise a new
    // status would be written over the old one.
    dc.fillRect({comSetupStatusX, comSetupStatusY - 3, ComSetupClientWidth - 2,
                 comSetupStatusY + comSetupLabelHeight + 1},
                ComSetupBackground);
    comDrawConnectionState(driver_, dc, comSetupStatusX, comSetupStatusY);
    driver_.connectionText(statusLine_);
    // A bevel around the client area sets the remote form apart from the local one.
    if (remote_) {
        const plat::Rect c = clientRect();
        drawBevel(&dc, c.left, c.top, c.right - 1, c.bottom - 1, -1, FrameDarkColor, FrameLightColor);
    }
    // The device context gets its former font back, so it does not hold on to font_.
    dc.selectFont(previous);
}

plat::LResult ComSetDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // A case that returns has dealt with the message; one that breaks out passes it on to the base
    // class.
    switch (msg) {
    case plat::WmEraseBkgnd:
        return eraseClientAndBelow(*this, wParam, ComSetupBackground);
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paint(dc);
        return 0;
    }
    case plat::WmTimer:
        // Timers with another id are left to the base class.
        if (wParam != ComSetupTimerId) break;
        tick();
        return 0;
    case ComSetupFillMessage:
    case ComSetupEnableMessage:
    case ComSetupRelayMessage:
        onDriverMessage(msg);
        return 0;
    case ComSetupBpsList:
        onListPick(ComSetupDrop::Bps);
        return 0;
    case ComSetupPortList:
        onListPick(ComSetupDrop::Port);
        return 0;
    case ComSetupParityList:
        onListPick(ComSetupDrop::Parity);
        return 0;
    case ComSetupProtocolList:
        onListPick(ComSetupDrop::Protocol);
        return 0;
    case plat::WmLButtonDown:
    case plat::WmChar:
    case plat::WmKeyDown:
        // Clicks outside the drop fields and keys other than Escape still get the default
        // handling.
        if (onInput(msg, wParam, lParam)) return 0;
        break;
    case plat::WmCommand:
        command(plat::loWord(wParam));
        return 0;
    case plat::WmClose:
        // Not while the driver applies a record.
        if (!isEnabled()) return 0;
        break;
    case plat::WmDestroy:
        // Our own cleanup runs first, then the base class completes the destruction.
        onDestroyWindow();
        break;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}

void ComSetDlg::onDriverMessage(unsigned msg) {
    // A relay change matters to the local form, whose usable fields depend on it, so it is
    // refilled. The remote form is merely repainted.
    if (msg == ComSetupRelayMessage) {
        if (!remote_) fill(driverRecord(), relayOpen());
        invalidate(true);
        return;
    }
    // Comes before fill(), whose updateUsable() would otherwise keep the controls off. A plain
    // fill message does not enable a form that is still waiting.
    if (msg == ComSetupEnableMessage) enableAll(true);
    fill(driverRecord(), !remote_ && relayOpen());
}

bool ComSetDlg::onInput(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmLButtonDown) {
        const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
        for (size_t i = 0; i < drops_.size(); ++i) {
            const TextButton& f = *drops_[i];
            // The drawn fields get no clicks of their own, so they are hit-tested here. Right and
            // bottom edges are outside, and a disabled field ignores the click.
            if (f.enabled != 0 && x >= f.left && x < f.right && y >= f.top && y < f.bottom) {
                // The index can be cast back because drops_ is filled by the enum value.
                openDropList(static_cast<ComSetupDrop>(i));
                return true;
            }
        }
        return false;
    }
    // Escape comes as character 27 in WmChar but as a virtual key in WmKeyDown, so the two
    // messages are tested differently.
    const bool escape = msg == plat::WmChar ? wParam == 27 : wParam == plat::VkEscape;
    if (!escape) return false;
    // Goes through WmClose like the Close button, and is therefore refused too while a record is
    // being applied.
    plat::postMessage(id(), plat::WmClose, 0, 0);
    return true;
}

void ComSetDlg::onDestroyWindow() {
    killTimer(ComSetupTimerId);
    etc_.reset();
    // Clearing the flag keeps the destructor from signing off a second time when the window was
    // closed before the object is deleted.
    if (registered_) {
        driver_.forgetSetupWindow(remote_);
        registered_ = false;
    }
}
