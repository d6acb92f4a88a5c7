/*
 * Checks commits made through write_commit on real repositories with real hooks: how a failure is
 * classified, what git is asked to do, which hook events arrive, whether anything is staged and
 * what an amend starts from. The write tests stage a change, register the operation through a
 * Writer, call write_commit and compare its error, events and HEAD. Where it matters whether git
 * was asked, a recording wrapper goes on PATH after the repository is prepared, so its record
 * holds no fixture calls. The last test drives a traced git run directly, without write_commit.
 */
#include "git/commit/write_commit.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/sha1dc.hpp"
#include "git/hooks/tracer.hpp"
#include "git/run/net_run.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace {

using namespace vorn::git::write_commit;
using vorn::CommandError;
using vorn::ErrorCode;
using vorn::ErrorKind;
using vorn::git::NetOps;
using vorn::git::OpKey;
using vorn::test::GitRepo;
using vorn::test::IsolatedHome;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

// git skips a hook that is not executable, so without the added permission the tests would run no
// hook at all. The body needs no interpreter line of its own.
void hook(const GitRepo& repo, const std::string& name, const std::string& body) {
  const fs::path file = repo.path() / ".git" / "hooks" / name;
  write_file(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

// One commit, a hook, and a change staged on top.
void staged_change_with_hook(GitRepo& repo, const std::string& name, const std::string& body) {
  repo.commit("first", {{"a", "1"}});
  // Placed after the first commit, which would otherwise run the hook and could be refused by it.
  hook(repo, name, body);
  write_file(repo.path() / "a", "2");
  repo.git({"add", "a"});
}

// A failure counts as the hook's only when hooks ran and a real hook file exists; the same "hook
// said no" with either missing is a plain git failure. git's own texts win over that: an empty
// message stays "git" even with a hook in place, and the two nothing-to-commit texts get a kind of
// their own.
TEST(CommitFailure, Classification) {
  IsolatedHome home;
  GitRepo with_hook, plain, folder_hook;
  hook(with_hook, "commit-msg", "exit 1\n");
  // A folder has execute bits too, so a check of the mode alone would take it for a hook.
  fs::create_directories(folder_hook.path() / ".git" / "hooks" / "pre-commit");
  struct Case {
    const GitRepo* repo;
    vorn::git::cli::GitOutput output;
    bool hooks_ran;
    const char* kind;
  };
  const Case cases[] = {
      {&plain, {128, "", "fatal: bad"}, true, "git"},
      {&plain, {1, "On branch main\nnothing to commit, working tree clean\n", ""}, true, "nothingToCommit"},
      {&plain, {1, "no changes added to commit (use \"git add\")", ""}, true, "nothingToCommit"},
      {&with_hook, {1, "", "Aborting commit due to empty commit message."}, true, "git"},
      {&with_hook, {1, "", "hook said no"}, false, "git"},
      {&with_hook, {1, "out", "hook said no"}, true, "hookFailed"},
      {&folder_hook, {1, "", "hook said no"}, true, "git"},
      {&plain, {1, "", "hook said no"}, true, "git"},
  };
  for (const auto& c : cases) {
    CommandError error = classify_commit_failure(c.repo->path(), c.output, c.hooks_ran);
    EXPECT_EQ(error.kind().name(), c.kind) << c.output.out << c.output.err;
    if (error.is(ErrorKind::hookFailed)) {
      // Both streams are carried, standard output first, joined by one newline.
      EXPECT_EQ(error.text(), "out\nhook said no");
    }
  }
}

TEST(CommitFailure, DetailIsTrimmedCleanedAndCut) {
  // White space on both sides counts as no output, so no stray newline from the join remains.
  EXPECT_EQ(hook_failure_output(" \n\t", "\r\n "), "");
  EXPECT_EQ(hook_failure_output("", "  \x1b[31mred\x1b[0m\n"), "red");
  EXPECT_EQ(hook_failure_output("out\n", "err"), "out\nerr");
  std::string wide;
  for (int i = 0; i < 50000; ++i) wide += "\xc3\xa9";  // 100000 bytes
  const std::string cut = hook_failure_output("", wide);
  // The 50000 two-byte characters are cut to 65536 bytes, which is 32768 whole characters.
  EXPECT_EQ(cut.size(), 65536u);
  // A cut inside a character would leave half of it at the end and make the text invalid UTF-8.
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xc3\xa9");
}

// Turns either outcome into text, so one comparison covers both: an unexpected error shows its
// message in the failed check where the JSON was expected.
std::string shown(const vorn::Result<AmendInfo>& info) {
  return info ? to_json_text(*info) : info.error().message();
}
std::string shown(const AmendInfo& info) { return to_json_text(info); }

// Keeps together what one write needs: the tracker, the registration made from it and the events
// received. The order of the first two members matters, because members are initialised in the
// order of their declaration and the registration is made from net.
struct Writer {
  NetOps net;
  vorn::Result<vorn::git::NetRegistration> registration;
  explicit Writer(const GitRepo& repo) : registration(net.begin(OpKey::commit(repo.path()))) {}
  std::vector<vorn::git::hooks::HookEvent> events;
  vorn::Status write(const GitRepo& repo, WriteCommitRequest request) {
    // The registration is dereferenced unchecked, so the constructor's begin must have succeeded.
    // The callback appends to this object's events, so a second write through the same Writer adds
    // to those of the first.
    return write_commit(repo.path(), *registration, request,
                        [this](vorn::git::hooks::HookEvent e) { events.push_back(std::move(e)); });
  }
};

TEST(WriteCommit, CommitMsgHookFailureCarriesItsOwnOutput) {
  IsolatedHome home;
  GitRepo repo;
  staged_change_with_hook(repo, "commit-msg", "echo 'message rejected: no ticket' >&2\nexit 1\n");
  Writer writer(repo);
  auto written = writer.write(repo, {"change", std::nullopt, std::nullopt, false});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ErrorKind::hookFailed)) << written.error().message();
  // Only the hook's own line is left, without its newline and without text from git.
  EXPECT_EQ(written.error().text(), "message rejected: no ticket");
  // At least three, so something must arrive between the start and the finish checked below.
  ASSERT_GE(writer.events.size(), 3u);
  EXPECT_EQ(writer.events.front(), vorn::git::hooks::HookEvent(vorn::git::hooks::HookStarted{"commit-msg"}));
  // The finish carries the hook's exit status, 1 as the script sets it, and nothing may follow it.
  EXPECT_EQ(writer.events.back(), vorn::git::hooks::HookEvent(vorn::git::hooks::HookFinished{"commit-msg", 1}));
}

