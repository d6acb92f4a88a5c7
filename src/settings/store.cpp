/*
 * Reads, repairs and writes the settings document, with a guard from the store's mutex passed
 * along as proof of the lock. Loading takes the file's bytes through parsing, decoding and repair;
 * a file it cannot use is backed up and replaced by defaults. An update loads afresh, lets the
 * caller alter that copy and saves it under the same guard, so no other update through the same
 * store can slip in between. The link to the library has a mutex of its own.
 */
#include "settings/store.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <unordered_set>


#include "base/json_file.hpp"
#include "base/io.hpp"
#include "base/panic.hpp"
#include "base/logging.hpp"
#include "settings/json_read.hpp"
#include "settings/keys.hpp"

namespace vorn::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_name = "settings.json";
constexpr std::size_t max_profile_files = 16;

CommandError system_error(const std::error_code& ec) { return CommandError::settings(ec.message()); }

// The whole file; ENOENT as an empty optional. Anything but a regular file of a sane
// size is unreadable.
Result<std::optional<std::string>> read_file(const fs::path& path) {
  auto bytes = io::read_regular_file(path.c_str(), json_file::max_read_bytes);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(system_error(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

// A moved-from guard still compiles as an argument, so the lock has to be tested at run time.
void require_held(const Store::Guard& guard) {
  if (!guard.held()) panic::raise("settings file used without its lock");
}

// An unusable file: keep a copy, log once, and start over from saved defaults.
Result<Settings> copy_aside(const Store::Guard& guard, const std::string& bytes,
                            std::chrono::system_clock::time_point now) {
  const fs::path& folder = guard.folder();
  std::string name = file_name;
  name += ".bak-";
  name += backup_stamp(now);
  fs::path aside = folder / name;
  // The bytes already read are the copy: a link put at the backup's name is replaced, not written through.
  if (std::error_code ec = io::write_new_file(aside.c_str(), bytes)) return std::unexpected(system_error(ec));
  // The backup is written by now. Had that failed, the function would have returned with
  // settings.json untouched, so the save below cannot destroy the sole copy.
  logging::error(logging::modules::settings, "settings.json could not be parsed; copied aside, using defaults");
  Settings defaults;
  // An unreadable file never switches the online picture lookup on by itself.
  defaults.preferences.avatars = rescued_avatars(bytes);
  if (auto saved = save(guard, defaults); !saved) return std::unexpected(saved.error());
  return defaults;
}

}  // namespace

Store::Store(fs::path folder, bool settings_existed)
    : folder_(std::move(folder)), settings_existed_(settings_existed) {}

Result<Store::Guard> Store::lock() {
  auto lock = lock_.lock();
  if (!lock) return std::unexpected(CommandError::settings("settings lock poisoned"));
  return Guard(*this, std::move(*lock));
}

Result<Settings> Store::read() {
  auto guard = lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return load(*guard);
}

Status Store::update(const Change& change, const Saved& saved) {
  auto guard = lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  // For an unusable file this load has already saved defaults before the change runs.
  auto doc = load(*guard);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (auto changed = change(*doc); !changed) return changed;
  // A failed save returns before the callback, which therefore sees only a document that reached
  // the file.
  if (auto written = save(*guard, *doc); !written) return written;
  if (saved) saved(*doc);
  return {};
}

bool Store::set_library_link(std::shared_ptr<const LibraryLink> link) {
  std::lock_guard lock(link_lock_);
  if (link_) return false;
  link_ = std::move(link);
  return true;
}

std::optional<std::vector<std::string>> Store::cloning_repos() const {
  // The pointer is copied under the mutex and called after its release, so the library's own lock
  // is not taken while link_lock_ is held. The copy also keeps the link alive during the call.
  std::shared_ptr<const LibraryLink> link;
  {
    std::lock_guard lock(link_lock_);
    link = link_;
  }
  if (!link) return std::nullopt;
  return link->cloning_repos();
}

bool settings_file_exists(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / file_name, ec) && !ec;
}

Result<Settings> load(const Store::Guard& guard, std::chrono::system_clock::time_point now) {
  require_held(guard);
  auto bytes = read_file(guard.folder() / file_name);
  // A read failure is passed on with no backup and no defaults, because the file itself may still
  // be good.
  if (!bytes) return std::unexpected(bytes.error());
  // The defaults for a missing file are not written here; the file first appears with a later
  // save.
  if (!*bytes) return Settings{};
  auto parsed = parse_json_text(**bytes);
  std::expected<Settings, std::string> decoded =
      parsed ? decode(*parsed) : std::expected<Settings, std::string>(std::unexpected(parsed.error()));
  if (!decoded) return copy_aside(guard, **bytes, now);
  repair_loaded(*decoded);
  return std::move(*decoded);
}

void repair_loaded(Settings& s) {
  for (auto it = s.aiRepos.begin(); it != s.aiRepos.end();) {
    std::vector<AiProvider>& tools = it->second;
    // unique removes only neighbouring repeats, hence the sort: {b, a, b} becomes {a, b, b} and
    // then {a, b}.
    std::sort(tools.begin(), tools.end());
    tools.erase(std::unique(tools.begin(), tools.end()), tools.end());
    // Only a document written as an array can bring an empty list this far.
    if (tools.empty()) it = s.aiRepos.erase(it);
    else ++it;
  }

  // Each path of this separate list is passed on as a claude permission, then the list is emptied
  // so that a later save does not carry it along. The loop walks claudeRepos while the call
  // receives the whole document, so that call must not alter this list.
  for (const std::string& path : s.claudeRepos) set_repo_ai_allowed(s, path, AiProvider::claude, true);
  s.claudeRepos.clear();

  repair_preferences(s.preferences);

  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (std::string& path : s.profileFiles) {
    // Rejected and repeated paths do not use up the limit: of 20 distinct usable paths the first
    // 16 stay, in their order, and four are dropped. The set takes its copy before the path is
    // moved into the kept list.
    if (kept.size() < max_profile_files && is_usable_profile_path(path) && !seen.contains(path)) {
      seen.insert(path);
      kept.push_back(std::move(path));
    } else {
      logging::warn(logging::modules::settings, "dropped an unusable profile file");
    }
  }
  s.profileFiles = std::move(kept);

  if (!s.groups.empty()) repair_groups(s.groups);
}

Status save(const Store::Guard& guard, const Settings& s) {
  require_held(guard);
  const fs::path& folder = guard.folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error(ec));
  // The text is complete before the file is touched, so a document that cannot be converted leaves
  // the old file in place.
  auto text = to_json_text(s);
  if (!text) return std::unexpected(text.error());
  if (auto werr = json_file::write_text_atomic(folder / file_name, *text)) return std::unexpected(system_error(werr));
  return {};
}

StoreAtStart open_at_start(const fs::path& folder) {
  StoreAtStart start;
  start.store = std::make_shared<Store>(folder, settings_file_exists(folder));
  // The store is returned even when this read fails; only the loaded document is then absent.
  if (auto loaded = start.store->read()) start.loaded = std::move(*loaded);
  return start;
}

}  // namespace vorn::settings
