// Stashes listed from refs/stash and its reflog in real repositories.

#include "git/ancestry/stash.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::stash {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;

// Removes the newlines that end git's output, so that ids and numbers compare exactly.
std::string line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Opens the repository anew for each listing, so changes made through git since the last one are
// seen.
Result<std::vector<StashRecord>> listed(const fs::path& folder) {
  auto repo = repo::open(folder);
  EXPECT_TRUE(repo.has_value());
  return list(repo->get());
}

TEST(StashList, NewestFirstWithBranchAndSummary) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base");
  // Each stash takes its change back out of the work tree, so all three stashes are made on the
  // same base commit.
  test::write_file(repo.path() / "file.txt", "one\n");
  repo.git({"stash", "push", "-q", "-m", "fix: the thing"});
  test::write_file(repo.path() / "file.txt", "two\n");
  repo.git({"stash", "push", "-q"});
  // With a detached HEAD, git writes "(no branch)" into the message where the branch name would
  // stand.
  repo.git({"checkout", "-q", "--detach"});
  test::write_file(repo.path() / "file.txt", "three\n");
  repo.git({"stash", "push", "-q"});

  auto stashes = listed(repo.path());
  ASSERT_TRUE(stashes.has_value()) << stashes.error().text();
  ASSERT_EQ(stashes->size(), 3u);
  // Listed newest first, the reverse of the order in which the stashes were made. A stash pushed
  // without a message has an empty summary, since git made up its text itself.
  struct Expected {
    std::optional<std::string> branch;
    std::string summary;
    std::string message_start;
  } expected[] = {
      {std::nullopt, "", "WIP on (no branch): "},
      {"main", "", "WIP on main: "},
      {"main", "fix: the thing", "On main: fix: the thing"},
  };
  for (std::uint32_t n = 0; n < 3; ++n) {
    const StashRecord& stash = (*stashes)[n];
    const std::string name = "stash@{" + std::to_string(n) + "}";
    EXPECT_EQ(stash.index, n);
    // The position in the list must match git's own numbering, so that stash@{n} names the same
    // commit.
    EXPECT_EQ(stash.id.hex(), line(repo.git({"rev-parse", name})));
    EXPECT_EQ(stash.base.hex(), base);
    EXPECT_EQ(stash.time, std::stoll(line(repo.git({"log", "-1", "--format=%ct", name}))));
    EXPECT_EQ(stash.branch, expected[n].branch) << n;
    EXPECT_EQ(stash.summary, expected[n].summary) << n;
    // Only the start is compared because git ends a WIP message with the commit's short id and
    // subject.
    EXPECT_TRUE(stash.message.starts_with(expected[n].message_start)) << stash.message;
  }
}

TEST(StashList, NoStashesWithoutTheRefOrItsReflog) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  auto none = listed(repo.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // refs/stash written without a reflog (the setting logs branches, not refs/stash).
  repo.git({"update-ref", "refs/stash", head});
  // Guards the setup: if git had written a reflog here, the empty listing below would test
  // something else.
  ASSERT_FALSE(fs::exists(repo.path() / ".git" / "logs" / "refs" / "stash"));
  auto unlogged = listed(repo.path());
  ASSERT_TRUE(unlogged.has_value());
  // The ref alone gives no entries, because the entries come from the reflog. This is an empty
  // list and not an error.
  EXPECT_TRUE(unlogged->empty());
}

TEST(StashList, MessagesSplitIntoBranchAndSummary) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  // This commit has a parent, which a listing needs as the base of the stash.
  const std::string stash_commit = repo.commit("stand-in for a stash");
  struct Case {
    std::string message;
    std::optional<std::string> branch;
    // The text is split at the first ": " after "On " or "WIP on ". "On topic: fix" gives "topic"
    // and "fix", while the WIP form drops the rest. Text in neither form becomes the summary as a
    // whole. An empty name, as in "On : empty branch", stays an empty string and does not turn
    // into "no branch".
    std::string summary;
  } cases[] = {
      {"On topic: fix", "topic", "fix"},
      {"WIP on topic: 1234567 subject", "topic", ""},
      {"On (no branch): detached work", std::nullopt, "detached work"},
      {"something: else", std::nullopt, "something: else"},
      {"no separator", std::nullopt, "no separator"},
      {"On : empty branch", "", "empty branch"},
  };
  for (const Case& c : cases) {
    // Deleting the ref also removes its reflog, so each case starts from nothing and lists exactly
    // one stash.
    repo.git({"update-ref", "-d", "refs/stash"});
    // git does not log refs/stash by default, hence --create-reflog. The message goes into the
    // reflog only; the commit keeps its own text, so the checks below prove which of the two is
    // read.
    repo.git({"update-ref", "--create-reflog", "-m", c.message, "refs/stash", stash_commit});
    auto stashes = listed(repo.path());
    ASSERT_TRUE(stashes.has_value()) << c.message;
    ASSERT_EQ(stashes->size(), 1u) << c.message;
    EXPECT_EQ((*stashes)[0].message, c.message);
    EXPECT_EQ((*stashes)[0].branch, c.branch) << c.message;
    EXPECT_EQ((*stashes)[0].summary, c.summary) << c.message;
  }
}