TEST(WriteCommit, MessageVerbatimAndFailingPostCommitStillSucceeds) {
  IsolatedHome home;
  GitRepo repo;
  staged_change_with_hook(repo, "post-commit", "echo after >&2\nexit 3\n");
  Writer writer(repo);
  // git runs post-commit once the commit exists and does not fail over its status, so exit 3 must
  // not turn a commit already made into an error.
  ASSERT_TRUE(writer.write(repo, {"summary without newline\n\n\n\nbody  ", std::nullopt, std::nullopt, false}));
  // The whitespace cleanup folds the three blank lines into one and strips the spaces after
  // "body". One newline at the end belongs to the stored message, the other is added by git log.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "summary without newline\n\nbody\n\n");
  EXPECT_EQ(read_head(repo.path()), repo.head());
}

// git is asked for no summary of the new commit, which nothing reads; its
// nothing-to-commit texts still reach the classification.
TEST(WriteCommit, GitRunsQuietlyAndStillTellsNothingToCommit) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  write_file(repo.path() / "a", "2");
  repo.git({"add", "a"});
  // Goes on PATH only now, so that the commit and the add of the fixture are not recorded.
  vorn::test::RecordingGit wrapper;
  auto on_path = wrapper.on_path();
  Writer writer(repo);
  ASSERT_TRUE(writer.write(repo, {"change", std::nullopt, std::nullopt, false}));
  // "-F -" makes git read the message from standard input, so it does not show up in the
  // arguments.
  EXPECT_TRUE(wrapper.ran("-C " + repo.path().string() + " commit -q --cleanup=whitespace -F -")) << wrapper.calls();
  // The first write took the only staged change, so this one, under the same registration, has
  // nothing to commit.
  auto again = writer.write(repo, {"again", std::nullopt, std::nullopt, false});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::nothingToCommit)) << again.error().message();
}

