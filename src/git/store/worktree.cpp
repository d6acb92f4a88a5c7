/*
 * Builds the records of a repository's work trees by combining the library's list of linked
 * worktrees with direct reads of each admin folder's files. list gathers the folders first, sorts
 * them, then passes the main work tree and each linked one to read_info, which appends to the
 * shared Listing. HEAD is read as text and only its ref is looked up through the library, so a
 * record can be partly filled. Folders are compared in canonical form without a trailing
 * separator, which is how the current work tree is recognised.
 */
#include "git/store/worktree.hpp"

#include <git2.h>

#include <algorithm>
#include <string_view>

#include "base/io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/oid.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::worktree {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view heads_prefix = "refs/heads/";

// The library writes folders with a trailing "/"; a path that could not be made
// canonical keeps it, and it must neither change a comparison nor become a component.
fs::path without_trailing_separator(fs::path path) {
  // The size test keeps the root "/" whole, while "/a/b//" becomes "/a/b".
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

// Falls back to the given path when it cannot be made canonical, for instance because the folder
// is gone, so a caller still gets something to compare and show.
fs::path canonical_or_same(const fs::path& path) {
  auto canonical = paths::canonicalize(path);
  return without_trailing_separator(canonical ? *canonical : path);
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = io::read_file(path.c_str());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Refs outside refs/heads/ have no branch name: "refs/heads/topic/x" gives "topic/x",
// "refs/tags/v1" gives nothing.
std::optional<std::string> branch_of(std::string_view ref_name) {
  if (!ref_name.starts_with(heads_prefix)) return std::nullopt;
  ref_name.remove_prefix(heads_prefix.size());
  return std::string(ref_name);
}

// The id the ref finally stands for: symbolic refs followed, an annotated tag peeled
// when its object can be read.
std::optional<std::string> resolve_target(git_repository* repo, const std::string& name) {
  ReferencePtr ref;
  if (git_reference_lookup(out(ref), repo, name.c_str()) != 0) return std::nullopt;
  ReferencePtr resolved;
  if (git_reference_resolve(out(resolved), ref.get()) != 0) return std::nullopt;
  const git_oid* id = git_reference_target(resolved.get());
  // A reference that carries no direct id has no target to report.
  if (!id) return std::nullopt;
  ObjectPtr peeled;
  if (git_reference_peel(out(peeled), resolved.get(), GIT_OBJECT_ANY) == 0)
    return from_git(*git_object_id(peeled.get())).hex();
  return from_git(*id).hex();
}

// Exactly 40 hex digits in either case.
std::optional<std::string> object_id_text(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  std::string lower(text);
  // Lower-casing comes before parse_sha, and the lower-cased text is what gets returned, so ids
  // compare equal whichever case HEAD was written in.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
  if (!parse_sha(lower)) return std::nullopt;
  return lower;
}

// During a rebase HEAD is detached and git keeps the name of the original branch in one of these
// files. The first file that can be read decides: if its text is no refs/heads/ name, the answer
// is nothing and the second file is not tried.
std::optional<std::string> rebased_branch(const fs::path& admin) {
  for (const char* file : {"rebase-merge/head-name", "rebase-apply/head-name"}) {
    auto text = read_text(admin / file);
    if (!text) continue;
    return branch_of(text::trim(*text)).transform([](std::string name) { return text::utf8_lossy(name); });
  }
  return std::nullopt;
}

}  // namespace

void read_info(Listing& listing, const fs::path& checkout, const fs::path& admin) {
  WorktreeInfo info;
  // Both sides went through the same normalisation, so a trailing "/" from the library or a linked
  // path component cannot hide a match.
  info.current = canonical_or_same(admin) == without_trailing_separator(listing.git_dir);

  auto head = read_text(admin / "HEAD");
  // A HEAD that is missing or not valid UTF-8 leaves branch, target and detached at their
  // defaults, yet the record is still appended.
  if (head && text::utf8_lossy(*head) == *head) {
    const std::string_view content = text::trim_end(*head);
    if (content.starts_with("ref: ")) {
      const std::string name(content.substr(5));
      // The branch comes from the text alone, so a branch without commits still has its name while
      // the target stays empty.
      info.branch = branch_of(name);
      info.target = resolve_target(listing.repo, name);
    } else if (auto id = object_id_text(content)) {
      info.target = std::move(id);
      info.detached = true;
      info.branch = rebased_branch(admin);
    }
  }

  if (auto folder = paths::canonicalize(checkout)) {
    info.path = text::utf8_lossy(folder->native());
  } else {
    // The recorded folder stands in for one that no longer resolves, so a deleted work tree stays
    // listed under its old path.
    info.path = text::utf8_lossy(checkout.native());
    info.missing = true;
  }
  info.name = text::utf8_lossy(fs::path(info.path).filename().native());
  listing.out.push_back(std::move(info));
}

Result<std::vector<WorktreeInfo>> list(git_repository* repo) {
  init_library();
  const fs::path git_dir = canonical_or_same(git_repository_path(repo));
  const bool bare = repo::is_bare(repo) == true;
  const char* common_text = git_repository_commondir(repo);
  const fs::path common_dir = canonical_or_same(common_text ? common_text : git_repository_path(repo));

  StrArray names;
  // Failing to get the names is the one error that ends the listing; a name that cannot be looked
  // up below is just skipped.
  if (git_worktree_list(names.get(), repo) != 0) return std::unexpected(library_failure());
  struct Linked {
    fs::path checkout;
    fs::path admin;
  };
  std::vector<Linked> linked;
  for (const std::string& name : names.texts()) {
    WorktreePtr worktree;
    if (git_worktree_lookup(out(worktree), repo, name.c_str()) != 0) continue;
    const char* folder = git_worktree_path(worktree.get());
    if (!folder) continue;
    linked.push_back({without_trailing_separator(folder), common_dir / "worktrees" / name});
  }
  // Paths order by component rather than by byte: "/w/a/x" comes before "/w/a-b", because "a"
  // sorts before "a-b".
  std::ranges::stable_sort(linked, {}, &Linked::checkout);

  std::vector<WorktreeInfo> result;
  result.reserve(linked.size() + 1);
  // The listing holds a reference to result, so result must outlive each read_info call below.
  Listing listing{repo, git_dir, result};
  // The main work tree is taken as the parent of the common folder. A common folder that is the
  // bare root has no such parent and is left out.
  if (!bare && common_dir.has_relative_path()) read_info(listing, common_dir.parent_path(), common_dir);
  for (const Linked& worktree : linked) read_info(listing, worktree.checkout, worktree.admin);
  return result;
}

}  // namespace vorn::git::worktree
