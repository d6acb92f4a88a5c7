// The configuration files looked at before git or the Git library opens them: the
// include paths read as git reads them, and a FIFO anywhere along the includes found.

#include "git/run/config_files.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/run/cli.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::config_files {
namespace {

namespace fs = std::filesystem;
using test::IsolatedHome;
using test::TempDir;
using test::write_file;

TEST(ConfigFiles, IncludePathsAsGitReadsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"[include]\n\tpath = a\n", {"a"}},
      {"[Include]\n  PATH=b ; comment\n", {"b"}},
      {"[include] path = same-line\n", {"same-line"}},
      {"[includeIf \"gitdir:~/w/\"]\n\tpath = \"~/with space\" # comment\n", {"~/with space"}},
      {"[includeIf \"onbranch:]x\"]\npath = q\\\"uote\n", {"q\"uote"}},
      {"[include]\npath = long\\\nname\n", {"longname"}},
      {"[include \"sub\"]\npath = not-an-include\n[includeif]\npath = nor-this\n", {}},
      {"[include.sub]\npath = old-style-subsection\n", {}},
      {"[core]\npath = other-section\n[include]\n; path = commented\n# path = too\npaths = other-key\n", {}},
      {"[include]\npath\npath =\npath = last\n", {"last"}},
      {"[include]\npath = one\n[user]\nname = x\n[include]\npath = two\n", {"one", "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(include_paths(c.text), c.paths) << c.text;
}

TEST(ConfigFiles, AFifoAlongTheIncludesIsFound) {
  IsolatedHome home;
  TempDir dir;
  const fs::path top = dir / "top";
  const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; };
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::optional<std::string> refused;  // the path named, none when all may be read
  };
  const std::vector<Case> cases = {
      {"plain files", [&] { write_file(top, "[include]\npath = mid\n"); write_file(dir / "mid", "[user]\nname = x\n"); },
       std::nullopt},
      {"a FIFO itself", [&] { fifo(top); }, top.string()},
      {"a FIFO two includes down, relative to each including file",
       [&] {
         fs::create_directories(dir / "sub");
         write_file(top, "[include]\npath = sub/mid\n");
         write_file(dir / "sub" / "mid", "[includeIf \"gitdir:/elsewhere/\"]\npath = deep\n");
         fifo(dir / "sub" / "deep");
       },
       (dir / "sub" / "deep").string()},
      {"a FIFO from the home folder", [&] { write_file(top, "[include]\npath = ~/far\n"); fifo(home.home() / "far"); },
       (home.home() / "far").string()},
      {"includes in a circle", [&] { write_file(top, "[include]\npath = top\n"); }, std::nullopt},
      {"the null device and a folder", [&] {
         write_file(top, "[include]\npath = /dev/null\npath = folder\n");
         fs::create_directories(dir / "folder");
       }, std::nullopt},
      {"another device", [&] { write_file(top, "[include]\npath = /dev/zero\n"); }, "/dev/zero"},
      {"a FIFO beyond git's depth of includes", [&] {
         for (int i = 0; i < 11; ++i) write_file(dir / std::to_string(i), "[include]\npath = " + std::to_string(i + 1) + "\n");
         write_file(top, "[include]\npath = 0\n");
         fifo(dir / "11");
       }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    c.plant();
    const auto expected = c.refused ? std::optional<std::string>(*c.refused + ": not a regular file") : std::nullopt;
    EXPECT_EQ(refusal({dir / "missing", top}), expected);
  }
}

// git itself is never started while one of the user's files would hold it: the run
// answers at once.
TEST(ConfigFiles, GitIsNotStartedOnAFifoInTheUsersFiles) {
  IsolatedHome home;
  fs::remove(home.home() / ".gitconfig");
  ASSERT_EQ(::mkfifo((home.home() / ".gitconfig").c_str(), 0600), 0);
  auto ran = cli::collect({.args = {"--version"}});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is(ErrorKind::io)) << ran.error().message();
  EXPECT_FALSE(cli::version());
  TempDir dir;
  write_file(dir / "global", "[user]\nname = x\n");
  // A run that names its own global file reads that one and still the home folder's...
  EXPECT_FALSE(cli::config_readable({{"GIT_CONFIG_GLOBAL", (dir / "global").string()}}));
  fs::remove(home.home() / ".gitconfig");
  EXPECT_TRUE(cli::config_readable({{"GIT_CONFIG_GLOBAL", (dir / "global").string()}}));
  fs::remove(dir / "global");
  ASSERT_EQ(::mkfifo((dir / "global").c_str(), 0600), 0);
  // ...and is refused on a FIFO of its own.
  EXPECT_FALSE(cli::config_readable({{"GIT_CONFIG_GLOBAL", (dir / "global").string()}}));
  // So is the file `git config` is told to read, named relative to the run's folder.
  auto listed = cli::collect({.folder = dir.path(), .args = {"config", "-f", "global", "--list"}});
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().message().find("not a regular file"), std::string::npos) << listed.error().message();
}

}  // namespace
}  // namespace vorn::git::config_files
