// The parameter window's side of its widgets: the widgets' menu and its
// commands and shortcuts, the drop-down lists and the ports' check boxes.
#include "mainwin/ui/gui_main_par.h"

#include <cctype>

#include "mainwin/ui/widget_family.h"

namespace {

constexpr int ScopeMenuChannels = 8;
// The record commands share one number range with the scope channels, which take 0 to 7, so they
// must stay outside that range.
constexpr int CmdAddToRecord = 18;
constexpr int CmdPutToRecord = 19;
constexpr int PortAliasOfOne = 8; // answers through port 8 count as port 1
constexpr int PortSkippedBit = 4; // ports with this bit are never GUI-active

} // namespace

// A click on a drop-down row's field opens its list.
void GuiMainPar::openListAt(int x, int y) {
    // The first live row whose visible field contains the point wins. Right and bottom edges are
    // excluded, so two touching fields cannot both match.
    for (int k = 0; k < poller_.count(); ++k) {
        auto* list = dynamic_cast<PAR_LIST*>(poller_.widget(k));
        const TextButton* f = list != nullptr ? list->field(0) : nullptr;
        if (f == nullptr || f->shown == 0 || !list->live()) continue;
        if (x >= f->left && x < f->right && y >= f->top && y < f->bottom) {
            list->openList();
            return;
        }
    }
}

// Box 0 of each port's row of socket check boxes says whether the GUI may use the port.
bool GuiMainPar::portGuiActive(int port) const {
    // The alias is resolved first, because 8 would fail the range check below. Ports 4 and 5 have
    // rows of boxes but are refused by the skipped bit.
    if (port == PortAliasOfOne) port = 1;
    if ((port & PortSkippedBit) != 0 || port < 0 || port >= SocketPortCount) return false;
    const XNROBJ* w = poller_.widget(firstSocketCheck_ + SocketChecksPerPort * port);
    if (w == nullptr) return false;
    // A check box answers with the state it shows; another kind of widget answers with its value,
    // provided it is resolved.
    if (const auto* box = dynamic_cast<const GENCHECKPAR*>(w))
        return box->box() != nullptr && box->box()->isChecked();
    return w->resolved() && w->value != 0;
}

// Commands 0 and 1 choose the variable kind, 2 clears the variable of a PAR, and 3 to 5 become
// display formats 0 to 2. Other numbers do nothing.
void GuiMainPar::setWidgetDisplay(int c, int k) {
    XNROBJ* w = poller_.widget(k);
    if (w == nullptr) return;
    if (c == 0 || c == 1)
        w->setVariableKind(c, 1);
    else if (c == 2) {
        if (auto* v = dynamic_cast<PAR*>(w)) v->clearVariable();
    } else if (c >= 3 && c <= 5)
        w->setDisplayFormat(c - 3);
}

void GuiMainPar::putWidgetInScope([[maybe_unused]] int c, [[maybe_unused]] int k) {
    // The record commands are handled first and return; what remains counts as a scope channel
    // only from 0 to 7. An index out of range or a widget that is not a PAR is ignored.
    if (c == CmdAddToRecord || c == CmdPutToRecord) {
        auto* w = k >= 0 && k < poller_.count() ? dynamic_cast<PAR*>(poller_.widget(k)) : nullptr;
        if (w != nullptr) addToRecord(w->fieldVarName(), c == CmdAddToRecord ? 0 : 1);
        return;
    }
    auto* w = k >= 0 && k < poller_.count() ? dynamic_cast<PAR*>(poller_.widget(k)) : nullptr;
    if (w != nullptr && c >= 0 && c < ScopeMenuChannels) putVarInScope(c, w->fieldVarName(), 1);
}

// Returns 1 when the key was used and 0 when it is left for others. The control handle is the
// address of a TextButton, and it is read as one only after a widget has claimed it as its field.
int GuiMainPar::widgetShortcut(int key, uintptr_t control) {
    int k = 0;
    while (k < poller_.count() && poller_.widget(k)->findField(control) == 0)
        ++k;
    if (k >= poller_.count()) return 0;
    XNROBJ* w = poller_.widget(k);
    const auto* f = reinterpret_cast<const TextButton*>(control);
    const bool editing = f->inEditState();
    const int c = std::toupper(key);
    // Digits count from 1 and channels from 0, so '3' goes to channel 2.
    if (c >= '1' && c <= '8') {
        putWidgetInScope(c - '1', k);
    } else if (c == 'A' && menuFlags < 0) {
        w->toggleVariableKind(1);
    } else if (c == 'D' && !editing) {
        w->setDisplayFormat(FormatSigned);
    } else if (c == 'J' || c == 'Q') {
        putWidgetInScope(c == 'J' ? CmdAddToRecord : CmdPutToRecord, k);
    } else if (c == 'X' && !editing && f->selectionAnchor == f->selectionEnd) {
        w->setDisplayFormat(FormatHex);
    } else {
        return 0;
    }
    return 1;
}

void GuiMainPar::appendWatchMenu(WidgetMenu& menu, const std::string& name, int32_t address) const {
    WidgetMenuItem sep;
    sep.separator = true;
    menu.push_back(sep);
    WidgetMenuItem watch;
    char text[120];
    // A long name is cut to fit the buffer; only the caption suffers.
    std::snprintf(text, sizeof text, "Watch '%s'...", name.c_str());
    watch.text = text;
    watch.greyed = name.empty() || name.find('.') != std::string::npos;
    const int channels = scopeChannelCount();
    for (int k = 1; k <= ScopeMenuChannels; ++k) {
        WidgetMenuItem i;
        std::snprintf(text, sizeof text, "Put in scope %ld\t(Ctrl+%ld)", long{k}, long{k});
        i.text = text;
        // The id less CmdWidgetScopeFirst is the number putWidgetInScope expects: "Put in scope 3"
        // carries 2 and "Add to Record" 18.
        i.id = CmdWidgetScopeFirst + static_cast<unsigned>(k - 1);
        // All eight entries are listed whatever the scope has; with 3 channels, entries 4 to 8 are
        // greyed.
        i.greyed = k - 1 >= channels;
        watch.submenu.push_back(i);
    }
    watch.submenu.push_back(sep);
    for (int c : {CmdAddToRecord, CmdPutToRecord}) {
        WidgetMenuItem i;
        i.text = c == CmdAddToRecord ? "Add to Record\t(Ctrl+J)" : "Put to Record\t(Ctrl+Q)";
        i.id = CmdWidgetScopeFirst + static_cast<unsigned>(c);
        i.greyed = recording();
        watch.submenu.push_back(i);
    }
    if (address != XNROBJ::XnrObjUnresolved) {
        watch.submenu.push_back(sep);
        WidgetMenuItem a;
        std::snprintf(text, sizeof text, "addr= 0x%08x", static_cast<unsigned>(address));
        a.text = text;
        // Greyed because the address is there to be read, not chosen.
        a.greyed = true;
        watch.submenu.push_back(a);
    }
    menu.push_back(watch);
}

int GuiMainPar::showWidgetMenu(int x, int y) {
    const auto self = static_cast<uintptr_t>(id());
    for (int k = 0; k < poller_.count(); ++k) {
        // Set before the widget is asked, so that it is already right if a command arrives while
        // onMouse is still running. The first widget that answers non-zero ends the search.
        popupWidget_ = k; // the menu's commands act on it
        if (poller_.widget(k)->onMouse(x, y, self, self) != 0) return k;
    }
    popupWidget_ = -1; // no menu, so no command may act on the last widget asked
    return -1;
}
