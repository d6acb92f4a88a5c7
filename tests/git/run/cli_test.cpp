/*
 * Runs real git through collect and stream and checks what callers depend on: the child's
 * environment, which exits count as success, how failures are classified, how large input behaves,
 * and how limits or a satisfied reader end a run. Most tests define a git alias beginning with
 * "!", which git hands to a shell, so a child with exactly the wanted output, exit code or
 * duration stands in for a real command. Others check the parts without a run, such as reading
 * error texts and versions, or opening work trees. The search path source and the remembered
 * version file are shared by the whole process, so tests that set them also reset them.
 */
#include "git/run/cli.hpp"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "base/logging.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git::cli {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;
using test::ScopedEnv;
using test::TempDir;

// A final newline makes no empty last line, and a last line without one is kept: "a\nb" and
// "a\nb\n" both give a and b.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Compares whole lines, so a value that merely starts with the expected one does not pass.
bool has_line(const std::string& text, const std::string& line) {
  auto ls = lines_of(text);
  return std::find(ls.begin(), ls.end(), line) != ls.end();
}

// The "=" is part of the comparison, so a longer name with the same beginning is not taken for the
// variable.
bool has_variable(const std::string& text, const std::string& name) {
  for (const auto& l : lines_of(text))
    if (l.starts_with(name + "=")) return true;
  return false;
}

// A command that changes the work tree, as its callers run it.
Result<GitOutput> collect_worktree(const fs::path& folder, Args args) {
  // Passing worktree_failure is what lets a refused checkout come back as localChanges in the
  // tests below.
  return collect({.folder = folder, .args = std::move(args), .input = "", .failure = worktree_failure});
}

// The order of the members matters: home is built before repo, so repo's first git runs already
// have it, and is destroyed after it.
class GitCli : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
};

