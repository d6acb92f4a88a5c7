// The graph cache on real repositories: its map (two entries, least recently used
// dropped, paths compared by component, concurrent first requests), the access rules
// (a broken entry replaced once, a failed step evicting), the snapshot key, the graph
// start's temporary refs and the commit-graph upkeep.

#include "graph/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/fingerprint.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/newer_git.hpp"

namespace vorn::graph {
namespace {

using test::fs::path;
using test::GitRepo;
using test::IsolatedHome;

// An opener that counts the repositories it opened.
struct CountingOpener {
  std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
  Opener opener() const {
    return [opens = opens](const std::filesystem::path& folder) {
      ++*opens;
      return git::repo::open(folder);
    };
  }
};

nlohmann::json page(const std::shared_ptr<GraphCache>& cache, const std::string& repo, std::uint32_t offset,
                    std::uint32_t limit, GraphOptions options = {}) {
  auto text = cache::graph_page(cache, repo, offset, limit, options);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

// Breaks the entry's lock the way a fault does: its holder unwinds through it.
void break_lock(GraphEntry& entry) {
  try {
    auto guard = entry.lock.lock();
    throw std::runtime_error("fault while the entry is locked");
  } catch (const std::runtime_error&) {
  }
}

std::string snapshot_key(GraphCache& cache, const std::string& repo, GraphOptions options = {},
                         std::uint64_t* listings = nullptr) {
  std::string key;
  auto done = with_entry(cache, repo, [&](GraphState& state) -> Status {
    if (auto snapped = cache::snapshot(state, options.wip, options.stashes); !snapped) return snapped;
    key = state.key;
    if (listings) *listings = state.listings;
    return {};
  });
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
  return key;
}

// A git that logs its arguments before it runs the real one (the one on PATH, or the
// one given).
struct LoggingGit {
  test::TempDir dir;
  path log = dir / "git.log";
  std::unique_ptr<test::ScopedEnv> env;
  explicit LoggingGit(std::string real = {}) {
    const path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    if (real.empty()) real = test::run({"sh", "-c", "command -v git"}, {}, {}, "").out;
    std::ofstream script(bin / "git");
    script << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\nexec " << real.substr(0, real.find('\n'))
           << " \"$@\"\n";
    script.close();
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    env = std::make_unique<test::ScopedEnv>("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
  int count(const std::string& needle) const {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) ++n;
    return n;
  }
};

TEST(GraphCacheMap, PathKeysCompareByComponent) {
  EXPECT_EQ(path_key("/r/a"), path_key("/r/a/"));
  EXPECT_EQ(path_key("/r/a"), path_key("//r///a//"));
  EXPECT_NE(path_key("/r/a"), path_key("/R/a"));
  EXPECT_NE(path_key("/r/a"), path_key("/r\\a"));  // a backslash is a name character here
  EXPECT_NE(path_key("/r/a"), path_key("r/a"));
}

TEST(GraphCacheMap, KeepsTwoRepositoriesDroppingTheLeastRecentlyUsed) {
  IsolatedHome home;
  GitRepo a, b, c;
  for (GitRepo* repo : {&a, &b, &c}) repo->commit("one");
  CountingOpener counting;
  GraphCache cache(counting.opener());
  const std::string pa = a.path().string(), pb = b.path().string(), pc = c.path().string();

  auto first_a = cache.get_or_insert(pa);
  ASSERT_TRUE(first_a);
  ASSERT_TRUE(cache.get_or_insert(pb));
  ASSERT_TRUE(cache.lookup(pa + "/"));  // a is now the more recently used, under another spelling
  ASSERT_TRUE(cache.get_or_insert(pc));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.lookup(pb), nullptr);
  EXPECT_EQ(cache.lookup(pa), *first_a);
  EXPECT_NE(cache.lookup(pc), nullptr);
  EXPECT_EQ(*counting.opens, 3);

  // An evicted entry still in use lives on; evicting with another entry changes nothing.
  cache.evict(pa, std::make_shared<GraphEntry>());
  EXPECT_EQ(cache.size(), 2u);
  cache.evict(pa + "//", *first_a);
  EXPECT_EQ(cache.lookup(pa), nullptr);
  EXPECT_EQ((*first_a)->state.path, a.path());
}

TEST(GraphCacheMap, ConcurrentFirstRequestsShareOneEntry) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  std::atomic<int> opens{0};
  std::latch both_opening(2);
  GraphCache cache([&](const std::filesystem::path& folder) {
    ++opens;
    both_opening.arrive_and_wait();  // neither inserts before the other has opened
    return git::repo::open(folder);
  });
  std::shared_ptr<GraphEntry> got[2];
  std::thread first([&] { got[0] = *cache.get_or_insert(repo.path().string()); });
  std::thread second([&] { got[1] = *cache.get_or_insert(repo.path().string() + "/"); });
  first.join();
  second.join();
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(GraphCacheAccess, ABrokenEntryIsReplacedOnceThenTheCommandFails) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  CountingOpener counting;
  auto cache = std::make_shared<GraphCache>(counting.opener());
  const std::string p = repo.path().string();
  ASSERT_EQ(page(cache, p, 0, 10)["rows"].size(), 1u);
  auto before = cache->lookup(p);

  int breaks = 0;
  cache->entry_taken = [&](GraphEntry& entry) {
    if (breaks++ == 0) break_lock(entry);
  };
  EXPECT_EQ(page(cache, p, 0, 10)["rows"].size(), 1u);
  EXPECT_EQ(*counting.opens, 2);
  EXPECT_NE(cache->lookup(p), before);

  cache->entry_taken = [](GraphEntry& entry) { break_lock(entry); };
  auto failed = cache::graph_page(cache, p, 0, 10, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::repoRead));
  EXPECT_EQ(failed.error().text(), "graph cache entry kept failing");
  EXPECT_EQ(cache->size(), 0u);
  auto located = cache::locate(*cache, p, repo.head(), std::nullopt, {});
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().text(), "graph cache entry kept failing");
}

