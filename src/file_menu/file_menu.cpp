/*
 * Removes the cache's "versions" folder under a shared lock; the public sweep supplies the real
 * removal and drops the status, as the failure is already logged.
 */
#include "file_menu/file_menu.hpp"

#include "base/logging.hpp"

namespace vorn::file_menu {

std::mutex VERSIONS_LOCK;

namespace {

std::error_code remove_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ec;
}

}  // namespace

namespace testing {

Status sweep_version_cache(const std::filesystem::path& cache, const RemoveTree& remove) {
  // Taken before the removal starts and held until return, logging included.
  std::lock_guard lock(VERSIONS_LOCK);
  std::error_code ec = remove(cache / "versions");
  // An already absent folder leaves nothing to sweep, so a removal reporting that also succeeds.
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  CommandError error = CommandError::from_error_code(ec);
  logging::warn(logging::modules::file_menu, "version cache sweep failed", {logging::LogField::kind(error)});
  return std::unexpected(std::move(error));
}

}  // namespace testing

void sweep_version_cache(const std::filesystem::path& cache) {
  (void)testing::sweep_version_cache(cache, remove_tree);
}

}  // namespace vorn::file_menu
