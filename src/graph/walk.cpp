/*
 * Releases commits newest first, each one only after its counted children. start() sorts the start
 * records into two lists, and next() drives release_next, which calls topo_walk to count children
 * down to a commit's key before trusting that commit's count, then queues it through make_ready.
 * Counts, both heaps and spare parent lists live in the TopoWalk, which has no lock. The threads
 * of count_parallel only read it, and their results are merged after they are joined.
 */
#include "graph/walk.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/threads.hpp"

namespace vorn::graph::walk {

namespace {

using corrected_dates::unknown_key;

// Emit queue order: the larger time on top, then the smaller sequence number.
bool emit_below(const EmitEntry& a, const EmitEntry& b) {
  // With equal times, sequence 0 comes out before sequence 3.
  return a.time < b.time || (a.time == b.time && a.seq > b.seq);
}

// Lists in the pool were emptied by give_list but keep their capacity, which saves an allocation
// for each commit read.
std::vector<ParentRef> take_list(TopoWalk& walk) {
  if (walk.pool.empty()) return {};
  std::vector<ParentRef> list = std::move(walk.pool.back());
  walk.pool.pop_back();
  return list;
}

void give_list(TopoWalk& walk, std::vector<ParentRef>&& list) {
  list.clear();
  walk.pool.push_back(std::move(list));
}

// The heap uses ParentRef's own order, and the loops in topo_walk and count_parallel rely on it to
// keep the greatest key in front.
void push_counting(TopoWalk& walk, const ParentRef& ref) {
  walk.counting.push_back(ref);
  std::push_heap(walk.counting.begin(), walk.counting.end());
}

// One parent of a counted commit: one more child seen, and into the counting queue
// the first time.
void count_parent(TopoWalk& walk, const ParentRef& parent) {
  // A new entry starts at 2, the base of 1 plus this child. A parent listed twice goes to 3, and
  // release_next takes off one for each listing, so the two stay in step.
  auto [it, inserted] = walk.counts.try_emplace(parent.id, WalkCount{2, false, false});
  if (!inserted) ++it->second.indegree;
  if (!it->second.counted) {
    it->second.counted = true;
    push_counting(walk, parent);
  }
}

// What the counting threads share under one lock, and the counter they sleep on.
struct CountShared {
  // Guards work, seen, busy and abort while the threads run.
  std::mutex lock;
  std::vector<git::ObjectId> work;
  // Ids that were ever put on the work list, so that two threads finding the same parent queue it
  // once.
  std::unordered_set<git::ObjectId, IdHash> seen;
  // Threads holding a batch; while it is above 0, an empty work list may still fill up.
  unsigned busy = 0;
  bool abort = false;
  std::atomic<std::uint32_t> wake{0};

