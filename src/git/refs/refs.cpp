/*
 * Turns a repository's refs and worktree HEADs into the commits they stand for, and gates revision
 * text by its form alone. list_peeled() builds labelled entries and commit_tips() gathers bare
 * ids; both open the object database, iterate refs through the library and pass each ref through a
 * Peeler, which ends in peel_to_commit(). The Peeler borrows the database pointer and keeps one
 * tag buffer for the whole run, so the database handle has to outlive it. A ref that reaches no
 * commit is dropped, not reported; errors come from opening the database, reading HEAD or starting
 * an iteration.
 */
#include "git/refs/refs.hpp"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/text.hpp"
#include "git/remotes/remote_config.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::refs {

namespace {

// git's empty tree: every repository answers for it without storing it.
constexpr ObjectId empty_tree{{0x4b, 0x82, 0x5d, 0xc6, 0x42, 0xcb, 0x6e, 0xb9, 0xa0, 0x60,
                               0xe5, 0x4b, 0xf8, 0xd6, 0x92, 0x88, 0xfe, 0xbe, 0x49, 0x04}};

// The target of a tag object: its first header line, "object <40 hex digits>",
// followed by its "type" line.
std::optional<ObjectId> tag_target(std::string_view tag) {
  // Each take_line() call moves `tag` past the line it returns, so the second call below sees the
  // line after "object".
  std::string_view line = text::take_line(tag);
  if (!line.starts_with("object ")) return std::nullopt;
  // "object " is 7 characters, so the id is everything from offset 7 to the end of the line.
  auto id = parse_sha(line.substr(7));
  if (!id || !text::take_line(tag).starts_with("type ")) return std::nullopt;
  return *id;
}

// The text must begin with the prefix, since only its length is used: "refs/heads/main" gives
// "main". The result is a view into the ref's own name and lives only as long as that ref.
std::string_view after(std::string_view text, std::string_view prefix) { return text.substr(prefix.size()); }

// The refs under one prefix in ascending full name, as the library iterates them
// (loose refs and packed refs come in no common order).
Result<std::vector<ReferencePtr>> refs_under(git_repository* repo, const char* glob) {
  ReferenceIteratorPtr iterator;
  if (git_reference_iterator_glob_new(out(iterator), repo, glob) != 0) return std::unexpected(library_failure());
  std::vector<ReferencePtr> found;
  for (;;) {
    ReferencePtr ref;
    const int status = git_reference_next(out(ref), iterator.get());
    if (status == GIT_ITEROVER) break;
    if (status != 0) continue;  // an entry the library cannot read; the iterator has moved past it
    found.push_back(std::move(ref));
  }
  // strcmp() orders by byte value, so the order does not change with the locale.
  std::ranges::sort(found, [](const ReferencePtr& a, const ReferencePtr& b) {
    return std::strcmp(git_reference_name(a.get()), git_reference_name(b.get())) < 0;
  });
  return found;
}

// Callable on an id or on a ref; both forms share `buffer`, so tag after tag is read into the same
// allocation.
struct Peeler {
  git_odb* objects;
  const KnownCommits* commit_graph;
  std::string buffer;

  std::optional<ObjectId> operator()(const git_oid* id) {
    if (!id) return std::nullopt;
    return peel_to_commit(objects, commit_graph, from_git(*id), buffer);
  }
  // A direct ref's stored peeled id (packed-refs' "^" line) when it has one, else its target.
  std::optional<ObjectId> operator()(git_reference* ref) {
    // A symbolic ref has no id of its own. It gives none here, which keeps symbolic refs out of
    // both listings.
    if (git_reference_type(ref) != GIT_REFERENCE_DIRECT) return std::nullopt;
    const git_oid* peeled = git_reference_target_peel(ref);
    return (*this)(peeled ? peeled : git_reference_target(ref));
  }
};

}  // namespace

// Spelled out per kind because the enum's numbers are fixed and follow another order: `head` is 4
// there but ranks 0 here.
std::uint8_t display_rank(RefKind kind) {
  switch (kind) {
    case RefKind::head: return 0;
    case RefKind::currentBranch: return 1;
    case RefKind::local: return 2;
    case RefKind::worktreeHead: return 3;
    case RefKind::remote: return 4;
    case RefKind::tag: return 5;
    case RefKind::stash: return 6;
  }
  // Reached only by a value outside the enumerators, which then sorts last together with the
  // stash.
  return 6;
}

