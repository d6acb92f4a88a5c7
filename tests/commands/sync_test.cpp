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

// Runs fetch, push, delete_remote_branch and pull in a harness process and checks the answers
// against the state of the local and remote repositories. Fast-import writes commits straight into
// the bare remote, so the local side falls behind without a second clone. Tracked pairs a main
// branch with its upstream and lets a test move the remote forward or rewrite it before pull has
// to choose between moving, merging, rebasing, resetting and asking. A RecordingGit passes its
// env() to the process at construction and is cleared between steps, so that a check sees the
// words of its own step.
json fetch_args(const GitRepo& repo, const json& remote, bool background = false) {
  return {{"path", repo.path().string()}, {"remote", remote}, {"background", background}};
}

// Adds `count` commits to the bare repository's main with one fast-import.
void grow(const GitRepo& bare, int count) {
  const std::string tip = bare.git({"rev-parse", "main"}).substr(0, 40);
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    // The first commit names the old tip as its parent; later ones need no "from", because
    // fast-import continues from the ref it has just moved. "data 2" is the byte count of the
    // message "c" with its newline. No files are listed, so each commit keeps its parent's tree.
    stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nc\n" + (i == 1 ? "from " + tip + "\n" : std::string()) + "\n";
  }
  EXPECT_EQ(run({"git", "-C", bare.path().string(), "fast-import", "--quiet"}, {}, {}, stream).status, 0);
}

// An ssh stand-in that counts its runs in "count" and answers the first `saml` of them
// with GitHub's single sign-on refusal, later ones with another failure.
fs::path fake_ssh(const TempDir& dir, int saml) {
  const std::string count = (dir / "count").string();
  // The script adds its line before it compares, so the count includes the current run. With
  // `saml` at 5, runs one to five print the sign-on text and the sixth prints the other error.
  // Both ways end with status 1.
  return write_script(dir / "ssh", "echo run >> '" + count + "'\nif [ $(wc -l < '" + count + "') -le " +
                                       std::to_string(saml) +
                                       " ]; then\n  echo \"ERROR: The 'acme' organization has enabled or enforced SAML "
                                       "SSO. To access this repository, you must re-authorize.\" >&2\nelse\n  echo "
                                       "'ERROR: Repository not found.' >&2\nfi\nexit 1\n");
}

int ssh_runs(const TempDir& dir) {
  // The file appears with the first run, so no file means no runs.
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
  // A null remote means all remotes. Nothing is new this time, and comparing the raw text shows
  // that "newest" is sent as null and not left out.
  EXPECT_EQ(h.raw_ok(h.call("fetch", fetch_args(repo, nullptr))), R"({"newCommits":0,"newest":null})");
  EXPECT_TRUE(git.ran("-C " + path + " fetch --prune --progress --all")) << git.calls();

  git.clear();
  EXPECT_EQ(h.err(h.call("fetch", fetch_args(repo, "origin2")))["kind"], "unknownRemote");
  GitRepo lonely;
  EXPECT_EQ(h.err(h.call("fetch", fetch_args(lonely, nullptr)))["kind"], "noRemote");
  // Leaving "remote" out has the same result as sending null.
  EXPECT_EQ(h.err(h.call("fetch", {{"path", lonely.path().string()}, {"background", true}}))["kind"], "noRemote");
  EXPECT_EQ(h.err(h.call("fetch", {{"path", "/no/such/folder"}, {"background", false}}))["kind"], "notARepo");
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

  // The wrapper runs this shell text for its calls. Just the calls with this exact for-each-ref
  // format fail; others, the fetch among them, go on to git.
  RecordingGit git("case \"$*\" in *'for-each-ref --format=%(objectname)'*) exit 1;; esac\n");
  HarnessProcess h(git.env());
  h.ok(h.call("add_to_library", {{"paths", {repo.path().string()}}}));
  EXPECT_EQ(h.raw_ok(h.call("fetch", fetch_args(repo, "origin"))), R"({"newCommits":0,"newest":null})");
  // Without this check the zero count could also mean that the failing call was never tried.
  EXPECT_TRUE(git.mentioned("for-each-ref --format=%(objectname)")) << git.calls();
  json library = h.ok(h.call("load_library", json::object()));
  ASSERT_EQ(library["entries"].size(), 1u) << library.dump();
  // The two commits did arrive: the library sees main two behind, although the fetch could not
  // count them.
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
  // After a failed login the command could go on to ask about the remote, the credentials or the
  // configuration. In the background it must do none of this, and no request with a valid login
  // may reach the server.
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
  // The one run is the fetch itself; a probe of upstream would have made it two.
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
  // Five fetches plus four probes. The fetches use up the five sign-on answers, so no probe
  // confirms a remote, and the command still has to stop after r4 and report ssoBlocked.
  EXPECT_EQ(ssh_runs(ssh), 9);
  for (const char* name : {"r1", "r2", "r3", "r4"})
    EXPECT_TRUE(git.ran("-C " + repo.path().string() + " ls-remote --heads -- " + name)) << git.calls();
  EXPECT_FALSE(git.mentioned("ls-remote --heads -- r5")) << git.calls();
  EXPECT_EQ(h.finish(), 0);
}

