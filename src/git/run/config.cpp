/*
 * Builds one git config lookup for two callers that differ in how they read its outcome: one folds
 * every failure into empty text, the other goes by the exit code.
 */
#include "git/run/config.hpp"

#include "base/app_dirs.hpp"
#include "process/process.hpp"

namespace vorn::git::config {

namespace {

process::Command regexp_command(const cli::Args& leading, const std::optional<std::filesystem::path>& dir,
                                const std::string& pattern, const cli::EnvVars& env) {
  process::Command cmd = cli::command();
  // Options for git itself, these and -C, must stand before the subcommand, or config would take
  // them as its own.
  cmd.args(leading);
  if (dir) cmd.arg("-C").arg(dir->string());
  cmd.args({"config", "--get-regexp"}).arg(pattern);
  for (const auto& [name, value] : env) cmd.env(name, value);
  // A relative dir is resolved from this folder, since git applies -C only once it has started.
  cmd.current_dir(app_dirs::temp());
  return cmd;
}

}  // namespace

std::string get_regexp(const cli::Args& leading, const std::optional<std::filesystem::path>& dir,
                       const std::string& pattern, const cli::EnvVars& env, int limit_seconds) {
  auto out = process::run(regexp_command(leading, dir, pattern, env), std::nullopt, limit_seconds);
  if (!out || !*out) return {};
  return cli::to_text(**out);
}

Result<std::optional<std::string>> lookup_regexp(const cli::Args& leading,
                                                 const std::optional<std::filesystem::path>& dir,
                                                 const std::string& pattern, const cli::EnvVars& env,
                                                 int limit_seconds) {
  auto exited = process::run_exit(regexp_command(leading, dir, pattern, env), std::nullopt, limit_seconds);
  if (!exited) return std::unexpected(std::move(exited.error()));
  // Tested before the general non-zero case, which would turn no match into an error; exit 128,
  // say, goes on to it.
  if (exited->code == 1) return std::optional<std::string>{};
  if (exited->code != 0) return std::unexpected(CommandError::git({}, exited->code));
  return std::optional<std::string>{cli::to_text(exited->output)};
}

}  // namespace vorn::git::config
