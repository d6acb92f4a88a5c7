/*
 * Tests the topological walk, which yields a commit only after all of its children, against git's
 * log and across different ways of reading the same history. Tests build a repository, turn commit
 * ids into start records, and call next until it yields no id, at which point the walk object is
 * emptied. The helper walk_all wraps these steps and also runs the position walk where the commit
 * graph allows it, expecting the same output. One large random history is built once and shared;
 * tests of single rules make small repositories of their own.
 */
#include "graph/walk.hpp"

#include "graph/position_walk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "git/store/objects.hpp"
#include "graph/history.hpp"

namespace vorn::graph::walk {
namespace {

using test::graph::History;
using test::graph::oid;
namespace fs = std::filesystem;

using test::graph::source_over;

// Start records for the ids, in this order, read as the graph start reads them.
std::vector<StartRecord> starts_of(CommitSource& source, const std::vector<std::string>& ids) {
  std::vector<StartRecord> starts;
  std::vector<ParentRef> parents;
  for (const auto& hex : ids) {
    // The parents are filled in by the call but not used here; only the time and key go into the
    // record.
    auto stamp = corrected_dates::compute(source, oid(hex), std::nullopt, parents);
    EXPECT_TRUE(stamp.has_value()) << hex;
    if (stamp) starts.push_back(StartRecord{stamp->time, stamp->key, oid(hex)});
  }
  return starts;
}

// Every commit with its parents, as "id parent parent...", from a walk's `next`.
template <typename Next>
std::vector<std::string> drain(Next&& next_of) {
  std::vector<std::string> out;
  std::vector<git::ObjectId> parents;
  for (;;) {
    // A call has three outcomes: an error, success without an id at the end of the walk, or a
    // commit with its parents. An error fails the test and ends the loop, so the lines read so far
    // are still returned.
    auto next_id = next_of(parents);
    EXPECT_TRUE(next_id.has_value()) << next_id.error().text();
    if (!next_id || !*next_id) break;
    std::string line = (*next_id)->hex();
    for (const auto& p : parents) line += " " + p.hex();
    out.push_back(std::move(line));
  }
  return out;
}

// The whole walk, checking each commit's parents against git's log; over a graph that
// holds every start, the position walk gives the same commits and parents in order.
std::vector<std::string> walk_all(CommitSource source, const std::vector<std::string>& tips, unsigned threads,
                                  const std::map<std::string, test::graph::LogEntry>& log) {
  // The source is needed twice before it is moved into the walk: to read the start records and to
  // share its state with the position walk.
  auto starts = starts_of(source, tips);
  std::optional<PositionWalk> positions = PositionWalk::start(source.shared, starts);
  std::optional<TopoWalk> walk = start(std::move(source), starts, threads);
  const auto lines = drain([&](std::vector<git::ObjectId>& parents) { return next(walk, parents); });
  // Reaching the end must have emptied the optional, since next takes the walk by its holder and
  // not just its contents.
  EXPECT_FALSE(walk);
  // Without a commit graph that holds every start there is no position walk, and the comparison is
  // skipped.
  if (positions) {
    EXPECT_EQ(drain([&](std::vector<git::ObjectId>& parents) { return positions->next(parents); }), lines);
  }
  std::vector<std::string> order;
  for (const std::string& line : lines) {
    order.push_back(line.substr(0, 40));
    std::vector<std::string> hexes;
    // An id is 40 characters and each parent adds a space and 40 more, so a merge's line has 122
    // characters with parents at 41 and 82.
    for (std::size_t at = 41; at < line.size(); at += 41) hexes.push_back(line.substr(at, 40));
    // Commits not in the log are passed over, so a caller with an empty log checks only the order.
    if (auto it = log.find(order.back()); it != log.end()) {
      EXPECT_EQ(hexes, it->second.parents);
    }
  }
  return order;
}

// Every commit once, and after all of its children.
void expect_topological(const std::vector<std::string>& order, const std::map<std::string, test::graph::LogEntry>& log) {
  // Equal sizes together with the duplicate check below mean that no commit is lost. A failed
  // ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(order.size(), log.size());
  std::map<std::string, std::size_t> row;
  // emplace reports false for an id that is already there, which catches a commit given out twice.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(row.emplace(order[i], i).second) << order[i];
  for (const auto& [id, entry] : log)
    for (const auto& parent : entry.parents) EXPECT_LT(row.at(id), row.at(parent)) << id << " " << parent;
}

// Splits git's output into lines; the newline at the end does not produce an extra empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// 10,000 commits on up to 20 branches that fork, merge and drift in time (some
// commits older than their parents), with a commit-graph of the first 6,000 kept
// aside (in a second objects folder that borrows the real one's objects) and one of
// all of them.
struct BigHistory {
  // Declared in this order because both paths are made from dir, and tips and log must exist
  // before the constructor body fills them.
  test::TempDir dir;
  fs::path path = test::graph::empty_repo(dir);
  fs::path partial = dir / "partial-objects";
  std::vector<std::string> tips;
  std::map<std::string, test::graph::LogEntry> log;

