// The parameter window's part of the main panel: the rows of port check
// boxes (whether the GUI may use a controller port, and which of its sockets
// may send messages), the "upd_status" lamps, and the label of the port the
// last answer came through.
//
// GUI thread only.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_family.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"

namespace {

// The index is the port number. The letter captions box 0 of the row and also starts the port's
// variable names, such as "Bset_soc" and "Bdis_msg", so the order must match the port numbering.
constexpr const char* PanelPortLetters[SocketPortCount] = {"A", "B", "C", "N", "E", "U"};
constexpr int PanelPortRowPitch = 14;
constexpr int PanelBoxPitch = 17;
constexpr int PanelFirstBoxWidth = 30;
constexpr int PanelBoxWidth = 18;
constexpr int PanelLastRowShiftX = 40;
// With a row pitch of 14 the sixth row lands at y + 14 * 5 - 15 = y + 55, one pixel above the
// fifth row at y + 56, and starts 40 further left.
constexpr int PanelLastRowShiftY = 15;
constexpr int PanelBoxRefresh = 3;
constexpr int PanelHiddenPage = 100;
constexpr int PanelSocketFirstElement = 23;
constexpr int PanelLampSize = 8;
constexpr int PanelLampPitch = 22;
constexpr int PanelLampOn = 1;
constexpr int PanelLampOff = 2;
constexpr int PanelPortNone = 0xFF;

// The window pointer must be the GuiMainPar* that was handed over as `this` with the callback,
// since the cast from void* checks nothing.
void panelSocketChanged(void* window) {
    static_cast<GuiMainPar*>(window)->onSocketCheck();
}

void panelUpdateStatusChanged(void* window) {
    static_cast<GuiMainPar*>(window)->onUpdateStatus();
}

// A steady clock, so that setting the system time cannot shorten or stretch the lamp's debounce.
int64_t panelSteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The element pitch of a port's socket table and the number of boxes it
// shows: 64 when it divides the length, else 75; box 0 always.
void socketBoxLayout(int length, int& pitch, int& count) {
    // Length 192 gives pitch 64 and 3 boxes; 150 is no multiple of 64 and gives pitch 75 and 2
    // boxes. A length below the pitch divides to 0 and is raised to 1.
    pitch = length > 0 && length % SocketPitchShort == 0 ? SocketPitchShort : SocketPitchLong;
    count = std::clamp(length > 0 ? length / pitch : 1, 1, SocketChecksPerPort);
}

GENCHECKPAR* GuiMainPar::socketCheck(int port, int j) const {
    // The boxes are found by arithmetic alone, which holds because they are registered in one
    // unbroken run, row after row. A negative firstSocketCheck_ means there are no rows, and
    // callers must expect null.
    if (firstSocketCheck_ < 0 || port < 0 || port >= SocketPortCount || j < 0 || j >= SocketChecksPerPort)
        return nullptr;
    return dynamic_cast<GENCHECKPAR*>(widget(firstSocketCheck_ + SocketChecksPerPort * port + j));
}

void GuiMainPar::createSocketChecks(int x, int y, int labelX, int labelY, AxisVarTable* table) {
    // A null table keeps the one set earlier.
    if (table != nullptr) panelTable_ = table;
    const int first = widgetCount();
    bool complete = true;
    for (int p = 0; p < SocketPortCount && complete; ++p) {
        const bool last = p == SocketPortCount - 1;
        const int rowX = x - (last ? PanelLastRowShiftX : 0);
        const int rowY = y + PanelPortRowPitch * p - (last ? PanelLastRowShiftY : 0);
        socketVars_[static_cast<size_t>(p)] = std::string(PanelPortLetters[p]) + "set_soc";
        for (int j = 0; j < SocketChecksPerPort; ++j) {
            // Box 0 carries the port letter and is wider; the further boxes follow to its left, 17
            // apart.
            auto* box = new GENCHECKPAR(this, j == 0 ? PanelPortLetters[p] : "", "", rowX - PanelBoxPitch * j,
                                        rowY, j == 0 ? PanelFirstBoxWidth : PanelBoxWidth, 0, panelTable_);
            box->invert = 1;
            box->setRefreshDivider(PanelBoxRefresh, false);
            box->setChangeCallback(panelSocketChanged, this);
            if (box->box() != nullptr) {
                char tip[80];
                std::snprintf(tip, sizeof tip, "Enable port %s socket %d to send messages",
                              PanelPortLetters[p], j);
                box->box()->setToolTip(tip);
            }
            // A refused box was not taken over by the registry, so it is deleted here.
            if (!registerWidget(box)) {
                delete box;
                complete = false;
                break;
            }
        }
    }
    // A full registry leaves the rows out altogether.
    if (!complete) {
        // A partial set would break the index arithmetic of socketCheck, so the boxes registered
        // before the refusal go too.
        removeWidgets(first, widgetCount());
    } else {
        firstSocketCheck_ = first;
    }
    portLabel_ = addText(labelX, labelY, "", 0, AlignLeft | AlignVCenter, background(), 40);
}

void GuiMainPar::createUpdateStatus(int x, int y, AxisVarTable* table) {
    if (table != nullptr) panelTable_ = table;
    auto* w = new GENXNROBJ(this, 0, "upd_status", 0, 0, 1, panelTable_);
    w->page = static_cast<int8_t>(AllPages);
    w->setRefreshDivider(PanelBoxRefresh, false);
    w->setChangeCallback(panelUpdateStatusChanged, this);
    if (registerWidget(w)) {
        updStatusWidget_ = findWidget(w);
    } else {
        delete w;
    }
    updLamps_[0] = addLamp(x, y, PanelLampSize, PanelLampOff, "stu");
    updLamps_[1] = addLamp(x + PanelLampPitch, y, PanelLampSize, PanelLampOff, "prl");
}

// Looks the variables up again for the slave of the panel's own table, else of the axis table,
// else slave 0, and adapts the boxes and lamps to what that controller has.
void GuiMainPar::rebindPanel() {
    const AxisVarTable* axis = panelTable_ != nullptr ? panelTable_ : axisTable_;
    const int s = axis != nullptr ? axis->slave() : 0;
    if (net_ != nullptr) {
        int length = 0, kind = 0, stride = 0;
        uint8_t sizeCode = 0;
        const int32_t a = net_->lookupVarInfo("status", s, length, sizeCode, kind, stride);
        // An unresolved address is turned into StatusWordsNone, so the lookup's marker is not
        // taken for a real address.
        setStatusWordArea(a == XNROBJ::XnrObjUnresolved ? StatusWordsNone : a, length * 2);
    }
    if (firstSocketCheck_ >= 0 && net_ != nullptr) {
        bool guiActive = false;
        net_->withDatabase([&](const XnrDataBase* db) {
            // The slave is checked before it indexes sysVars. The result decides for all ports
            // which variable box 0 is bound to.
            guiActive = db != nullptr && !db->isBadSlave(s) &&
                        db->sysVars[static_cast<size_t>(s)][SysGuiIsActive].address != XnrUndefinedAddress;
        });
        for (int p = 0; p < SocketPortCount; ++p) {
            const std::string& table = socketVars_[static_cast<size_t>(p)];
            int length = 0, kind = 0, stride = 0;
            uint8_t sizeCode = 0;
            const bool present =
                net_->lookupVarInfo(table, s, length, sizeCode, kind, stride) != XNROBJ::XnrObjUnresolved;
            int pitch = 0, count = 1;
            // A table that is present but reports length 0 counts as length 1, and an absent one
            // passes 0; either way only box 0 is shown.
            socketBoxLayout(present ? std::max(length, 1) : 0, pitch, count);
            if (!present) count = 1;
            for (int j = 0; j < SocketChecksPerPort; ++j) {
                GENCHECKPAR* box = socketCheck(p, j);
                if (box == nullptr) continue;
                const bool shown = j < count;
                box->page = static_cast<int8_t>(shown ? AllPages : PanelHiddenPage);
                if (box->box() != nullptr) box->box()->show(shown ? plat::SwShow : plat::SwHide);
                // Box 0 is inverted for "dis_msg", where a set value disables, and not for
                // "guiactive", where it enables. The socket boxes stay inverted.
                box->invert = j == 0 && guiActive ? 0 : 1;
                // The name stays empty for a hidden box, which unbinds it from its former element.
                // For port B with length 192, box 1 gets "Bset_soc[23]" and box 2 "Bset_soc[87]".
                std::string name;
                if (j == 0)
                    name = std::string(PanelPortLetters[p]) + (guiActive ? "guiactive" : "dis_msg");
                else if (shown)
                    name = table + "[" + std::to_string((j - 1) * pitch + PanelSocketFirstElement) + "]";
                box->setVariable(name, s);
            }
        }
    }
    if (XNROBJ* w = widget(updStatusWidget_)) {
        // This variable is bound on slave 0, whichever slave the boxes use. The lamps are hidden
        // when it does not resolve.
        if (auto* g = dynamic_cast<GENXNROBJ*>(w)) g->setVariable("upd_status", 0);
        const bool present = w->resolved();
        for (LAMP* l : updLamps_)
            if (l != nullptr) {
                l->page = present ? AllPages : PanelHiddenPage;
                l->invalidate();
            }
    }
}

// The callback does not say which box changed, so all are compared with the values kept from the
// last call, and several changes lead to one refresh.
void GuiMainPar::onSocketCheck() {
    bool changed = false;
    for (int p = 0; p < SocketPortCount; ++p)
        for (int j = 0; j < SocketChecksPerPort; ++j) {
            const GENCHECKPAR* box = socketCheck(p, j);
            // A box without a valid reading is skipped and its kept value stays, so a passing read
            // error does not count as a change.
            if (box == nullptr || !box->live() || !box->resolved() || box->lastError != 0) continue;
            int& kept = socketValues_[static_cast<size_t>(p)][static_cast<size_t>(j)];
            const int v = static_cast<int>(box->value);
            if (v != kept) {
                kept = v;
                changed = true;
            }
        }
    if (!changed || net_ == nullptr) return;
    net_->resetSlaveTables(-1);
    requestStateRefresh();
    net_->requestSlaveStates(0, ComSlaveCount);
}

void GuiMainPar::onUpdateStatus() {
    const XNROBJ* w = widget(updStatusWidget_);
    if (w == nullptr) return;
    // The lamps are greyed or restored only when the error code changes, not on each call.
    if (w->lastError != updLastError_) {
        updLastError_ = w->lastError;
        for (LAMP* l : updLamps_)
            if (l != nullptr) l->setDisabled(updLastError_ != 0 ? 1 : 0);
    }
    if (w->lastError != 0) return;
    // Going through int64_t keeps the low 32 bits of a negative value: -1 gives 0xFFFFFFFF, with
    // both lamp bits set.
    const auto bits = static_cast<uint32_t>(static_cast<int64_t>(w->value));
    const int64_t now = panelClockMs ? panelClockMs() : panelSteadyMs();
    int lamp0 = PanelLampOff;
    if ((bits & 1u) != 0) {
        if (updSetSince_ < 0) updSetSince_ = now;
        // Bit 0 must have been seen set for longer than UpdateStatusDebounceMs before the lamp
        // goes on; until then it keeps its state. A single call with the bit clear restarts the
        // wait and turns the lamp off at once.
        lamp0 = now - updSetSince_ > UpdateStatusDebounceMs ? PanelLampOn : updLampState_[0];
    } else {
        updSetSince_ = -1;
    }
    // A negative state means the lamp has not been set yet; it can be carried over while the
    // debounce runs and must not reach setState.
    if (lamp0 != updLampState_[0] && lamp0 >= 0) {
        updLampState_[0] = lamp0;
        if (updLamps_[0] != nullptr) updLamps_[0]->setState(lamp0, 1);
        // Going on drops the slave tables and asks for a refresh; going off only requests the
        // states of the slaves.
        if (net_ != nullptr && lamp0 == PanelLampOn) {
            net_->resetSlaveTables(-1);
            requestStateRefresh();
        } else if (net_ != nullptr) {
            net_->requestSlaveStates(0, ComSlaveCount);
        }
    }
    // Bit 1 drives the second lamp directly, without debounce.
    const int lamp1 = (bits & 2u) != 0 ? PanelLampOn : PanelLampOff;
    if (lamp1 != updLampState_[1]) {
        updLampState_[1] = lamp1;
        if (updLamps_[1] != nullptr) updLamps_[1]->setState(lamp1, 1);
    }
}

void GuiMainPar::showControllerPort(int code) {
    if (portLabel_ == nullptr) return;
    // 0xFF, or no connection, empties the label but keeps its colour. Otherwise the low four bits
    // are the port, so 0x12 shows port 2.
    if (code == PanelPortNone || net_ == nullptr) {
        portLabel_->setTextColor("", portLabel_->textColour, this);
        return;
    }
    portLabel_->setTextColor(net_->portName(code & 15), COMHAND::portColor(code & 15), this);
}

void GuiMainPar::requestStateRefresh() {
    // The panel's own table takes precedence over the axis table; with neither set nothing is
    // marked.
    if (AxisVarTable* axis = panelTable_ != nullptr ? panelTable_ : axisTable_) axis->faultSnapshot()[0] = 1;
}
