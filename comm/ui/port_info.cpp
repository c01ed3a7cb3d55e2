/*
 * Shows the ports of one slave as a painted table below a drop list of slaves. fillSlaveList()
 * builds the rows from the network database, a pick arrives as PortInfoSlaveMessage, and
 * onSlaveChosen() turns the row into a slave number, rescans and fits the window to the result.
 * paint() and portVarAddress() then work from the ports_ which that scan left. The database is
 * reached only inside withDatabase(), whose callbacks must accept a null pointer.
 */
#include "comm/ui/port_info.h"

#include <algorithm>
#include <cstdio>

#include "comm/ui/com_state_icons.h"
#include "comm/xnr_database.h"
#include "toolkit/ui/window_state.h"

namespace {
constexpr plat::Colorref PortInfoGrid = plat::rgb(70, 100, 100);
constexpr plat::Colorref PortInfoHeading = plat::rgb(50, 100, 100);
constexpr plat::Colorref PortInfoRowText = plat::rgb(0, 0, 150);
// Edges of the four columns, so one more than there are headings; a heading is centred between its
// two edges, "Name" around (2 + 42) / 2 = 22.
constexpr int PortInfoColumns[5] = {2, 42, 172, 300, 360};
constexpr const char* PortInfoHeadings[4] = {"Name", "Type", "HW", "num soc"};
} // namespace

PortInfo::PortInfo(COMHAND& driver) : DLG_BGCOLOR(nullptr, PortInfoBackground), driver_(driver) {}

// Ends the window while the members its handlers use still exist.
PortInfo::~PortInfo() {
    if (alive()) destroy();
}

bool PortInfo::open(const std::string& title, int x, int y) {
    plat::CreateParams p;
    p.className = "firmclassname";
    p.title = title;
    p.style = plat::WsOverlappedWindow | plat::WsClipChildren;
    p.rect = {x, y, x + PortInfoWidth, y + PortInfoHeight};
    if (!BaseDLG::Create(p)) return false;
    list_ = addListField(50, 5, 125, 160, "Slave:", PortInfoSlaveMessage, 0, fieldIndex_);
    reloadSlaves();
    show(plat::SwShow);
    return true;
}

// listSlaves_ runs parallel to the rows: when only slaves 0, 2 and 5 pass the test, row 1 stands
// for slave 2. The current row is read before clear() and set again by position, if the new list
// is long enough.
int PortInfo::fillSlaveList() {
    if (list_ == nullptr) return 0;
    const int current = list_->getCurrent();
    list_->clear();
    listSlaves_.clear();
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < XnrMaxSlaves; ++s) {
            if (db->isBadSlave(s)) continue;
            char text[160];
            std::snprintf(text, sizeof text, "%ld (%s)", static_cast<long>(s),
                          db->slaves[static_cast<size_t>(s)].name);
            if (listSlaves_.size() >= static_cast<size_t>(list_->capacity())) list_->grow(10);
            list_->setRow(static_cast<int>(listSlaves_.size()), text);
            listSlaves_.push_back(s);
        }
    });
    if (current >= 0 && current < static_cast<int>(listSlaves_.size())) list_->setCurrent(current);
    return static_cast<int>(listSlaves_.size());
}

int PortInfo::listedSlave() const {
    if (list_ == nullptr) return -1;
    const int row = list_->getCurrent();
    return row >= 0 && row < static_cast<int>(listSlaves_.size()) ? listSlaves_[static_cast<size_t>(row)]
                                                                  : -1;
}

void PortInfo::reloadSlaves() {
    // Makes onSlaveChosen() scan again even when the same slave stays chosen, since its variables
    // may have changed with the reload.
    selected_ = -1;
    const int n = fillSlaveList();
    // The height is 13 a row plus 15, at most 100: three slaves give 54, seven would give 106 and
    // get 100.
    if (list_ != nullptr) list_->setPlacement(50, 23, 125, std::min(13 * n + 15, 100), false);
    onSlaveChosen();
}

void PortInfo::onSlaveChosen() {
    if (list_ != nullptr && !listSlaves_.empty()) takeListSelection(list_, fieldIndex_);
    if (list_ != nullptr) list_->show(plat::SwHide);
    const int slave = listedSlave();
    if (slave == selected_) return;
    selected_ = slave;
    scanPorts();
    invalidate(true);
    // Two ports give a height of (2 + 3) * 20 = 100, which leaves 5 pixels below the last grid
    // line at 35 + 20 * 3 = 95.
    setClientSize(this, PortInfoClientWidth, (static_cast<int>(ports_.size()) + 3) * 20, true);
}

