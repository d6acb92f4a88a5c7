#pragma once
// The back end's window operations (WindowControl) on the shell's real windows.
// Requests are passed to the main thread (the shell passes over a window that is
// gone by then); a question asked from another thread
// waits for the main thread's answer, at most `answer_limit`, and fails after
// that or once the shell is gone. The window records are kept in step.

#include <chrono>
#include <mutex>

#include "app/window_control.hpp"

namespace vorn::bridge {
class Hub;
class Windows;
}  // namespace vorn::bridge

namespace vorn::shell {

class Shell;

class ShellWindowControl final : public WindowControl {
 public:
  ShellWindowControl(Shell& shell, bridge::Windows& records, bridge::Hub& hub,
                     std::chrono::milliseconds answer_limit = std::chrono::seconds(2))
      : shell_(&shell), records_(records), hub_(hub), answer_limit_(answer_limit) {}

  bool exists(std::string_view label) override;
  std::optional<bool> visible(std::string_view label) override;
  bool show(std::string_view label) override;
  bool close(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  void page_drawn(std::string_view label) override;
  // Removes the splash's first frame: once the splash page has drawn, and at the
  // latest when the splash closes or the main window shows.
  void set_first_frame_end(void (*end)()) { first_frame_end_ = end; }

  // The shell is about to go: from now on every request fails. Main thread.
  void detach();

 private:
  // The window's visibility as the main thread sees it; none: no window or no answer.
  std::optional<bool> ask_visible(std::string_view label);
  void end_first_frame();

  std::mutex mutex_;
  Shell* shell_;
  bridge::Windows& records_;
  bridge::Hub& hub_;
  std::chrono::milliseconds answer_limit_;
  void (*first_frame_end_)() = nullptr;
};

}  // namespace vorn::shell
