#include "git/staging/stage_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "git/run/chunks.hpp"
#include "git/run/cli.hpp"
#include "git/conflicts/resolve.hpp"
#include "git/diff/quote_path.hpp"

namespace vorn::git::stage {

namespace {

struct TreeFile {
  std::string path;
  std::string id;
};

// One "mode type id<TAB>path" record of "ls-tree -r -z", kept when it is a regular file
// whose work-tree copy is a regular file reached through plain folders only: a copy
// behind a link may be something outside the work tree, and anything else than a
// regular file (a FIFO) could block git's hashing.
std::optional<TreeFile> worktree_file(const std::filesystem::path& folder, std::string_view record) {
  if (!text::is_utf8(record)) return std::nullopt;
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view meta = record.substr(0, tab);
  const std::string_view path = record.substr(tab + 1);
  const std::size_t first = meta.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : meta.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view mode = meta.substr(0, first);
  const std::string_view type = meta.substr(first + 1, second - first - 1);
  const std::string_view id = meta.substr(second + 1);
  if (type != "blob" || (mode != "100644" && mode != "100755")) return std::nullopt;
  if (path.find('\n') != std::string_view::npos) return std::nullopt;
  const auto state = resolve::walk_worktree_path(folder, path);
  const auto* found = std::get_if<resolve::WorktreeFound>(&state);
  if (!found || !S_ISREG(found->metadata.st_mode)) return std::nullopt;
  return TreeFile{std::string(path), std::string(id)};
}

}  // namespace

Status tree_and_index_paths(const std::filesystem::path& folder, const std::string& tree) {
  auto listing = cli::collect({.folder = folder, .args = {"ls-tree", "-r", "-z", tree}, .failure = cli::exit_failure});
  if (!listing) return std::unexpected(listing.error());
  std::vector<TreeFile> files;
  for_each_name(listing->out, [&](std::string_view record) {
    if (auto file = worktree_file(folder, record)) files.push_back(std::move(*file));
  });
  if (files.empty()) return {};

  // Quoted as git writes paths, so that a name with a quote, a backslash or a carriage
  // return is hashed as itself and not as the name git would unquote it to.
  std::string input;
  for (const auto& file : files) input += units::quote_path(file.path) + '\n';
  auto hashes = cli::collect(
      {.folder = folder, .args = {"hash-object", "--stdin-paths"}, .input = std::string(input), .text = true});
  if (!hashes) return std::unexpected(hashes.error());

  std::vector<std::string> unchanged;
  std::string_view rest = hashes->out;
  for (const auto& file : files) {
    if (rest.empty()) break;
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == file.id) unchanged.push_back(file.path);
  }
  if (unchanged.empty()) return {};

  std::unordered_set<std::string> tracked;
  for (auto chunk : chunk_by_bytes(unchanged)) {
    cli::Args args{"--literal-pathspecs", "ls-files", "-z", "--"};
    args.insert(args.end(), chunk.begin(), chunk.end());
    auto listed = cli::collect(
        {.folder = folder, .args = args, .env = {{"GIT_OPTIONAL_LOCKS", "0"}}, .failure = cli::exit_failure});
    if (!listed) return std::unexpected(listed.error());
    for_each_name(listed->out, [&](std::string_view name) { tracked.emplace(name); });
  }
  for (const auto& path : unchanged) {
    if (tracked.contains(path)) continue;
    const std::string full = (folder / path).string();
    if (::unlink(full.c_str()) != 0 && errno != ENOENT) return std::unexpected(CommandError::from_errno(errno));
  }
  return {};
}

}  // namespace vorn::git::stage
