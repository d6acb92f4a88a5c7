#pragma once
// The repository library: "library.json", its records, the state object every
// library user shares, and the change protocol.
//
// Every change goes through one lock and ends, when it counts, with
// Lock::changed(): the revision is raised, "library.json" is saved, a view is
// copied and handed to the change hook (the "library-changed" event, then profile
// sync), all before the lock is released:
//
//   auto lock = state.lock();
//   if (change(lock->entries)) lock.changed();
//
// Entries are found and compared by the path key (settings::normalize_path).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::settings {
class Store;
class LibraryLink;
}  // namespace vorn::settings

namespace vorn::library {

using Clock = std::chrono::system_clock;

// How an entry came into the library, in this order.
enum class AddedBy : std::uint8_t { opened, cloned, created, imported };
std::string_view added_by_name(AddedBy value);
std::optional<AddedBy> added_by_from_name(std::string_view name);

// Ahead/behind counts of the entry's branch against its upstream, and when they were taken.
struct StoredTracking {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::string at;
  bool operator==(const StoredTracking&) const = default;
};

// Set while a clone into the entry's folder runs; `fresh` when the clone created the entry.
struct CloneMark {
  std::uint32_t id = 0;
  bool fresh = false;
  bool operator==(const CloneMark&) const = default;
};

struct LibraryEntry {
  std::string path;
  std::optional<std::string> lastOpened;
  std::optional<std::string> cloneUrl;
  std::optional<std::string> lastBranch;
  std::optional<StoredTracking> tracking;
  AddedBy addedBy = AddedBy::opened;
  std::string addedAt;
  std::optional<CloneMark> cloning;
  bool operator==(const LibraryEntry&) const = default;
};

// The library in memory; guarded by the state's lock.
struct LibraryData {
  std::vector<LibraryEntry> entries;  // library order
  std::uint32_t version = 1;          // written back unchanged
  bool hintHidden = false;
  std::uint64_t revision = 0;  // raised by every change of the run; never stored
  bool dirty = false;          // the last save failed
  bool write_blocked = false;  // decided by load(); nothing is written for the whole run
};

// The library as the user interface sees it.
struct LibraryView {
  std::uint64_t revision = 0;
  std::vector<LibraryEntry> entries;
  bool hintHidden = false;
  bool operator==(const LibraryView&) const = default;
};

// Called with every change's view while the library lock is held.
using ChangeHook = std::function<void(const LibraryView&)>;

// The managed state "library": created once at set-up, kept for the whole run.
class LibraryState {
 public:
  LibraryState(std::filesystem::path folder, LibraryData data, ChangeHook hook = {});
  LibraryState(const LibraryState&) = delete;
  LibraryState& operator=(const LibraryState&) = delete;

  // The folder of "library.json".
  const std::filesystem::path& folder() const { return folder_; }

  // Holding it is the right to read and change the library. The lock has no failed
  // state: a holder that ended abnormally leaves the data as it was for the next.
  class Lock {
   public:
    LibraryData& operator*() const { return state_->data_; }
    LibraryData* operator->() const { return &state_->data_; }
    // The end of a change that counts: revision raised, saved, view to the hook.
    void changed();

   private:
    friend class LibraryState;
    explicit Lock(LibraryState& state) : state_(&state), lock_(state.mutex_) {}
    LibraryState* state_;
    std::unique_lock<std::mutex> lock_;
  };
  Lock lock() { return Lock(*this); }

  // For the exit handler: saves only when the last save failed.
  void save_if_dirty();

