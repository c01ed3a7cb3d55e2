/*
 * Opening a window appends a record to a shared list and hands the caller a handle that knows the
 * record's index. Steps and the handle's destruction are written back through that index, and a
 * test reads the result as a copy from windows(). One mutex guards the list, so windows can be
 * driven from another thread while a test looks on. The handles refer to the recorder, so it must
 * outlive them.
 */
#pragma once
// Stands in for the program's progress windows while it lives: records each
// window opened, the values it was stepped to and whether it was closed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/progress_window.h"

namespace test {

class ProgressRecorder final : public ProgressWindows {
  public:
    struct Window {
        std::string title;
        int32_t range = 0;
        int width = 0;
        int height = 0;
        std::vector<int32_t> steps;
        bool closed = false;
    };

    ProgressRecorder() { setProgressWindows(this); }
    // Leaves no recorder registered; an earlier registration is not restored, so recorders should
    // not overlap.
    ~ProgressRecorder() override { setProgressWindows(nullptr); }
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    std::unique_ptr<ProgressWindow> open(const std::string& title, int32_t range, int width,
                                         int height) override {
        std::lock_guard g(mutex_);
        windows_.push_back({title, range, width, height, {}, false});
        // The index is taken under the same lock as the push_back. Unlike a pointer, it survives
        // the vector's reallocation.
        return std::make_unique<Recorded>(*this, windows_.size() - 1);
    }
    std::vector<Window> windows() const {
        std::lock_guard g(mutex_);
        return windows_;
    }
    void clear() {
        std::lock_guard g(mutex_);
        windows_.clear();
    }

  private:
    class Recorded final : public ProgressWindow {
      public:
        Recorded(ProgressRecorder& owner, size_t index) : owner_(owner), index_(index) {}
        ~Recorded() override {
            std::lock_guard g(owner_.mutex_);
            // Destroying the handle is what marks a window closed. An index past the end, as after
            // clear(), is ignored.
            if (index_ < owner_.windows_.size()) owner_.windows_[index_].closed = true;
        }
        void step(int32_t value) override {
            std::lock_guard g(owner_.mutex_);
            if (index_ < owner_.windows_.size()) owner_.windows_[index_].steps.push_back(value);
        }

      private:
        ProgressRecorder& owner_;
        size_t index_;
    };

    mutable std::mutex mutex_;
    std::vector<Window> windows_;
};

} // namespace test