// A commit is traced exactly when git can start a hook: with one in each place git
// finds it (the hooks folder, a relative core.hooksPath, the global configuration's,
// the profile file's) the hook's events come and its failure carries its output; with
// none, or with the hooks skipped, git starts without a trace and no trace folder is
// made. Skipping holds over the profile file's core.hooksPath too.
TEST(WriteCommit, TracedExactlyWhenAHookCanRun) {
  // A hook that rejects makes its run visible: if it starts, the commit fails with this text, and
  // if it is skipped, the commit goes through.
  const std::string rejecting = "#!/bin/sh\necho 'rejected here' >&2\nexit 1\n";
  const auto place = [&](const fs::path& folder) {
    write_file(folder / "commit-msg", rejecting);
    fs::permissions(folder / "commit-msg", fs::perms::owner_all, fs::perm_options::add);
  };
  struct Case {
    const char* name;
    // Each case gets the home as well as the repository, since hooks can come from configuration
    // there, and the request, since the profile file and the skipping are set on it.
    std::function<void(GitRepo&, const IsolatedHome&, WriteCommitRequest&)> make;
    bool hook_runs;
  };
  const std::vector<Case> cases = {
      {"no hook anywhere", [](GitRepo&, const IsolatedHome&, WriteCommitRequest&) {}, false},
      {"the hooks folder", [&](GitRepo& r, const IsolatedHome&, WriteCommitRequest&) { place(r.path() / ".git" / "hooks"); },
       true},
      {"a relative core.hooksPath", [&](GitRepo& r, const IsolatedHome&, WriteCommitRequest&) {
         // git resolves a relative hooks path from the folder the hook runs in, here the top of
         // the work tree, so the hook goes to tools/hooks below it.
         r.git({"config", "core.hooksPath", "tools/hooks"});
         place(r.path() / "tools" / "hooks");
       }, true},
      {"the global configuration's core.hooksPath", [&](GitRepo& r, const IsolatedHome& h, WriteCommitRequest&) {
         // git itself expands "~/" from the home folder; the code that decides on tracing has to
         // reach the same folder or it would miss this hook.
         vorn::test::git(r.path(), {"config", "--global", "core.hooksPath", "~/githooks"});
         place(h.home() / "githooks");
       }, true},
      {"the profile file's core.hooksPath", [&](GitRepo&, const IsolatedHome& h, WriteCommitRequest& request) {
         // No configuration of the repository or the home mentions this file; it takes effect only
         // through the request's profile_file, set below.
         write_file(h.home() / ".gitconfig-work", "[core]\n\thooksPath = " + (h.home() / "work-hooks").string() + "\n");
         place(h.home() / "work-hooks");
         request.profile_file = (h.home() / ".gitconfig-work").string();
       }, true},
      {"hooks skipped", [&](GitRepo& r, const IsolatedHome& h, WriteCommitRequest& request) {
         place(r.path() / ".git" / "hooks");
         fs::create_directories(h.home() / "no-hooks");
         // An empty folder stands in for the hooks folder, so the rejecting hook stays in its
         // place but is not found.
         request.hooks_folder = h.home() / "no-hooks";
       }, false},
      {"hooks skipped over the profile file's core.hooksPath", [&](GitRepo&, const IsolatedHome& h, WriteCommitRequest& request) {
         write_file(h.home() / ".gitconfig-work", "[core]\n\thooksPath = " + (h.home() / "work-hooks").string() + "\n");
         place(h.home() / "work-hooks");
         request.profile_file = (h.home() / ".gitconfig-work").string();
         fs::create_directories(h.home() / "no-hooks");
         // Two hook folders now compete, and the empty one must win, or the profile's hook would
         // reject the commit.
         request.hooks_folder = h.home() / "no-hooks";
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, since the global core.hooksPath set by one would otherwise reach
    // the cases after it.
    IsolatedHome home;
    GitRepo repo;
    repo.commit("first", {{"a", "1"}});
    write_file(repo.path() / "a", "2");
    repo.git({"add", "a"});
    WriteCommitRequest request{"change", std::nullopt, std::nullopt, false};
    // Runs after the first commit, so the rejecting hook cannot stop the fixture's own commit.
    c.make(repo, home, request);
    // Each call's line is followed by one that tells whether git got a trace file.
    vorn::test::RecordingGit wrapper("echo \"trace=${GIT_TRACE2_EVENT:+on} $*\" >> \"$(dirname \"$0\")/calls\"\n");
    auto on_path = wrapper.on_path();
    Writer writer(repo);
    auto written = writer.write(repo, request);
    if (c.hook_runs) {
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().is(ErrorKind::hookFailed)) << written.error().message();
      EXPECT_EQ(written.error().text(), "rejected here");
      ASSERT_GE(writer.events.size(), 2u);
      EXPECT_EQ(writer.events.front(), vorn::git::hooks::HookEvent(vorn::git::hooks::HookStarted{"commit-msg"}));
      EXPECT_EQ(writer.events.back(), vorn::git::hooks::HookEvent(vorn::git::hooks::HookFinished{"commit-msg", 1}));
      // The shell's ":+on" prints "on" only for a variable that is set and not empty, so a traced
      // call reads "trace=on -C ..." and an untraced one "trace= -C ...".
      EXPECT_TRUE(wrapper.mentioned("trace=on -C " + repo.path().string())) << wrapper.calls();
    } else {
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(read_head(repo.path()), repo.head());
      EXPECT_TRUE(writer.events.empty());
      EXPECT_TRUE(wrapper.mentioned("trace= -C " + repo.path().string())) << wrapper.calls();
      EXPECT_FALSE(wrapper.mentioned("trace=on")) << wrapper.calls();
      EXPECT_FALSE(fs::exists(vorn::git::hooks::tracer::trace_root()));
    }
  }
}

TEST(WriteCommit, CancelledBeforeStartRunsNothing) {
  IsolatedHome home;
  GitRepo repo;
  staged_change_with_hook(repo, "pre-commit", "touch ran\n");
  Writer writer(repo);
  // The registration was made in the Writer's constructor; cancelling by the same key reaches it
  // before the write begins.
  writer.net.cancel(OpKey::commit(repo.path()));
  auto written = writer.write(repo, {"change", std::nullopt, std::nullopt, false});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ErrorKind::cancelled));
  EXPECT_TRUE(writer.events.empty());
  // The pre-commit hook would have created this file at the top of the work tree, so its absence
  // shows that no hook ran.
  EXPECT_FALSE(fs::exists(repo.path() / "ran"));
}