TEST(GraphCacheAccess, AFailedStepEvictsWithoutRetrying) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  CountingOpener counting;
  auto cache = std::make_shared<GraphCache>(counting.opener());
  const std::string p = repo.path().string();
  page(cache, p, 0, 10);
  ASSERT_EQ(*counting.opens, 1);
  const std::string head = repo.head();

  const path heads = repo.path() / ".git/refs/heads";
  std::filesystem::remove_all(heads);
  test::write_file(heads, "not a folder\n");
  auto failed = cache::graph_page(cache, p, 0, 10, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::io));
  EXPECT_EQ(*counting.opens, 1);  // no second try within the request
  EXPECT_EQ(cache->size(), 0u);

  // A relative path is no repository.
  auto relative = cache::graph_page(cache, "relative/repo", 0, 10, {});
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().is(ErrorKind::notARepo));
  auto relative_locate = cache::locate(*cache, "relative/repo", head, std::nullopt, {});
  ASSERT_FALSE(relative_locate);
  EXPECT_TRUE(relative_locate.error().is(ErrorKind::notARepo));
}

TEST(GraphSnapshot, KeyFollowsTheRefsAndNothingElse) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"f", "1"}});
  repo.branch("side");
  repo.tag("v1");
  // Ref files younger than two seconds are stamped by their contents and older ones by
  // size and time, so a snapshot on each side of that age would differ with nothing
  // changed; on a slow machine the calls below can straddle it. Made old, they cannot.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(repo.path() / ".git"))
    if (entry.is_regular_file()) std::filesystem::last_write_time(entry.path(), long_ago);
  CountingOpener counting;
  auto cache = std::make_shared<GraphCache>(counting.opener());
  const std::string p = repo.path().string();

  std::uint64_t listings = 0;
  const std::string first = snapshot_key(*cache, p, {}, &listings);
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(listings, 1u);
  EXPECT_EQ(snapshot_key(*cache, p, {}, &listings), first);
  EXPECT_EQ(listings, 1u);  // unchanged: nothing listed again
  EXPECT_EQ(*counting.opens, 1);

  // Other options: a new key without listing the refs again.
  const std::string with_wip = snapshot_key(*cache, p, {true, false}, &listings);
  EXPECT_NE(with_wip, first);
  EXPECT_EQ(listings, 1u);
  EXPECT_EQ(snapshot_key(*cache, p, {}, &listings), first);

  // Packing the refs rewrites files but names the same commits.
  repo.git({"pack-refs", "--all"});
  EXPECT_EQ(snapshot_key(*cache, p, {}, &listings), first);
  EXPECT_EQ(listings, 2u);
  EXPECT_EQ(*counting.opens, 2);  // listed from a reopened repository

  repo.commit("two", {{"f", "2"}});
  const std::string after_commit = snapshot_key(*cache, p);
  EXPECT_NE(after_commit, first);

  // A stash changes the key even while stash rows are off.
  test::write_file(repo.path() / "f", "changed");
  repo.git({"stash"});
  const std::string after_stash = snapshot_key(*cache, p);
  EXPECT_NE(after_stash, after_commit);
}

