/*
 * Checks how the empty hooks folder is prepared, how a repository's hooks are listed, where a
 * core.hooksPath value leads, and whether git may run a hook at all. The repository tests work on
 * real files: they build a repository under an isolated home, write configuration and hook files,
 * open the repository and compare the answer. Two tests walk a table, one with a fresh repository
 * for each row, the other with steps that build on one another.
 */
#include "git/hooks/installed.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

// The function returns an error code, so ASSERT_FALSE means success. The record outlasts the call:
// a second root gets file_exists and the first record stays. The test therefore needs a process in
// which no other folder is recorded yet.
TEST(NoHooksFolder, EmptiedAndRecordedOnce) {
  TempDir cache, other;
  write_file(cache / "no-hooks" / "pre-commit", "#!/bin/sh\nexit 1\n");
  write_file(cache / "no-hooks" / "sub" / "deep" / "file", "x");
  fs::create_directories(cache / "kept");
  fs::create_directory_symlink(cache / "kept", cache / "no-hooks" / "link");

  ASSERT_FALSE(vorn::git::hooks::prepare_no_hooks_folder(cache.path()));
  EXPECT_TRUE(fs::is_empty(cache / "no-hooks"));
  EXPECT_TRUE(fs::exists(cache / "kept"));  // a link is removed, not what it points to
  EXPECT_EQ(vorn::git::hooks::no_hooks_folder(), cache / "no-hooks");
  EXPECT_FALSE(vorn::git::hooks::prepare_no_hooks_folder(cache.path()));  // the same folder again is fine
  EXPECT_EQ(vorn::git::hooks::prepare_no_hooks_folder(other.path()), std::errc::file_exists);
  EXPECT_EQ(vorn::git::hooks::no_hooks_folder(), cache / "no-hooks");
}

namespace {

using vorn::git::hooks::HookSource;
using vorn::git::hooks::InstalledHook;
using vorn::test::GitRepo;
using vorn::test::IsolatedHome;

// The listing of the repository at the folder, opened as the command's wrapper opens it.
vorn::Result<vorn::git::hooks::InstalledHooks> list_hooks(const fs::path& folder) {
  auto repo = vorn::git::repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return vorn::git::hooks::list_hooks(repo->get());
}

// Git skips a hook file without the execute permission, so a plain write_file would not make a
// hook that the listing shows.
void executable(const fs::path& file, const std::string& text) {
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all);
}

TEST(ListHooks, DefaultFolderOnlyKnownExecutableFiles) {
  IsolatedHome home;
  GitRepo repo;
  const fs::path hooks = repo.path() / ".git" / "hooks";
  // Git's template can put sample hooks into a new repository; without them the folder holds just
  // what this test writes.
  for (const auto& entry : fs::directory_iterator(hooks)) fs::remove(entry.path());
  // The command shown is the first line that is neither the #! line, a comment nor blank, without
  // the spaces and the carriage return around it: "npm test", not the later "npm run lint".
  executable(hooks / "pre-commit", "#!/bin/sh\n# run the tests\n\n   npm test  \r\nnpm run lint\n");
  executable(hooks / "pre-commit.sample", "#!/bin/sh\nexit 0\n");
  write_file(hooks / "commit-msg", "#!/bin/sh\nnot executable\n");  // git would skip it
  fs::create_directory(hooks / "post-commit");
  // A command of 100 letters is cut to its first 80.
  executable(hooks / "pre-push", "#!/bin/sh\n" + std::string(100, 'x') + "\n");
  // Each of these 80 letters takes two bytes in UTF-8. The 160 bytes are expected back whole, so
  // the limit of 80 counts characters and not bytes, and no letter is cut in half.
  std::string letters;
  for (int i = 0; i < 80; ++i) letters += "\xc3\xa9";
  executable(hooks / "post-merge", "#!/bin/sh\n" + letters + "\n");
  // These bytes are not valid UTF-8. The hook is still listed, but without a command text.
  executable(hooks / "pre-rebase", "#!/bin/sh\n\xff\xfe\n");
  executable(repo.path() / "target.sh", "#!/bin/sh\nmake check\n");
  // The link is followed: the hook counts because its target is an executable file, and the
  // command comes from the target's text.
  fs::create_symlink(repo.path() / "target.sh", hooks / "post-checkout");
  ::mkfifo((hooks / "prepare-commit-msg").c_str(), 0700);  // a FIFO is no hook and must not hang the listing

  auto listed = list_hooks(repo.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->source, HookSource::hooksDir);
  EXPECT_EQ(listed->dir, ".git/hooks");
  // The comparison covers the order too, which is neither alphabetical nor the order in which the
  // files were written above.
  const std::vector<InstalledHook> expected = {
      {"pre-commit", "npm test"},
      {"pre-push", std::string(80, 'x')},
      {"post-checkout", "make check"},
      {"post-merge", letters},
      {"pre-rebase", std::nullopt},
  };
  EXPECT_EQ(listed->hooks, expected);
  // The first 56 characters end right after the "name" key of the first hook, which pins the order
  // of the outer members without repeating the whole list.
  EXPECT_EQ(vorn::git::hooks::to_json_text(*listed).substr(0, 56),
            R"({"source":"hooksDir","dir":".git/hooks","hooks":[{"name")");
}

