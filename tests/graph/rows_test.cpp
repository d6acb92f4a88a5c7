// The commit search's row reader on real repositories: chunk bounds, pending steps,
// stale keys, cancelled waits, stash texts and broken entries.

#include <gtest/gtest.h>

#include <stdexcept>

#include "graph/cache.hpp"
#include "history.hpp"
#include "support/fixtures.hpp"

namespace vorn::graph {
namespace {

using cache::ChunkStatus;
using cache::RowChunk;
using test::GitRepo;
using test::IsolatedHome;

// The thread handed to the hook is joined on the spot, so upkeep work has ended before the hook
// returns and cannot run alongside the test's later steps or outlive its repository.
std::shared_ptr<GraphCache> rows_cache() {
  auto made = std::make_shared<GraphCache>();
  made->upkeep_started = [](std::thread thread) { thread.join(); };
  return made;
}

// The key is copied while the entry is held, right after the snapshot that sets it. It belongs to
// the given `wip` and `stashes`, so later reads must pass the same two values. A failure is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string key_of(GraphCache& cache, const GitRepo& repo, bool wip, bool stashes) {
  std::string key;
  auto done = with_entry(cache, repo.path().string(), [&](GraphState& state) -> Status {
    auto snapped = cache::snapshot(state, wip, stashes);
    key = state.key;
    return snapped;
  });
  EXPECT_TRUE(done);
  return key;
}

std::vector<std::string> hexes(const std::vector<git::ObjectId>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(id.hex());
  return out;
}

// A line of 20 commits; `line[i]` is the i-th row (newest first).
class RowReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // `previous` is 0 only for the first commit, which therefore gets no parent. Times rise by one
    // second per commit, so newest-first order agrees with parent order.
    test::graph::History history;
    int previous = 0;
    for (int i = 0; i < 20; ++i)
      previous = history.commit("refs/heads/main", 1'000'000 + i,
                                previous ? std::vector<int>{previous} : std::vector<int>{});
    history.import(repo.path());
    repo.git({"reset", "-q", "--hard", "main"});
    std::string listing = repo.git({"rev-list", "main"});
    // Each line is 40 hex digits and a newline, hence steps of 41. The bound asks only for the 40
    // digits, so the last id is taken with or without a newline after it: for 20 commits it starts
    // at 779 and needs 819 characters.
    for (std::size_t at = 0; at + 40 <= listing.size(); at += 41) line.push_back(listing.substr(at, 40));
    ASSERT_EQ(line.size(), 20u);
  }
  // The range is half-open, like the chunk bounds: rows(16, 20) gives the last four commits.
  std::vector<std::string> rows(std::size_t from, std::size_t to) const {
    return {line.begin() + static_cast<std::ptrdiff_t>(from), line.begin() + static_cast<std::ptrdiff_t>(to)};
  }
  // Every read fills the same `chunk`, so what an earlier read left there shows whether a later
  // one touched it. The work-in-progress row and stashes are off, so the key must come from key_of
  // with both false.
  Result<ChunkStatus> read(const std::string& key, std::uint64_t start, std::uint64_t end, bool refresh = false) {
    return cache::entry(*cache, repo.path().string(), key, false, false, refresh, start, end, chunk);
  }

  // Members are built in this order and destroyed in reverse, so the isolated home exists before
  // the repository and outlasts it.
  IsolatedHome home;
  GitRepo repo;
  std::vector<std::string> line;
  std::shared_ptr<GraphCache> cache = rows_cache();
  RowChunk chunk;
};

TEST_F(RowReader, ChunksPendingReadyAndComplete) {
  const std::string key = key_of(*cache, repo, false, false);
  auto status = read(key, 0, 8);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, ChunkStatus::ready);
  EXPECT_EQ(hexes(chunk.ids), rows(0, 8));

  // Rows 8 to 15 are not laid out yet: one step lays them out and asks to be called again.
  status = read(key, 16, 30);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::pending);
  EXPECT_EQ(hexes(chunk.ids), rows(0, 8));  // untouched while pending
  // The same request succeeds now that the step before it has laid out the missing rows. It asks
  // for 16 to 30 but the line ends at 20, so four rows come back and the status is complete.
  status = read(key, 16, 30);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::complete);
  EXPECT_EQ(hexes(chunk.ids), rows(16, 20));

  status = read(key, 12, 20);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::complete);  // the graph ends right at the chunk's end
  EXPECT_EQ(hexes(chunk.ids), rows(12, 20));

  // A start past the last row is no error: the chunk is emptied of the earlier rows and the answer
  // is complete.
  status = read(key, 40, 50);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::complete);
  EXPECT_TRUE(chunk.ids.empty());
}

