#pragma once
// The lane layout: the walk's commits become graph rows, each with a node in a lane,
// a colour and the line segments that cross it. Rows are added on demand and never
// rewritten.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "git/ancestry/stash.hpp"

namespace vorn::graph::layout {

using git::ObjectId;

// Colours 0 to 253 are handed out to lines in turn; two are reserved.
inline constexpr std::uint8_t stash_colour = 254;  // stash rows and their lines
inline constexpr std::uint8_t wip_colour = 255;    // the work-in-progress row and its line to HEAD
// Lane numbers and a row's edge counts are stored in 16 bits, a row's first edge in 32.
inline constexpr std::size_t max_lanes = 65'536;
inline constexpr std::uint64_t max_edges = 4'294'967'296;

struct LaneSlot {
  bool occupied = false;  // a line goes on downwards...
  ObjectId awaited;       // ...to this commit
  std::uint8_t colour = 0;
};

struct Edge {
  std::uint16_t lane = 0;
  std::uint8_t colour = 0;
  bool operator==(const Edge&) const = default;
};

// One row; its edges are the shared list's entries from edge_start up to the next
// row's: first the up edges (lines from above ending in the node), then the pass
// edges (lines crossing the row), then the down edges (lines from the node down).
struct RowRecord {
  std::uint32_t edge_start = 0;
  std::uint16_t lane = 0;
  std::uint16_t up_count = 0;
  std::uint16_t pass_count = 0;
  std::uint8_t colour = 0;
};

struct CommitIdHash {
  std::size_t operator()(const ObjectId& id) const noexcept {
    std::size_t value;
    std::memcpy(&value, id.bytes.data(), sizeof value);  // ids are uniformly spread already
    return value;
  }
};

struct Layout {
  std::vector<LaneSlot> lanes;  // the slot's index is its lane number
  std::uint8_t colour_counter = 0;
  std::vector<ObjectId> row_ids;  // all zero for the work-in-progress row, the stash commit for a stash row
  std::vector<RowRecord> rows;
  std::vector<Edge> edges;
  // Stash indexes by the commit the stashes were made on, in stash-list order.
  std::unordered_map<ObjectId, std::vector<std::uint32_t>, CommitIdHash> stash_map;
  // Stash index by row, for the stash rows.
  std::unordered_map<std::uint32_t, std::uint32_t> row_stash_map;
  std::vector<ObjectId> current_parents;  // the parents of the commit being placed
  bool ended = false;                     // a row was refused; the graph ends before it
};

// The walk, as the layout draws on it: the next commit with its parents, in the
// order the commit lists them (duplicates kept), written into `parents` (cleared
// first); none once the walk has ended; or the walk's failure.
class CommitFeed {
 public:
  virtual Result<std::optional<ObjectId>> next(std::vector<ObjectId>& parents) = 0;

 protected:
  ~CommitFeed() = default;
};

// Empties the layout for a new graph. With `wip` it begins with the work-in-progress
// row, whose line goes down to HEAD's commit in lane 0 when HEAD has one.
void start(Layout& layout, bool wip, const std::optional<ObjectId>& head,
           std::span<const git::stash::StashRecord> stash_list);

// Adds the next commit's row, after one row for each stash made on it when
// `stashes` is on. Answers the commit's id; none when the graph is complete; or the
// walk's failure. A row that the stored formats cannot hold (more than 4294967295
// edges in all, more than 65536 lanes open at once) is refused with `repoRead` "graph
// has too many edges" and not added, and the graph ends there: later calls answer none.
Result<std::optional<ObjectId>> extend(Layout& layout, CommitFeed& walk,
                                       std::span<const git::stash::StashRecord> stash_list, bool stashes);

// The stash with the index in the list, or none.
const git::stash::StashRecord* find_stash(std::span<const git::stash::StashRecord> stash_list, std::uint32_t index);

struct RowView {
  ObjectId id;
  std::uint16_t lane = 0;
  std::uint8_t colour = 0;
  std::span<const Edge> up;
  std::span<const Edge> pass;
  std::span<const Edge> down;
};
// Row r, which must exist.
RowView row(const Layout& layout, std::size_t r);

}  // namespace vorn::graph::layout
