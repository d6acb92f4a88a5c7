/*
 * Takes the running program's path from the /proc/self/exe link and derives both answers from it
 * by path arithmetic and a single lstat.
 */
#include "platform/program_paths.hpp"

#include <sys/stat.h>

#include <system_error>

namespace vorn::platform {

ProgramPaths program_paths_of(const std::filesystem::path& running) {
  ProgramPaths paths;
  paths.executable = running.filename() == "vorn-harness" ? running.parent_path() / "vorn" : running;
  paths.stable = paths.executable;
  const std::filesystem::path version = paths.executable.parent_path();
  const std::filesystem::path versions = version.parent_path();
  if (!version.filename().empty() && versions.filename() == "versions") {
    const std::filesystem::path current = versions.parent_path() / "current";
    struct stat st {};
    // For R/versions/a/vorn the link checked is R/current and the answer R/current/vorn; lstat
    // does not follow the link, so a plain folder of that name leaves the executable's own path.
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) paths.stable = current / paths.executable.filename();
  }
  return paths;
}

std::optional<ProgramPaths> program_paths() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return program_paths_of(self);
}

}  // namespace vorn::platform