std::optional<ObjectId> peel_to_commit(git_odb* objects, const KnownCommits* commit_graph, const ObjectId& id,
                                       std::string& buffer) {
  ObjectId current = id;
  for (;;) {
    // Asked first because a hit needs no object read at all; it is asked again for each tag
    // target, so a tag on a known commit costs one tag read.
    if (commit_graph && commit_graph->contains(current)) return current;
    if (current == empty_tree) return std::nullopt;
    git_oid raw;
    to_git(current, raw);
    std::size_t size = 0;
    git_object_t kind = GIT_OBJECT_INVALID;
    // The header tells the kind without loading the content, so only tags are ever read in full.
    if (git_odb_read_header(&size, &kind, objects, &raw) != 0) return std::nullopt;
    if (kind == GIT_OBJECT_COMMIT) return current;
    if (kind != GIT_OBJECT_TAG) return std::nullopt;
    OdbObjectPtr object;
    if (git_odb_read(out(object), objects, &raw) != 0) return std::nullopt;
    if (git_odb_object_type(object.get()) != GIT_OBJECT_TAG) return std::nullopt;
    // Copied because `object` is released at the end of this round. tag_target() returns the id by
    // value, so the next round may overwrite the buffer.
    buffer.assign(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get()));
    auto target = tag_target(buffer);
    if (!target) return std::nullopt;
    current = *target;
  }
}

Result<std::vector<PeeledRef>> list_peeled(git_repository* repo, const std::vector<worktree::WorktreeInfo>& worktrees,
                                           const KnownCommits* commit_graph) {
  init_library();
  OdbPtr objects;
  if (git_repository_odb(out(objects), repo) != 0) return std::unexpected(library_failure());
  Peeler peel{objects.get(), commit_graph, {}};
  std::vector<PeeledRef> result;

  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  std::optional<std::string> head_branch;
  // A symbolic HEAD adds no "HEAD" entry; its target name is kept to mark the current branch
  // below. On an unborn branch no local ref matches that name, so no entry becomes
  // `currentBranch`.
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    head_branch = git_reference_symbolic_target(head.get());
  } else if (auto commit = peel(head.get())) {
    result.push_back({"HEAD", std::nullopt, *commit, RefKind::head});
  }

  auto locals = refs_under(repo, "refs/heads/*");
  if (!locals) return std::unexpected(locals.error());
  for (const ReferencePtr& ref : *locals) {
    auto commit = peel(ref.get());
    if (!commit) continue;
    const std::string_view full = git_reference_name(ref.get());
    PeeledRef entry{text::utf8_lossy(after(full, "refs/heads/")), std::nullopt, *commit, RefKind::local};
    // Compared as raw full names, before the lossy conversion could make two different names
    // equal.
    if (head_branch == full) {
      entry.kind = RefKind::currentBranch;
    } else {
      for (const worktree::WorktreeInfo& tree : worktrees) {
        // Only branches other than the current one get here, and the first worktree that has the
        // branch checked out gives the path.
        if (!tree.current && tree.branch == entry.name) {
          entry.worktree = tree.path;
          break;
        }
      }
    }
    result.push_back(std::move(entry));
  }

  for (const worktree::WorktreeInfo& tree : worktrees) {
    // The current worktree is skipped because its HEAD was handled above; a worktree on a branch
    // already shows through that branch's entry.
    if (tree.current || !tree.detached || !tree.target) continue;
    auto id = parse_sha(*tree.target);
    if (!id) continue;
    if (auto commit = peel_to_commit(objects.get(), commit_graph, *id, peel.buffer))
      result.push_back({tree.name, tree.path, *commit, RefKind::worktreeHead});
  }

  std::vector<std::string> remotes;  // in byte order
  // A configuration that cannot be read is no failure here: the list stays empty, and only
  // one-part names such as "origin/HEAD" are then taken for a remote's HEAD.
  if (auto listed = remotes::listed_names(repo)) remotes = std::move(*listed);
  auto remote_refs = refs_under(repo, "refs/remotes/*");
  if (!remote_refs) return std::unexpected(remote_refs.error());
  for (const ReferencePtr& ref : *remote_refs) {
    const std::string_view name = after(git_reference_name(ref.get()), "refs/remotes/");
    if (name.ends_with("/HEAD")) {
      // A remote's own HEAD ("origin/HEAD", or "up/stream/HEAD" of the remote "up/stream"),
      // not a branch that happens to be called HEAD.
      const std::string_view remote = name.substr(0, name.size() - 5);
      // The 5 characters of "/HEAD" are cut off above, so "origin/HEAD" leaves "origin", which has
      // no slash and must be a remote. "up/stream/HEAD" leaves "up/stream", which could also be a
      // branch path, so the remotes are asked. The binary search relies on their byte order.
      if (remote.find('/') == std::string_view::npos || std::ranges::binary_search(remotes, remote, std::less<>()))
        continue;
    }
    if (auto commit = peel(ref.get()))
      result.push_back({text::utf8_lossy(name), std::nullopt, *commit, RefKind::remote});
  }

  auto tags = refs_under(repo, "refs/tags/*");
  if (!tags) return std::unexpected(tags.error());
  for (const ReferencePtr& ref : *tags) {
    if (auto commit = peel(ref.get()))
      result.push_back({text::utf8_lossy(after(git_reference_name(ref.get()), "refs/tags/")), std::nullopt, *commit,
                        RefKind::tag});
  }
  return result;
}

