#include "shell/shell_windows.hpp"

#include <condition_variable>
#include <memory>

#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "app/context/context.hpp"
#include "shell/shell.hpp"

namespace vorn::shell {

namespace {

// One answer from the main thread; the asker may have stopped waiting.
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  bool given = false;
  std::optional<bool> visible;
};

}  // namespace

std::optional<bool> ShellWindowControl::ask_visible(std::string_view label) {
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard lock(mutex_);
    if (!shell_) return std::nullopt;
    if (shell_->on_main_thread()) {
      auto st = shell_->window_state(label);
      if (!st) return std::nullopt;
      return st->visible;
    }
    // Queued for the main thread; work still queued when the shell goes is dropped
    // unanswered, and the wait below runs out.
    shell_->post([shell = shell_, label = std::string(label), answer] {
      auto st = shell->window_state(label);
      std::lock_guard l(answer->mutex);
      answer->given = true;
      if (st) answer->visible = st->visible;
      answer->ready.notify_all();
    });
  }
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_for(lock, answer_limit_, [&] { return answer->given; })) return std::nullopt;
  return answer->visible;
}

bool ShellWindowControl::exists(std::string_view label) { return ask_visible(label).has_value(); }

std::optional<bool> ShellWindowControl::visible(std::string_view label) { return ask_visible(label); }

bool ShellWindowControl::show(std::string_view label) {
  if (label == context::main_label) end_first_frame();
  std::lock_guard lock(mutex_);
  if (!shell_) return false;
  shell_->show(label);
  records_.set_visible(label, true);
  return true;
}

bool ShellWindowControl::close(std::string_view label) {
  if (label == context::splash_label) end_first_frame();
  std::lock_guard lock(mutex_);
  if (!shell_) return false;
  shell_->close(label);
  records_.close(label);
  hub_.detach_label(label);
  return true;
}

bool ShellWindowControl::unminimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!shell_) return false;
  shell_->unminimize(label);
  return true;
}

bool ShellWindowControl::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!shell_) return false;
  shell_->focus(label);
  return true;
}

void ShellWindowControl::page_drawn(std::string_view label) {
  if (label != context::splash_label || !first_frame_end_) return;
  // The page says so once it has rendered; its frame reaches the screen with the
  // view's next drawing, which the first frame waits for (and no longer than a
  // few frames, should the page draw nothing new).
  std::lock_guard lock(mutex_);
  if (shell_) shell_->after_next_page_frame(label, first_frame_end_, std::chrono::milliseconds(100));
}

void ShellWindowControl::end_first_frame() {
  if (first_frame_end_) first_frame_end_();
}

void ShellWindowControl::detach() {
  std::lock_guard lock(mutex_);
  shell_ = nullptr;
}

}  // namespace vorn::shell
