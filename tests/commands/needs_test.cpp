// The needs a command declares on its table line: the wrapper prepares the
// repository (slot, lock, open) before the body and answers the first failure.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/locks.hpp"
#include "bridge/hub.hpp"
#include "commands/command.hpp"
#include "commands/dispatch.hpp"
#include "git/store/repo.hpp"
#include "settings/store.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"

using namespace vorn;
using namespace vorn::commands;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Checks what a dispatcher prepares for a command before its body runs, and which refusal is
// answered when several would apply. The probe commands built here report what they were handed,
// or refuse at a chosen point. The fixture sends them as call text through a hub port and reads
// the answer by its id from a recording page. Later tests run the product's table while they hold
// a repository's lock: an answer shows that the command did not wait for that lock, a missing one
// that it does. Many expected errors come from calling the lock table or the open function
// directly.
Table needs_table() {
  TableBuilder table;
  // Answers what the body was handed: whether the lock of its path was held (a second
  // taker finds it busy) and whether the repository was open.
  table.add("held_and_open", Mode::blocking, needs(Need::lock, Need::open), keys("path", "locks"),
            [](Repo& repo, State<RepoLocks> locks) -> Result<json> {
              // The result has two layers: an error when the path cannot be locked at all, and
              // otherwise an optional that is empty when someone else holds the lock. "held" is
              // therefore true when the inner optional is empty.
              auto again = locks->try_acquire(repo.path);
              if (!again) return std::unexpected(std::move(again.error()));
              return json{{"guard", repo.guard.has_value()},
                          {"held", !again->has_value()},
                          {"open", repo.handle.get() != nullptr},
                          {"slot", repo.slot.has_value()}};
            });
  // True needs both halves: the repository is open and no guard was taken. A wrapper that locked
  // for every command that opens would turn this answer to false.
  table.add("only_open", Mode::blocking, needs(Need::open), keys("path"),
            [](Repo& repo) -> bool { return repo.handle.get() != nullptr && !repo.guard; });
  // The body can only confirm the handle. What the canonical need changes shows in the failures,
  // where the error names the resolved folder instead of the symlink that was passed.
  table.add("canonical_open", Mode::blocking, needs(Need::open, Need::canonical), keys("path"),
            [](Repo& repo) -> bool { return repo.handle != nullptr; });
  // The handle must stay empty here, so the answer also shows that asking for a slot does not open
  // the repository as a side effect.
  table.add("in_slot", Mode::blocking, needs(Need::commit_slot), keys("path"),
            [](Repo& repo) -> bool { return repo.slot.has_value() && !repo.handle; });
  // Refuses an empty list before the lock is waited for; the body answers the guard.
  table.add("checked_first", Mode::blocking, needs(Need::lock, Need::open), keys("path", "paths"),
            check_first(
                [](const Repo& repo, const std::vector<std::string>& paths) -> Status {
                  // A check that runs too late reports itself: with a guard or handle already
                  // present it answers an io error, which no case expects, instead of the noPaths
                  // refusal.
                  if (repo.guard || repo.handle) return std::unexpected(CommandError::io("prepared before the check"));
                  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
                  return {};
                },
                [](Repo& repo, std::vector<std::string> paths) -> json {
                  // Echoing the list shows that the body still receives the argument the check has
                  // read before it.
                  return json{{"guard", repo.guard.has_value()}, {"paths", paths}};
                }));
  // Prepared with nothing taken: the body refuses first when asked, then opens through
  // the ticket, looks whether the lock is free, takes it and looks again.
  table.add("lock_later", Mode::blocking, needs(Need::lock_later), keys("path", "refuse", "locks"),
            [](Repo& repo, bool refuse, State<RepoLocks> locks) -> Result<json> {
              // With this need the wrapper hands over a ticket and nothing else. The guard and the
              // handle on the repository must both be empty, since the ticket is what opens and
              // locks later.
              if (repo.guard || repo.handle || !repo.ticket)
                return std::unexpected(CommandError::io("prepared by the wrapper"));
              if (refuse) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
              if (auto opened = repo.ticket->open(); !opened) return std::unexpected(std::move(opened.error()));
              auto before = locks->try_acquire(repo.path);
              if (!before) return std::unexpected(std::move(before.error()));
              const bool free = before->has_value();
              // The probe took the lock itself if it was free, so it must let go before the ticket
              // asks for the same lock. Without this the body would wait for a lock it holds. The
              // result was copied into a bool first because the reset empties the optional.
              before->reset();
              if (auto locked = repo.ticket->lock(); !locked) return std::unexpected(std::move(locked.error()));
              // This probe runs while the ticket's guard is alive, so an empty inner optional now
              // means the ticket holds the lock.
              auto after = locks->try_acquire(repo.path);
              if (!after) return std::unexpected(std::move(after.error()));
              return json{{"freeBefore", free}, {"heldAfter", !after->has_value()}, {"open", repo.ticket->get() != nullptr}};
            });
  // Refuses an empty list once the lock is held and before the repository is opened.
  table.add("checked_under_lock", Mode::blocking, needs(Need::lock, Need::open), keys("path", "paths"),
            check_under_lock(
                [](const Repo& repo, const std::vector<std::string>& paths) -> Status {
                  // The one accepted state is guard present and handle absent. Running before the
                  // lock or after the open gives the io error, so a noPaths answer proves the
                  // position of the check.
                  if (!repo.guard || repo.handle) return std::unexpected(CommandError::io("not between lock and open"));
                  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
                  return {};
                },
                [](Repo& repo, std::vector<std::string>) -> json {
                  return json{{"guard", repo.guard.has_value()}, {"open", repo.handle.get() != nullptr}};
                }));
  // Prepares the repository only after a step of its own, which may refuse first.
  table.add("own_step_first", Mode::blocking, needs(Need::lock, Need::open, Need::by_body), keys("path", "refuse"),
            [](Repo& repo, bool refuse) -> Result<json> {
              // Read before anything else in the body, so it records what the wrapper had done by
              // itself. With by_body it must be false although lock and open are declared too.
              const bool early = repo.guard || repo.handle;
              if (refuse) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
              // The lock and the open happen inside this call. Its error is passed on unchanged,
              // so a bad path is answered just as it would be by a wrapper that prepares first.
              if (auto ready = repo.prepare_now(); !ready) return std::unexpected(std::move(ready.error()));
              return json{{"early", early}, {"guard", repo.guard.has_value()}, {"open", repo.handle != nullptr}};
            });
  // Answers which of two paths' locks are held while the body runs.
  table.add("main_key", Mode::blocking, needs(Need::lock, Need::main_key), keys("path", "other", "locks"),
            [](Repo& repo, std::string other, State<RepoLocks> locks) -> Result<json> {
              // Starts as null and becomes an array at the first push_back. The order is the
              // command's own path, then the other one, so [false, true] means that just the other
              // path's lock is held.
              json held;
              for (const std::string& p : {repo.path, other}) {
                // A free lock taken by this probe is released at the end of the loop pass.
                // Otherwise the second probe could find the first one's guard and report a lock
                // the wrapper never took.
                auto again = locks->try_acquire(p);
                if (!again) return std::unexpected(std::move(again.error()));
                held.push_back(!again->has_value());
              }
              return held;
            });
  return std::move(table).build();
}

