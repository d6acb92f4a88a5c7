#pragma once
// The index git can trust again after a command rewrote the work tree. git trusts the
// file times an index entry records only when they are older than the index file: a
// file written in the same second as the index is "racily clean", and every status
// reads and hashes it again until the index is written once more in a later second.
// The program's reads never write the index, so a command the user started that had
// git rewrite many files ends by waiting out that second and letting git refresh it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace vorn::git::ops {

// git update-index -q --refresh: exit 0 and 1 (entries that need an update) are
// success. git takes the index lock for it as its own commands do, and writes the
// index only when something in it changed or some entry is racily clean.
Status refresh_index(const std::filesystem::path& folder);

// The entries of an index file whose work-tree files were last written in the index's
// own second (git's stage-0 entries that it compares with the file: no gitlinks, no
// skip-worktree), and the bytes those files held: what every status hashes again.
struct RacyEntries {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  bool operator==(const RacyEntries&) const = default;
};
// None for bytes that are no index file the reader takes whole.
std::optional<RacyEntries> racy_entries(std::string_view index_bytes, std::int64_t index_second);

// Whether hashing them again costs every status enough to make one wait of up to a
// second in the command worth it: from 10,000 files or 16 MiB on, some 30 ms a status
// (a checkout of a few hundred files adds a few milliseconds to each, far less than
// the wait would add to the checkout).
inline constexpr std::size_t settle_min_files = 10000;
inline constexpr std::uint64_t settle_min_bytes = std::uint64_t(16) << 20;
bool worth_settling(const RacyEntries& racy);

// Which racy entries make the wait worth it.
enum class SettleWhen : bool {
  // As worth_settling() says: a checkout of a few files answers at once.
  many,
  // Any: a new clone, whose files git checks out over several seconds, so that how
  // many are left in the last one is chance, and whose user waits for it anyway.
  any,
};

// The last step of a command the user started in which git rewrote the work tree,
// under that command's lock (never a read, a watcher or a background job): when the
// index holds racy entries that make it worth it, waits until the clock the file
// system stamps files with has left the index's second, then refreshes the index.
// Never fails the command: a failure is logged.
void settle_index(const std::filesystem::path& folder, SettleWhen when = SettleWhen::many);

}  // namespace vorn::git::ops
