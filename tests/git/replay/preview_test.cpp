// The squash preview with AI merge resolvers of the test's own: progress while files
// are merged, where each merged file ends up, and a cancel that reaches the AI job.

#include "git/replay/preview.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "support/fixtures.hpp"
#include "support/borrowed_resolver.hpp"
#include "support/newer_git.hpp"

namespace vorn::git::squash {
namespace preview_test {

std::string line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Merges every file to "merged <file>", or with `per_commit` to a text naming the
// commit too, so that a replay onto the squash leaves something to copy.
class NamingResolver : public MergeResolver {
 public:
  bool per_commit = false;
  int calls = 0;
  bool fits(std::uint64_t, std::uint64_t, bool, std::uint64_t) override { return true; }
  Result<Merged> resolve(std::string_view file, const std::optional<std::string>&, const std::string&,
                         const std::string&, std::string_view commit, std::string_view,
                         const CancelFlag&) override {
    ++calls;
    std::string text = "merged " + std::string(file) + "\n";
    if (per_commit) text += std::string(commit) + "\n";
    return Merged{text, "because " + std::string(file)};
  }
};

// Registers the repository's AI job as the AI layer does, tells the test, and waits
// until that job is cancelled.
class WaitingResolver : public MergeResolver {
 public:
  WaitingResolver(NetOps& net, std::filesystem::path path) : net_(net), path_(std::move(path)) {}
  int calls = 0;
  std::promise<void> registered;
  bool fits(std::uint64_t, std::uint64_t, bool, std::uint64_t) override { return true; }
  Result<Merged> resolve(std::string_view file, const std::optional<std::string>&, const std::string&,
                         const std::string&, std::string_view, std::string_view, const CancelFlag&) override {
    ++calls;
    auto job = net_.begin(OpKey::ai(path_));
    if (!job) return std::unexpected(std::move(job.error()));
    registered.set_value();
    while (!job->cancelled()) std::this_thread::yield();
    return Merged{"merged " + std::string(file) + "\n", "stopped"};
  }

 private:
  NetOps& net_;
  std::filesystem::path path_;
};

class PreviewFixture : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  test::GitRepo repo;
  test::ScopedEnv path_env{"PATH", std::filesystem::path(test::newer_git()).parent_path().string() + ":" +
                                       std::getenv("PATH")};
  NetOps net;
  std::string l, x, m;
  std::vector<SquashProgress> sent;

  // L, X and M each change f.txt and g.txt: folding M onto L conflicts in both, and so
  // does replaying X onto the squash.
  void SetUp() override {
    repo.commit("base", {{"f.txt", "1\n"}, {"g.txt", "1\n"}});
    l = repo.commit("L", {{"f.txt", "l\n"}, {"g.txt", "l\n"}});
    x = repo.commit("X", {{"f.txt", "x\n"}, {"g.txt", "x\n"}});
    m = repo.commit("M", {{"f.txt", "m\n"}, {"g.txt", "m\n"}});
  }
  Result<SquashPreview> run(MergeResolver& resolver) {
    SquashRequest request{"main", repo.head(), {m, l}, true};
    return preview(net, repo.path(), request, [&](const SquashProgress& p) { sent.push_back(p); },
                   [&](std::string_view base, std::string_view branch) -> Result<std::unique_ptr<MergeResolver>> {
                     EXPECT_EQ(base, l);
                     EXPECT_EQ(branch, "refs/heads/main");
                     return test::borrow(resolver);
                   });
  }
  std::string parents_of(const std::string& id) const {
    return line(repo.git({"log", "-1", "--format=%P", id}));
  }
};

TEST_F(PreviewFixture, ProgressAndWhereMergedFilesLand) {
  NamingResolver resolver;
  resolver.per_commit = true;
  auto answer = run(resolver);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(answer->kind, SquashPreview::Kind::preview);
  const std::vector<SquashProgress> expected{{1, 2, m, std::nullopt}, {1, 2, m, "f.txt"}, {1, 2, m, "g.txt"},
                                             {2, 2, x, std::nullopt}, {2, 2, x, "f.txt"}, {2, 2, x, "g.txt"}};
  EXPECT_EQ(sent, expected);
  ASSERT_EQ(answer->ai_merged.size(), 4u);
  ASSERT_EQ(answer->rewritten.size(), 1u);
  const std::string temporary = answer->ai_merged[0].rebased;
  EXPECT_EQ(answer->ai_merged[0].commit, m);
  EXPECT_EQ(answer->ai_merged[0].summary, "M");
  EXPECT_EQ(answer->ai_merged[0].explanation, "because f.txt");
  EXPECT_EQ(answer->ai_merged[1].rebased, temporary);
  // The fold's temporary commit: no parent, M's message, the squashed tree.
  EXPECT_EQ(parents_of(temporary), "");
  EXPECT_EQ(line(repo.git({"log", "-1", "--format=%s", temporary})), "M");
  EXPECT_EQ(line(repo.git({"rev-parse", temporary + "^{tree}"})),
            line(repo.git({"rev-parse", answer->squashed + "^{tree}"})));
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(answer->ai_merged[i].commit, x);
    EXPECT_EQ(answer->ai_merged[i].rebased, answer->rewritten[0].to);
    EXPECT_FALSE(answer->ai_merged[i].dropped);
  }
  EXPECT_EQ(answer->head, answer->rewritten[0].to);
  EXPECT_EQ(repo.git({"show", answer->head + ":f.txt"}), "merged f.txt\n" + x + "\n");
}