TEST(WriteCommit, ForeignIndexLockIsLeftAlone) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  // git takes this file as the sign that another process is writing the index, and refuses to
  // change it.
  write_file(repo.path() / ".git" / "index.lock", "another program's");
  Writer writer(repo);
  auto written = writer.write(repo, {"change", std::nullopt, std::nullopt, true});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ErrorKind::repoBusy)) << written.error().message();
  // The lock must outlive the failed write: removing it would let two programs write the index at
  // once.
  EXPECT_TRUE(fs::exists(repo.path() / ".git" / "index.lock"));
}

TEST(WriteCommit, StagedNothingAndHooksPathArgs) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  EXPECT_EQ(staged_nothing(repo.path()), true);
  write_file(repo.path() / "a", "2");
  repo.git({"add", "a"});
  EXPECT_EQ(staged_nothing(repo.path()), false);
  // Without a folder no option is passed, so git's own configuration decides where hooks are
  // found.
  EXPECT_TRUE(hooks_path_args(std::nullopt).empty());
  EXPECT_EQ(hooks_path_args(fs::path("/c/no-hooks")), (vorn::git::cli::Args{"-c", "core.hooksPath=/c/no-hooks"}));
  TempDir nowhere;
  // A folder that is no repository gives no id, and the caller can test for that.
  EXPECT_FALSE(read_head(nowhere.path()));
}

