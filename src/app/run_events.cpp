/*
 * Connects the event loops to the quit logic and takes the run apart once the loop has ended. Exit
 * and close requests both reach quit::on_exit_requested, so they move the same phase. on_exit
 * passes over state that was not registered, and stop_running_operations shares one time budget
 * with the stopping that the quit logic may already have begun.
 */
#include "app/run_events.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "app/app.hpp"
#include "app/cli/launch_paths.hpp"
#include "app/crash.hpp"
#include "update/state.hpp"
#include "git/run/net_run.hpp"
#include "app/launch.hpp"
#include "library/mod.hpp"
#include "platform/job.hpp"
#include "app/quit/mod.hpp"
#include "terminal/registry.hpp"
#include "watch/mod.hpp"

namespace vorn {

void handle_exit_requests(App& app) {
  app.set_exit_request_handler([&app] { return quit::on_exit_requested(app); });
}

void register_run_state(App& app) {
  app.manage(std::make_shared<cli::LaunchPaths>());
  app.manage(std::make_shared<launch::LaunchState>(launch::delays_from_environment()));
  app.manage(std::make_shared<quit::QuitState>());
  handle_exit_requests(app);
}

bool on_close_requested(App& app) { return quit::on_exit_requested(app); }

void on_page_load(App& app, std::string_view label, bool started) {
  terminal::on_main_page_load(app.try_state<terminal::Terminals>().get(), label,
                              started ? terminal::PageLoad::started : terminal::PageLoad::finished);
}

namespace {

void stop_running_operations(App& app) {
  auto state = app.try_state<quit::QuitState>();
  auto ops = app.try_state<git::NetOps>();
  if (state && ops) {
    using Clock = quit::QuitState::Clock;
    auto limit = std::chrono::duration_cast<Clock::duration>(state->stop_limit());
    Clock::duration elapsed{0};
    // With a limit of 2000 ms and stopping begun 500 ms ago, 1500 ms are left to wait; with no
    // start stored, elapsed stays 0.
    if (auto started = state->stop_started(); started && Clock::now() > *started) elapsed = Clock::now() - *started;
    ops->cancel_all();
    if (elapsed < limit) {
      // Rounded up, so that a remainder of 0.4 ms waits 1 ms rather than 0.
      ops->wait_empty(std::chrono::ceil<std::chrono::milliseconds>(limit - elapsed));
    }
  }
  // Network runs still alive are abandoned; their processes must not outlive us.
  platform::kill_job_groups();
  // The stop thread uses the App by reference, so it must have ended before the application is
  // dropped.
  if (state) state->join_stop_thread();
  if (auto launch = app.try_state<launch::LaunchState>()) launch->stop_watchdogs();
}

}  // namespace

void on_exit(App& app, const ExitHooks& hooks) {
  crash::exiting = true;
  // Checks and downloads stop their transfers, so the runtime's end does not wait on them.
  if (auto updates = app.try_state<update::Updates>()) updates->shutdown();
  if (hooks.close_terminals) hooks.close_terminals();
  stop_running_operations(app);
  // The debounce threads emit through the windows, which go before the state does.
  if (auto watchers = app.try_state<watch::Watchers>()) watchers->unwatch_all();
  if (auto library = app.try_state<library::LibraryState>()) library->save_if_dirty();
  // The marker goes last: an exit that breaks off in an earlier step leaves it behind for the next
  // run's check.
  if (auto folder = crash::folder()) {
    std::lock_guard lock(crash::marker_lock);
    crash::log_marker_removal(*folder);
  }
}

}  // namespace vorn
