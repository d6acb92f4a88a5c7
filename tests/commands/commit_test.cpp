// The commit commands through vorn-harness on real repositories with real hooks: hook
// events streamed in order, refusals, one commit per repository, and cancelling.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commit_op.hpp"
#include "support/deep_tree.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

// Writes into .git/hooks of the repository itself, so it fits a plain repository whose hooks
// folder has not been configured elsewhere.
void commit_hook(const GitRepo& repo, const std::string& name, const std::string& body) {
  write_script(repo.path() / ".git" / "hooks" / name, body);
}

void stage_change(GitRepo& repo, const std::string& content) {
  write_file(repo.path() / "a.txt", content);
  repo.git({"add", "a.txt"});
}

// The channel number travels inside the onHook string, for example "__CHANNEL__:3" for 3, and the
// test later reads that call's hook events with the same number. Separate numbers keep the events
// of several commits apart.
json commit_args(const GitRepo& repo, const std::string& message, int channel, bool skip = false, bool amend = false) {
  return {{"path", repo.path().string()},
          {"req", {{"message", message}, {"amend", amend}, {"skipHooks", skip}}},
          {"onHook", "__CHANNEL__:" + std::to_string(channel)}};
}

TEST(CommitHarness, FailingPreCommitStreamsItsEventsAndAnswersItsOutput) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "1\n"}});
  // One line goes to each output stream, and the second carries colour codes. The error detail and
  // the streamed text are both expected without the codes; the detail also loses its final
  // newline, while the streamed text keeps it.
  commit_hook(repo, "pre-commit", "echo 'checking files'\necho 'lint: \033[31mtrailing space\033[0m in a.txt' >&2\nexit 1\n");
  // Git runs this hook after the commit exists, so its exit code cannot undo anything. It stays
  // silent in the first call, where pre-commit stops the commit, hence just three expected events.
  commit_hook(repo, "post-commit", "echo 'post says no' >&2\nexit 5\n");
  stage_change(repo, "2\n");
  const std::string before = repo.head();

  HarnessProcess h;
  json refused = h.err(h.call("commit", commit_args(repo, "change", 3)));
  EXPECT_EQ(refused["kind"], "hookFailed");
  EXPECT_EQ(refused["detail"], "checking files\nlint: trailing space in a.txt");
  EXPECT_EQ(repo.head(), before);

  // git merges the hook's standard output into its error output, so both lines stream.
  const std::vector<json> expected = {
      {{"kind", "started"}, {"hook", "pre-commit"}},
      {{"kind", "output"}, {"hook", "pre-commit"}, {"text", "checking files\nlint: trailing space in a.txt\n"}},
      {{"kind", "finished"}, {"hook", "pre-commit"}, {"code", 1}},
  };
  std::vector<json> events = h.payloads(3);
  // Output may come in more than one piece; join neighbouring pieces before comparing.
  std::vector<json> joined;
  for (const auto& e : events) {
    // Only neighbouring output events are merged, so a started or finished event in the wrong
    // place still breaks the comparison.
    if (!joined.empty() && e["kind"] == "output" && joined.back()["kind"] == "output") joined.back()["text"] = joined.back()["text"].get<std::string>() + e["text"].get<std::string>();
    else joined.push_back(e);
  }
  EXPECT_EQ(joined, expected);

  // Skipping hooks commits through the empty hooks folder; a failing post-commit is no failure.
  json skipped = h.ok(h.call("commit", commit_args(repo, "skipped", 4, true)));
  EXPECT_EQ(skipped["sha"], repo.head());
  EXPECT_TRUE(h.payloads(4).empty());
  // With the failing hook gone, the next commit gets as far as post-commit, whose exit code 5 is
  // reported as an event while the call itself succeeds.
  fs::remove(repo.path() / ".git" / "hooks" / "pre-commit");
  stage_change(repo, "3\n");
  json committed = h.ok(h.call("commit", commit_args(repo, "with post-commit", 5)));
  EXPECT_EQ(committed["sha"], repo.head());
  EXPECT_EQ(h.payloads(5).back(), (json{{"kind", "finished"}, {"hook", "post-commit"}, {"code", 5}}));
  EXPECT_EQ(h.finish(), 0);
}