// The staged check against git's own answer, on index files of every shape the
// commit may meet; the shapes the index reader takes are answered without git.
TEST(WriteCommit, StagedNothingAgreesWithGit) {
  IsolatedHome home;
  struct Case {
    const char* name;
    std::function<void(GitRepo&)> make;
    bool nothing;   // git's answer, so that a fixture that stages otherwise shows
    bool asks_git;  // an index the reader leaves to git
  };
  // An ASSERT in a lambda leaves only the lambda, not the test; after a failed script the case
  // goes on to the check of git's own answer.
  const auto sh = [](GitRepo& repo, const std::string& script) {
    auto ran = vorn::test::run({"sh", "-c", script}, repo.path());
    ASSERT_EQ(ran.status, 0) << script << ": " << ran.err;
  };
  // Mode 160000 records a commit id as a submodule link, so no real submodule is needed. The link
  // is committed, so HEAD and the index agree on it when this returns.
  const auto with_gitlink = [&](GitRepo& repo) {
    repo.commit("first", {{"a", "1"}});
    repo.git({"update-index", "--add", "--cacheinfo", "160000," + repo.head() + ",sub"});
    repo.git({"commit", "-q", "-m", "link"});
  };
  // An entry from "git add -N" has no content to commit. A new file that is only intended
  // therefore counts as nothing staged, yet a tracked file replaced by such an entry counts as a
  // deletion, since HEAD still has it.
  const std::vector<Case> cases = {
      {"unborn head, empty index", [](GitRepo&) {}, true, false},
      {"unborn head, a staged file", [&](GitRepo& r) { sh(r, "echo a > a && git add a"); }, false, false},
      {"unborn head, only an intended file", [&](GitRepo& r) { sh(r, "echo a > a && git add -N a"); }, true, false},
      {"clean", [](GitRepo& r) { r.commit("first", {{"a", "1"}, {"d/b", "2"}}); }, true, false},
      {"changed only in the work tree", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "echo 2 > a"); }, true, false},
      {"staged change", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "echo 2 > a && git add a"); }, false, false},
      {"staged deletion", [&](GitRepo& r) { r.commit("first", {{"a", "1"}, {"b", "2"}}); sh(r, "git rm -q --cached b"); }, false, false},
      {"new file intended", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "echo n > n && git add -N n"); }, true, false},
      {"tracked file only intended", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "git rm -q --cached a && git add -N a"); }, false, false},
      {"mode change", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "chmod +x a && git add a"); }, false, false},
      {"type change", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "rm a && ln -s elsewhere a && git add a"); }, false, false},
      {"gitlink unchanged", with_gitlink, true, false},
      {"gitlink moved", [&](GitRepo& r) {
         with_gitlink(r);
         // The link names the first commit; point it at the second.
         r.git({"update-index", "--cacheinfo", "160000," + r.git({"rev-parse", "HEAD"}).substr(0, 40) + ",sub"});
       }, false, false},
      {"skip-worktree entry", [&](GitRepo& r) { r.commit("first", {{"a", "1"}, {"b", "2"}}); sh(r, "git update-index --skip-worktree b && rm b"); }, true, false},
      {"skip-worktree entry staged", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"b", "2"}});
         // The new blob goes straight into the index and b on disk stays as it was. The
         // skip-worktree bit is about the work tree only and must not hide a staged difference.
         sh(r, "git update-index --cacheinfo 100644,$(echo 3 | git hash-object -w --stdin),b && git update-index --skip-worktree b");
       }, false, false},
      {"conflict", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}});
         r.branch("side");
         r.commit("main", {{"a", "main"}});
         r.checkout("side");
         r.commit("side", {{"a", "side"}});
         // The merge is expected to stop with a conflict, so its failure is tolerated here.
         r.try_git({"merge", "main"});
         // Without MERGE_HEAD nothing but the unmerged index entries tells of the conflict, and
         // they must count as staged.
         fs::remove(r.path() / ".git" / "MERGE_HEAD");
       }, false, false},
      {"index version 4", [&](GitRepo& r) { r.commit("first", {{"d/a", "1"}, {"d/b", "2"}}); sh(r, "git update-index --index-version 4"); }, true, false},
      {"index version 4, staged", [&](GitRepo& r) {
         // Version 4 stores a path as its difference from the one before: after "d/a", the entry
         // "d/b" keeps "d/" and adds only "b". A reader that decodes this wrongly would compare
         // the wrong names.
         r.commit("first", {{"d/a", "1"}, {"d/b", "2"}});
         sh(r, "git update-index --index-version 4 && echo 3 > d/b && git add d/b");
       }, false, false},
      {"tree with a group-writable mode", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}});
         // git treats 100664 in a tree as 100644, so the raw modes of HEAD and the index differ
         // while the staged content does not.
         sh(r, "t=$(printf '100664 blob %s\\ta\\n' $(git rev-parse HEAD:a) | git mktree) && "
               "git update-ref HEAD $(git commit-tree -m odd $t)");
       }, true, false},
      // The cache-tree: valid throughout, valid only beside a change, written anew over
      // a staged change, vouching for a folder whose HEAD tree has other mode bits,
      // and missing altogether.
      {"cache-tree whole and clean", [&](GitRepo& r) { r.commit("first", {{"a", "1"}, {"d/e/b", "2"}, {"f/c", "3"}}); sh(r, "git write-tree >/dev/null"); }, true, false},
      {"cache-tree beside a deep change", [&](GitRepo& r) {
         // Staging d/e/b makes the cache-tree's nodes for the root, d and d/e invalid, while f
         // stays valid and can still be skipped.
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}, {"d/x", "4"}, {"f/c", "3"}});
         sh(r, "echo 5 > d/e/b && git add d/e/b");
       }, false, false},
      {"cache-tree written over a staged change", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}, {"f/c", "3"}});
         // write-tree makes the whole cache-tree valid again, but for the staged content. Validity
         // alone therefore proves nothing; the tree ids have to be compared with HEAD's.
         sh(r, "echo 5 > f/c && git add f/c && git write-tree >/dev/null");
       }, false, false},
      {"cache-tree over a file added deep", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}});
         sh(r, "echo n > d/e/n && git add d/e/n && git write-tree >/dev/null");
       }, false, false},
      {"cache-tree over a file removed deep", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}, {"d/e/c", "3"}});
         sh(r, "git rm -q --cached d/e/c && git write-tree >/dev/null");
       }, false, false},
      {"cache-tree over a folder whose tree has other mode bits", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/b", "2"}});
         sh(r, "d=$(printf '100664 blob %s\tb\n' $(git rev-parse HEAD:d/b) | git mktree) && "
               "t=$(printf '100644 blob %s\ta\n040000 tree %s\td\n' $(git rev-parse HEAD:a) $d | git mktree) && "
               "git update-ref HEAD $(git commit-tree -m odd $t) && git read-tree HEAD && git write-tree >/dev/null");
       }, true, false},
      {"no cache-tree, clean", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}});
         // Feeding the listing into a fresh index gives the same entries without a cache-tree, so
         // the check has to compare entry by entry.
         sh(r, "git ls-files -s > list && rm .git/index && git update-index --index-info < list && rm list");
       }, true, false},
      {"no cache-tree, a change at the end", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}, {"z/y", "3"}});
         // The only change is in the last path, so the comparison has to run to the end before it
         // can answer.
         sh(r, "echo 4 > z/y && git add z/y && git ls-files -s > list && rm .git/index && "
               "git update-index --index-info < list && rm list");
       }, false, false},
      {"unborn head, a written cache-tree", [&](GitRepo& r) { sh(r, "mkdir d && echo a > d/a && git add d/a && git write-tree >/dev/null"); }, false, false},
      {"new file intended in a folder", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/b", "2"}});
         sh(r, "echo n > d/n && git add -N d/n");
       }, true, false},
      // Names that sort around a folder's: "a-b" and "a0" on either side of "a/".
      {"names beside a folder, clean", [&](GitRepo& r) { r.commit("first", {{"a-b", "1"}, {"a/c", "2"}, {"a0", "3"}}); }, true, false},
      {"names beside a folder, the last changed", [&](GitRepo& r) {
         // By byte value "-" comes before "/" and "/" before "0", so the index order is "a-b",
         // "a/c", "a0". Sorting the folder as plain "a" would put it first and throw the
         // comparison out of step.
         r.commit("first", {{"a-b", "1"}, {"a/c", "2"}, {"a0", "3"}});
         sh(r, "echo 4 > a0 && git add a0");
       }, false, false},
      {"file become a folder", [&](GitRepo& r) { r.commit("first", {{"a", "1"}, {"b", "2"}}); sh(r, "git rm -q --cached b && rm b && mkdir b && echo 3 > b/c && git add b/c"); }, false, false},
      {"folder become a file", [&](GitRepo& r) { r.commit("first", {{"a", "1"}, {"b/c", "2"}}); sh(r, "git rm -q --cached b/c && rm -r b && echo 3 > b && git add b"); }, false, false},
      // A cache-tree that vouches for a folder with HEAD's tree of it while an entry
      // under it changed: git takes its word for the folder, and so does the reader.
      {"cache-tree vouching for a changed folder", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/b", "2"}});
         // Taken before the change, so this is the folder's tree as HEAD has it; 40 digits leave
         // off the newline.
         const std::string head_folder = r.git({"rev-parse", "HEAD:d"}).substr(0, 40);
         sh(r, "echo 3 > d/b && git add d/b && git write-tree >/dev/null");
         std::string bytes = vorn::test::read_file(r.path() / ".git" / "index");
         // A cache-tree node is the name, a zero byte, the entry count, the subtree count and a
         // newline, then the 20 raw bytes of the tree id. Here it is folder d with one entry and
         // no subtrees. The explicit length 2 keeps the zero byte in the string.
         const std::string node = std::string("d\0", 2) + "1 0\n";
         // The search starts at the extension's "TREE" mark, so bytes of the entries before it
         // cannot match.
         const std::size_t at = bytes.find(node, bytes.find("TREE"));
         ASSERT_NE(at, std::string::npos);
         for (std::size_t i = 0; i < 20; ++i)
           bytes[at + node.size() + i] = char(std::stoi(head_folder.substr(2 * i, 2), nullptr, 16));
         // The last 20 bytes of an index are the SHA-1 of all bytes before them. It is computed
         // anew after the edit, so the altered cache-tree is the only unusual thing about this
         // file.
         vorn::sha1dc::Hasher hasher;
         hasher.update(std::string_view(bytes).substr(0, bytes.size() - 20));
         const auto digest = hasher.finish().digest;
         bytes.replace(bytes.size() - 20, 20, reinterpret_cast<const char*>(digest.data()), digest.size());
         write_file(r.path() / ".git" / "index", bytes);
       }, true, false},
      // git reads an index without checking its trailing checksum, and so does the reader.
      {"damaged checksum", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}});
         // dd overwrites one byte at size - 1, the last of the checksum, and conv=notrunc keeps
         // the rest of the file.
         sh(r, "echo 2 > a && git add a && printf '\\377' | dd of=.git/index bs=1 seek=$(($(stat -c %s .git/index) - 1)) conv=notrunc 2>/dev/null");
       }, false, false},
      // HEAD's objects in a pack, not in loose files: read through the library.
      {"packed history, clean", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}});
         r.commit("second", {{"d/e/c", "3"}});
         sh(r, "git gc -q && git write-tree >/dev/null");
       }, true, false},
      {"packed history, a staged change deep", [&](GitRepo& r) {
         r.commit("first", {{"a", "1"}, {"d/e/b", "2"}});
         r.commit("second", {{"d/e/c", "3"}});
         // After the gc HEAD's trees come from the pack, while the blob staged afterwards is a
         // loose object.
         sh(r, "git gc -q && echo 4 > d/e/b && git add d/e/b");
       }, false, false},
      {"split index", [&](GitRepo& r) { r.commit("first", {{"a", "1"}}); sh(r, "git update-index --split-index && echo 2 > a && git add a"); }, false, true},
      {"sparse index", [&](GitRepo& r) {
         // In cone mode with only "in" selected, the sparse index folds "out" into a single folder
         // entry.
         r.commit("first", {{"a", "1"}, {"out/b", "2"}, {"in/c", "3"}});
         sh(r, "git sparse-checkout init --cone --sparse-index && git sparse-checkout set in");
       }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    c.make(repo);
    // git's answer is taken before the wrapper goes on PATH, or this very call would be recorded
    // and mistaken for one by the check. The two options keep an external diff tool or a submodule
    // setting from changing the answer.
    const auto cached = repo.try_git({"diff", "--cached", "--quiet", "--no-ext-diff", "--ignore-submodules=none"});
    // Exit status 0 means no difference and 1 means some. Another status, or a fixture that staged
    // something else than intended, stops the test here.
    ASSERT_EQ(cached.status, c.nothing ? 0 : 1) << cached.err;
    vorn::test::RecordingGit wrapper;
    auto on_path = wrapper.on_path();
    auto answer = staged_nothing(repo.path());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, cached.status == 0);
    // Checked in both directions: a readable index must not cost a git call, and a split or sparse
    // one must be handed to git.
    EXPECT_EQ(wrapper.mentioned("diff --cached"), c.asks_git);
  }
}