// The merged texts give the new tip a tree of its own; only a checked-out branch has
// files on disk that it would change.
TEST_F(PreviewFixture, FilesChangedOnlyForTheCheckedOutBranch) {
  for (const bool checked_out : {true, false}) {
    if (!checked_out) repo.git({"checkout", "-q", "-b", "elsewhere"});
    NamingResolver resolver;
    resolver.per_commit = true;
    sent.clear();
    auto answer = run(resolver);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->kind, SquashPreview::Kind::preview);
    EXPECT_NE(line(repo.git({"rev-parse", answer->head + "^{tree}"})), line(repo.git({"rev-parse", m + "^{tree}"})));
    EXPECT_EQ(answer->files_changed, checked_out);
  }
}

TEST_F(PreviewFixture, MergedIntoWhatTheSquashHoldsDropsTheCommit) {
  NamingResolver resolver;
  auto answer = run(resolver);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(answer->kind, SquashPreview::Kind::preview);
  EXPECT_EQ(answer->dropped, std::vector<std::string>{x});
  EXPECT_TRUE(answer->rewritten.empty());
  ASSERT_EQ(answer->ai_merged.size(), 4u);
  EXPECT_EQ(answer->ai_merged[2].rebased, answer->squashed);
  EXPECT_TRUE(answer->ai_merged[3].dropped);
  nlohmann::ordered_json json = *answer;
  EXPECT_EQ(json["aiMerged"][3].dump(), R"({"commit":")" + x + R"(","summary":"X","file":"g.txt","rebased":")" +
                                            answer->squashed +
                                            R"(","dropped":true,"explanation":"because g.txt"})");
}

TEST_F(PreviewFixture, CancelDuringTheAiMergeReachesTheAiJob) {
  const auto canonical = *paths::canonicalize(repo.path());
  WaitingResolver resolver(net, canonical);
  auto registered = resolver.registered.get_future();
  std::promise<bool> cancel_answer;
  std::thread canceller([&] {
    registered.wait();
    EXPECT_TRUE(net.in_ai_step(OpKey::rebase(canonical)));
    cancel_answer.set_value(*cancel_rebase(net, repo.path().string()));
  });
  auto answer = run(resolver);
  canceller.join();
  EXPECT_TRUE(cancel_answer.get_future().get());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(ErrorKind::cancelled));
  EXPECT_EQ(resolver.calls, 1);
  EXPECT_FALSE(net.in_ai_step(OpKey::rebase(canonical)));
  EXPECT_TRUE(net.snapshot().empty());
  EXPECT_FALSE(*cancel_rebase(net, repo.path().string()));
}

}  // namespace preview_test
}  // namespace vorn::git::squash