TEST(GraphSnapshot, KeyIsOverTheListedFieldsInKeyOrder) {
  git::ObjectId one, two;
  one.bytes.fill(1);
  two.bytes.fill(2);
  using git::refs::PeeledRef;
  using git::refs::RefKind;
  const std::vector<PeeledRef> refs{{"b", std::nullopt, one, RefKind::local}, {"a", "/w", two, RefKind::tag}};
  const std::vector<PeeledRef> reversed{refs[1], refs[0]};
  const std::string base = cache::key(refs, one, {}, false, false, {});
  EXPECT_EQ(base, cache::key(reversed, one, {}, false, false, {}));  // listing order does not count
  EXPECT_NE(base, cache::key(refs, std::nullopt, {}, false, false, {}));
  EXPECT_NE(base, cache::key(refs, one, {two}, false, false, {}));
  EXPECT_NE(base, cache::key(refs, one, {}, false, true, {}));
  EXPECT_NE(base, cache::key(refs, one, {}, false, false, {{0, two}}));
  EXPECT_NE(cache::key(refs, one, {}, false, false, {{0, two}}), cache::key(refs, one, {}, false, false, {{1, two}}));
  std::vector<PeeledRef> other_worktree = refs;
  other_worktree[1].worktree = "/x";
  EXPECT_NE(base, cache::key(other_worktree, one, {}, false, false, {}));

  // The bytes fed for an unborn repository without refs, hashed by hand.
  fingerprint::Hasher hasher;
  hasher.update(std::string_view("HEAD \nshallow \nwip 1\nstashes 0"));
  EXPECT_EQ(cache::key({}, std::nullopt, {}, true, false, {}), fingerprint::finish(std::move(hasher)));
}

TEST(GraphSnapshot, ALinkedWorktreeStampsItsOwnHeadAndTheMainOne) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  test::TempDir trees;
  repo.git({"worktree", "add", "-q", "-b", "mine", (trees / "mine").string()});
  repo.git({"worktree", "add", "-q", "-b", "other", (trees / "other").string()});
  auto cache = std::make_shared<GraphCache>();
  const std::string p = (trees / "mine").string();
  ASSERT_EQ(snapshot_key(*cache, p).size(), 40u);
  auto entry = cache->lookup(p);
  const GraphState& state = entry->state;
  const path common = std::filesystem::canonical(repo.path() / ".git");
  EXPECT_EQ(std::filesystem::canonical(state.common_dir), common);
  EXPECT_EQ(std::filesystem::canonical(state.git_dir), common / "worktrees/mine");
  const auto stamped = [&](const path& file) { return state.stamps.contains(state.common_dir / file); };
  EXPECT_TRUE(stamped("HEAD"));
  EXPECT_TRUE(stamped("worktrees/mine/HEAD"));  // as the worktree's own HEAD
  EXPECT_TRUE(stamped("worktrees/mine/gitdir"));
  EXPECT_TRUE(stamped("worktrees/other/HEAD"));
  EXPECT_TRUE(stamped("worktrees/other/gitdir"));
  std::vector<std::pair<std::string, git::refs::RefKind>> labels;
  for (const auto& label : state.labels) labels.emplace_back(label.name, label.kind);
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, git::refs::RefKind>>{
                        {"mine", git::refs::RefKind::currentBranch},
                        {"main", git::refs::RefKind::local},
                        {"other", git::refs::RefKind::local}}));
}

