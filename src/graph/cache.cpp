/*
 * Keeps opened repositories and their graph state in a bounded map keyed by normalised path,
 * dropping the least recently used. with_entry is the way through it: it fetches or opens an
 * entry, locks it, runs the work and evicts the entry on failure. The map lock covers only map
 * changes, while each entry has its own lock for its state. Entries are shared pointers, so an
 * evicted one lives on until its last user lets go.
 */
#include "graph/cache.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/fields.hpp"
#include "git/store/objects.hpp"
#include "git/store/repo.hpp"

namespace vorn::graph {

void from_json(const nlohmann::json& value, GraphOptions& options) {
  using fields::or_throw;
  if (!value.is_object()) throw std::invalid_argument(fields::not_a("struct GraphOptions"));
  // The indices below follow the order of the names in this list.
  auto f = or_throw(fields::Record::read(value, {"wip", "stashes"}, "struct GraphOptions", fields::Form::object,
                                         fields::Punct::comma));
  options.wip = or_throw(f.boolean(0));
  options.stashes = or_throw(f.boolean(1));
}

// Repeated and trailing slashes vanish, so "//a//b/" and "/a/b" both give "/a/b". Parts such as
// ".." and symbolic links are not resolved.
std::string path_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  if (path.starts_with('/')) key += '/';
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) {
      if (!key.empty() && key.back() != '/') key += '/';
      key.append(path.substr(at, end - at));
    }
    at = end + 1;
  }
  return key;
}

GraphCache::GraphCache(Opener opener) : own_graphs(app_dirs::cache() / "commit-graphs"), opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const std::filesystem::path& path) { return git::repo::open(path); };
}

std::shared_ptr<GraphEntry> GraphCache::lookup(std::string_view path) {
  std::lock_guard guard(map_lock_);
  ++clock_;
  auto it = entries_.find(path_key(path));
  if (it == entries_.end()) return nullptr;
  it->second.last_use = clock_;
  return it->second.entry;
}

// Unlike lookup, this leaves last_use alone, so peeking does not protect an entry from being
// dropped.
std::shared_ptr<GraphEntry> GraphCache::peek(std::string_view path) {
  std::lock_guard guard(map_lock_);
  auto it = entries_.find(path_key(path));
  return it == entries_.end() ? nullptr : it->second.entry;
}

Result<std::shared_ptr<GraphEntry>> GraphCache::get_or_insert(std::string_view path) {
  if (auto hit = lookup(path)) return hit;
  // Opening happens without the map lock, so a slow repository does not block other paths, but two
  // threads may open the same one.
  auto repo = opener_(std::filesystem::path(path));
  if (!repo) return std::unexpected(repo.error());
  auto fresh = std::make_shared<GraphEntry>();
  GraphState& state = fresh->state;
  const auto folders = git::repo::folders(**repo);
  state.repo = std::move(*repo);
  state.path = std::filesystem::path(path);
  state.git_dir = folders.git_dir;
  state.common_dir = folders.common_dir;
  if (auto shadow = commit_graph::shadow_folder(own_graphs, git::objects::folder(*state.repo)); !shadow.empty())
    state.own_graph = shadow / "objects";
  state.opener = opener_;

  std::vector<std::shared_ptr<GraphEntry>> dropped;
  std::shared_ptr<GraphEntry> result;
  {
    std::lock_guard guard(map_lock_);
    ++clock_;
    // If another thread inserted the path first, its entry is kept and returned, and the one
    // opened here is discarded.
    auto [it, inserted] = entries_.try_emplace(path_key(path), Slot{fresh, clock_});
    it->second.last_use = clock_;
    result = it->second.entry;
    // The entry just used carries the newest clock value, so older ones are dropped before it.
    while (entries_.size() > capacity) {
      auto oldest = entries_.begin();
      for (auto slot = entries_.begin(); slot != entries_.end(); ++slot)
        if (slot->second.last_use < oldest->second.last_use) oldest = slot;
      dropped.push_back(std::move(oldest->second.entry));
      entries_.erase(oldest);
    }
  }
  // A large graph is freed here, outside the map lock (unless another user holds it).
  dropped.clear();
  fresh.reset();
  return result;
}

// Comparing the entry protects a replacement that another thread has inserted since. The removed
// pointer is declared before the guard, so it is released after the map is unlocked.
void GraphCache::evict(std::string_view path, const std::shared_ptr<GraphEntry>& entry) {
  std::shared_ptr<GraphEntry> removed;
  {
    std::lock_guard guard(map_lock_);
    auto it = entries_.find(path_key(path));
    if (it == entries_.end() || it->second.entry != entry) return;
    removed = std::move(it->second.entry);
    entries_.erase(it);
  }
}

std::size_t GraphCache::size() {
  std::lock_guard guard(map_lock_);
  return entries_.size();
}

// True only for the first call with a given path; a lock that cannot be taken counts as already
// seen.
bool GraphCache::first_upkeep(std::string_view path) {
  auto guard = seen_lock_.lock();
  if (!guard) return false;
  return seen_.insert(path_key(path)).second;
}

// Counters are kept apart from the entries, so evicting a graph does not reset its count.
std::shared_ptr<std::atomic<std::uint64_t>> GraphCache::search_generation(std::string_view path) {
  std::lock_guard guard(generations_lock_);
  auto& counter = generations_[path_key(path)];
  if (!counter) counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  return counter;
}

Status with_entry(GraphCache& cache, std::string_view path, const std::function<Status(GraphState&)>& work) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto entry = cache.get_or_insert(path);
    if (!entry) return std::unexpected(entry.error());
    if (cache.entry_taken) cache.entry_taken(**entry);
    Status result;
    {
      auto guard = (*entry)->lock.lock();
      // An entry whose lock is refused is replaced by a freshly opened one, once; a second refusal
      // ends in the error below.
      if (!guard) {
        cache.evict(path, *entry);
        continue;
      }
      result = work((*entry)->state);
    }
    // Failed work may leave the state half changed, so the next caller opens a new entry. The work
    // itself is not retried.
    if (!result) cache.evict(path, *entry);
    return result;
  }
  return std::unexpected(CommandError::repo_read("graph cache entry kept failing"));
}

}  // namespace vorn::graph