// GoogleTest builds a new fixture for each test, so the lock table starts empty and call ids start
// at 1. Members are built in the order written: the port needs both the app's hub and the page, so
// it must stay below them.
struct RepoNeeds : ::testing::Test {
  App app{dispatcher(needs_table())};
  // The test keeps a pointer to the same lock table it hands to the app. A lock taken here is
  // therefore the one the commands meet, and the other way round. The same holds for the slots in
  // net.
  std::shared_ptr<RepoLocks> locks = std::make_shared<RepoLocks>();
  std::shared_ptr<git::NetOps> net = std::make_shared<git::NetOps>();
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);
  int next = 0;

  RepoNeeds() {
    app.manage(locks);
    app.manage(net);
  }
  // Raises the id before sending, then waits for the answer with that id, so one call is finished
  // before the next begins. The whole answer is returned: the outcome sits under "ok", "err" or
  // "reject", next to the id.
  json call(const std::string& cmd, const json& args) {
    app.hub().receive(port, test::call_text(++next, cmd, args));
    return page->answer(next);
  }
};

// A string in expected suits answers whose content depends on the repository, such as a status or
// a diff. An object is compared whole, so an extra key in the answer fails the case.
struct ProductCase {
  const char* cmd;
  json args;
  json expected;  // the answer, or only its top-level key ("ok")
};