// The number in onHook names the channel on which hook events come back; pass the same number to
// hook_events to read them.
json push_args(const GitRepo& repo, const json& req, int channel = 1) {
  return {{"path", repo.path().string()}, {"req", req}, {"onHook", "__CHANNEL__:" + std::to_string(channel)}};
}

// A null branch stands for the checked-out one, and a null remote for the branch's own upstream.
// By default there is no lease and hooks run.
json push_req(const json& remote, const json& branch, const json& lease = nullptr, bool skip = false) {
  return {{"remote", remote}, {"branch", branch}, {"forceExpect", lease}, {"skipHooks", skip}};
}

std::vector<json> hook_events(const HarnessProcess& h, int channel) {
  std::vector<json> out;
  for (const auto& m : h.channel(channel)) {
    // Messages without a payload carry no hook event and are left out.
    if (!m.contains("payload")) continue;
    // Output may come in more than one piece; neighbouring pieces are joined.
    const json& e = m["payload"];
    // Pieces are joined just when they are neighbours, so output split in two compares equal to
    // output sent at once, while the order around "started" and "finished" is kept.
    if (!out.empty() && e["kind"] == "output" && out.back()["kind"] == "output")
      out.back()["text"] = out.back()["text"].get<std::string>() + e["text"].get<std::string>();
    else
      out.push_back(e);
  }
  return out;
}

TEST(PushHarness, WordsAndAnswers) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  repo.branch("feature");
  repo.git({"config", "branch.feature.remote", "origin"});
  repo.git({"config", "branch.feature.merge", "refs/heads/topic"});
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  const std::string head = repo.commit("more");
  EXPECT_EQ(h.ok(h.call("push", push_args(repo, push_req("origin", nullptr)))), (json{{"upstream", "origin/main"}}));
  // With no branch given, HEAD is the source and the checked-out branch's name the destination; -u
  // records the named remote as upstream.
  EXPECT_TRUE(git.ran("-C " + path + " push --progress -u -- origin HEAD:refs/heads/main")) << git.calls();
  EXPECT_EQ(remote.git({"rev-parse", "main"}).substr(0, 40), head);

  git.clear();
  EXPECT_EQ(h.ok(h.call("push", push_args(repo, push_req(nullptr, "feature")))), (json{{"upstream", "origin/topic"}}));
  // The upstream is called topic, unlike the local branch, so this shows that the destination
  // comes from the configuration. No -u is needed, since that link already exists.
  EXPECT_TRUE(git.ran("-C " + path + " push --progress -- origin refs/heads/feature:refs/heads/topic")) << git.calls();

  // A lease names the destination on the remote and stands after -u.
  git.clear();
  const std::string old = head;
  // Amending replaces the commit the remote holds, so a plain push would be refused. The lease
  // passes because the remote is still at `old`.
  repo.git({"commit", "-q", "--amend", "-m", "amended"});
  h.ok(h.call("push", push_args(repo, push_req("origin", "main", old))));
  EXPECT_TRUE(git.ran("-C " + path + " push --progress -u --force-with-lease=refs/heads/main:" + old +
                      " -- origin refs/heads/main:refs/heads/main"))
      << git.calls();
  EXPECT_EQ(remote.git({"rev-parse", "main"}).substr(0, 40), repo.head());

  // Skipping hooks puts the empty hooks folder first; the refusing hook never runs.
  write_script(repo.path() / ".git/hooks/pre-push", "exit 1\n");
  git.clear();
  h.ok(h.call("push", push_args(repo, push_req(nullptr, "feature", nullptr, true))));
  std::string pushed;
  for (std::string_view rest = git.calls(); !rest.empty();) {
    const std::string_view one = rest.substr(0, rest.find('\n'));
    // Steps over the line and its newline. The cap is for a last line without one, where removing
    // more than is left would be undefined.
    rest.remove_prefix(std::min(rest.size(), one.size() + 1));
    if (one.find(" push ") != std::string_view::npos) pushed = one;
  }
  const std::string lead = "-C " + path + " -c core.hooksPath=";
  const std::string words = " push --progress -- origin refs/heads/feature:refs/heads/topic";
  ASSERT_TRUE(pushed.starts_with(lead) && pushed.ends_with(words)) << git.calls();
  // The folder's path is not known in advance, so it is cut out between the known start and end.
  // The lengths add up because the ASSERT above has found both.
  const std::string folder = pushed.substr(lead.size(), pushed.size() - words.size() - lead.size());
  EXPECT_TRUE(folder.ends_with("/no-hooks") && fs::is_directory(folder)) << folder;

  // Deleting a remote branch that has no local branch (hooks are never skipped there).
  fs::remove(repo.path() / ".git/hooks/pre-push");
  remote.git({"branch", "old", "main"});
  git.clear();
  EXPECT_TRUE(h.ok(h.call("delete_remote_branch", {{"path", path}, {"remote", "origin"}, {"name", "old"}})).is_null());
  // A refspec with nothing before the colon tells git to delete the destination.
  EXPECT_TRUE(git.ran("-C " + path + " push --progress -- origin :refs/heads/old")) << git.calls();
  EXPECT_NE(remote.try_git({"rev-parse", "--verify", "-q", "refs/heads/old"}).status, 0);
  EXPECT_EQ(h.finish(), 0);
}

