// Adding, editing and removing remotes through vorn-harness: git's words through a
// recording git, faults injected by a wrapper, a slow peer holding a linked work
// tree's fetch, and the library entry's clone URL with its event.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace remote_config_harness {

using nlohmann::json;

// A null push URL leaves the remote without one, which is not the same as an empty string: the
// refusal table below has "" answered with invalidUrl.
json add_args(const GitRepo& repo, const std::string& name, const std::string& url, const json& push = nullptr) {
  return {{"path", repo.path().string()}, {"req", {{"name", name}, {"url", url}, {"pushUrl", push}}}};
}

// Null for new_name or url leaves that part as it is. The push URL needs three states, so it is an
// object whose kind is keep, clear or set, and set also carries a url.
json edit_args(const GitRepo& repo, const std::string& name, const json& new_name, const json& url,
               const json& push = {{"kind", "keep"}}) {
  return {{"path", repo.path().string()},
          {"req", {{"name", name}, {"newName", new_name}, {"url", url}, {"pushUrl", push}}}};
}

// The name sits beside the path here, while adding and editing wrap their fields in "req".
json remove_args(const GitRepo& repo, const std::string& name) {
  return {{"path", repo.path().string()}, {"name", name}};
}

// --get-all prints one value per line, so a key set twice gives two lines in config order. A
// missing key makes git fail with no output; try_git tolerates that and the result is an empty
// string.
std::string config(const GitRepo& repo, const std::string& key) {
  return repo.try_git({"config", "--get-all", key}).out;
}

// The clone URL the library keeps for the repository.
json clone_url(HarnessProcess& h) {
  // Looks at the first library entry, enough for tests that add one repository. The text "no
  // entry" keeps an empty library apart from an entry whose clone URL is null.
  json library = h.ok(h.call("load_library", json::object()));
  return library["entries"].empty() ? json("no entry") : library["entries"][0]["cloneUrl"];
}

// Runs the bad requests while a commit holds the repository, which shows that names and URLs are
// judged before the lock is asked for. The same requests are then tried against a paused rebase,
// and at last good ones go through.
TEST(AddRemoteHarness, NamesAndUrlsAreCheckedFirst) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  // A commit whose hook waits holds the repository's lock.
  TempDir gate;
  // The hook writes its process id to "held" and then polls until "go" exists, so the test decides
  // how long the commit lasts.
  write_script(repo.path() / ".git/hooks/pre-commit",
               "echo $$ >> '" + (gate / "held").string() + "'\nwhile [ ! -e '" + (gate / "go").string() +
                   "' ]; do sleep 0.05; done\n");
  // The staged file gives the held commit something to record, so it can succeed once it is
  // released.
  write_file(repo.path() / "a.txt", "a\n");
  repo.git({"add", "a.txt"});

  RecordingGit git;
  HarnessProcess h(git.env());
  // skipHooks must be false, or the commit would run past the hook and hold nothing.
  const int committing = h.call("commit", {{"path", repo.path().string()},
                                           {"req", {{"message", "held"}, {"amend", false}, {"skipHooks", false}}},
                                           {"onHook", "__CHANNEL__:1"}});
  // Once the hook has written its id the commit is under way. Without this wait the refusals could
  // be answered before the lock is taken and prove nothing about the order.
  ASSERT_EQ(wait_for_pids(gate / "held", 1, std::chrono::seconds(30)).size(), 1u);
  struct Case {
    std::string name, url;
    json push;
    const char* kind;
  };
  // A host that starts with a dash would reach ssh looking like an option, and ext:: makes git run
  // a command. The last two rows show that a blank or empty push URL is refused even though the
  // fetch URL is good.
  const Case cases[] = {
      {"-x", "/srv/x.git", nullptr, "invalidRemoteName"},
      {"a..b", "/srv/x.git", nullptr, "invalidRemoteName"},
      {"x.lock", "/srv/x.git", nullptr, "invalidRemoteName"},
      {"a/", "/srv/x.git", nullptr, "invalidRemoteName"},
      {"bell\x07", "/srv/x.git", nullptr, "invalidRemoteName"},
      {"up", "ftp://host/x.git", nullptr, "invalidUrl"},
      {"up", "C:x", nullptr, "invalidUrl"},
      {"up", "x.git", nullptr, "invalidUrl"},
      {"up", "ext::sh -c x", nullptr, "invalidUrl"},
      {"up", "ssh://-x/y.git", nullptr, "invalidUrl"},
      {"up", "/srv/x.git", "  ", "invalidUrl"},
      {"up", "/srv/x.git", "", "invalidUrl"},
  };
  // Each answer must arrive while the hook still waits, as "go" is written after the loop.
  for (const Case& c : cases) EXPECT_EQ(h.err(h.call("add_remote", add_args(repo, c.name, c.url, c.push)))["kind"], c.kind) << c.name << " " << c.url;
  write_file(gate / "go", "");
  h.ok(committing);

  // A paused rebase refuses a good request and still answers a bad one.
  fs::create_directories(repo.path() / ".git/rebase-merge");
  // The name is checked before the repository's state, so the bad name is reported and not the
  // rebase.
  EXPECT_EQ(h.err(h.call("add_remote", add_args(repo, "-x", "/srv/x.git")))["kind"], "invalidRemoteName");
  EXPECT_EQ(h.err(h.call("add_remote", add_args(repo, "up", "/srv/x.git")))["kind"], "operationInProgress");
  fs::remove_all(repo.path() / ".git/rebase-merge");
  // The spaces around the word pick out the git subcommand. None of the refused requests got as
  // far as running it.
  EXPECT_FALSE(git.mentioned(" remote ")) << git.calls();

  // The names come from the URL lengths, 21, 10 and 9, giving r21, r10 and r9. A new URL here
  // needs a different length, or its name would already exist. The upper case scheme shows that
  // case does not matter there.
  for (const char* url : {"git@example.com:x.git", "/srv/x.git", "FILE:///x"}) {
    const std::string name = std::string("r") + std::to_string(std::strlen(url));
    EXPECT_TRUE(h.ok(h.call("add_remote", add_args(repo, name, url))).is_object()) << url;
    EXPECT_EQ(config(repo, "remote." + name + ".url"), std::string(url) + "\n");
  }
  EXPECT_EQ(h.finish(), 0);
}

