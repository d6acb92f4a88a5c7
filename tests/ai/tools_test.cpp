// Which AI tool serves a repository, whether the user allowed it, and where its
// program is found, with profiles and overrides written the way the user's files hold
// them and fake tools on PATH.

#include "ai/tools.hpp"

#include <gtest/gtest.h>

#include "ai_world.hpp"
#include "support/processes.hpp"

namespace vorn::ai {
namespace {

using namespace vorn::test;
using settings::AiOverride;

struct ChoiceCase {
  const char* name;
  const char* vorn_ai;  // the profile's "vorn.ai"; null: no profile
  std::optional<AiOverride> override_with;
  std::vector<AiProvider> allowed;
  std::optional<AiProvider> tool;      // the answer, or
  std::optional<ErrorKind> refusal;    // the error
};

TEST(ToolChoice, OverrideProfileAndPermissionDecide) {
  const std::vector<ChoiceCase> cases = {
      {"override copilot over a profile saying none", "none", AiOverride::copilot, {AiProvider::copilot},
       AiProvider::copilot, {}},
      {"override none over claude", "claude", AiOverride::none, {AiProvider::claude}, {}, ErrorKind::aiOff},
      {"default", nullptr, {}, {AiProvider::claude}, AiProvider::claude, {}},
      {"an unknown vorn.ai", "Claude", {}, {AiProvider::claude}, {}, ErrorKind::aiOff},
      {"no aiRepos entry", nullptr, {}, {}, {}, ErrorKind::aiNotAllowed},
      {"only copilot allowed, claude chosen", "claude", {}, {AiProvider::copilot}, {}, ErrorKind::aiNotAllowed},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    AiWorld w;
    if (c.vorn_ai) {
      const fs::path file = w.home.home() / ".gitconfig-p";
      run({"git", "config", "-f", file.string(), "vorn.ai", c.vorn_ai});
      run({"git", "config", "-f", file.string(), "user.email", "p@example.com"});
      ASSERT_TRUE(w.store.update([](settings::Settings& s) -> Status {
        s.profileFiles = {"~/.gitconfig-p"};
        return {};
      }));
      w.repo.git({"config", "include.path", file.string()});
    }
    if (c.override_with) w.override_with(*c.override_with);
    if (!c.allowed.empty()) w.allow(c.allowed);
    auto resolved = resolve_repo_tool(w.store, w.locks, w.repo.path().string());
    if (c.tool) {
      ASSERT_TRUE(resolved) << resolved.error().message();
      EXPECT_EQ(resolved->tool, *c.tool);
      EXPECT_EQ(resolved->canonical, fs::canonical(w.repo.path()));
      EXPECT_EQ(resolved->path, w.repo.path().string());
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_TRUE(resolved.error().is(*c.refusal)) << resolved.error().message();
      if (c.refusal == ErrorKind::aiNotAllowed) {
        EXPECT_EQ(resolved.error().provider(), AiProvider::claude);
      }
    }
  }
}

TEST(ToolChoice, PathsThatNameNoRepository) {
  AiWorld w;
  auto missing = resolve_repo_tool(w.store, w.locks, (w.repo.path() / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::notARepo));
  // A relative path that exists passes canonicalisation and is refused as not absolute.
  const fs::path before = fs::current_path();
  fs::current_path(w.repo.path().parent_path());
  auto relative = resolve_repo_tool(w.store, w.locks, w.repo.path().filename().string());
  fs::current_path(before);
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().is(ErrorCode::pathNotAbsolute)) << relative.error().message();
}

TEST(ToolLookup, SkipsWhatCannotRunAndSearchesAgainAfterClear) {
  AiWorld w;
  TempDir first, second;
  fs::create_directory(first / "claude");                                // a folder
  write_file(second / "claude", "#!/bin/sh\n");                          // no execute bit
  fs::permissions(second / "claude", fs::perms::owner_read | fs::perms::owner_write);
  ScopedEnv path("PATH", first.path().string() + "::" + second.path().string() + ":" + w.fake.search_path());
  auto found = cli::find_claude(w.bins.claude);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, w.fake.bin() / "claude");

  // Remembered: the search does not run again until the slot is cleared.
  fs::remove(w.fake.bin() / "claude");
  EXPECT_EQ(cli::find_claude(w.bins.claude).value(), w.fake.bin() / "claude");
  cli::ToolCache::clear(w.bins.claude);
  EXPECT_TRUE(cli::find_claude(w.bins.claude).error().is(ErrorKind::aiMissing));

  const fs::path local = w.home.home() / ".local/bin";
  fs::create_directories(local);
  fs::create_symlink(FakeAi::program(), local / "claude");
  EXPECT_EQ(cli::find_claude(w.bins.claude).value(), local / "claude");

  // A script is a program: a "#!/bin/sh" copilot is taken.
  write_file(first / "copilot", "#!/bin/sh\nexit 0\n");
  fs::permissions(first / "copilot", fs::perms::owner_all);
  EXPECT_EQ(cli::find_copilot(w.bins.copilot).value(), first / "copilot");
}

// Started in a folder that holds the tools, the program still takes them from absolute
// folders only: ".", "bin" and the empty entry of PATH are never searched.
TEST(ToolLookup, RelativeAndEmptyEntriesOfPathAreNeverSearched) {
  AiWorld w;
  TempDir here;
  for (const char* tool : {"claude", "copilot", "bin/claude", "bin/copilot"}) {
    fs::create_directories((here / tool).parent_path());
    write_script(here / tool, "exit 0\n");
  }
  const fs::path before = fs::current_path();
  fs::current_path(here.path());
  std::optional<ScopedEnv> path;
  path.emplace("PATH", ".:bin::" + w.fake.search_path());
  auto claude = cli::find_claude(w.bins.claude);
  auto copilot = cli::find_copilot(w.bins.copilot);
  cli::ToolCache::clear(w.bins.claude);
  path.emplace("PATH", ".:bin:");
  auto only_relative = cli::find_claude(w.bins.claude);
  path.reset();
  fs::current_path(before);
  EXPECT_EQ(claude.value(), w.fake.bin() / "claude");
  EXPECT_EQ(copilot.value(), w.fake.bin() / "copilot");
  ASSERT_FALSE(only_relative) << only_relative->string();
  EXPECT_TRUE(only_relative.error().is(ErrorKind::aiMissing));
}

}  // namespace
}  // namespace vorn::ai