TEST(PushHarness, Refusals) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  repo.branch("lone");
  repo.branch("elsewhere");
  // Tracking a local branch: its upstream's remote is ".".
  repo.git({"config", "branch.elsewhere.remote", "."});
  repo.git({"config", "branch.elsewhere.merge", "refs/heads/main"});
  std::string upper = repo.head();
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

  RecordingGit git;
  HarnessProcess h(git.env());
  struct Case {
    json req;
    const char* kind;
  };
  // Name faults come in two kinds: "@" and "-x" are unusable as branch names, while an empty name
  // and "a..b" are malformed. A lease has to be a full lowercase id, so the uppercase copy and the
  // one cut to 39 digits both fail.
  const Case cases[] = {
      {push_req("origin2", nullptr), "unknownRemote"},
      {push_req("origin", "@"), "unusableBranchName"},
      {push_req("origin", "-x"), "unusableBranchName"},
      {push_req("origin", ""), "malformedRevision"},
      {push_req("origin", "a..b"), "malformedRevision"},
      {push_req("origin", "missing"), "noSuchBranch"},
      {push_req("origin", "main", upper), "malformedSha"},
      {push_req("origin", "main", repo.head().substr(1)), "malformedSha"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.err(h.call("push", push_args(repo, c.req)))["kind"], c.kind) << c.req.dump();
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(h.err(h.call("push", push_args(repo, push_req(nullptr, "lone"))))["kind"], "noUpstream");
  EXPECT_EQ(h.err(h.call("push", push_args(repo, push_req(nullptr, "elsewhere"))))["kind"], "upstreamNotRemote");
  EXPECT_EQ(h.err(h.call("delete_remote_branch", {{"path", repo.path().string()}, {"remote", "origin"}, {"name", ""}}))["kind"],
            "malformedRevision");
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(h.err(h.call("push", push_args(repo, push_req("origin", nullptr))))["kind"], "headDetached");
  GitRepo lonely;
  lonely.commit("base");
  EXPECT_EQ(h.err(h.call("push", push_args(lonely, push_req(nullptr, nullptr))))["kind"], "noRemote");
  // For the refusals since the repo_calls() check, the test asks less: whatever else ran, no push
  // may have started.
  EXPECT_FALSE(git.mentioned(" push ")) << git.calls();
  EXPECT_EQ(h.finish(), 0);
}