// Which runs a killed program lets finish: those that may change the repository or
// the work tree. A read is ended with the program; options before the subcommand,
// and their values, are passed over.
TEST(ChangesRepository, EveryRunButAReadOfItsSubcommand) {
  struct Case {
    Args args;
    bool changes;
  };
  // When in doubt the answer is true: no subcommand, or one with both reading and writing forms,
  // counts as a change. Ending a read early loses nothing, while ending a write could leave it
  // half done.
  const Case cases[] = {
      {{"status", "--porcelain=v2", "-z"}, false},
      {{"-c", "core.quotePath=false", "diff-files", "--name-status"}, false},
      {{"-C", "/repo", "log", "--format=%H"}, false},
      {{"--no-optional-locks", "-c", "status", "rev-parse", "HEAD"}, false},  // "status" is -c's value
      {{"merge-tree", "--write-tree", "a", "b"}, false},
      {{"checkout", "main"}, true},
      {{"-c", "core.hooksPath=/x", "merge", "--no-ff", "topic"}, true},
      {{"update-index", "-q", "--refresh"}, true},
      {{"stash", "list"}, true},  // a subcommand that can write in any of its forms
      {{"config", "--get", "user.name"}, true},
      {{"--literal-pathspecs"}, true},  // no subcommand at all
      {{}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(changes_repository(c.args), c.changes) << shown;
  }
}

TEST_F(GitCli, ChildEnvironmentIsFixedAndLeaksNoRepositoryLocation) {
  // The alias prints the environment as a child of git sees it, which is the one that collect
  // built plus what git adds.
  repo.git({"config", "alias.env", "!env"});
  TempDir elsewhere;
  // Held by pointer in a vector so that the planted variables last until the test ends, beyond the
  // loop that sets them.
  std::vector<std::unique_ptr<ScopedEnv>> planted;
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_INDEX_FILE", "GIT_NAMESPACE"})
    planted.push_back(std::make_unique<ScopedEnv>(v, (elsewhere / "planted").string()));
  // These two are set to something other than the expected values, so the lines below can come
  // from collect alone and not by inheritance.
  ScopedEnv terminal("GIT_TERMINAL_PROMPT", "1");
  ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
  ScopedEnv kept("VORN_TEST_KEPT", "yes");
  // Unset first, or a value from the environment of the test run would be inherited and look like
  // one that collect had set.
  ScopedEnv optional_locks("GIT_OPTIONAL_LOCKS", std::nullopt);

  auto ran = collect({.folder = repo.path(), .args = {"env"}});
  ASSERT_TRUE(ran) << ran.error().message();
  const std::string& out = ran->out;
  EXPECT_TRUE(has_line(out, "GIT_TERMINAL_PROMPT=0"));
  EXPECT_TRUE(has_line(out, "GIT_EDITOR=true"));
  EXPECT_TRUE(has_line(out, "LC_ALL=C"));
  EXPECT_TRUE(has_line(out, "VORN_TEST_KEPT=yes"));       // everything else is inherited
  EXPECT_FALSE(has_variable(out, "GIT_OPTIONAL_LOCKS"));  // read-only callers set it themselves
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_INDEX_FILE", "GIT_NAMESPACE"})
    EXPECT_FALSE(has_variable(out, v)) << v;
  // The repository itself is the one given with -C.
  EXPECT_EQ(collect({.folder = repo.path(), .args = {"rev-parse", "--show-toplevel"}}).value().out,
            repo.path().string() + "\n");
}

// GIT_EDITOR is also one of the fixed variables, "true" in the test above, so seeing "vi" shows
// that the caller's value wins.
TEST_F(GitCli, CallerVariablesOverrideTheBase) {
  repo.git({"config", "alias.env", "!env"});
  auto out = collect({.folder = repo.path(), .args = {"env"}, .env = {{"GIT_EDITOR", "vi"}, {"VORN_EXTRA", "1"}}});
  ASSERT_TRUE(out);
  EXPECT_TRUE(has_line(out->out, "GIT_EDITOR=vi"));
  EXPECT_TRUE(has_line(out->out, "VORN_EXTRA=1"));
}

TEST_F(GitCli, SearchPathComesFromItsSourceWhenItHasOne) {
  repo.git({"config", "alias.env", "!env"});
  const std::string own = std::getenv("PATH");
  // The source is asked when a run starts, and its answer replaces the PATH of this process for
  // the child.
  set_search_path_source([&] { return std::optional<std::string>(own + ":/opt/vorn-test"); });
  auto with = collect({.folder = repo.path(), .args = {"env"}});
  // A source that has no answer falls back to the process's own PATH.
  set_search_path_source([] { return std::optional<std::string>(); });
  auto without = collect({.folder = repo.path(), .args = {"env"}});
  // Taken away before the first ASSERT: the source is shared by the process, and an early return
  // would leave it set for later tests.
  set_search_path_source({});
  ASSERT_TRUE(with);
  ASSERT_TRUE(without);
  // git puts its own exec-path in front for aliases.
  auto path_of = [](const std::string& env) {
    for (const auto& l : lines_of(env))
      if (l.starts_with("PATH=")) return l;
    return std::string();
  };
  EXPECT_TRUE(path_of(with->out).ends_with(":" + own + ":/opt/vorn-test")) << path_of(with->out);
  EXPECT_TRUE(path_of(without->out).ends_with(":" + own)) << path_of(without->out);
}

TEST_F(GitCli, NoGitOnThePathIsGitMissing) {
  TempDir empty;
  // With PATH pointing to an empty folder no git can be found, and the ways to start one are tried
  // in turn: collect, collect with input, stream and version.
  ScopedEnv path("PATH", empty.path().string());
  auto out = collect({.folder = repo.path(), .args = {"status"}});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::gitMissing));
  // Accepting every exit code does not cover a git that never started: there is no exit to accept.
  auto with_input = collect({.folder = repo.path(), .args = {"status"}, .input = "x", .accepted = {.any = true}});
  ASSERT_FALSE(with_input);
  EXPECT_TRUE(with_input.error().is(ErrorKind::gitMissing));
  auto streamed = stream({.folder = repo.path(), .args = {"status"}}, [](std::string_view) { return true; });
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(streamed.error().is(ErrorKind::gitMissing));
  EXPECT_EQ(version(), std::nullopt);
}

