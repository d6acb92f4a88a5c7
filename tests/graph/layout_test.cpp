// Lanes, colours and edges of graph rows, laid out from tables of commits as the
// walk releases them.

#include "graph/layout.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vorn::graph::layout {
namespace {

using git::stash::StashRecord;

// A commit id made from a small number, so that tables can name commits.
ObjectId id(std::uint32_t n) {
  ObjectId out;
  out.bytes.fill(0x5a);
  // Writes n with its highest byte first and leaves the other bytes at 0x5a. For n = 100 the id
  // starts 00 00 00 64, for 1,000,000 it starts 00 0f 42 40, so different numbers give different
  // ids.
  for (int i = 0; i < 4; ++i) out.bytes[std::size_t(i)] = std::uint8_t(n >> (24 - 8 * i));
  return out;
}

// One commit of a table: its number and its parents' numbers, in parent order.
struct Released {
  std::uint32_t commit;
  std::vector<std::uint32_t> parents;
};

// The walk's output as a fixed list, or a failure at its end.
class ListedWalk : public CommitFeed {
 public:
  // With fail_at_end the feed ends in an error instead of the empty answer that means the history
  // is finished.
  explicit ListedWalk(std::vector<Released> commits, bool fail_at_end = false)
      : commits_(std::move(commits)), fail_at_end_(fail_at_end) {}
  Result<std::optional<ObjectId>> next(std::vector<ObjectId>& parents) override {
    // The caller may hand in the same vector again, so the parents of the commit before must go,
    // also when no commit follows.
    parents.clear();
    // The position does not move at the end, so asking again gives the same end or the same
    // failure.
    if (next_ == commits_.size()) {
      if (fail_at_end_) return std::unexpected(CommandError::repo_read("commit unreadable"));
      return std::nullopt;
    }
    const Released& c = commits_[next_++];
    for (std::uint32_t p : c.parents) parents.push_back(id(p));
    return id(c.commit);
  }
  // How many commits were taken from the list, which shows whether a caller went on reading after
  // a refusal.
  std::size_t released() const { return next_; }

 private:
  std::vector<Released> commits_;
  std::size_t next_ = 0;
  bool fail_at_end_;
};

std::string edges_text(std::span<const Edge> edges) {
  std::string out;
  for (const Edge& e : edges) {
    // Separates edges by one space and adds none at the ends. A list without edges is an empty
    // string, which is why the expected rows show two spaces between bars, as in "0:0 |  |  |
    // 0:0".
    if (!out.empty()) out += ' ';
    out += std::to_string(e.lane) + ":" + std::to_string(e.colour);
  }
  return out;
}

// "lane:colour | up | pass | down", each edge as lane:colour.
std::string describe(const Layout& layout, std::size_t r) {
  const RowView v = row(layout, r);
  return std::to_string(v.lane) + ":" + std::to_string(v.colour) + " | " + edges_text(v.up) + " | " +
         edges_text(v.pass) + " | " + edges_text(v.down);
}

std::vector<std::string> lay_out(Layout& layout, ListedWalk& walk, std::span<const StashRecord> stash_list = {},
                                 bool stashes = false) {
  // extend is called until it answers with an empty optional, which marks the end of the graph.
  for (;;) {
    auto added = extend(layout, walk, stash_list, stashes);
    EXPECT_TRUE(added.has_value());
    // EXPECT does not leave the function, so a failure must end the loop here or it could run
    // forever.
    if (!added || !*added) break;
  }
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < layout.rows.size(); ++r) rows.push_back(describe(layout, r));
  return rows;
}

// A stash record with its index, its own commit and the commit it was made on. The index is given
// apart from the place in a list, so that a table can make the two differ.
StashRecord stash_on(std::uint32_t index, std::uint32_t stash_commit, std::uint32_t base) {
  StashRecord s;
  s.index = index;
  s.id = id(stash_commit);
  s.base = id(base);
  s.summary = "stash " + std::to_string(index);
  return s;
}

