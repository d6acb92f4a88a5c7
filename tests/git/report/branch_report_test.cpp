/*
 * Checks the branch report against repositories built for the purpose: which ref is the base, how
 * far other branches are ahead and behind, whose commits they hold, and where counts and rows are
 * cut off. Histories are written as fast-import streams, so thousands of commits with chosen
 * authors and dates cost one git run. Tests then go through report_of for the whole report, or
 * call report_row and resolve_base on an open repository for a single answer. Where the history is
 * awkward, git's own rev-list supplies the expected counts.
 */
#include "git/report/branch_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace branch_report_test {

using vorn::git::ObjectId;
using vorn::git::parse_sha;
using vorn::test::GitRepo;
using vorn::test::IsolatedHome;
namespace report = vorn::git::branch_report;

// The report as the command builds it: the user's addresses, then the open repository.
vorn::Result<report::BranchReport> report_of(const std::filesystem::path& folder,
                                             const std::optional<std::string>& stored,
                                             const std::vector<std::string>& profile_emails) {
  // The addresses are looked up from the folder before the repository is opened, and a failure of
  // either step is passed on as the report's error.
  auto mine = report::mine_for(folder, profile_emails);
  if (!mine) return std::unexpected(std::move(mine.error()));
  auto repo = vorn::git::repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return report::build_report(repo->get(), stored, *mine);
}

// Takes the first 40 characters, so git output with its newline will do. The parse result is
// dereferenced unchecked: the text must start with a full 40-digit id.
ObjectId id_of(const std::string& hex) { return *parse_sha(hex.substr(0, 40)); }

// The cut to 40 characters drops the newline that rev-parse prints after the id.
std::string rev(const GitRepo& repo, const std::string& name) { return repo.git({"rev-parse", name}).substr(0, 40); }

// One fast-import run of the stream.
void import(const GitRepo& repo, const std::string& stream) {
  // The stream goes in on standard input. A failed ASSERT returns from this helper alone, so the
  // calling test goes on and fails again at whatever needed the commits.
  auto done = vorn::test::run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  ASSERT_EQ(done.status, 0) << done.err;
}

// A commit of the stream by `who` ("Name <mail>") at `time`, changing nothing.
std::string commit_text(const std::string& ref, const std::string& who, long time, const std::string& from,
                        const std::string& mark = {}, const std::string& merge = {}) {
  // Builds one fast-import commit command. With `from` empty, the commit goes on top of what this
  // stream last put on `ref`; on a ref the stream has not touched it becomes a root. A mark lets
  // later commands name the commit as ":1", and `merge` adds a second parent.
  std::string s = "commit " + ref + "\n";
  if (!mark.empty()) s += "mark :" + mark + "\n";
  // "data 2" is the byte length of the message "c\n". Another message needs another number, or
  // fast-import misreads the rest of the stream.
  s += "author " + who + " " + std::to_string(time) + " +0000\ncommitter " + who + " " + std::to_string(time) +
       " +0000\ndata 2\nc\n";
  // The order is fixed by the stream format: mark, author, committer, data, from, merge.
  if (!from.empty()) s += "from " + from + "\n";
  if (!merge.empty()) s += "merge " + merge + "\n";
  return s + "\n";
}