  // The number changes before the notify, so a thread about to sleep on the old number returns at
  // once instead of missing the wake-up.
  void wake_all() {
    wake.fetch_add(1);
    wake.notify_all();
  }
};

// Each thread writes its own result without the lock; count_parallel reads them after the join.
struct CountResult {
  std::vector<std::pair<git::ObjectId, std::vector<ParentRef>>> read;
  std::optional<CommandError> error;
  bool panicked = false;
};

// The body of one counting thread: takes batches of ids from the shared work list,
// reads them, and hands back the parents outside the commit graph that nobody has
// counted yet.
void count_worker(CountShared& shared, const TopoWalk& walk, CommitSource& source, unsigned threads,
                  CountResult& result) {
  std::vector<git::ObjectId> discovered;
  std::vector<git::ObjectId> batch;
  bool had_batch = false;
  for (;;) {
    std::unique_lock guard(shared.lock);
    // Giving up the busy mark and publishing the finds happen under one hold of the lock.
    // Otherwise another thread could see no work and nobody busy, and leave too early.
    if (had_batch) {
      --shared.busy;
      for (const auto& id : discovered)
        if (shared.seen.insert(id).second) shared.work.push_back(id);
      discovered.clear();
    }
    if (shared.abort) return;
    while (shared.work.empty()) {
      // No work and nobody who could add some: counting is over, and the sleepers are woken to
      // find that out too.
      if (shared.busy == 0) {
        shared.wake_all();
        return;
      }
      // Read while the lock is held, so that a wake-up between the unlock and the wait is noticed.
      const std::uint32_t seen_wake = shared.wake.load();
      guard.unlock();
      shared.wake.wait(seen_wake);
      guard.lock();
      if (shared.abort) return;
    }
    const std::size_t length = shared.work.size();
    // A share of the list rounded up, at most 64: with 4 threads, 10 ids give 3 and 1000 give 64.
    // It is at least 1, as the list is not empty here.
    const std::size_t take = std::min<std::size_t>((length + threads - 1) / threads, 64);
    batch.assign(shared.work.end() - std::ptrdiff_t(take), shared.work.end());
    shared.work.resize(length - take);
    ++shared.busy;
    if (!shared.work.empty()) shared.wake_all();
    guard.unlock();
    had_batch = true;

    for (const auto& id : batch) {
      std::vector<ParentRef> parents;
      auto stamp = corrected_dates::compute(source, id, std::nullopt, parents);
      if (!stamp) {
        // The busy mark stays set on this path; the other threads leave through the abort flag,
        // not through the count.
        result.error = stamp.error();
        std::lock_guard failing(shared.lock);
        shared.abort = true;
        shared.wake_all();
        return;
      }
      for (const ParentRef& parent : parents) {
        if (parent.key != unknown_key) continue;
        // Reading the map without a lock works because nothing changes it until the threads are
        // joined. A parent skipped here still gets this child added in the merge.
        auto it = walk.counts.find(parent.id);
        if (it == walk.counts.end() || !it->second.counted) discovered.push_back(parent.id);
      }
      result.read.emplace_back(id, std::move(parents));
    }
  }
}

// Counts every commit with the unknown key at the top of the counting queue, and all
// such commits below them, on the walk's threads.
Status count_parallel(TopoWalk& walk) {
  CountShared shared;
  while (!walk.counting.empty() && walk.counting.front().key == unknown_key) {
    std::pop_heap(walk.counting.begin(), walk.counting.end());
    shared.work.push_back(walk.counting.back().id);
    shared.seen.insert(walk.counting.back().id);
    walk.counting.pop_back();
  }
  // The work list is taken from its end; keep the popping order at the front.
  std::reverse(shared.work.begin(), shared.work.end());

  // The batch size divides by this number, so it must not be 0.
  const unsigned thread_total = std::max(1u, walk.threads);
  // Each thread reads through its own copy. The copies are made before a thread starts, so a
  // failure here leaves none to join.
  std::vector<CommitSource> sources;
  for (unsigned i = 0; i < thread_total; ++i) {
    auto copy = walk.source.copy();
    if (!copy) return std::unexpected(copy.error());
    sources.push_back(std::move(*copy));
  }
  std::vector<CountResult> results(thread_total);
  // An exception leaving a thread would end the process, so it becomes a flag. Unwinding has
  // released the worker's lock by the time it is taken again here.
  const auto body = [&](unsigned i) {
    try {
      count_worker(shared, walk, sources[i], thread_total, results[i]);
    } catch (...) {
      results[i].panicked = true;
      std::lock_guard failing(shared.lock);
      shared.abort = true;
      shared.wake_all();
    }
  };
  std::vector<std::thread> running;
  for (unsigned i = 0; i < thread_total; ++i) {
    try {
      running.push_back(threads::spawn("graph-count", [&body, i] { body(i); }));
    } catch (const std::system_error&) {
      break;  // counting goes on with the threads that started
    }
  }
  // If no thread could be started, the calling thread does the counting.
  if (running.empty()) body(0);
  for (auto& thread : running) thread.join();

  for (const CountResult& result : results) {
    if (result.panicked) return std::unexpected(CommandError::repo_read("topo walk counting thread panicked"));
    if (result.error) return std::unexpected(*result.error);
  }
  // Every commit read must be marked before the next loop counts parents. Otherwise count_parent
  // would queue one that was already read, and its parents would be counted twice.
  for (const CountResult& result : results)
    for (const auto& [id, parents] : result.read) {
      auto [it, inserted] = walk.counts.try_emplace(id, WalkCount{1, true, false});
      it->second.counted = true;
    }
  for (CountResult& result : results)
    for (auto& [id, parents] : result.read)
      for (const ParentRef& parent : parents) count_parent(walk, parent);
  return {};
}

}  // namespace

unsigned thread_count(unsigned reported) { return std::clamp(reported, 1u, 8u); }

TopoWalk start(CommitSource source, const std::vector<StartRecord>& starts, unsigned threads) {
  TopoWalk walk{.source = std::move(source)};
  walk.threads = threads ? std::min(threads, 8u) : thread_count(std::thread::hardware_concurrency());
  for (const StartRecord& record : starts) walk.counting_starts.emplace_back(record.key, record.id);
  // Ascending, so that topo_walk can take the greatest key with pop_back.
  std::stable_sort(walk.counting_starts.begin(), walk.counting_starts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Among equal times the earlier candidate ends nearer the end, so it comes out first.
  for (auto record = starts.rbegin(); record != starts.rend(); ++record)
    walk.emit_starts.push_back(EmitStart{record->time, record->key, record->id, 0});
  std::stable_sort(walk.emit_starts.begin(), walk.emit_starts.end(),
                   [](const EmitStart& a, const EmitStart& b) { return a.time < b.time; });
  const std::uint64_t n = walk.emit_starts.size();
  // Three starts get 2, 1, 0 from front to back, so the first one out has the smallest number.
  // Parents queued later number from 3 and lose ties against starts.
  for (std::uint64_t i = 0; i < n; ++i) walk.emit_starts[i].seq = n - 1 - i;
  walk.sequence = n;
  return walk;
}

Status topo_walk(TopoWalk& walk, std::uint64_t limit) {
  // A walk down to 50 has already covered a limit of 70.
  if (walk.counted && limit >= walk.limit) return {};
  while (!walk.counting_starts.empty() && walk.counting_starts.back().first >= limit) {
    const auto [key, id] = walk.counting_starts.back();
    walk.counting_starts.pop_back();
    // A start already reached as a parent keeps its count, and a repeated start is not queued
    // again.
    auto [it, inserted] = walk.counts.try_emplace(id, WalkCount{});
    if (!it->second.counted) {
      it->second.counted = true;
      push_counting(walk, ParentRef{key, id, std::nullopt});
    }
  }
  while (!walk.counting.empty() && walk.counting.front().key >= limit) {
    if (walk.counting.front().key == unknown_key) {
      if (walk.max_key_pops >= parallel_threshold) {
        if (auto counted = count_parallel(walk); !counted) return counted;
        // The front of the queue has changed, so the loop condition must be tested again.
        continue;
      }
      ++walk.max_key_pops;
    }
    std::pop_heap(walk.counting.begin(), walk.counting.end());
    const ParentRef top = walk.counting.back();
    walk.counting.pop_back();
    std::vector<ParentRef> parents = take_list(walk);
    auto stamp = corrected_dates::compute(walk.source, top.id, top.position, parents);
    if (!stamp) return std::unexpected(stamp.error());
    for (const ParentRef& parent : parents) count_parent(walk, parent);
    give_list(walk, std::move(parents));
  }
  // Set only after full success, so a failed walk does not claim the lower limit.
  walk.counted = true;
  walk.limit = limit;
  return {};
}

namespace {

// Moves one commit into the emit queue.
Status make_ready(TopoWalk& walk, WalkCount& count, const git::ObjectId& id, std::optional<std::uint32_t> position,
                  std::optional<std::int64_t> time, std::uint64_t seq) {
  count.ready = true;
  std::vector<ParentRef> parents = take_list(walk);
  auto stamp = corrected_dates::compute(walk.source, id, position, parents);
  if (!stamp) return std::unexpected(stamp.error());
  walk.emit.push_back(EmitEntry{std::move(parents), time.value_or(stamp->time), seq, id});
  std::push_heap(walk.emit.begin(), walk.emit.end(), emit_below);
  return {};
}

Result<std::optional<git::ObjectId>> release_next(std::optional<TopoWalk>& state, std::vector<git::ObjectId>& out) {
  TopoWalk& walk = *state;
  for (;;) {
    if (!walk.emit_starts.empty()) {
      const EmitStart s = walk.emit_starts.back();
      // On equal times the start is queued first, so that the sequence numbers decide between it
      // and the queue's top.
      if (walk.emit.empty() || s.time >= walk.emit.front().time) {
        walk.emit_starts.pop_back();
        if (auto counted = topo_walk(walk, s.key); !counted) return std::unexpected(counted.error());
        auto it = walk.counts.find(s.id);
        // Above 1, a child is still to come out and its release will queue this commit; 0 means
        // already released. The ready flag stops a repeated start.
        if (it != walk.counts.end() && it->second.indegree == 1 && !it->second.ready) {
          if (auto ready = make_ready(walk, it->second, s.id, std::nullopt, s.time, s.seq); !ready)
            return std::unexpected(ready.error());
        }
        continue;
      }
    } else if (walk.emit.empty()) {
      state.reset();
      return std::nullopt;
    }

    std::pop_heap(walk.emit.begin(), walk.emit.end(), emit_below);
    EmitEntry c = std::move(walk.emit.back());
    walk.emit.pop_back();
    if (auto it = walk.counts.find(c.id); it != walk.counts.end()) it->second.indegree = 0;
    for (const ParentRef& p : c.parents) {
      // The parent's other children must be counted before its number is lowered. With two
      // children it stands at 3, and the second release brings it to 1 and queues it.
      if (auto counted = topo_walk(walk, p.key); !counted) return std::unexpected(counted.error());
      auto it = walk.counts.find(p.id);
      if (it == walk.counts.end())
        return std::unexpected(CommandError::repo_read("topo walk reached an uncounted parent"));
      if (it->second.indegree > 1 && --it->second.indegree == 1) {
        if (auto ready = make_ready(walk, it->second, p.id, p.position, std::nullopt, walk.sequence); !ready)
          return std::unexpected(ready.error());
        ++walk.sequence;
      }
    }
    // Filled only once every parent is handled, so a failure leaves the caller's list as it was.
    out.clear();
    for (const ParentRef& p : c.parents) out.push_back(p.id);
    give_list(walk, std::move(c.parents));
    return c.id;
  }
}

}  // namespace

Result<std::optional<git::ObjectId>> next(std::optional<TopoWalk>& walk, std::vector<git::ObjectId>& parents) {
  if (!walk) return std::nullopt;
  if (walk->failed) {
    walk.reset();
    return std::nullopt;
  }
  auto result = release_next(walk, parents);
  // The walk is kept but marked, so the caller gets the error now and the end of the walk on the
  // next call.
  if (!result && walk) walk->failed = true;
  return result;
}

}  // namespace vorn::graph::walk