TEST_F(GitCli, AcceptedExitCode) {
  // The three aliases exit with 1 and differ in what they print: white space on standard error, a
  // word there, or output together with a warning.
  repo.git({"config", "alias.blank", "!printf ' \\t\\n' >&2; exit 1"});
  repo.git({"config", "alias.words", "!echo 'bad thing' >&2; exit 1"});
  repo.git({"config", "alias.printed", "!echo found; echo 'a warning' >&2; exit 1"});
  // An accepted code alone is not enough. Exit 1 is a plain answer if there is output or if
  // standard error is blank; with no output and a message there, it is still an error. A code not
  // in the list is an error in any case.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::int32_t> accepted;
    std::optional<std::string> answer;  // nullopt: the git error
  } cases[] = {
      {{"config", "--get", "no.such"}, 1, ""},
      {{"config", "--get", "no.such"}, std::nullopt, std::nullopt},
      {{"config", "--get", "no.such"}, 2, std::nullopt},
      {{"blank"}, 1, ""},                 // only white space on standard error
      {{"words"}, 1, std::nullopt},       // a word on standard error and no output
      {{"printed"}, 1, "found\n"},        // output wins over the warning
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Accepted accepted;
    // With no accepted code the list stays empty, and exit 1 is then a failure.
    if (c.accepted) accepted.codes.push_back(*c.accepted);
    auto out = collect({.folder = repo.path(), .args = c.args, .accepted = accepted, .failure = exit_failure});
    EXPECT_EQ(out.has_value(), c.answer.has_value());
    if (out && c.answer) {
      EXPECT_EQ(out->out, *c.answer);
    }
    if (!out) {
      EXPECT_TRUE(out.error().is(ErrorKind::git));
    }
  }
  auto failed = collect({.folder = repo.path(), .args = {"words"}, .failure = exit_failure});
  ASSERT_FALSE(failed);
  // The error's text is what git wrote on standard error, without the newline at its end.
  EXPECT_EQ(failed.error().text(), "bad thing");
  EXPECT_EQ(failed.error().exit_code(), 1);
}

TEST_F(GitCli, OutputAsTextAndWithoutAFolder) {
  std::string head = repo.commit("first", {{"a.txt", "a\n"}});
  EXPECT_EQ(collect({.folder = repo.path(), .args = {"rev-parse", "HEAD"}, .text = true}).value().out, head + "\n");
  // No folder: no "-C", and the folder is named in the arguments.
  EXPECT_EQ(collect({.args = {"-C", repo.path().string(), "log", "-1", "--format=%s"}}).value().out, "first\n");
  // Text replaces what is not UTF-8; bytes keep it.
  repo.git({"config", "alias.bytes", "!printf 'a\\377b'"});
  // The byte 377 (octal) is not valid UTF-8 and turns into the replacement character, EF BF BD.
  // The literals are split before "b" because it would otherwise be read as one more hex digit of
  // the escape.
  EXPECT_EQ(collect({.folder = repo.path(), .args = {"bytes"}, .text = true}).value().out,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(collect({.folder = repo.path(), .args = {"bytes"}}).value().out,
            "a\xFF"
            "b");
  auto bad = collect({.folder = repo.path(), .args = {"rev-parse", "--verify", "nope"}, .failure = exit_failure});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::git));
  EXPECT_EQ(bad.error().exit_code(), 128);
  EXPECT_EQ(bad.error().text(), "fatal: Needed a single revision");
}

TEST_F(GitCli, LargeInputToAGitThatFailsAtOnceAnswersGitsOwnResult) {
  // 10 MiB is far more than a pipe holds, so git has exited while input is still being written.
  // The broken pipe must not hide git's own status and message.
  std::string input(10 * 1024 * 1024, 'x');
  auto out = collect({.folder = repo.path(), .args = {"no-such-command"}, .input = input, .accepted = {.any = true}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->status, 1);
  EXPECT_NE(out->err.find("is not a git command"), std::string::npos);
}

// The child writes back what it reads. If the input were written to its end before any output was
// read, both pipes would fill and both sides would wait for ever.
TEST_F(GitCli, LargeInputAndOutputTogetherDoNotDeadlock) {
  repo.git({"config", "alias.echo", "!cat"});
  std::string input(10 * 1024 * 1024, 'y');
  for (std::size_t i = 0; i < input.size(); i += 4093) input[i] = '\n';
  auto out = collect({.folder = repo.path(), .args = {"echo"}, .input = input, .accepted = {.any = true}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0);
  // Compared inside EXPECT_TRUE, so that a difference does not print 10 MiB of text twice.
  EXPECT_TRUE(out->out == input);
}

TEST_F(GitCli, InputLeftUnwrittenAfterSuccessIsAnIoError) {
  // "true" exits with 0 without reading. A success that did not see its whole input cannot be
  // relied on, so it is an io error even with every exit accepted; for a failing git, as above,
  // git's own result comes first.
  repo.git({"config", "alias.ignore", "!true"});
  auto out = collect({.folder = repo.path(),
                      .args = {"ignore"},
                      .input = std::string(10 * 1024 * 1024, 'z'),
                      .accepted = {.any = true}});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::io));
}

