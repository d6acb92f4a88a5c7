#include "app/setup.hpp"

#include <sys/utsname.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/copilot.hpp"
#include "ai/explain_cache.hpp"
#include "ai/tools.hpp"
#include "askpass/events.hpp"
#include "askpass/server.hpp"
#include "askpass/session.hpp"
#include "bridge/hub.hpp"
#include "git/net/credential.hpp"
#include "app/app.hpp"
#include "base/app_dirs.hpp"
#include "avatar/disk.hpp"
#include "avatar/state.hpp"
#include "app/appearance.hpp"
#include "app/cli/launch_paths.hpp"
#include "app/crash.hpp"
#include "app/crash_commands.hpp"
#include "file_menu/file_menu.hpp"
#include "git/run/cli.hpp"
#include "git/hooks/installed.hpp"
#include "git/run/net_run.hpp"
#include "git/store/library.hpp"
#include "git/github/hosts.hpp"
#include "github/cache.hpp"
#include "graph/cache.hpp"
#include "app/launch.hpp"
#include "library/json.hpp"
#include "library/load.hpp"
#include "library/mod.hpp"
#include "library/query.hpp"
#include "library/scan.hpp"
#include "base/locks.hpp"
#include "base/logging.hpp"
#include "app/login_path.hpp"
#include "platform/program_paths.hpp"
#include "profile_sync/changes.hpp"
#include "profile_sync/profile_sync.hpp"
#include "profile_sync/worker.hpp"
#include "app/quit/mod.hpp"
#include "app/run_events.hpp"
#include "app/updates.hpp"
#include "settings/consent.hpp"
#include "settings/store.hpp"
#include "base/threads.hpp"
#include "terminal/registry.hpp"
#include "watch/mod.hpp"

namespace vorn {
namespace {

using logging::LogField;

std::string os_release_name() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// Keeps only letters, digits, space and "()-._/" so nothing odd reaches the log line.
std::string clean(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
        c == ')' || c == '-' || c == '.' || c == '_' || c == '/')
      out += c;
  return out;
}

std::string machine_name() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

// An unnamed start-up thread: detached at once; one that cannot start is passed over.
template <class F>
void start_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
  }
}

// The hooks folder, then the sweep of old file versions, which runs whether the
// folder could be prepared or not.
void prepare_hooks_folder() {
  auto cache = app_dirs::cache();
  if (auto ec = git::hooks::prepare_no_hooks_folder(cache))
    logging::warn(logging::modules::lib, "no hooks dir failed", {LogField::io(ec)});
  start_detached([cache] {
    threads::lower_this_thread();
    file_menu::sweep_version_cache(cache);
  });
}

// git runs this executable as its askpass program.
std::optional<std::filesystem::path> askpass_executable() {
  auto paths = platform::program_paths();
  if (!paths) return std::nullopt;
  return paths->executable;
}

void start_askpass(App& app, const std::shared_ptr<settings::Store>& store, git::NetOps& net) {
  auto events = std::make_shared<askpass::EmittingPromptEvents>(
      [&app](std::string_view event, const nlohmann::ordered_json& payload) { return app.hub().emit(event, payload); });
  auto server = askpass::server::start(events, askpass_executable());
  if (!server) {
    logging::warn(logging::modules::lib, "askpass unavailable");
    return;
  }
  (*server)->set_credential_store(std::make_shared<git::net::GitCredentialStore>(settings::consent_access(store)));
  askpass::attach(net, *server);
  app.manage(*server);
}

// The repository the interface reopens first (its boot's order): the last open one
// when it is among the open tabs or there are none, else the first tab.
std::optional<std::string> reopened_first(const std::optional<settings::Settings>& loaded) {
  if (!loaded) return std::nullopt;
  const auto& tabs = loaded->openTabs;
  const auto& last = loaded->lastOpenRepo;
  if (last && (tabs.empty() || std::ranges::find(tabs, *last) != tabs.end())) return last;
  if (!tabs.empty()) return tabs.front();
  return std::nullopt;
}

// The first page of that repository's history is laid out beside the windows' start
// (with the interface's default options), so that the page's first ask for it finds the
// layout ready instead of starting it. A failure leaves nothing behind in the cache.
void lay_out_first_page(const std::shared_ptr<graph::GraphCache>& graphs, const std::optional<settings::Settings>& loaded) {
  constexpr std::uint32_t first_page_rows = 300;
  auto path = reopened_first(loaded);
  if (!path || !std::filesystem::path(*path).is_absolute()) return;
  start_detached([graphs, path = std::move(*path)] {
    (void)graph::cache::graph_page(graphs, path, 0, first_page_rows, {.wip = false, .stashes = true});
  });
}

}  // namespace

void emit_library_changed(App& app, ProfileSync& sync, const library::LibraryView& view) {
  if (!app.hub().emit("library-changed", library::view_to_json(view))) logging::warn(logging::modules::lib, "library change not emitted");
  profile_sync::library_changed(sync);
}

library::ChangeHook library_change_hook(App& app, std::shared_ptr<ProfileSync> sync) {
  return [&app, sync = std::move(sync)](const library::LibraryView& view) { emit_library_changed(app, *sync, view); };
}

