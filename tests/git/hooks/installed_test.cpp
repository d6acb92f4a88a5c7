#include "git/hooks/installed.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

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

void executable(const fs::path& file, const std::string& text) {
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all);
}

TEST(ListHooks, DefaultFolderOnlyKnownExecutableFiles) {
  IsolatedHome home;
  GitRepo repo;
  const fs::path hooks = repo.path() / ".git" / "hooks";
  for (const auto& entry : fs::directory_iterator(hooks)) fs::remove(entry.path());
  executable(hooks / "pre-commit", "#!/bin/sh\n# run the tests\n\n   npm test  \r\nnpm run lint\n");
  executable(hooks / "pre-commit.sample", "#!/bin/sh\nexit 0\n");
  write_file(hooks / "commit-msg", "#!/bin/sh\nnot executable\n");  // git would skip it
  fs::create_directory(hooks / "post-commit");
  executable(hooks / "pre-push", "#!/bin/sh\n" + std::string(100, 'x') + "\n");
  std::string letters;
  for (int i = 0; i < 80; ++i) letters += "\xc3\xa9";
  executable(hooks / "post-merge", "#!/bin/sh\n" + letters + "\n");
  executable(hooks / "pre-rebase", "#!/bin/sh\n\xff\xfe\n");
  executable(repo.path() / "target.sh", "#!/bin/sh\nmake check\n");
  fs::create_symlink(repo.path() / "target.sh", hooks / "post-checkout");
  ::mkfifo((hooks / "prepare-commit-msg").c_str(), 0700);  // a FIFO is no hook and must not hang the listing

  auto listed = list_hooks(repo.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->source, HookSource::hooksDir);
  EXPECT_EQ(listed->dir, ".git/hooks");
  const std::vector<InstalledHook> expected = {
      {"pre-commit", "npm test"},
      {"pre-push", std::string(80, 'x')},
      {"post-checkout", "make check"},
      {"post-merge", letters},
      {"pre-rebase", std::nullopt},
  };
  EXPECT_EQ(listed->hooks, expected);
  EXPECT_EQ(vorn::git::hooks::to_json_text(*listed).substr(0, 56),
            R"({"source":"hooksDir","dir":".git/hooks","hooks":[{"name")");
}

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
  vorn::test::git(repo.path(), {"config", "--global", "core.hooksPath", "~/githooks"});
  executable(home.home() / "githooks" / "pre-push", "#!/bin/sh\ncargo test\n");
  auto listed = list_hooks(repo.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->source, HookSource::hooksPath);
  EXPECT_EQ(listed->dir, (home.home() / "githooks").string());
  EXPECT_EQ(listed->hooks, (std::vector<InstalledHook>{{"pre-push", "cargo test"}}));

  repo.git({"config", "core.hooksPath", "~githooks"});  // a name after the tilde: relative to the work tree
  executable(repo.path() / "~githooks" / "pre-commit", "#!/bin/sh\nmake\n");
  listed = list_hooks(repo.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->dir, "~githooks");
  EXPECT_EQ(listed->hooks.size(), 1u);

  repo.git({"config", "core.hooksPath", "missing-folder"});
  listed = list_hooks(repo.path());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->hooks.empty());

  vorn::test::TempDir nowhere;
  EXPECT_FALSE(list_hooks(nowhere.path()));
}

}  // namespace