// Take the merge 1 with parents 2 and 3. Commit 1 opens lane 0 in colour 0; parent 2 continues it
// and parent 3 opens lane 1 in colour 1. Commit 3 keeps lane 1 for its parent 4 although lane 0
// awaits 4 too, so row 4 has both lines coming in from above and sits on the left one.
TEST(Layout, TableOfHistories) {
  struct Case {
    const char* name;
    // In the free-lane case, 1, 2 and 3 open lanes 0 to 2 and commit 6 ends lane 1. The next tip,
    // 4, reuses lane 1 but gets colour 3: lanes are handed out again when free, while colours move
    // on.
    std::vector<Released> walk;
    // A further parent that some line already awaits joins that line. In the third case, 2 has
    // parents 4 and 3, and its edge for 3 goes to 0:0, the line opened by commit 1.
    std::vector<std::string> rows;
  } cases[] = {
      {"linear history: one lane, one colour",
       {{1, {2}}, {2, {3}}, {3, {}}},
       {"0:0 |  |  | 0:0", "0:0 | 0:0 |  | 0:0", "0:0 | 0:0 |  | "}},
      {"merge whose second parent no lane awaits, children converging on one commit",
       {{1, {2, 3}}, {2, {4}}, {3, {4}}, {4, {}}},
       {"0:0 |  |  | 0:0 1:1", "0:0 | 0:0 | 1:1 | 0:0", "1:1 | 1:1 | 0:0 | 1:1", "0:0 | 0:0 1:1 |  | "}},
      {"merge into a line that already awaits the parent",
       {{1, {3}}, {2, {4, 3}}, {4, {3}}, {3, {}}},
       {"0:0 |  |  | 0:0", "1:1 |  | 0:0 | 1:1 0:0", "1:1 | 1:1 | 0:0 | 1:1", "0:0 | 0:0 1:1 |  | "}},
      {"branch tip in the free lane between two lines",
       {{1, {5}}, {2, {6}}, {3, {7}}, {6, {}}, {4, {8}}},
       {"0:0 |  |  | 0:0", "1:1 |  | 0:0 | 1:1", "2:2 |  | 0:0 1:1 | 2:2", "1:1 | 1:1 | 0:0 2:2 | ",
        "1:3 |  | 0:0 2:2 | 1:3"}},
      {"a parent listed twice gets one line",
       {{1, {2, 3, 2}}, {3, {}}, {2, {}}},
       {"0:0 |  |  | 0:0 1:1", "1:1 | 1:1 | 0:0 | ", "0:0 | 0:0 |  | "}},
  };
  for (const Case& c : cases) {
    Layout layout;
    start(layout, false, std::nullopt, {});
    ListedWalk walk(c.walk);
    EXPECT_EQ(lay_out(layout, walk), c.rows) << c.name;
    // ASSERT, since the loop below indexes row_ids by the table's length.
    ASSERT_EQ(layout.row_ids.size(), c.walk.size()) << c.name;
    for (std::size_t r = 0; r < c.walk.size(); ++r) EXPECT_EQ(layout.row_ids[r], id(c.walk[r].commit)) << c.name;
  }
}

TEST(Layout, ColoursWrapAfter253) {
  std::vector<Released> tips;
  // Commits without parents free their lane at once, so 256 of them need one lane and nothing but
  // the colour advances.
  for (std::uint32_t n = 1; n <= 256; ++n) tips.push_back({n, {}});
  Layout layout;
  start(layout, false, std::nullopt, {});
  ListedWalk walk(tips);
  lay_out(layout, walk);
  ASSERT_EQ(layout.rows.size(), 256u);
  EXPECT_EQ(layout.rows[0].colour, 0);
  EXPECT_EQ(layout.rows[253].colour, 253);
  // Lines use the 254 colours 0 to 253, so row 254 starts over at 0. Colours 254 and 255 stay out
  // of the cycle for stash rows and the work-in-progress row.
  EXPECT_EQ(layout.rows[254].colour, 0);
  EXPECT_EQ(layout.rows[255].colour, 1);
  EXPECT_TRUE(layout.lanes.empty());
}

