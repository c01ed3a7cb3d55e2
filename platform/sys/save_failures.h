#pragma once
// Saves that failed, gathered for one report. A program saves many files in
// one pass (at exit, or when the user saves everything): a disk that is full
// or read-only makes each of them fail, and the user is told once, with the
// files and the reason, instead of losing the session's changes without a
// word. Replacing saves (RawFile, writeFileAtomic) report here by themselves;
// a writer that gives up on its own (missing input) does not, as it shows its
// own error.
#include <string>
#include <vector>

namespace plat {

struct SaveFailure {
    std::string path; // the file that kept its old contents (or was not made)
    int error = 0;    // errno, or one of the layer's own codes
};

// Collects the failed saves of the thread that made it, while it lives.
// Collectors nest: the innermost one collects. Each file is listed once, with
// the first reason it failed.
class SaveFailureCollector {
  public:
    SaveFailureCollector();
    ~SaveFailureCollector();
    SaveFailureCollector(const SaveFailureCollector&) = delete;
    SaveFailureCollector& operator=(const SaveFailureCollector&) = delete;

    const std::vector<SaveFailure>& failures() const { return failures_; }
    // One line a file: "<path>: <reason>".
    std::string text() const;

  private:
    friend void noteSaveFailure(const std::string& path, int error);
    SaveFailureCollector* outer_;
    std::vector<SaveFailure> failures_;
};

// Records a failed save with the current thread's collector, if any.
void noteSaveFailure(const std::string& path, int error);

// The reason text of `error` (strerror, or the layer's own code's text).
std::string saveErrorText(int error);

} // namespace plat
