// Dispatch and argument decoding of a small call: lookup by name among the
// program's 174 command names, reading the arguments, and answering.

#include <benchmark/benchmark.h>


#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/call.hpp"
#include "bridge/hub.hpp"
#include "commands/command.hpp"
#include "commands/dispatch.hpp"
#include "support/allocations.hpp"


namespace {

using namespace vorn;

// Each name becomes an entry of bench_table, so lookups search a table of the program's size. The
// list must keep get_status, which the two dispatch benchmarks call, and must not gain get_statuz,
// which lookup uses as its miss.
constexpr const char* command_names[] = {
    "app_info", "log_client", "show_logs", "set_debug_logs", "crash_notice", "dismiss_crash", "crash_test",
    "confirm_quit", "cancel_quit", "launch_splash", "launch_message", "show_window", "take_launch_paths",
    "answer_credential_prompt", "load_settings", "set_tabs", "set_alias", "set_seen_version", "set_preferences",
    "set_groups", "open_repo", "load_library", "remove_from_library", "restore_library_entries",
    "forget_failed_clone", "hide_library_hint", "missing_library_paths", "add_to_library", "scan_folder",
    "cancel_scan", "relocate_repo", "init_repo", "clone_repo", "cancel_clone", "folder_exists", "get_status",
    "get_diff", "stage_files", "ignore_files", "unstage_files", "stage_all", "unstage_all", "discard_files",
    "restore_files", "stage_hunk", "unstage_hunk", "discard_hunk", "get_graph", "locate_commit",
    "search_commits", "cancel_search", "get_commit", "list_hooks", "commit", "amend_info", "cancel_commit",
    "check_signing_key", "list_refs", "branch_report", "branch_checks", "get_tracking", "repo_heads", "checkout",
    "create_branch", "rename_branch", "delete_branch", "set_upstream", "unset_upstream", "remove_worktree",
    "create_tag", "delete_tag", "push_tag", "set_base_branch", "add_remote", "edit_remote", "remove_remote",
    "fast_forward", "drop_options", "pull", "checkout_remote", "push", "delete_remote_branch",
    "delete_remote_tag", "list_remote_tags", "fetch", "cancel_network", "test_remote_url", "cancel_remote_test",
    "github_fork_parent", "list_stashes", "stash_save", "stash_files", "stash_apply", "stash_drop", "merge",
    "cherry_pick", "revert", "reset", "abort_op", "continue_op", "restore_pop", "mark_resolved", "take_side",
    "read_conflict_file", "resolve_regions", "skip_op", "rebase", "rebase_branch", "finish_rebase",
    "cancel_rebase", "rewrite_check", "rewrite_commits", "squash_check", "squash_selection", "squash_preview",
    "finish_squash", "list_profiles", "save_profile", "add_profile_file", "remove_profile", "set_global_rules",
    "grant_global_consent", "move_global_user", "set_repo_profile", "repo_identity", "remove_hand_set_identity",
    "set_ai_allowed", "repo_ai", "set_ai_override", "ai_message", "ai_squash_message", "ai_compose",
    "commit_plan", "stage_plan_commit", "rekey_plan", "cancel_ai", "ai_explain", "cached_explanation",
    "ai_review", "cached_review", "ai_explain_branch", "cached_branch_explanation", "ai_resolve",
    "cached_github_repos", "github_repos", "github_sign_in", "github_account", "cancel_github_sign_in",
    "get_avatars", "list_shells", "list_fonts", "watch_repo", "unwatch_repo", "terminal_open", "terminal_write",
    "terminal_resize", "terminal_ack", "terminal_close", "get_preview", "open_in_editor", "reveal_file",
    "open_file_default", "open_file_version", "open_repo_in_editor", "detect_editors", "update_state",
    "check_for_updates", "download_update", "cancel_update_download", "install_update", "cli_status",
    "install_cli", "uninstall_cli", "offer_cli",
};
// Adding or removing a name stops the build until this count is changed with it.
static_assert(std::size(command_names) == 174);

// A page that drops what it is sent.
struct NullSink : bridge::Sink {
  // Marking the text as used keeps the compiler from dropping the work that produced it.
  void deliver(std::string message) override { benchmark::DoNotOptimize(message.data()); }
};

// Every name a synchronous command reading a path, a flag and a limit, as a
// small call of the program reads them.
commands::Table bench_table() {
  commands::TableBuilder t;
  for (const char* name : command_names) {
    // The keys stand in the order of the handler's parameters: path is read as a string, staged as
    // a bool and limit as an unsigned 32-bit number. A change to one list needs the same change in
    // the other.
    t.add(name, commands::Mode::sync, commands::keys("path", "staged", "limit"),
          [](const std::string& path, bool staged, std::uint32_t limit) {
            // The result depends on all three arguments. For the call used below it is 22
            // characters of path plus the limit of 200, so 222; with staged false it would be 22.
            return path.size() + (staged ? limit : 0u);
          });
  }
  return std::move(t).build();
}

// Each round looks up one name that exists and one that does not. The table is built before the
// allocation count starts, so the counter covers the loop alone, as a total for the run and not
// per lookup.
void lookup(benchmark::State& state) {
  commands::Table table = bench_table();
  std::size_t found = 0;
  std::size_t i = 0;
  std::size_t allocations = vorn::test::allocations_in([&] {
    for (auto _ : state) {
      found += table.find(command_names[i]) != nullptr;
      // Differs from get_status in its last letter only, so neither the length nor the first
      // letters tell the miss from a real name.
      found += table.find("get_statuz") != nullptr;
      // Steps through the names in turn and returns to 0 after index 173, so the figure does not
      // rest on one name's place in the table.
      i = (i + 1) % std::size(command_names);
    }
  });
  benchmark::DoNotOptimize(found);
  state.counters["allocations"] = double(allocations);
  // Two lookups a round, so the rate reported is per lookup.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(lookup);

// Dispatch, decoding and the answer, from a call whose arguments are parsed.
void dispatch_and_decode(benchmark::State& state) {
  const commands::Table table = bench_table();
  // The app gets an empty dispatcher because the table is passed to invoke_handler directly; the
  // app itself serves as the handler's context and supplies the hub for the port.
  App app({}, {.workers = 1, .max_blocking = 1});
  auto port = app.hub().attach("main", std::make_shared<NullSink>());
  const nlohmann::json args = {{"path", "/home/user/src/project"}, {"staged", true}, {"limit", 200}};
  // Made once and shared by the replies of all rounds, so creating it is not part of the time.
  auto counter = std::make_shared<bridge::CallCounter>();
  for (auto _ : state) {
    // The call and its reply are built anew each round, so filling them in, with the arguments
    // assigned from a constant object, counts in the figure.
    bridge::Call call;
    call.cmd = "get_status";
    call.args = args;
    call.window = "main";
    call.reply = bridge::Reply(port, "1", counter);
    benchmark::DoNotOptimize(commands::invoke_handler(table, app, call));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dispatch_and_decode);

// The same call from its message text, as a carrier hands it over.
void receive_message(benchmark::State& state) {
  App app(commands::dispatcher(bench_table()), {.workers = 1, .max_blocking = 1});
  auto port = app.hub().attach("main", std::make_shared<NullSink>());
  const std::string text =
      R"({"id":1,"cmd":"get_status","args":{"path":"/home/user/src/project","staged":true,"limit":200}})";
  for (auto _ : state) app.hub().receive(port, text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(receive_message);

}  // namespace

// The library's own main is enough, as each benchmark builds the table and app it needs.
BENCHMARK_MAIN();
