/*
 * Runs `git config --get-regexp` as a child process and hands back its output as text.
 */
#include "git/config.hpp"

#include "app_dirs.hpp"
#include "process.hpp"

namespace vorn::git::config {

std::string get_regexp(const cli::Args& leading, const std::optional<std::filesystem::path>& dir,
                       const std::string& pattern, const cli::EnvVars& env, int limit_seconds) {
  process::Command cmd = cli::command();
  cmd.args(leading);
  if (dir) cmd.arg("-C").arg(dir->string());
  cmd.args({"config", "--get-regexp"}).arg(pattern);
  for (const auto& [name, value] : env) cmd.env(name, value);
  cmd.current_dir(app_dirs::temp());
  auto out = process::run(std::move(cmd), std::nullopt, limit_seconds);
  // A failed run and a result without output both become an empty string, so callers cannot tell
  // them apart.
  if (!out || !*out) return {};
  return cli::to_text(**out);
}

}  // namespace vorn::git::config