// The program's own table, with the lock table and a settings store managed.
struct ProductRun {
  // Stands first so that it is in place before the app and its table are built, and is destroyed
  // after them.
  test::IsolatedHome home;
  test::TempDir config;
  App app{dispatcher(product_table())};
  std::shared_ptr<RepoLocks> locks = std::make_shared<RepoLocks>();
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);
  int next = 0;

  ProductRun() {
    app.manage(locks);
    app.manage(std::make_shared<settings::Store>(config.path(), false));
  }
  // Each case's answer while the repository's lock is held for the whole run: a command
  // that waited for it would never answer (the limit only ends such a run).
  void expect_while_locked(const std::string& repo, const std::vector<ProductCase>& cases) {
    // The guard lives until the function returns and so covers every case. It locks this one
    // repository; a case on another folder can still take that folder's lock.
    auto held = locks->acquire(repo);
    ASSERT_TRUE(held);
    for (const ProductCase& c : cases) {
      app.hub().receive(port, test::call_text(++next, c.cmd, c.args));
      json answer = page->answer(next, std::chrono::minutes(10));
      // The id is a running number, so it is taken out before the comparison with an expected
      // object that has none.
      answer.erase("id");
      // With expected "ok", an answer {"ok": ...} passes whatever it holds, while {"err": ...}
      // fails and is printed.
      if (c.expected.is_string()) {
        EXPECT_TRUE(answer.contains(c.expected.get<std::string>())) << c.cmd << " " << answer.dump();
      } else {
        EXPECT_EQ(answer, c.expected) << c.cmd << " " << c.args.dump() << " " << answer.dump();
      }
    }
  }
};

TEST_F(RepoNeeds, TheBodyGetsTheHeldGuardAndTheOpenRepositoryAndTheLockIsFreedAfter) {
  test::GitRepo repo;
  json answer = call("held_and_open", {{"path", repo.path().string()}});
  EXPECT_EQ(answer["ok"], (json{{"guard", true}, {"held", true}, {"open", true}, {"slot", false}})) << answer.dump();
  // This guard is kept until the test ends, so the two calls below run while the lock is held.
  // They can be answered because neither command asks for it.
  auto after = locks->try_acquire(repo.path().string());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
  EXPECT_EQ(call("only_open", {{"path", repo.path().string()}})["ok"], true);
  EXPECT_EQ(call("in_slot", {{"path", repo.path().string()}})["ok"], true);
}

