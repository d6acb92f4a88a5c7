/*
 * Reduces a command line to at most one path and keeps such paths in a mutex-guarded list until
 * take() empties it.
 */
#include "app/cli/launch_paths.hpp"

#include <unistd.h>

#include <utility>

#include "app/start_mode.hpp"

namespace vorn::cli {

std::optional<std::string> first_path_arg(const std::vector<std::string>& args, const std::filesystem::path& base) {
  for (const auto& arg : args) {
    if (!arg.empty() && arg.front() == '-') continue;
    std::string joined;
    if (!arg.empty() && arg.front() == '/') {
      joined = arg;
    } else {
      joined = base.string();
      // Adds a separator only where the base lacks one: "/a" and "b" give "/a/b", "/" and "b" give
      // "/b".
      if (joined.empty() || joined.back() != '/') joined += '/';
      joined += arg;
    }
    if (start_mode::to_text(joined) != joined) return std::nullopt;  // not valid UTF-8
    return joined;
  }
  return std::nullopt;
}

void LaunchPaths::push(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(std::move(path));
}

std::vector<std::string> LaunchPaths::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

void LaunchPaths::from_args(const std::vector<std::string>& args) {
  // One argument that is not valid UTF-8 drops the whole command line, even if an earlier one is
  // usable.
  for (const auto& a : args)
    if (start_mode::to_text(a) != a) return;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return;
  if (auto path = first_path_arg(args, buf)) push(std::move(*path));
}

}  // namespace vorn::cli