TEST(CommitHarness, RefusalsComeBeforeGitRuns) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "1\n"}});
  TempDir plain;
  HarnessProcess h;
  struct Case {
    json args;
    const char* kind;
  };
  // Takes any path text, which commit_args cannot do because it needs a real repository. That
  // makes a relative path or a plain folder possible.
  const auto at = [](const std::string& path, const json& req) {
    return json{{"path", path}, {"req", req}, {"onHook", "__CHANNEL__:1"}};
  };
  const json unknown_profile = {{"message", "m"}, {"amend", false}, {"skipHooks", false}, {"profile", "/no/such/profile"}};
  const Case cases[] = {
      {commit_args(repo, "\nsummary below", 1), "emptySummary"},
      // The message and the profile are checked before the path.
      {at("relative", {{"message", "\nsummary below"}, {"amend", false}, {"skipHooks", false}}), "emptySummary"},
      {at(plain.path().string(), {{"message", " "}, {"amend", true}, {"skipHooks", false}}), "emptySummary"},
      {at("relative", unknown_profile), "profileFileMissing"},
      {at(plain.path().string(), unknown_profile), "profileFileMissing"},
      {at(plain.path().string(), {{"message", "m"}, {"amend", false}, {"skipHooks", false}}), "notARepo"},
      {commit_args(repo, std::string("a\0b", 3), 1), "nulInMessage"},
      {commit_args(repo, "nothing staged", 1), "nothingToCommit"},
      {{{"path", "relative"}, {"req", {{"message", "m"}, {"amend", false}, {"skipHooks", false}}}, {"onHook", "__CHANNEL__:1"}}, "notARepo"},
      {{{"path", repo.path().string()}, {"req", {{"message", "m"}, {"amend", false}, {"skipHooks", false}, {"profile", "/no/such/profile"}}}, {"onHook", "__CHANNEL__:1"}}, "profileFileMissing"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.err(h.call("commit", c.args))["kind"], c.kind) << c.args.dump();
  // Amending with nothing staged changes the message alone.
  json amended = h.ok(h.call("commit", commit_args(repo, "reworded", 2, false, true)));
  EXPECT_EQ(amended["sha"], repo.head());
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "reworded\n");
  json info = h.ok(h.call("amend_info", {{"path", repo.path().string()}}));
  EXPECT_EQ(info, (json{{"message", "reworded"}, {"pushed", false}}));
  // With no commit running, cancelling answers false instead of failing. A path that is not a
  // repository is still an error.
  EXPECT_EQ(h.ok(h.call("cancel_commit", {{"path", repo.path().string()}})), false);
  EXPECT_EQ(h.err(h.call("cancel_commit", {{"path", "relative"}}))["kind"], "notARepo");

  // A merge in progress may be concluded with nothing newly staged.
  repo.branch("other");
  repo.checkout("other");
  repo.commit("on other", {{"b.txt", "b\n"}});
  repo.checkout("main");
  // The ours strategy keeps main's tree, so the index equals HEAD and only the recorded merge
  // makes a commit possible. It also rules out a fast-forward, which main would otherwise get,
  // having no commits that other lacks.
  repo.git({"merge", "--no-commit", "-s", "ours", "other"});
  json merged = h.ok(h.call("commit", commit_args(repo, "merge other", 2)));
  EXPECT_EQ(merged["sha"], repo.head());
  // The line holds the commit and its parents as 40-digit ids, each followed by a space or the
  // newline. Three of them make 3 * 41 = 123 characters, which proves two parents.
  EXPECT_EQ(repo.git({"rev-list", "--parents", "-1", "HEAD"}).size(), 3 * 41u);
  EXPECT_EQ(h.finish(), 0);
}

