/*
 * Lets the user choose a network adapter from a column of radio buttons and stores the choice in
 * the caller's setup record. open fetches the adapter list, makes one radio for each entry, marks
 * the one already in the record and then fits the window to the rows. A click writes straight into
 * the record, with no separate confirmation, so the record must outlive the dialog. The caller's
 * slot pointer is cleared when the window closes or the object goes.
 */
#include "comm/ui/etc_setup_dlg.h"

#include <algorithm>
#include <cstring>

#include "comm/link_pcap.h"
#include "platform/sys/log.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/window_state.h"

namespace {
constexpr int EtcSetUpTop = 10;
constexpr int EtcSetUpStep = 40; // radio 15 high, its name below, 20 pixels to the next
constexpr int EtcSetUpRadioHeight = 15;

// The field must hold ComAdapterTextSize + 1 bytes. It is zeroed first, so a text cut to the limit
// still ends with a zero and nothing of a longer old name remains.
void etcSetUpCopy(char* field, const std::string& text) {
    std::memset(field, 0, ComAdapterTextSize + 1);
    std::memcpy(field, text.data(), std::min(text.size(), ComAdapterTextSize));
}

// The length is bounded, so a field without a closing zero is not read past its end.
std::string etcSetUpField(const char* field) {
    return std::string(field, strnlen(field, ComAdapterTextSize));
}
} // namespace

EtcSetUpDlg::EtcSetUpDlg(ComSetupRecord& record, EtcSetUpDlg** slot, plat::Colorref background, Lister lister)
    : record_(record), slot_(slot), background_(background), lister_(std::move(lister)), font_(dialogFont()) {
    if (!lister_) lister_ = [] { return listPcapAdapters(); };
}

EtcSetUpDlg::~EtcSetUpDlg() {
    // The radios are children of this window and go before it.
    for (auto& r : radios_)
        r.reset();
    if (alive()) destroy();
    // Cleared only while it still points here; the slot may already be empty or hold another
    // dialog.
    if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
}

// The name sits 2 pixels below its radio: for i = 1 the top is 10 + 40 + 15 + 2 = 67 and the
// bottom 83.
plat::Rect EtcSetUpDlg::nameRect(int i) const {
    const int y = EtcSetUpTop + EtcSetUpStep * i + EtcSetUpRadioHeight + 2;
    return {30, y, EtcSetUpWidth, y + 16};
}

bool EtcSetUpDlg::open(int x, int y) {
    list_ = lister_();
    // A missing library does not stop the dialog: it opens with the error text that paint shows.
    if (!list_.libraryLoaded) {
        char text[300];
        std::snprintf(text, sizeof text, "Error! fail to load %s  (probably need to install wincap)",
                      PcapLibraryName);
        error_ = text;
        logWarn("ecatsetup", "%s: %s", text, list_.error.c_str());
    }
    if (list_.adapters.size() > EtcSetUpMaxAdapters) list_.adapters.resize(EtcSetUpMaxAdapters);
    plat::CreateParams p;
    p.className = "dlgsocwin";
    p.title = EtcSetUpTitle;
    p.style = plat::WsCaption | plat::WsSysMenu;
    p.rect = {x, y, x + EtcSetUpWidth, y + 100};
    if (!create(p)) return false;
    for (int i = 0; i < adapterCount(); ++i) {
        const EcatAdapter& a = adapter(i);
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams bp;
        bp.title = a.description.empty() ? a.name : a.description;
        bp.style = plat::WsChild | plat::WsVisible;
        const int top = EtcSetUpTop + EtcSetUpStep * i;
        bp.rect = {10, top, EtcSetUpWidth, top + EtcSetUpRadioHeight};
        bp.parent = this;
        bp.controlId = static_cast<int>(EtcSetUpRadioId);
        // A radio that cannot be made leaves its place null, so the index still matches the
        // adapter; users of radio(i) check for null.
        if (!b->create(bp, plat::Button::Radio)) continue;
        radios_[static_cast<size_t>(i)] = std::move(b);
    }
    markCurrent();
    // The height of 100 above was provisional. Three adapters end at 123 and give a client height
    // of 128; none gives 25.
    const int bottom = adapterCount() > 0 ? nameRect(adapterCount() - 1).bottom : 20;
    setClientSize(this, EtcSetUpWidth, bottom + 5, false);
    show(plat::SwShow);
    return true;
}

void EtcSetUpDlg::markCurrent() {
    const std::string name = etcSetUpField(record_.adapterName);
    const std::string description = etcSetUpField(record_.adapterDesc);
    // Name and description must both match; if no adapter does, nothing is checked.
    for (int i = 0; i < adapterCount(); ++i)
        if (radio(i) != nullptr && adapter(i).name == name && adapter(i).description == description)
            radio(i)->setChecked(true);
}

// All radios share one control id, so the message does not tell which was clicked; the checked one
// is searched for.
void EtcSetUpDlg::onRadioClick() {
    for (int i = 0; i < adapterCount(); ++i) {
        if (radio(i) == nullptr || !radio(i)->isChecked()) continue;
        etcSetUpCopy(record_.adapterName, adapter(i).name);
        etcSetUpCopy(record_.adapterDesc, adapter(i).description);
        return;
    }
}

void EtcSetUpDlg::paint(plat::Dc& dc) {
    const plat::Font previous = dc.selectFont(font_);
    dc.setBkColor(background_);
    if (!error_.empty()) {
        dc.setTextColor(EtcSetUpErrorColour);
        dc.textOut(2, 2, error_);
    }
    dc.setTextColor(EtcSetUpNameColour);
    for (int i = 0; i < adapterCount(); ++i)
        dc.textOut(nameRect(i).left, nameRect(i).top, adapter(i).name);
    dc.selectFont(previous);
}

plat::LResult EtcSetUpDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd: {
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        if (dc != nullptr) dc->fillRect(clientRect(), background_);
        return 1;
    }
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paint(dc);
        return 0;
    }
    case plat::WmCommand:
        if (plat::loWord(wParam) == EtcSetUpRadioId) {
            onRadioClick();
            return 0;
        }
        break;
    case plat::WmClose:
        // Emptied already at closing, so the caller does not take a closed dialog for an open one.
        if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
        break;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
