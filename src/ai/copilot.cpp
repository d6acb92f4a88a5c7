#include "ai/copilot.hpp"

#include <chrono>

#include "base/app_dirs.hpp"

namespace vorn::ai::copilot {

void sweep_stale_sandboxes() { sweep_stale_sandboxes_in(app_dirs::temp()); }

void sweep_stale_sandboxes_in(const std::filesystem::path& temp_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->path().filename().string().starts_with("vorn-copilot-")) continue;
    if (it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec || now - written <= std::chrono::seconds(3600)) continue;
    fs::remove_all(it->path(), entry_ec);
  }
}

}  // namespace vorn::ai::copilot
