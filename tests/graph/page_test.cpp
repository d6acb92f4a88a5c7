// Graph pages and commit locations on real repositories: page limits and totals, the
// work-in-progress row, stash rows, label order, the author table, summaries, and
// where locate_commit finds a commit.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "graph/cache.hpp"
#include "history.hpp"
#include "support/fixtures.hpp"

namespace vorn::graph {
namespace {

using nlohmann::json;
using test::GitRepo;
using test::IsolatedHome;

// Options are given as {work-in-progress row, stash rows}, both off by default. On failure the
// message is recorded and an empty JSON value comes back.
json get_page(const std::shared_ptr<GraphCache>& cache, const test::fs::path& repo, std::uint32_t offset,
              std::uint32_t limit, GraphOptions options = {}) {
  auto text = cache::graph_page(cache, repo.string(), offset, limit, options);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
  return text ? json::parse(*text) : json();
}

std::optional<std::uint32_t> locate(GraphCache& cache, const test::fs::path& repo, const std::string& sha,
                                    std::optional<std::uint32_t> within = std::nullopt, GraphOptions options = {}) {
  auto row = cache::locate(cache, repo.string(), sha, within, options);
  EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
  // Two different outcomes give an empty answer here: a commit that is not in the graph, and a
  // failed call. The EXPECT above marks the second as a test failure.
  return row ? *row : std::nullopt;
}

std::shared_ptr<GraphCache> quiet_cache() {
  auto cache = std::make_shared<GraphCache>();
  // Joining at once makes the upkeep finish before the caller goes on, so no background thread
  // touches the repository while a test looks at it or removes it.
  cache->upkeep_started = [](std::thread thread) { thread.join(); };
  return cache;
}

// One repository of 1,200 commits in a line, shared by the paging tests.
class LongHistory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The home is created before the repository and deleted after it, so the repository's whole
    // life falls within it.
    home_ = new IsolatedHome;
    repo_ = new GitRepo;
    test::graph::History history;
    int previous = 0;
    // Marks count from 1, so 0 can stand for "no commit yet" and the first commit becomes a root.
    // Times rise by one second per commit, which leaves no doubt about the order.
    for (int i = 0; i < 1200; ++i) previous = history.commit("refs/heads/main", 1'000'000 + i, previous ? std::vector<int>{previous} : std::vector<int>{});
    history.import(repo_->path());
    // fast-import writes objects and refs but not the index or the working files; this brings them
    // in line with the new main.
    repo_->git({"reset", "-q", "--hard", "main"});
  }
  static void TearDownTestSuite() {
    delete repo_;
    delete home_;
  }
  // Pointers, so that the suite's setup and teardown decide when the repository is made and
  // removed, not the start and end of the program.
  static IsolatedHome* home_;
  static GitRepo* repo_;
};
IsolatedHome* LongHistory::home_ = nullptr;
GitRepo* LongHistory::repo_ = nullptr;