  BigHistory() {
    History history;
    // The fixed seed gives the same history on every run. Taking remainders of the raw numbers,
    // instead of using a standard distribution, keeps it the same across standard libraries too.
    std::mt19937 random(22);
    // A tip of 0 means that the branch has no commit yet; marks start at 1.
    std::vector<int> tip_of(20, 0);
    std::vector<int> all;
    std::int64_t time = 1'600'000'000;
    // Works on the tips, time and random state outside it, so the second call carries on where the
    // first stopped.
    const auto add = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const int b = int(random() % 20);
        const std::string ref = "refs/heads/b" + std::to_string(b);
        time += std::int64_t(random() % 100);
        // A tenth of the commits are dated before the ones before them.
        const std::int64_t stamp = random() % 10 == 0 ? time - std::int64_t(random() % 5000) : time;
        // A branch goes on from its own tip, and a new one forks from a random earlier commit.
        // Only the very first commit finds neither and becomes the root.
        std::vector<int> parents;
        if (tip_of[b]) parents.push_back(tip_of[b]);
        else if (!all.empty()) parents.push_back(all[random() % all.size()]);
        // About one commit in eight tries to merge another branch; nothing is added if that branch
        // is empty or is the same one.
        if (random() % 8 == 0) {
          const int other = tip_of[random() % 20];
          if (other && other != tip_of[b]) parents.push_back(other);
        }
        tip_of[b] = history.commit(ref, stamp, parents);
        all.push_back(tip_of[b]);
      }
    };
    add(6000);
    history.import(path);
    test::git(path, {"commit-graph", "write", "--reachable"});
    const fs::path objects = test::graph::objects(path);
    fs::create_directories(partial / "info");
    fs::create_directories(partial / "pack");
    // The copy must be taken before the second commit-graph write below, which replaces the file
    // with one that covers all 10,000 commits.
    fs::copy_file(objects / "info/commit-graph", partial / "info/commit-graph");
    test::write_file(partial / "info/alternates", objects.string() + "\n");
    add(4000);
    history.import(path);
    test::git(path, {"commit-graph", "write", "--reachable"});
    // Read only after the last import, so that tips and log describe the full history.
    tips = lines(test::git(path, {"for-each-ref", "--format=%(objectname)", "refs/heads/"}));
    log = test::graph::git_log(path);
  }
};

const BigHistory& big() {
  // Built at the first call and kept until the program ends, as making the repository is slow. The
  // tests share it and must leave its files unchanged.
  static const BigHistory history;
  return history;
}

