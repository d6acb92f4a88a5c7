#include "git/hooks/installed.hpp"

#include <mutex>

namespace vorn::git::hooks {
namespace {
std::mutex cell_mutex;
std::optional<std::filesystem::path> cell;
}  // namespace

std::error_code prepare_no_hooks_folder(const std::filesystem::path& cache_folder) {
  namespace fs = std::filesystem;
  fs::path folder = cache_folder / "no-hooks";
  const auto taken = std::make_error_code(std::errc::file_exists);  // "another hooks folder is set"
  {
    std::lock_guard lock(cell_mutex);
    if (cell && *cell != folder) return taken;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    bool real_folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return ec;
    if (real_folder) fs::remove_all(entry, ec);
    else fs::remove(entry, ec);
    if (ec) return ec;
  }
  if (ec) return ec;
  std::lock_guard lock(cell_mutex);
  if (cell && *cell != folder) return taken;
  cell = folder;
  return {};
}

std::optional<std::filesystem::path> no_hooks_folder() {
  std::lock_guard lock(cell_mutex);
  return cell;
}

namespace testing {
void forget_no_hooks_folder() {
  std::lock_guard lock(cell_mutex);
  cell.reset();
}
}  // namespace testing

}  // namespace vorn::git::hooks
