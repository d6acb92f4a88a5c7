#include "app/app.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "bridge/call.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "app/window_control.hpp"

namespace vorn {

struct App::Impl {
  explicit Impl(Dispatch d, RuntimeOptions options) : dispatch(std::move(d)), runtime(options) {}
  Dispatch dispatch;
  bridge::Windows windows;
  bridge::Hub hub;
  std::shared_ptr<WindowControl> records = std::make_shared<RecordWindowControl>(windows, hub);
  std::mutex exit_mutex;
  // Held by shared pointer so that a call runs the registered function itself,
  // outside the lock.
  std::shared_ptr<LoopExit> loop_exit;
  std::shared_ptr<ExitRequestHandler> exit_request;
  std::shared_ptr<WindowControl> window_control;
  // Shared with the posters handed out, which may outlive the application.
  struct PostSlot {
    // Recursive: a loop that runs work at once when posted from its own thread may
    // run work that posts again.
    std::recursive_mutex mutex;
    LoopPost post;
  };
  std::shared_ptr<PostSlot> post_slot = std::make_shared<PostSlot>();
  // Last, so that it is the first to go: tasks still refer to everything above.
  Runtime runtime;
};

App::App(Dispatch dispatch, RuntimeOptions options) : impl_(std::make_unique<Impl>(std::move(dispatch), options)) {
  impl_->hub.set_handler([this](bridge::Call& call) { return impl_->dispatch && impl_->dispatch(call, *this); });
}

App::~App() {
  impl_->runtime.shutdown();
  set_loop_post({});
}

Runtime& App::runtime() { return impl_->runtime; }
bridge::Hub& App::hub() { return impl_->hub; }
bridge::Windows& App::windows() { return impl_->windows; }

bool App::emit(std::string_view event, const nlohmann::json& payload) { return impl_->hub.emit(event, payload); }

bool App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  return impl_->hub.emit_to(label, event, payload);
}

void App::close_window(std::string_view label) {
  impl_->windows.close(label);
  impl_->hub.detach_label(label);
}

void App::set_window_control(std::shared_ptr<WindowControl> control) {
  std::lock_guard lock(impl_->exit_mutex);
  impl_->window_control = std::move(control);
}

std::shared_ptr<WindowControl> App::window_control() {
  std::lock_guard lock(impl_->exit_mutex);
  return impl_->window_control ? impl_->window_control : impl_->records;
}

void App::set_loop_exit(LoopExit exit) {
  std::lock_guard lock(impl_->exit_mutex);
  impl_->loop_exit = exit ? std::make_shared<LoopExit>(std::move(exit)) : nullptr;
}

void App::set_exit_request_handler(ExitRequestHandler handler) {
  std::lock_guard lock(impl_->exit_mutex);
  impl_->exit_request = handler ? std::make_shared<ExitRequestHandler>(std::move(handler)) : nullptr;
}

bool App::request_exit() {
  std::shared_ptr<ExitRequestHandler> handler;
  {
    std::lock_guard lock(impl_->exit_mutex);
    handler = impl_->exit_request;
  }
  if (handler && (*handler)()) return false;
  exit(0);
  return true;
}

void App::exit(int code) {
  std::shared_ptr<LoopExit> loop_exit;
  {
    std::lock_guard lock(impl_->exit_mutex);
    loop_exit = impl_->loop_exit;
  }
  if (loop_exit) (*loop_exit)(code);
}

void App::set_loop_post(LoopPost post) {
  std::lock_guard lock(impl_->post_slot->mutex);
  impl_->post_slot->post = std::move(post);
}

App::LoopPoster App::loop_poster() {
  return [slot = impl_->post_slot](LoopWork work) {
    // Held while posting, so the loop cannot be cleared away under the call.
    std::lock_guard lock(slot->mutex);
    if (!slot->post) return false;
    slot->post(std::move(work));
    return true;
  };
}

}  // namespace vorn
