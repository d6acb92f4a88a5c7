#include "git/ops/index_refresh.hpp"

#include <time.h>

#include <chrono>
#include <thread>

#include "base/logging.hpp"
#include "git/run/cli.hpp"
#include "git/store/index_file.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ops {
namespace {

constexpr std::uint32_t gitlink_mode = 0160000;

// Sleeps until the coarse real-time clock, the one the kernel stamps files with, reads a
// later second than `second`. False, without a wait, for a second still ahead of it (an
// index stamped in the future), which waiting a second would not pass.
bool wait_past(std::int64_t second) {
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > second) return true;
    if (now.tv_sec < second) return false;
    // One tick of the coarse clock past the second's end, so that it reads the next one.
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec) + std::chrono::milliseconds(5));
  }
}

void settle_failed(logging::LogField field) {
  logging::warn(logging::modules::git_ops, "index refresh failed", {std::move(field)});
}

}  // namespace

Status refresh_index(const std::filesystem::path& folder) {
  auto run = cli::collect(
      {.folder = folder, .args = {"update-index", "-q", "--refresh"}, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0 || run->status == 1) return {};
  return std::unexpected(cli::failure_error(*run));
}

std::optional<RacyEntries> racy_entries(std::string_view index_bytes, std::int64_t index_second) {
  RacyEntries racy;
  const bool whole = index_file::walk(index_bytes, [&](const index_file::Entry& entry) {
    if (entry.stage != 0 || entry.skip_worktree || entry.mode == gitlink_mode) return;
    if (std::int64_t(entry.modified_seconds) != index_second) return;
    ++racy.count;
    racy.bytes += entry.size;
  });
  if (!whole) return std::nullopt;
  return racy;
}

bool worth_settling(const RacyEntries& racy) {
  return racy.count >= settle_min_files || racy.bytes >= settle_min_bytes;
}

void settle_index(const std::filesystem::path& folder, SettleWhen when) {
  std::filesystem::path index;
  {
    auto repo = repo::open(folder);
    if (!repo) return settle_failed(logging::LogField::kind(repo.error()));
    index = repo::git_dir(repo->get()) / "index";
  }
  const auto loaded = index_file::load(index);
  if (!loaded || !loaded->exists) return;
  const std::int64_t second = loaded->identity.modified_ns / 1'000'000'000;
  // An index the reader does not take whole is refreshed only where any racy entry
  // counts: git then looks at it itself.
  const auto racy = racy_entries(loaded->bytes, second);
  if (racy ? racy->count == 0 || (when == SettleWhen::many && !worth_settling(*racy)) : when == SettleWhen::many)
    return;
  if (!wait_past(second)) return;
  if (auto refreshed = refresh_index(folder); !refreshed) settle_failed(logging::LogField::kind(refreshed.error()));
}

}  // namespace vorn::git::ops
