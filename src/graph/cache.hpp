#pragma once
// The graph cache: one laid-out graph per repository, at most two repositories at a
// time, shared by the graph commands and the background commit-graph writer. An
// entry holds the opened repository, the refs of its last snapshot and the walk and
// lanes, which grow row by row as pages ask for them.
//
// Two kinds of lock, never held together: the map lock (lookups, inserts, removals)
// and each entry's own lock, held for one request step. An entry whose holder
// unwound through a fault is broken: the next user evicts it and starts afresh.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"
#include "git/refs/refs.hpp"
#include "git/ancestry/stash.hpp"
#include "graph/commit.hpp"
#include "graph/layout.hpp"
#include "graph/position_walk.hpp"
#include "graph/ref_scan.hpp"
#include "graph/walk.hpp"

namespace vorn::graph {

// Whether the graph shows the work-in-progress row and the stash rows; part of the key.
struct GraphOptions {
  bool wip = false;
  bool stashes = false;
  bool operator==(const GraphOptions&) const = default;
};
// Both keys are required booleans; other keys are ignored.
void from_json(const nlohmann::json& value, GraphOptions& options);

using Opener = std::function<Result<git::RepositoryPtr>(const std::filesystem::path&)>;

// The graph's rows in order without their lanes, as a search walks them for itself:
// the layout's row ids (the work-in-progress row's all zero, a stash row's the stash
// commit) and the stash rows' summaries.
struct RowOrder {
  struct StashRow {
    std::uint64_t row = 0;
    std::string text;
  };
  std::vector<git::ObjectId> ids;
  std::vector<StashRow> stashes;  // ascending by row
};

// Everything an entry's lock guards.
struct GraphState {
  git::RepositoryPtr repo;
  std::optional<walk::TopoWalk> walk;  // absent before the first build and once the walk has ended
  std::filesystem::path path;          // as the first command gave it
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  // The objects folder of the program's own commit-graph for the repository (see
  // commit_graph::write); empty when there is none to use.
  std::filesystem::path own_graph;
  std::string stamp_digest;  // empty until the first snapshot
  std::string key;           // empty until the first graph build
  std::vector<git::refs::PeeledRef> refs;          // listing order
  std::vector<git::stash::StashRecord> stash_list;  // newest first
  layout::Layout layout;
  std::vector<git::refs::GraphRef> labels;  // display order
  std::vector<git::ObjectId> shallow;       // ascending
  std::optional<std::uint32_t> graph_commit_count;
  ref_scan::StampMap stamps;
  std::unordered_map<git::ObjectId, std::vector<std::uint32_t>, layout::CommitIdHash> labels_by_commit;
  std::uint64_t stash_row_count = 0;
  bool wip = false;
  bool stashes = false;
  std::optional<git::ObjectId> head;
  bool reload = false;  // rebuild at the next snapshot although the key is unchanged

  // The commit graph and generation data of the last graph start, kept after the walk
  // ends so that refs peel through it; and an object reader for the rows' texts.
  std::shared_ptr<const CommitSource::Shared> source;
  std::vector<walk::StartRecord> starts;  // the walk's, for a search that walks on its own
  // Every row of the current key, left by a search that walked them all.
  std::shared_ptr<const RowOrder> order;
  git::OdbPtr objects;
  std::string buffer;
  Opener opener;                // reopens the repository when its refs changed
  std::uint64_t listings = 0;   // how often the refs were listed
};

struct GraphEntry {
  PoisoningMutex lock;
  GraphState state;
};

class GraphCache {
 public:
  static constexpr std::size_t capacity = 2;

  // The opener defaults to git::repo::open; tests count the opens through their own.
  explicit GraphCache(Opener opener = {});

  // The path's entry, or none; refreshes its last use.
  std::shared_ptr<GraphEntry> lookup(std::string_view path);
  // The path's entry, opening the repository (outside the map lock) when there is none;
  // drops the least recently used entries beyond the capacity.
  Result<std::shared_ptr<GraphEntry>> get_or_insert(std::string_view path);
  // Removes the path's slot only when it still holds this very entry.
  void evict(std::string_view path, const std::shared_ptr<GraphEntry>& entry);
  // The path's entry without touching the clock (the commit-graph writer's lookup).
  std::shared_ptr<GraphEntry> peek(std::string_view path);
  std::size_t size();