 private:
  std::filesystem::path folder_;
  ChangeHook hook_;
  std::mutex mutex_;
  LibraryData data_;
};

// ---- the file ---------------------------------------------------------------

inline constexpr std::string_view file_name = "library.json";

// Reads "library.json" at set-up, before the state exists: a missing file is built
// from the settings (and saved), an unreadable one gives an empty library that is
// never written, an unparsable one is copied aside as "library.json.bak-<stamp of
// now>" and replaced by the saved empty library (or, when the copy fails, never
// written), and parsed entries are repaired. Emits nothing; revision 0, not dirty.
LibraryData load(const std::filesystem::path& folder, settings::Store& store, Clock::time_point now = Clock::now());

// Writes the library atomically through "library.json.tmp"; does nothing while
// writing is blocked. A failure is logged and sets `dirty`; success clears it.
void save(const std::filesystem::path& folder, LibraryData& data);

// What the file holds, as read by the strict reader.
struct LibraryFile {
  std::uint32_t version = 1;
  std::vector<LibraryEntry> entries;
  bool hintHidden = false;
};
// One JSON object: unknown keys ignored; a wrong type, a missing required key, an
// unknown "addedBy", a key given twice or anything but white space after it fails.
std::expected<LibraryFile, std::string> parse_file(std::string_view text);
// The file's text: two-space indent, no line break at the end.
std::string file_text(const LibraryData& data);

// ---- JSON forms ----------------------------------------------------------------

// An entry with all eight keys in order, absent values null.
nlohmann::ordered_json entry_json(const LibraryEntry& entry);
nlohmann::ordered_json entries_json(const std::vector<LibraryEntry>& entries);
// {"revision", "entries", "hintHidden"}; view_json is its compact text.
nlohmann::ordered_json view_to_json(const LibraryView& view);
std::string view_json(const LibraryView& view);
// Reads an entry as the file's reader does; fails with the reason.
std::expected<LibraryEntry, std::string> read_entry(const nlohmann::json& value);
// For argument decoding: read_entry, throwing std::invalid_argument on failure.
void from_json(const nlohmann::json& value, LibraryEntry& entry);

// ---- helpers -------------------------------------------------------------------

// YYYY-MM-DDTHH:MM:SSZ, UTC, seconds truncated; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string format_timestamp(Clock::time_point time);

// The first entry whose path key equals the path's key; call with the lock held.
LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view path);
const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view path);
bool contains_path(const std::vector<LibraryEntry>& entries, std::string_view path);

// The path keys of a list of entries, so that many paths are de-duplicated against
// it without a scan of the list for each.
class EntryKeys {
 public:
  explicit EntryKeys(const std::vector<LibraryEntry>& entries);
  // Takes the path's key; false when it was taken already.
  bool add(std::string_view path);

 private:
  std::unordered_set<std::string> keys_;
};

// A copy of the library for the user interface; call with the lock held.
LibraryView snapshot(const LibraryData& data);

// Whether a linked worktree is kept under this main working tree: it still has its
// ".git" (links followed).
bool keeps_worktrees(const std::filesystem::path& main);
// For a linked worktree whose main working tree still has its ".git": that main
// working tree (canonical). Nothing for a main repository, a bare main repository
// or a missing main working tree.
std::optional<std::filesystem::path> main_repo_of(const std::filesystem::path& path);
// The library's path for a repository: main_repo_of() as text, else the path unchanged.
std::string entry_path_for(std::string_view path);

// The path as text: UTF-8, invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);

// ---- entry operations ------------------------------------------------------------

// A change of "lastBranch": nothing keeps it, a value (text or none) sets it.
using BranchChange = std::optional<std::optional<std::string>>;
inline constexpr BranchChange keep_branch = std::nullopt;
inline BranchChange set_branch(std::optional<std::string> branch) { return BranchChange(std::in_place, std::move(branch)); }

// Records a repository: updates the entry found for the path (opening time when
// given, cloneUrl always, lastBranch as asked, clone mark cleared) or appends a
// new one. Always counts as a change.
void touch(LibraryState& library, const std::string& path, AddedBy added_by, std::optional<std::string> clone_url,
           BranchChange last_branch, std::optional<Clock::time_point> opened, Clock::time_point now);

// Marks the folder as the target of clone `id`: an existing entry gets the mark
// (keeping an earlier mark's "fresh"), otherwise a fresh "cloned" entry is
// appended. Always counts as a change.
void mark_cloning(LibraryState& library, std::uint32_t id, std::string_view address, const std::string& folder,
                  Clock::time_point now = Clock::now());

// The settings store's view of the library: the paths of entries with a clone mark.
std::shared_ptr<const settings::LibraryLink> cloning_link(std::weak_ptr<LibraryState> library);

}  // namespace vorn::library
