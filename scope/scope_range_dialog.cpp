/*
 * Shows one block per channel with a check box and two number fields, through which the user fixes
 * a pane's value range or returns it to automatic scaling. Opening creates the window, restores
 * its saved position and width, builds the rows and fills them from the panes. After that a click
 * or a field losing focus sends the row's values to its pane, and the rows are then read back from
 * the panes, which hold the real state. While the rows are being filled a flag keeps the controls'
 * own notifications from being taken for user input. The placement is saved on closing and on
 * destruction of a live window.
 */
#include "scope/scope_range_dialog.h"

#include <cstdio>
#include <cstdlib>

#include "platform/gui/dc.h"
#include "scope/scope_obj.h"
#include "scope/scope_services.h"
#include "toolkit/settings.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int scopeRangeWidth = 260;
// The second channel (k = 1) has box 3003, maximum 3004 and minimum 3005. windowProc reverses this
// with a division by 3, the remainder naming the control.
constexpr int scopeRangeIdBase = 3000; // + 3k: box, max, min
constexpr plat::Colorref scopeRangeBackground = plat::rgb(212, 208, 200);

// Keeps six significant digits, so the text can be less exact than the value: 0.123456789 becomes
// 0.123457.
std::string scopeRangeNumber(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

ScopeRangeDialog::ScopeRangeDialog(ScopeTool& scope) : scope_(scope) {}

ScopeRangeDialog::~ScopeRangeDialog() {
    // The placement can be read only while the window exists, so it is saved before anything is
    // torn down. The row controls go before their parent window.
    if (alive()) savePlacement();
    rows_.clear();
    destroy();
}

bool ScopeRangeDialog::open() {
    const int count = scope_.channelCount();
    plat::CreateParams p;
    p.title = ScopeRangeTitle;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {40, 40, 40 + scopeRangeWidth, 40 + ScopeRangeBlockHeight * count + 10};
    if (!create(p)) return false;
    // The placement of the last time, when there is one.
    plat::RawFile f = openSettingsFile(ScopeRangeSettingsFile, plat::GenericRead, 0, nullptr,
                                       plat::OpenExisting, 0, nullptr);
    plat::WindowPlacement wp;
    // A missing file keeps the default placement; a file that opens but gives no placement is
    // reported.
    const bool placed = f.valid() && WindowStateFile::readPlacement(f, wp);
    if (f.valid() && !placed)
        reportShortSettingsFile(settingsFilePath(ScopeRangeSettingsFile), f.size(),
                                static_cast<long long>(WindowStateFile::PlacementSize));
    if (placed) {
        // Only position and width come from the file, the width being at least 100. The height
        // follows the present channel count, which may differ from the last time.
        const int w = wp.normal.width(), h = ScopeRangeBlockHeight * count + 10;
        moveWindow({wp.normal.left, wp.normal.top, wp.normal.left + std::max(w, 100), wp.normal.top + h});
    }
    for (int k = 0; k < count; ++k) {
        const int y = k * ScopeRangeBlockHeight + 5;
        Row row;
        row.fix = std::make_unique<plat::Button>();
        row.max = std::make_unique<plat::Edit>();
        row.min = std::make_unique<plat::Edit>();
        plat::CreateParams b;
        b.style = plat::WsChild | plat::WsVisible;
        b.parent = this;
        b.rect = {10, y + 22, 100, y + 42};
        b.title = "Fix range";
        b.controlId = scopeRangeIdBase + 3 * k;
        row.fix->create(b, plat::Button::Check);
        row.fix->setToolTip("Check to define fix range, Uncheck for auto range");
        // The same parameters serve all three controls, so the box's title is cleared to keep it
        // out of the fields.
        b.title.clear();
        b.rect = {150, y + 20, scopeRangeWidth - 15, y + 40};
        b.controlId = scopeRangeIdBase + 3 * k + 1;
        row.max->create(b);
        b.rect = {150, y + 47, scopeRangeWidth - 15, y + 67};
        b.controlId = scopeRangeIdBase + 3 * k + 2;
        row.min->create(b);
        // The row is added once its controls exist; until then windowProc finds their ids beyond
        // the rows and does not apply them.
        rows_.push_back(std::move(row));
    }
    refill();
    show(plat::SwShow);
    return true;
}

void ScopeRangeDialog::refill() {
    // Setting texts or disabling a focused field can send notifications, which would otherwise
    // call apply with half-filled rows.
    filling_ = true;
    for (int k = 0; k < static_cast<int>(rows_.size()); ++k) {
        const ScopeObj* pane = scope_.pane(k);
        if (pane == nullptr) continue;
        Row& r = rows_[static_cast<size_t>(k)];
        const bool fixed = pane->range().fixed();
        r.fix->setChecked(fixed);
        showBound(*r.max, r.maxShown, pane->range().fixedMax());
        showBound(*r.min, r.minShown, pane->range().fixedMin());
        // The bounds can be edited only while the range is fixed.
        r.max->enable(fixed);
        r.min->enable(fixed);
    }
    filling_ = false;
    invalidate(true);
}

plat::Button* ScopeRangeDialog::fixBox(int k) const {
    return k >= 0 && k < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(k)].fix.get() : nullptr;
}
plat::Edit* ScopeRangeDialog::maxField(int k) const {
    return k >= 0 && k < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(k)].max.get() : nullptr;
}
plat::Edit* ScopeRangeDialog::minField(int k) const {
    return k >= 0 && k < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(k)].min.get() : nullptr;
}

