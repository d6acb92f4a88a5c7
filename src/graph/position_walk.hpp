#pragma once
// The topological walk's order over a commit graph alone, for a reader that takes
// every commit: the children are counted all at once, in arrays by graph position,
// instead of down to generation limits in a map. The order is the walk's own (newest
// commit time first among the released commits, then the one released first). Only
// when every start commit is in the graph, whose commits' parents all are too.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "graph/commit.hpp"
#include "graph/walk.hpp"

namespace vorn::graph::walk {

class PositionWalk {
 public:
  // None when the source has no graph or a start commit is not in it.
  static std::optional<PositionWalk> start(std::shared_ptr<const CommitSource::Shared> shared,
                                           const std::vector<StartRecord>& starts);

  // As walk::next: the next commit with its parents' ids in its own order, none at the
  // end; `repoRead` when the graph cannot be read.
  Result<std::optional<git::ObjectId>> next(std::vector<git::ObjectId>& parents);

 private:
  struct Ready {
    std::int64_t time = 0;
    std::uint64_t seq = 0;
    std::uint32_t position = 0;
  };
  struct Start {
    std::int64_t time = 0;
    std::uint32_t position = 0;
    std::uint64_t seq = 0;
  };

  Status count();

  std::shared_ptr<const CommitSource::Shared> shared_;
  // 1 + the children counted, 0 for a commit not reached or once released.
  std::vector<std::uint32_t> indegree_;
  std::vector<bool> ready_;
  std::vector<Start> starts_;  // ascending time, taken from the end
  std::vector<Ready> emit_;    // max-heap by time, then smaller seq
  std::uint64_t sequence_ = 0;
  bool counted_ = false;
  std::vector<std::uint32_t> positions_;
};

}  // namespace vorn::graph::walk
