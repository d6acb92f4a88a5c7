/*
 * Builds the one table that holds the program's commands. product_table creates an empty builder,
 * add_product_commands passes it by reference through the subsystems' add functions, and the
 * finished builder is then turned into the table. The functions share nothing here but that
 * builder, and entries go in in the order of the calls. All adding has to happen before the build,
 * which uses the builder up.
 */
#include "commands/command.hpp"

namespace vorn::commands {

// A command enters the table when its body exists: each subsystem's command file
// (src/commands/<subsystem>.cpp) defines add_<subsystem>_commands(TableBuilder&),
// declared here, and adds one call to it below.
void add_ai_conflict_commands(TableBuilder& table);
void add_app_commands(TableBuilder& table);
void add_branch_commands(TableBuilder& table);
void add_clone_commands(TableBuilder& table);
void add_commit_commands(TableBuilder& table);
void add_conflict_commands(TableBuilder& table);
void add_credential_commands(TableBuilder& table);
void add_desktop_commands(TableBuilder& table);
void add_diff_commands(TableBuilder& table);
void add_hunk_commands(TableBuilder& table);
void add_identity_commands(TableBuilder& table);
void add_ignore_commands(TableBuilder& table);
void add_launcher_commands(TableBuilder& table);
void add_github_commands(TableBuilder& table);
void add_graph_commands(TableBuilder& table);
void add_library_commands(TableBuilder& table);
void add_message_commands(TableBuilder& table);
void add_explain_commands(TableBuilder& table);
void add_operation_commands(TableBuilder& table);
void add_plan_commands(TableBuilder& table);
void add_preview_commands(TableBuilder& table);
void add_ref_commands(TableBuilder& table);
void add_remote_commands(TableBuilder& table);
void add_settings_commands(TableBuilder& table);
void add_shell_commands(TableBuilder& table);
void add_squash_commands(TableBuilder& table);
void add_stage_commands(TableBuilder& table);
void add_stash_commands(TableBuilder& table);
void add_status_commands(TableBuilder& table);
void add_sync_commands(TableBuilder& table);
void add_terminal_commands(TableBuilder& table);
void add_switching_commands(TableBuilder& table);
void add_update_commands(TableBuilder& table);
void add_watch_commands(TableBuilder& table);

// A new subsystem needs both its declaration above and a call here. A call without a definition
// fails at link time, but a function that is defined and never called builds without complaint,
// and its commands are simply absent from the table.
void add_product_commands(TableBuilder& table) {
  add_ai_conflict_commands(table);
  add_app_commands(table);
  add_branch_commands(table);
  add_clone_commands(table);
  add_commit_commands(table);
  add_conflict_commands(table);
  add_credential_commands(table);
  add_desktop_commands(table);
  add_diff_commands(table);
  add_hunk_commands(table);
  add_identity_commands(table);
  add_ignore_commands(table);
  add_launcher_commands(table);
  add_github_commands(table);
  add_graph_commands(table);
  add_library_commands(table);
  add_message_commands(table);
  add_explain_commands(table);
  add_operation_commands(table);
  add_plan_commands(table);
  add_preview_commands(table);
  add_ref_commands(table);
  add_remote_commands(table);
  add_settings_commands(table);
  add_shell_commands(table);
  add_squash_commands(table);
  add_stage_commands(table);
  add_stash_commands(table);
  add_status_commands(table);
  add_sync_commands(table);
  add_terminal_commands(table);
  add_switching_commands(table);
  add_update_commands(table);
  add_watch_commands(table);
}

Table product_table() {
  TableBuilder builder;
  add_product_commands(builder);
  // The builder is handed over as an rvalue, so its contents may be moved into the table. Nothing
  // may be added to it after this point.
  return std::move(builder).build();
}

}  // namespace vorn::commands
