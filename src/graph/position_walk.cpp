/*
 * Walks a commit graph by position so that each commit comes out before its parents.
 * PositionWalk::start turns the start commits into positions sorted by time, and the first call to
 * next runs count, which gives every reachable commit 1 plus its number of children. From then on
 * next takes the newest released commit off a heap and lowers its parents' counts, releasing those
 * that drop to 1. The counts are used up on the way, so one object serves one pass.
 */
#include "graph/position_walk.hpp"

#include <algorithm>

namespace vorn::graph::walk {

namespace {

template <typename Entry>
bool emit_below(const Entry& a, const Entry& b) {
  return a.time < b.time || (a.time == b.time && a.seq > b.seq);
}

}  // namespace

std::optional<PositionWalk> PositionWalk::start(std::shared_ptr<const CommitSource::Shared> shared,
                                                const std::vector<StartRecord>& starts) {
  if (!shared || !shared->graph) return std::nullopt;
  const commit_graph::CommitGraph& graph = *shared->graph;
  PositionWalk walk;
  // The start records as walk::start orders them: among equal times the earlier
  // candidate ends nearer the end, so it comes out first.
  for (auto record = starts.rbegin(); record != starts.rend(); ++record) {
    const auto position = graph.find(record->id);
    if (!position) return std::nullopt;
    walk.starts_.push_back(Start{record->time, *position, 0});
  }
  std::stable_sort(walk.starts_.begin(), walk.starts_.end(),
                   [](const Start& a, const Start& b) { return a.time < b.time; });
  const std::uint64_t n = walk.starts_.size();
  // The last entry is taken first and gets 0. Starts A (time 5), B (9) and C (9) are reversed and
  // sorted to A, C, B with numbers 2, 1, 0, so B precedes C.
  for (std::uint64_t i = 0; i < n; ++i) walk.starts_[i].seq = n - 1 - i;
  // Released parents are numbered after all starts, so at equal times a start wins.
  walk.sequence_ = n;
  walk.shared_ = std::move(shared);
  return walk;
}

Status PositionWalk::count() {
  const commit_graph::CommitGraph& graph = *shared_->graph;
  indegree_.assign(graph.size(), 0);
  ready_.assign(graph.size(), false);
  std::vector<std::uint32_t> pending;
  for (const Start& s : starts_)
    if (indegree_[s.position] == 0) {
      indegree_[s.position] = 1;
      pending.push_back(s.position);
    }
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    auto record = graph.read(at, positions_);
    if (!record) return std::unexpected(CommandError::repo_read(record.error()));
    for (const std::uint32_t parent : positions_) {
      // A parent listed twice is counted twice, and released after both.
      if (indegree_[parent]++ == 0) {
        // First reached through this child: 1 plus one child. A start already holds 1, so it just
        // goes up and is not queued twice.
        indegree_[parent] = 2;
        pending.push_back(parent);
      }
    }
  }
  counted_ = true;
  return {};
}

Result<std::optional<git::ObjectId>> PositionWalk::next(std::vector<git::ObjectId>& parents) {
  if (!counted_)
    if (auto counted = count(); !counted) return std::unexpected(counted.error());
  const commit_graph::CommitGraph& graph = *shared_->graph;
  for (;;) {
    if (!starts_.empty()) {
      const Start s = starts_.back();
      if (emit_.empty() || s.time >= emit_.front().time) {
        starts_.pop_back();
        // A start with children still to come is dropped here; its last child releases it below.
        if (indegree_[s.position] == 1 && !ready_[s.position]) {
          ready_[s.position] = true;
          emit_.push_back(Ready{s.time, s.seq, s.position});
          std::push_heap(emit_.begin(), emit_.end(), emit_below<Ready>);
        }
        continue;
      }
    } else if (emit_.empty()) {
      return std::nullopt;
    }

    std::pop_heap(emit_.begin(), emit_.end(), emit_below<Ready>);
    const Ready c = emit_.back();
    emit_.pop_back();
    indegree_[c.position] = 0;
    auto record = graph.read(c.position, positions_);
    if (!record) return std::unexpected(CommandError::repo_read(record.error()));
    parents.clear();
    for (const std::uint32_t parent : positions_) {
      std::uint32_t& count = indegree_[parent];
      // With two children the count goes 3, 2, 1, and the parent is released at 1.
      if (count > 1 && --count == 1) {
        ready_[parent] = true;
        emit_.push_back(Ready{graph.record(parent).time, sequence_++, parent});
        std::push_heap(emit_.begin(), emit_.end(), emit_below<Ready>);
      }
      parents.push_back(graph.id_at(parent));
    }
    return graph.id_at(c.position);
  }
}

}  // namespace vorn::graph::walk
