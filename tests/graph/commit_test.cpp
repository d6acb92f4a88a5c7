/*
 * Checks how a commit's time, key and parents are found, from the commit graph when it holds the
 * commit and from the object store otherwise. The tests build a history with git, make a
 * CommitSource over its objects and call corrected_dates::compute, which answers a stamp and fills
 * the caller's list of parents. A parent found in the graph carries its position, which can be
 * passed to the next call in place of nullopt. The last test leaves compute aside and checks which
 * settings let the repository's graph be opened.
 */
#include "graph/commit.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "graph/history.hpp"

namespace vorn::graph {
namespace {

using corrected_dates::unknown_key;
using test::graph::History;
using test::graph::oid;
namespace fs = std::filesystem;

using Repo = test::graph::HistoryRepo;
using test::graph::source_over;

// Order and repeats are kept, because both are part of what is compared with git's log.
std::vector<std::string> hexes(const std::vector<ParentRef>& parents) {
  std::vector<std::string> out;
  for (const auto& p : parents) out.push_back(p.id.hex());
  return out;
}

TEST(CommitSource, WithoutCommitGraphEveryKeyIsUnknown) {
  Repo repo;
  const int root = repo.history.commit("refs/heads/main", 100);
  const int side = repo.history.commit("refs/heads/side", 150, {root});
  repo.history.commit("refs/heads/main", 200, {root, side});
  repo.history.import(repo.path);
  // The second argument leaves the commit graph out, so every commit is read as an object and
  // neither it nor its parents can have a key or a position.
  CommitSource source = source_over(repo.objects(), false);
  std::vector<ParentRef> parents;
  for (const auto& [hex, entry] : test::graph::git_log(repo.path)) {
    auto stamp = corrected_dates::compute(source, oid(hex), std::nullopt, parents);
    ASSERT_TRUE(stamp) << stamp.error().text();
    EXPECT_EQ(*stamp, (CommitStamp{unknown_key, entry.time}));
    EXPECT_EQ(hexes(parents), entry.parents);
    for (const auto& p : parents) {
      EXPECT_EQ(p.key, unknown_key);
      EXPECT_FALSE(p.position);
    }
  }
}

TEST(CommitSource, CommitsNewerThanTheGraphHaveNoKeyAndTheirParentsHave) {
  Repo repo;
  int tip = repo.history.commit("refs/heads/main", 100);
  tip = repo.history.commit("refs/heads/main", 200, {tip});
  repo.history.import(repo.path);
  repo.git({"commit-graph", "write", "--reachable"});
  // git ends its output with a newline; the first 40 characters are the id.
  const std::string old_tip = repo.git({"rev-parse", "main"}).substr(0, 40);
  // Imported after the graph was written, so the graph does not know it. Its corrected date would
  // be 201, but no key may be made up for it: the stamp below has unknown_key and the commit's own
  // time, 50.
  repo.history.commit("refs/heads/main", 50, {tip});  // older than its parent
  repo.history.import(repo.path);
  const std::string new_tip = repo.git({"rev-parse", "main"}).substr(0, 40);

  CommitSource source = source_over(repo.objects(), true);
  // Without generation data the parent's key would be its level, 2, and not the date 200 expected
  // below.
  ASSERT_TRUE(source.shared->generation);
  std::vector<ParentRef> parents;
  auto stamp = corrected_dates::compute(source, oid(new_tip), std::nullopt, parents);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(*stamp, (CommitStamp{unknown_key, 50}));
  ASSERT_EQ(parents.size(), 1u);
  EXPECT_EQ(parents[0].id.hex(), old_tip);
  ASSERT_TRUE(parents[0].position);
  EXPECT_EQ(parents[0].key, 200u);  // its corrected date: its own time, above its parent's

  // Read again by its position, the parent gives the same key.
  std::vector<ParentRef> grandparents;
  auto parent = corrected_dates::compute(source, parents[0].id, parents[0].position, grandparents);
  ASSERT_TRUE(parent);
  // The key is the larger of its own time, 200, and its parent's date plus one, 101.
  EXPECT_EQ(*parent, (CommitStamp{200, 200}));
  ASSERT_EQ(grandparents.size(), 1u);
  EXPECT_EQ(grandparents[0].key, 100u);
}

// A commit the graph holds is read from the graph alone: here the objects are not there.
TEST(CommitSource, CommitsInTheGraphAreNotReadAsObjects) {
  Repo repo;
  const int root = repo.history.commit("refs/heads/main", 100);
  repo.history.commit("refs/heads/main", 200, {root});
  repo.history.import(repo.path);
  repo.git({"commit-graph", "write", "--reachable"});
  const auto log = test::graph::git_log(repo.path);

  Repo empty;
  // copy_file does not create missing folders, so the target's folder must be there first.
  fs::create_directories(empty.objects() / "info");
  fs::copy_file(repo.objects() / "info/commit-graph", empty.objects() / "info/commit-graph");
  CommitSource source = source_over(empty.objects(), true);
  std::vector<ParentRef> parents;
  for (const auto& [hex, entry] : log) {
    auto stamp = corrected_dates::compute(source, oid(hex), std::nullopt, parents);
    ASSERT_TRUE(stamp) << stamp.error().text();
    EXPECT_EQ(stamp->time, entry.time);
    EXPECT_EQ(hexes(parents), entry.parents);
  }
  // An id that neither the graph nor the store holds must come back as an error and not as a
  // commit without parents.
  auto missing = corrected_dates::compute(source, oid(std::string(40, 'e')), std::nullopt, parents);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::repoRead));
}

