#pragma once
// What the event loops hand to the back end about the run itself: exit and close
// requests (asked of the quit logic) and the orderly exit once the loop has ended.

#include <functional>

namespace vorn {

class App;

// Makes every exit request (the last window closed, a termination signal, the
// harness's exit line) ask the quit logic first. Set-up calls it once.
void handle_exit_requests(App& app);

// For tools and tests without the full set-up: registers `LaunchPaths`,
// `LaunchState` and `QuitState` (an object registered earlier is kept) and calls
// handle_exit_requests.
void register_run_state(App& app);

// A window asks to close (any window, "main" included): true when the close must
// be prevented (the window stays open).
bool on_close_requested(App& app);

// The steps of the exit sequence whose state is not built yet. Each runs only when set.
struct ExitHooks {
  // Takes every terminal session and closes them all, waiting at most 250 ms in all.
  std::function<void()> close_terminals;
};

// The orderly exit, run once on the loop's thread after the loop has ended (every
// loop: desktop, `--headless`, harness), before the application is dropped:
//   1. sets crash::exiting (a later panic is recorded but not relaunched);
//   2. closes the terminals (hooks.close_terminals);
//   3. cancels every running operation and waits for the registry to empty for what
//      is left of the stop limit (2 s) since stopping began (the whole limit when it
//      never began), then kills the process groups of network runs still alive, and
//      lets the quit stop thread and the launch watchdogs end;
//   4. saves the library when its last save failed (every change was saved when made);
//   5. removes the running marker, when set-up recorded the crash folder.
void on_exit(App& app, const ExitHooks& hooks = {});

}  // namespace vorn