// Git runs the hooks of a linked worktree from the main repository's git folder. That folder lies
// outside the worktree, so dir is an absolute path here, where the main worktree gives
// ".git/hooks". The expected path is canonical because the temporary folder may itself be reached
// through a link.
TEST(ListHooks, LinkedWorktreeUsesTheMainGitFolder) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  vorn::test::TempDir elsewhere;
  repo.git({"worktree", "add", "-q", (elsewhere / "wt").string()});
  executable(repo.path() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nmake\n");
  auto listed = list_hooks(elsewhere / "wt");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->dir, (fs::canonical(repo.path()) / ".git" / "hooks").string());
  EXPECT_EQ(listed->hooks.size(), 1u);
}

// With core.hooksPath at ".husky/_" git starts small wrappers there, while the user's scripts lie
// one folder up. The listing names that upper folder and takes the commands from its scripts. A
// wrapper alone is not enough: commit-msg has no script beside it and is left out.
TEST(ListHooks, HuskyLayoutAndDeviceLinks) {
  IsolatedHome home;
  GitRepo repo;
  repo.git({"config", "core.hooksPath", ".husky/_"});
  const fs::path husky = repo.path() / ".husky";
  executable(husky / "_" / "h", "#!/bin/sh\n");
  executable(husky / "_" / "pre-commit", "#!/bin/sh\n. \"$(dirname \"$0\")/h\"\n");
  executable(husky / "_" / "commit-msg", "#!/bin/sh\n. \"$(dirname \"$0\")/h\"\n");
  executable(husky / "_" / "pre-push", "#!/bin/sh\n. \"$(dirname \"$0\")/h\"\n");
  write_file(husky / "pre-commit", "npx lint-staged\n");
  fs::create_symlink("/dev/zero", husky / "pre-push");  // no file: not listed, and no endless read
  auto listed = list_hooks(repo.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->source, HookSource::husky);
  EXPECT_EQ(listed->dir, ".husky");
  EXPECT_EQ(listed->hooks, (std::vector<InstalledHook>{{"pre-commit", "npx lint-staged"}}));

  // Now the one usable script is a device link as well, and a device link also stands among the
  // wrappers. Neither place may be read, and the listing succeeds with no hooks.
  fs::remove(husky / "pre-commit");
  fs::create_symlink("/dev/zero", husky / "pre-commit");
  fs::create_symlink("/dev/zero", husky / "_" / "post-commit");
  listed = list_hooks(repo.path());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->hooks.empty());
}

TEST(ListHooks, HomeRelativeHooksPath) {
  IsolatedHome home;
  GitRepo repo;
  // The value goes into the global file of the isolated home, and the tilde must lead to that same
  // home for the hook below to be found.
  vorn::test::git(repo.path(), {"config", "--global", "core.hooksPath", "~/githooks"});
  executable(home.home() / "githooks" / "pre-push", "#!/bin/sh\ncargo test\n");
  auto listed = list_hooks(repo.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->source, HookSource::hooksPath);
  EXPECT_EQ(listed->dir, (home.home() / "githooks").string());
  EXPECT_EQ(listed->hooks, (std::vector<InstalledHook>{{"pre-push", "cargo test"}}));

  // A name after the tilde is a user's home, as git expands it; git stops at a name
  // that is no user's, so there is no folder to list.
  repo.git({"config", "core.hooksPath", "~githooks"});
  // A folder with this literal name and a usable hook exists in the repository. Taking "~githooks"
  // for a relative path would list that hook instead of answering the repoRead error.
  executable(repo.path() / "~githooks" / "pre-commit", "#!/bin/sh\nmake\n");
  listed = list_hooks(repo.path());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is(vorn::ErrorKind::repoRead)) << listed.error().message();

  // A folder that is not there is no error: the listing succeeds and is empty. A place that is no
  // repository, tried below, does fail.
  repo.git({"config", "core.hooksPath", "missing-folder"});
  listed = list_hooks(repo.path());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->hooks.empty());

  vorn::test::TempDir nowhere;
  EXPECT_FALSE(list_hooks(nowhere.path()));
}

}  // namespace

