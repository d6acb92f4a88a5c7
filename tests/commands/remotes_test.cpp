// A repository's remote tags, URL tests and network cancellation through vorn-harness,
// against bare repositories on disk, slow peers that record their process ids, a fake
// ssh and git's http-backend behind Basic auth. A recording git checks words.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/git_http_server.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace remotes_harness {

using nlohmann::json;

// A peer program that records its process id in "pids" and then waits until the run
// is stopped or the test releases it; `then` is what it runs once released.
struct Waiting {
  // One folder serves the scripts made from it. They append to the same "pids" file and watch the
  // same "go" file, so one release frees them together. It must be declared before pids, which is
  // built from it.
  TempDir dir;
  fs::path pids = dir / "pids";
  // Pass a `then` that begins with exec to keep the recorded process id valid for the program that
  // follows. Without exec that program would be a child of the recorded shell.
  fs::path script(const std::string& name, const std::string& then) const {
    return write_script(dir / name, "echo $$ >> '" + pids.string() + "'\nwhile [ ! -e '" + (dir / "go").string() +
                                        "' ]; do sleep 0.05; done\n" + then + "\n");
  }
  // The file stays in place, so scripts started after a release do not wait at all.
  void release() const { write_file(dir / "go", ""); }
};

// Tags with the given names on the bare repository's main commit, written straight
// into its packed refs.
void pack_tags(const GitRepo& bare, const std::vector<std::string>& names) {
  // rev-parse ends its output with a newline; the first 40 characters are the id alone.
  const std::string id = bare.git({"rev-parse", "main"}).substr(0, 40);
  std::string packed;
  for (const std::string& name : names) packed += id + " refs/tags/" + name + "\n";
  // Replaces the whole file, so each call drops the tags of the one before. No header claims that
  // the lines are sorted, so git accepts names in any order.
  write_file(bare.path() / "packed-refs", packed);
}

// Four padded digits make text order equal to number order, t0000 to t0999 for a count of 1000.
// The check on the last tag of a cut list relies on this.
std::vector<std::string> numbered(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%04d", i);
    names.emplace_back(name);
  }
  return names;
}

// Takes the arguments by value and adds the path, replacing a "path" already there.
json on(const GitRepo& repo, json args = json::object()) {
  args["path"] = repo.path().string();
  return args;
}

// Tags come back sorted, with at most 1000 of them, and a remote that is not configured is refused
// without git running in the repository.
TEST(RemoteTagsHarness, ListsSortedAndCapped) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  pack_tags(remote, {"rel-2", "rel-10", "Rel-1"});
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  // The raw text also pins the order of the keys. Sorting is by bytes: "R" comes before "r", and
  // "rel-10" before "rel-2" because "1" is less than "2".
  EXPECT_EQ(h.raw_ok(h.call("list_remote_tags", on(repo, {{"remote", "origin"}}))),
            R"({"remote":"origin","tags":["Rel-1","rel-10","rel-2"],"truncated":false})");
  // --refs leaves out the extra ^{} lines git prints for annotated tags, which would look like
  // tags of their own.
  EXPECT_TRUE(git.ran("-C " + path + " ls-remote --tags --refs -- origin")) << git.calls();

  pack_tags(remote, numbered(1000));
  json all = h.ok(h.call("list_remote_tags", on(repo, {{"remote", "origin"}})));
  EXPECT_EQ(all["tags"].size(), 1000u);
  EXPECT_EQ(all["truncated"], false);
  // One past the limit: t0000 to t1000 are 1001 names. The list is cut after t0999 and the flag
  // tells the caller that some are missing; exactly 1000 above is not marked as cut.
  pack_tags(remote, numbered(1001));
  json cut = h.ok(h.call("list_remote_tags", on(repo, {{"remote", "origin"}})));
  ASSERT_EQ(cut["tags"].size(), 1000u);
  EXPECT_EQ(cut["tags"].back(), "t0999");
  EXPECT_EQ(cut["truncated"], true);

  git.clear();
  EXPECT_EQ(h.err(h.call("list_remote_tags", on(repo, {{"remote", "Origin"}})))["kind"], "unknownRemote");
  // A repository with no remotes at all gets its own answer, apart from a name that matches none.
  GitRepo lonely;
  EXPECT_EQ(h.err(h.call("list_remote_tags", on(lonely, {{"remote", "origin"}})))["kind"], "noRemote");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(h.finish(), 0);
}

// Listing tags from a server that wants a login must fail at once instead of prompting. The null
// auth field, the server's count and the absence of a prompt event each confirm this from a
// different side.
TEST(RemoteTagsHarness, APasswordIsNeverAskedFor) {
  IsolatedHome home;
  TempDir served;
  GitRepo origin = GitRepo::bare();
  // The copy gives the repository a fixed name below the served folder, which the URL then uses.
  run({"cp", "-r", origin.path().string(), (served / "r.git").string()});
  GitHttpServer server(served.path(), "user", "secret");
  GitRepo repo;
  repo.commit("base");
  repo.git({"remote", "add", "origin", server.url("r.git")});

  HarnessProcess h;
  json failed = h.err(h.call("list_remote_tags", on(repo, {{"remote", "origin"}})));
  EXPECT_EQ(failed["kind"], "authFailed");
  EXPECT_TRUE(failed["auth"].is_null()) << failed.dump();
  EXPECT_EQ(server.authorized_requests(), 0);
  EXPECT_EQ(h.finish(), 0);
  // Checked after the harness has finished, when no further prompt can be raised.
  EXPECT_TRUE(h.events("credential-prompt").empty());
}

