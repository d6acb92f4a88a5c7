#pragma once
// Looking through a folder tree for repositories: a depth-first walk at most four
// levels deep that reports repositories, unreadable folders and progress as it
// goes, and the one slot through which the scan in progress can be stopped.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace vorn::library {

// The managed state "registry": the cancel flag of the scan in progress, or nothing.
class WatchRegistry {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // Puts the flag in the slot; a flag it held before is set (that scan stops).
  void register_scan(const Flag& flag);
  // Empties the slot only when it still holds this very flag.
  void unregister_scan(const Flag& flag);
  // Takes the flag out of the slot and sets it; false when there was none.
  bool cancel();

 private:
  std::mutex mutex_;
  Flag slot_;
};

enum class UnreadableReason : std::uint8_t { noPermission, other };

// One message of the scan's channel.
struct ScanEvent {
  enum class Kind : std::uint8_t { found, unreadable, progress };
  Kind kind = Kind::progress;
  std::string path;  // found: canonical; unreadable: as walked
  UnreadableReason reason = UnreadableReason::other;
  std::uint32_t folders = 0;
  std::uint32_t repos = 0;
};
nlohmann::ordered_json scan_event_json(const ScanEvent& event);

struct ScanSummary {
  std::uint32_t folders = 0;  // folders entered, the root and unreadable ones included
  std::uint32_t repos = 0;
  bool cancelled = false;
  bool operator==(const ScanSummary&) const = default;
};
nlohmann::ordered_json scan_summary_json(const ScanSummary& summary);

using ScanSink = std::function<void(const ScanEvent&)>;

// A folder at this depth is examined but not descended into.
inline constexpr std::uint32_t max_scan_depth = 4;

struct ScanOptions {
  // The user's home folder, whose "AppData" is skipped; none when unknown.
  std::optional<std::filesystem::path> profile;
  // Opens a folder for listing: a descriptor, or -1 with errno set. Tests replace
  // it to make a listing fail; by default open(2).
  std::function<int(const char* path)> open_folder;
};

// The walk below `root`. Refuses a relative root (pathNotAbsolute) and a root
// that is missing or not a folder (scanRootMissing). Stops at the next folder once
// `cancel` is set. Ends with a "progress" message holding the final counters.
Result<ScanSummary> walk(const std::string& root, const std::atomic<bool>& cancel, const ScanSink& sink,
                         const ScanOptions& options = {});

// scan_folder: registers a new cancel flag (stopping an earlier scan), walks, and
// unregisters the flag unless a newer scan has taken the slot.
Result<ScanSummary> scan_folder(WatchRegistry& registry, const std::string& root, const ScanSink& sink,
                                const ScanOptions& options = {});
// cancel_scan.
bool cancel_scan(WatchRegistry& registry);

}  // namespace vorn::library