TEST(TopoWalk, SameOrderWithAnyThreadCountAndWithOrWithoutCommitGraph) {
  const BigHistory& h = big();
  ASSERT_EQ(h.log.size(), 10'000u);
  const fs::path objects = test::graph::objects(h.path);
  // One thread with the full graph sets the reference. It is checked against git's log first, so
  // the runs below need only equal it.
  const auto reference = walk_all(source_over(objects, true), h.tips, 1, h.log);
  expect_topological(reference, h.log);
  EXPECT_EQ(walk_all(source_over(objects, true), h.tips, 8, h.log), reference) << "graph, 8 threads";
  EXPECT_EQ(walk_all(source_over(objects, false), h.tips, 1, h.log), reference) << "no graph, 1 thread";
  EXPECT_EQ(walk_all(source_over(objects, false), h.tips, 8, h.log), reference) << "no graph, 8 threads";
  // Here 6,000 commits come from the graph and the 4,000 newer ones have to be read as objects, so
  // the walk crosses from one to the other.
  EXPECT_EQ(walk_all(source_over(h.partial, true), h.tips, 8, h.log), reference) << "older history in the graph";
}

TEST(TopoWalk, PositionWalkOnlyOverAGraphThatHoldsEveryStart) {
  const BigHistory& h = big();
  CommitSource whole = source_over(test::graph::objects(h.path), true);
  const auto starts = starts_of(whole, h.tips);
  std::optional<PositionWalk> positions = PositionWalk::start(whole.shared, starts);
  ASSERT_TRUE(positions);
  std::vector<git::ObjectId> parents;
  std::size_t commits = 0;
  for (;;) {
    // The outer result tells whether the call failed, the inner one whether a commit came out.
    auto next_id = positions->next(parents);
    ASSERT_TRUE(next_id);
    if (!*next_id) break;
    ++commits;
  }
  EXPECT_EQ(commits, h.log.size());
  // The older graph lacks the newer tips; no graph at all has none of them.
  CommitSource older = source_over(h.partial, true);
  // One start outside the graph is enough to refuse the position walk; the caller then has to use
  // the ordinary one.
  EXPECT_FALSE(PositionWalk::start(older.shared, starts_of(older, h.tips)));
  CommitSource none = source_over(test::graph::objects(h.path), false);
  EXPECT_FALSE(PositionWalk::start(none.shared, starts_of(none, h.tips)));
}

// With a commit graph, the first rows read only their part of the history.
TEST(TopoWalk, CountsOnlyWhatTheFirstRowsNeed) {
  const BigHistory& h = big();
  CommitSource source = source_over(test::graph::objects(h.path), true);
  auto starts = starts_of(source, h.tips);
  std::optional<TopoWalk> walk = start(std::move(source), starts, 1);
  std::vector<git::ObjectId> parents;
  // value() throws on an error, while a walk that ended too early gives an empty optional and
  // fails the assertion.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(next(walk, parents).value());
  ASSERT_TRUE(walk);
  // The bound is loose on purpose: 100 rows may count well over 100 commits, but must stay far
  // below the 10,000 of the whole history.
  EXPECT_LT(walk->counts.size(), 2'000u);
}

// Without a commit graph no key is known: the first 4,096 commits are counted one by
// one, the rest on the counting threads, all before the first commit comes out.
TEST(TopoWalk, WithoutKeysCountsEverythingFirst) {
  const BigHistory& h = big();
  CommitSource source = source_over(test::graph::objects(h.path), false);
  auto starts = starts_of(source, h.tips);
  std::optional<TopoWalk> walk = start(std::move(source), starts, 8);
  std::vector<git::ObjectId> parents;
  // A single call is enough, because all counting has to happen before it can return.
  ASSERT_TRUE(next(walk, parents).value());
  ASSERT_TRUE(walk);
  // The one-by-one phase must stop exactly at the threshold, and the counts must still cover all
  // 10,000 commits.
  EXPECT_EQ(walk->max_key_pops, parallel_threshold);
  EXPECT_EQ(walk->counts.size(), h.log.size());
}

// Commits packed as deltas of one another (long shared messages, repacked hard) on
// three branches that merge now and then: counting reads them from the packs with
// the project's reader, and everything read is what the library reads.
TEST(TopoWalk, PackedCommitsWithDeltasReadAsTheLibraryReadsThem) {
  test::TempDir dir;
  const fs::path path = test::graph::empty_repo(dir);
  std::string shared_text;
  for (int line = 0; line < 12; ++line) shared_text += "line " + std::to_string(line) + " of the shared description\n";
  std::ostringstream stream;
  const int total = int(parallel_threshold) + 1000;  // enough to count on the threads
  // Commit i follows i - 3, which is on the same branch since both leave the same remainder by 3.
  // Every tenth also merges i - 1 from a neighbour: commit 10 on b1 follows 7 and merges 9 from
  // b0. The first three are roots.
  for (int i = 1; i <= total; ++i) {
    const std::string message = "commit " + std::to_string(i) + "\n\n" + shared_text;
    // The data command needs the exact byte count of the message, or fast-import would read the
    // following commands wrongly.
    stream << "commit refs/heads/b" << i % 3 << "\nmark :" << i << "\ncommitter C <c@example.com> " << 1000 + i
           << " +0000\ndata " << message.size() << "\n" << message;
    if (i > 3) stream << "from :" << i - 3 << "\n";
    if (i > 3 && i % 10 == 0) stream << "merge :" << i - 1 << "\n";
    stream << "\n";
  }
  ASSERT_EQ(test::run({"git", "-C", path.string(), "fast-import", "--quiet"}, {}, {}, stream.str()).status, 0);
  // Puts all objects into one pack and computes the deltas anew, with chains up to 50 deep, so
  // that the reader has deltas to resolve.
  test::git(path, {"repack", "-adfq", "--window=50", "--depth=50"});
  const fs::path objects = test::graph::objects(path);
  const auto tips = lines(test::git(path, {"for-each-ref", "--format=%(objectname)", "refs/heads/"}));
  const auto log = test::graph::git_log(path);
  ASSERT_EQ(log.size(), std::size_t(total));

  CommitSource packed = source_over(objects, false);
  // The same source with every object read through the library.
  auto through_library = std::make_shared<CommitSource::Shared>(*packed.shared);
  through_library->packs = nullptr;
  auto odb = git::objects::open(objects);
  ASSERT_TRUE(odb);
  CommitSource library{through_library, std::move(*odb), git::objects::PackReader(nullptr), {}};

  std::vector<ParentRef> from_packs, from_library;
  // Both sources read every commit once, so stamps and parents can be compared and the counters
  // below have exact values.
  for (const auto& [hex, entry] : log) {
    auto a = corrected_dates::compute(packed, oid(hex), std::nullopt, from_packs);
    auto b = corrected_dates::compute(library, oid(hex), std::nullopt, from_library);
    ASSERT_TRUE(a && b) << hex;
    EXPECT_EQ(*a, *b) << hex;
    EXPECT_EQ(from_packs, from_library) << hex;
  }
  // Each commit was read once from a pack, with no fallback to the library, and some reads went
  // through deltas. These checks come before the walk, which takes the library source away.
  EXPECT_EQ(packed.reader.counts().from_pack, log.size());
  EXPECT_EQ(packed.reader.counts().fallback, 0u);
  EXPECT_GT(packed.reader.counts().ofs_deltas, 0u);
  EXPECT_EQ(library.reader.counts().from_pack, 0u);

  // The library's order is the reference for the pack reader on four threads. With no graph and
  // more commits than the threshold, that run does count on the threads.
  const auto reference = walk_all(std::move(library), tips, 1, log);
  expect_topological(reference, log);
  EXPECT_EQ(walk_all(source_over(objects, false), tips, 4, log), reference);
}

struct Small {
  test::TempDir dir;
  fs::path path = test::graph::empty_repo(dir);
  History history;
  std::map<int, std::string> ids;  // mark to id, after import()

  // Each line of the marks file is a colon, the mark, a space and the id: ":12 " followed by 40
  // digits gives ids[12]. stoi stops at the space.
  void import() {
    history.import(path);
    const auto marks = lines(test::read_file(path / ".git" / "test-marks"));
    for (const auto& line : marks) ids[std::stoi(line.substr(1))] = line.substr(line.find(' ') + 1, 40);
  }
  // The walk from the start commits, as marks.
  std::vector<int> walk(const std::vector<int>& tips, bool with_graph) {
    // Writes or removes the graph on each call, so the result does not depend on an earlier walk.
    // Removing a file that is not there is no error.
    if (with_graph) test::git(path, {"commit-graph", "write", "--reachable"});
    else fs::remove(test::graph::objects(path) / "info/commit-graph");
    std::vector<std::string> hexes;
    for (int tip : tips) hexes.push_back(ids.at(tip));
    // The log is left empty, so only the order is tested here, not the parents.
    const auto order = walk_all(source_over(test::graph::objects(path), with_graph), hexes, 1, {});
    std::vector<int> marks;
    for (const auto& hex : order)
      for (const auto& [mark, id] : ids)
        if (id == hex) marks.push_back(mark);
    return marks;
  }
};

TEST(TopoWalk, ClockSkewAndTies) {
  struct Case {
    const char* name;
    std::function<std::vector<int>(History&)> build;  // the start marks
    std::vector<int> expected;
  };
  const std::vector<Case> cases{
      {"a parent newer than its child comes after it",
       [](History& h) {
         // Dates are 100, 300, 200 for marks 1, 2, 3. By date alone 2 would lead, but it has to
         // wait for its child 3.
         const int a = h.commit("refs/heads/main", 100);
         const int b = h.commit("refs/heads/main", 300, {a});
         return std::vector<int>{h.commit("refs/heads/main", 200, {b})};
       },
       {3, 2, 1}},
      {"equal tip times: the first start candidate first",
       [](History& h) {
         // Marks 2 and 3 share the time 500; y, mark 3, is listed first and so comes out first.
         const int root = h.commit("refs/heads/main", 100);
         const int x = h.commit("refs/heads/x", 500, {root});
         const int y = h.commit("refs/heads/y", 500, {root});
         return std::vector<int>{y, x};
       },
       {3, 2, 1}},
      {"equal times among released commits: the one queued first",
       [](History& h) {
         // The merge lists q before p, so q, mark 3, is queued first and wins the tie at time 100.
         const int root = h.commit("refs/heads/main", 50);
         const int p = h.commit("refs/heads/p", 100, {root});
         const int q = h.commit("refs/heads/q", 100, {root});
         return std::vector<int>{h.commit("refs/heads/main", 200, {q, p})};
       },
       {4, 3, 2, 1}},
      {"a start that is an ancestor of another start comes after its descendants",
       [](History& h) {
         // Mark 1 is both the first start and the newest, yet it waits until 3 and 2 are out.
         const int a = h.commit("refs/heads/main", 100);
         const int b = h.commit("refs/heads/main", 90, {a});
         const int c = h.commit("refs/heads/main", 80, {b});
         return std::vector<int>{a, c};
       },
       {3, 2, 1}},
  };
  for (const Case& c : cases) {
    for (bool with_graph : {false, true}) {
      // A new repository for each run. The marks are known from build, but their ids only after
      // import.
      Small small;
      const auto tips = c.build(small.history);
      small.import();
      EXPECT_EQ(small.walk(tips, with_graph), c.expected) << c.name << (with_graph ? ", with graph" : "");
    }
  }
}

TEST(TopoWalk, AParentListedTwiceComesOutOnce) {
  Small small;
  small.history.commit("refs/heads/main", 100);
  small.import();
  const std::string parent = small.ids.at(1);
  const std::string tree = test::git(small.path, {"rev-parse", "main^{tree}"}).substr(0, 40);
  // The object is written by hand to control its parent lines, and --literally turns off
  // hash-object's own format checks.
  const auto r = test::run({"git", "-C", small.path.string(), "hash-object", "-t", "commit", "-w", "--literally",
                            "--stdin"},
                           {}, {},
                           "tree " + tree + "\nparent " + parent + "\nparent " + parent +
                               "\nauthor A <a@x> 5 +0000\ncommitter C <c@x> 200 +0000\n\nm\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string merge = r.out.substr(0, 40);
  const auto order = walk_all(source_over(test::graph::objects(small.path), false), {merge}, 1, {});
  // The two listings must neither leave the parent waiting for a second child nor queue it twice.
  EXPECT_EQ(order, (std::vector<std::string>{merge, parent}));
}

TEST(TopoWalk, NoStartsEndsAtOnce) {
  Small small;
  small.history.commit("refs/heads/main", 100);
  small.import();
  std::optional<TopoWalk> walk = start(source_over(test::graph::objects(small.path), false), {}, 1);
  std::vector<git::ObjectId> parents;
  // With no starts, the first call succeeds without an id and empties the walk, just as at a
  // normal end.
  auto first = next(walk, parents);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_FALSE(walk);
}

TEST(TopoWalk, AFailureEndsTheWalkAtTheNextCall) {
  Small small;
  const int root = small.history.commit("refs/heads/main", 100);
  small.history.commit("refs/heads/main", 200, {root});
  small.import();
  const std::string missing(40, 'e');
  // The records are written by hand, since starts_of could not read the missing commit. Unknown
  // keys make the walk read history before any commit can come out, so the first call meets the
  // failure.
  std::vector<StartRecord> starts{{300, corrected_dates::unknown_key, oid(missing)},
                                  {200, corrected_dates::unknown_key, oid(small.ids.at(2))}};
  std::optional<TopoWalk> walk = start(source_over(test::graph::objects(small.path), false), starts, 1);
  std::vector<git::ObjectId> parents;
  auto failed = next(walk, parents);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::repoRead));
  // After an error the walk is still there. The next call ends it quietly, and the readable start
  // never comes out.
  ASSERT_TRUE(walk);
  auto after = next(walk, parents);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_FALSE(walk);
}

TEST(TopoWalk, ThreadCountFollowsTheProcessors) {
  // The count is held between 1 and 8. Zero is a real input, as the standard library reports it
  // when the number of processors is unknown.
  EXPECT_EQ(thread_count(0), 1u);
  EXPECT_EQ(thread_count(3), 3u);
  EXPECT_EQ(thread_count(16), 8u);
}

}  // namespace
}  // namespace vorn::graph::walk