TEST(Layout, WorkInProgressRow) {
  struct Case {
    const char* name;
    // The commit the work-in-progress row leads to; none stands for a branch without commits,
    // where that row has no line down.
    std::optional<std::uint32_t> head;
    std::vector<Released> walk;
    // The 255 colour stops at HEAD's commit. In the first case commit 1 takes the fresh colour 0.
    // In the second, commit 2 is awaited by 0:255 and 1:0: it sits on the leftmost lane, 0, but
    // takes colour 0 from the ordinary line.
    std::vector<std::string> rows;
  } cases[] = {
      {"HEAD at the first commit",
       1,
       {{1, {2}}, {2, {}}},
       {"0:255 |  |  | 0:255", "0:0 | 0:255 |  | 0:0", "0:0 | 0:0 |  | "}},
      {"another line awaits HEAD's commit in a line colour",
       2,
       {{1, {2}}, {2, {}}},
       {"0:255 |  |  | 0:255", "1:0 |  | 0:255 | 1:0", "0:0 | 0:255 1:0 |  | "}},
      {"unborn branch", std::nullopt, {}, {"0:255 |  |  | "}},
  };
  for (const Case& c : cases) {
    Layout layout;
    start(layout, true, c.head ? std::optional<ObjectId>(id(*c.head)) : std::nullopt, {});
    ListedWalk walk(c.walk);
    EXPECT_EQ(lay_out(layout, walk), c.rows) << c.name;
    // The work-in-progress row has no commit, so its id is the default one.
    EXPECT_EQ(layout.row_ids[0], ObjectId{}) << c.name;
  }
}

TEST(Layout, StashRows) {
  // Stash commits are numbered from 100; stash n was made on the commit in its pair.
  struct Case {
    const char* name;
    std::vector<StashRecord> stash_list;
    // Passed to extend, not to start: the third case hands the stash to start as well and still
    // gets no row for it.
    bool stashes;
    std::vector<Released> walk;
    // Stash rows come right above the commit they were made on. With stashes 100 and 101 on tip 1,
    // both share lane 0 in colour 254, and commit 1 below them begins a fresh colour 0.
    std::vector<std::string> rows;
    std::vector<std::uint32_t> row_ids;
    // Row number to stash index, with entries for stash rows alone. In the last case row 0 maps to
    // 3, the record's index, although the record is first in its list.
    std::map<std::uint32_t, std::uint32_t> row_stash;
  } cases[] = {
      {"two stashes on a branch tip share one lane above it",
       {stash_on(0, 100, 1), stash_on(1, 101, 1)},
       true,
       {{1, {2}}, {2, {}}},
       {"0:254 |  |  | 0:254", "0:254 | 0:254 |  | 0:254", "0:0 | 0:254 |  | 0:0", "0:0 | 0:0 |  | "},
       {100, 101, 1, 2},
       {{0, 0}, {1, 1}}},
      {"a stash on a commit a line already awaits sits right of that line",
       {stash_on(0, 100, 2)},
       true,
       {{1, {2}}, {2, {}}},
       {"0:0 |  |  | 0:0", "1:254 |  | 0:0 | 1:254", "0:0 | 0:0 1:254 |  | "},
       {1, 100, 2},
       {{1, 0}}},
      {"stash rows off", {stash_on(0, 100, 1)}, false, {{1, {}}}, {"0:0 |  |  | "}, {1}, {}},
      {"a stash is found by its index, not its place in the list",
       {stash_on(3, 100, 1)},
       true,
       {{1, {}}},
       {"0:254 |  |  | 0:254", "0:0 | 0:254 |  | "},
       {100, 1},
       {{0, 3}}},
  };
  for (const Case& c : cases) {
    Layout layout;
    start(layout, false, std::nullopt, c.stash_list);
    ListedWalk walk(c.walk);
    EXPECT_EQ(lay_out(layout, walk, c.stash_list, c.stashes), c.rows) << c.name;
    std::vector<ObjectId> ids;
    for (std::uint32_t n : c.row_ids) ids.push_back(id(n));
    EXPECT_EQ(layout.row_ids, ids) << c.name;
    const std::map<std::uint32_t, std::uint32_t> row_stash(layout.row_stash_map.begin(), layout.row_stash_map.end());
    EXPECT_EQ(row_stash, c.row_stash) << c.name;
  }
}