// A listing claims one remote of one repository. A second listing of that remote is busy, while
// another remote and a fetch go ahead.
TEST(RemoteTagsHarness, OneListingPerRemoteBesideAFetch) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  pack_tags(remote, {"v1"});
  // Both names lead to the same bare repository, but the slow peer is set for origin alone, so
  // mirror answers at once.
  repo.git({"remote", "add", "mirror", remote.path().string()});
  Waiting peer;
  repo.git({"config", "remote.origin.uploadpack", peer.script("peer", "exec git-upload-pack \"$@\"").string()});

  HarnessProcess h;
  const int slow = h.call("list_remote_tags", on(repo, {{"remote", "origin"}}));
  ASSERT_EQ(wait_for_pids(peer.pids, 1, std::chrono::seconds(30)).size(), 1u);
  EXPECT_EQ(h.err(h.call("list_remote_tags", on(repo, {{"remote", "origin"}})))["kind"], "repoBusy");
  // Another remote, and a fetch of the repository, run beside it.
  EXPECT_EQ(h.ok(h.call("list_remote_tags", on(repo, {{"remote", "mirror"}})))["tags"], json({"v1"}));
  EXPECT_EQ(h.ok(h.call("fetch", on(repo, {{"remote", "mirror"}, {"background", true}})))["newCommits"], 0);
  // The network switch does not reach a listing.
  EXPECT_EQ(h.ok(h.call("cancel_network", on(repo))), false);
  peer.release();
  // The held listing was not disturbed by the calls made beside it and still gives its full
  // answer.
  EXPECT_EQ(h.ok(slow)["tags"], json({"v1"}));
  EXPECT_EQ(h.finish(), 0);
}

// Bad names and unknown remotes are refused before git runs, then one tag is deleted by a push.
TEST(RemoteTagsHarness, DeletesOneTagOnTheRemote) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  remote.git({"tag", "rel-1", "main"});
  remote.git({"tag", "rel-2", "main"});
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  const auto remove = [&](const std::string& name) {
    return h.call("delete_remote_tag", on(repo, {{"remote", "origin"}, {"name", name}}));
  };
  // A leading dash has its own error, as such a name would read as an option; names that break
  // git's ref rules, the empty one included, are malformedRevision.
  EXPECT_EQ(h.err(remove("-x"))["kind"], "unusableTagName");
  EXPECT_EQ(h.err(remove("a..b"))["kind"], "malformedRevision");
  EXPECT_EQ(h.err(remove(""))["kind"], "malformedRevision");
  EXPECT_EQ(h.err(h.call("delete_remote_tag", on(repo, {{"remote", "up"}, {"name", "rel-1"}})))["kind"],
            "unknownRemote");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_TRUE(h.ok(remove("rel-1")).is_null());
  // An empty source before the colon asks the remote to delete. The full refs/tags/ path keeps a
  // branch of the same name out of reach.
  EXPECT_TRUE(git.ran("-C " + path + " push --progress -- origin :refs/tags/rel-1")) << git.calls();
  EXPECT_EQ(remote.git({"tag", "--list"}), "rel-2\n");
  EXPECT_EQ(h.finish(), 0);
}

// An ssh stand-in that prints `text` and fails.
fs::path failing_ssh(const TempDir& dir, const std::string& text) {
  // The text goes inside single quotes in a shell script, so it must not contain one.
  return write_script(dir / "ssh", "echo '" + text + "' >&2\nexit 1\n");
}

// Testing a URL that need not be a configured remote: blanks are trimmed, branches are counted,
// and a repository without branches is still a success.
TEST(UrlTestHarness, CountsBranchesOfTheTrimmedUrl) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo empty = GitRepo::bare();
  GitRepo& full = repo.add_bare_remote();
  full.git({"branch", "dev", "main"});
  // The full repository holds main and dev, so two heads are expected; this tag must not raise the
  // count.
  full.git({"tag", "v", "main"});
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  const auto test = [&](const std::string& url) { return h.call("test_remote_url", on(repo, {{"url", url}})); };
  const std::string url = "file://" + full.path().string();
  EXPECT_EQ(h.raw_ok(test(" " + url + " \n")), R"({"heads":2})");
  EXPECT_TRUE(git.ran("-C " + path + " ls-remote --heads -- " + url)) << git.calls();
  EXPECT_EQ(h.raw_ok(test(empty.path().string())), R"({"heads":0})");

  git.clear();
  for (const char* bad : {"-x", "", "ext::sh -c x", "ftp://h/x", "C:x", "x.git"})
    EXPECT_EQ(h.err(test(bad))["kind"], "invalidUrl") << bad;
  EXPECT_EQ(git.repo_calls(), "");

  TempDir ssh;
  // The test runs git inside the repository, so its own ssh command setting applies to the tested
  // URL.
  repo.git({"config", "core.sshCommand", failing_ssh(ssh, "something nobody expected").string()});
  // Output from ssh that matches no known failure falls back to networkFailed.
  EXPECT_EQ(h.err(test("git@example.com:x.git"))["kind"], "networkFailed");
  EXPECT_EQ(h.err(h.call("test_remote_url", {{"path", "relative"}, {"url", url}}))["kind"], "notARepo");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_TRUE(h.events("credential-prompt").empty());
}

