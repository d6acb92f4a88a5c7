// What one squash command opens and runs, whatever the number of commits it squashes:
// the selection, the preview and the finish of the newest commits of a branch, for a
// few commits and for many, open as many object databases and repositories and start
// as many git runs.

#include <gtest/gtest.h>

#include <memory>

#include "base/locks.hpp"
#include "git/replay/finish.hpp"
#include "git/replay/preview.hpp"
#include "git/replay/selection.hpp"
#include "git/store/locked.hpp"
#include "git/store/objects.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/newer_git.hpp"
#include "support/recording_git.hpp"
#include "support/squash_history.hpp"

namespace vorn::git::squash {
namespace {

struct Cost {
  std::uint64_t databases = 0;  // object databases and repositories opened
  std::size_t git_runs = 0;
  bool operator==(const Cost&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cost& cost) {
  return out << cost.databases << " databases, " << cost.git_runs << " git runs";
}

std::size_t lines(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

// The newest `count` commits of a branch of count + 2, squashed: the selection as its
// command runs it (on the repository the wrapper opened), then the preview and the
// finish; each step's cost.
struct SquashCosts {
  Cost selection, preview, finish;
};

SquashCosts squash_newest(int count) {
  test::GitRepo repo;
  repo.commit("base", {{"a.txt", "a\n"}});
  test::long_history(repo, count + 1);
  std::vector<std::string> shas;
  const std::string listed = repo.git({"rev-list", "--max-count=" + std::to_string(count), "HEAD"});
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t nl = listed.find('\n', at);
    shas.push_back(listed.substr(at, nl - at));
    at = nl + 1;
  }
  const std::string tip = repo.head();

  test::RecordingGit recorder({}, test::newer_git());
  auto on_path = recorder.on_path();
  SquashCosts costs;
  const auto measure = [&](Cost& cost, const auto& step) {
    recorder.clear();
    const std::uint64_t before = objects::databases_opened();
    step();
    cost = Cost{objects::databases_opened() - before, lines(recorder.repo_calls())};
  };

  measure(costs.selection, [&] {
    auto opened = repo::open(repo.path());
    ASSERT_TRUE(opened);
    auto selection = squash_selection(opened->get(), repo.path(), shas, std::nullopt);
    ASSERT_TRUE(selection) << selection.error().message();
    EXPECT_EQ(selection->check.shape.kind, SquashShape::Kind::inARow);
    EXPECT_EQ(selection->check.members.size(), std::size_t(count));
  });

  NetOps net;
  std::optional<SquashPreview> preview;
  measure(costs.preview, [&] {
    auto made = squash::preview(net, repo.path(), SquashRequest{"main", tip, shas, false}, {}, {});
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_EQ(made->kind, SquashPreview::Kind::preview);
    preview = std::move(*made);
  });
  if (!preview) return costs;

  measure(costs.finish, [&] {
    RepoTicket ticket(repo.path().string(), std::make_shared<RepoLocks>());
    auto done = finish_squash(ticket, FinishSquashRequest{"main", preview->old, preview->head, preview->squashed,
                                                          preview->landing, "squashed\n", false, true});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->head, repo.head());
  });
  EXPECT_EQ(test::line_of(repo.git({"rev-list", "--count", "HEAD"})), "3");
  EXPECT_EQ(test::line_of(repo.git({"log", "-1", "--format=%s"})), "squashed");
  return costs;
}

TEST(SquashOpens, TheSameForThreeCommitsAsForThreeHundred) {
  test::IsolatedHome home;
  const SquashCosts few = squash_newest(3);
  const SquashCosts many = squash_newest(300);
  EXPECT_EQ(many.selection, few.selection);
  EXPECT_EQ(many.preview, few.preview);
  EXPECT_EQ(many.finish, few.finish);
  // One repository for the selection and one for the preview; the finish opens again
  // under the lock before it moves the branch.
  EXPECT_EQ(few.selection.databases, 1u);
  EXPECT_EQ(few.preview.databases, 1u);
  EXPECT_EQ(few.finish.databases, 2u);
}

}  // namespace
}  // namespace vorn::git::squash
