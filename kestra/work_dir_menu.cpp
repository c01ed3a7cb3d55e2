/*
 * Runs the popup from which the user picks the working database. The constructor reads the recent
 * paths, the model turns them into menu items and turns a command id back into an action, and
 * onCommand carries that action out. A browsed or recent path goes through selectPath, which
 * updates the list, hands directory and file to the network and refills the menu. The list file is
 * written back in close(), so the owner must call it to keep the changes.
 */
#include "kestra/work_dir_menu.h"

#include "comm/xnr_int.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"

namespace {
constexpr const char* WorkDirMenuTag = "workdir";
constexpr const char* XnrFilter = "File (*.xnr)|*.xnr|All files (*.*)|*.*||";
} // namespace

WorkDirPopup::WorkDirPopup(XnrInt* net, uint32_t firstId, std::string fileName)
    : net_(net), fileName_(std::move(fileName)), model_(firstId) {
    list_.read(fileName_);
}

WorkDirPopup::~WorkDirPopup() = default;

plat::Menu* WorkDirPopup::getPopup() {
    if (!popup_) {
        popup_ = std::make_unique<plat::Menu>();
        buildMenu();
    }
    return popup_.get();
}

void WorkDirPopup::buildMenu() {
    // A path can be selected before getPopup was ever called. There is nothing to fill then, and
    // getPopup later builds from the list as it stands.
    if (!popup_) return;
    // The same Menu object is emptied and refilled, so a pointer handed out by getPopup stays
    // valid.
    popup_->removeAll();
    for (const WorkDirMenuItem& item : model_.buildMenu(list_, false)) {
        if (item.separator) {
            popup_->appendSeparator();
            continue;
        }
        unsigned flags = 0;
        if (item.greyed) flags |= plat::MfGrayed;
        if (item.checked) flags |= plat::MfChecked;
        popup_->appendItem(item.id, item.text, flags);
    }
}

bool WorkDirPopup::onCommand(uint32_t id) {
    if (!popup_) return false;
    const WorkDirCommand c = model_.onCommand(id);
    switch (c.action) {
    case WorkDirAction::None:
        return false;
    case WorkDirAction::DefaultFromRegistry:
        list_.useDefaults();
        giveToNetwork();
        buildMenu();
        return true;
    case WorkDirAction::Browse:
        return browse();
    case WorkDirAction::SelectRecent:
        if (c.recent < 0 || static_cast<size_t>(c.recent) >= list_.paths.size()) return false;
        selectPath(list_.paths[static_cast<size_t>(c.recent)]);
        return true;
    case WorkDirAction::SaveEnv:
        if (environment_) environment_(true, net_, owner_);
        return true;
    case WorkDirAction::LoadEnv:
        if (environment_) environment_(false, net_, owner_);
        return true;
    case WorkDirAction::ClearList:
        list_.clear();
        buildMenu();
        return false;
    }
    return false;
}

void WorkDirPopup::selectPath(const std::string& path) {
    if (net_ == nullptr) return;
    if (!list_.selectPath(path)) {
        logDebug(WorkDirMenuTag, "path too long for the list: %s", path.c_str());
        return;
    }
    giveToNetwork();
    buildMenu();
}

void WorkDirPopup::close() {
    if (!list_.write(fileName_)) logDebug(WorkDirMenuTag, "cannot write %s", fileName_.c_str());
}

void WorkDirPopup::giveToNetwork() {
    // The default choice comes here without the null test that selectPath makes, so the test is
    // needed here too.
    if (net_ != nullptr) net_->selectDatabase(list_.directory, list_.file);
}

bool WorkDirPopup::browse() {
    plat::FileDialogRequest r;
    r.save = false;
    r.defaultExt = "*.xnr";
    r.filter = XnrFilter;
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return false;
    selectPath(path);
    return true;
}
