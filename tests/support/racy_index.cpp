/*
 * Compares the mtimes git recorded with the index file's own mtime to find entries git must hash
 * again; the count is a separate query.
 */
#include "support/racy_index.hpp"

#include <sys/stat.h>

#include <sstream>

#include "support/fixtures.hpp"

namespace vorn::test {

std::vector<std::string> racy_paths(const std::filesystem::path& work_tree) {
  std::string index = git(work_tree, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
  while (!index.empty() && index.back() == '\n') index.pop_back();
  struct stat st{};
  // A non-empty answer keeps a missing index from passing for one whose entries are all trusted.
  if (::stat(index.c_str(), &st) != 0) return {"(no index file)"};
  std::istringstream listing(git(work_tree, {"-c", "core.quotePath=false", "ls-files", "--debug"}));
  std::vector<std::string> racy;
  std::string line, path;
  while (std::getline(listing, line)) {
    // An unindented line names a file; the indented ones below describe it, so its path is kept
    // for them.
    if (!line.starts_with("  ")) {
      path = line;
    } else if (line.starts_with("  mtime: ")) {
      // git compares whole seconds: an entry of the index's own second or later is racy.
      if (std::stoll(line.substr(9)) >= st.st_mtim.tv_sec) racy.push_back(path);
    }
  }
  return racy;
}

std::size_t tracked_count(const std::filesystem::path& work_tree) {
  const std::string listing = git(work_tree, {"ls-files", "-z"});
  std::size_t count = 0;
  for (char c : listing) count += c == '\0';
  return count;
}

}  // namespace vorn::test