TEST(PushHarness, RejectionsAndARefusingHook) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base");
  GitRepo& remote = repo.add_bare_remote();
  const std::string first = repo.commit("first");
  repo.git({"push", "-q", "origin", "main"});
  repo.git({"reset", "-q", "--hard", base});
  repo.commit("diverged");

  HarnessProcess h;
  // The remote is at "first" and the local branch at its sibling "diverged", so the push would
  // drop a commit.
  EXPECT_EQ(h.err(h.call("push", push_args(repo, push_req("origin", nullptr))))["kind"], "pushRejected");
  // The remote moved on since the lease's id.
  EXPECT_EQ(h.err(h.call("push", push_args(repo, push_req("origin", nullptr, base))))["kind"], "staleLease");
  EXPECT_EQ(remote.git({"rev-parse", "main"}).substr(0, 40), first);

  write_script(repo.path() / ".git/hooks/pre-push", "echo 'tests are red' >&2\necho 'see the log' >&2\nexit 1\n");
  // This lease matches the remote, so the hook is the one thing left to stop the push. Channel 7
  // shows that the number in the request is used and not the default 1.
  json refused = h.err(h.call("push", push_args(repo, push_req("origin", nullptr, first), 7)));
  EXPECT_EQ(refused["kind"], "hookFailed");
  // The detail loses the last newline, while the output event below keeps it.
  EXPECT_EQ(refused["detail"], "tests are red\nsee the log");
  const std::vector<json> expected = {
      {{"kind", "started"}, {"hook", "pre-push"}},
      {{"kind", "output"}, {"hook", "pre-push"}, {"text", "tests are red\nsee the log\n"}},
      {{"kind", "finished"}, {"hook", "pre-push"}, {"code", 1}},
  };
  EXPECT_EQ(hook_events(h, 7), expected);
  EXPECT_EQ(remote.git({"rev-parse", "main"}).substr(0, 40), first);
  EXPECT_EQ(h.finish(), 0);
}

// Commits made by fast-import on `ref` of the bare repository, the first on `from`
// (none: a root commit), each changing "f.txt" to the given contents in turn.
std::string import_commits(const GitRepo& bare, const std::string& ref, const std::string& from,
                           const std::vector<std::string>& contents) {
  std::string stream;
  // The clock runs on between calls, so two imports with the same parent and contents still get
  // different commit times and therefore different ids.
  static int clock = 0;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string& c = contents[i];
    stream += "commit " + ref + "\ncommitter T <t@example.com> " + std::to_string(1700001000 + ++clock) +
              " +0000\ndata 2\nc\n" + (i == 0 && !from.empty() ? "from " + from + "\n" : std::string()) +
              "M 100644 inline f.txt\ndata " + std::to_string(c.size()) + "\n" + c + "\n\n";
  }
  // With --force, fast-import may move an existing ref to a commit that does not contain its old
  // tip.
  EXPECT_EQ(run({"git", "-C", bare.path().string(), "fast-import", "--quiet", "--force"}, {}, {}, stream).status, 0);
  return bare.git({"rev-parse", ref}).substr(0, 40);
}

// A branch main tracking origin/main, both at "base" (f.txt "base").
struct Tracked {
  GitRepo repo;
  // Set in the constructor body, once the remote exists; Tracked never deletes it.
  const GitRepo* remote = nullptr;
  std::string base;
  Tracked() {
    base = repo.commit("base", {{"f.txt", "base\n"}});
    remote = &repo.add_bare_remote();
    repo.git({"fetch", "-q", "origin"});
    // Setting an upstream needs origin/main to exist locally, hence the fetch before it.
    repo.git({"branch", "-q", "-u", "origin/main"});
  }
  // The remote's main moves to `tip` (forced), and the repository fetches it.
  std::string remote_to(const std::string& tip) {
    // update-ref does not ask for a fast-forward, so `tip` may lie ahead of main, beside it or
    // behind it.
    remote->git({"update-ref", "refs/heads/main", tip});
    repo.git({"fetch", "-q", "origin"});
    return tip;
  }
  // The commits are built on a side ref from main's current tip, then main is moved there. For
  // {"one\n", "two\n"} main gains two commits, and the id of the second is returned.
  std::string grow_remote(const std::vector<std::string>& contents) {
    return remote_to(import_commits(*remote, "refs/heads/grown", remote->git({"rev-parse", "main"}).substr(0, 40), contents));
  }
  json pull(HarnessProcess& h, const char* mode, bool stash = false, bool allow = false) {
    return h.call("pull", {{"path", repo.path().string()},
                           {"req", {{"mode", mode}, {"stash", stash}, {"allowRewritten", allow}}}});
  }
};

