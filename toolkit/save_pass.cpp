/*
 * Merges save failures handed over from earlier with those the collector has noted since, and
 * shows them in one box. report() goes through take(), which gets the list from failures() and
 * then marks it as handled.
 */
#include "toolkit/save_pass.h"

#include <algorithm>
#include <utility>

#include "platform/sys/user_prompt.h"

std::string saveFailureText(const std::vector<plat::SaveFailure>& failures) {
    std::string text = "These files were not saved; they keep their previous contents:";
    for (const plat::SaveFailure& f : failures)
        text += "\n" + f.path + ": " + plat::saveErrorText(f.error);
    return text;
}

void showSaveFailures(const std::vector<plat::SaveFailure>& failures) {
    if (failures.empty()) return;
    plat::UserPrompt& prompt = plat::userPrompt();
    prompt.beep();
    prompt.messageBox(saveFailureText(failures), SaveFailureCaption,
                      plat::MbOk | plat::MbIconError | plat::MbTopmost | plat::MbTaskModal);
}

SavePass::SavePass(std::vector<plat::SaveFailure> earlier) : earlier_(std::move(earlier)) {}

std::vector<plat::SaveFailure> SavePass::failures() const {
    std::vector<plat::SaveFailure> out = earlier_;
    const std::vector<plat::SaveFailure>& own = collector_.failures();
    // After three collected failures were taken, reported_ is 3 and the scan starts at the fourth.
    for (size_t k = reported_; k < own.size(); ++k) {
        const bool listed = std::any_of(out.begin(), out.end(),
                                        [&](const plat::SaveFailure& f) { return f.path == own[k].path; });
        if (!listed) out.push_back(own[k]);
    }
    return out;
}

bool SavePass::report() {
    // Taken before the box opens, so a failure noted while it is up stays for the next report.
    const std::vector<plat::SaveFailure> all = take();
    showSaveFailures(all);
    return !all.empty();
}

std::vector<plat::SaveFailure> SavePass::take() {
    // Must come first: it reads earlier_ and reported_, which the next lines change.
    std::vector<plat::SaveFailure> all = failures();
    earlier_.clear();
    reported_ = collector_.failures().size();
    return all;
}