// Takes the candidates for a base away one at a time and checks which comes next. The steps build
// on each other: each deletion or rename leaves the repository as the next expectation needs it.
TEST(BranchReport, BaseIsTheStoredBranchElseOriginsHeadThenOtherRemotesThenMain) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  repo.branch("side");
  for (const char* remote : {"fork", "origin", "upstream"}) {
    repo.git({"remote", "add", remote, std::string("https://example.com/") + remote});
    repo.git({"update-ref", std::string("refs/remotes/") + remote + "/trunk", first});
  }
  // Three remotes have a HEAD, so detection has a real choice: origin must win although fork comes
  // first in the list.
  repo.git({"symbolic-ref", "refs/remotes/fork/HEAD", "refs/remotes/fork/trunk"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/trunk"});
  repo.git({"symbolic-ref", "refs/remotes/upstream/HEAD", "refs/remotes/upstream/trunk"});
  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  git_repository* r = opened->get();
  const std::vector<std::string> remotes = report::remote_names(r);
  EXPECT_EQ(remotes, (std::vector<std::string>{"fork", "origin", "upstream"}));

  // Gives the chosen ref with "auto" for a detected base or "stored" for the user's choice, and
  // "none" when there is no base. Having no base is a successful answer; an error fails the EXPECT
  // instead.
  auto base_name = [&](const std::optional<std::string>& stored) -> std::string {
    auto base = report::resolve_base(r, stored, remotes);
    EXPECT_TRUE(base);
    if (!base || !*base) return "none";
    return (*base)->refName + ((*base)->automatic ? " auto" : " stored");
  };
  EXPECT_EQ(base_name(std::nullopt), "refs/remotes/origin/trunk auto");
  EXPECT_EQ(base_name("refs/heads/side"), "refs/heads/side stored");
  // A deleted stored base, a remote's HEAD and a name that is no branch fall back to detection.
  for (const char* stored : {"refs/heads/dev", "refs/remotes/origin/HEAD", "HEAD", "refs/tags/side"})
    EXPECT_EQ(base_name(stored), "refs/remotes/origin/trunk auto") << stored;
  repo.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
  // With origin's HEAD gone, fork and upstream both still have one, and the first in the list of
  // remotes is taken.
  EXPECT_EQ(base_name(std::nullopt), "refs/remotes/fork/trunk auto");
  repo.git({"symbolic-ref", "--delete", "refs/remotes/fork/HEAD"});
  repo.git({"symbolic-ref", "--delete", "refs/remotes/upstream/HEAD"});
  // No remote has a HEAD now. The remote trunk branches still exist but are not chosen; local main
  // is.
  EXPECT_EQ(base_name(std::nullopt), "refs/heads/main auto");
  repo.git({"branch", "-m", "main", "master"});
  EXPECT_EQ(base_name(std::nullopt), "refs/heads/master auto");
  repo.git({"branch", "-m", "master", "other"});
  // Neither main nor master is left, and a branch of another name is not guessed at.
  EXPECT_EQ(base_name(std::nullopt), "none");

  // Without a base there is nothing to compare with, so the report is a success with null base and
  // no rows, although the repository still has branches.
  auto whole = report_of(repo.path(), "refs/heads/gone", {});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(report::to_json(*whole).dump(), R"({"base":null,"detected":null,"rows":[],"truncated":false})");
}

// One stream builds a branch for each case of ownership, and the JSON is then checked row by row.
// The rows are found by index, so another branch in the stream moves the indexes below.
TEST(BranchReport, RowsCountAheadBehindAndWhoseCommitsTheyAre) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base");
  repo.git({"config", "user.email", " Me@Example.COM "});
  const std::string me = "Me <me@example.com>", ann = "Ann <ann@example.com>", bob = "Bob <BOB@example.com>";
  std::string stream;
  // topic: 3 of mine and 4 of Ann's, the tip hers; pair: Ann and Bob twice each; merged: my merge over Ann's work.
  long t = 1700000000;
  // `t` is raised before each use, so topic's commits are dated 1700000001 to 1700000007 in order.
  // The later checks on lastTime and myCommits rest on these numbers.
  stream += commit_text("refs/heads/topic", me, ++t, base);
  stream += commit_text("refs/heads/topic", ann, ++t, "");
  stream += commit_text("refs/heads/topic", me, ++t, "");
  stream += commit_text("refs/heads/topic", ann, ++t, "");
  stream += commit_text("refs/heads/topic", me, ++t, "");
  stream += commit_text("refs/heads/topic", ann, ++t, "");
  stream += commit_text("refs/heads/topic", ann, ++t, "");
  stream += commit_text("refs/heads/pair", bob, ++t, base);
  stream += commit_text("refs/heads/pair", ann, ++t, "");
  stream += commit_text("refs/heads/pair", bob, ++t, "");
  stream += commit_text("refs/heads/pair", ann, ++t, "");
  stream += commit_text("refs/heads/annwork", ann, ++t, base, "1");
  // Two commands make three commits ahead of main: my commit marked 2, my merge, and Ann's commit
  // marked 1, which comes in as the merge's second parent.
  stream += commit_text("refs/heads/merged", me, ++t, base, "2");
  stream += commit_text("refs/heads/merged", me, ++t, "", "", ":1");
  // The explicit `from` is needed as main was made by git before this stream, and fast-import
  // would otherwise start it anew as a root. Its two commits are the 2 that the other branches are
  // behind.
  stream += commit_text("refs/heads/main", ann, ++t, base);
  stream += commit_text("refs/heads/main", ann, ++t, "");
  // "reset" makes a ref at an existing commit without a new one: a branch with nothing of its own.
  stream += "reset refs/heads/mine\nfrom " + base + "\n\n";
  stream += "reset refs/remotes/upstream/main\nfrom " + base + "\n\n";
  stream += "reset refs/remotes/foo\nfrom " + base + "\n\n";
  import(repo, stream);
  repo.git({"remote", "add", "upstream", "https://example.com/u"});
  // Removed so that it gets no row; its commit stays reachable through merged. It needs -D because
  // main does not contain that commit.
  repo.git({"branch", "-D", "annwork"});

  // The blank address must match nobody, and the other one has no commits here, so what counts as
  // mine comes from the repository's user.email.
  auto built = report_of(repo.path(), std::nullopt, {" ", "other@example.com"});
  ASSERT_TRUE(built) << built.error().message();
  nlohmann::json j = nlohmann::json::parse(report::to_json(*built).dump());
  EXPECT_EQ(j["base"], (nlohmann::json{{"refName", "refs/heads/main"},
                                       {"short", "main"},
                                       {"branch", "main"},
                                       {"tip", rev(repo, "main")},
                                       {"auto", true}}));
  // With no stored base, the base in use and the detected one are the same.
  EXPECT_EQ(j["detected"], j["base"]);
  // upstream/main is the base's own branch on another remote: no row.
  std::vector<std::string> names;
  for (const auto& row : j["rows"]) names.push_back(row["refName"]);
  EXPECT_EQ(names, (std::vector<std::string>{"refs/heads/merged", "refs/heads/mine", "refs/heads/pair",
                                             "refs/heads/topic", "refs/remotes/foo"}));
  const auto& merged = j["rows"][0];
  // Ahead counts the merge commit and commitsTotal does not: 3 against 2. Of those two one is
  // mine, and the tip, being a merge, does not make tipMine true.
  EXPECT_EQ(merged["ahead"], 3);
  EXPECT_EQ(merged["commitsTotal"], 2);
  EXPECT_EQ(merged["commitsMine"], 1);
  EXPECT_EQ(merged["tipMine"], false);
  EXPECT_EQ(merged["ownership"], "mine");  // 1 of 2 is not less than half
  EXPECT_EQ(merged["behind"], 2);
  const auto& mine = j["rows"][1];
  EXPECT_EQ(mine["ahead"], 0);
  EXPECT_EQ(mine["behind"], 2);
  EXPECT_EQ(mine["ownership"], "other");  // the tip is the repository's first commit, by the fixture's user
  const auto& pair = j["rows"][2];
  EXPECT_EQ(pair["otherAuthor"], "Ann");  // two each: ann@ sorts before bob@
  EXPECT_EQ(pair["ownership"], "other");
  const auto& topic = j["rows"][3];
  EXPECT_EQ(topic["ahead"], 7);
  EXPECT_EQ(topic["aheadCapped"], false);
  EXPECT_EQ(topic["commitsTotal"], 7);
  EXPECT_EQ(topic["commitsMine"], 3);
  EXPECT_EQ(topic["tipMine"], false);
  EXPECT_EQ(topic["ownership"], "contributed");
  EXPECT_EQ(topic["otherAuthor"], "Ann");
  EXPECT_EQ(topic["lastTime"], 1700000007);
  ASSERT_EQ(topic["myCommits"].size(), 3u);
  // My commits come newest first. Of topic's seven, mine are the first, third and fifth, so from
  // the tip they are topic~2, topic~4 and topic~6.
  EXPECT_EQ(topic["myCommits"][0], (nlohmann::json{{"sha", rev(repo, "topic~2")}, {"time", 1700000005}}));
  EXPECT_EQ(topic["myCommits"][2]["sha"], rev(repo, "topic~6"));
  const auto& foo = j["rows"][4];
  EXPECT_EQ(foo["short"], "foo");
  // "foo" has no second part after refs/remotes/, so no remote can be named for it.
  EXPECT_EQ(foo["remote"], nullptr);

  // With the tip mine (and no merge), the branch is mine whatever the counts.
  repo.git({"update-ref", "refs/heads/topic", rev(repo, "topic~2")});
  auto again = report_of(repo.path(), "refs/heads/main", {});
  ASSERT_TRUE(again);
  // The stored base is the same ref that detection finds, yet the two are told apart by their
  // automatic flag.
  EXPECT_FALSE(again->base->automatic);
  EXPECT_TRUE(again->detected->automatic);
  const report::ReportRow& row = again->rows[3];
  EXPECT_EQ(row.refName, "refs/heads/topic");
  EXPECT_TRUE(row.tipMine);
  EXPECT_EQ(row.ownership, report::Ownership::mine);
}

