// The synchronising commands through vorn-harness against real remotes: a bare repository on disk, git's http-backend behind Basic auth, and a fake
// ssh that answers with GitHub's single sign-on text. A recording git checks words.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/git_http_server.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace sync_harness {

using nlohmann::json;

json fetch_args(const GitRepo& repo, const json& remote, bool background = false) {
  return {{"path", repo.path().string()}, {"remote", remote}, {"background", background}};
}

// Adds `count` commits to the bare repository's main with one fast-import.
void grow(const GitRepo& bare, int count) {
  const std::string tip = bare.git({"rev-parse", "main"}).substr(0, 40);
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nc\n" + (i == 1 ? "from " + tip + "\n" : std::string()) + "\n";
  }
  EXPECT_EQ(run({"git", "-C", bare.path().string(), "fast-import", "--quiet"}, {}, {}, stream).status, 0);
}

// An ssh stand-in that counts its runs in "count" and answers the first `saml` of them
// with GitHub's single sign-on refusal, later ones with another failure.
fs::path fake_ssh(const TempDir& dir, int saml) {
  const std::string count = (dir / "count").string();
  return write_script(dir / "ssh", "echo run >> '" + count + "'\nif [ $(wc -l < '" + count + "') -le " +
                                       std::to_string(saml) +
                                       " ]; then\n  echo \"ERROR: The 'acme' organization has enabled or enforced SAML "
                                       "SSO. To access this repository, you must re-authorize.\" >&2\nelse\n  echo "
                                       "'ERROR: Repository not found.' >&2\nfi\nexit 1\n");
}

int ssh_runs(const TempDir& dir) {
  if (!fs::exists(dir / "count")) return 0;
  const std::string text = read_file(dir / "count");
  return int(std::count(text.begin(), text.end(), '\n'));
}

TEST(FetchHarness, WordsAnswersAndRefusals) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  grow(remote, 2);
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  json one = h.ok(h.call("fetch", fetch_args(repo, "origin")));
  EXPECT_TRUE(git.ran("-C " + path + " fetch --prune --progress -- origin")) << git.calls();
  EXPECT_EQ(one["newCommits"], 2);
  EXPECT_EQ(one["newest"], remote.git({"rev-parse", "main"}).substr(0, 40));
  git.clear();
  EXPECT_EQ(h.raw_ok(h.call("fetch", fetch_args(repo, nullptr))), R"({"newCommits":0,"newest":null})");
  EXPECT_TRUE(git.ran("-C " + path + " fetch --prune --progress --all")) << git.calls();

  git.clear();
  EXPECT_EQ(h.err(h.call("fetch", fetch_args(repo, "origin2")))["kind"], "unknownRemote");
  GitRepo lonely;
  EXPECT_EQ(h.err(h.call("fetch", fetch_args(lonely, nullptr)))["kind"], "noRemote");
  EXPECT_EQ(h.err(h.call("fetch", {{"path", lonely.path().string()}, {"background", true}}))["kind"], "noRemote");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(h.finish(), 0);
}

TEST(FetchHarness, AFailedSnapshotCountsNothingButTrackingIsRefreshed) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/main"});
  grow(remote, 2);

  RecordingGit git("case \"$*\" in *'for-each-ref --format=%(objectname)'*) exit 1;; esac\n");
  HarnessProcess h(git.env());
  h.ok(h.call("add_to_library", {{"paths", {repo.path().string()}}}));
  EXPECT_EQ(h.raw_ok(h.call("fetch", fetch_args(repo, "origin"))), R"({"newCommits":0,"newest":null})");
  EXPECT_TRUE(git.mentioned("for-each-ref --format=%(objectname)")) << git.calls();
  json library = h.ok(h.call("load_library", json::object()));
  ASSERT_EQ(library["entries"].size(), 1u) << library.dump();
  EXPECT_EQ(library["entries"][0]["tracking"]["behind"], 2) << library.dump();
  EXPECT_EQ(h.finish(), 0);
}

TEST(FetchHarness, ABackgroundFetchNeedingAPasswordIsNotExamined) {
  IsolatedHome home;
  TempDir served;
  GitRepo origin = GitRepo::bare();
  run({"cp", "-r", origin.path().string(), (served / "r.git").string()});
  GitHttpServer server(served.path(), "user", "secret");
  GitRepo repo;
  repo.commit("base");
  repo.git({"remote", "add", "origin", server.url("r.git")});

  RecordingGit git;
  HarnessProcess h(git.env());
  json failed = h.err(h.call("fetch", fetch_args(repo, nullptr, true)));
  EXPECT_EQ(failed["kind"], "authFailed");
  EXPECT_TRUE(failed["auth"].is_null()) << failed.dump();
  EXPECT_FALSE(git.mentioned("ls-remote")) << git.calls();
  EXPECT_FALSE(git.mentioned("credential")) << git.calls();
  EXPECT_FALSE(git.mentioned("config")) << git.calls();
  EXPECT_EQ(server.authorized_requests(), 0);
  EXPECT_EQ(h.finish(), 0);
}

TEST(FetchHarness, SingleSignOnFailureIsTracedToItsRemote) {
  IsolatedHome home;
  TempDir ssh;
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  repo.git({"config", "core.sshCommand", fake_ssh(ssh, 100).string()});
  repo.git({"remote", "add", "upstream", "git@github.com:acme/upstream.git"});

  RecordingGit git;
  HarnessProcess h(git.env());
  // Only upstream fails, and git names it: no probe is needed.
  json blocked = h.err(h.call("fetch", fetch_args(repo, nullptr, true)));
  EXPECT_EQ(blocked["kind"], "ssoBlocked");
  EXPECT_TRUE(blocked["sso"].is_object()) << blocked.dump();
  EXPECT_EQ(blocked["sso"]["org"], "acme") << blocked.dump();
  EXPECT_FALSE(git.mentioned("ls-remote --heads")) << git.calls();
  EXPECT_EQ(ssh_runs(ssh), 1);
  EXPECT_EQ(h.finish(), 0);
}

TEST(FetchHarness, AtMostFourRemotesAreProbed) {
  IsolatedHome home;
  TempDir ssh;
  GitRepo repo;
  repo.commit("base");
  // Five fetches meet the sign-on text; the probes meet something else.
  repo.git({"config", "core.sshCommand", fake_ssh(ssh, 5).string()});
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"})
    repo.git({"remote", "add", name, std::string("git@github.com:acme/") + name + ".git"});

  RecordingGit git;
  HarnessProcess h(git.env());
  json blocked = h.err(h.call("fetch", fetch_args(repo, nullptr)));
  EXPECT_EQ(blocked["kind"], "ssoBlocked");
  EXPECT_EQ(ssh_runs(ssh), 9);
  for (const char* name : {"r1", "r2", "r3", "r4"})
    EXPECT_TRUE(git.ran("-C " + repo.path().string() + " ls-remote --heads -- " + name)) << git.calls();
  EXPECT_FALSE(git.mentioned("ls-remote --heads -- r5")) << git.calls();
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace sync_harness
}  // namespace vorn::test