// A folder the cache-tree knows as HEAD's is never read: its tree object may be gone,
// and the check still answers without git.
TEST(WriteCommit, StagedNothingReadsNoTreeTheCacheTreeKnows) {
  IsolatedHome home;
  // A loose object lies in a folder named by the first two digits of its id, in a file named by
  // the other 38. This works only while the objects are unpacked, so no case may run a gc.
  const auto drop_object = [](GitRepo& r, const std::string& spec) {
    const std::string id = r.git({"rev-parse", spec}).substr(0, 40);
    fs::remove(r.path() / ".git" / "objects" / id.substr(0, 2) / id.substr(2));
  };
  struct Case {
    const char* name;
    const char* script;  // after the first commit
    const char* dropped;  // HEAD's tree that the check must not need
    bool nothing;
  };
  // In the first case the id of HEAD's tree already matches the cache-tree's root, so the tree
  // itself is not needed. In the others the staged change makes the root invalid but leaves d
  // valid, so d's tree can be missing while the root still has to be read.
  const std::vector<Case> cases = {
      {"clean, the whole tree known", "git write-tree >/dev/null", "HEAD^{tree}", true},
      {"a change beside a known folder", "echo 5 > f/c && git add f/c", "HEAD:d", false},
      {"a change after a known folder", "echo 5 > z && git add z", "HEAD:d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.commit("first", {{"a", "1"}, {"d/e/b", "2"}, {"f/c", "3"}, {"z", "4"}});
    auto ran = vorn::test::run({"sh", "-c", c.script}, repo.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Removed only after the script, so git still has all its objects while it prepares the index.
    drop_object(repo, c.dropped);
    vorn::test::RecordingGit wrapper;
    auto on_path = wrapper.on_path();
    auto answer = staged_nothing(repo.path());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, c.nothing);
    EXPECT_FALSE(wrapper.mentioned("diff --cached")) << wrapper.calls();
  }
}

// Hands on a failure to open as its own error, so the tests can treat both steps as one result.
vorn::Result<AmendInfo> amend_info_of(const fs::path& folder) {
  auto repo = vorn::git::repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return vorn::git::write_commit::amend_info(repo->get(), folder);
}

TEST(AmendInfo, MessageAndPushedState) {
  IsolatedHome home;
  GitRepo unborn;
  auto refused = amend_info_of(unborn.path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::nothingToAmend));

  GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  // Verbatim cleanup stores the "\r\n\n" as given; the message shown for amending must lose these
  // line ends and become "first".
  repo.git({"commit", "-q", "--amend", "--cleanup=verbatim", "-m", "first\r\n\n"});
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  EXPECT_EQ(shown(amend_info_of(repo.path())), shown(AmendInfo{"first", true}));  // equal to the upstream

  // Only line ends are cut from the message: the two trailing spaces are stored and must come
  // back.
  repo.git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-m", "second  "});
  EXPECT_EQ(shown(amend_info_of(repo.path())), shown(AmendInfo{"second  ", false}));  // ahead of it

  repo.git({"push", "-q", "origin", "main"});
  repo.commit("third", {{"a", "3"}});
  repo.git({"push", "-q", "origin", "main"});
  // The remote keeps the third commit while the branch goes back to the second, which is therefore
  // part of the upstream and counts as pushed.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  EXPECT_EQ(shown(amend_info_of(repo.path())), shown(AmendInfo{"second  ", true}));  // behind it

  // The branch still names its upstream in the configuration, but the ref is gone; that gives
  // false and not an error.
  repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  EXPECT_EQ(shown(amend_info_of(repo.path())), shown(AmendInfo{"second  ", false}));  // tracking ref missing

  // A detached HEAD has no branch and so no upstream to compare with, which also gives false.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(shown(amend_info_of(repo.path())), shown(AmendInfo{"second  ", false}));

  GitRepo odd;
  odd.commit("x", {{"a", "1"}});
  // The lone byte e9 is not valid UTF-8. The expected text has the replacement character, bytes ef
  // bf bd, so the message is not converted from its declared encoding.
  odd.git({"-c", "i18n.commitEncoding=ISO-8859-1", "commit", "-q", "--allow-empty", "-m", "caf\xe9"});
  EXPECT_EQ(shown(amend_info_of(odd.path())), shown(AmendInfo{"caf\xef\xbf\xbd", false}));
  // An empty message is a valid answer, unlike the unborn branch above, which is refused.
  odd.git({"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});
  EXPECT_EQ(shown(amend_info_of(odd.path())), shown(AmendInfo{"", false}));
}

}  // namespace

namespace {

// The traced run's side: a silent hook keeps the run alive past its stall limit, and
// the tracker's runs come back once git has ended.
TEST(TracedRun, SilentHookIsNoStall) {
  IsolatedHome home;
  // The hook stays silent for three stall limits. A loaded machine can take longer
  // than the limit to start the hook, or to finish the commit after it: the limit
  // doubles, and the hook's silence with it, until a run has ended on its own.
  for (auto limit = std::chrono::milliseconds(200); limit <= std::chrono::seconds(13); limit *= 2) {
    // Each try gets a new repository, as a run that timed out may have left traces in the old one.
    // The limits are 200, 400, 800 and so on up to 12800 ms, seven tries at most.
    GitRepo repo;
    // For a limit of 200 ms the hook sleeps 0.6 seconds, so a run that counted its silence as a
    // stall would be ended long before it finished.
    staged_change_with_hook(repo, "pre-commit",
                            "sleep " + std::to_string(double(limit.count()) * 3 / 1000) + "\nexit 0\n");
    NetOps net;
    auto registration = net.begin(OpKey::commit(repo.path()));
    ASSERT_TRUE(registration);
    auto tracer = vorn::git::hooks::tracer::create_trace_file();
    ASSERT_TRUE(tracer);
    vorn::git::net_run::NetRunRequest run;
    run.folder = repo.path();
    run.args = {"commit", "-q", "-m", "traced"};
    run.stall_limit = limit;
    // The tracer is copied into the request and not moved, because its runs are read after the
    // request is gone.
    run.hook_trace = tracer;
    auto ran = vorn::git::net_run::command(*registration, std::move(run));
    if (!ran) {
      // Only a timeout earns another try with a doubled limit; another error fails the test at
      // once.
      ASSERT_TRUE(ran.error().is(ErrorKind::timedOut)) << ran.error().message();
      continue;
    }
    EXPECT_EQ(ran->status, 0);
    ASSERT_EQ(tracer->runs().size(), 1u);
    EXPECT_EQ(tracer->runs()[0], (vorn::git::hooks::tracer::HookRun{"pre-commit", "", 0}));
    // The trace folder must be gone by the time the command returns, even though the tracer itself
    // is still held here.
    EXPECT_FALSE(fs::exists(tracer->run_folder()));
    return;
  }
  // Reached only when every limit timed out, since a run that ends on its own returns from inside
  // the loop.
  FAIL() << "every run timed out";
}

}  // namespace
