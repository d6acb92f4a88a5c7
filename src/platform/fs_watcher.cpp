/*
 * Turns inotify records into reports for a handler. One thread polls the inotify descriptor and an
 * eventfd; other threads queue work under the mutex and write to the eventfd to wake it. Records
 * pass from drain() to decode(), which updates the maps between watch number and path under the
 * mutex, then calls the handler without it. The functions that add and forget folders take no lock
 * themselves and rely on their caller holding it.
 */
#include "platform/fs_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "base/io.hpp"
#include "base/threads.hpp"

namespace vorn::platform {

namespace {

// IN_ONLYDIR refuses a path that is no longer a folder, IN_DONT_FOLLOW keeps links out of the
// walk, and IN_EXCL_UNLINK silences files that were deleted while still open.
constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool is_folder_entry(const std::string& parent, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // Some file systems leave the type unknown, and only then is the extra call paid. It is lstat,
  // so a link to a folder does not count as one.
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st{};
  return ::lstat((parent + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that went away, or turned into something else, between its report and
// our look at it: nothing to watch there, and no failure.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP; }

FsReport single(FsReport::Kind kind, FsReport::Item item, std::string path) {
  FsReport report;
  report.kind = kind;
  report.item = item;
  report.paths.emplace_back(std::move(path));
  return report;
}

}  // namespace

// Work handed to the reading thread: raw records to decode, or a promise to keep
// once everything read before it has been handled.
struct FsWatcher::Pending {
  std::string records;
  std::promise<void> done;
  bool is_sync = false;
};

std::expected<std::unique_ptr<FsWatcher>, std::error_code> FsWatcher::create(FsHandler handler,
                                                                            std::size_t watch_limit) {
  io::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(io::last_error());
  io::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return std::unexpected(io::last_error());
  std::unique_ptr<FsWatcher> watcher(new FsWatcher(std::move(inotify), std::move(wake), std::move(handler), watch_limit));
  try {
    // Started last, because run() uses the members at once. If the start throws, thread_ is not
    // joinable and the destructor skips the join.
    watcher->thread_ = threads::spawn("fs-watcher", [w = watcher.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return watcher;
}

FsWatcher::FsWatcher(io::UniqueFd inotify, io::UniqueFd wake, FsHandler handler, std::size_t watch_limit)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)), watch_limit_(watch_limit) {}

FsWatcher::~FsWatcher() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake-up is written, so the thread finds it when it wakes. The handler is let
    // go only after the join, since the thread may be inside it until then.
    stopping_ = true;
  }
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  handler_ = nullptr;
}

std::size_t FsWatcher::watched() const {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

std::error_code FsWatcher::watch_recursive(const std::filesystem::path& root) {
  std::lock_guard lock(mutex_);
  if (auto ec = add_tree(root.string(), nullptr)) return ec;
  // A root whose walk failed is not listed, so an overflow does not walk it again.
  roots_.push_back(root.string());
  return {};
}

// Watches first and lists afterwards, so a folder made in between is seen either
// way (a second watch on one folder is the same watch). With `found`, the entries
// met below the root are collected: they appeared before their folder was watched.
std::error_code FsWatcher::add_tree(const std::string& root, std::vector<std::string>* found) {
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    int wd = -1;
    // Watching a known folder again takes no new watch, so it passes even at the limit: with a
    // limit of 2 and two folders watched, a third gets ENOSPC while the first two can still be
    // walked.
    if (folders_.size() < watch_limit_ || by_path_.contains(folder))
      wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), watch_mask);
    else
      errno = ENOSPC;
    if (wd < 0) {
      int error = errno;
      // Only folders below the root may vanish quietly; a missing root is an error for the caller.
      if (folder != root && vanished(error)) continue;
      return {error, std::system_category()};
    }
    // A folder deleted and made again under the same path gets a new watch number. The old
    // number's entry goes, or watched() would count the path twice.
    if (auto old = by_path_.find(folder); old != by_path_.end() && old->second != wd) folders_.erase(old->second);
    folders_[wd] = folder;
    by_path_[folder] = wd;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be listed stays watched, and the walk goes on with the others.
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string child = folder + "/" + entry->d_name;
      if (found) found->push_back(child);
      if (is_folder_entry(folder, entry)) stack.push_back(std::move(child));
    }
    ::closedir(dir);
  }
  return {};
}

void FsWatcher::forget_tree(const std::string& folder) {
  auto it = by_path_.lower_bound(folder);
  while (it != by_path_.end() &&
         (it->first == folder || (it->first.starts_with(folder) && it->first[folder.size()] == '/'))) {
    ::inotify_rm_watch(inotify_.get(), it->second);
    folders_.erase(it->second);
    it = by_path_.erase(it);
  }
}