bool PortInfo::chooseSlave(int slave) {
    const auto it = std::find(listSlaves_.begin(), listSlaves_.end(), slave);
    if (it == listSlaves_.end() || list_ == nullptr) return false;
    list_->setCurrent(static_cast<int>(it - listSlaves_.begin()));
    onSlaveChosen();
    return true;
}

void PortInfo::scanPorts() {
    ports_.clear();
    if (selected_ < 0) return;
    driver_.withDatabase([&](const XnrDataBase* db) {
        // The :: is needed: inside the class the plain name finds the member, which hides the free
        // function.
        if (db != nullptr) ports_ = ::scanPorts(*db, selected_);
    });
}

// Needs an earlier scan: `port` indexes ports_, and the name is looked up for the slave in
// selected_. When nothing is found the result stays -100 and `index` is left untouched.
int32_t PortInfo::portVarAddress(int port, const std::string& suffix, int* index) const {
    constexpr int32_t portInfoNoVariable = -100;
    if (port < 0 || port >= static_cast<int>(ports_.size())) return portInfoNoVariable;
    std::string name = ports_[static_cast<size_t>(port)].name + suffix;
    int32_t result = portInfoNoVariable;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        int kind = 0, access = 0, found = -1;
        int32_t address = 0;
        if (db->lookupVarByName(name, selected_, kind, address, access, found, false, false, true) < 0)
            return;
        result = address;
        if (index != nullptr) *index = found;
    });
    return result;
}

void PortInfo::paint(plat::Dc& dc) {
    const plat::Pen previousPen = dc.selectPen(plat::Pen{plat::PsSolid, 1, PortInfoGrid});
    const plat::Font previousFont = dc.selectFont(font());
    dc.setBkMode(plat::BkOpaque);
    dc.setBkColor(background());
    const int n = static_cast<int>(ports_.size());
    const int last = 35 + 20 * (n + 1);
    // The heading and n rows need n + 2 lines: two ports give lines at 35, 55, 75 and 95, with the
    // row texts at 57 and 77.
    for (int j = 0; j <= n + 1; ++j) {
        dc.moveTo(2, 35 + 20 * j);
        dc.lineTo(360, 35 + 20 * j);
    }
    for (int x : PortInfoColumns) {
        dc.moveTo(x, 35);
        dc.lineTo(x, last);
    }
    dc.setTextColor(PortInfoHeading);
    for (int c = 0; c < 4; ++c) {
        const std::string h = PortInfoHeadings[c];
        const int centre = (PortInfoColumns[c] + PortInfoColumns[c + 1]) / 2;
        dc.textOut(centre - dc.textExtent(h).cx / 2, 37, h);
    }
    dc.setTextColor(PortInfoRowText);
    for (int i = 0; i < n; ++i) {
        const PortEntry& p = ports_[static_cast<size_t>(i)];
        const int y = 57 + 20 * i;
        dc.textOut(18, y, p.name);
        comDrawStateCell(dc, p.type, 47, y);
        dc.textOut(67, y, p.typeText);
        dc.textOut(177, y, p.hardwareText);
        dc.textOut(326, y, p.socketText);
    }
    dc.selectFont(previousFont);
    dc.selectPen(previousPen);
    DLG_BGCOLOR::paint(dc);
}

plat::LResult PortInfo::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case PortInfoSlaveMessage:
        onSlaveChosen();
        return 0;
    case PortInfoReloadMessage:
        reloadSlaves();
        return 0;
    case plat::WmLButtonDown: {
        TextButton* f = field(fieldIndex_);
        const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
        // A press strictly inside the slave field opens the list and goes no further; one on the
        // border or elsewhere is left to the base class.
        if (f != nullptr && list_ != nullptr && x > f->left && x < f->right && y > f->top && y < f->bottom) {
            list_->showAtOwner();
            return 0;
        }
        break;
    }
    case plat::WmClose:
        // Straight to the framework, which ends the window (the base dialog
        // would ask an owner, and this one has none).
        return plat::Window::windowProc(msg, wParam, lParam);
    default:
        break;
    }
    return DLG_BGCOLOR::windowProc(msg, wParam, lParam);
}
