// The commit search's view of the graph: chunks of row ids read under the entry's
// lock one step at a time, so page requests get their turn during a long search; and
// the check at its end that the refs are still those it searched.

#include <algorithm>

#include "graph/cache.hpp"

namespace vorn::graph::cache {

namespace {

// New rows laid out per lock hold while the search waits for its chunk.
constexpr std::uint64_t rows_per_step = 4096;

bool walk_ended(const GraphState& state) { return !state.walk || state.layout.ended; }

// Lays out rows until there are `target` or the graph ends.
Status extend_to(GraphState& state, std::uint64_t target) {
  while (state.layout.row_ids.size() < target) {
    auto grew = extend(state);
    if (!grew) return std::unexpected(grew.error());
    if (!*grew) break;
  }
  return {};
}

Result<ChunkStatus> read_rows(GraphState& state, std::string_view key, bool wip, bool stashes, bool refresh,
                              std::uint64_t start, std::uint64_t end, RowChunk& chunk) {
  if (state.key.empty()) {
    if (auto snapped = snapshot(state, wip, stashes); !snapped) return std::unexpected(snapped.error());
  }
  if (state.key != key) return ChunkStatus::stale;
  if (refresh) {
    if (auto snapped = snapshot(state, state.wip, state.stashes); !snapped) return std::unexpected(snapped.error());
    if (state.key != key) return ChunkStatus::stale;
  }
  const std::uint64_t n = state.layout.row_ids.size();
  if (n < start && !walk_ended(state)) {
    if (auto grown = extend_to(state, std::min(start, n + rows_per_step)); !grown)
      return std::unexpected(grown.error());
    return ChunkStatus::pending;
  }
  if (n < end) {
    if (auto grown = extend_to(state, end); !grown) return std::unexpected(grown.error());
  }
  chunk.ids.clear();
  chunk.texts.clear();
  const auto& ids = state.layout.row_ids;
  const std::uint64_t r = ids.size();
  const std::uint64_t s = std::min(start, r);
  const std::uint64_t e = std::min(end, r);
  chunk.ids.insert(chunk.ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(s),
                   ids.begin() + static_cast<std::ptrdiff_t>(e));
  for (const auto& [row, stash_index] : state.layout.row_stash_map) {
    if (row < s || row >= e) continue;
    const auto found = std::find_if(state.stash_list.begin(), state.stash_list.end(),
                                    [&](const git::stash::StashRecord& st) { return st.index == stash_index; });
    if (found != state.stash_list.end()) chunk.texts.push_back({row - s, found->summary});
  }
  std::sort(chunk.texts.begin(), chunk.texts.end(),
            [](const RowChunk::StashText& a, const RowChunk::StashText& b) { return a.offset < b.offset; });
  return r <= end && walk_ended(state) ? ChunkStatus::complete : ChunkStatus::ready;
}

}  // namespace

Result<ChunkStatus> entry(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes,
                          bool refresh, std::uint64_t start, std::uint64_t end, RowChunk& chunk) {
  std::shared_ptr<GraphEntry> held = cache.lookup(path);
  if (!held) {
    auto inserted = cache.get_or_insert(path);
    if (!inserted) return std::unexpected(inserted.error());
    held = std::move(*inserted);
  }
  if (cache.entry_taken) cache.entry_taken(*held);
  Result<ChunkStatus> result;
  {
    auto guard = held->lock.lock();
    if (!guard) {
      cache.evict(path, held);
      return ChunkStatus::stale;
    }
    result = read_rows(held->state, key, wip, stashes, refresh, start, end, chunk);
  }
  if (!result) cache.evict(path, held);
  return result;
}

Result<ChunkStatus> entry_until_ready(GraphCache& cache, std::string_view path, std::string_view key, bool wip,
                                      bool stashes, bool refresh, std::uint64_t start, std::uint64_t end,
                                      RowChunk& chunk, const std::atomic<std::uint64_t>& generation,
                                      std::uint64_t began) {
  auto status = entry(cache, path, key, wip, stashes, refresh, start, end, chunk);
  while (status && *status == ChunkStatus::pending) {
    if (generation.load() != began) return ChunkStatus::stale;
    status = entry(cache, path, key, wip, stashes, false, start, end, chunk);
  }
  return status;
}

Result<bool> is_current(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes) {
  auto held = cache.get_or_insert(path);
  if (!held) return std::unexpected(held.error());
  if (cache.entry_taken) cache.entry_taken(**held);
  Result<bool> result;
  {
    auto guard = (*held)->lock.lock();
    if (!guard) {
      cache.evict(path, *held);
      return false;
    }
    GraphState& state = (*held)->state;
    Status built;
    if (state.key.empty()) built = snapshot(state, wip, stashes);
    if (!built) {
      result = std::unexpected(built.error());
    } else if (state.key != key) {
      result = false;
    } else if (auto rebuilt = snapshot(state, state.wip, state.stashes); !rebuilt) {
      result = std::unexpected(rebuilt.error());
    } else {
      result = state.key == key;
    }
  }
  if (!result) cache.evict(path, *held);
  return result;
}

}  // namespace vorn::graph::cache