TEST_F(RowReader, OtherKeyIsStaleAndChangesNothing) {
  const std::string key = key_of(*cache, repo, false, false);
  ASSERT_TRUE(read(key, 0, 3));
  auto status = read(key + "x", 3, 6);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::stale);
  EXPECT_EQ(hexes(chunk.ids), rows(0, 3));

  // A commit made meanwhile changes the key only for a read that refreshes.
  repo.commit("later");
  status = read(key, 3, 6);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::ready);
  EXPECT_EQ(hexes(chunk.ids), rows(3, 6));
  // Only this read looks at the refs again. The key it passes was good a moment ago, but the new
  // commit has changed the entry's own key.
  status = read(key, 6, 9, true);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::stale);
}

TEST_F(RowReader, WaitEndsWhenTheSearchIsSuperseded) {
  const std::string key = key_of(*cache, repo, false, false);
  std::atomic<std::uint64_t> generation{7};
  // The search's own number is 6 while the counter stands at 7, so it counts as superseded.
  // Nothing is laid out yet, and the call gives up instead of stepping towards row 10.
  auto status = cache::entry_until_ready(*cache, repo.path().string(), key, false, false, false, 10, 12, chunk,
                                         generation, 6);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::stale);
  EXPECT_TRUE(chunk.ids.empty());

  // With matching numbers the call repeats the pending steps itself, so the caller sees only the
  // final status. It is ready rather than complete because rows 16 to 19 follow the chunk.
  status = cache::entry_until_ready(*cache, repo.path().string(), key, false, false, false, 14, 16, chunk,
                                    generation, 7);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::ready);
  EXPECT_EQ(hexes(chunk.ids), rows(14, 16));
}

TEST_F(RowReader, BrokenEntryIsEvictedAsStale) {
  const std::string key = key_of(*cache, repo, false, false);
  auto entry = cache->peek(repo.path().string());
  ASSERT_TRUE(entry);
  try {
    // The guard has to be released by the exception unwinding the stack; that is what leaves the
    // entry broken, where leaving the scope normally would not.
    auto guard = entry->lock.lock();
    throw std::runtime_error("fault while holding the entry");
  } catch (const std::runtime_error&) {
  }
  auto status = read(key, 0, 4);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::stale);
  EXPECT_EQ(cache->peek(repo.path().string()), nullptr);
}

TEST(RowReaderOptions, WorkInProgressRowAndStashTexts) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("one", {{"f", "1"}});
  const std::string second = repo.commit("two", {{"f", "2"}});
  // Each push puts `f` back to its committed text, so the next change again starts from the second
  // commit and both stashes get the same parent.
  test::write_file(repo.path() / "f", "first stash");
  repo.git({"stash", "push", "-m", "older"});
  test::write_file(repo.path() / "f", "second stash");
  repo.git({"stash", "push", "-m", "newer"});
  auto cache = rows_cache();
  RowChunk chunk;

  // With the work-in-progress row at 0, the search's first chunk starts at 1.
  const std::string wip_key = key_of(*cache, repo, true, false);
  auto status = cache::entry(*cache, repo.path().string(), wip_key, true, false, false, 1, 513, chunk);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::complete);
  EXPECT_EQ(hexes(chunk.ids), (std::vector<std::string>{second, first}));
  EXPECT_TRUE(chunk.texts.empty());

  // Both stashes were made on the second commit: two stash rows above it.
  const std::string stash_key = key_of(*cache, repo, false, true);
  // The rows are newer stash, older stash, second commit, first commit.
  status = cache::entry(*cache, repo.path().string(), stash_key, false, true, false, 0, 10, chunk);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::complete);
  ASSERT_EQ(chunk.ids.size(), 4u);
  EXPECT_EQ(hexes(chunk.ids)[2], second);
  EXPECT_EQ(chunk.texts, (std::vector<RowChunk::StashText>{{0, "newer"}, {1, "older"}}));
  // Stash texts are indexed from the chunk's start, not the graph's: the older stash is row 1, so
  // in a chunk starting at 1 it has index 0. Row 3 is left over, hence ready.
  status = cache::entry(*cache, repo.path().string(), stash_key, false, true, false, 1, 3, chunk);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ChunkStatus::ready);
  EXPECT_EQ(chunk.texts, (std::vector<RowChunk::StashText>{{0, "older"}}));
}

}  // namespace
}  // namespace vorn::graph