Result<std::vector<ObjectId>> commit_tips(git_repository* repo, const std::vector<worktree::WorktreeInfo>& worktrees) {
  init_library();
  OdbPtr objects;
  if (git_repository_odb(out(objects), repo) != 0) return std::unexpected(library_failure());
  // Without a commit-graph, an id counts as a commit only when its object header says so.
  Peeler peel{objects.get(), nullptr, {}};
  std::vector<ObjectId> tips;
  auto add = [&](std::optional<ObjectId> commit) {
    if (commit) tips.push_back(*commit);
  };
  ReferencePtr head;
  // Unlike the lookup in list_peeled(), this resolves HEAD down to a direct ref. It fails on an
  // unborn branch, which simply adds no tip.
  if (git_repository_head(out(head), repo) == 0) add(peel(head.get()));
  ReferenceIteratorPtr iterator;
  if (git_reference_iterator_new(out(iterator), repo) != 0) return std::unexpected(library_failure());
  for (;;) {
    ReferencePtr ref;
    const int status = git_reference_next(out(ref), iterator.get());
    if (status == GIT_ITEROVER) break;
    if (status == 0) add(peel(ref.get()));  // else an entry the library cannot read: passed over
  }
  for (const worktree::WorktreeInfo& tree : worktrees) {
    if (!tree.detached || !tree.target) continue;
    if (auto id = parse_sha(*tree.target)) add(peel_to_commit(objects.get(), nullptr, *id, peel.buffer));
  }
  // std::unique() removes only neighbours, so the sort has to come first: a branch, HEAD and a tag
  // on one commit add three equal ids and leave one.
  std::ranges::sort(tips);
  tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
  return tips;
}

Status check_revision(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {"refs/heads/", "refs/remotes/", "refs/tags/"};
  if (std::ranges::any_of(kPrefixes, [text](std::string_view p) { return text.starts_with(p); })) {
    // The check may be the process's first use of the library.
    init_library();
    // The library's check takes a C string: an embedded NUL must not cut the name short.
    // It lets DEL through, which git refuses like every other control byte.
    int valid = 0;
    const std::string name(text);
    // The explicit length 2 keeps the leading NUL in the search set; as a plain C string the set
    // would be empty.
    if (name.find_first_of(std::string_view("\0\x7f", 2)) == std::string::npos &&
        git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid)
      return {};
  }
  // A text with one of the prefixes that failed above ends up refused here too, as it cannot be 40
  // hexadecimal digits.
  if (parse_sha(text)) return {};
  return std::unexpected(CommandError::refused(ErrorCode::malformedRevision));
}

}  // namespace vorn::git::refs