const char* const modes[] = {"fastForward", "merge", "rebase"};

// The spaces keep " merge " from matching words such as merge-base. rev-list changes nothing by
// itself; it is listed because pull runs it to count the two sides of a diverged history, which an
// up-to-date branch does not need.
bool changed_anything(const RecordingGit& git) {
  for (const char* word : {" stash ", " merge ", " rebase ", " reset ", "fmt-merge-msg", "rev-list"})
    if (git.mentioned(word)) return true;
  return false;
}

TEST(PullHarness, SameBehindAndAhead) {
  IsolatedHome home;
  Tracked t;
  write_file(t.repo.path() / "notes.txt", "mine\n");
  const std::string path = t.repo.path().string();
  RecordingGit git;
  HarnessProcess h(git.env());
  // A stash is allowed and notes.txt would go into it, but an up-to-date branch must not cause
  // one.
  json same = h.ok(t.pull(h, "merge", true));
  EXPECT_EQ(same["outcome"], (json{{"kind", "upToDate"}}));
  EXPECT_EQ(same["head"], t.base);
  EXPECT_FALSE(changed_anything(git)) << git.calls();

  const std::string up = t.grow_remote({"one\n", "two\n"});
  for (const char* mode : modes) {
    // Puts main two commits behind again for the next mode, while --keep leaves notes.txt alone.
    // With no commits of its own, main fast-forwards in all three modes.
    t.repo.git({"reset", "-q", "--keep", t.base});
    git.clear();
    json forward = h.ok(t.pull(h, mode));
    EXPECT_EQ(forward["outcome"]["kind"], "fastForwarded") << mode;
    EXPECT_EQ(forward["head"], up) << mode;
    EXPECT_TRUE(git.ran("-C " + path + " merge --ff-only --no-autostash -- " + up)) << git.calls();
  }
  t.repo.commit("own", {{"g.txt", "g\n"}});
  for (const char* mode : modes) {
    git.clear();
    EXPECT_EQ(h.ok(t.pull(h, mode))["outcome"]["kind"], "upToDate") << mode;
    // Looks for fewer words than changed_anything: a branch that is ahead may still be counted
    // with rev-list.
    EXPECT_FALSE(git.mentioned(" merge ") || git.mentioned(" rebase ") || git.mentioned(" reset ")) << git.calls();
  }
  EXPECT_EQ(read_file(t.repo.path() / "notes.txt"), "mine\n");
  EXPECT_EQ(h.finish(), 0);
}

TEST(PullHarness, AHeldIndexLockAnswersBusyAndLeavesNoMergeToFinish) {
  IsolatedHome home;
  Tracked t;
  const std::string own = t.repo.commit("own", {{"g.txt", "g\n"}});
  t.grow_remote({"one\n"});
  // git takes this file as a sign that another process is writing the index, and refuses to change
  // it. The histories have diverged, so the merge needs that index.
  write_file(t.repo.path() / ".git/index.lock", "");
  HarnessProcess h;
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "repoBusy");
  EXPECT_FALSE(fs::exists(t.repo.path() / ".git/MERGE_HEAD"));
  EXPECT_EQ(t.repo.head(), own);
  EXPECT_EQ(h.finish(), 0);
}

