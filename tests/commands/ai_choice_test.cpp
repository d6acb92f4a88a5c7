// repo_ai, set_ai_override and set_ai_allowed through vorn-harness with the fake
// tools: the record and where its choice comes from, the override's effect on running
// AI jobs of the repository and its linked work trees, and the permission's effect on
// the settings, on a running job and on the explanation cache.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace ai_choice_harness_test {

using nlohmann::json;

// A home folder, fake tools and a repository for one test. Members are constructed in the order
// written and destroyed in reverse, so the home exists before the other two and outlasts them. The
// harness process is not a member: each test starts it with fake.env() once its world exists.
struct ChoiceWorld {
  IsolatedHome home;
  FakeAi fake;
  GitRepo repo;
  ChoiceWorld() { fs::create_directories(home.config()); }
  // The key under which the settings file holds a repository. It has symbolic links resolved and
  // so may differ from path(), which is what the commands are given. fs::canonical throws when the
  // path does not exist.
  std::string canonical() const { return fs::canonical(repo.path()).string(); }
  std::string path() const { return repo.path().string(); }
  // Reads the file afresh on each call, so it shows what the harness last wrote. Parsing throws if
  // the file is missing or is not JSON.
  json settings() const { return json::parse(read_file(home.config() / "settings.json")); }
  // Replaces the whole settings file, so overrides or profile files set earlier are lost. Call it
  // before the commands whose effect on the settings is checked.
  void allow(const json& tools) const {
    write_file(home.config() / "settings.json", json{{"aiRepos", {{canonical(), tools}}}}.dump());
  }
  // Wraps the value in the result envelope that Claude's command line prints, with the answer
  // under "structured_output". A start above 0 ties the reply to that run of the tool, counted
  // from 1.
  void claude_answers(const json& value, int start = 0) const {
    fake.set("claude", "out",
             json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"structured_output", value}}.dump(),
             start);
  }
  // The repository's cache folder: the SHA-1 of its canonical path.
  fs::path cache_folder() const {
    // The path goes in as $0, so the shell never parses its characters. printf %s adds no newline,
    // which would change the digest. sha1sum prints the digest and then a file name, so only the
    // first 40 characters are kept.
    const std::string sha = run({"sh", "-c", "printf %s \"$0\" | sha1sum", canonical()}).out.substr(0, 40);
    return home.home() / ".cache/com.tamsk.vorn/explain" / sha;
  }
};

// The answer for a repository with nothing configured. Members without a value are present as
// null, not left out.
const json kDefault = {{"choice", "claude"}, {"source", {{"kind", "default"}}}, {"login", nullptr}, {"profile", nullptr},
                       {"unknown", nullptr}};

TEST(RepoAi, ChoiceAndSource) {
  ChoiceWorld w;
  HarnessProcess h(w.fake.env());
  const json args = {{"path", w.path()}};
  EXPECT_EQ(h.ok(h.call("repo_ai", args)).dump(), kDefault.dump());

  // The origin as git reports it, without "file:".
  const std::string config = ".git/config";
  // Tool names are matched with their case, so "Claude" is no known choice. It turns AI off
  // instead of falling back to the default, and the value is reported in "unknown".
  w.repo.git({"config", "vorn.ai", "Claude"});
  json got = h.ok(h.call("repo_ai", args));
  EXPECT_EQ(got["choice"], "none");
  EXPECT_EQ(got["unknown"], "Claude");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(got["source"], (json{{"kind", "config"}, {"file", config}}));
  w.repo.git({"config", "vorn.ai", ""});
  got = h.ok(h.call("repo_ai", args));
  EXPECT_EQ(got["choice"], "none");
  // A key set to nothing is reported as an empty string, which differs from the null of a key that
  // is not set.
  EXPECT_EQ(got["unknown"], "");
  // With the key gone from .git/config, the value found next can only come from the included
  // profile.
  w.repo.git({"config", "--unset", "vorn.ai"});

  // A profile saying claude, with a login; an override of copilot wins but keeps both.
  const fs::path profile = w.home.home() / ".gitconfig-work";
  run({"git", "config", "-f", profile.string(), "vorn.ai", "claude"});
  run({"git", "config", "-f", profile.string(), "vorn.name", "Work"});
  run({"git", "config", "-f", profile.string(), "credential.https://github.com.username", "octo"});
  // The settings name the profile by its "~" path, and the source is answered in that form
  // although include.path holds the absolute one. There is no "aiRepos" entry here: repo_ai
  // reports the choice whether or not the tool is allowed.
  write_file(w.home.config() / "settings.json", json{{"profileFiles", {"~/.gitconfig-work"}}}.dump());
  w.repo.git({"config", "include.path", profile.string()});
  got = h.ok(h.call("repo_ai", args));
  EXPECT_EQ(got["choice"], "claude");
  EXPECT_EQ(got["source"], (json{{"kind", "config"}, {"file", "~/.gitconfig-work"}}));
  EXPECT_EQ(got["profile"], "Work");
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", "copilot"}})), json(nullptr));
  got = h.ok(h.call("repo_ai", args));
  // Only the choice and its source change under the override. The login and the profile name are
  // still read from git's configuration.
  EXPECT_EQ(got.dump(), (json{{"choice", "copilot"}, {"source", {{"kind", "override"}}}, {"login", "octo"},
                              {"profile", "Work"}, {"unknown", nullptr}})
                            .dump());
  EXPECT_EQ(w.settings()["aiOverrides"], (json{{w.canonical(), "copilot"}}));
}