// A repository runs one URL test at a time, whatever the URL. Such a test has its own cancel,
// separate from the one for fetches and pushes.
TEST(UrlTestHarness, OneTestAtATimeAndItsOwnCancel) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  Waiting ssh;
  // This peer is not released in the test, so the cancel has to end it.
  repo.git({"config", "core.sshCommand", ssh.script("ssh", "exit 1").string()});

  HarnessProcess h;
  const int slow = h.call("test_remote_url", on(repo, {{"url", "git@example.com:x.git"}}));
  const std::vector<pid_t> pids = wait_for_pids(ssh.pids, 1, std::chrono::seconds(30));
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(h.err(h.call("test_remote_url", on(repo, {{"url", "git@example.com:y.git"}})))["kind"], "repoBusy");
  // The network switch does not reach a test; a fetch still runs beside it.
  EXPECT_EQ(h.ok(h.call("cancel_network", on(repo))), false);
  EXPECT_EQ(h.ok(h.call("fetch", on(repo, {{"remote", "origin"}, {"background", true}})))["newCommits"], 0);
  // Neither the network cancel nor the finished fetch may have stopped the waiting ssh.
  EXPECT_FALSE(process_gone(pids[0]));

  EXPECT_EQ(h.ok(h.call("cancel_remote_test", on(repo))), true);
  EXPECT_EQ(h.err(slow)["kind"], "cancelled");
  // The recorded id is that of the ssh script, a process started by git, so stopping git alone
  // would not be enough.
  EXPECT_TRUE(wait_gone(pids[0]));
  // True above meant a test was stopped; false means there was none to stop.
  EXPECT_EQ(h.ok(h.call("cancel_remote_test", on(repo))), false);
  EXPECT_EQ(h.finish(), 0);
}

// Stops a fetch and then a push while their peers wait, and checks that the peer processes end
// too. The last calls show what cancelling answers for paths without a running operation.
TEST(CancelNetworkHarness, StopsASlowFetchAndASlowPush) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  // This commit exists only locally, which leaves the later push something to send.
  repo.commit("more");
  Waiting peer;
  repo.git({"config", "remote.origin.uploadpack", peer.script("up", "exec git-upload-pack \"$@\"").string()});
  // Both scripts write to the same file of process ids, the fetch's peer first and the push's
  // second.
  repo.git({"config", "remote.origin.receivepack", peer.script("down", "exec git-receive-pack \"$@\"").string()});

  HarnessProcess h;
  const int fetching = h.call("fetch", on(repo, {{"remote", "origin"}, {"background", false}}));
  std::vector<pid_t> pids = wait_for_pids(peer.pids, 1, std::chrono::seconds(30));
  ASSERT_EQ(pids.size(), 1u);
  // The URL-test switch does not reach a fetch.
  EXPECT_EQ(h.ok(h.call("cancel_remote_test", on(repo))), false);
  EXPECT_FALSE(process_gone(pids[0]));
  EXPECT_EQ(h.ok(h.call("cancel_network", on(repo))), true);
  EXPECT_EQ(h.err(fetching)["kind"], "cancelled");
  EXPECT_TRUE(wait_gone(pids[0]));

  const int pushing = h.call("push", {{"path", repo.path().string()},
                                      {"req", {{"remote", "origin"}, {"branch", nullptr}, {"forceExpect", nullptr},
                                               {"skipHooks", false}}},
                                      {"onHook", "__CHANNEL__:1"}});
  // The fetch's id is still in the file, so two entries are awaited and pids[1] belongs to the
  // push.
  pids = wait_for_pids(peer.pids, 2, std::chrono::seconds(30));
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(h.ok(h.call("cancel_network", on(repo))), true);
  EXPECT_EQ(h.err(pushing)["kind"], "cancelled");
  EXPECT_TRUE(wait_gone(pids[1]));

  EXPECT_EQ(h.ok(h.call("cancel_network", on(repo))), false);
  // A relative path is refused as an error, while an absolute path that does not exist simply has
  // nothing running and answers false.
  EXPECT_EQ(h.err(h.call("cancel_network", {{"path", "relative/x"}}))["kind"], "notARepo");
  EXPECT_EQ(h.err(h.call("cancel_remote_test", {{"path", "relative/x"}}))["kind"], "notARepo");
  EXPECT_EQ(h.ok(h.call("cancel_network", {{"path", (repo.path() / "missing").string()}})), false);
  EXPECT_EQ(h.ok(h.call("cancel_remote_test", {{"path", (repo.path() / "missing").string()}})), false);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace remotes_harness
}  // namespace vorn::test
