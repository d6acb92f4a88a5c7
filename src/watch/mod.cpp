/*
 * Keeps the registry of watched repositories, one entry per normalized path, each with a file
 * watcher, a channel and a debounce thread. Reports go from the watcher's callback through
 * forward_event into the channel, where the thread's run picks them up and calls the given emit.
 * The registry lock guards the map; entries are taken out under it but stopped after its release,
 * because stopping joins a thread.
 */
#include "watch/mod.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "base/threads.hpp"
#include "git/store/repo.hpp"
#include "git/store/watch_queries.hpp"
#include "base/logging.hpp"
#include "watch/debounce.hpp"

namespace vorn::watch {

namespace {

namespace fs = std::filesystem;

CommandError could_not_watch() { return CommandError::io("could not watch the repository"); }

// Said once per run: every repository watched after that meets the same limit.
void note_watch_limit(std::atomic<bool>& said, std::error_code ec) {
  // The code is tested before the flag is set, so another error does not use up the single
  // warning.
  if (ec.value() != ENOSPC || said.exchange(true)) return;
  logging::warn(logging::modules::watch,
                "could not watch every folder: the system's limit of file watches (fs.inotify.max_user_watches) is "
                "reached");
}

}  // namespace

void emit_repo_changed(const EmitEvent& emit, const RepoChanged& change) {
  // A missing callback and a refused event are treated alike: logged and not sent again.
  if (!emit || !emit("repo-changed", repo_changed_json(change)))
    logging::warn(logging::modules::watch, "could not emit repo-changed");
}

void forward_event(const Channel::Sender& sender, platform::FsResult result) {
  WatchMessage message;
  // The error code is not passed on; the debounce thread answers an error by reporting all classes
  // as changed.
  if (result) message.report = std::move(*result);
  else message.type = WatchMessage::Type::error;
  sender.send(std::move(message));
}

// Makes spellings of one path share a key without touching the disk: "C:\Work\.\repo\" becomes
// "c:/Work/repo". Only the drive letter changes case, ".." stays, and links are not resolved.
std::string registry_key(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  const bool rooted = !path.empty() && separator(path[0]);
  std::string key;
  std::string part;
  auto flush = [&] {
    if (part.empty() || part == ".") return part.clear();
    if (!key.empty() || rooted) key.push_back('/');
    for (char c : part) key.push_back(c);
    part.clear();
  };
  for (char c : path) {
    if (separator(c)) flush();
    else part.push_back(c);
  }
  flush();
  // A drive letter ("C:") in either case names one drive.
  if (!rooted && key.size() >= 2 && key[1] == ':' && (key.size() == 2 || key[2] == '/'))
    key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
  // A path of separators alone, such as "//", has no parts and would otherwise share the empty key
  // with "" and ".".
  if (key.empty() && rooted) key.push_back('/');
  return key;
}

Watchers::Watchers(std::shared_ptr<Clock> clock, std::size_t watch_limit)
    : clock_(std::move(clock)), watch_limit_(watch_limit) {}

Watchers::~Watchers() { unwatch_all(); }

Result<Watchers::Guard> Watchers::lock() {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(CommandError::io("watcher registry is unavailable"));
  return std::move(*guard);
}

Result<Watchers::Guard> lock_registry(Watchers& watchers) { return watchers.lock(); }

Status Watchers::watch(const std::string& path, std::function<void(const RepoChanged&)> emit) {
  // Capturing by reference is enough, since the other overload calls it before returning.
  return watch(path, [&path] { return git::repo::open(path); }, std::move(emit));
}

Status Watchers::watch(const std::string& path, const git::repo::OpenLater& open, std::function<void(const RepoChanged&)> emit) {
  // Held to the end, so two callers cannot both find the key absent and set up the same repository
  // twice.
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  const std::string key = registry_key(path);
  // Already watched counts as success; the first caller's emit stays in use and the new one is
  // dropped.
  if (entries_.contains(key)) return {};

  auto repository = open();
  if (!repository) return std::unexpected(repository.error());
  auto root = paths::canonicalize(path);
  if (!root) return std::unexpected(root.error());
  auto git_folder = paths::canonicalize(git::watch_queries::git_folder(*repository));
  if (!git_folder) return std::unexpected(git_folder.error());
  auto common_folder = paths::canonicalize(git::watch_queries::common_folder(*repository));
  if (!common_folder) return std::unexpected(common_folder.error());
  auto in_root = relative_under(*git_folder, *root);

  auto channel = std::make_shared<Channel>();
  // Created before the thread starts, and later kept in the entry, so the thread does not find a
  // channel without senders.
  Channel::Sender sender(channel);
  auto watcher = platform::FsWatcher::create(
      [forward = sender, said = &limit_said_](platform::FsResult result) {
        if (!result) note_watch_limit(*said, result.error());
        forward_event(forward, std::move(result));
      },
      watch_limit_);
  if (!watcher) return std::unexpected(could_not_watch());
  // Watching begins before the thread reads the index and the rules, so changes made in between
  // wait in the channel instead of being missed.
  if (auto ec = (*watcher)->watch_recursive(*root)) {
    note_watch_limit(limit_said_, ec);
    return std::unexpected(could_not_watch());
  }
  // A common folder inside the root is already covered by the recursive watch above. It lies
  // elsewhere for a linked work tree, for example.
  if (!relative_under(*common_folder, *root)) {
    if (auto ec = (*watcher)->watch_recursive(*common_folder)) {
      note_watch_limit(limit_said_, ec);
      return std::unexpected(could_not_watch());
    }
  }

  // A git folder outside the root falls back to ".git", so the link file of that name in a linked
  // work tree is classed as nothing. An empty relative path is replaced too, since it would match
  // every path under the root.
  WatchContext context{
      .repository = std::move(*repository),
      .receiver = channel,
      .root = *root,
      .git_folder = *git_folder,
      .common_folder = *common_folder,
      .git_folder_in_root = in_root && !in_root->empty() ? *in_root : fs::path(".git"),
      .exclude_file = *common_folder / "info" / "exclude",
      .payload_path = path,
      .emit = std::move(emit),
      .clock = clock_,
  };
  WatchEntry entry{.watcher = std::move(*watcher), .sender = std::move(sender), .channel = channel, .thread = {}};
  try {
    entry.thread = threads::spawn("vorn-watch", [context = std::move(context)]() mutable { run(std::move(context)); });
  } catch (const std::system_error& e) {
    return std::unexpected(CommandError::from_error_code(e.code()));
  }
  // Registered last: each earlier failure returns with the map unchanged, and the same path can be
  // tried again.
  entries_.emplace(key, std::move(entry));
  return {};
}

void Watchers::stop(WatchEntry entry) {
  entry.watcher.reset();
  // Needed before the join: the entry's own sender still counts, so the thread would not see the
  // channel as closed. Messages queued earlier are taken first.
  entry.sender.send(WatchMessage{.type = WatchMessage::Type::stop, .report = {}});
  if (entry.thread.joinable()) entry.thread.join();
}

Status Watchers::unwatch(const std::string& path) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
  // Carries the entry out of the locked block, so other callers need not wait while its thread
  // ends.
  std::optional<WatchEntry> removed;
  {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    if (auto it = entries_.find(registry_key(path)); it != entries_.end()) {
      removed = std::move(it->second);
      entries_.erase(it);
    }
  }
  // A path that was not watched is no error.
  if (removed) stop(std::move(*removed));
  return {};
}