TEST(Layout, StartForgetsTheGraphBefore) {
  Layout layout;
  const std::vector<StashRecord> stashes{stash_on(0, 100, 1)};
  start(layout, false, std::nullopt, stashes);
  ListedWalk walk(std::vector<Released>{{1, {2}}, {2, {}}});
  lay_out(layout, walk, stashes, true);
  ASSERT_EQ(layout.rows.size(), 3u);
  // Reusing the layout must leave nothing of the three rows before: what remains is the
  // work-in-progress row, its one edge and the lane that awaits commit 1.
  start(layout, true, id(1), {});
  EXPECT_EQ(layout.rows.size(), 1u);
  EXPECT_EQ(layout.edges.size(), 1u);
  // The work-in-progress row has a fixed colour and takes none from the counter.
  EXPECT_EQ(layout.colour_counter, 0);
  EXPECT_TRUE(layout.row_stash_map.empty());
  EXPECT_TRUE(layout.stash_map.empty());
  ASSERT_EQ(layout.lanes.size(), 1u);
  EXPECT_EQ(layout.lanes[0].awaited, id(1));
}

TEST(Layout, WalkFailureIsTheCallsFailureAndKeepsTheRows) {
  Layout layout;
  start(layout, false, std::nullopt, {});
  ListedWalk walk(std::vector<Released>{{1, {2}}}, true);
  // Takes the one listed commit; the next call meets the feed's failure.
  ASSERT_TRUE(extend(layout, walk, {}, false).has_value());
  auto failed = extend(layout, walk, {}, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "commit unreadable");
  // The row laid out before the failure is still there to be shown.
  EXPECT_EQ(layout.rows.size(), 1u);
}

// Lane numbers and edge counts are 16-bit: a row that would open a 65,537th lane, or
// end 65,536 lines at once, is refused, leaves the layout as it was, and ends the graph.
class LaneLimit : public ::testing::Test {
 protected:
  // `open` lanes, each awaiting its own commit (numbered from 1,000,000) or all `commit`.
  static Layout with_open_lanes(std::size_t open, std::optional<std::uint32_t> all_awaiting = std::nullopt) {
    Layout layout;
    start(layout, false, std::nullopt, {});
    // Lanes are filled in directly, which spares a walk of tens of thousands of commits. Numbers
    // from 1,000,000 lie far from the small ones in the tests, so no test commit is awaited by
    // accident.
    layout.lanes.resize(open);
    for (std::size_t i = 0; i < open; ++i)
      layout.lanes[i] = {true, id(all_awaiting ? *all_awaiting : 1'000'000 + std::uint32_t(i)), std::uint8_t(i % 254)};
    return layout;
  }
  // Needs a list of at least two commits: the second shows, by staying unread, that the graph has
  // ended.
  static void expect_refused(Layout& layout, std::vector<Released> walk_list) {
    // Sizes and colour are noted before the call, because a row may be found too large after part
    // of its lanes were worked out, and none of that may remain.
    const std::size_t lanes = layout.lanes.size(), rows = layout.rows.size(), edges = layout.edges.size();
    const std::uint8_t colour = layout.colour_counter;
    ListedWalk walk(std::move(walk_list));
    auto refused = extend(layout, walk, {}, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(ErrorKind::repoRead));
    EXPECT_EQ(refused.error().text(), "graph has too many edges");
    EXPECT_EQ(layout.lanes.size(), lanes);
    EXPECT_EQ(layout.rows.size(), rows);
    EXPECT_EQ(layout.edges.size(), edges);
    EXPECT_EQ(layout.colour_counter, colour);
    // The refusal is reported once. Afterwards the graph counts as finished, and the walk is not
    // asked again.
    auto after = extend(layout, walk, {}, false);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, std::nullopt);
    EXPECT_EQ(walk.released(), 1u);
  }
};