TEST_F(LongHistory, LimitsOffsetsAndTotals) {
  auto cache = quiet_cache();
  ASSERT_TRUE(cache->first_upkeep(repo_->path().string()));  // no commit-graph file is written for this cache
  // Without a commit-graph file a running graph promises one more page.
  struct Case {
    // The limit as asked for, which may be above the 1000 rows a page can hold.
    std::uint32_t offset, limit;
    std::size_t rows;
    // While the history goes on, the total is the rows laid out so far plus the limit plus one.
    // Asking for 5000 gives 1000 + 1000 + 1 = 2001. The next case gives 1000 + 300 + 1 = 1301,
    // because the 1000 rows are still there from the case before. The cases share one cache, so
    // their order matters.
    std::uint32_t total;
    // Becomes true when the layout has reached the last commit; from then on the total is the real
    // count, 1200, also for an offset past the end.
    bool complete;
  };
  // limit 0, a limit cut to 1000, a page within, a page where the history ends, past the end
  for (const Case& c : {Case{0, 0, 0, 1, false}, Case{0, 5000, 1000, 2001, false}, Case{300, 300, 300, 1301, false},
                        Case{1000, 300, 200, 1200, true}, Case{5000, 300, 0, 1200, true}}) {
    const json page = get_page(cache, repo_->path(), c.offset, c.limit);
    EXPECT_EQ(page["offset"], c.offset);
    EXPECT_EQ(page["rows"].size(), c.rows) << c.offset << " " << c.limit;
    EXPECT_EQ(page["complete"], c.complete) << c.offset << " " << c.limit;
    EXPECT_EQ(page["total"], c.total) << c.offset << " " << c.limit;
  }
  // Checks the ground for the totals above: had upkeep written the file, they would have come from
  // its commit count.
  ASSERT_FALSE(std::filesystem::exists(repo_->path() / ".git/objects/info/commit-graph"));
  repo_->git({"commit-graph", "write", "--reachable"});

  // With a commit-graph file the estimate is its commit count.
  auto fresh = quiet_cache();
  // A new cache, since the old one has laid out the whole history and no longer estimates.
  const json first = get_page(fresh, repo_->path(), 0, 300);
  EXPECT_EQ(first["total"], 1200);
  EXPECT_EQ(first["complete"], false);
  // The work-in-progress row counts in the total and moves each commit down by one, and the
  // changed options give another snapshot.
  const json with_wip = get_page(fresh, repo_->path(), 0, 300, {true, false});
  EXPECT_EQ(with_wip["total"], 1201);
  EXPECT_NE(with_wip["snapshot"], first["snapshot"]);
  EXPECT_EQ(with_wip["rows"][1]["sha"], first["rows"][0]["sha"]);

  // Rows come newest first, each naming its parent, and a single row is the same row.
  const json one = get_page(fresh, repo_->path(), 7, 1);
  ASSERT_EQ(one["rows"].size(), 1u);
  // Starts one row earlier than the single-row page, so its second row is row 7 seen through
  // another page.
  const json rows = get_page(fresh, repo_->path(), 6, 2)["rows"];
  EXPECT_EQ(rows[1], one["rows"][0]);
  EXPECT_EQ(rows[0]["parents"], json::array({rows[1]["sha"]}));
  EXPECT_GT(rows[0]["time"].get<std::int64_t>(), rows[1]["time"].get<std::int64_t>());

  // locate finds rows already laid out without a bound, and lays out no further than one.
  const std::string deep = get_page(fresh, repo_->path(), 1150, 1)["rows"][0]["sha"];
  // The bound of 10 limits how far new rows are laid out, not where a commit may be found.
  EXPECT_EQ(locate(*fresh, repo_->path(), deep, 10), 1150u);  // laid out by the page before
  auto other = quiet_cache();
  // This cache has no rows yet, so the bound stops the layout before row 1150 and the answer is
  // "not found". The next call, without a bound, carries on to the commit.
  EXPECT_EQ(locate(*other, repo_->path(), deep, 1000), std::nullopt);
  EXPECT_EQ(locate(*other, repo_->path(), deep), 1150u);
}

TEST(GraphPage, WorkInProgressRow) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("one");
  auto cache = quiet_cache();
  const json rows = get_page(cache, repo.path(), 0, 10, {true, false})["rows"];
  ASSERT_EQ(rows.size(), 2u);
  // Edges are [lane, colour] pairs, so the row has one line down on lane 0 in colour 255. Its
  // author number, 65535, is no place in the author table, which a page of two rows could not fill
  // that far.
  EXPECT_EQ(rows[0], json::parse(R"({"sha":"wip","parents":[")" + head +
                                 R"("],"summary":"","author":65535,"time":0,"lane":0,"color":255,"refs":[],)"
                                 R"("pass":[],"up":[],"down":[[0,255]],"stash":null,"stashed":[]})"));
  EXPECT_EQ(rows[1]["sha"], head);
  // The same line arrives at HEAD's commit from above.
  EXPECT_EQ(rows[1]["up"], json::parse("[[0,255]]"));

  GitRepo unborn;
  const json only = get_page(cache, unborn.path(), 0, 10, {true, false});
  ASSERT_EQ(only["rows"].size(), 1u);
  // Without a commit there is no parent and no line, but the row itself still appears and counts
  // as the complete graph.
  EXPECT_EQ(only["rows"][0]["parents"], json::array());
  EXPECT_EQ(only["rows"][0]["down"], json::array());
  EXPECT_EQ(only["complete"], true);
  EXPECT_EQ(only["total"], 1);
  EXPECT_EQ(get_page(cache, unborn.path(), 0, 10)["rows"], json::array());
}

