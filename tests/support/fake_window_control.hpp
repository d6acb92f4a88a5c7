/*
 * Keeps a map from window label to visibility and answers each operation from it. An operation
 * logs itself first, then fails if its switch is set or the label is unknown, so failed attempts
 * appear in the log too. One mutex guards the map and the log, which lets the code under test call
 * from several threads.
 */
#pragma once
// Window operations on made-up windows: records what the back end asks of them and
// can be told to fail any step.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_control.hpp"

namespace vorn::test {

class FakeWindowControl : public WindowControl {
 public:
  struct Window {
    bool visible = false;
  };

  // Test setup, so it is not logged. Opening a label again replaces its state.
  void open(const std::string& label, bool visible) {
    std::lock_guard lock(mutex_);
    windows_[label] = Window{visible};
  }
  // Not guarded by mutex_: set these before other threads start calling.
  bool fail_show = false, fail_close = false, fail_unminimize = false, fail_focus = false, fail_question = false;

  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  std::optional<bool> visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("visible " + std::string(label));
    auto it = windows_.find(std::string(label));
    // A failed question and an unknown window look the same to the caller.
    if (fail_question || it == windows_.end()) return std::nullopt;
    return it->second.visible;
  }
  bool show(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("show " + std::string(label));
    auto it = windows_.find(std::string(label));
    if (fail_show || it == windows_.end()) return false;
    it->second.visible = true;
    return true;
  }
  bool close(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("close " + std::string(label));
    // A failed close leaves the window in the map, so exists() still finds it.
    if (fail_close) return false;
    return windows_.erase(std::string(label)) > 0;
  }
  bool unminimize(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unminimize " + std::string(label));
    // No minimized state is kept; success only means that the window exists.
    return !fail_unminimize && windows_.contains(std::string(label));
  }
  bool focus(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("focus " + std::string(label));
    return !fail_focus && windows_.contains(std::string(label));
  }

  // Calls other than exists(), in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // For the test's own checks: it adds nothing to the log and ignores fail_question.
  std::optional<bool> is_visible(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.visible;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> calls_;
};

}  // namespace vorn::test