// Adding with a push URL takes two git commands, so the second can fail after the first has
// changed the config. This covers the good path, a duplicate name and the undoing of a half-made
// remote.
TEST(AddRemoteHarness, AddsTrimmedAndUndoesAFailedPushUrl) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  const std::string path = repo.path().string();
  // Runs ahead of the real git and fails the push URL step for the remote "bad" alone. The
  // arguments are -C, the path, remote, set-url, --push, --, bad and the URL, so $8 is the URL and
  // the error text repeats it.
  RecordingGit git("case \"$*\" in *'set-url --push -- bad '*) echo \"fatal: no good: $8\" >&2; exit 128;; esac\n");
  HarnessProcess h(git.env());
  h.ok(h.call("add_to_library", {{"paths", {path}}}));

  json added = h.ok(h.call("add_remote", add_args(repo, "origin", "  https://example.com/o.git \n", " /srv/p.git ")));
  EXPECT_EQ(added["keptStash"], nullptr);
  EXPECT_EQ(added["head"], repo.head());
  // The URLs reach git without their surrounding blanks and newline, and -- ends the options
  // before the name.
  EXPECT_TRUE(git.ran("-C " + path + " remote add -- origin https://example.com/o.git")) << git.calls();
  EXPECT_TRUE(git.ran("-C " + path + " remote set-url --push -- origin /srv/p.git")) << git.calls();
  EXPECT_EQ(clone_url(h), "https://example.com/o.git");
  EXPECT_FALSE(h.events("library-changed").empty());

  // Forgets the calls so far, so that the empty list below speaks for the refused duplicate alone.
  git.clear();
  EXPECT_EQ(h.err(h.call("add_remote", add_args(repo, "origin", "/srv/x.git")))["kind"], "remoteExists");
  EXPECT_EQ(git.repo_calls(), "");

  json failed = h.err(h.call("add_remote", add_args(repo, "bad", "/srv/b.git", "/srv/secret.git")));
  EXPECT_EQ(failed["kind"], "git");
  // The wrapper printed /srv/secret.git, but the message holds <url> in its place: URLs are masked
  // before git's words reach the caller.
  EXPECT_NE(failed["message"].get<std::string>().find("fatal: no good: <url>"), std::string::npos) << failed.dump();
  // "remote add" had already succeeded for "bad", so the failed second step is undone by removing
  // the remote again, and the listing below shows origin alone.
  EXPECT_TRUE(git.ran("-C " + path + " remote remove -- bad")) << git.calls();
  EXPECT_EQ(repo.git({"remote"}), "origin\n");
  EXPECT_EQ(h.finish(), 0);
}