TEST(GraphPage, StashesAsRowsOrOnTheirCommit) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f", "0"}});
  const std::string top = repo.commit("top", {{"f", "1"}});
  // Each push saves the change and puts the file back, leaving HEAD where it was, so both stashes
  // are made on the same commit. The newer one becomes stash@{0}.
  test::write_file(repo.path() / "f", "first stash");
  repo.git({"stash", "push", "-m", "older"});
  test::write_file(repo.path() / "f", "second stash");
  repo.git({"stash", "push", "-m", "newer"});
  const std::string newer = repo.git({"rev-parse", "stash@{0}"}).substr(0, 40);
  auto cache = quiet_cache();

  const json off = get_page(cache, repo.path(), 0, 10);
  ASSERT_EQ(off["rows"].size(), 2u);
  EXPECT_EQ(off["rows"][0]["sha"], top);
  // With stash rows off, the commit they were made on lists their indexes, newest first.
  EXPECT_EQ(off["rows"][0]["stashed"], json::parse("[0,1]"));
  EXPECT_EQ(off["rows"][1]["stashed"], json::array());
  EXPECT_EQ(off["stashes"], false);

  const json on = get_page(cache, repo.path(), 0, 10, {false, true});
  EXPECT_EQ(on["stashes"], true);
  const json rows = on["rows"];
  ASSERT_EQ(rows.size(), 4u);
  // Here i is both the row and the stash index, as the newer stash comes first.
  for (int i : {0, 1}) {
    EXPECT_EQ(rows[i]["color"], 254);
    EXPECT_EQ(rows[i]["stash"], i);
    // git gives a stash commit a second parent that holds the index; the row names just the commit
    // the stash was made on.
    EXPECT_EQ(rows[i]["parents"], json::array({top}));
    // The text given with -m, without the "On main:" that git puts before it.
    EXPECT_EQ(rows[i]["summary"], i == 0 ? "newer" : "older");
    ASSERT_EQ(rows[i]["refs"].size(), 1u);
    // A row's refs are places in the page's own refs table, not names.
    const json label = on["refs"][rows[i]["refs"][0].get<int>()];
    EXPECT_EQ(label, json({{"name", "stash@{" + std::to_string(i) + "}"}, {"kind", "stash"}, {"worktree", nullptr}}));
  }
  EXPECT_EQ(rows[0]["sha"], newer);
  // Stashes shown as rows are not listed on their commit as well, so none appears twice.
  for (const json& row : rows) EXPECT_EQ(row["stashed"], json::array());
  EXPECT_EQ(rows[2]["sha"], top);
  EXPECT_EQ(rows[2]["stash"], nullptr);
  EXPECT_EQ(locate(*cache, repo.path(), newer, std::nullopt, {false, true}), 0u);
  // The two stash rows push the commit down from row 0 to row 2.
  EXPECT_EQ(locate(*cache, repo.path(), top, std::nullopt, {false, true}), 2u);
}

TEST(GraphPage, LabelsInDisplayOrder) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("one");
  // Made in the order b, a, so that the expected a, b shows sorting by name rather than by
  // creation.
  repo.branch("b");
  repo.branch("a");
  repo.git({"update-ref", "refs/remotes/origin/topic", "HEAD"});
  repo.tag("v1", "annotated");
  test::TempDir other;
  // A detached worktree has no branch to be labelled by, so it gets a label of its own with its
  // folder's name.
  repo.git({"worktree", "add", "-q", "--detach", (other / "wt").string(), "HEAD"});
  auto cache = quiet_cache();
  const json page = get_page(cache, repo.path(), 0, 10);
  ASSERT_EQ(page["rows"].size(), 1u);
  std::vector<std::pair<std::string, std::string>> labels;
  for (const json& index : page["rows"][0]["refs"])
    labels.emplace_back(page["refs"][index.get<int>()]["name"], page["refs"][index.get<int>()]["kind"]);
  const std::vector<std::pair<std::string, std::string>> expected{{"main", "currentBranch"}, {"a", "local"},
                                                                  {"b", "local"},           {"wt", "worktreeHead"},
                                                                  {"origin/topic", "remote"}, {"v1", "tag"}};
  EXPECT_EQ(labels, expected);
  // The temporary folder may be reached through a symbolic link, so the path is resolved before
  // comparing.
  EXPECT_EQ(page["refs"][3]["worktree"], std::filesystem::canonical(other / "wt").string());
  EXPECT_EQ(locate(*cache, repo.path(), head), 0u);
  EXPECT_EQ(locate(*cache, repo.path(), head, std::nullopt, {true, false}), 1u);
}