// One long branch of 6,000 commits and 500 more branches: the limits of rows and walks.
TEST(BranchReport, WalksStopAtTheLimitAndRowsAtFiveHundred) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base");
  std::string stream;
  // The first commit names base as its parent; the rest leave it empty and extend the branch
  // within the stream.
  for (int i = 0; i < 6000; ++i)
    stream += commit_text("refs/heads/a-long", "Ann <ann@example.com>", 1767225601 + i, i == 0 ? base : "");
  for (int i = 0; i < 500; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "b%03d", i);
    stream += "reset refs/heads/" + std::string(name) + "\nfrom " + base + "\n\n";
  }
  import(repo, stream);

  auto built = report_of(repo.path(), std::nullopt, {});
  ASSERT_TRUE(built) << built.error().message();
  // Besides main, the base, there are 501 branches: a-long and b000 to b499. The 500 rows kept are
  // the first by name, so b499 falls off and b498 is last.
  EXPECT_TRUE(built->truncated);
  ASSERT_EQ(built->rows.size(), 500u);
  EXPECT_EQ(built->rows.front().refName, "refs/heads/a-long");
  // The branch has 6,000 commits but the walk ends at 5,000, and aheadCapped tells a reader that
  // the number is a lower bound.
  EXPECT_EQ(built->rows.front().ahead, 5000u);
  EXPECT_TRUE(built->rows.front().aheadCapped);
  EXPECT_EQ(built->rows.front().commitsTotal, 5000u);
  EXPECT_EQ(built->rows.back().refName, "refs/heads/b498");

  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  const ObjectId tip = id_of(rev(repo, "a-long")), main = id_of(base);
  struct Case {
    ObjectId from, base;
    std::uint32_t limit;
    std::uint32_t ahead, behind;
    bool aheadCapped, behindCapped;
  };
  // The limit is tested at its edge, in both directions. With 6,000 commits a limit of 6,000 gives
  // the exact count, uncapped; 5,999 gives 5,999 and sets the flag. Reaching the limit is thus not
  // enough: there must be a commit beyond it.
  const Case cases[] = {
      {tip, main, 6000, 6000, 0, false, false},
      {tip, main, 5999, 5999, 0, true, false},
      {main, tip, 6000, 0, 6000, false, false},
      {main, tip, 5999, 0, 5999, false, true},
  };
  for (const Case& c : cases) {
    auto row = report::report_row(opened->get(), "refs/heads/x", c.from, c.base, {}, {}, c.limit);
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->ahead, c.ahead) << c.limit;
    EXPECT_EQ(row->behind, c.behind) << c.limit;
    EXPECT_EQ(row->aheadCapped, c.aheadCapped) << c.limit;
    EXPECT_EQ(row->behindCapped, c.behindCapped) << c.limit;
  }
}