TEST(StashList, BadStashesFailTheWholeListing) {
  IsolatedHome home;
  GitRepo repo;
  const std::string root = repo.commit("root");
  const std::string child = repo.commit("child");
  const fs::path reflog = repo.path() / ".git" / "logs" / "refs" / "stash";
  // Clears the reflog path first, whether a file or a folder stands there, then writes one
  // well-formed entry for target. Each scenario then breaks a single thing.
  const auto fresh_stash = [&](const std::string& target) {
    fs::remove_all(reflog);
    repo.git({"update-ref", "-d", "refs/stash"});
    repo.git({"update-ref", "--create-reflog", "-m", "On main: x", "refs/stash", target});
  };

  // The root commit has no parent to serve as the base.
  fresh_stash(root);
  auto no_parent = listed(repo.path());
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_TRUE(no_parent.error().is(ErrorKind::repoRead));
  EXPECT_EQ(no_parent.error().text(), "stash commit has no parent");

  // child does have a parent, so the overwritten reflog is the only thing that can fail here.
  fresh_stash(child);
  test::write_file(reflog, "this is no reflog line\n");
  auto unparsable = listed(repo.path());
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_TRUE(unparsable.error().is(ErrorKind::repoRead));

  fresh_stash(child);
  fs::remove(reflog);
  // A folder in place of the reflog makes reading it fail, which must be told apart from a missing
  // reflog: io and not an empty list.
  fs::create_directory(reflog);
  auto unreadable = listed(repo.path());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().is(ErrorKind::io)) << unreadable.error().text();

  // The folder has to go before update-ref can write a reflog file at that path again.
  fs::remove_all(reflog);
  repo.git({"update-ref", "-d", "refs/stash"});
  // Refs outside refs/heads may point to any object, so git accepts a tree as refs/stash and the
  // listing has to refuse it.
  const std::string tree = line(repo.git({"rev-parse", "HEAD^{tree}"}));
  repo.git({"update-ref", "--create-reflog", "-m", "On main: x", "refs/stash", tree});
  auto not_a_commit = listed(repo.path());
  ASSERT_FALSE(not_a_commit.has_value());
  EXPECT_TRUE(not_a_commit.error().is(ErrorKind::repoRead));
}

// Stash commits written by hand: a committer time that is no number counts as 0, a
// commit without a committer line fails the listing.
TEST(StashList, CommitterTimeAsWritten) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base");
  const std::string tree = line(repo.git({"rev-parse", "HEAD^{tree}"}));
  // Writes a raw commit object and returns its id. --literally skips git's format checks, which
  // would refuse the malformed lines. The committer text brings its own newline, so an empty one
  // leaves the line out entirely and the blank line before the message stays in place.
  const auto written = [&](const std::string& committer) {
    const std::string object = "tree " + tree + "\nparent " + base + "\nauthor A <a@example.com> 1 +0000\n" +
                               committer + "\nmessage\n";
    return line(test::run({"git", "-C", repo.path().string(), "hash-object", "-w", "--literally", "-t", "commit",
                           "--stdin"},
                          {}, {}, object)
                    .out);
  };
  struct Case {
    const char* name;
    std::string committer;
    // Empty when the listing as a whole must fail.
    std::optional<std::int64_t> time;
  } cases[] = {
      {"plain", "committer C <c@example.com> 1700000000 +0100\n", 1700000000},
      {"negative", "committer C <c@example.com> -5 +0000\n", -5},
      {"no number", "committer C <c@example.com> notatime +0000\n", 0},
      {"no time at all", "committer C <c@example.com>\n", 0},
      {"no committer line", "", std::nullopt},
  };
  for (const Case& c : cases) {
    repo.git({"update-ref", "-d", "refs/stash"});
    repo.git({"update-ref", "--create-reflog", "-m", "On main: x", "refs/stash", written(c.committer)});
    auto stashes = listed(repo.path());
    if (!c.time) {
      ASSERT_FALSE(stashes.has_value()) << c.name;
      EXPECT_TRUE(stashes.error().is(ErrorKind::repoRead)) << c.name;
      continue;
    }
    ASSERT_TRUE(stashes.has_value()) << c.name << ": " << stashes.error().text();
    ASSERT_EQ(stashes->size(), 1u) << c.name;
    // A negative time is kept as it is. Text that is no number and a missing time both read as 0,
    // and the stash is still listed.
    EXPECT_EQ((*stashes)[0].time, *c.time) << c.name;
    EXPECT_EQ((*stashes)[0].base.hex(), base) << c.name;
  }
}

}  // namespace
}  // namespace vorn::git::stash