TEST_F(GitCli, InputIsHashedAndFailuresAreClassified) {
  // The id depends on every byte of the content, so the right one shows that the input arrived
  // unchanged and was closed at its end.
  EXPECT_EQ(collect({.folder = repo.path(), .args = {"hash-object", "--stdin"}, .input = "hello\n"}).value().out,
            "ce013625030ba8dba906f756967f9e9ca394464a\n");

  test::write_file(repo.path() / "new.txt", "new\n");
  // An existing index.lock is what another git at work leaves in place. git add cannot create its
  // own, and the default reading of failures calls that repoBusy.
  test::write_file(repo.path() / ".git/index.lock", "");
  auto locked = collect({.folder = repo.path(), .args = {"add", "--", "new.txt"}, .input = ""});
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is(ErrorKind::repoBusy));
}

// The message is looked for line by line, with either line ending. Lines starting with "remote:"
// are passed over, as they tell of a lock in the repository at the other end and not in this one.
TEST(FailureError, FindsLockMessagesOutsideRemoteLines) {
  struct Case {
    std::string err;
    bool busy;
  } cases[] = {
      {"fatal: Unable to create '/r/.git/index.lock': File exists.\n\nAnother git process seems to be running", true},
      {"remote: fatal: Unable to create '/r/.git/index.lock': File exists.", false},
      {"warning: x\r\nfatal: Unable to create '/r/.git/refs/heads/m.lock': File exists.\r\n", true},
      {"error: could not lock config file C:/x/.git/config: File exists", true},
      {"error: could not lock config file /r/.git/config: File exists", true},
      {"error: could not lock config file", false},
      {"error: could not lock config file: File exists", true},
      {"remote: error: could not lock config file /r/.git/config: File exists", false},
      {"fatal: not a git repository", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // The same exit code, 128, is used for every row, so the text alone decides between repoBusy
    // and git.
    CommandError e = failure_error(GitOutput{128, "", c.err});
    if (c.busy) {
      EXPECT_TRUE(e.is(ErrorKind::repoBusy));
    } else {
      EXPECT_TRUE(e.is(ErrorKind::git));
      EXPECT_EQ(e.exit_code(), 128);
    }
  }
  // The text is trimmed at both ends, and a byte that is not UTF-8 is replaced, so the error can
  // be shown as it is.
  CommandError plain = failure_error(GitOutput{1, "", "  fatal: bad \xFF thing \n"});
  EXPECT_EQ(plain.text(), "fatal: bad \xEF\xBF\xBD thing");
}

// White space around the line and before the number is dropped, while what follows the number is
// kept, as in "2.40.0 (Apple Git-1)". The words "git version" must be there in lower case.
TEST(Version, ParsesGitsVersionLine) {
  struct Case {
    std::string out;
    std::optional<std::string> version;
  } cases[] = {
      {"git version 2.45.1.windows.1\n", "2.45.1.windows.1"},
      {"git version 2.39.5\n", "2.39.5"},
      {"  git version   2.40.0 (Apple Git-1)  \n", "2.40.0 (Apple Git-1)"},
      {"GIT VERSION 2", std::nullopt},
      {"version 2.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.out), c.version) << c.out;
}

// Characters outside a small set are dropped, not replaced. In the last case the newline, the "$"
// and both bytes of the accented letter go, while digits, letters, dots, hyphens and parentheses
// stay.
TEST(Version, CleanText) {
  EXPECT_EQ(clean_version_text("2.45.1 (build 7)"), "2.45.1 (build 7)");
  EXPECT_EQ(clean_version_text("2.45;rm"), "2.45rm");
  EXPECT_EQ(clean_version_text("2.4\n$(x)\xC3\xA9-rc1"), "2.4(x)-rc1");
}

TEST(Version, TheInstalledGitAnswersAndIsLogged) {
  IsolatedHome home;
  auto v = version();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->starts_with("2.")) << *v;

  std::vector<std::pair<std::string, std::string>> lines;
  {
    // The capture lives just in this block, so the log goes back to normal before the lines are
    // checked.
    logging::testing::Capture capture([&](logging::LogLevel, std::string_view target, std::string_view line) {
      lines.emplace_back(std::string(target), std::string(line));
    });
    log_version();
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "vorn_lib::app");
  EXPECT_NE(lines[0].second.find("git " + clean_version_text(*v)), std::string::npos) << lines[0].second;
}

// A compiled git seen before answers from the remembered file until the executable
// changes; a script git is asked every time.
TEST(Version, RememberedForTheSameCompiledGitOnly) {
  // Three stages follow one another on the same path: a compiled git that is remembered, the same
  // file with a new time, and a script in its place.
  IsolatedHome home;
  TempDir dir;
  // Asked before PATH is changed, to have the true answer to compare with later.
  const std::string real = version().value_or(""), real_git = test::real_git();
  ASSERT_FALSE(real.empty());
  fs::create_directories(dir / "bin");
  // A copy, so that its time can be changed and its content replaced without touching the
  // installed git.
  fs::copy_file(real_git, dir / "bin/git");
  // The rest of PATH stays behind the new folder, as the script written later needs the shell's
  // usual commands.
  ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  set_search_path_source({});
  const fs::path file = dir / "cache/git-version";
  remember_version_in(file);

  EXPECT_EQ(remembered_version(), real);
  const std::string kept = test::read_file(file);
  // The file starts with the executable's path and a space; the version stands after the line's
  // end. The test below keeps that first line and swaps just the version, so the entry still
  // matches the executable.
  ASSERT_TRUE(kept.starts_with((dir / "bin/git").string() + " ")) << kept;
  EXPECT_TRUE(kept.ends_with("\n" + real)) << kept;
  // A version git would never print shows that the second answer started no git.
  test::write_file(file, kept.substr(0, kept.find('\n')) + "\n0.0-kept");
  EXPECT_EQ(remembered_version(), "0.0-kept");
  // Any change to the executable's file makes it ask again.
  fs::last_write_time(dir / "bin/git", fs::last_write_time(dir / "bin/git") + std::chrono::hours(1));
  EXPECT_EQ(remembered_version(), real);
  // The new answer also replaces the planted one in the file.
  EXPECT_TRUE(test::read_file(file).ends_with("\n" + real));

  // A script may start any git: it runs every time, and nothing is kept for it.
  fs::remove(file);
  // Adds a line to "runs" at each start and then becomes the real git. Two questions must leave
  // two lines.
  test::write_script(dir / "bin/git", "echo run >> '" + (dir / "runs").string() + "'\nexec '" + real_git +
                                          "' \"$@\"\n");
  EXPECT_EQ(remembered_version(), real);
  EXPECT_EQ(remembered_version(), real);
  EXPECT_EQ(test::read_file(dir / "runs"), "run\nrun\n");
  EXPECT_FALSE(fs::exists(file));
  // An empty path ends the remembering, which would otherwise go on for later tests with a file in
  // a deleted folder.
  remember_version_in({});
}

TEST(WorkTree, CheckAcceptsFoldersWithAGitEntry) {
  IsolatedHome home;
  TempDir dir;
  fs::create_directories(dir / "plain");
  // An empty .git folder is enough here: the check looks for the entry and does not read it. For
  // the same reason the linked folder passes although its target does not exist.
  fs::create_directories(dir / "repo/.git");
  fs::create_directories(dir / "linked");
  test::write_file(dir / "linked/.git", "gitdir: /elsewhere\n");
  test::write_file(dir / "file", "x");
  struct Case {
    fs::path path;
    bool ok;
  } cases[] = {
      {dir / "missing", false}, {dir / "file", false}, {dir / "plain", false}, {dir / "repo", true}, {dir / "linked", true},
  };
  for (const auto& c : cases) {
    auto r = repo::check_work_tree(c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.path;
    if (!r) {
      EXPECT_TRUE(r.error().is(ErrorKind::notARepo));
      // The error's text is the folder's path and nothing else.
      EXPECT_EQ(r.error().text(), c.path.string());
    }
  }
}

TEST(WorkTree, OpenUsesTheLibraryWithoutSearchingUpwards) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  EXPECT_TRUE(repo::open(repo.path()));

  // The folder lies inside a valid work tree. Git's own search would go up and find it; open must
  // not, or a subfolder would pass for a repository.
  fs::create_directories(repo.path() / "sub");
  auto sub = repo::open(repo.path() / "sub");
  ASSERT_FALSE(sub);
  EXPECT_TRUE(sub.error().is(ErrorKind::notARepo));

  TempDir dir;
  // A .git entry that leads nowhere is told apart from having none: repoRead with a message, not
  // notARepo.
  test::write_file(dir / ".git", "gitdir: " + (dir / "nowhere").string() + "\n");
  auto broken = repo::open(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ErrorKind::repoRead));
  EXPECT_FALSE(broken.error().text().empty());
}

TEST(MentionsLocalChanges, GitsTextsForChangesInTheWay) {
  for (const char* text :
       {"error: Your local changes to the following files would be overwritten by checkout:",
        "Please commit your changes or stash them before you switch branches.",
        "error: The following untracked working tree files would be overwritten by merge:",
        "error: cannot rebase: You have unstaged changes.", "error: Your index contains uncommitted changes.",
        "error: Entry 'a' not uptodate. Cannot merge.", "error: The following untracked working tree files would be removed by merge:",
        "error: Updating 'd' would lose untracked files in it"})
    EXPECT_TRUE(mentions_local_changes(text)) << text;
  // A part of a phrase or other capitals do not match. This suits runs with LC_ALL=C, where git's
  // messages come untranslated.
  for (const char* text : {"", "fatal: bad revision 'x'", "PLEASE COMMIT YOUR CHANGES OR STASH THEM", "would be overwritten"})
    EXPECT_FALSE(mentions_local_changes(text)) << text;
}

TEST(WorktreeFailure, LocalChangesLocksAndOtherFailures) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "one\n"}});
  repo.branch("other");
  repo.checkout("other");
  repo.commit("second", {{"a.txt", "two\n"}});
  repo.checkout("main");
  // Neither branch has this content, so checking out "other" would lose it and git refuses.
  test::write_file(repo.path() / "a.txt", "local\n");

  auto in_the_way = collect_worktree(repo.path(), {"checkout", "-q", "other"});
  ASSERT_FALSE(in_the_way);
  EXPECT_TRUE(in_the_way.error().is(ErrorKind::localChanges)) << in_the_way.error().message();
  // The refused checkout has left the local edit alone.
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "local\n");

  auto unknown = collect_worktree(repo.path(), {"checkout", "-q", "no-such-branch"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(ErrorKind::git)) << unknown.error().message();

  test::write_file(repo.path() / ".git/index.lock", "");
  // The local edit is still there, but the lock is what stops the reset, so the answer is
  // repoBusy.
  auto busy = collect_worktree(repo.path(), {"reset", "-q", "--hard"});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << busy.error().message();
  // Must go before the commands below, which need to lock the index themselves.
  fs::remove(repo.path() / ".git/index.lock");

  // Once the reset has dropped the edit, the checkout refused at first goes through.
  ASSERT_TRUE(collect_worktree(repo.path(), {"reset", "-q", "--hard"}));
  ASSERT_TRUE(collect_worktree(repo.path(), {"checkout", "-q", "other"}));
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "two\n");
}

