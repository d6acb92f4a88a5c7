// The automatic stash around a step, on real repositories: what is stashed comes
// back, an entry is found by its id wherever it moved, and nothing is lost when the
// step or the pop fails.

#include "git/commit/autostash.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "git/ancestry/stash.hpp"
#include "base/logging.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git::ops {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;

// rev-parse ends its output with a newline, which would make a comparison with a bare id fail.
// Other trailing white space stays, and text made only of newlines becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Opens the repository anew on each call, so the list shows entries pushed or dropped since the
// last look. Comparing the returned vector checks the number of entries, their order and their
// text in one go.
std::vector<std::string> stash_messages(const GitRepo& repo) {
  auto opened = repo::open(repo.path());
  EXPECT_TRUE(opened);
  auto list = stash::list(opened->get());
  EXPECT_TRUE(list);
  std::vector<std::string> out;
  for (const auto& s : *list) out.push_back(s.summary);
  return out;
}

// A default Status is success, so with this step the outcome depends only on the stash and the
// pop.
Status step_ok() { return {}; }

TEST(Autostash, CleanTreeMakesNoEntryAndChangesComeBack) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  int runs = 0;
  // Counted because a clean tree must skip only the stash, not the step: exactly one run is
  // expected.
  auto counted = [&runs]() -> Status {
    ++runs;
    return {};
  };
  auto clean = run_with_autostash(repo.path(), true, "merge", counted);
  ASSERT_TRUE(clean) << clean.error().message();
  // Success with no value means that no entry was left behind; a kept entry would be reported here
  // by its id.
  EXPECT_EQ(*clean, std::nullopt);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(stash_messages(repo).empty());

  // Untracked files alone are stashed too, and the step sees a clean tree.
  test::write_file(repo.path() / "new.txt", "untracked\n");
  test::write_file(repo.path() / "a.txt", "changed\n");
  bool clean_during = false;
  auto kept = run_with_autostash(repo.path(), true, "merge", [&]() -> Status {
    // Looked at from inside the step, the only time the stash holds the changes: new.txt must be
    // gone and a.txt back at its committed "a\n".
    clean_during = !fs::exists(repo.path() / "new.txt") && test::read_file(repo.path() / "a.txt") == "a\n";
    // The label passed in ends up behind a fixed prefix: "merge" gives "VORN: merge".
    EXPECT_EQ(stash_messages(repo), std::vector<std::string>{"VORN: merge"});
    return {};
  });
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_TRUE(clean_during);
  EXPECT_EQ(test::read_file(repo.path() / "new.txt"), "untracked\n");
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "changed\n");
  EXPECT_TRUE(stash_messages(repo).empty());

  // Without the flag nothing is stashed.
  auto plain = run_with_autostash(repo.path(), false, "merge", [&]() -> Status {
    // new.txt is still there from the run before, and with the flag true it would have vanished
    // during the step.
    EXPECT_TRUE(fs::exists(repo.path() / "new.txt"));
    return {};
  });
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, std::nullopt);
}

TEST(Autostash, EntryFoundByIdWhereverItMoved) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  test::write_file(repo.path() / "a.txt", "mine\n");
  auto pushed = stash_push(repo.path(), autostash_message("checkout"));
  // Two layers are checked before the double dereference: the push can fail, and a push that
  // worked can still carry no id.
  ASSERT_TRUE(pushed && *pushed);
  const std::string sha = **pushed;
  // refs/stash names the newest entry, so right after the push it must equal the returned id.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "refs/stash"})), sha);
  auto id = *parse_sha(sha);

  // This handle stays open while git pushes another stash below, so the second lookup must notice
  // a change made by another process.
  auto opened = repo::open(repo.path());
  auto at = find_stash_entry(opened->get(), id);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, "stash@{0}");

  // Another stash on top moves it down one place; it is still restored by its id.
  test::write_file(repo.path() / "b.txt", "other\n");
  // a.txt is clean again after the first push, so this entry holds only b.txt and does not overlap
  // with the one restored next.
  repo.git({"stash", "push", "-m", "someone else"});
  at = find_stash_entry(opened->get(), id);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, "stash@{1}");
  // The entry now sits at stash@{1}; popping the top instead would bring back b.txt and remove
  // someone else's entry.
  auto restored = restore_kept_stash(repo.path(), sha);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, std::nullopt);
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "mine\n");
  EXPECT_EQ(stash_messages(repo), std::vector<std::string>{"someone else"});

  // A dropped entry is no longer known.
  repo.git({"checkout", "--", "a.txt"});
  test::write_file(repo.path() / "a.txt", "again\n");
  auto second = stash_push(repo.path(), autostash_message("checkout"));
  ASSERT_TRUE(second && *second);
  // The entry just pushed is on top, so this removes it behind the back of whoever still holds its
  // id.
  repo.git({"stash", "drop", "stash@{0}"});
  auto gone = restore_kept_stash(repo.path(), **second);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorKind::unknownCommit));
  EXPECT_NE(gone.error().message().find(**second), std::string::npos);

  // "ABC" cannot be an object id, so it gets its own error, apart from a well-formed id that no
  // entry has.
  auto malformed = restore_kept_stash(repo.path(), "ABC");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is(ErrorCode::malformedSha));

  // No stash was ever made here, so there is no refs/stash; the lookup must report the same
  // unknown id and not some other failure.
  GitRepo empty;
  auto opened_empty = repo::open(empty.path());
  auto none = find_stash_entry(opened_empty->get(), id);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrorKind::unknownCommit));
}

