#pragma once
// The settings store: the folder of "settings.json" and the lock that every use
// of the file takes. Nothing keeps the document between calls; a change locks,
// loads, changes, saves and unlocks in one call:
//
//   store.update([&](Settings& doc) -> Status { ...change doc...; return {}; });
//   auto doc = store.read();              // a load under the lock
//
// load() and save() take the guard, so nothing reads or writes the file without
// holding the lock.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "settings/document.hpp"

namespace vorn::settings {

// The settings side's view of the library: the paths of entries with a clone mark.
class LibraryLink {
 public:
  virtual ~LibraryLink() = default;
  // Walks the library under its own lock; library order; empty when none.
  virtual std::vector<std::string> cloning_repos() const = 0;
};

class Store {
 public:
  Store(std::filesystem::path folder, bool settings_existed);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Holding it is the right to read and write "settings.json". Leaving its scope
  // through an exception marks the store poisoned for the rest of the run.
  class Guard {
   public:
    const std::filesystem::path& folder() const { return store_->folder(); }
    // False only for a guard that was moved from: it gives no right any more.
    bool held() const { return lock_.held(); }

   private:
    friend class Store;
    Guard(Store& store, PoisoningMutex::Guard lock) : store_(&store), lock_(std::move(lock)) {}
    Store* store_;
    PoisoningMutex::Guard lock_;
  };

  // The guard, or the settings error "settings lock poisoned".
  Result<Guard> lock();

  // The document loaded under the lock (load()).
  Result<Settings> read();

  // Locks, loads, runs `change` on the document and saves it when the change
  // succeeded; a refusal (or a failed lock or load) saves nothing and is the
  // answer. `saved` runs with the saved document before the lock is released.
  using Change = std::function<Status(Settings&)>;
  using Saved = std::function<void(const Settings&)>;
  Status update(const Change& change, const Saved& saved = {});

  const std::filesystem::path& folder() const { return folder_; }
  // Whether "settings.json" existed at start-up, before the first load.
  bool settings_existed() const { return settings_existed_; }

  // Installs the library link once; false (and nothing changes) when one is set.
  bool set_library_link(std::shared_ptr<const LibraryLink> link);
  // The repositories being cloned, or none while no link is installed.
  std::optional<std::vector<std::string>> cloning_repos() const;

 private:
  const std::filesystem::path folder_;
  const bool settings_existed_;
  PoisoningMutex lock_;
  mutable std::mutex link_lock_;
  std::shared_ptr<const LibraryLink> link_;
};

// Whether "settings.json" exists in the folder now (any failure to look: no).
bool settings_file_exists(const std::filesystem::path& folder);

// load() and save() end the program (a panic) when given a guard that was moved from.

// Reads "settings.json" leniently. A missing file gives the defaults; a file that
// cannot be parsed or decoded is copied aside as "settings.json.bak-<stamp>",
// logged, and replaced by saved defaults (keeping its avatars switch when it holds
// a boolean one); other read failures are the settings error. `now` names the backup.
Result<Settings> load(const Store::Guard& guard,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The repairs of a freshly decoded document (AI tools, preferences, profile
// files, groups), each logged; not written back.
void repair_loaded(Settings& settings);

// Writes the document atomically through "settings.json.tmp". A failed write
// leaves "settings.json" as it was.
Status save(const Store::Guard& guard, const Settings& settings);

// What set-up needs: the store for the folder, noting whether the file existed,
// and one read (none when it failed).
struct StoreAtStart {
  std::shared_ptr<Store> store;
  std::optional<Settings> loaded;
};
StoreAtStart open_at_start(const std::filesystem::path& folder);

}  // namespace vorn::settings
