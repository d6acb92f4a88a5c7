// squash_preview and rebase_branch asking for AI help, through vorn-harness with git
// 2.47 behind a recording wrapper and the fake AI tools first on PATH: the merged
// file, the progress messages, what the tool reads, files it is not asked about, its
// failures, cancelling while it runs, and a repository whose AI is off or not allowed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/squash_harness.hpp"

namespace vorn::test {
namespace ai_merge_harness {

using nlohmann::json;

// SetUp writes the settings and the harness process starts only at the first ai() call, so a test
// can build its commits and set the tool's answers before the program runs.
class AiReplayHarness : public SquashRepoHarness {
 protected:
  FakeAi fake;
  // Empty until ai() is first called; the same process then serves the rest of the test.
  std::optional<HarnessProcess> with_ai;
  void SetUp() override {
    fs::create_directories(home.config());
    // Permission is keyed by the repository's canonical path, with the list of allowed tools as
    // its value.
    write_file(home.config() / "settings.json",
               json{{"aiRepos", {{fs::canonical(repo.path()).string(), {"claude"}}}}}.dump());
  }
  // The fake tools come before the recorder's search path, so "claude" resolves to the fake. The
  // environment is fixed at this first start, but later fake.set calls still take effect, as
  // SquashPreviewFailures relies on.
  HarnessProcess& ai() {
    if (!with_ai)
      with_ai.emplace(std::map<std::string, std::string>{{"PATH", fake.bin().string() + ":" + recorder.search_path()},
                                                         {"VORN_FAKE_AI", fake.scenario().string()}});
    return *with_ai;
  }
  // The default explanation has a leading space and a trailing newline, while the first test
  // expects "joined", so it also covers trimming.
  void answers(const std::string& merged, const std::string& explanation = " joined\n") const {
    fake.claude_answers({{"merged", merged}, {"explanation", explanation}});
  }
  // base → L (l.txt) → X (f.txt "x") → C (f.txt as given): squashing C into L folds a
  // conflicted f.txt, and X above conflicts with the squash again.
  struct Fold {
    std::string l, x, c;
  };
  // Moving C down onto L takes its parent X away, so f.txt conflicts with base "x", ours "1" and
  // theirs "c". X is then replayed over the merged text and conflicts a second time.
  Fold fold(const std::string& c_text = "c\n") {
    Fold f;
    f.l = repo.commit("L", {{"l.txt", "l\n"}});
    f.x = repo.commit("X", {{"f.txt", "x\n"}});
    f.c = repo.commit("C", {{"f.txt", c_text}});
    return f;
  }
  // Sends the request and returns its id without waiting, which lets a test cancel it midway. The
  // number after __CHANNEL__ is the one payloads() takes to read the progress back.
  int send_preview(const std::vector<std::string>& shas) {
    return ai().call("squash_preview", {{"path", repo.path().string()},
                                        {"req", {{"branch", "main"}, {"head", repo.head()}, {"shas", shas}, {"ai", true}}},
                                        {"onProgress", "__CHANNEL__:1"}});
  }
  int send_rebase(const std::string& branch, const std::string& onto) {
    return ai().call("rebase_branch", {{"path", repo.path().string()},
                                       {"req", {{"branch", branch}, {"onto", onto}, {"ai", true}}},
                                       {"onProgress", "__CHANNEL__:2"}});
  }
};

// aiFile is null when a commit's replay begins and names the file once the tool is asked about it.
json progress(int done, int total, const std::string& commit, const json& file = nullptr) {
  return {{"done", done}, {"total", total}, {"commit", commit}, {"aiFile", file}};
}

TEST_F(AiReplayHarness, SquashPreviewMergesAConflictedFold) {
  const Fold f = fold();
  answers("merged\n");
  const json answer = ai().ok(send_preview({f.c, f.l}));
  ASSERT_EQ(answer["kind"], "preview") << answer.dump();
  ASSERT_EQ(answer["aiMerged"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["aiMerged"][0]["commit"], f.c);
  EXPECT_EQ(answer["aiMerged"][0]["summary"], "C");
  EXPECT_EQ(answer["aiMerged"][0]["file"], "f.txt");
  EXPECT_EQ(answer["aiMerged"][0]["explanation"], "joined");
  EXPECT_EQ(answer["aiMerged"][1]["commit"], f.x);
  EXPECT_EQ(line_of(repo.git({"show", answer["head"].get<std::string>() + ":f.txt"})), "merged");
  // Two commits are replayed, the folded C and then X, and each reports twice. The count includes
  // the commit in hand, so it starts at 1 and not 0.
  EXPECT_EQ(ai().payloads(1), (std::vector<json>{progress(1, 2, f.c), progress(1, 2, f.c, "f.txt"),
                                                 progress(2, 2, f.x), progress(2, 2, f.x, "f.txt")}));
  const std::string label = f.l.substr(0, 7) + " with earlier commits of main";
  // Two conflicts mean two tool runs; without a run number, input() gives the first, which is C's.
  EXPECT_EQ(fake.input("claude"), "Operation: rebase\nOurs: " + label + "\nTheirs: C\nFile: f.txt\nStopped commit: " +
                                      f.c.substr(0, 7) + "\n\n### base\nx\n\n### " + label + " (ours)\n1\n\n### C (theirs)\nc\n");
  // A preview builds new commits but leaves the branch where it was.
  EXPECT_EQ(rev("main"), f.c);
}

TEST_F(AiReplayHarness, SquashPreviewFailures) {
  const Fold f = fold();
  struct Case {
    const char* name;
    std::string merged;
    std::string err;
    const char* kind;
  };
  // The first tool run succeeds, but its merged text still holds a conflict marker and is refused.
  // In the second the tool exits with 1 and its error text decides the kind.
  for (const Case& c : std::vector<Case>{{"a marker line kept", "a\n<<<<<<< HEAD\nb\n", "", "aiFailed"},
                                         {"the tool fails", "", "usage limit reached\n", "aiLimit"}}) {
    SCOPED_TRACE(c.name);
    // An empty err means the tool answers normally; otherwise it prints nothing on stdout and
    // fails.
    if (c.err.empty()) {
      answers(c.merged);
    } else {
      fake.set("claude", "out", "");
      fake.set("claude", "err", c.err);
      fake.set("claude", "code", "1");
    }
    EXPECT_EQ(ai().err(send_preview({f.c, f.l}))["kind"], c.kind);
  }
  // Without the permission, or with AI off, the tool never starts.
  const std::size_t started = fake.starts("claude").size();
  // The process is already running, so this also shows that a changed settings file is noticed
  // without a restart.
  write_file(home.config() / "settings.json", "{}");
  EXPECT_EQ(ai().err(send_preview({f.c, f.l}))["kind"], "aiNotAllowed");
  // The permission is still missing here, yet the kind changes to aiOff, so the off switch is
  // checked before the permission.
  repo.git({"config", "vorn.ai", "none"});
  EXPECT_EQ(ai().err(send_preview({f.c, f.l}))["kind"], "aiOff");
  EXPECT_EQ(fake.starts("claude").size(), started);
}

TEST_F(AiReplayHarness, FilesTheToolIsNotAskedAbout) {
  // C's side of the conflict is 40001 bytes, and the answer is aiUnsupported rather than an error.
  const Fold f = fold(std::string(40001, 'c'));
  answers("merged\n");
  EXPECT_EQ(ai().ok(send_preview({f.c, f.l})),
            json({{"kind", "aiUnsupported"}, {"commit", f.c}, {"file", "f.txt"}}));
  // A symbolic link on both sides.
  repo.branch("links", base);
  repo.checkout("links");
  fs::create_symlink("one", repo.path() / "link");
  repo.git({"add", "link"});
  repo.git({"commit", "-q", "-m", "link one"});
  // Checking out main removes the tracked link from the work tree, so creating the second one at
  // the same path does not fail.
  repo.checkout("main");
  fs::create_symlink("two", repo.path() / "link");
  repo.git({"add", "link"});
  repo.git({"commit", "-q", "-m", "link two"});
  const std::string linked = rev("links");
  // Both branches add "link" with different targets. rebase_branch wraps the unsupported file in
  // needsCheckout, where squash_preview returns it directly.
  EXPECT_EQ(ai().ok(send_rebase("refs/heads/links", "refs/heads/main")),
            json({{"kind", "needsCheckout"}, {"reason", {{"kind", "aiUnsupported"}, {"commit", linked}, {"file", "link"}}}}));
  // A side that deletes the file.
  repo.branch("dels", base);
  repo.checkout("dels");
  // main has changed f.txt since base, so deleting it here gives a modify/delete conflict.
  repo.git({"rm", "-q", "f.txt"});
  repo.git({"commit", "-q", "-m", "drop f"});
  const std::string dropped = rev("dels");
  repo.checkout("main");
  EXPECT_EQ(ai().ok(send_rebase("refs/heads/dels", "refs/heads/main")),
            json({{"kind", "needsCheckout"}, {"reason", {{"kind", "aiUnsupported"}, {"commit", dropped}, {"file", "f.txt"}}}}));
  // A valid answer was set up at the start, so only the absence of runs proves that the tool was
  // not asked.
  EXPECT_TRUE(fake.starts("claude").empty());
}

TEST_F(AiReplayHarness, CancelWhileTheToolRuns) {
  const Fold f = fold();
  fake.set("claude", "hang", "");
  // The tool starts a child of its own, so the test can check that cancelling ends more than the
  // direct process.
  fake.set("claude", "grandchild", "");
  const int preview = send_preview({f.c, f.l});
  // Without this wait the cancel could arrive before the tool runs, and the checks on its
  // processes would prove nothing.
  ASSERT_TRUE(fake.wait_started("claude"));
  EXPECT_EQ(ai().ok(ai().call("cancel_rebase", {{"path", repo.path().string()}})), true);
  EXPECT_EQ(ai().err(preview)["kind"], "cancelled");
  EXPECT_TRUE(FakeAi::ended(fake.grandchild("claude")));
  // One run means that cancelling neither retried C nor went on to X's conflict.
  EXPECT_EQ(fake.starts("claude").size(), 1u);
}

TEST_F(AiReplayHarness, BranchRebaseWaitsForReview) {
  repo.branch("feat", base);
  repo.checkout("feat");
  const std::string feat = repo.commit("Feat change", {{"f.txt", "feat\n"}});
  repo.checkout("main");
  const std::string main = repo.commit("M", {{"f.txt", "main\n"}});
  answers("main\nfeat\n", "both");
  const json answer = ai().ok(send_rebase("refs/heads/feat", "refs/heads/main"));
  ASSERT_EQ(answer["kind"], "review") << answer.dump();
  EXPECT_EQ(answer["old"], feat);
  EXPECT_EQ(answer["picked"], 1);
  EXPECT_EQ(answer["dropped"], 0);
  ASSERT_EQ(answer["aiMerged"].size(), 1u);
  EXPECT_EQ(answer["aiMerged"][0]["file"], "f.txt");
  EXPECT_EQ(answer["aiMerged"][0]["explanation"], "both");
  // The review answer leaves feat at its old commit; only finish_rebase below moves it.
  EXPECT_EQ(rev("feat"), feat);
  // Here the ours label starts with the name of the target branch, where the squash preview uses a
  // short commit id.
  EXPECT_NE(fake.input("claude").find("Ours: main with earlier commits of feat\nTheirs: Feat change\n"),
            std::string::npos);
  EXPECT_EQ(ai().payloads(2), (std::vector<json>{progress(1, 1, feat), progress(1, 1, feat, "f.txt")}));
  const std::string head = answer["head"];
  // The request hands back the reviewed head together with the old tip that the review reported.
  ai().ok(ai().call("finish_rebase", {{"path", repo.path().string()},
                                      {"req", {{"branch", "refs/heads/feat"}, {"head", head}, {"old", feat}}}}));
  EXPECT_EQ(rev("feat"), head);
  EXPECT_EQ(rev("feat^"), main);
  EXPECT_EQ(repo.git({"show", "feat:f.txt"}), "main\nfeat\n");
}

}  // namespace ai_merge_harness
}  // namespace vorn::test