TEST(Autostash, ConflictsInIndexRetryWithoutIndex) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  // A wrapper git that refuses every "--index" pop the way git does when the stash's
  // index cannot be restored, and records its calls.
  const std::string git = test::real_git();
  test::TempDir bin;
  // The call is logged before the check, so refused calls are recorded too. The spaces around "$*"
  // let the pattern match whole words at either end. Other calls go on to the git that real_git()
  // named before PATH changed, so the script does not start itself.
  test::write_script(bin / "git", "echo \"$*\" >> '" + (bin / "calls").string() +
                                      "'\ncase \" $* \" in *' pop --index '*) echo 'Conflicts in INDEX. Try "
                                      "without --index.' >&2; exit 1;; esac\nexec '" + git + "' \"$@\"\n");
  test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  test::write_file(repo.path() / "a.txt", "mine\n");
  auto kept = run_with_autostash(repo.path(), true, "revert", step_ok);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "mine\n");
  const std::string calls = test::read_file(bin / "calls");
  EXPECT_NE(calls.find("stash pop --index stash@{0}\n"), std::string::npos) << calls;
  // The newline pins the end of the call, and the "--index" line cannot match because the option
  // stands between "pop" and the entry.
  EXPECT_NE(calls.find("stash pop stash@{0}\n"), std::string::npos) << calls;
}

TEST(Autostash, AFailedStepPutsTheChangesBack) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  test::write_file(repo.path() / "a.txt", "mine\n");
  test::write_file(repo.path() / "u.txt", "untracked\n");
  auto failed = run_with_autostash(repo.path(), true, "pull",
                                   []() -> Status { return std::unexpected(CommandError::io("step broke")); });
  ASSERT_FALSE(failed);
  // The caller gets the step's own error; putting the changes back must not replace it.
  EXPECT_TRUE(failed.error().is(ErrorKind::io));
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "mine\n");
  EXPECT_EQ(test::read_file(repo.path() / "u.txt"), "untracked\n");
  EXPECT_TRUE(stash_messages(repo).empty());
}

TEST(Autostash, WhenThePopFailsTooTheEntryStaysAndIsLogged) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  test::write_file(repo.path() / "a.txt", "mine\n");
  const std::string git = test::real_git();
  test::TempDir bin;
  // Refuses a pop with or without "--index", so the retry cannot succeed either and the entry has
  // to stay.
  test::write_script(bin / "git", "case \" $* \" in *' stash pop '*) echo 'error: pop refused' >&2; exit 1;; esac\n"
                                  "exec '" + git + "' \"$@\"\n");
  test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  std::vector<std::string> warnings;
  logging::testing::Capture capture([&](logging::LogLevel level, std::string_view, std::string_view line) {
    if (level == logging::LogLevel::warn) warnings.emplace_back(line);
  });
  auto failed = run_with_autostash(repo.path(), true, "fast-forward",
                                   []() -> Status { return std::unexpected(CommandError::io("step broke")); });
  ASSERT_FALSE(failed);
  // Two things failed here, and the step's error is the one returned; the refused pop shows up
  // only in the log.
  EXPECT_TRUE(failed.error().is(ErrorKind::io));
  EXPECT_EQ(stash_messages(repo), std::vector<std::string>{"VORN: fast-forward"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("stash kept after a failed op"), std::string::npos) << warnings[0];

  // The same refused pop after a step that worked: success, the entry is kept.
  repo.git({"stash", "drop"});
  // The refused pop left the tree clean, so a new change is needed before another entry can be
  // made.
  test::write_file(repo.path() / "a.txt", "mine again\n");
  auto kept = run_with_autostash(repo.path(), true, "merge", step_ok);
  ASSERT_TRUE(kept) << kept.error().message();
  // The step worked, so the refused pop is no error; the id of the kept entry is the caller's
  // handle for restoring it later.
  ASSERT_TRUE(*kept);
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "refs/stash"})), **kept);
}

}  // namespace
}  // namespace vorn::git::ops
