#pragma once
// What git itself answers for a remote's URL, the measure of the program's readers:
// "git ls-remote --get-url" with Debian's git and with the newer one of the tests.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/store/library.hpp"
#include "support/fixtures.hpp"
#include "support/newer_git.hpp"

namespace vorn::test {

// Points the library's global level at the isolated home's file (the library finds the
// home folder once, when it starts, perhaps in another test); answers the file's text,
// which each case appends to.
inline std::string library_global_base(const IsolatedHome& home) {
  git::init_library();
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.home().c_str());
  return read_file(home.home() / ".gitconfig");
}

// The URL `git` fetches the remote from; none when git refuses or has none to give.
inline std::optional<std::string> git_fetch_url(const std::string& git, const std::filesystem::path& repo,
                                                const std::string& name) {
  const RunResult ran = run({git, "ls-remote", "--get-url", name}, repo);
  std::string url = ran.out;
  if (!url.empty() && url.back() == '\n') url.pop_back();
  if (ran.status != 0 || url.empty()) return std::nullopt;
  return url;
}

}  // namespace vorn::test