void ScopeRangeDialog::apply(int k) {
    ScopeObj* pane = scope_.pane(k);
    if (pane == nullptr || k >= static_cast<int>(rows_.size())) return;
    Row& r = rows_[static_cast<size_t>(k)];
    // Both bounds are read before refill rewrites the fields. The pane redraws at once, and refill
    // then shows what it really holds and enables or disables the fields.
    pane->setFixedRange(r.fix->isChecked(), boundValue(*r.max, r.maxShown), boundValue(*r.min, r.minShown));
    refill();
}

void ScopeRangeDialog::showBound(plat::Edit& field, Shown& shown, double value) {
    shown = {scopeRangeNumber(value), value};
    field.setText(shown.text);
}

double ScopeRangeDialog::boundValue(const plat::Edit& field, const Shown& shown) {
    const std::string text = field.text();
    // An untouched field returns the exact value behind its text, so ticking the box does not
    // round 0.123456789 to 0.123457. Edited text goes through atof, which gives 0 for empty text
    // or text that does not start with a number.
    return text == shown.text ? shown.value : std::atof(text.c_str());
}

void ScopeRangeDialog::savePlacement() {
    plat::RawFile f = openSettingsFileForWrite(ScopeRangeSettingsFile);
    if (f.valid() && WindowStateFile::writePlacement(f, placement())) f.close();
}

plat::LResult ScopeRangeDialog::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand: {
        const int id = plat::loWord(wParam) - scopeRangeIdBase;
        const int code = plat::hiWord(wParam);
        if (filling_ || id < 0 || id >= 3 * static_cast<int>(rows_.size())) break;
        // Fields apply only on losing focus, so a half-typed number never reaches the pane. Offset
        // 4, for example, is the maximum of channel index 1.
        if ((id % 3 == 0 && code == plat::BnClicked) || (id % 3 != 0 && code == plat::EnKillFocus))
            apply(id / 3);
        return 0;
    }
    case plat::WmEraseBkgnd: {
        plat::Dc dc(*this);
        dc.fillRect(clientRect(), scopeRangeBackground);
        return 1;
    }
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        dc.setBkMode(plat::BkTransparent);
        dc.setTextColor(0);
        for (int k = 0; k < static_cast<int>(rows_.size()); ++k) {
            // The same offset as in open, so the painted captions line up with the controls.
            const int y = k * ScopeRangeBlockHeight + 5;
            char text[32];
            std::snprintf(text, sizeof text, "Channel %ld", static_cast<long>(k + 1));
            dc.textOut(10, y, text);
            dc.textOut(110, y + 22, "Max:");
            dc.textOut(110, y + 49, "Min:");
        }
        return 0;
    }
    case plat::WmClose:
        // Saves while the window is still alive, then leaves the closing to the scope instead of
        // the default handling.
        savePlacement();
        scope_.rangeDialogClosed();
        return 0;
    default:
        break;
    }
    return defWindowProc(msg, wParam, lParam);
}