  // True the first time a path is seen in this run (the commit-graph upkeep starts
  // then); false afterwards, and when the set's lock was broken.
  bool first_upkeep(std::string_view path);
  // Where a started upkeep thread goes: detached unless a test collects it.
  std::function<void(std::thread)> upkeep_started;
  // The folder of the program's own commit-graph files ("commit-graphs" in the
  // application's cache folder); set before the first entry, empty for none.
  std::filesystem::path own_graphs;
  // Test seam: runs on each entry a graph command takes, before its lock.
  std::function<void(GraphEntry&)> entry_taken;

  // The search generation counter of a path (paths compared as map keys), created at
  // 0 on first use and kept as long as the cache: starting or cancelling a search
  // adds 1, which tells a running search of the repository to stop.
  std::shared_ptr<std::atomic<std::uint64_t>> search_generation(std::string_view path);

 private:
  struct Slot {
    std::shared_ptr<GraphEntry> entry;
    std::uint64_t last_use = 0;
  };
  Opener opener_;
  std::mutex map_lock_;
  std::unordered_map<std::string, Slot> entries_;
  std::uint64_t clock_ = 0;
  PoisoningMutex seen_lock_;
  std::unordered_set<std::string> seen_;
  std::mutex generations_lock_;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> generations_;
};

// The map key of a path: its components joined by single '/' (repeated and trailing
// separators do not count); letter case counts.
std::string path_key(std::string_view path);

// The access rules of a graph command: takes the entry, locks it (one retry with a
// fresh entry when it is broken), runs the work, and evicts the entry when the work
// fails so that the next request starts from a freshly opened repository.
Status with_entry(GraphCache& cache, std::string_view path, const std::function<Status(GraphState&)>& work);

namespace cache {

// Brings the entry's refs, key and graph up to date for the options; the entry's lock
// is held by the caller.
Status snapshot(GraphState& state, bool wip, bool stashes);

// The key text over the refs, HEAD, the shallow ids, the options and the stashes
// (index, stash commit) in stash-list order.
std::string key(const std::vector<git::refs::PeeledRef>& refs, const std::optional<git::ObjectId>& head,
                const std::vector<git::ObjectId>& shallow, bool wip, bool stashes,
                const std::vector<std::pair<std::uint32_t, git::ObjectId>>& stash_pairs);

// Sorts the positions stably by the kind's display rank, then by name byte-wise.
void sort_labels(std::vector<std::uint32_t>& positions, const std::vector<git::refs::PeeledRef>& refs);

// An unreadable stash list: logged, and no stashes.
std::vector<git::stash::StashRecord> stash_list_fallback(const CommandError& error);

// The summary of a commit message: its first line that is not blank, trimmed, as
// UTF-8 with invalid bytes replaced, cut to 200 characters.
std::string summary(std::string_view message);

// One page of the graph as the JSON text the user interface reads.
Result<std::string> graph_page(const std::shared_ptr<GraphCache>& cache, std::string_view path, std::uint32_t offset,
                               std::uint32_t limit, GraphOptions options);

// The row of a commit, laying out no further than `within` rows; none when it is not
// found or the id is no full id.
Result<std::optional<std::uint32_t>> locate(GraphCache& cache, std::string_view path, std::string_view sha,
                                            std::optional<std::uint32_t> within, GraphOptions options);

// What the graph reads of a commit object; the views point into the object's bytes.
struct CommitText {
  std::vector<git::ObjectId> parents;
  std::string_view author_name;
  std::string_view author_email;
  std::int64_t time = 0;  // the author time
  std::string_view message;
};
// Headers line by line up to the blank line; the message is the rest. A missing
// author line leaves name and time empty; no tree line first is `repoRead`.
Result<CommitText> parse_commit(std::string_view bytes);

// A label as the user interface reads it: {"name","kind","worktree"}.
void append_ref(std::string& out, const git::refs::GraphRef& ref);

// Lays out one more row; false when the graph is complete.
Result<bool> extend(GraphState& state);

// One chunk of rows as the commit search reads it; the caller keeps it from call to
// call so the lists keep their capacity.
struct RowChunk {
  struct StashText {
    std::uint64_t offset = 0;  // the row's index minus the chunk's first row
    std::string text;          // the stash's summary
    bool operator==(const StashText&) const = default;
  };
  std::vector<git::ObjectId> ids;  // one per row, in row order
  std::vector<StashText> texts;    // one per stash row, ascending by offset
};

enum class ChunkStatus : std::uint8_t {
  ready = 0,
  complete = 1,  // ready, and the graph ends within the chunk or before it
  stale = 2,     // the entry no longer has the caller's key, or it was broken
  pending = 3,   // the layout has not got as far as the chunk yet; call again
};

// Reads rows [start, end) into the chunk under the entry's lock, laying out at most
// 4096 new rows before answering `pending` while the chunk is still out of reach. A
// refresh brings the entry's snapshot up to date first. A failure evicts the entry.
Result<ChunkStatus> entry(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes,
                          bool refresh, std::uint64_t start, std::uint64_t end, RowChunk& chunk);

// `entry` again while it answers `pending`; `stale` as soon as the search generation
// no longer holds the value the search began with (a newer search or a cancel).
Result<ChunkStatus> entry_until_ready(GraphCache& cache, std::string_view path, std::string_view key, bool wip,
                                      bool stashes, bool refresh, std::uint64_t start, std::uint64_t end,
                                      RowChunk& chunk, const std::atomic<std::uint64_t>& generation,
                                      std::uint64_t began);

// A search's own pass over the rows: a walk of its own from the entry's start commits
// that places the work-in-progress and stash rows as the layout does but no lanes, or
// the complete order an earlier search left in the entry. Windows are read in
// ascending order, each on one thread at a time.
class OrderReader {
 public:
  // Under the entry's lock, after its snapshot: none when the layout already holds
  // every row (the search reads those).
  static Result<std::optional<OrderReader>> open(GraphState& state);

