/*
 * Answers what git and the disk hold for a path. Two functions run git: one turns the unmerged
 * index listing into stage slots per path, the other reads the blob named by such a slot to learn
 * how it ends. The third runs no command and walks a path from the root, component by component,
 * until one settles the answer.
 */
#include "git/conflicts/resolve.hpp"

#include <cerrno>

#include "git/run/chunks.hpp"
#include "git/run/cli.hpp"
#include "base/text.hpp"

namespace vorn::git::resolve {

namespace {

// One "ls-files --unmerged -z" record: mode, object id, stage, TAB, path.
void add_unmerged_record(UnmergedMap& map, std::string_view record) {
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return;
  const std::string_view head = record.substr(0, tab);
  if (!text::is_utf8(head)) return;
  const std::size_t first = head.find(' ');
  if (first == std::string_view::npos) return;
  const std::size_t second = head.find(' ', first + 1);
  if (second == std::string_view::npos) return;
  const std::string_view stage = head.substr(second + 1);
  if (stage.size() != 1 || stage[0] < '1' || stage[0] > '3') return;
  // A record "100644 <id> 2", TAB, "a.txt" fills slot 2 of "a.txt"; the other stages of that path
  // arrive as their own records and fill the same array. The check above keeps the slot within 1
  // to 3.
  map[std::string(record.substr(tab + 1))][std::size_t(stage[0] - '0')] =
      StageEntry{std::string(head.substr(0, first)), std::string(head.substr(first + 1, second - first - 1))};
}

}  // namespace

Result<UnmergedMap> unmerged_entries(const std::filesystem::path& repo, const std::vector<std::string>& paths) {
  UnmergedMap map;
  for (std::span<const std::string> run : chunk_by_bytes(paths)) {
    cli::Args args{"--literal-pathspecs", "ls-files", "-z", "--unmerged", "--"};
    args.insert(args.end(), run.begin(), run.end());
    auto listing = cli::collect(
        {.folder = repo, .args = args, .env = {{"GIT_OPTIONAL_LOCKS", "0"}}, .failure = cli::exit_failure});
    // A failing run ends the whole call, so a partial map is not returned.
    if (!listing) return std::unexpected(std::move(listing.error()));
    for_each_name(listing->out, [&](std::string_view record) { add_unmerged_record(map, record); });
  }
  return map;
}

Result<bool> side_ends_with_newline(const std::filesystem::path& repo, const Stages& stages, int stage) {
  const auto& slot = stages.at(std::size_t(stage));
  if (!slot) return std::unexpected(CommandError::refused(ErrorCode::noConflictRegions));
  auto blob =
      cli::collect({.folder = repo, .args = {"cat-file", "blob", slot->object_id}, .failure = cli::exit_failure});
  if (!blob) return std::unexpected(std::move(blob.error()));
  return blob->out.empty() || blob->out.back() == '\n';
}

WorktreePathState walk_worktree_path(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty()) return WorktreeMissing{};
  std::string path = root.native();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string_view component = relative.substr(start, last ? std::string_view::npos : end - start);
    // Judged before it is appended, so ".." never reaches lstat. A leading, doubled or trailing
    // '/' yields an empty component and is refused here too.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos)
      return WorktreeUnsafe{};
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) return WorktreeMissing{};
      if (error == EACCES) return WorktreeUnsafe{};
      return WorktreeFailure{std::error_code(error, std::generic_category())};
    }
    // Tested for each component, since a linked folder in the middle could lead out of the work
    // tree just as a link at the end could.
    if (S_ISLNK(metadata.st_mode)) return WorktreeUnsafe{};
    if (last) {
      if (S_ISDIR(metadata.st_mode)) return WorktreeUnsafe{};
      return WorktreeFound{std::filesystem::path(std::move(path)), metadata};
    }
    if (!S_ISDIR(metadata.st_mode)) return WorktreeMissing{};
    start = end + 1;
  }
}

}  // namespace vorn::git::resolve