namespace {

using vorn::git::hooks::RunConfig;
using vorn::test::ScopedEnv;

// Where git looks for hooks, against what git itself does with each value: the hook
// it runs from there says so.
TEST(HooksFolder, EachValueAsGitPlacesIt) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  const fs::path top = fs::canonical(repo.path());
  // The home of root differs between systems, so it is looked up, with /root when the lookup gives
  // nothing.
  const fs::path root_home = vorn::paths::user_home("root").value_or("/root");
  struct Case {
    std::optional<std::string> value;
    std::optional<fs::path> folder;  // none: git cannot expand it
  };
  // Unset and empty are different values: unset means the repository's own hooks folder, empty
  // means the root folder. A relative value such as ".husky/_" is placed under the top of the
  // worktree.
  const Case cases[] = {
      {std::nullopt, top / ".git" / "hooks"},
      {"~", home.home()},
      {"~/githooks", home.home() / "githooks"},
      {"~root/h", root_home / "h"},
      {"~no-such-user-here/h", std::nullopt},
      {"", fs::path("/")},
      {"/abs/hooks", fs::path("/abs/hooks")},
      {".husky/_", top / ".husky/_"},
      {"%(prefix)/hooks", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    auto folder = vorn::git::hooks::hooks_folder(opened->get(), c.value);
    // Both sides must agree on whether there is a folder before the paths are compared; on a
    // mismatch the message shows the folder or the error that came instead.
    ASSERT_EQ(folder.has_value(), c.folder.has_value()) << (folder ? folder->string() : folder.error());
    if (c.folder) {
      // Normalizing both paths keeps a doubled slash or a "." part from failing a comparison of
      // the same place.
      EXPECT_EQ(fs::path(*folder).lexically_normal(), c.folder->lexically_normal());
    }
  }
  // git stops at the values it cannot expand.
  auto ran = repo.try_git({"-c", "core.hooksPath=~no-such-user-here/h", "commit", "-q", "--allow-empty", "-m", "x"});
  // The commit needs no hook and would otherwise succeed, so a non-zero status shows that git
  // itself stops at this value.
  EXPECT_NE(ran.status, 0);
}

// One row of the table below. make sets up the files, the environment and the run's configuration;
// the other members are the expected answers.
struct SettingsCase {
  const char* name;
  // Environment settings go into the vector instead of a local of make, so that they are still in
  // force when the settings are read.
  std::function<void(GitRepo&, IsolatedHome&, std::vector<std::unique_ptr<ScopedEnv>>&, RunConfig&)> make;
  // The value as the configuration has it, before expansion: "~/gh" is expected with its tilde.
  std::optional<std::string> hooks_path;
  // Set when the value of core.hooksPath and its folder cannot settle the question. In the table
  // each uncertain row expects no hooks_path and a may_run of true, so doubt counts as possible
  // hooks.
  bool uncertain;
  bool may_run;
};

// Each configuration level git reads, and what leaves the answer open; the hooks are
// then possible exactly when the folder holds a file that is no sample.
TEST(HookSettings, EveryLevelGitReadsInItsOrder) {
  const auto global = [](GitRepo& r, const std::string& key, const std::string& value) {
    vorn::test::git(r.path(), {"config", "--global", key, value});
  };
  // Returns the path as text, so that a file can be written and named in a setting within one
  // expression.
  const auto file_with = [](const fs::path& file, const std::string& text) {
    write_file(file, text);
    return file.string();
  };
  const std::vector<SettingsCase> cases = {
      {"samples only", [](GitRepo&, IsolatedHome&, auto&, RunConfig&) {}, std::nullopt, false, false},
      {"any file in the hooks folder", [](GitRepo& r, IsolatedHome&, auto&, RunConfig&) {
         // The file lacks the execute permission, which keeps it out of list_hooks, yet
         // may_run_hooks counts it: the question is answered by what is present, not by what would
         // run.
         write_file(r.path() / ".git" / "hooks" / "reference-transaction", "not even executable");
       }, std::nullopt, false, true},
      {"a folder in the hooks folder", [](GitRepo& r, IsolatedHome&, auto&, RunConfig&) {
         // A subfolder with a hook's name counts like a file, although git could not run it.
         fs::create_directories(r.path() / ".git" / "hooks" / "pre-commit");
       }, std::nullopt, false, true},
      {"no hooks folder", [](GitRepo& r, IsolatedHome&, auto&, RunConfig&) { fs::remove_all(r.path() / ".git" / "hooks"); },
       std::nullopt, false, false},
      {"global value, empty folder", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         fs::create_directories(h.home() / "gh");
         global(r, "core.hooksPath", "~/gh");
       }, "~/gh", false, false},
      {"global value, a hook there", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         write_file(h.home() / "gh" / "post-commit", "x");
         global(r, "core.hooksPath", "~/gh");
       }, "~/gh", false, true},
      {"the local value over the global one", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         write_file(h.home() / "gh" / "post-commit", "x");
         global(r, "core.hooksPath", "~/gh");
         // The global folder does hold a hook. The answer is still false because the local value
         // wins and its folder does not exist.
         r.git({"config", "core.hooksPath", "none-here"});
       }, "none-here", false, false},
      {"the XDG file", [&](GitRepo&, IsolatedHome& h, auto&, RunConfig&) {
         // Git reads this file of the XDG configuration folder as a second global file beside
         // ~/.gitconfig.
         file_with(h.home() / ".config" / "git" / "config", "[core]\n\thooksPath = xdg-hooks\n");
       }, "xdg-hooks", false, false},
      {"GIT_CONFIG_GLOBAL names another file", [&](GitRepo&, IsolatedHome& h, auto& env, RunConfig&) {
         // GIT_CONFIG_GLOBAL replaces ~/.gitconfig instead of adding to it, so from-dotfile must
         // not show up.
         file_with(h.home() / ".gitconfig", "[core]\n\thooksPath = from-dotfile\n");
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_GLOBAL", file_with(h.home() / "other", "[core]\n\thooksPath = from-other\n")));
       }, "from-other", false, false},
      {"GIT_CONFIG_SYSTEM read once the system is on", [&](GitRepo& r, IsolatedHome& h, auto& env, RunConfig&) {
         write_file(r.path() / "sys-hooks" / "pre-commit", "x");
         // The value "0" counts as false, so git reads the system level again and the file named
         // next takes effect.
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_NOSYSTEM", "0"));
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_SYSTEM", file_with(h.home() / "sys", "[core]\n\thooksPath = sys-hooks\n")));
       }, "sys-hooks", false, true},
      {"GIT_CONFIG_SYSTEM ignored under GIT_CONFIG_NOSYSTEM", [&](GitRepo&, IsolatedHome& h, auto& env, RunConfig&) {
         // This row does not set GIT_CONFIG_NOSYSTEM itself and relies on it being in force
         // already; the file named here is then passed over.
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_SYSTEM", file_with(h.home() / "sys", "[core]\n\thooksPath = sys-hooks\n")));
       }, std::nullopt, false, false},
      {"config.worktree without the extension", [&](GitRepo& r, IsolatedHome&, auto&, RunConfig&) {
         file_with(r.path() / ".git" / "config.worktree", "[core]\n\thooksPath = wt-hooks\n");
       }, std::nullopt, false, false},
      {"config.worktree with the extension", [&](GitRepo& r, IsolatedHome&, auto&, RunConfig&) {
         // Git reads config.worktree when this extension is on. The row before writes the same
         // file without it and expects no value.
         r.git({"config", "extensions.worktreeConfig", "true"});
         file_with(r.path() / ".git" / "config.worktree", "[core]\n\thooksPath = wt-hooks\n");
         write_file(r.path() / "wt-hooks" / "commit-msg", "x");
       }, "wt-hooks", false, true},
      {"an included file", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         r.git({"config", "include.path", file_with(h.home() / "inc", "[core]\n\thooksPath = inc-hooks\n")});
       }, "inc-hooks", false, false},
      {"the run's include over the files", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig& run) {
         r.git({"config", "core.hooksPath", "local-hooks"});
         // The run's include stands for configuration given on git's command line, which overrides
         // the local file. Its tilde has to be expanded for the file to be found.
         run.include_file = "~/.gitconfig-work";
         file_with(h.home() / ".gitconfig-work", "[user]\n\tname = W\n[core]\n\thooksPath = profile-hooks\n");
         write_file(r.path() / "profile-hooks" / "pre-commit", "x");
       }, "profile-hooks", false, true},
      {"the run's hooks folder over its include", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig& run) {
         run.include_file = file_with(h.home() / ".gitconfig-work", "[core]\n\thooksPath = profile-hooks\n");
         write_file(r.path() / "profile-hooks" / "pre-commit", "x");
         // The folder from the include holds a hook, but the run's own hooks folder outranks it
         // and does not exist, so no hook can run.
         run.hooks_path = "/no-such-folder/no-hooks";
       }, "/no-such-folder/no-hooks", false, false},
      {"a relative include on the command line", [](GitRepo&, IsolatedHome&, auto&, RunConfig& run) { run.include_file = "rel"; },
       std::nullopt, true, true},
      // A conditional include is weighed by what its file holds, not by its condition.
      {"a conditional include without hook settings", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         // The relative path "more" is looked up beside the file that names it. Both files must be
         // read before the answer can be certain, and neither touches hooks.
         file_with(h.home() / ".gitconfig-c", "[user]\n\tname = C\n[include]\n\tpath = more\n");
         file_with(h.home() / "more", "[user]\n\temail = c@example.com\n");
         global(r, "includeIf.hasconfig:remote.*.url:https://example.com/**.path", "~/.gitconfig-c");
         global(r, "includeIf.onbranch:main.path", ".gitconfig-c");
         // This condition really matches the repository, unlike a guess from the remote's address;
         // the answer stays certain because the file has no hook settings.
         global(r, "includeIf.gitdir:" + r.path().string() + "/.path", (h.home() / ".gitconfig-c").string());
       }, std::nullopt, false, false},
      {"a conditional include whose file sets core.hooksPath", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         global(r, "includeIf.hasconfig:remote.*.url:https://example.com/**.path",
                file_with(h.home() / "c", "[core]\n\thooksPath = elsewhere\n"));
       }, std::nullopt, true, true},
      {"a conditional include whose file includes config-based hooks", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         // The hook section is two includes deep, so stopping at the conditional file itself would
         // miss it.
         file_with(h.home() / "hooks.inc", "[hook \"lint\"]\n\tcommand = make lint\n");
         global(r, "includeIf.onbranch:main.path", file_with(h.home() / "c", "[include]\n\tpath = hooks.inc\n"));
       }, std::nullopt, true, true},
      {"a conditional include of a file that is not there", [&](GitRepo& r, IsolatedHome& h, auto&, RunConfig&) {
         global(r, "includeIf.onbranch:main.path", (h.home() / "missing").string());
       }, std::nullopt, false, false},
      {"a config-based hook", [&](GitRepo& r, IsolatedHome&, auto&, RunConfig&) {
         // Such a hook is defined in the configuration and needs no file in a hooks folder, so an
         // empty folder proves nothing.
         global(r, "hook.lint.command", "make lint");
       }, std::nullopt, true, true},
      {"a value-less core.hooksPath", [&](GitRepo& r, IsolatedHome&, auto&, RunConfig&) {
         const fs::path config = r.path() / ".git" / "config";
         // A key without an equals sign has no value at all, which differs from an empty one. The
         // line is added to the existing text so that the repository keeps its own settings.
         write_file(config, vorn::test::read_file(config) + "[core]\n\thooksPath\n");
       }, std::nullopt, true, true},
      {"configuration in the environment", [](GitRepo&, IsolatedHome&, auto& env, RunConfig&) {
         // The three variables work together: a count of 1 makes git read the pair numbered 0.
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_COUNT", "1"));
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_KEY_0", "core.hooksPath"));
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_VALUE_0", "/elsewhere"));
       }, std::nullopt, true, true},
      {"parameters of a parent git", [](GitRepo&, IsolatedHome&, auto& env, RunConfig&) {
         // Git hands its -c settings to child processes in this variable, so it is set when the
         // program itself runs under another git.
         env.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_PARAMETERS", "'core.hookspath'='/elsewhere'"));
       }, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own home and repository. env is declared after them and is therefore
    // destroyed first, before the home's own settings end.
    IsolatedHome home;
    GitRepo repo;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    RunConfig run;
    c.make(repo, home, env, run);
    // Opened after make, so the files and the environment of the row are already in place.
    auto opened = vorn::git::repo::open(repo.path());
    ASSERT_TRUE(opened);
    auto settings = vorn::git::hooks::read_hook_settings(opened->get(), run);
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->hooks_path, c.hooks_path);
    EXPECT_EQ(settings->uncertain, c.uncertain);
    EXPECT_EQ(vorn::git::hooks::may_run_hooks(opened->get(), run), c.may_run);
  }
}