TEST(GraphPage, AuthorsSummariesAndUnknownIds) {
  IsolatedHome home;
  GitRepo repo;
  const auto commit_as = [&](const std::string& name, const std::string& email, const std::string& message) {
    // -c sets the identity for this one command, and verbatim cleanup keeps the blank lines and
    // outer spaces that git would strip.
    repo.git({"-c", "user.name=" + name, "-c", "user.email=" + email, "commit", "-q", "--allow-empty",
              "--cleanup=verbatim", "-m", message});
    return repo.head();
  };
  std::string long_line;
  // 300 characters in 600 bytes, so a cut by bytes and one by characters give different results.
  for (int i = 0; i < 300; ++i) long_line += "\xc3\xa9";  // é, two bytes each
  commit_as("Ann", "ann@example.com", "\n  \r\n  First words  \r\nbody");
  commit_as("Ann", "ann@example.com", long_line);
  commit_as("Ann", "ann@work.example", "bad byte follows");
  // git recodes a message that is not UTF-8; an object written directly keeps the byte.
  const std::string raw = "tree " + repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40) + "\nparent " + repo.head() +
                          "\nauthor Ann <ann@work.example> 1700000000 +0000\ncommitter Ann <ann@work.example> "
                          "1700000000 +0000\n\nbad \xff byte\n";
  const std::string written =
      test::run({"git", "-C", repo.path().string(), "hash-object", "-t", "commit", "-w", "--stdin"}, {}, {}, raw).out;
  // Puts the hand-written commit on the branch, so the next commit is made on top of it.
  repo.git({"update-ref", "refs/heads/main", written.substr(0, 40)});
  const std::string last = commit_as("Bob", "bob@example.com", " \n\t\n");
  auto cache = quiet_cache();
  const json page = get_page(cache, repo.path(), 0, 10);
  ASSERT_EQ(page["rows"].size(), 5u);
  // Authors are listed in the order the rows first need them, newest row first. An entry is a pair
  // of name and email, so Ann with two addresses appears twice.
  EXPECT_EQ(page["authors"], json::parse(R"([{"name":"Bob","email":"bob@example.com"},)"
                                         R"({"name":"Ann","email":"ann@work.example"},)"
                                         R"({"name":"Ann","email":"ann@example.com"}])"));
  const json rows = page["rows"];
  EXPECT_EQ(rows[0]["summary"], "");
  // The byte 0xff cannot occur in UTF-8 and is shown as the replacement character U+FFFD, which
  // keeps the page valid JSON text.
  EXPECT_EQ(rows[1]["summary"], "bad \xef\xbf\xbd byte");
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "\xc3\xa9";
  EXPECT_EQ(rows[1]["time"], 1700000000);
  EXPECT_EQ(rows[2]["summary"], "bad byte follows");
  // The cut falls after 200 characters, here 400 bytes, and does not split one.
  EXPECT_EQ(rows[3]["summary"], cut);
  // The first line with visible text counts; the blank lines before it and its outer spaces and
  // carriage return are dropped.
  EXPECT_EQ(rows[4]["summary"], "First words");
  EXPECT_EQ((std::vector<int>{rows[0]["author"], rows[1]["author"], rows[2]["author"], rows[3]["author"],
                              rows[4]["author"]}),
            (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(rows[0]["sha"], last);

  EXPECT_EQ(locate(*cache, repo.path(), "wip"), std::nullopt);
  // An abbreviated id is not looked up and is not an error either.
  EXPECT_EQ(locate(*cache, repo.path(), last.substr(0, 12)), std::nullopt);
  EXPECT_EQ(locate(*cache, repo.path(), ""), std::nullopt);
  // A commit no ref reaches is not in the graph, after the whole history was laid out.
  const std::string dangling = repo.git({"commit-tree", "-m", "loose", repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40)});
  EXPECT_EQ(locate(*cache, repo.path(), dangling.substr(0, 40)), std::nullopt);
}

TEST(GraphPage, SummaryCutsAndTrims) {
  EXPECT_EQ(cache::summary(""), "");
  EXPECT_EQ(cache::summary("\n\n"), "");
  EXPECT_EQ(cache::summary("one\ntwo"), "one");
  // A carriage return counts as blank, so the first line is skipped and the second is trimmed to
  // "x".
  EXPECT_EQ(cache::summary("  \r\n x \r\n"), "x");
  EXPECT_EQ(cache::summary(std::string(250, 'a')), std::string(200, 'a'));
}

}  // namespace
}  // namespace vorn::graph