TEST_F(GitCli, PathspecsAreTakenLiterallyInOneRun) {
  repo.commit("first", {{"a.txt", "a\n"}});
  // Names that would be an option or a pattern anywhere else.
  for (const char* name : {"-n", "*.txt", ":(glob)x"}) test::write_file(repo.path() / name, "x\n");
  // Paths are given apart from the arguments, so "-n" is a file and not git add's dry run, and
  // "*.txt" is the file of that name. The third file is not asked for and must stay unstaged.
  ASSERT_TRUE(collect({.folder = repo.path(), .args = {"add"}, .pathspecs = std::vector<std::string>{"-n", "*.txt"}}));
  auto staged = collect({.folder = repo.path(), .args = {"diff", "--cached", "--name-only", "-z"}});
  ASSERT_TRUE(staged);
  // The length, 9, counts 5 + 1 + 2 + 1 bytes with the two NULs, which a plain literal would stop
  // at. "*" sorts before "-".
  EXPECT_EQ(staged->out, std::string("*.txt\0-n\0", 9));

  // An empty list is refused and not taken as "no restriction", which for many git commands would
  // mean every path.
  auto none = collect({.folder = repo.path(), .args = {"add"}, .pathspecs = std::vector<std::string>{}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrorCode::noPaths));
}