// An edit with both a URL and a new name sets the URL first and renames last. The wrapper refuses
// the rename of origin, so the test can see what stays after the first step.
TEST(EditRemoteHarness, StepsInOrderAndTheirRefusals) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  repo.git({"remote", "add", "origin", "/srv/old.git"});
  // This remote ends up with two URLs and two push URLs, which an edit giving a single value
  // cannot replace without losing one.
  repo.git({"remote", "add", "twice", "/srv/t1.git"});
  repo.git({"config", "--add", "remote.twice.url", "/srv/t2.git"});
  repo.git({"config", "--add", "remote.twice.pushurl", "/srv/p1.git"});
  repo.git({"config", "--add", "remote.twice.pushurl", "/srv/p2.git"});
  const std::string path = repo.path().string();
  RecordingGit git("case \"$*\" in *'remote rename -- origin '*) echo 'fatal: rename refused' >&2; exit 3;; esac\n");
  HarnessProcess h(git.env());
  h.ok(h.call("add_to_library", {{"paths", {path}}}));
  EXPECT_EQ(clone_url(h), "/srv/old.git");
  const std::size_t events = h.events("library-changed").size();

  // The rename fails after the URL is written. The new URL is not rolled back, and the library
  // follows it although the command answers with an error.
  json failed = h.err(h.call("edit_remote", edit_args(repo, "origin", "upstream", "/srv/new.git")));
  EXPECT_EQ(failed["kind"], "git");
  EXPECT_NE(failed["message"].get<std::string>().find("rename refused"), std::string::npos);
  EXPECT_EQ(config(repo, "remote.origin.url"), "/srv/new.git\n");
  EXPECT_EQ(clone_url(h), "/srv/new.git");
  EXPECT_GT(h.events("library-changed").size(), events);

  git.clear();
  // Several URLs block an edit only when it touches that kind of URL: the first row sets the fetch
  // URL, the next two change the push URL. Remote names are compared with case, so "Origin" is
  // unknown.
  const struct {
    json args;
    const char* kind;
  } refusals[] = {
      {edit_args(repo, "twice", nullptr, "/srv/x.git"), "severalUrls"},
      {edit_args(repo, "twice", nullptr, nullptr, {{"kind", "clear"}}), "severalPushUrls"},
      {edit_args(repo, "twice", nullptr, nullptr, {{"kind", "set"}, {"url", "/srv/p.git"}}), "severalPushUrls"},
      {edit_args(repo, "origin", "twice", nullptr), "remoteExists"},
      {edit_args(repo, "origin", "-x", nullptr), "invalidRemoteName"},
      {edit_args(repo, "origin", nullptr, "ftp://x/y"), "invalidUrl"},
      {edit_args(repo, "Origin", nullptr, "/srv/x.git"), "unknownRemote"},
  };
  for (const auto& r : refusals) EXPECT_EQ(h.err(h.call("edit_remote", r.args))["kind"], r.kind) << r.args.dump();
  EXPECT_EQ(git.repo_calls(), "");

  // Keep, with several push URLs, still renames.
  h.ok(h.call("edit_remote", edit_args(repo, "twice", "pair", nullptr)));
  // Both push URLs move to the new name in their old order.
  EXPECT_EQ(config(repo, "remote.pair.pushurl"), "/srv/p1.git\n/srv/p2.git\n");
  // Clearing a remote without push URLs, and setting one.
  h.ok(h.call("edit_remote", edit_args(repo, "origin", nullptr, nullptr, {{"kind", "clear"}})));
  // Giving the current name as the new one must not run a rename: the wrapper would refuse it and
  // this call would fail.
  h.ok(h.call("edit_remote", edit_args(repo, "origin", "origin", nullptr, {{"kind", "set"}, {"url", " /srv/p.git "}})));
  EXPECT_EQ(config(repo, "remote.origin.pushurl"), "/srv/p.git\n");
  h.ok(h.call("edit_remote", edit_args(repo, "origin", nullptr, nullptr, {{"kind", "clear"}})));
  EXPECT_EQ(config(repo, "remote.origin.pushurl"), "");

  // Nothing to change: no git, and the entry is still refreshed.
  repo.git({"config", "remote.origin.url", "/srv/elsewhere.git"});
  git.clear();
  h.ok(h.call("edit_remote", edit_args(repo, "origin", "origin", nullptr)));
  EXPECT_EQ(git.repo_calls().find(" remote "), std::string::npos) << git.calls();
  // The URL was changed with plain git, so the library could learn of it only through this
  // otherwise empty edit.
  EXPECT_EQ(clone_url(h), "/srv/elsewhere.git");
  EXPECT_EQ(h.finish(), 0);
}