// Commit dates that go backwards, as a clock set back writes them, must not cut the
// counts short: a walk that stops by dates takes the base's older-dated shared commits
// for the branch's own.
TEST(BranchReport, CountsHoldWhenCommitDatesGoBackwards) {
  IsolatedHome home;
  GitRepo repo;
  const std::string who = "A <a@example.com>";
  // main: root 80, shared 90, then one commit dated 10 and eleven dated 60 to 70 before
  // its tip at 200; topic forks at the shared commit, at 100; "joined" merges topic
  // into main at 5; "side" branches off the commit dated 10.
  std::string stream = commit_text("refs/heads/main", who, 80, "", "1") + commit_text("refs/heads/main", who, 90, ":1", "2") +
                       commit_text("refs/heads/main", who, 10, ":2", "3");
  // Marks 4 to 14, each on the one before: i = 0 puts mark 4 on :3 at date 60, and i = 10 puts
  // mark 14 on :13 at date 70.
  for (int i = 0; i < 11; ++i)
    stream += commit_text("refs/heads/main", who, 60 + i, ":" + std::to_string(3 + i), std::to_string(4 + i));
  stream += commit_text("refs/heads/main", who, 200, ":14", "15");
  stream += commit_text("refs/heads/topic", who, 100, ":2", "16");
  stream += commit_text("refs/heads/joined", who, 5, ":15", "17", ":16");
  stream += commit_text("refs/heads/side", who, 300, ":3", "18");
  import(repo, stream);

  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  // The pairs run in both directions, since an error may show on one side alone. main~12 is the
  // commit dated 10: twelve steps back from mark 15 is mark 3.
  const std::pair<const char*, const char*> cases[] = {
      {"topic", "main"}, {"main", "topic"}, {"topic", "joined"}, {"joined", "topic"},
      {"side", "topic"}, {"topic", "side"}, {"side", "joined"},  {"main~12", "main"},
  };
  for (const auto& [from, base] : cases) {
    auto row = report::report_row(opened->get(), "refs/heads/x", id_of(rev(repo, from)), id_of(rev(repo, base)), {},
                                  {}, report::walk_limit);
    ASSERT_TRUE(row) << row.error().message();
    // For "base...from" git prints the commits found in base alone, a tab, then those in `from`
    // alone. That is behind before ahead, hence the order of the text built here.
    EXPECT_EQ(std::to_string(row->behind) + "\t" + std::to_string(row->ahead) + "\n",
              repo.git({"rev-list", "--count", "--left-right", std::string(base) + "..." + from}))
        << from << " against " << base;
  }

  auto built = report_of(repo.path(), std::nullopt, {});
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->rows.size(), 3u);
  EXPECT_EQ(built->rows[2].refName, "refs/heads/topic");
  // Topic has its one commit, mark 16. Main has marks 3 to 15 after the shared commit, which makes
  // 13 behind.
  EXPECT_EQ(built->rows[2].ahead, 1u);
  EXPECT_EQ(built->rows[2].behind, 13u);
  EXPECT_EQ(built->rows[0].refName, "refs/heads/joined");
  // Joined holds its merge and topic's commit beyond main, and the whole of main, so 2 ahead and 0
  // behind.
  EXPECT_EQ(built->rows[0].ahead, 2u);
  EXPECT_EQ(built->rows[0].behind, 0u);
}

}  // namespace branch_report_test