TEST_F(LaneLimit, TheLastLaneCanBeOpened) {
  // With 65,535 lanes open, numbered 0 to 65,534, the new tip gets lane 65,535, the largest 16-bit
  // number, and the others pass it by.
  Layout layout = with_open_lanes(max_lanes - 1);
  ListedWalk walk(std::vector<Released>{{1, {2}}});
  auto added = extend(layout, walk, {}, false);
  ASSERT_TRUE(added.has_value());
  const RowView v = row(layout, 0);
  EXPECT_EQ(v.lane, 65'535);
  EXPECT_EQ(v.pass.size(), 65'535u);
  EXPECT_EQ(layout.lanes.size(), max_lanes);
}

TEST_F(LaneLimit, ABranchTipBeyondTheLastLaneIsRefused) {
  // No lane is free and none awaits commit 1, so its row would need lane 65,536.
  Layout layout = with_open_lanes(max_lanes);
  expect_refused(layout, {{1, {2}}, {3, {}}});
}

TEST_F(LaneLimit, AMergeWhoseParentsNeedLanesBeyondTheLastIsRefused) {
  // Commit 1 takes lane 65,534 and leaves it to parent 2; parent 3 opens lane 65,535, and the
  // layout is full.
  Layout fits = with_open_lanes(max_lanes - 2);
  ListedWalk walk(std::vector<Released>{{1, {2, 3}}});
  ASSERT_TRUE(extend(fits, walk, {}, false).has_value());
  EXPECT_EQ(fits.lanes.size(), max_lanes);

  Layout layout = with_open_lanes(max_lanes - 2);
  // The third parent needs one lane more. The lanes for the commit and parent 3 would still fit,
  // but the row is refused as a whole.
  expect_refused(layout, {{1, {2, 3, 4}}, {5, {}}});
}

TEST_F(LaneLimit, ACommitThatEndsEveryOneOf65536LinesIsRefused) {
  // All 65,536 lines end in commit 7, and a 16-bit count of edges holds at most 65,535. No new
  // lane is needed here; the edge count alone is too large.
  Layout layout = with_open_lanes(max_lanes, 7);
  expect_refused(layout, {{7, {}}, {8, {}}});

  Layout fewer = with_open_lanes(max_lanes - 1, 7);
  ListedWalk walk(std::vector<Released>{{7, {}}});
  ASSERT_TRUE(extend(fewer, walk, {}, false).has_value());
  EXPECT_EQ(row(fewer, 0).up.size(), 65'535u);
  // Commit 7 has no parents, so after its row no lane is left open.
  EXPECT_TRUE(fewer.lanes.empty());
}

TEST_F(LaneLimit, AStashRowBeyondTheLastLaneIsRefused) {
  Layout layout = with_open_lanes(max_lanes);
  const std::vector<StashRecord> stashes{stash_on(0, 100, 1)};
  // The layout was started without stashes, so the link from commit 1 to stash 0 is entered by
  // hand.
  layout.stash_map[id(1)].push_back(0);
  ListedWalk walk(std::vector<Released>{{1, {}}});
  auto refused = extend(layout, walk, stashes, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "graph has too many edges");
  EXPECT_TRUE(layout.rows.empty());
}

}  // namespace
}  // namespace vorn::graph::layout