TEST(GraphStart, TemporaryRefsAreGoneAfterTheStart) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  const std::string second = repo.commit("two");
  repo.git({"checkout", "-q", "--detach", "HEAD~1"});
  repo.git({"update-ref", "-d", "refs/heads/main"});
  // HEAD is detached at a commit that only HEAD names: it starts the walk, the ref
  // list keeps its one record.
  auto cache = std::make_shared<GraphCache>();
  const std::string p = repo.path().string();
  auto with_wip = page(cache, p, 0, 10, {true, false});
  ASSERT_EQ(with_wip["rows"].size(), 2u);
  EXPECT_EQ(with_wip["rows"][0]["sha"], "wip");
  EXPECT_EQ(with_wip["rows"][1]["parents"].size(), 0u);
  EXPECT_TRUE(with_wip["complete"]);
  auto entry = cache->lookup(p);
  ASSERT_EQ(entry->state.refs.size(), 1u);
  EXPECT_EQ(entry->state.refs[0].kind, git::refs::RefKind::head);
  (void)second;
}

// Every entry under a folder: its kind, and a file's bytes or a link's target.
std::map<std::string, std::string> tree_of(const path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) tree[name] = "link " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory()) tree[name] = "folder";
    else tree[name] = "file " + test::read_file(entry.path());
  }
  return tree;
}

// The program's own commit-graph of the repository, as the cache would find it.
path own_file(const GraphCache& cache, const GitRepo& repo) {
  return commit_graph::shadow_folder(cache.own_graphs, repo.path() / ".git/objects") / "objects/info/commit-graph";
}

// Waits for the upkeep threads the pages started so far.
struct Upkeep {
  explicit Upkeep(GraphCache& cache) {
    cache.upkeep_started = [this](std::thread thread) { started.push_back(std::move(thread)); };
  }
  ~Upkeep() { join(); }
  void join() {
    for (auto& thread : started)
      if (thread.joinable()) thread.join();
  }
  std::vector<std::thread> started;
};