TEST_F(RepoNeeds, APathThatIsNoRepositoryAnswersWhatLockingOrOpeningItAnswers) {
  test::TempDir dir;
  const std::string plain = dir.path().string();
  test::TempDir other;
  const fs::path link = other.path() / "link";
  fs::create_directory_symlink(dir.path(), link);
  // The canonical case proves something only if opening through the link and opening the real
  // folder give different errors. If they were equal, a wrapper that ignored the canonical need
  // would pass too.
  ASSERT_NE(git::repo::open(link).error().to_json(), git::repo::open(fs::canonical(dir.path())).error().to_json());
  struct Case {
    const char* cmd;
    std::string path;
    CommandError expected;
  };
  // The expected errors are taken from direct calls on the same paths. error() may be read only
  // from a failed result, so a path added here with such a call must be one that really fails.
  const std::vector<Case> cases = {
      {"held_and_open", "relative/folder", RepoLocks().acquire("relative/folder").error()},
      {"held_and_open", plain, git::repo::open(plain).error()},
      {"only_open", plain, git::repo::open(plain).error()},
      {"in_slot", "relative/folder", CommandError::not_a_repo("relative/folder")},
      // The canonical path is opened and named; a path with none is named as given.
      {"canonical_open", link.string(), git::repo::open(fs::canonical(dir.path())).error()},
      {"canonical_open", "/nonexistent/vorn-needs", CommandError::not_a_repo("/nonexistent/vorn-needs")},
  };
  for (const Case& c : cases) {
    json answer = call(c.cmd, {{"path", c.path}});
    EXPECT_EQ(answer["err"], c.expected.to_json()) << c.cmd << " " << answer.dump();
  }
  // Pins the kind as a literal. The comparisons above take both sides from the same open function
  // and would not notice if its kind changed.
  EXPECT_EQ(call("only_open", {{"path", plain}})["err"]["kind"], "notARepo");
  // A path that is not text is rejected as a plain path argument is.
  EXPECT_EQ(call("only_open", {{"path", 5}})["reject"],
            "invalid args `path` for command `only_open`: [json.exception.type_error.302] type must be string, but is "
            "number");
}

TEST_F(RepoNeeds, ASecondCommitSlotOnTheRepositoryIsBusy) {
  test::GitRepo repo;
  // Takes the slot directly from the NetOps object the app manages, so the command that follows is
  // the second taker of the same slot.
  auto first = begin_commit_op(*net, repo.path().string());
  ASSERT_TRUE(first);
  EXPECT_EQ(call("in_slot", {{"path", repo.path().string()}})["err"]["kind"], "repoBusy");
  // Ending the first operation frees the slot at once, although the variable itself lives on to
  // the end of the test.
  first->end();
  EXPECT_EQ(call("in_slot", {{"path", repo.path().string()}})["ok"], true);
}

TEST_F(RepoNeeds, ACheckFirstRefusesBeforeTheRepositoryIsLockedOrOpened) {
  test::GitRepo repo;
  struct Case {
    std::string path;
    json paths;
    json expected;
  };
  // The first two paths cannot be locked, so noPaths for them shows that the check came before the
  // lock. The third has the same bad path but one file: it passes the check and gets the lock's
  // error instead.
  const std::vector<Case> cases = {
      {"/nonexistent/vorn-needs", json::array(), {{"err", CommandError::refused(ErrorCode::noPaths).to_json()}}},
      {"relative/folder", json::array(), {{"err", CommandError::refused(ErrorCode::noPaths).to_json()}}},
      {"/nonexistent/vorn-needs", {"a.txt"}, {{"err", RepoLocks().acquire("/nonexistent/vorn-needs").error().to_json()}}},
      {repo.path().string(), {"a.txt"}, {{"ok", {{"guard", true}, {"paths", {"a.txt"}}}}}},
  };
  for (const Case& c : cases) {
    json answer = call("checked_first", {{"path", c.path}, {"paths", c.paths}});
    answer.erase("id");
    EXPECT_EQ(answer, c.expected) << c.path << " " << answer.dump();
  }
  // Only the last call reached the lock.
  EXPECT_EQ(locks->size(), 1u);
}