TEST(RepoAi, PathsThatAreRefused) {
  ChoiceWorld w;
  TempDir plain;
  HarnessProcess h(w.fake.env());
  EXPECT_EQ(h.err(h.call("repo_ai", {{"path", "relative/repo"}}))["kind"], "pathNotAbsolute");
  EXPECT_EQ(h.err(h.call("set_ai_override", {{"path", "relative/repo"}, {"choice", "none"}}))["kind"], "pathNotAbsolute");
  // The folder exists and its path is absolute, so the refusal is about its not being a
  // repository.
  EXPECT_EQ(h.err(h.call("set_ai_override", {{"path", plain.path().string()}, {"choice", "none"}}))["kind"], "notARepo");
  EXPECT_EQ(h.err(h.call("set_ai_allowed", {{"path", plain.path().string()}, {"provider", "claude"}, {"allowed", true}}))["kind"],
            "notARepo");
  // A value outside the known names yields a "reject" and not an "err" with a kind, hence the use
  // of answer(), which gives the whole reply.
  const json rejected = h.answer(h.call("set_ai_override", {{"path", w.path()}, {"choice", "Claude"}}));
  EXPECT_TRUE(rejected.contains("reject")) << rejected.dump();
  const json bad_provider = h.answer(h.call("set_ai_allowed", {{"path", w.path()}, {"provider", "gpt"}, {"allowed", true}}));
  EXPECT_TRUE(bad_provider.contains("reject")) << bad_provider.dump();
  // A provider may also come as an object whose single key is the name, with the same effect as
  // the plain string.
  EXPECT_EQ(h.ok(h.call("set_ai_allowed", {{"path", w.path()}, {"provider", {{"claude", nullptr}}}, {"allowed", true}})),
            json(nullptr));
}

TEST(SetAiOverride, NullWithoutAnOverrideLeavesTheDocument) {
  ChoiceWorld w;
  w.allow(json::array({"claude"}));
  HarnessProcess h(w.fake.env());
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", nullptr}})), json(nullptr));
  // Leaving "choice" out means the same as null.
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}})), json(nullptr));
  EXPECT_EQ(w.settings()["aiRepos"], (json{{w.canonical(), {"claude"}}}));
  // A missing key would read as null here, so the document does hold an empty "aiOverrides"
  // object.
  EXPECT_EQ(w.settings()["aiOverrides"], json::object());
}

TEST(SetAiOverride, CancelsJobsThatWouldNowUseAnotherTool) {
  ChoiceWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  w.repo.git({"worktree", "add", "-q", (w.repo.path().parent_path() / (w.repo.path().filename().string() + "-linked")).string()});
  // The canonical path can be taken only now, since it needs the folder that git has just created.
  const fs::path linked = fs::canonical(w.repo.path().parent_path() / (w.repo.path().filename().string() + "-linked"));
  // The linked work tree has an entry of its own, so a job started there is allowed by its own
  // path.
  write_file(w.home.config() / "settings.json",
             json{{"aiRepos", {{w.canonical(), {"claude", "copilot"}}, {linked.string(), {"claude"}}}}}.dump());
  // No run number is given, so both runs below hang and are still going when the override changes.
  w.fake.set("claude", "hang", "");
  HarnessProcess h(w.fake.env());

  // call() returns at once with an id, and the answer is collected later by err(). That lets the
  // override be set while this job runs.
  const int explaining = h.call("ai_explain", {{"path", w.path()}, {"sha", one}});
  // Without this wait the override could arrive before the tool has started, and the test would
  // not show a running job being cancelled.
  ASSERT_TRUE(w.fake.wait_started("claude", 1));
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", "copilot"}})), json(nullptr));
  EXPECT_EQ(h.err(explaining)["kind"], "cancelled");

  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", nullptr}})), json(nullptr));
  // The job runs in the linked work tree while the override is set through the main path: an
  // override covers the repository with its work trees and is stored once, under the main path.
  const int in_linked = h.call("ai_explain", {{"path", linked.string()}, {"sha", one}});
  ASSERT_TRUE(w.fake.wait_started("claude", 2));
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", "none"}})), json(nullptr));
  EXPECT_EQ(h.err(in_linked)["kind"], "cancelled");
  EXPECT_EQ(w.settings()["aiOverrides"], (json{{w.canonical(), "none"}}));
}