TEST(PullHarness, DivergedInEachMode) {
  IsolatedHome home;
  Tracked t;
  // The local commits touch g.txt and the remote ones f.txt, so neither merge nor rebase meets a
  // conflict.
  for (int i = 0; i < 5; ++i) t.repo.commit("own " + std::to_string(i), {{"g.txt", std::to_string(i) + "\n"}});
  const std::string own = t.repo.head();
  const std::string up = t.grow_remote({"one\n", "two\n", "three\n"});
  const std::string path = t.repo.path().string();
  RecordingGit git;
  HarnessProcess h(git.env());

  json asked = h.ok(t.pull(h, "fastForward"));
  EXPECT_EQ(asked["outcome"], (json{{"kind", "needsChoice"}, {"rewritten", false}, {"local", 5}, {"remote", 3}}));
  EXPECT_EQ(asked["head"], own);
  // The left side is the upstream, so git prints 3 and then 5; swapping the two would swap
  // "remote" and "local" in the answer.
  EXPECT_TRUE(git.ran("-C " + path + " rev-list --left-right --count " + up + "...HEAD")) << git.calls();

  json merged = h.ok(t.pull(h, "merge"));
  EXPECT_EQ(merged["outcome"]["kind"], "merged");
  EXPECT_TRUE(git.mentioned("-C " + path + " fmt-merge-msg")) << git.calls();
  EXPECT_EQ(t.repo.git({"log", "-1", "--format=%s%n%P"}), "Merge remote-tracking branch 'origin/main'\n" + own + " " + up + "\n");

  t.repo.git({"reset", "-q", "--hard", own});
  git.clear();
  json rebased = h.ok(t.pull(h, "rebase"));
  EXPECT_EQ(rebased["outcome"]["kind"], "rebased");
  EXPECT_TRUE(git.ran("-C " + path + " rebase --no-autostash -- " + up)) << git.calls();
  // The five local commits now stand on the upstream's tip.
  EXPECT_EQ(t.repo.git({"rev-parse", "HEAD~5"}).substr(0, 40), up);
  EXPECT_EQ(h.finish(), 0);

  // git's merge message left blank: the merge runs without one.
  t.repo.git({"reset", "-q", "--hard", own});
  // This wrapper answers the message request with a blank line. It reads its input to the end
  // first, so that the sender does not write into a closed pipe.
  RecordingGit blank("case \"$*\" in *fmt-merge-msg*) cat > /dev/null; printf ' \\n'; exit 0;; esac\n");
  HarnessProcess quiet(blank.env());
  EXPECT_EQ(quiet.ok(t.pull(quiet, "merge"))["outcome"]["kind"], "merged");
  EXPECT_TRUE(blank.ran("-C " + path + " merge --no-ff --no-edit --no-autostash -- " + up)) << blank.calls();
  EXPECT_EQ(quiet.finish(), 0);
}

TEST(PullHarness, RewrittenUpstream) {
  IsolatedHome home;
  Tracked t;
  const std::string mine = t.grow_remote({"mine\n"});
  t.repo.git({"merge", "-q", "--ff-only", "origin/main"});
  // The remote forgets "mine": its main now grows from base another way.
  const std::string alt = t.remote_to(import_commits(*t.remote, "refs/heads/alt", t.base, {"alt\n"}));
  const std::string path = t.repo.path().string();
  RecordingGit git;
  HarnessProcess h(git.env());

  write_file(t.repo.path() / "notes.txt", "kept\n");
  // main holds just "mine", which the remote has dropped, so there is no local work to merge or
  // replay. All three modes therefore move it to the new tip.
  for (const char* mode : modes) {
    t.repo.git({"reset", "-q", "--keep", mine});
    git.clear();
    json reset = h.ok(t.pull(h, mode));
    EXPECT_EQ(reset["outcome"]["kind"], "reset") << mode;
    EXPECT_EQ(reset["head"], alt) << mode;
    EXPECT_TRUE(git.ran("-C " + path + " reset -q --keep " + alt)) << git.calls();
  }
  EXPECT_EQ(read_file(t.repo.path() / "notes.txt"), "kept\n");
  t.repo.git({"reset", "-q", "--keep", mine});
  write_file(t.repo.path() / "f.txt", "edited\n");
  // f.txt differs between "mine" and "alt", so git's reset --keep would have to overwrite the edit
  // and refuses.
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "localChanges");
  EXPECT_EQ(read_file(t.repo.path() / "f.txt"), "edited\n");
  t.repo.git({"checkout", "--", "f.txt"});

  // Own commits on the forgotten one.
  const std::string own = t.repo.commit("own", {{"g.txt", "g\n"}});
  // "mine" lies on the local branch too, but it came from the old upstream and is not counted:
  // local is 1 for "own", and remote is 1 for "alt".
  const json choice = {{"kind", "needsChoice"}, {"rewritten", true}, {"local", 1}, {"remote", 1}};
  EXPECT_EQ(h.ok(t.pull(h, "fastForward"))["outcome"], choice);
  EXPECT_EQ(h.ok(t.pull(h, "merge"))["outcome"], choice);
  EXPECT_EQ(t.repo.head(), own);
  git.clear();
  json rebased = h.ok(t.pull(h, "rebase"));
  EXPECT_EQ(rebased["outcome"]["kind"], "rebased");
  // With `mine` as the lower limit just "own" is replayed onto the new tip, and the forgotten
  // commit does not come back.
  EXPECT_TRUE(git.ran("-C " + path + " rebase --no-autostash --onto " + alt + " -- " + mine)) << git.calls();
  EXPECT_EQ(t.repo.git({"rev-parse", "HEAD~1"}).substr(0, 40), alt);

  // Allowed to merge it: both sides changed f.txt, so the merge stops.
  t.repo.git({"reset", "-q", "--hard", own});
  // The last argument allows merging a rewritten upstream; without it the same request above came
  // back as a choice.
  json merging = h.ok(t.pull(h, "merge", false, true));
  EXPECT_EQ(merging["outcome"]["kind"], "stopped");
  EXPECT_TRUE(fs::exists(t.repo.path() / ".git/MERGE_HEAD"));
  t.repo.git({"merge", "--abort"});
  // Rewound to an ancestor of HEAD: merging it changes nothing.
  t.repo.git({"reset", "-q", "--hard", own});
  t.remote_to(t.base);
  EXPECT_EQ(h.ok(t.pull(h, "merge", false, true))["outcome"]["kind"], "upToDate");
  EXPECT_EQ(t.repo.head(), own);
  EXPECT_EQ(h.finish(), 0);
}