TEST_F(RepoNeeds, ALockTakenLaterIsTakenOnlyWhereTheBodyTakesIt) {
  test::GitRepo repo;
  test::TempDir dir;
  const std::string real = repo.path().string();
  const json no_paths = {{"err", CommandError::refused(ErrorCode::noPaths).to_json()}};
  struct Case {
    std::string path;
    bool refuse;
    json expected;
  };
  // The order matters: the loop gives up the held lock at the first case that expects "ok", so
  // refusals on the real repository must stand above it. The plain folder has a lock of its own
  // and is not blocked by the held one.
  const std::vector<Case> cases = {
      {"relative/folder", true, no_paths},
      {real, true, no_paths},
      {dir.path().string(), false, {{"err", git::repo::open(dir.path()).error().to_json()}}},
      {real, false, {{"ok", {{"freeBefore", true}, {"heldAfter", true}, {"open", true}}}}},
  };
  // Held while the refusals run: a wrapper that waited for it would never answer them.
  std::optional<RepoLockGuard> held;
  auto taken = locks->acquire(real);
  ASSERT_TRUE(taken);
  // Moved into an optional so that the loop can release it halfway with reset. A plain local would
  // hold the lock until the end of the test.
  held.emplace(std::move(*taken));
  for (const Case& c : cases) {
    // Must happen before the call, since the body expects to find the lock free at its first
    // probe.
    if (c.expected.contains("ok")) held.reset();
    json answer = call("lock_later", {{"path", c.path}, {"refuse", c.refuse}});
    answer.erase("id");
    EXPECT_EQ(answer, c.expected) << c.path << " " << answer.dump();
  }
  // The ticket's guard ended with the body.
  auto after = locks->try_acquire(real);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
}

TEST_F(RepoNeeds, ACheckUnderTheLockRunsAfterTheLockAndBeforeTheOpen) {
  test::GitRepo repo;
  test::TempDir dir;
  const std::string plain = dir.path().string();
  struct Case {
    std::string path;
    json paths;
    json expected;
  };
  // Each pair of neighbours fixes one step. A relative path with an empty list answers the lock's
  // error, so the lock comes before the check. A plain folder can be locked but not opened: with
  // an empty list it answers noPaths, with a file the open error, so the check comes before the
  // open.
  const std::vector<Case> cases = {
      {"relative/folder", json::array(), {{"err", RepoLocks().acquire("relative/folder").error().to_json()}}},
      {plain, json::array(), {{"err", CommandError::refused(ErrorCode::noPaths).to_json()}}},
      {plain, {"a.txt"}, {{"err", git::repo::open(plain).error().to_json()}}},
      {repo.path().string(), {"a.txt"}, {{"ok", {{"guard", true}, {"open", true}}}}},
  };
  for (const Case& c : cases) {
    json answer = call("checked_under_lock", {{"path", c.path}, {"paths", c.paths}});
    answer.erase("id");
    EXPECT_EQ(answer, c.expected) << c.path << " " << answer.dump();
  }
}

TEST_F(RepoNeeds, ABodyThatPreparesAtItsOwnPointAnswersItsOwnRefusalFirst) {
  test::GitRepo repo;
  test::TempDir dir;
  struct Case {
    std::string path;
    bool refuse;
    json expected;
  };
  // The first two paths would fail to open or to lock, yet with refuse set they answer noPaths.
  // With refuse off the same two paths give their own errors, which now come out of prepare_now.
  const std::vector<Case> cases = {
      {dir.path().string(), true, {{"err", CommandError::refused(ErrorCode::noPaths).to_json()}}},
      {"relative/folder", true, {{"err", CommandError::refused(ErrorCode::noPaths).to_json()}}},
      {dir.path().string(), false, {{"err", git::repo::open(dir.path().string()).error().to_json()}}},
      {"relative/folder", false, {{"err", RepoLocks().acquire("relative/folder").error().to_json()}}},
      {repo.path().string(), false, {{"ok", {{"early", false}, {"guard", true}, {"open", true}}}}},
  };
  for (const Case& c : cases) {
    json answer = call("own_step_first", {{"path", c.path}, {"refuse", c.refuse}});
    answer.erase("id");
    answer.erase("window");
    EXPECT_EQ(answer, c.expected) << c.path << " " << answer.dump();
  }
}