// The same files asked about again after each change, also one rewritten in place to
// the same size at once: every change shows in the next answer, and so does a change
// to a file that another one includes.
TEST(HookSettings, EachChangeOfTheSameFilesShowsInTheNextAnswer) {
  IsolatedHome home;
  GitRepo repo;
  // One folder has a hook and the other is empty. Their names have the same length, so switching
  // the global file between them changes its text but not its size.
  write_file(home.home() / "ga" / "pre-commit", "x");
  fs::create_directories(home.home() / "gb");
  // Opened once, before the changes. Each answer must come from the files as they are now and not
  // from what was read at the opening.
  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  const fs::path global = home.home() / ".gitconfig";
  const fs::path included = home.home() / "included";
  const fs::path local = repo.path() / ".git" / "config";
  // Kept so that the include can be added to the repository's own configuration instead of
  // replacing it.
  const std::string local_text = vorn::test::read_file(local);
  struct Step {
    std::string name;
    std::function<void()> change;
    bool may_run;
  };
  const std::vector<Step> steps = {
      {"nothing set", [] {}, false},
      {"a global folder with a hook", [&] { write_file(global, "[core]\n\thooksPath = ~/ga\n"); }, true},
      {"the same file, the same size, an empty folder", [&] { write_file(global, "[core]\n\thooksPath = ~/gb\n"); }, false},
      {"back to the folder with a hook", [&] { write_file(global, "[core]\n\thooksPath = ~/ga\n"); }, true},
      {"the global value gone", [&] { write_file(global, "[user]\n\tname = N\n"); }, false},
      {"an included file with the hook folder",
       [&] {
         // The global file no longer sets a hooks path at this point, so the answer depends on the
         // included file alone. The last two steps rewrite just that file, while the one that
         // names it stays the same.
         write_file(included, "[core]\n\thooksPath = ~/ga\n");
         write_file(local, local_text + "[include]\n\tpath = " + included.string() + "\n");
       },
       true},
      {"only the included file changed", [&] { write_file(included, "[core]\n\thooksPath = ~/gb\n"); }, false},
      {"and changed back", [&] { write_file(included, "[core]\n\thooksPath = ~/ga\n"); }, true},
  };
  // The steps share their files and must run in this order.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(vorn::git::hooks::may_run_hooks(opened->get(), {}), step.may_run);
  }
}

}  // namespace

namespace {

// A FIFO that a file of the run's configuration includes, put there after the
// repository opened: the reading answers an error instead of waiting on it for ever.
TEST(HookSettings, AFifoAnIncludeNamesIsRefused) {
  IsolatedHome home;
  GitRepo repo;
  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  // A relative include is looked up beside the configuration file that names it, hence the FIFO in
  // .git below. The setting is written first because a git command run afterwards could itself
  // wait on the FIFO.
  repo.git({"config", "include.path", "included"});
  ASSERT_EQ(::mkfifo((repo.path() / ".git" / "included").c_str(), 0600), 0);
  auto settings = vorn::git::hooks::read_hook_settings(opened->get());
  ASSERT_FALSE(settings);
  // The message must name the file and the reason, so that this error is not mistaken for another
  // failure to read the configuration.
  EXPECT_NE(settings.error().message().find("included: not a regular file"), std::string::npos)
      << settings.error().message();
}

}  // namespace
