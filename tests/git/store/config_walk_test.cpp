// The one walk over a configuration's entries: names split into their parts, the
// entries in the library's order, and no reader of the program asking the library by
// pattern instead (libgit2 1.5 leaks a match buffer per entry such a lookup passes).

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "git/store/config_walk.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::config {
namespace {

TEST(ConfigWalk, SplitsNamesAtTheFirstAndLastDot) {
  struct Case {
    std::string name;
    std::string section;
    std::optional<std::string> subsection;
    std::string key;
  };
  const Case cases[] = {
      {"core.bare", "core", std::nullopt, "bare"},
      {"remote.origin.url", "remote", "origin", "url"},
      {"remote.a.b.c.url", "remote", "a.b.c", "url"},
      {"remote..url", "remote", "", "url"},
      {"url.https://h.example/x.y/.insteadof", "url", "https://h.example/x.y/", "insteadof"},
  };
  for (const Case& c : cases) {
    auto split = split_name(c.name);
    ASSERT_TRUE(split) << c.name;
    EXPECT_EQ(split->section, c.section) << c.name;
    EXPECT_EQ(split->subsection ? std::optional<std::string>(*split->subsection) : std::nullopt, c.subsection)
        << c.name;
    EXPECT_EQ(split->key, c.key) << c.name;
  }
  EXPECT_EQ(split_name("nodot"), std::nullopt);
  EXPECT_TRUE(split_name("Remote.x.URL")->is("remote", "url"));
  EXPECT_FALSE(split_name("remotes.x.url")->is("remote", "url"));
  EXPECT_FALSE(split_name("remote.x.urls")->is("remote", "url"));
}

TEST(ConfigWalk, HandsOutEveryEntryInTheLibrarysOrder) {
  test::IsolatedHome home;
  test::write_file(home.home() / ".gitconfig",
                   "[core]\n\tpager = less\n[include]\n\tpath = ~/extra\n[alias]\n\tst = status\n");
  test::write_file(home.home() / "extra", "[color]\n\tui = never\n");
  test::GitRepo repo;
  std::ofstream(repo.path() / ".git/config", std::ios::app) << "[Remote \"Up.Stream\"]\n\tURL = /srv/up\n\tflag\n";
  // The library finds the home folder (and with it "~/" in an include) once, when it
  // starts, perhaps in another test; the system's file stays out.
  init_library();
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.home().c_str());
  auto open = repo::open_with_options(repo.path(), false);
  ASSERT_TRUE(open) << open.error().message();
  ConfigPtr config;
  ASSERT_EQ(git_repository_config_snapshot(out(config), open->get()), 0);

  std::vector<std::string> seen;
  ASSERT_TRUE(each_entry(config.get(), [&](const Entry& entry) {
    std::string line(entry.name.section);
    if (entry.name.subsection) line += "|" + std::string(*entry.name.subsection);
    line += "|" + std::string(entry.name.key) + "=" + (entry.value ? std::string(*entry.value) : "<none>");
    seen.push_back(line);
  }));
  // The global file first with its include in place, then the repository's own; the
  // section and the key in lower case, the subsection as written.
  const std::vector<std::string> tail = {"remote|Up.Stream|url=/srv/up", "remote|Up.Stream|flag=<none>"};
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"core|pager=less", "include|path=~/extra", "color|ui=never", "alias|st=status"}));
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), tail);
}

// The library's lookups that match names or values with a pattern, and those built on
// them. A reader that calls one leaks with every entry of the user's files.
TEST(ConfigWalk, NoReaderAsksTheLibraryByPattern) {
  const char* by_pattern[] = {
      "git_config_iterator_glob_new", "git_config_foreach_match", "git_config_get_multivar_foreach",
      "git_config_multivar_iterator_new", "git_config_backend_foreach_match", "git_config_set_multivar",
      "git_config_delete_multivar", "git_remote_list", "git_remote_lookup", "git_remote_create",
      "git_remote_rename", "git_remote_delete", "git_branch_upstream_name", "git_branch_remote_name",
      "git_branch_set_upstream", "git_submodule_lookup", "git_submodule_foreach",
  };
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(test::source_dir() / "src")) {
    if (!item.is_regular_file()) continue;
    const std::string text = test::read_file(item.path());
    for (const char* name : by_pattern)
      if (text.find(std::string(name) + "(") != std::string::npos)
        found.push_back(item.path().lexically_relative(test::source_dir()).string() + ": " + name);
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::git::config