  // Rows [start, end) into the chunk, walking as far as they need.
  Result<ChunkStatus> read(std::uint64_t start, std::uint64_t end, RowChunk& chunk);
  // Every row, once the walk has ended; none before.
  std::shared_ptr<const RowOrder> complete() const;

 private:
  std::shared_ptr<const RowOrder> order_;
  std::shared_ptr<RowOrder> growing_;   // the same order while the walk adds to it
  // One of the two walks while it goes on: none once it has ended, or for an order read whole.
  std::optional<walk::PositionWalk> positions_;
  std::optional<walk::TopoWalk> walk_;
  std::vector<git::stash::StashRecord> stash_list_;
  std::unordered_map<git::ObjectId, std::vector<std::uint32_t>, layout::CommitIdHash> stash_map_;
  std::vector<git::ObjectId> parents_;
};

// Takes the path's entry for a moment: `stale` when it no longer has the key (after its
// refs are read again with `refresh`, or when it was broken), else `ready`. A failure
// evicts the entry.
Result<ChunkStatus> check(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes,
                          bool refresh);

// Leaves a complete order in the path's entry while the entry still has the key.
void keep_order(GraphCache& cache, std::string_view path, std::string_view key,
                std::shared_ptr<const RowOrder> order);

// Whether the path's entry still has the snapshot `key` after its refs are read again
// (an entry without a snapshot is built with the options first). A broken entry
// answers false; a failed rebuild evicts the entry and is the error.
Result<bool> is_current(GraphCache& cache, std::string_view path, std::string_view key, bool wip, bool stashes);

}  // namespace cache

namespace corrected_dates {

// (Re)starts the entry's walk and layout for the options from its refs, HEAD and
// stashes, and stores the key and options; on failure the entry keeps its old graph.
Status load_commit_graph(GraphState& state, const std::string& key, bool wip, bool stashes);

}  // namespace corrected_dates

namespace commit_graph {

// The shadow git folder in which the program keeps its own commit-graph of the
// repository whose objects folder this is: a folder under `own_graphs` named by the
// SHA-1 of the objects folder's canonical path. Empty when `own_graphs` is.
std::filesystem::path shadow_folder(const std::filesystem::path& own_graphs, const std::filesystem::path& objects_folder);

// Starts the background write when the common folder has neither a commit-graph file
// nor a chain folder and the program has no file of its own for the repository yet;
// the thread, when one started.
std::optional<std::thread> ensure(const std::string& path, const std::filesystem::path& common_dir,
                                  std::shared_ptr<GraphCache> cache);
// The writer thread's body: has git write a commit-graph of the commits the
// repository's refs reach into the repository's shadow (never into the repository),
// then marks the repository's entry for a reload.
void write(const std::string& path, const std::shared_ptr<GraphCache>& cache);

}  // namespace commit_graph

}  // namespace vorn::graph
