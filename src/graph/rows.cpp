// The commit search's view of the graph: chunks of row ids read under the entry's
// lock one step at a time, so page requests get their turn during a long search; the
// rows in order from a walk of the search's own while the graph is not laid out to its
// end, so that a first search lays out no lanes; and the check at its end that the refs
// are still those it searched.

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

// Whether the entry has the key, after its refs are read again with `refresh`.
Result<bool> has_key(GraphState& state, std::string_view key, bool wip, bool stashes, bool refresh) {
  if (state.key.empty()) {
    if (auto snapped = snapshot(state, wip, stashes); !snapped) return std::unexpected(snapped.error());
  }
  if (state.key != key) return false;
  if (refresh) {
    if (auto snapped = snapshot(state, state.wip, state.stashes); !snapped) return std::unexpected(snapped.error());
    if (state.key != key) return false;
  }
  return true;
}

Result<ChunkStatus> read_rows(GraphState& state, std::string_view key, bool wip, bool stashes, bool refresh,
                              std::uint64_t start, std::uint64_t end, RowChunk& chunk) {
  auto current = has_key(state, key, wip, stashes, refresh);
  if (!current) return std::unexpected(current.error());
  if (!*current) return ChunkStatus::stale;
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

// The work under the path's entry lock; a broken entry is `stale`, a failure evicts it.
Result<ChunkStatus> under_entry(GraphCache& cache, std::string_view path,
                                const std::function<Result<ChunkStatus>(GraphState&)>& work) {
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
    result = work(held->state);
  }
  if (!result) cache.evict(path, held);
  return result;
}

}  // namespace

Result<ChunkStatus> entry(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes,
                          bool refresh, std::uint64_t start, std::uint64_t end, RowChunk& chunk) {
  return under_entry(cache, path, [&](GraphState& state) {
    return read_rows(state, key, wip, stashes, refresh, start, end, chunk);
  });
}

Result<ChunkStatus> check(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes,
                          bool refresh) {
  return under_entry(cache, path, [&](GraphState& state) -> Result<ChunkStatus> {
    auto current = has_key(state, key, wip, stashes, refresh);
    if (!current) return std::unexpected(current.error());
    return *current ? ChunkStatus::ready : ChunkStatus::stale;
  });
}

void keep_order(GraphCache& cache, std::string_view path, std::string_view key,
                std::shared_ptr<const RowOrder> order) {
  (void)under_entry(cache, path, [&](GraphState& state) -> Result<ChunkStatus> {
    if (state.key == key && state.walk && !state.layout.ended) state.order = std::move(order);
    return ChunkStatus::ready;
  });
}

Result<std::optional<OrderReader>> OrderReader::open(GraphState& state) {
  if (walk_ended(state)) return std::nullopt;
  OrderReader reader;
  if (state.order) {
    reader.order_ = state.order;
    return reader;
  }
  // Over the commit graph alone when it holds every start commit: in arrays, without
  // reading an object or counting in a map.
  reader.positions_ = walk::PositionWalk::start(state.walk->source.shared, state.starts);
  if (!reader.positions_) {
    auto source = state.walk->source.copy();
    if (!source) return std::unexpected(source.error());
    reader.walk_ = walk::start(std::move(*source), state.starts);
  }
  reader.growing_ = std::make_shared<RowOrder>();
  reader.order_ = reader.growing_;
  // Room for every row at once, so that the list is never copied to grow.
  if (state.graph_commit_count)
    reader.growing_->ids.reserve(std::uint64_t(*state.graph_commit_count) + state.stash_row_count + 1);
  if (state.wip) reader.growing_->ids.emplace_back();
  if (state.stashes) {
    reader.stash_list_ = state.stash_list;
    reader.stash_map_ = state.layout.stash_map;
  }
  return reader;
}

Result<ChunkStatus> OrderReader::read(std::uint64_t start, std::uint64_t end, RowChunk& chunk) {
  while ((positions_ || walk_) && growing_->ids.size() < end) {
    auto next = positions_ ? positions_->next(parents_) : walk::next(walk_, parents_);
    if (!next) return std::unexpected(next.error());
    if (!*next) {
      positions_.reset();
      walk_.reset();
      break;
    }
    const git::ObjectId commit = **next;
    // A row for each stash made on the commit, above it, as the layout places them.
    if (auto made_here = stash_map_.find(commit); made_here != stash_map_.end()) {
      for (const std::uint32_t index : made_here->second) {
        const git::stash::StashRecord* stash = layout::find_stash(stash_list_, index);
        if (!stash) continue;
        growing_->stashes.push_back({growing_->ids.size(), stash->summary});
        growing_->ids.push_back(stash->id);
      }
    }
    growing_->ids.push_back(commit);
  }
  const RowOrder& order = *order_;
  chunk.ids.clear();
  chunk.texts.clear();
  const std::uint64_t r = order.ids.size();
  const std::uint64_t s = std::min(start, r);
  const std::uint64_t e = std::min(end, r);
  chunk.ids.assign(order.ids.begin() + static_cast<std::ptrdiff_t>(s), order.ids.begin() + static_cast<std::ptrdiff_t>(e));
  auto stash = std::lower_bound(order.stashes.begin(), order.stashes.end(), s,
                                [](const RowOrder::StashRow& row, std::uint64_t at) { return row.row < at; });
  for (; stash != order.stashes.end() && stash->row < e; ++stash) chunk.texts.push_back({stash->row - s, stash->text});
  return r <= end && !positions_ && !walk_ ? ChunkStatus::complete : ChunkStatus::ready;
}

std::shared_ptr<const RowOrder> OrderReader::complete() const {
  if (positions_ || walk_) return nullptr;
  return order_;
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
