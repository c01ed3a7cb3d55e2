/*
 * Offers four settings as check boxes and, on confirmation, writes the checked ones and removes
 * the others through a replaceable Store. The constructor fixes the proposed values,
 * onInitDialog() builds the controls from them, and update() reads the boxes back. regUpdNames,
 * values_ and checks_ share one index, so their order must change together. The result 1 tells
 * that the update was run, not that each write succeeded.
 */
#include "comm/ui/reg_upd_modal.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/sys/settings_store.h"
#include "toolkit/settings.h"

namespace {

constexpr const char* regUpdNames[RegUpdValueCount] = {"XNR_DB", "XNR_BMM", "TVO_PATH", "XNR_SAV"};
constexpr int regUpdCheckTop = 50;
constexpr int regUpdCheckStep = 20;

std::string regUpdCurrentDir() {
    // The error_code form reports a failing lookup without a filesystem exception; the proposed
    // value is then an empty string.
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

} // namespace

RegUpdModal::RegUpdModal(plat::Window* owner, const std::string& databaseRoot, Store store)
    : DlgModal(owner, RegUpdBackground), store_(std::move(store)) {
    // Each missing function is filled in separately, so a Store may replace just one of them.
    if (!store_.write) store_.write = writeSetting;
    if (!store_.remove) store_.remove = deleteSetting;
    const std::string here = regUpdCurrentDir();
    values_ = {databaseRoot, here, here, here};
}

RegUpdModal::~RegUpdModal() {
    // The check boxes are children of this window and go before it does.
    for (auto& c : checks_)
        c.reset();
    if (alive()) destroy();
}

const char* RegUpdModal::valueName(int i) {
    return i >= 0 && i < RegUpdValueCount ? regUpdNames[i] : "";
}

void RegUpdModal::onInitDialog() {
    setText(RegUpdTitle);
    setClientSize(this, RegUpdClientWidth, RegUpdClientHeight, false);
    char line[300];
    std::snprintf(line, sizeof line, "The checked keys will be created under '%s'.", plat::MakerKeyPath);
    addLabel(std::make_unique<STRW>(line, 10, 8, plat::Black, AlignLeft, background(), 100, nullptr));
    addLabel(std::make_unique<STRW>("The unchecked keys will be deleted.", 10, 26, plat::Black, AlignLeft,
                                    background(), 100, nullptr));
    for (int i = 0; i < RegUpdValueCount; ++i) {
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams p;
        p.title = std::string(regUpdNames[i]) + " = " + values_[static_cast<size_t>(i)];
        p.style = plat::WsChild | plat::WsVisible;
        // The boxes are 20 apart and 18 high: the fourth spans 50 + 20 * 3 = 110 to 128, just
        // above the buttons at 130, so a fifth would need the buttons moved.
        const int y = regUpdCheckTop + regUpdCheckStep * i;
        p.rect = {10, y, RegUpdClientWidth - 10, y + 18};
        p.parent = this;
        p.controlId = CheckFirst + i;
        if (!b->create(p, plat::Button::Check)) continue;
        b->setFont(font());
        // "XNR_SAV" is offered unchecked.
        b->setChecked(i != RegUpdValueCount - 1);
        checks_[static_cast<size_t>(i)] = std::move(b);
    }
    const uint32_t child = plat::WsChild | plat::WsVisible;
    addButton(0, plat::Black, "Update registry", child, {10, 130, 160, 155}, this, UpdateCommand);
    addButton(1, plat::Black, "Cancel", child, {370, 130, 520, 155}, this, CancelCommand);
}

void RegUpdModal::update() {
    for (int i = 0; i < RegUpdValueCount; ++i) {
        const plat::Button* b = check(i);
        // A box that could not be created counts as unchecked, so its setting is removed.
        if (b == nullptr || !b->isChecked()) {
            store_.remove(plat::MakerKeyPath, regUpdNames[i]);
            continue;
        }
        // A failing write leaves the later settings as they are: if "XNR_BMM" fails, "TVO_PATH"
        // and "XNR_SAV" are neither written nor removed.
        if (store_.write(plat::MakerKeyPath, regUpdNames[i], values_[static_cast<size_t>(i)]) == 0) break;
    }
    endDialog(1);
}

plat::LResult RegUpdModal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        switch (plat::loWord(wParam)) {
        case UpdateCommand:
            update();
            return 0;
        case CancelCommand:
            endDialog(0);
            return 0;
        default:
            break;
        }
    }
    return DlgModal::windowProc(msg, wParam, lParam);
}

int openRegistryUpdate(plat::Window* owner, const std::string& databaseRoot) {
    RegUpdModal dlg(owner, databaseRoot);
    const int result = dlg.DoModal();
    return result == 1 ? 1 : 0;
}