TEST(SetAiAllowed, ListsAndCacheFolders) {
  ChoiceWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  HarnessProcess h(w.fake.env());
  auto allowed = [&](const std::string& tool, bool on) {
    return h.ok(h.call("set_ai_allowed", {{"path", w.path()}, {"provider", tool}, {"allowed", on}}));
  };
  ASSERT_EQ(allowed("copilot", true), json(nullptr));
  ASSERT_EQ(allowed("claude", true), json(nullptr));
  // Copilot was allowed first, yet Claude is listed first: the list does not follow the order of
  // the calls.
  EXPECT_EQ(w.settings()["aiRepos"], (json{{w.canonical(), {"claude", "copilot"}}}));

  // A stored Claude explanation survives re-allowing Claude.
  w.claude_answers({{"summary", "Stored."}, {"files", json::array()}});
  ASSERT_EQ(h.ok(h.call("ai_explain", {{"path", w.path()}, {"sha", one}}))["summary"], "Stored.");
  const fs::path folder = w.cache_folder();
  ASSERT_TRUE(fs::is_regular_file(folder / "claude" / (one + ".json")));
  ASSERT_EQ(allowed("claude", true), json(nullptr));
  EXPECT_TRUE(fs::is_regular_file(folder / "claude" / (one + ".json")));

  // Withdrawing Copilot while a Claude run goes on: the run goes on, Copilot's folder
  // and the loose files go, Claude's folder and a link to a folder stay.
  fs::create_directories(folder / "copilot");
  write_file(folder / "copilot" / (one + ".json"), "{}");
  write_file(folder / "loose.txt", "x");
  fs::create_symlink(folder / "claude", folder / "folder-link");
  fs::create_symlink(folder / "loose.txt", folder / "file-link");
  w.fake.set("claude", "hang", "", 2);
  // A new commit has no stored explanation, so asking for it must start the tool, whose second run
  // hangs.
  const std::string two = w.repo.commit("two", {{"a.txt", "b\n"}});
  const int running = h.call("ai_explain", {{"path", w.path()}, {"sha", two}});
  ASSERT_TRUE(w.fake.wait_started("claude", 2));
  ASSERT_EQ(allowed("copilot", false), json(nullptr));
  EXPECT_FALSE(fs::exists(folder / "copilot"));
  EXPECT_FALSE(fs::exists(folder / "loose.txt"));
  // is_symlink looks at the link itself. exists() would follow it to loose.txt, which is gone, and
  // answer false even if the link were still there.
  EXPECT_FALSE(fs::is_symlink(folder / "file-link"));
  EXPECT_TRUE(fs::is_symlink(folder / "folder-link"));
  EXPECT_TRUE(fs::is_regular_file(folder / "claude" / (one + ".json")));
  EXPECT_EQ(w.settings()["aiRepos"], (json{{w.canonical(), {"claude"}}}));
  // The Claude run is still registered: a second AI job is busy.
  EXPECT_EQ(h.err(h.call("ai_explain", {{"path", w.path()}, {"sha", std::string(40, '1')}}))["kind"], "noSuchCommit");
  // The unknown commit above is refused for its own sake while the job runs, so that call alone
  // would not show the repository as busy. This one does.
  EXPECT_EQ(h.err(h.call("ai_message", {{"path", w.path()}, {"req", {{"amend", true}}}}))["kind"], "repoBusy");

  // Withdrawing the last tool: the path leaves "aiRepos", the run is cancelled and
  // Claude's entries go.
  ASSERT_EQ(allowed("claude", false), json(nullptr));
  // The answer of the run is collected only now, so this also shows that withdrawing Copilot had
  // not ended it.
  EXPECT_EQ(h.err(running)["kind"], "cancelled");
  // The key itself must be gone; an empty list under it would fail here.
  EXPECT_FALSE(w.settings()["aiRepos"].contains(w.canonical()));
  EXPECT_FALSE(fs::exists(folder / "claude"));
}

}  // namespace ai_choice_harness_test
}  // namespace vorn::test