// A fetch in a linked work tree must hold back removing and renaming remotes from the main one, as
// both share one config and one set of refs. Once it ends, the removals show which remote supplies
// the clone URL.
TEST(RemoveRemoteHarness, BusyLinkedWorkTreeAndTheCloneUrl) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  GitRepo& origin = repo.add_bare_remote();
  // backup points to the same bare repository as origin, so the slow peer can be set for one name
  // while origin stays quick.
  repo.git({"remote", "add", "backup", origin.path().string()});
  // A remote with a fetch refspec and no URL still counts: git lists it, and it can be removed
  // below.
  repo.git({"config", "remote.fetchonly.fetch", "+refs/heads/*:refs/remotes/fetchonly/*"});
  TempDir trees;
  repo.git({"worktree", "add", "-q", (trees / "linked").string(), "-b", "linked"});
  TempDir peer;
  // exec replaces the waiting shell with git-upload-pack, so after the release the fetch talks to
  // a real peer and can succeed.
  const fs::path script = write_script(peer / "peer", "echo $$ >> '" + (peer / "pids").string() + "'\nwhile [ ! -e '" +
                                                          (peer / "go").string() +
                                                          "' ]; do sleep 0.05; done\nexec git-upload-pack \"$@\"\n");
  repo.git({"config", "remote.backup.uploadpack", script.string()});
  const std::string path = repo.path().string();

  HarnessProcess h;
  h.ok(h.call("add_to_library", {{"paths", {path}}}));
  const int fetching = h.call("fetch", {{"path", (trees / "linked").string()}, {"remote", "backup"}, {"background", true}});
  ASSERT_EQ(wait_for_pids(peer / "pids", 1, std::chrono::seconds(30)).size(), 1u);
  // The fetch uses backup and another path, yet removing origin is refused: the claim covers the
  // whole repository and not one remote.
  EXPECT_EQ(h.err(h.call("remove_remote", remove_args(repo, "origin")))["kind"], "repoBusy");
  // A rename is held back the same way; a rename to the same name is no rename.
  EXPECT_EQ(h.err(h.call("edit_remote", edit_args(repo, "origin", "first", nullptr)))["kind"], "repoBusy");
  h.ok(h.call("edit_remote", edit_args(repo, "origin", "origin", nullptr, {{"kind", "clear"}})));
  EXPECT_EQ(repo.git({"remote"}), "backup\nfetchonly\norigin\n");
  write_file(peer / "go", "");
  h.ok(fetching);
  // The claim was given back: fetching works again.
  h.ok(h.call("fetch", {{"path", path}, {"remote", "origin"}, {"background", true}}));

  EXPECT_EQ(h.err(h.call("remove_remote", remove_args(repo, "Origin")))["kind"], "unknownRemote");
  // With origin and backup both present, the clone URL is origin's.
  EXPECT_EQ(clone_url(h), origin.path().string());
  h.ok(h.call("remove_remote", remove_args(repo, "fetchonly")));
  // Until now both remotes had the same URL. A different one makes it visible that the clone URL
  // switches to backup when origin goes.
  repo.git({"config", "remote.backup.url", "/srv/Backup.git"});
  h.ok(h.call("remove_remote", remove_args(repo, "origin")));
  EXPECT_EQ(clone_url(h), "/srv/Backup.git");
  const std::size_t events = h.events("library-changed").size();
  h.ok(h.call("remove_remote", remove_args(repo, "backup")));
  // With no remote left the entry stays in the library and its clone URL becomes null.
  EXPECT_EQ(clone_url(h), nullptr);
  EXPECT_GT(h.events("library-changed").size(), events);
  EXPECT_EQ(h.err(h.call("remove_remote", remove_args(repo, "backup")))["kind"], "unknownRemote");
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace remote_config_harness
}  // namespace vorn::test
