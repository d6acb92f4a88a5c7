#pragma once
// The application handle: what the back end holds for the whole run. It owns the
// managed state, the asynchronous runtime, the bridge hub through which carriers
// reach the commands (the command layer's dispatch answers their calls), and the
// window records. Command
// bodies take it as an `App&` parameter; threads and handlers that were given it
// use it to emit events and to look state up by type.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/runtime.hpp"
#include "app/state.hpp"

namespace vorn::bridge {
struct Call;
class Hub;
class Windows;
}  // namespace vorn::bridge

namespace vorn {

class WindowControl;

class App {
 public:
  // Answers a call from a page: false when no command has the call's name (the hub
  // then rejects it). The command layer supplies it; without one no command exists.
  using Dispatch = std::function<bool(bridge::Call& call, App& app)>;

  explicit App(Dispatch dispatch = {}, RuntimeOptions options = {});
  // Stops the runtime first (see Runtime::shutdown), then drops everything else.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& state() { return state_; }
  const StateRegistry& state() const { return state_; }
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    return state_.manage(std::move(object));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.try_get<T>();
  }

  Runtime& runtime();
  bridge::Hub& hub();
  bridge::Windows& windows();

  // Events to every window's page, or to the page of one window. Never wait for
  // a window; false when the payload cannot be written as JSON.
  bool emit(std::string_view event, const nlohmann::json& payload);
  bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Closes a window: its record and its page.
  void close_window(std::string_view label);

  // The window operations of the loop in use: the desktop shell sets its own for
  // the life of its loop; otherwise (unset, or set back to null) the window
  // records are the windows. Safe from any thread.
  void set_window_control(std::shared_ptr<WindowControl> control);
  std::shared_ptr<WindowControl> window_control();

  // Exit. The event loop in use (desktop, headless server, harness) says how it
  // ends; the quit logic may hold an exit request back.
  using LoopExit = std::function<void(int code)>;
  using ExitRequestHandler = std::function<bool()>;  // true: prevent the exit
  void set_loop_exit(LoopExit exit);
  void set_exit_request_handler(ExitRequestHandler handler);
  // An exit request (last window closed, a termination signal, the harness's exit
  // line). Returns true when the exit goes ahead, which ends the loop with 0.
  bool request_exit();
  // Ends the event loop with this code, without asking.
  void exit(int code);

  // Work for the event-loop thread. The event loop in use registers how work reaches
  // it (set_loop_post) and clears that when it ends. A poster may outlive the
  // application: once the loop is gone (or none was registered) it answers false
  // and drops the work.
  using LoopWork = std::function<void()>;
  using LoopPost = std::function<void(LoopWork)>;
  using LoopPoster = std::function<bool(LoopWork)>;
  void set_loop_post(LoopPost post);
  LoopPoster loop_poster();

 private:
  struct Impl;
  StateRegistry state_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
