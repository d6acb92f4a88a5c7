// The branch rebase with AI merge resolvers of the test's own: a reviewed answer that
// leaves the branch alone, and the files a resolver cannot take; and the label rule.

#include "git/replay/rebase.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/borrowed_resolver.hpp"
#include "support/newer_git.hpp"
#include "support/squash_history.hpp"

namespace vorn::git::squash {
namespace rebase_test {

// Merges every file to "merged <file>", or takes no file of any size.
class TestResolver : public MergeResolver {
 public:
  // Returned by fits() whatever the sizes are. With false the resolver turns down every file, and
  // the test expects resolve() not to run at all.
  bool takes = true;
  int calls = 0;
  bool fits(std::uint64_t, std::uint64_t, bool, std::uint64_t) override { return takes; }
  Result<Merged> resolve(std::string_view file, const std::optional<std::string>&, const std::string&,
                         const std::string&, std::string_view, std::string_view, const CancelFlag&) override {
    ++calls;
    return Merged{"merged " + std::string(file) + "\n", "because " + std::string(file)};
  }
};

class RebaseFixture : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  test::GitRepo repo;
  // The newer git's folder goes in front of the old PATH, so its git is found first while other
  // tools still resolve as before.
  test::ScopedEnv path_env{"PATH", std::filesystem::path(test::newer_git()).parent_path().string() + ":" +
                                       std::getenv("PATH")};
  NetOps net;
  std::shared_ptr<RepoLocks> locks = std::make_shared<RepoLocks>();
  std::string base, main;
  std::vector<SquashProgress> sent;

  // Leaves feat checked out at base while main is one commit ahead with a changed f.txt. A commit
  // a test then makes on feat conflicts if it edits or deletes f.txt, and replays without a
  // conflict if it touches another file.
  void SetUp() override {
    base = repo.commit("base", {{"f.txt", "1\n"}, {"g.txt", "1\n"}});
    main = repo.commit("M", {{"f.txt", "m\n"}});
    repo.branch("feat", base);
    repo.checkout("feat");
  }
  std::string rev(const std::string& name) const { return test::line_of(repo.git({"rev-parse", name})); }
  // Tests commit on feat first and call this afterwards. It switches to main, so feat is not the
  // checked-out branch while it is rebased, and main stays checked out when it returns.
  Result<RebaseOutcome> run(MergeResolver& resolver) {
    repo.checkout("main");
    RepoTicket ticket(repo.path().string(), locks);
    return rebase_branch(ticket, net, RebaseBranchRequest{"refs/heads/feat", "refs/heads/main", true},
                         [&](const SquashProgress& p) { sent.push_back(p); },
                         [&](std::string_view onto, std::string_view branch) -> Result<std::unique_ptr<MergeResolver>> {
                           EXPECT_EQ(onto, "refs/heads/main");
                           EXPECT_EQ(branch, "refs/heads/feat");
                           return test::borrow(resolver);
                         });
  }
};

TEST_F(RebaseFixture, AMergedConflictWaitsForReview) {
  // A and M both change the "1" of f.txt, so A needs the resolver; B adds a file main does not
  // have and replays without one.
  const std::string a = repo.commit("A", {{"f.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  TestResolver resolver;
  auto answer = run(resolver);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(answer->kind, RebaseOutcome::Kind::review);
  // A review answer moves no branch: feat still points at B, and the rebased commits are reached
  // through answer->head.
  EXPECT_EQ(rev("feat"), b);
  EXPECT_EQ(answer->old, b);
  EXPECT_EQ(answer->picked, 2u);
  EXPECT_EQ(answer->dropped, 0u);
  const std::string head = answer->head;
  // Two picked commits sit on main's tip: head is the copy of B, head^ the copy of A, and head~2
  // is M itself.
  EXPECT_EQ(rev(head + "~2"), main);
  EXPECT_EQ(repo.git({"show", head + ":f.txt"}), "merged f.txt\n");
  EXPECT_EQ(repo.git({"show", head + ":b.txt"}), "b\n");
  // A commit is announced once without a file, then once more for a file that goes to the
  // resolver. B merges without a conflict, so it has the first kind alone.
  const std::vector<SquashProgress> expected{{1, 2, a, std::nullopt}, {1, 2, a, "f.txt"}, {2, 2, b, std::nullopt}};
  EXPECT_EQ(sent, expected);
  nlohmann::ordered_json j = *answer;
  // ordered_json keeps insertion order, so the comparison fixes the order of the keys as well as
  // their values. The "rebased" id is the copy of A, one below the head.
  EXPECT_EQ(j.dump(), R"({"kind":"review","head":")" + head + R"(","old":")" + b +
                          R"(","picked":2,"dropped":0,"aiMerged":[{"commit":")" + a +
                          R"(","summary":"A","file":"f.txt","rebased":")" + rev(head + "^") +
                          R"(","dropped":false,"explanation":"because f.txt"}]})");
}

TEST_F(RebaseFixture, FilesTheResolverCannotTakeNeedACheckout) {
  struct Case {
    const char* name;
    bool takes;
    bool deletes;
  };
  // The second case has fits() answer true, so the refusal there must come from the missing side
  // of f.txt and not from its size.
  for (const Case& c : {Case{"over the size gate", false, false}, Case{"deleted on one side", true, true}}) {
    // Drops the commit of the round before, so feat has exactly one commit above base in both
    // rounds. This moves whichever branch is checked out, which has to be feat.
    repo.git({"reset", "-q", "--hard", base});
    // The comma operator runs the removal first; it stages the deletion, which commit("D") then
    // records without writing a file.
    const std::string stop =
        c.deletes ? (repo.git({"rm", "-q", "f.txt"}), repo.commit("D")) : repo.commit("A", {{"f.txt", "a\n"}});
    TestResolver resolver;
    resolver.takes = c.takes;
    auto answer = run(resolver);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    nlohmann::ordered_json j = *answer;
    EXPECT_EQ(j.dump(), R"({"kind":"needsCheckout","reason":{"kind":"aiUnsupported","commit":")" + stop +
                            R"(","file":"f.txt"}})")
        << c.name;
    EXPECT_EQ(resolver.calls, 0) << c.name;
    EXPECT_EQ(rev("feat"), stop) << c.name;
    // run() left main checked out. Without this switch the next round's hard reset would move main
    // back to base, and the conflict with M would be gone.
    repo.checkout("feat");
  }
}

// A known ref prefix is removed, even if nothing remains after it; any other name is cut to seven
// bytes. In the last case a cut after seven bytes would fall between \xc3 and \xa9, the two bytes
// of one character, so the expected label is the whole name.
TEST(ShortName, LabelsOfRefsAndIds) {
  const std::pair<std::string, std::string> cases[] = {
      {"refs/heads/main", "main"},
      {"refs/heads/", ""},
      {"refs/heads", "refs/he"},  // no prefix matches: cut like an id
      {"refs/remotes/origin/main", "origin/main"},
      {"refs/remotes/", ""},
      {"refs/tags/rel-1", "rel-1"},
      {"refs/tags/", ""},
      {"0123456789abcdef0123456789abcdef01234567", "0123456"},
      {"abcdefg", "abcdefg"},
      {"abcdef\xc3\xa9x", "abcdef\xc3\xa9x"},  // the eighth byte continues a character
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(short_name(name), label) << name;
}

}  // namespace rebase_test
}  // namespace vorn::git::squash