// HEAD's tree 100,000 folders deep, as a crafted fetch or a copied folder may bring:
// the commit's check of what is staged answers (nothing staged, or a commit, or git's
// error where git gives up), and the program goes on answering.
TEST(CommitHarness, ADeepTreeNeverEndsTheProgram) {
  IsolatedHome home;
  constexpr std::size_t depth = 100'000;
  struct Case {
    const char* name;
    const char* staged;  // a file staged beside the deep folder, or none
    // More than one kind is allowed because git itself may give up at this depth; what counts is
    // that some answer arrives.
    std::vector<std::string> answers;  // the kinds or "ok" the commit may answer
  };
  const Case cases[] = {
      {"nothing staged", nullptr, {"nothingToCommit"}},
      {"a file staged", "zz", {"ok", "git", "nothingToCommit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.commit("first", {{"top", "1\n"}});
    const std::string blob = repo.git({"rev-parse", "HEAD:top"}).substr(0, 40);
    const std::string root = write_nested_trees(repo, depth, "d", {{"top", blob}});
    const std::string deep = repo.git({"commit-tree", root, "-p", "HEAD", "-m", "deep"}).substr(0, 40);
    // Moves the branch without touching the index or the work tree, so the 100,000 folders exist
    // as git objects only and are never written to disk.
    repo.git({"update-ref", "HEAD", deep});
    if (c.staged) {
      write_file(repo.path() / c.staged, "new\n");
      repo.git({"add", c.staged});
    }
    HarnessProcess h;
    // The second round asks the same process again, so damage that shows only after the first
    // answer is caught. If the first round committed the staged file, nothingToCommit is a proper
    // answer now.
    for (int round = 0; round < 2; ++round) {
      const json answer = h.answer(h.call("commit", commit_args(repo, "change", 1)));
      // A null answer means the harness sent none, so its exit code is printed to help tell how it
      // ended.
      ASSERT_FALSE(answer.is_null()) << "no answer: " << h.finish();
      const std::string got = answer.contains("ok") ? "ok" : answer["err"]["kind"].get<std::string>();
      EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), got), c.answers.end()) << answer.dump();
    }
    EXPECT_FALSE(h.ok(h.call("app_info")).is_null());
    EXPECT_EQ(h.finish(), 0);
  }
}

TEST(CommitHarness, SecondCommitIsBusyAndCancelStopsTheHook) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "1\n"}});
  // Kept beside the repository, not inside it, so the file does not appear as an untracked change.
  const fs::path pid_file = repo.path().parent_path() / "hook.pid";
  // The process id is written before the line of output, so once the output event arrives the file
  // is already there. The long sleep keeps the commit running while the calls below are made.
  commit_hook(repo, "pre-commit", "echo $$ > '" + pid_file.string() + "'\necho waiting >&2\nsleep 60\n");
  stage_change(repo, "2\n");
  const std::string before = repo.head();

  HarnessProcess h;
  // A failed ASSERT leaves the test early, and this then ends the sleeping hook in place of the
  // cancel below.
  KillAtEnd cleanup;
  // Only sends the request and keeps its id. The answer is collected after the cancel, while other
  // calls are made in between.
  int first = h.call("commit", commit_args(repo, "slow", 6));
  ASSERT_TRUE(h.read_until([](const json& m) { return m.contains("channel") && m["channel"] == 6 && m.contains("payload") && m["payload"]["kind"] == "output"; }));
  auto pids = wait_for_pids(pid_file, 1);
  ASSERT_EQ(pids.size(), 1u);
  cleanup.add(pids);

  EXPECT_EQ(h.err(h.call("commit", commit_args(repo, "second", 7)))["kind"], "repoBusy");
  // The trailing slash is deliberate: this spelling has to reach the commit that was started
  // without it.
  EXPECT_EQ(h.ok(h.call("cancel_commit", {{"path", repo.path().string() + "/"}})), true);
  EXPECT_EQ(h.err(first)["kind"], "cancelled");
  EXPECT_TRUE(wait_gone(pids[0]));
  // Git takes this lock while it prepares a commit, and one left behind would make later commands
  // that write the index fail.
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));
  EXPECT_EQ(repo.head(), before);
  // The same call answered true a moment ago; false now shows that the ended commit is no longer
  // registered.
  EXPECT_EQ(h.ok(h.call("cancel_commit", {{"path", repo.path().string()}})), false);
  EXPECT_EQ(h.finish(), 0);
}