void FsWatcher::forget(int wd) {
  auto it = folders_.find(wd);
  // An unknown number is normal here: IN_IGNORED also follows the removals made by forget_tree(),
  // which has already erased the entry.
  if (it == folders_.end()) return;
  // The path may belong to a newer watch by now, whose entry must stay.
  if (auto p = by_path_.find(it->second); p != by_path_.end() && p->second == wd) by_path_.erase(p);
  folders_.erase(it);
}

void FsWatcher::inject(std::string records) {
  auto item = std::make_unique<Pending>();
  item->records = std::move(records);
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(item));
  }
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void FsWatcher::sync() {
  auto item = std::make_unique<Pending>();
  item->is_sync = true;
  // The future is taken before the item moves into the list, where the reading thread may finish
  // and free it.
  auto done = item->done.get_future();
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(item));
  }
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  // Must not be reached from the handler: the thread that keeps the promise would be waiting for
  // itself.
  done.wait();
}

void FsWatcher::run() {
  for (;;) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) {
      // One read resets the counter, however many writes it sums up. Two calls before the wake-up
      // leave 2, and no second wake-up follows, so the whole list is taken at once.
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
      std::vector<std::unique_ptr<Pending>> work;
      {
        std::lock_guard lock(mutex_);
        // Leaves the list unswapped, so the code after the loop still finds the waiting sync()
        // calls.
        if (stopping_) break;
        work.swap(pending_);
      }
      // What the kernel queued before the work was handed over comes first.
      drain();
      for (auto& item : work) {
        if (item->is_sync) item->done.set_value();
        else decode(item->records.data(), item->records.size());
      }
      continue;
    }
    if (fds[0].revents) drain();
  }
  std::lock_guard lock(mutex_);
  // Releases callers of sync() at shutdown; injected records still queued are dropped undecoded.
  for (auto& item : pending_)
    if (item->is_sync) item->done.set_value();
  pending_.clear();
}

void FsWatcher::drain() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor does not block, so an empty queue ends the loop with EAGAIN.
    if (n <= 0) return;
    decode(buffer, std::size_t(n));
  }
}

void FsWatcher::decode(const char* data, std::size_t size) {
  using Kind = FsReport::Kind;
  using Item = FsReport::Item;
  std::size_t at = 0;
  while (at + sizeof(inotify_event) <= size) {
    inotify_event event;
    // Copied out because injected records may lie at any alignment.
    std::memcpy(&event, data + at, sizeof event);
    std::string name;
    // The kernel pads names with zero bytes: "ab" may come with a length of 16 and must yield two
    // characters. A length that runs past the data leaves the name empty and ends the loop.
    if (event.len > 0 && at + sizeof event + event.len <= size)
      name.assign(data + at + sizeof event, ::strnlen(data + at + sizeof event, event.len));
    at += sizeof event + event.len;

    // Collected under the lock and delivered after it, in this order.
    std::vector<FsResult> out;
    {
      std::lock_guard lock(mutex_);
      // This record belongs to no folder, so it adds nothing further below.
      if (event.mask & IN_Q_OVERFLOW) {
        // Creates were lost with the rest: the folders they made are not watched yet.
        for (const auto& root : roots_)
          if (auto ec = add_tree(root, nullptr); ec && !vanished(ec.value())) out.emplace_back(std::unexpected(ec));
        FsReport report;
        report.kind = Kind::other;
        report.rescan = true;
        out.emplace_back(std::move(report));
      }
      auto folder = folders_.find(event.wd);
      std::string path = folder == folders_.end() ? std::string() : folder->second + "/" + name;
      const bool is_folder = event.mask & IN_ISDIR;
      const Item item = is_folder ? Item::folder : Item::file;
      // Tested before the empty name, since this record carries none and its entry would otherwise
      // stay in the maps.
      if (event.mask & IN_IGNORED) {
        forget(event.wd);
      } else if (folder == folders_.end() || name.empty()) {
        // Not a folder we know, or the folder's own event: its parent reports it.
      } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        // A rename inside the trees arrives as two records, a remove of the old path and a create
        // of the new one.
        out.emplace_back(single(Kind::create, item, path));
        if (is_folder) {
          std::vector<std::string> found;
          if (auto ec = add_tree(path, &found); ec && !vanished(ec.value())) out.emplace_back(std::unexpected(ec));
          // An entry made just after its folder was watched can be reported twice, once from the
          // walk and once from its own record.
          for (auto& p : found) out.emplace_back(single(Kind::create, Item::unknown, std::move(p)));
        }
      } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        if (is_folder) forget_tree(path);
        out.emplace_back(single(Kind::remove, item, path));
      } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
        out.emplace_back(single(Kind::modify, Item::unknown, path));
      }
    }
    // The handler runs without the lock: it may take its time.
    for (auto& result : out) handler_(std::move(result));
  }
}

}  // namespace vorn::platform