TEST(PullHarness, ConflictsHooksAndRefusals) {
  IsolatedHome home;
  Tracked t;
  t.repo.commit("ours", {{"f.txt", "ours\n"}});
  t.grow_remote({"theirs\n"});
  write_file(t.repo.path() / "notes.txt", "mine\n");
  HarnessProcess h;
  json stopped = h.ok(t.pull(h, "merge", true));
  EXPECT_EQ(stopped["outcome"]["kind"], "stopped");
  EXPECT_EQ(stopped["status"]["operation"], "merge");
  // The merge stopped, so the stash is not put back and its id is handed to the caller. The next
  // line reads that id as a string, which would throw on null.
  ASSERT_TRUE(stopped["keptStash"].is_string());
  EXPECT_EQ(t.repo.git({"stash", "list", "--format=%H %s"}), stopped["keptStash"].get<std::string>() + " On main: VORN: pull\n");
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "operationInProgress");
  t.repo.git({"merge", "--abort"});
  t.repo.git({"stash", "pop", "-q"});

  // A refused merge commit without conflicts.
  t.repo.git({"reset", "-q", "--keep", t.base});
  // The local commit now changes a file the remote did not, so the merge is clean and gets as far
  // as the pre-merge-commit hook.
  t.repo.commit("own", {{"g.txt", "g\n"}});
  write_script(t.repo.path() / ".git/hooks/pre-merge-commit", "echo 'not today' >&2\nexit 1\n");
  json refused = h.err(t.pull(h, "merge"));
  EXPECT_EQ(refused["kind"], "hookFailed");
  EXPECT_EQ(refused["detail"], "not today");
  // The refused merge leaves no operation open, unlike the conflict above.
  EXPECT_FALSE(fs::exists(t.repo.path() / ".git/MERGE_HEAD"));

  t.repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "headDetached");
  t.repo.git({"checkout", "-q", "-b", "loose"});
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "noUpstream");
  t.repo.git({"checkout", "-q", "--orphan", "unborn"});
  t.repo.git({"config", "branch.unborn.remote", "origin"});
  t.repo.git({"config", "branch.unborn.merge", "refs/heads/main"});
  // The upstream is configured, but the branch has no commit yet, and that is answered like a
  // missing upstream.
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "noUpstream");
  t.repo.git({"checkout", "-q", "-f", "main"});
  t.remote->git({"branch", "-m", "main", "renamed"});
  t.repo.git({"fetch", "-q", "--prune", "origin"});
  // Pruning removed origin/main while main's configuration still names it. That is a different
  // answer from a branch that never had an upstream.
  EXPECT_EQ(h.err(t.pull(h, "merge"))["kind"], "upstreamGone");
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace sync_harness
}  // namespace vorn::test