// Chunks may be cut anywhere, so the observers append them and the test compares the sum.
TEST_F(GitCli, SinksSeeTheOutputAsItComes) {
  repo.git({"config", "alias.both", "!echo out; echo err >&2"});
  std::string seen_out, seen_err;
  auto ran = collect({.folder = repo.path(),
                      .args = {"both"},
                      .on_stdout = [&](std::string_view chunk, std::chrono::milliseconds) { seen_out += chunk; },
                      .on_stderr = [&](std::string_view chunk, std::chrono::milliseconds) { seen_err += chunk; }});
  ASSERT_TRUE(ran);
  // The observers see what the run collects as well.
  EXPECT_EQ(seen_out, "out\n");
  EXPECT_EQ(seen_err, "err\n");
  EXPECT_EQ(ran->out, "out\n");
  EXPECT_EQ(ran->err, "err\n");
}

TEST_F(GitCli, LimitsEndARunThatOutlastsThem) {
  // A run of ten minutes, which the limits end long before.
  repo.git({"config", "alias.hang", "!sleep 600"});
  // Set before the run starts, so the result does not depend on timing: a run with a flag already
  // raised must still end as cancelled.
  std::atomic<bool> cancel = true;
  auto cancelled = collect({.folder = repo.path(), .args = {"hang"}, .limits = {.cancel = &cancel}});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled));

  // No time at all is a limit that has passed at once, and not a sign for "no limit".
  auto timed_out = collect({.folder = repo.path(), .args = {"hang"}, .limits = {.time = std::chrono::milliseconds(0)}});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is(ErrorKind::timedOut));

  // A generous limit leaves a run alone.
  auto in_time =
      collect({.folder = repo.path(), .args = {"rev-parse", "--git-dir"}, .limits = {.time = std::chrono::hours(1)}});
  ASSERT_TRUE(in_time);
  EXPECT_EQ(in_time->out, ".git\n");
}