TEST(CommitHarness, HooksListingAndSigningKeyCheck) {
  IsolatedHome home;
  GitRepo repo;
  // The listing is expected to show "make test", so the comment line ahead of it is passed over
  // when the hook's command is picked.
  commit_hook(repo, "pre-push", "# guard\nmake test\n");
  HarnessProcess h;
  json listed = h.ok(h.call("list_hooks", {{"path", repo.path().string()}}));
  EXPECT_EQ(listed, json::parse(R"({"source":"hooksDir","dir":".git/hooks","hooks":[{"name":"pre-push","command":"make test"}]})"));
  auto signing = [](const char* format, const std::string& key) {
    return json{{"signing", {{"format", format}, {"key", key}, {"signCommits", false}}}};
  };
  // A key given inline after key:: needs no file, and the spaces around it are tolerated. A
  // newline in the key, as two checks below, is refused.
  EXPECT_EQ(h.ok(h.call("check_signing_key", signing("ssh", " key::ssh-ed25519 AAAA "))), "found");
  // The home folder is an isolated one without this file. A missing key is a normal answer here,
  // not an error.
  EXPECT_EQ(h.ok(h.call("check_signing_key", signing("ssh", "~/.ssh/none"))), "missing");
  EXPECT_EQ(h.err(h.call("check_signing_key", signing("ssh", "key\n")))["kind"], "signingKeyInvalid");
  // Format names are case-sensitive: "SSH" is not taken for "ssh". The raw answer is read because
  // the check only asks that it holds no success.
  json rejected = h.answer(h.call("check_signing_key", signing("SSH", "k")));
  EXPECT_FALSE(rejected.contains("ok")) << rejected.dump();
  EXPECT_EQ(h.finish(), 0);
}

TEST(CommitOp, KeysAndRefusals) {
  TempDir dir;
  git::NetOps net;
  auto relative = commands::begin_commit_op(net, "some/folder");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "not a git repository: some/folder");
  auto missing = commands::begin_commit_op(net, (dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not a git repository: " + (dir / "missing").string());

  // The returned operation holds the folder until end is called, so it must outlive the next
  // attempt. The folder is a plain one: starting an operation does not require a git repository in
  // it.
  auto held = commands::begin_commit_op(net, dir.path().string());
  ASSERT_TRUE(held);
  // Spelled differently but naming the same folder, so this must collide with the operation still
  // held.
  auto again = commands::begin_commit_op(net, dir.path().string() + "/./");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::repoBusy));
  auto fetch = net.begin(git::OpKey::repo(dir.path()));
  EXPECT_TRUE(fetch);  // a network run of the same repository does not collide
  // Ending the operation frees the folder at once, even though the held object itself still
  // exists.
  held->end();
  EXPECT_TRUE(commands::begin_commit_op(net, dir.path().string()));
  // After this, new operations are refused as cancelled, although no commit holds the folder any
  // more.
  net.cancel_all();
  auto quitting = commands::begin_commit_op(net, dir.path().string());
  ASSERT_FALSE(quitting);
  EXPECT_TRUE(quitting.error().is(ErrorKind::cancelled));
}

// A login PATH with empty and relative entries: programs named like git's helpers at the
// top of a repository never run, whichever git command looks them up.
TEST(CommitHarness, ProgramsInTheRepositoryNeverRunThroughTheLoginPath) {
  IsolatedHome home;
  TempDir dir;
  GitRepo repo;
  const fs::path ran = dir / "ran";
  // The two names at the top match the empty and "." entries of the PATH set below, and the two in
  // bin match its "bin" entry. Each script appends its own name to a file outside the repository,
  // so a single run leaves a trace.
  for (const char* name : {"ssh", "gpg", "bin/ssh", "bin/gpg"})
    write_script(repo.path() / name, "echo " + std::string(name) + " >> '" + ran.string() + "'\nexit 1\n");
  repo.git({"config", "commit.gpgsign", "true"});
  repo.git({"config", "user.signingkey", "someone@example.invalid"});
  repo.git({"remote", "add", "origin", "ssh://git@example.invalid/r.git"});
  // Stands in for the user's login shell: it sets the PATH under test, then runs its third
  // argument as the command. The leading colon is an empty entry, which means the current folder,
  // just as "." does.
  write_script(dir / "shell", "PATH=':.:bin:/usr/bin:/bin'\nexport PATH\nexec /bin/sh -c \"$3\"\n");
  stage_change(repo, "signed\n");
  HarnessProcess h({{"SHELL", (dir / "shell").string()}});
  const std::string path = repo.path().string();
  (void)h.answer(h.call("test_remote_url", {{"path", path}, {"url", "ssh://git@example.invalid/r.git"}}));
  (void)h.answer(h.call("fetch", {{"path", path}, {"remote", "origin"}, {"background", false}}));
  (void)h.answer(h.call("commit", commit_args(repo, "signed", 3)));
  EXPECT_EQ(h.finish(), 0);
  // The three answers above are ignored because those calls may well fail here. Only the trace
  // file counts, and its text names the program that ran.
  EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
}

}  // namespace
}  // namespace vorn::test
