#include "graph/layout.hpp"

#include <algorithm>

#include "base/panic.hpp"

namespace vorn::graph::layout {

// Compact enough for millions of rows: a row's edges are found from its first edge alone.
static_assert(sizeof(RowRecord) == 12);
static_assert(sizeof(Edge) == 4);

namespace {

constexpr std::uint8_t last_line_colour = 253;
constexpr std::size_t max_count = 65'535;  // up and pass edges of one row

CommandError too_many_edges() { return CommandError::repo_read("graph has too many edges"); }

std::uint8_t hand_out_colour(Layout& layout) {
  const std::uint8_t colour = layout.colour_counter;
  layout.colour_counter = colour == last_line_colour ? 0 : std::uint8_t(colour + 1);
  return colour;
}

// The first free slot at or after `from`; the lane count when there is none (a new
// slot at the right).
std::size_t first_free(const std::vector<LaneSlot>& lanes, std::size_t from) {
  for (std::size_t i = from; i < lanes.size(); ++i)
    if (!lanes[i].occupied) return i;
  return lanes.size();
}

void occupy(Layout& layout, std::size_t lane, const ObjectId& awaited, std::uint8_t colour) {
  if (lane == layout.lanes.size()) layout.lanes.emplace_back();
  layout.lanes[lane] = {true, awaited, colour};
}

void add_edge(Layout& layout, std::size_t lane, std::uint8_t colour) {
  layout.edges.push_back({static_cast<std::uint16_t>(lane), colour});
}

void add_row(Layout& layout, std::size_t edge_start, std::size_t lane, std::size_t up, std::size_t pass,
             std::uint8_t colour, const ObjectId& id) {
  layout.rows.push_back({static_cast<std::uint32_t>(edge_start), static_cast<std::uint16_t>(lane),
                         static_cast<std::uint16_t>(up), static_cast<std::uint16_t>(pass), colour});
  layout.row_ids.push_back(id);
}

bool first_of_its_kind(std::span<const ObjectId> parents, std::size_t index) {
  return std::find(parents.begin(), parents.begin() + std::ptrdiff_t(index), parents[index]) ==
         parents.begin() + std::ptrdiff_t(index);
}

// An occupied lane awaiting the commit in a line colour, from the left.
std::optional<std::size_t> line_awaiting(const std::vector<LaneSlot>& lanes, const ObjectId& commit) {
  for (std::size_t i = 0; i < lanes.size(); ++i)
    if (lanes[i].occupied && lanes[i].awaited == commit && lanes[i].colour <= last_line_colour) return i;
  return std::nullopt;
}

// A stash row for the stash made on `base`, above base's own row.
Status add_stash_row(Layout& layout, const git::stash::StashRecord& stash, const ObjectId& base) {
  if (layout.edges.size() >= max_edges) return std::unexpected(too_many_edges());
  std::vector<LaneSlot>& lanes = layout.lanes;
  std::optional<std::size_t> lane;
  std::optional<std::size_t> rightmost_awaiting;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!lanes[i].occupied || lanes[i].awaited != base) continue;
    if (!lane && lanes[i].colour == stash_colour) lane = i;
    rightmost_awaiting = i;
  }
  const bool joins = lane.has_value();
  if (!joins) {
    // Beside the lines already going down to the commit, so that the stash sits next to them.
    lane = first_free(lanes, rightmost_awaiting ? *rightmost_awaiting + 1 : 0);
    if (*lane >= max_lanes) return std::unexpected(too_many_edges());
    occupy(layout, *lane, base, stash_colour);
  }

  const std::size_t edge_start = layout.edges.size();
  if (joins) add_edge(layout, *lane, stash_colour);
  std::size_t pass = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (i == *lane || !lanes[i].occupied) continue;
    add_edge(layout, i, lanes[i].colour);
    ++pass;
  }
  add_edge(layout, *lane, stash_colour);
  const auto row = static_cast<std::uint32_t>(layout.rows.size());
  add_row(layout, edge_start, *lane, joins ? 1 : 0, pass, stash_colour, stash.id);
  layout.row_stash_map[row] = stash.index;
  return {};
}

// Whether the commit's row fits the stored formats: its up edges in 16 bits, and every
// lane it opens within the lane limit. Checked before anything changes, so that a
// refused row leaves the layout as it was.
bool commit_row_fits(const Layout& layout, const ObjectId& commit, std::span<const ObjectId> parents) {
  const std::vector<LaneSlot>& lanes = layout.lanes;
  std::size_t awaiting = 0;
  std::size_t free = 0;
  for (const LaneSlot& slot : lanes) {
    if (!slot.occupied) ++free;
    else if (slot.awaited == commit) ++awaiting;
  }
  if (awaiting > max_count) return false;
  std::size_t count = lanes.size();
  free += awaiting;  // the lines that end in the node free their lanes
  if (awaiting == 0 && free == 0) {
    ++count;  // the node opens a new lane
    ++free;
  }
  if (parents.empty()) return count <= max_lanes;
  --free;  // the first parent continues the node's lane
  std::size_t opened = 0;
  for (std::size_t i = 1; i < parents.size(); ++i)
    if (first_of_its_kind(parents, i) && !line_awaiting(lanes, parents[i])) ++opened;
  if (opened > free) count += opened - free;
  return count <= max_lanes;
}