// A history of branches, a merge, a tag and a stash, for the commit-graph upkeep.
void branchy_history(GitRepo& repo) {
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.commit("two", {{"a.txt", "2\n"}});
  repo.git({"checkout", "-q", "-b", "side", "HEAD~1"});
  repo.commit("side", {{"b.txt", "s\n"}});
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--no-edit", "side"});
  repo.git({"tag", "-a", "-m", "tagged", "v1", "HEAD~1"});
  repo.git({"checkout", "-q", "-b", "gone"});
  repo.commit("only on a branch that goes", {{"c.txt", "c\n"}});
  repo.git({"checkout", "-q", "main"});
  test::write_file(repo.path() / "a.txt", "stashed\n");
  repo.git({"stash", "-q"});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The first page writes the program's own commit-graph, with Debian's git and with the
// newer one, and the next page reads it. The repository is not touched: git takes no
// lock of its (a user's gc holding the commit-graph lock does not stop the write) and
// nothing under .git changes.
TEST(GraphUpkeep, TheFirstPageWritesTheProgramsOwnCommitGraphOnceAndTheNextPageUsesIt) {
  for (const std::string& real : {std::string(), test::newer_git()}) {
    SCOPED_TRACE(real.empty() ? "git on PATH" : real);
    IsolatedHome home;
    GitRepo repo;
    branchy_history(repo);
    test::write_file(repo.path() / ".git/objects/info/commit-graph.lock", "");  // a user's git writing its own
    const auto before = tree_of(repo.path() / ".git");
    auto cache = std::make_shared<GraphCache>();
    ASSERT_FALSE(cache->own_graphs.empty());
    Upkeep upkeep(*cache);
    const std::string p = repo.path().string();
    LoggingGit git(real);

    const auto first = page(cache, p, 0, 10);
    ASSERT_EQ(upkeep.started.size(), 1u);
    upkeep.join();
    EXPECT_EQ(git.count("commit-graph write --stdin-commits"), 1);
    EXPECT_EQ(git.count("commit-graph write"), 1);
    EXPECT_EQ(tree_of(repo.path() / ".git"), before);
    auto entry = cache->lookup(p);
    EXPECT_TRUE(entry->state.reload);
    EXPECT_FALSE(entry->state.graph_commit_count);

    // The file covers every commit the repository's refs reach, the stash's among them.
    const path file = own_file(*cache, repo);
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    ASSERT_TRUE(file.string().starts_with((home.home() / ".cache/com.tamsk.vorn/commit-graphs/").string())) << file;
    auto written = commit_graph::CommitGraph::open(file.parent_path().parent_path());
    ASSERT_TRUE(written);
    const auto reachable = lines_of(repo.git({"rev-list", "--all"}));
    EXPECT_EQ(written->size(), reachable.size());
    for (const std::string& id : reachable) EXPECT_TRUE(written->find(*git::parse_sha(id))) << id;

    const auto second = page(cache, p, 0, 10);
    EXPECT_EQ(upkeep.started.size(), 1u);  // once per repository and run
    EXPECT_EQ(git.count("commit-graph write"), 1);
    EXPECT_EQ(second["snapshot"], first["snapshot"]);
    EXPECT_EQ(second["rows"], first["rows"]);
    EXPECT_FALSE(entry->state.reload);
    EXPECT_EQ(entry->state.graph_commit_count, reachable.size());

    // The next run finds the file and writes none.
    auto next_run = std::make_shared<GraphCache>();
    Upkeep next_upkeep(*next_run);
    EXPECT_EQ(page(next_run, p, 0, 10)["rows"], first["rows"]);
    EXPECT_EQ(next_run->lookup(p)->state.graph_commit_count, reachable.size());
    EXPECT_TRUE(next_upkeep.started.empty());
    EXPECT_EQ(git.count("commit-graph write"), 1);
    EXPECT_EQ(tree_of(repo.path() / ".git"), before);
  }
}

// The program's file is right for every commit it lists, however the repository moves
// on: commits made since are read as objects, commits the repository no longer has are
// never met, and the repository's own file, once it has one, comes first.
TEST(GraphUpkeep, TheProgramsFileServesARepositoryThatMovedOn) {
  IsolatedHome home;
  GitRepo repo;
  branchy_history(repo);
  const std::string p = repo.path().string();
  {
    auto cache = std::make_shared<GraphCache>();
    Upkeep upkeep(*cache);
    page(cache, p, 0, 50);
  }
  const std::uint32_t listed = std::uint32_t(lines_of(repo.git({"rev-list", "--all"})).size());

  repo.git({"branch", "-D", "gone"});
  repo.git({"stash", "drop", "-q"});
  repo.git({"reflog", "expire", "--expire=now", "--all"});
  repo.git({"gc", "-q", "--prune=now"});
  repo.commit("three", {{"a.txt", "3\n"}});
  repo.commit("four", {{"a.txt", "4\n"}});
  std::filesystem::remove(repo.path() / ".git/objects/info/commit-graph");  // gc wrote one of the repository's

  // The rows without any commit-graph, to compare with.
  auto plain = std::make_shared<GraphCache>();
  plain->own_graphs.clear();
  Upkeep plain_upkeep(*plain);
  const auto expected = page(plain, p, 0, 50, {true, true})["rows"];
  ASSERT_EQ(expected.size(), 7u);  // the work-in-progress row and six commits

  auto cache = std::make_shared<GraphCache>();
  Upkeep upkeep(*cache);
  EXPECT_EQ(page(cache, p, 0, 50, {true, true})["rows"], expected);
  EXPECT_EQ(cache->lookup(p)->state.graph_commit_count, listed);  // the program's file, as written
  EXPECT_TRUE(upkeep.started.empty());

  repo.git({"commit-graph", "write", "--reachable"});
  auto later = std::make_shared<GraphCache>();
  Upkeep later_upkeep(*later);
  EXPECT_EQ(page(later, p, 0, 50, {true, true})["rows"], expected);
  EXPECT_EQ(later->lookup(p)->state.graph_commit_count, 6u);  // the repository's own
}

// A file of the program's own that the reader refuses is removed and written again.
TEST(GraphUpkeep, AnUnreadableOwnFileIsRemovedAndWrittenAgain) {
  IsolatedHome home;
  GitRepo repo;
  branchy_history(repo);
  const std::string p = repo.path().string();
  const std::uint32_t reachable = std::uint32_t(lines_of(repo.git({"rev-list", "--all"})).size());
  path file;
  {
    auto cache = std::make_shared<GraphCache>();
    Upkeep upkeep(*cache);
    page(cache, p, 0, 10);
    upkeep.join();
    file = own_file(*cache, repo);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  std::string bytes = test::read_file(file);
  bytes.replace(0, 4, "XXXX");  // no longer a commit-graph file
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  test::write_file(file, bytes);

  auto cache = std::make_shared<GraphCache>();
  Upkeep upkeep(*cache);
  const auto rows = page(cache, p, 0, 10)["rows"];
  EXPECT_FALSE(cache->lookup(p)->state.graph_commit_count);
  ASSERT_EQ(upkeep.started.size(), 1u);  // the file was removed, so the upkeep writes it again
  upkeep.join();
  auto again = commit_graph::CommitGraph::open(file.parent_path().parent_path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), reachable);
  EXPECT_EQ(page(cache, p, 0, 10)["rows"], rows);
  EXPECT_EQ(cache->lookup(p)->state.graph_commit_count, reachable);
}

TEST(GraphUpkeep, ChainsAndShallowRepositoriesAreLeftAlone) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  repo.git({"commit-graph", "write", "--reachable", "--split"});
  ASSERT_FALSE(std::filesystem::exists(repo.path() / ".git/objects/info/commit-graph"));
  auto cache = std::make_shared<GraphCache>();
  int started = 0;
  cache->upkeep_started = [&](std::thread thread) {
    ++started;
    thread.join();
  };
  page(cache, repo.path().string(), 0, 10);
  EXPECT_EQ(started, 0);

  GitRepo source;
  source.commit("one");
  source.commit("two");
  test::TempDir dir;
  const path shallow = dir / "shallow";
  test::run({"git", "clone", "-q", "--depth", "1", "file://" + source.path().string(), shallow.string()}, {}, {}, "");
  ASSERT_TRUE(std::filesystem::exists(shallow / ".git/shallow"));
  const auto rows = page(cache, shallow.string(), 0, 10)["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["parents"].size(), 0u);  // cut where the clone's history ends
  EXPECT_EQ(started, 0);
}

TEST(GraphUpkeep, AFailedWriteIsOnlyLogged) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one");
  // With a commit-graph already there, the page starts no upkeep of its own, whose write
  // (with git still on PATH) would mark the entry whenever it ended.
  repo.git({"commit-graph", "write", "--reachable"});
  auto cache = std::make_shared<GraphCache>();
  int started = 0;
  cache->upkeep_started = [&](std::thread thread) {
    ++started;
    thread.join();
  };
  const std::string p = repo.path().string();
  page(cache, p, 0, 10);
  ASSERT_EQ(started, 0);
  test::ScopedEnv no_git("PATH", "/nowhere");
  commit_graph::write(p, cache);  // git cannot start: no entry is marked
  EXPECT_FALSE(cache->lookup(p)->state.reload);
}

}  // namespace
}  // namespace vorn::graph