std::string system_description() {
  std::string name = clean(os_release_name());
  utsname u{};
  std::string release = ::uname(&u) == 0 ? clean(u.release) : std::string();
  std::string text = name.empty() ? "Linux" : name;
  if (!release.empty()) text += " (kernel " + release + ")";
  return text;
}

void run_setup(App& app, const std::vector<std::string>& args) {
  // The Git library's set-up reads and parses the system's certificate bundle, which
  // costs more than the rest of set-up; it runs beside set-up so that the first
  // command that opens a repository finds it done (or waits only for its rest).
  start_detached([] { git::init_library(); });

  // 1-3: the log file and the start record.
  auto log_folder = app_dirs::log();
  logging::install(log_folder);
  logging::info(logging::modules::app,
                        "run started (Vorn " VORN_VERSION ", " + system_description() + ", " + machine_name() + ")");

  // The program's own folders hold its lists, logins, explanations and logs: they are
  // the user's alone whatever the umask, and one an older run made open to others is
  // mended before anything is read from it.
  for (const auto& own : {app_dirs::config(), app_dirs::data(), app_dirs::cache(), log_folder.parent_path()})
    if (std::error_code ec = app_dirs::make_private_folder(own))
      logging::warn(logging::modules::app, "private folder refused", {LogField::io(ec)});

  // 4-5: an unclean end of the previous run is recorded; a new running marker is written.
  crash::set_folder(log_folder);
  crash::check_previous_run(log_folder, crash::now_ms());
  // 6: the crash test, when VORN_CRASH_TEST asks for one.
  crash::start_crash_test(app);

  // 7-8: the login shell's PATH for git children (the previous run's stands in until
  // it is known), and git's version in the log once the PATH is known, so that
  // neither holds up the first git commands.
  login_path::remember_in(app_dirs::cache() / "login-path");
  if (login_path::set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(3))) login_path::start();
  git::cli::set_search_path_source([] { return login_path::path(); });
  // A git seen by an earlier run tells its version without being started again.
  git::cli::remember_version_in(app_dirs::cache() / "git-version");
  start_detached([] {
    threads::lower_this_thread();
    login_path::fresh_path();
    git::cli::log_version();
  });

  // 9: the empty hooks folder.
  prepare_hooks_folder();

  // 10: the settings store and one load of the settings.
  auto config = app_dirs::config();
  auto settings = settings::open_at_start(config);

  // 11-12: the library, whose change hook announces every change and wakes profile sync.
  auto sync = std::make_shared<ProfileSync>();
  auto data = library::load(config, *settings.store);
  auto library = std::make_shared<library::LibraryState>(config, std::move(data), library_change_hook(app, sync));
  settings.store->set_library_link(library::cloning_link(library));
  app.manage(library);

  // Test service addresses, read once before anything that uses the addresses is built.
  github::hosts::apply_test_services(std::getenv("VORN_TEST_SERVICES"));

  // 13: the avatar cache folder, the service addresses in force, and the switch
  // following the loaded preference (off without settings).
  auto avatars = std::make_shared<avatar::AvatarsState>(avatar::AvatarsState::at(app_dirs::cache() / "avatars"),
                                                        settings.loaded && settings.loaded->preferences.avatars);

  // 14-15: the remaining state, in registration order.
  auto look = std::make_shared<appearance::Look>();
  app.manage(look);
  app.manage(std::make_shared<launch::LaunchState>(launch::delays_from_environment()));
  app.manage(settings.store);
  start_detached([avatars] {
    threads::lower_this_thread();
    avatar::disk::prune(*avatars);
  });
  start_detached([] {
    threads::lower_this_thread();
    ai::copilot::sweep_stale_sandboxes();
  });
  app.manage(avatars);
  auto graphs = std::make_shared<graph::GraphCache>();
  app.manage(graphs);
  lay_out_first_page(graphs, settings.loaded);
  app.manage(std::make_shared<watch::Watchers>());
  auto locks = std::make_shared<RepoLocks>();
  app.manage(locks);
  auto net = std::make_shared<git::NetOps>();

  // 16: the askpass listener, through which git's prompts reach the user interface.
  start_askpass(app, settings.store, *net);

  // 17: running operations, the profile-sync worker, and profile sync's state.
  app.manage(net);
  start_detached([sync, store = settings.store, locks, net] { profile_sync::run(*sync, *store, *locks, *net); });
  app.manage(sync);

  // 18: state of the later subsystems. The lists folder is made at the first save.
  app.manage(std::make_shared<ai::Bins>());
  app.manage(std::make_shared<ai::ExplainCache>(app_dirs::cache() / "explain"));
  app.manage(std::make_shared<github::cache::GithubCache>(app_dirs::data() / "github"));
  app.manage(std::make_shared<quit::QuitState>());
  app.manage(std::make_shared<terminal::Terminals>());
  handle_exit_requests(app);
  app.manage(std::make_shared<library::WatchRegistry>());
  auto updates = make_updates(app);
  app.manage(updates);

  // 19: a path given on the command line waits for the user interface; then the
  // update checker and the take-over watchdog start.
  if (auto paths = app.try_state<cli::LaunchPaths>()) paths->from_args(args);
  start_updates(app, *updates);
  launch::spawn_takeover_watchdog(app);
}

}  // namespace vorn
