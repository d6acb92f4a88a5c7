// The needs a command declares on its table line: the wrapper prepares the
// repository (slot, lock, open) before the body and answers the first failure.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/locks.hpp"
#include "bridge/hub.hpp"
#include "commands/command.hpp"
#include "commands/dispatch.hpp"
#include "git/store/repo.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"

using namespace vorn;
using namespace vorn::commands;
using nlohmann::json;

namespace {

Table needs_table() {
  TableBuilder table;
  // Answers what the body was handed: whether the lock of its path was held (a second
  // taker finds it busy) and whether the repository was open.
  table.add("held_and_open", Mode::blocking, needs(Need::lock, Need::open), keys("path", "locks"),
            [](Repo& repo, State<RepoLocks> locks) -> Result<json> {
              auto again = locks->try_acquire(repo.path);
              if (!again) return std::unexpected(std::move(again.error()));
              return json{{"guard", repo.guard.has_value()},
                          {"held", !again->has_value()},
                          {"open", repo.handle.get() != nullptr},
                          {"slot", repo.slot.has_value()}};
            });
  table.add("only_open", Mode::blocking, needs(Need::open), keys("path"),
            [](Repo& repo) -> bool { return repo.handle.get() != nullptr && !repo.guard; });
  table.add("in_slot", Mode::blocking, needs(Need::commit_slot), keys("path"),
            [](Repo& repo) -> bool { return repo.slot.has_value() && !repo.handle; });
  return std::move(table).build();
}

struct RepoNeeds : ::testing::Test {
  App app{dispatcher(needs_table())};
  std::shared_ptr<RepoLocks> locks = std::make_shared<RepoLocks>();
  std::shared_ptr<git::NetOps> net = std::make_shared<git::NetOps>();
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);
  int next = 0;

  RepoNeeds() {
    app.manage(locks);
    app.manage(net);
  }
  json call(const std::string& cmd, const json& args) {
    app.hub().receive(port, test::call_text(++next, cmd, args));
    return page->answer(next);
  }
};

}  // namespace

TEST_F(RepoNeeds, TheBodyGetsTheHeldGuardAndTheOpenRepositoryAndTheLockIsFreedAfter) {
  test::GitRepo repo;
  json answer = call("held_and_open", {{"path", repo.path().string()}});
  EXPECT_EQ(answer["ok"], (json{{"guard", true}, {"held", true}, {"open", true}, {"slot", false}})) << answer.dump();
  auto after = locks->try_acquire(repo.path().string());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
  EXPECT_EQ(call("only_open", {{"path", repo.path().string()}})["ok"], true);
  EXPECT_EQ(call("in_slot", {{"path", repo.path().string()}})["ok"], true);
}

TEST_F(RepoNeeds, APathThatIsNoRepositoryAnswersWhatLockingOrOpeningItAnswers) {
  test::TempDir dir;
  const std::string plain = dir.path().string();
  struct Case {
    const char* cmd;
    std::string path;
    CommandError expected;
  };
  const std::vector<Case> cases = {
      {"held_and_open", "relative/folder", RepoLocks().acquire("relative/folder").error()},
      {"held_and_open", plain, git::repo::open(plain).error()},
      {"only_open", plain, git::repo::open(plain).error()},
      {"in_slot", "relative/folder", CommandError::not_a_repo("relative/folder")},
  };
  for (const Case& c : cases) {
    json answer = call(c.cmd, {{"path", c.path}});
    EXPECT_EQ(answer["err"], c.expected.serialize()) << c.cmd << " " << answer.dump();
  }
  EXPECT_EQ(call("only_open", {{"path", plain}})["err"]["kind"], "notARepo");
  // A path that is not text is rejected as a plain path argument is.
  EXPECT_EQ(call("only_open", {{"path", 5}})["reject"],
            "invalid args `path` for command `only_open`: [json.exception.type_error.302] type must be string, but is "
            "number");
}

TEST_F(RepoNeeds, ASecondCommitSlotOnTheRepositoryIsBusy) {
  test::GitRepo repo;
  auto first = begin_commit_op(*net, repo.path().string());
  ASSERT_TRUE(first);
  EXPECT_EQ(call("in_slot", {{"path", repo.path().string()}})["err"]["kind"], "repoBusy");
  first->end();
  EXPECT_EQ(call("in_slot", {{"path", repo.path().string()}})["ok"], true);
}