TEST_F(RepoNeeds, TheMainWorkTreesKeyIsLockedForALinkedWorkTree) {
  test::GitRepo repo;
  // A linked work tree needs a commit to check out, so this must come before the worktree is
  // added.
  repo.commit("one");
  test::TempDir dir;
  const fs::path linked = dir.path() / "linked";
  repo.git({"worktree", "add", "-b", "side", linked.string()});
  const std::string main = fs::canonical(repo.path()).string();
  // The linked path is probed first and is free, the main one is held: [false, true]. Called from
  // the main tree, its own path comes first and is held, which turns the answer into [true,
  // false].
  EXPECT_EQ(call("main_key", {{"path", linked.string()}, {"other", main}})["ok"], json::array({false, true}));
  EXPECT_EQ(call("main_key", {{"path", main}, {"other", linked.string()}})["ok"], json::array({true, false}));
  // A folder that is no work tree is locked under its own path.
  EXPECT_EQ(call("main_key", {{"path", dir.path().string()}, {"other", main}})["ok"], json::array({true, false}));
}

// The program's read-only repository commands: each opens the repository in the
// wrapper and never waits for the operation lock; a request with a path outside the
// repository is refused before anything is opened.
TEST(ReadOnlyNeeds, ProductReadsOpenWithoutTheLockAndCheckPathsBeforeOpening) {
  ProductRun run;
  test::GitRepo repo;
  const std::string head = repo.commit("one", {{"a.txt", "a\n"}});
  // Leaves an unstaged change, so the diff and preview requests on a.txt have two versions to
  // read.
  test::write_file(repo.path() / "a.txt", "b\n");
  test::TempDir dir;
  const std::string plain = dir.path().string();
  const std::string real = repo.path().string();
  const auto diff = [](const std::string& file) {
    return json{{"path", file}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
  };
  const auto preview = [&](const std::string& file) {
    return json{{"diff", diff(file)}, {"which", "new"}, {"kind", "image"}};
  };
  const json not_a_repo = {{"err", git::repo::open(plain).error().to_json()}};
  const json outside = {{"err", CommandError::refused(ErrorCode::pathOutsideRepo).to_json()}};
  // The plain folder separates the steps: "../a.txt" is refused as outside although the folder
  // cannot be opened, so the path check comes first. "not-a-sha" there answers the open error, so
  // the commit id is read after opening. The cases on the real repository must be answered while
  // its lock is held.
  run.expect_while_locked(real, {
      {"get_status", {{"path", plain}}, not_a_repo},
      {"get_diff", {{"path", plain}, {"req", diff("a.txt")}}, not_a_repo},
      {"get_diff", {{"path", plain}, {"req", diff("../a.txt")}}, outside},
      {"get_preview", {{"path", plain}, {"req", preview("a.png")}}, not_a_repo},
      {"get_preview", {{"path", plain}, {"req", preview("../a.png")}}, outside},
      {"get_commit", {{"path", plain}, {"sha", "not-a-sha"}}, not_a_repo},
      {"read_conflict_file", {{"path", plain}, {"file", "a.txt"}}, not_a_repo},
      {"read_conflict_file", {{"path", plain}, {"file", "../a.txt"}}, outside},
      {"get_status", {{"path", real}}, "ok"},
      {"get_diff", {{"path", real}, {"req", diff("a.txt")}}, "ok"},
      {"get_preview", {{"path", real}, {"req", preview("a.txt")}}, "ok"},
      {"get_commit", {{"path", real}, {"sha", head}}, "ok"},
      {"read_conflict_file", {{"path", real}, {"file", "a.txt"}},
       {{"err", CommandError::refused(ErrorCode::notConflicted).to_json()}}},
  });
}

// The program's commands that write commits before they lock, pick a commit, or read
// with checks of their own: each refusal keeps its place against the path's failures,
// and none waits for a lock it did not wait for before.
TEST(ReplayAndPickNeeds, ProductRefusalsKeepTheirOrderAgainstThePathAndTheLock) {
  ProductRun run;
  test::GitRepo repo;
  const std::string head = repo.commit("one", {{"a.txt", "a\n"}});
  const std::string real = repo.path().string();
  test::TempDir dir;
  const std::string plain = dir.path().string();
  const std::string missing = "/nonexistent/vorn-needs";
  const json not_a_repo = {{"err", git::repo::open(plain).error().to_json()}};
  const json missing_repo = {{"err", git::repo::open(missing).error().to_json()}};
  const json malformed = {{"err", CommandError::refused(ErrorCode::malformedSha).to_json()}};
  // Every other field is valid, so "zz" in old is the one reason for a malformed answer. With the
  // real head in its place the request gets past the id check and fails on the path.
  const auto finish_squash = [&](const std::string& old) {
    return json{{"branch", "main"}, {"old", old},        {"head", head},         {"squashed", head},
                {"landing", head},  {"message", "m\n"}, {"allowPushed", false}, {"checkedOut", true}};
  };
  const auto finish_rebase = [&](const std::string& id) {
    return json{{"branch", "refs/heads/main"}, {"head", id}, {"old", head}};
  };
  const json rewrite = {{"branch", "main"},
                        {"head", "zz"},
                        {"edits", {{{"sha", head}, {"message", "m\n"}}}},
                        {"allowPushed", false}};
  // For the finish and rewrite commands "zz" wins over a missing folder and over the held lock, so
  // ids are read before both. The check and selection commands, rewrite_check and
  // open_file_version work the other way: on the plain folder "zz" answers the open error, and
  // only on the real repository is the id refused.
  std::vector<ProductCase> cases = {
      {"finish_squash", {{"path", missing}, {"req", finish_squash("zz")}}, malformed},
      {"finish_squash", {{"path", real}, {"req", finish_squash("zz")}}, malformed},
      {"finish_squash", {{"path", missing}, {"req", finish_squash(head)}}, missing_repo},
      {"finish_rebase", {{"path", missing}, {"req", finish_rebase("zz")}}, malformed},
      {"finish_rebase", {{"path", real}, {"req", finish_rebase("zz")}}, malformed},
      {"finish_rebase", {{"path", missing}, {"req", finish_rebase(head)}}, missing_repo},
      {"rewrite_commits", {{"path", missing}, {"req", rewrite}}, malformed},
      {"rewrite_commits", {{"path", real}, {"req", rewrite}}, malformed},
      {"squash_check", {{"path", plain}, {"shas", {"zz"}}}, not_a_repo},
      {"squash_check", {{"path", real}, {"shas", {"zz"}}}, malformed},
      {"squash_selection", {{"path", plain}, {"shas", {"zz"}}}, not_a_repo},
      {"squash_selection", {{"path", real}, {"shas", {"zz"}}}, malformed},
      {"rewrite_check", {{"path", plain}, {"sha", "zz"}}, not_a_repo},
      {"rewrite_check", {{"path", real}, {"sha", "zz"}}, malformed},
      {"list_hooks", {{"path", plain}}, not_a_repo},
      {"list_hooks", {{"path", real}}, "ok"},
      {"open_file_version", {{"path", plain}, {"req", {{"sha", "zz"}, {"file", "a.txt"}}}}, not_a_repo},
      {"open_file_version", {{"path", real}, {"req", {{"sha", "zz"}, {"file", "a.txt"}}}}, malformed},
      {"open_file_version",
       {{"path", real}, {"req", {{"sha", head}, {"file", "../a.txt"}}}},
       {{"err", CommandError::refused(ErrorCode::pathOutsideRepo).to_json()}}},
  };
  // A pick waits for the lock, then refuses a malformed id before a folder that is no
  // repository.
  for (const char* pick : {"revert", "cherry_pick"}) {
    // The plain folder is used because its lock is free. A pick on the real repository would wait
    // for the guard held by the run.
    cases.push_back({pick, {{"path", plain}, {"req", {{"sha", "zz"}, {"stash", false}}}}, malformed});
    cases.push_back({pick, {{"path", plain}, {"req", {{"sha", head}, {"stash", false}}}}, not_a_repo});
    // A relative path fails at the lock, which comes before the id is read, so "zz" goes
    // unmentioned.
    cases.push_back({pick,
                     {{"path", "relative/folder"}, {"req", {{"sha", "zz"}, {"stash", false}}}},
                     {{"err", RepoLocks().acquire("relative/folder").error().to_json()}}});
  }
  run.expect_while_locked(real, cases);
}

// The identity commands: a relative path is refused before the lock is waited for; the
// lock is taken under the main work tree's key, from a linked work tree too.
TEST(IdentityNeeds, ALinkedWorkTreeWaitsForTheMainWorkTreesLockAfterThePathIsChecked) {
  test::IsolatedHome home;
  test::run({"git", "config", "-f", (home.home() / ".gitconfig-w").string(), "user.email", "w@x"});
  // Written before the settings store is built from this folder. The profile is listed in the same
  // "~/" form that the requests below use.
  test::write_file(home.config() / "settings.json", json{{"profileFiles", {"~/.gitconfig-w"}}}.dump());
  App app{dispatcher(product_table())};
  auto locks = std::make_shared<RepoLocks>();
  app.manage(locks);
  app.manage(std::make_shared<git::NetOps>());
  app.manage(std::make_shared<settings::Store>(home.config(), true));
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  int next = 0;
  // Returns the id without waiting, so two commands can be under way while the test holds the
  // lock.
  const auto send = [&](const std::string& cmd, const json& args) {
    app.hub().receive(port, test::call_text(++next, cmd, args));
    return next;
  };
  const auto answered = [&](int id, std::chrono::milliseconds limit) {
    json answer = page->answer(id, limit);  // null when none came
    // Erasing by key throws on a null value, so a missing answer is passed through untouched and
    // can be compared with json().
    if (answer.is_object()) {
      answer.erase("id");
      answer.erase("window");
    }
    return answer;
  };

  test::GitRepo repo;
  repo.commit("one");
  // The identity set by hand in the repository's own config, which the removal command is expected
  // to clear.
  repo.git({"config", "user.name", "Me"});
  test::TempDir other;
  const fs::path linked = other / "linked";
  repo.git({"worktree", "add", "-q", linked.string()});
  // Locks the main work tree's canonical path, while the commands below are sent with the linked
  // path. They meet this guard only if they work out the main tree's key.
  auto held = locks->acquire(fs::canonical(repo.path()).string());
  ASSERT_TRUE(held);
  const json relative = {{"err", CommandError::refused(ErrorCode::pathNotAbsolute).to_json()}};
  EXPECT_EQ(answered(send("set_repo_profile", {{"path", "rel"}, {"scope", {{"kind", "repo"}}}, {"file", "~/.gitconfig-w"}}),
                     std::chrono::minutes(10)),
            relative);
  EXPECT_EQ(answered(send("remove_hand_set_identity", {{"path", "rel"}}), std::chrono::minutes(10)), relative);

  const int chosen =
      send("set_repo_profile", {{"path", linked.string()}, {"scope", {{"kind", "repo"}}}, {"file", "~/.gitconfig-w"}});
  const int removed = send("remove_hand_set_identity", {{"path", linked.string()}});
  // Neither can finish while the main work tree's lock is held, however long it is given.
  EXPECT_EQ(answered(chosen, std::chrono::milliseconds(300)), json());
  // git config exits with 1 for a key that is not set. With the next line this shows that the
  // waiting commands have not yet written to the config.
  EXPECT_EQ(repo.try_git({"config", "--local", "include.path"}).status, 1);
  EXPECT_EQ(repo.git({"config", "--local", "user.name"}), "Me\n");
  { auto release = std::move(*held); }
  // The guard was moved into a block that has just ended, which released the lock. The two
  // commands change different keys, so the test does not depend on which of them gets the lock
  // first.
  EXPECT_EQ(answered(chosen, std::chrono::minutes(10)), json({{"ok", nullptr}}));
  EXPECT_EQ(answered(removed, std::chrono::minutes(10)), json({{"ok", nullptr}}));
  EXPECT_EQ(repo.git({"config", "--local", "include.path"}), "~/.gitconfig-w\n");
  EXPECT_EQ(repo.try_git({"config", "--local", "user.name"}).status, 1);
}

}  // namespace
