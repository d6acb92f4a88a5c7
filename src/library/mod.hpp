#pragma once
// The repository library: its records, the state object every library user
// shares, and the change protocol. The other concepts have files of their own:
// "library.json" (file), reading it at start-up (load, import), the JSON forms
// (json), finding entries (query), recording entries (record), the library's
// repository paths (repo_paths) and its time texts (timestamp).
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
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A copy of the library for the user interface; call with the lock held.
LibraryView snapshot(const LibraryData& data);

}  // namespace vorn::library
