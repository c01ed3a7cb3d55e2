#pragma once
// A pass of saves the user is told about once. A program writes many files in
// one go (at exit, or when it unpacks a bundle of them): on a full or
// read-only disk every one of them fails, and the user learns it from one box
// that names each file not saved and why, instead of losing the session's
// changes without a word. The platform logs each failed save and notes it with
// the thread's collector; a pass is such a collector and the box that reports
// it.
//
// Thread: the one that saves; a pass collects only that thread's saves.
#include <string>
#include <vector>

#include "platform/sys/save_failures.h"

// The box's caption.
constexpr const char* SaveFailureCaption = "Settings not saved";

// "These files were not saved; they keep their previous contents:" and one
// "<path>: <reason>" line a file.
std::string saveFailureText(const std::vector<plat::SaveFailure>& failures);
// Beeps and shows that text in one box; nothing when `failures` is empty.
void showSaveFailures(const std::vector<plat::SaveFailure>& failures);

class SavePass {
  public:
    // Collects from here on. `earlier` holds what an earlier part of the same
    // pass could not save (the program's exit goes on after its main window
    // has closed); a file is listed once, with its first reason.
    explicit SavePass(std::vector<plat::SaveFailure> earlier = {});
    SavePass(const SavePass&) = delete;
    SavePass& operator=(const SavePass&) = delete;

    // The earlier failures, then this pass's own.
    std::vector<plat::SaveFailure> failures() const;
    // Shows the one box when any save of the pass failed; true when it did.
    // The failures are then forgotten, so a pass reports each once.
    bool report();
    // Hands the failures over for a later part of the pass to report.
    std::vector<plat::SaveFailure> take();

  private:
    std::vector<plat::SaveFailure> earlier_;
    plat::SaveFailureCollector collector_;
    size_t reported_ = 0; // of the collector's list, already reported or taken
};