TEST_F(GitCli, StreamHandsOverRecordsAndStopsWhenTheReaderHasEnough) {
  // Records end with a NUL unless the request says otherwise. "three" has no end of its own and is
  // still handed over, because git exits with 0.
  repo.git({"config", "alias.records", "!printf 'one\\0two\\0three'"});
  std::vector<std::string> all;
  ASSERT_TRUE(stream({.folder = repo.path(), .args = {"records"}}, [&](std::string_view r) {
    all.emplace_back(r);
    return true;
  }));
  EXPECT_EQ(all, (std::vector<std::string>{"one", "two", "three"}));
  // Without a record end, the pieces as they are read.
  std::string pieces;
  ASSERT_TRUE(stream({.folder = repo.path(), .args = {"records"}, .record_end = std::nullopt}, [&](std::string_view p) {
    pieces += p;
    return true;
  }));
  // Where the pieces are cut is left open, so just their sum is compared: 13 bytes with the two
  // NULs still in it.
  EXPECT_EQ(pieces, std::string("one\0two\0three", 13));

  // A reader that stops: git is ended, its failure not looked at, however long it runs.
  repo.git({"config", "alias.endless", "!yes record | tr '\\n' '\\0'; exit 3"});
  // The reader answers false at its 1000th record. It must not be called again, though more
  // records may already have been read.
  std::size_t taken = 0;
  ASSERT_TRUE(stream({.folder = repo.path(), .args = {"endless"}}, [&](std::string_view r) {
    EXPECT_EQ(r, "record");
    return ++taken < 1000;
  }));
  EXPECT_EQ(taken, 1000u);

  // A failure when the reading went to its end, by the request's reader of failures.
  repo.git({"config", "alias.fails", "!printf 'x\\0cut'; echo 'fatal: broken' >&2; exit 5"});
  // "x" is a whole record and "cut" one without its end, followed by exit 5. A reader may
  // therefore have seen records before it learns of the failure.
  std::vector<std::string> before_failure;
  auto failed = stream({.folder = repo.path(), .args = {"fails"}}, [&](std::string_view r) {
    before_failure.emplace_back(r);
    return true;
  });
  ASSERT_FALSE(failed);
  // The last record without its end is handed over only after a good exit.
  EXPECT_EQ(before_failure, std::vector<std::string>{"x"});
  EXPECT_TRUE(failed.error().is(ErrorKind::git));
  EXPECT_EQ(failed.error().text(), "fatal: broken");
  EXPECT_EQ(failed.error().exit_code(), 5);
  // An accepted exit is none.
  EXPECT_TRUE(stream({.folder = repo.path(), .args = {"fails"}, .accepted = {.codes = {5}}},
                     [](std::string_view) { return true; }));
}

}  // namespace
}  // namespace vorn::git::cli