Status add_commit_row(Layout& layout, const ObjectId& commit, std::span<const ObjectId> parents) {
  if (layout.edges.size() >= max_edges || !commit_row_fits(layout, commit, parents))
    return std::unexpected(too_many_edges());
  std::vector<LaneSlot>& lanes = layout.lanes;
  const std::size_t edge_start = layout.edges.size();

  std::optional<std::size_t> node_lane;
  std::optional<std::uint8_t> node_colour;
  std::size_t up = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    LaneSlot& slot = lanes[i];
    if (!slot.occupied || slot.awaited != commit) continue;
    add_edge(layout, i, slot.colour);
    slot.occupied = false;
    ++up;
    if (!node_lane) node_lane = i;
    // A stash's or the work-in-progress line ends here, but the commit keeps a line colour.
    if (!node_colour && slot.colour <= last_line_colour) node_colour = slot.colour;
  }
  if (!node_colour) node_colour = hand_out_colour(layout);
  if (!node_lane) node_lane = first_free(lanes, 0);

  std::size_t pass = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!lanes[i].occupied) continue;
    add_edge(layout, i, lanes[i].colour);
    ++pass;
  }

  if (!parents.empty()) {
    // The first parent goes on in the node's lane even when another lane awaits it too.
    occupy(layout, *node_lane, parents[0], *node_colour);
    add_edge(layout, *node_lane, *node_colour);
    for (std::size_t i = 1; i < parents.size(); ++i) {
      if (!first_of_its_kind(parents, i)) continue;
      if (auto joined = line_awaiting(lanes, parents[i])) {
        add_edge(layout, *joined, lanes[*joined].colour);
        continue;
      }
      const std::uint8_t colour = hand_out_colour(layout);
      const std::size_t lane = first_free(lanes, 0);
      occupy(layout, lane, parents[i], colour);
      add_edge(layout, lane, colour);
    }
  }
  while (!lanes.empty() && !lanes.back().occupied) lanes.pop_back();
  add_row(layout, edge_start, *node_lane, up, pass, *node_colour, commit);
  return {};
}

}  // namespace

const git::stash::StashRecord* find_stash(std::span<const git::stash::StashRecord> stash_list, std::uint32_t index) {
  // The list is newest first, so a stash's index is as a rule its position.
  if (index < stash_list.size() && stash_list[index].index == index) return &stash_list[index];
  for (const git::stash::StashRecord& stash : stash_list)
    if (stash.index == index) return &stash;
  return nullptr;
}

void start(Layout& layout, bool wip, const std::optional<ObjectId>& head,
           std::span<const git::stash::StashRecord> stash_list) {
  layout.lanes.clear();
  layout.row_ids.clear();
  layout.rows.clear();
  layout.edges.clear();
  layout.colour_counter = 0;
  layout.row_stash_map.clear();
  layout.ended = false;
  layout.stash_map.clear();
  for (const git::stash::StashRecord& stash : stash_list) layout.stash_map[stash.base].push_back(stash.index);
  if (!wip) return;
  if (head) {
    occupy(layout, 0, *head, wip_colour);
    add_edge(layout, 0, wip_colour);
  }
  add_row(layout, 0, 0, 0, 0, wip_colour, ObjectId{});
}

Result<std::optional<ObjectId>> extend(Layout& layout, CommitFeed& walk,
                                       std::span<const git::stash::StashRecord> stash_list, bool stashes) {
  if (layout.ended) return std::nullopt;
  auto next = walk.next(layout.current_parents);
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::nullopt;
  const ObjectId commit = **next;
  const auto refused = [&](CommandError error) -> Result<std::optional<ObjectId>> {
    layout.ended = true;
    return std::unexpected(std::move(error));
  };
  if (stashes) {
    if (auto made_here = layout.stash_map.find(commit); made_here != layout.stash_map.end()) {
      for (const std::uint32_t index : made_here->second) {
        const git::stash::StashRecord* stash = find_stash(stash_list, index);
        if (!stash) continue;
        if (auto added = add_stash_row(layout, *stash, commit); !added) return refused(added.error());
      }
    }
  }
  if (auto added = add_commit_row(layout, commit, layout.current_parents); !added) return refused(added.error());
  return commit;
}

RowView row(const Layout& layout, std::size_t r) {
  if (r >= layout.rows.size()) panic::raise("a row that is not laid out was read");
  const RowRecord& record = layout.rows[r];
  const std::size_t end = r + 1 < layout.rows.size() ? layout.rows[r + 1].edge_start : layout.edges.size();
  const std::span<const Edge> edges(layout.edges.data() + record.edge_start, end - record.edge_start);
  return {layout.row_ids[r],
          record.lane,
          record.colour,
          edges.first(record.up_count),
          edges.subspan(record.up_count, record.pass_count),
          edges.subspan(std::size_t(record.up_count) + record.pass_count)};
}

}  // namespace vorn::graph::layout