TEST(CommitSource, ShallowCommitsAreRoots) {
  Repo repo;
  const int root = repo.history.commit("refs/heads/main", 100);
  repo.history.commit("refs/heads/main", 200, {root});
  repo.history.import(repo.path);
  const std::string tip = repo.git({"rev-parse", "main"}).substr(0, 40);
  // The tip comes second in the list, so it is found only if the search goes past the first id.
  CommitSource source = source_over(repo.objects(), false, {oid(std::string(40, '0')), oid(tip)});
  // The list starts with a leftover entry, so finding it empty afterwards shows that compute
  // clears what the caller passes in.
  std::vector<ParentRef> parents{ParentRef{}};
  auto stamp = corrected_dates::compute(source, oid(tip), std::nullopt, parents);
  ASSERT_TRUE(stamp);
  // Only the parents are hidden; the time is still the commit's own.
  EXPECT_EQ(stamp->time, 200);
  EXPECT_TRUE(parents.empty());
}

// Commits git itself would not write, hashed as they are.
TEST(CommitSource, OddCommitObjects) {
  Repo repo;
  const int root = repo.history.commit("refs/heads/main", 100);
  repo.history.import(repo.path);
  const std::string parent = repo.git({"rev-parse", "main"}).substr(0, 40);
  const std::string tree = repo.git({"rev-parse", "main^{tree}"}).substr(0, 40);
  (void)root;
  // Stores the body as a commit and returns its id. The literally option makes git skip its format
  // checks, without which it would reject some of these bodies.
  const auto literally = [&](const std::string& body) {
    const auto r = test::run({"git", "-C", repo.path.string(), "hash-object", "-t", "commit", "-w", "--literally",
                              "--stdin"},
                             {}, {}, body);
    EXPECT_EQ(r.status, 0) << r.err;
    return oid(r.out.substr(0, 40));
  };
  // The author's time, 5, differs from the committer's 300, so a time taken from the wrong line
  // would show.
  const std::string head = "tree " + tree + "\nparent " + parent + "\nparent " + parent + "\nauthor A <a@x> 5 +0000\n";
  struct Case {
    const char* name;
    std::string body;
    std::int64_t time;
    std::size_t parents;
  };
  // A committer time that cannot be read gives 0 and leaves the commit usable with both its
  // parents. The last case shows that the committer line counts only directly after the author
  // line. A parent named twice stays in the list twice.
  const std::vector<Case> cases{
      {"the same parent twice", head + "committer C <c@x> 300 +0000\n\nm\n", 300, 2},
      {"a time that does not parse", head + "committer C <c@x> soon +0000\n\nm\n", 0, 2},
      {"no committer line", head + "\nm\n", 0, 2},
      {"encoding before the committer", head + "encoding x\ncommitter C <c@x> 300 +0000\n\nm\n", 0, 2},
  };
  // The source is made before the loop writes its objects, so it must also find objects added
  // later.
  CommitSource source = source_over(repo.objects(), false);
  std::vector<ParentRef> parents;
  for (const Case& c : cases) {
    auto stamp = corrected_dates::compute(source, literally(c.body), std::nullopt, parents);
    ASSERT_TRUE(stamp) << c.name;
    EXPECT_EQ(stamp->time, c.time) << c.name;
    EXPECT_EQ(parents.size(), c.parents) << c.name;
  }

  // Here the tree or parent line itself is broken. Unlike a bad time, that leaves no parents to
  // rely on, so the whole read fails.
  for (const auto& bad : {"tree nonsense\n\nm\n", "tree 1234\nparent x\n"}) {
    auto stamp = corrected_dates::compute(source, literally(std::string(bad)), std::nullopt, parents);
    ASSERT_FALSE(stamp) << bad;
    EXPECT_TRUE(stamp.error().is(ErrorKind::repoRead));
  }
  // A tree that exists and can be read is still refused, with a message of its own.
  auto not_commit = corrected_dates::compute(source, oid(tree), std::nullopt, parents);
  ASSERT_FALSE(not_commit);
  EXPECT_EQ(not_commit.error().text(), "object is not a commit");
}

TEST(CommitSource, TheRepositoryCanTurnTheCommitGraphOff) {
  Repo repo;
  repo.history.commit("refs/heads/main", 100);
  repo.history.import(repo.path);
  repo.git({"commit-graph", "write", "--reachable"});
  struct Case {
    const char* value;
    bool used;
  };
  // The order matters: the cases share one repository and no case removes the setting, so the
  // unset one must come first. A value that is not a boolean turns the graph off, as false does.
  for (const Case& c : {Case{nullptr, true}, Case{"true", true}, Case{"false", false}, Case{"maybe", false}}) {
    if (c.value) repo.git({"config", "core.commitGraph", c.value});
    // The repository is opened anew for each case, after the setting has been written.
    auto opened = git::repo::open(repo.path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(open_commit_graph(**opened).has_value(), c.used) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace vorn::graph
