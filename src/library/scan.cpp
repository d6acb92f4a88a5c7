/*
 * Walks a folder tree with an explicit stack and sends what it finds to a sink while it runs.
 * scan_folder() puts a shared cancel flag in the registry and hands the same flag to walk(), which
 * checks it before each folder; cancel_scan() or a newer scan sets it from outside. Each folder is
 * listed completely before it is judged, since the names in it decide whether it is a repository,
 * is passed over or has its children pushed. The JSON functions turn events and the summary into
 * messages.
 */
#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/repo_paths.hpp"
#include "base/io.hpp"
#include "base/paths.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

constexpr auto progress_interval = std::chrono::milliseconds(100);

std::string join(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  // A root of "/" already ends in a slash: "/" and "usr" give "/usr", not "//usr".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

enum class EntryType : std::uint8_t { folder, link, other };

// The entry's type without following a link; none when it cannot be read.
std::optional<EntryType> entry_type(DIR* dir, const dirent* e) {
  unsigned char t = e->d_type;
  // Some file systems leave d_type unknown; fstatat() then asks for the type, and
  // AT_SYMLINK_NOFOLLOW keeps a link a link.
  if (t == DT_UNKNOWN) {
    struct stat st{};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return EntryType::folder;
    if (S_ISLNK(st.st_mode)) return EntryType::link;
    return EntryType::other;
  }
  if (t == DT_DIR) return EntryType::folder;
  if (t == DT_LNK) return EntryType::link;
  return EntryType::other;
}

// What a folder's listing says about it.
struct Listing {
  bool git_folder = false;
  bool git_file = false;
  bool head_file = false;
  bool objects_folder = false;
  bool refs_folder = false;
  std::vector<std::string> children;  // real folders, in listing order
};

int default_open(const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The profile's own "AppData", which holds programs' data rather than work.
class AppDataRule {
 public:
  explicit AppDataRule(const std::optional<fs::path>& profile) {
    if (!profile) return;
    plain_ = *profile / "AppData";
    // The canonical form is kept too, so that the folder is recognised when the walk reaches the
    // profile by another spelling or through a link.
    if (auto c = paths::canonicalize(*profile)) canonical_ = *c / "AppData";
  }
  bool skips(const std::string& child) const {
    if (!plain_) return false;
    fs::path p(child);
    if (p == *plain_) return true;
    if (!canonical_) return false;
    auto c = paths::canonicalize(p);
    return c && *c == *canonical_;
  }

 private:
  std::optional<fs::path> plain_;
  std::optional<fs::path> canonical_;
};

}  // namespace

// ---- registry ----------------------------------------------------------------------

void WatchRegistry::register_scan(const Flag& flag) {
  std::lock_guard lock(mutex_);
  // The earlier walk stops at its next folder. When it then unregisters, its flag no longer
  // matches the slot, so the newer scan stays registered.
  if (slot_) slot_->store(true);
  slot_ = flag;
}

void WatchRegistry::unregister_scan(const Flag& flag) {
  std::lock_guard lock(mutex_);
  if (slot_ == flag) slot_.reset();
}

bool WatchRegistry::cancel() {
  Flag flag;
  {
    std::lock_guard lock(mutex_);
    // Taking the flag out makes a second cancel of the same scan answer false. The local copy
    // keeps the flag alive after the lock is released, even if the scan ends meanwhile.
    flag = std::exchange(slot_, nullptr);
  }
  if (!flag) return false;
  flag->store(true);
  return true;
}

// ---- messages ----------------------------------------------------------------------

ordered_json scan_event_json(const ScanEvent& e) {
  ordered_json out = ordered_json::object();
  switch (e.kind) {
    case ScanEvent::Kind::found:
      out["kind"] = "found";
      out["path"] = e.path;
      break;
    case ScanEvent::Kind::unreadable:
      out["kind"] = "unreadable";
      out["path"] = e.path;
      out["reason"] = e.reason == UnreadableReason::noPermission ? "noPermission" : "other";
      break;
    case ScanEvent::Kind::progress:
      out["kind"] = "progress";
      out["folders"] = e.folders;
      out["repos"] = e.repos;
      break;
  }
  return out;
}

ordered_json scan_summary_json(const ScanSummary& s) {
  ordered_json out = ordered_json::object();
  out["folders"] = s.folders;
  out["repos"] = s.repos;
  out["cancelled"] = s.cancelled;
  return out;
}

// ---- the walk ----------------------------------------------------------------------

Result<ScanSummary> walk(const std::string& root, const std::atomic<bool>& cancel, const ScanSink& sink,
                         const ScanOptions& options) {
  if (!paths::is_absolute_path(root)) return std::unexpected(CommandError::refused(ErrorCode::pathNotAbsolute));
  struct stat root_stat{};
  // stat() follows links, so the root itself may be a link to a folder, while links met below it
  // are not entered.
  if (::stat(root.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode))
    return std::unexpected(CommandError::refused(ErrorCode::scanRootMissing));

  const AppDataRule appdata(options.profile);
  auto send = [&](ScanEvent e) {
    if (sink) sink(e);
  };
  auto progress = [&](const ScanSummary& s) {
    ScanEvent e;
    e.kind = ScanEvent::Kind::progress;
    e.folders = s.folders;
    e.repos = s.repos;
    send(std::move(e));
  };

  ScanSummary summary;
  auto last_progress = SteadyClock::now();
  std::vector<std::pair<std::string, std::uint32_t>> stack;
  stack.emplace_back(root, 0);
  Listing listing;

  while (!stack.empty()) {
    // Relaxed order is enough, because the flag publishes no other data.
    if (cancel.load(std::memory_order_relaxed)) {
      summary.cancelled = true;
      break;
    }
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    ++summary.folders;
    // The time is checked only between folders, so progress comes at most once per interval and
    // may come later while a large folder is listed.
    if (auto now = SteadyClock::now(); now - last_progress >= progress_interval) {
      progress(summary);
      last_progress = now;
    }

    io::UniqueFd fd(options.open_folder ? options.open_folder(folder.c_str()) : default_open(folder.c_str()));
    DIR* dir = fd ? ::fdopendir(fd.get()) : nullptr;
    // Released only after fdopendir() succeeded: on failure the descriptor is still ours to close,
    // on success closedir() closes it.
    if (dir) fd.release();  // the listing owns it now
    if (!dir) {
      // Saved first, since closing the descriptor can overwrite errno.
      int err = errno;
      fd.reset();
      ScanEvent e;
      e.kind = ScanEvent::Kind::unreadable;
      e.path = path_text(folder);
      e.reason = (err == EACCES || err == EPERM) ? UnreadableReason::noPermission : UnreadableReason::other;
      send(std::move(e));
      continue;
    }

    listing = Listing{};
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      auto type = entry_type(dir, entry);
      if (!type) continue;
      const bool real_folder = *type == EntryType::folder;
      // A real ".git" folder marks a repository; a ".git" of another type, a link included, counts
      // as a file.
      if (name == ".git") {
        (real_folder ? listing.git_folder : listing.git_file) = true;
      } else if (name == "HEAD") {
        if (*type == EntryType::other) listing.head_file = true;
      } else if (name == "objects") {
        if (real_folder) listing.objects_folder = true;
      } else if (name == "refs") {
        if (real_folder) listing.refs_folder = true;
      }
      if (real_folder) listing.children.emplace_back(name);
    }
    ::closedir(dir);

    if (listing.git_folder) {
      // The folder is not descended into in either case, so repositories nested in this one are
      // not found. One that cannot be made canonical is neither counted nor reported.
      if (auto canonical = paths::canonicalize(folder)) {
        ++summary.repos;
        ScanEvent e;
        e.kind = ScanEvent::Kind::found;
        e.path = path_text(*canonical);
        send(std::move(e));
      }
      continue;
    }
    // A linked worktree or submodule, or a bare repository: neither reported nor entered.
    if (listing.git_file) continue;
    // All three are required, so an ordinary folder that merely contains a "refs" folder is still
    // walked.
    if (listing.head_file && listing.objects_folder && listing.refs_folder) continue;
    // The root has depth 0. A folder at depth 4 has been listed and could be reported above, but
    // its children at depth 5 are not pushed.
    if (depth >= max_scan_depth) continue;

    // The stack pops the last one pushed, so pushing backwards visits the children in listing
    // order.
    for (auto it = listing.children.rbegin(); it != listing.children.rend(); ++it) {
      const std::string& name = *it;
      if (name.starts_with('.') || name == "node_modules") continue;
      std::string child = join(folder, name);
      // The name is compared first, so that only folders called "AppData" cost a canonicalize().
      if (name == "AppData" && appdata.skips(child)) continue;
      stack.emplace_back(std::move(child), depth + 1);
    }
  }

  // Also sent after a cancel, so the last message carries the same counters as the summary.
  progress(summary);
  return summary;
}

Result<ScanSummary> scan_folder(WatchRegistry& registry, const std::string& root, const ScanSink& sink,
                                const ScanOptions& options) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  registry.register_scan(flag);
  // Unregisters on each way out, also when walk() refuses the root or the sink throws. It refers
  // to the flag above, which is declared earlier and so destroyed later.
  struct Unregister {
    WatchRegistry& registry;
    const WatchRegistry::Flag& flag;
    ~Unregister() { registry.unregister_scan(flag); }
  } unregister{registry, flag};
  return walk(root, *flag, sink, options);
}

bool cancel_scan(WatchRegistry& registry) { return registry.cancel(); }

}  // namespace vorn::library