void Watchers::unwatch_all() {
  std::map<std::string, WatchEntry> all;
  {
    // At the end of the run the threads are stopped even when the registry is in doubt.
    auto lock = mutex_.lock_unchecked();
    // The swap leaves an empty map, so a second call, such as the destructor's after an explicit
    // one, has nothing to stop.
    all.swap(entries_);
  }
  for (auto& [key, entry] : all) stop(std::move(entry));
}

std::size_t Watchers::size() {
  auto lock = mutex_.lock_unchecked();
  return entries_.size();
}

bool Watchers::inject(std::string_view path, std::string records) {
  auto lock = mutex_.lock_unchecked();
  auto it = entries_.find(registry_key(path));
  if (it == entries_.end()) return false;
  it->second.watcher->inject(std::move(records));
  return true;
}

// Returns once the thread has handled what was queued, which does not mean its event is out: a
// burst may still be waiting for its deadline. The registry stays locked meanwhile, so the entry
// cannot be removed.
bool Watchers::settle(std::string_view path) {
  auto lock = mutex_.lock_unchecked();
  auto it = entries_.find(registry_key(path));
  if (it == entries_.end()) return false;
  // Comes before the channel wait, which covers only messages that have already reached the queue.
  it->second.watcher->sync();
  it->second.channel->wait_idle();
  return true;
}

}  // namespace vorn::watch
