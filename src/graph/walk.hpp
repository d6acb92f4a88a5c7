#pragma once
// The topological walk: commits newest commit time first, never a commit before any of
// its children, reading no more history than the rows asked for need. An in-degree
// walk counts children down to a generation-key limit; an emit queue releases a
// commit once all its children are out. Commits outside the commit graph share the
// unknown key, so all of them are counted before any is released; past a threshold
// that counting runs on up to 8 scoped threads.

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "graph/commit.hpp"

namespace vorn::graph::walk {

// A start commit as the graph start reads it, in candidate order.
struct StartRecord {
  std::int64_t time = 0;
  std::uint64_t key = corrected_dates::unknown_key;
  git::ObjectId id;
};

struct WalkCount {
  std::uint32_t indegree = 1;  // 1 + the children counted so far; 0 once released
  bool counted = false;        // has entered the counting queue (or was counted by the threads)
  bool ready = false;          // has entered the emit queue
};

struct EmitEntry {
  std::vector<ParentRef> parents;
  std::int64_t time = 0;
  std::uint64_t seq = 0;
  git::ObjectId id;
};

struct EmitStart {
  std::int64_t time = 0;
  std::uint64_t key = 0;
  git::ObjectId id;
  std::uint64_t seq = 0;
};

struct IdHash {
  // Object ids are uniformly spread already.
  std::size_t operator()(const git::ObjectId& id) const noexcept {
    std::size_t h;
    static_assert(sizeof h <= sizeof id.bytes);
    __builtin_memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

// Commits with the unknown key counted one by one before counting goes parallel.
inline constexpr std::uint64_t parallel_threshold = 4096;

// The counting threads for a reported processor count: at least 1, at most 8.
unsigned thread_count(unsigned reported);

struct TopoWalk {
  CommitSource source;
  unsigned threads = 1;
  bool counted = false;
  std::uint64_t limit = 0;
  std::vector<ParentRef> counting{};  // max-heap
  std::vector<std::pair<std::uint64_t, git::ObjectId>> counting_starts{};  // ascending key, taken from the end
  std::unordered_map<git::ObjectId, WalkCount, IdHash> counts{};
  std::vector<EmitEntry> emit{};  // max-heap by time, then smaller seq
  std::vector<EmitStart> emit_starts{};  // ascending time, taken from the end
  std::uint64_t sequence = 0;
  std::uint64_t max_key_pops = 0;
  std::vector<std::vector<ParentRef>> pool{};
  bool failed = false;
};

// A walk over the source from the start records (in candidate order), counting on
// `threads` threads when it goes parallel (thread_count() of the processors when 0).
TopoWalk start(CommitSource source, const std::vector<StartRecord>& starts, unsigned threads = 0);

// Visits every start commit, and every commit reachable from one, whose key is at
// least the limit, counting its parents.
Status topo_walk(TopoWalk& walk, std::uint64_t limit);

// The next commit with its parents' ids in its own order (duplicates kept) in
// `parents`; nothing at the end of the walk, which then is dropped. After a failure
// the next call ends the walk.
Result<std::optional<git::ObjectId>> next(std::optional<TopoWalk>& walk, std::vector<git::ObjectId>& parents);

}  // namespace vorn::graph::walk
