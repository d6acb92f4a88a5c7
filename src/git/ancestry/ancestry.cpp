/*
 * Works out how two commits relate, by two routes. merge_base and is_ancestor ask libgit2
 * in-process, while fork_point and ahead_behind run git and parse what it prints.
 * range_ends_in_process takes the library route only after reads_as_git has ruled out the settings
 * under which the two could differ, and answers none in doubt, so an empty result there is no
 * statement about the commits.
 */
#include "git/ancestry/ancestry.hpp"

#include <git2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ops {

namespace {

// An unsigned 32-bit decimal with at most one leading '+'.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  // from_chars accepts no '+', so one is dropped here; "+5" reads 5 and "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: ec catches 4294967296, which does not fit, and the end position catches
  // trailing text as in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool owned_by_us(const std::filesystem::path& path) {
  struct stat st {};
  // A path that cannot be examined counts as not ours.
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace

bool reads_as_git(const std::filesystem::path& folder, git_repository* repo) {
  // Not only 1 for a shallow repository but also a negative error code ends in false; each test in
  // this function treats doubt that way.
  if (git_repository_is_shallow(repo) != 0) return false;
  // In a linked work tree the common folder differs from the repository's own path, so both are
  // tested for their owner.
  const std::filesystem::path common = git_repository_commondir(repo);
  if (!owned_by_us(folder) || !owned_by_us(git_repository_path(repo)) || !owned_by_us(common)) return false;
  std::error_code ec;
  if (std::filesystem::exists(common / "info" / "grafts", ec) || ec) return false;
  // Grafts or replace refs kept elsewhere, which only git would find.
  for (const char* elsewhere : {"GIT_GRAFT_FILE", "GIT_REPLACE_REF_BASE"})
    if (std::getenv(elsewhere) != nullptr) return false;
  ReferenceIteratorPtr replaced;
  if (git_reference_iterator_glob_new(out(replaced), repo, "refs/replace/*") != 0) return false;
  git_reference* first = nullptr;
  const int next = git_reference_next(&first, replaced.get());
  ReferencePtr held(first);
  // Only reaching the end on the very first step proves that there are no replace refs; a ref
  // found or an error both give false.
  return next == GIT_ITEROVER;
}

namespace {

// The commit a full 40-digit id or the ref of exactly that name peels to.
std::optional<ObjectId> peeled_commit(git_repository* repo, std::string_view revision) {
  git_oid id;
  if (auto sha = parse_sha(revision)) {
    to_git(*sha, id);
  } else {
    ReferencePtr named, resolved;
    const std::string name(revision);
    // The lookup takes full names only: "refs/heads/main" can be found, "main" cannot.
    if (git_reference_lookup(out(named), repo, name.c_str()) != 0) return std::nullopt;
    // Follows a symbolic ref such as HEAD to the ref that holds an id.
    if (git_reference_resolve(out(resolved), named.get()) != 0) return std::nullopt;
    const git_oid* target = git_reference_target(resolved.get());
    if (target == nullptr) return std::nullopt;
    id = *target;
  }
  ObjectPtr object, commit;
  if (git_object_lookup(out(object), repo, &id, GIT_OBJECT_ANY) != 0) return std::nullopt;
  // Peeling turns an annotated tag into the commit it points to, and fails for a blob.
  if (git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  return from_git(*git_object_id(commit.get()));
}

}  // namespace

std::optional<RangeEnds> range_ends_in_process(const std::filesystem::path& folder, std::string_view tip,
                                               std::string_view base) {
  auto repo = repo::open(folder);
  if (!repo || !reads_as_git(folder, repo->get())) return std::nullopt;
  RangeEnds ends;
  auto tip_id = peeled_commit(repo->get(), tip);
  if (!tip_id) return std::nullopt;
  auto base_id = peeled_commit(repo->get(), base);
  if (!base_id) return std::nullopt;
  ends.tip = *tip_id;
  ends.base = *base_id;
  git_oid left, right;
  to_git(ends.base, left);
  to_git(ends.tip, right);
  git_oidarray found{};
  const int rc = git_merge_bases(&found, repo->get(), &left, &right);
  // Unrelated histories are a real answer: the ends are returned with merge_base empty, unlike the
  // plain none of a failure.
  if (rc == GIT_ENOTFOUND) return ends;
  if (rc != 0) return std::nullopt;
  // The count and the id are copied out before the dispose call, which releases the array. Two
  // bases, as after a criss-cross merge, give none.
  const std::size_t count = found.count;
  if (count == 1) ends.merge_base = from_git(found.ids[0]);
  git_oidarray_dispose(&found);
  if (count != 1) return std::nullopt;
  return ends;
}

Result<std::optional<ObjectId>> merge_base(git_repository* repo, const ObjectId& a, const ObjectId& b) {
  git_oid left;
  git_oid right;
  to_git(a, left);
  to_git(b, right);
  git_oid base;
  const int found = git_merge_base(&base, repo, &left, &right);
  if (found == GIT_ENOTFOUND) return std::nullopt;
  if (found != 0) return std::unexpected(library_failure());
  return from_git(base);
}

Result<bool> is_ancestor(git_repository* repo, const ObjectId& a, const ObjectId& b) {
  auto base = merge_base(repo, a, b);
  if (!base) return std::unexpected(std::move(base.error()));
  // If a is an ancestor of b, their best common ancestor is a itself. In a history A-B-C the base
  // of A and C is A, so A is an ancestor of C; asked the other way round the base is still A, not
  // C, and the answer is false.
  return *base && **base == a;
}

Result<std::optional<ObjectId>> fork_point(const std::filesystem::path& folder, std::string_view upstream,
                                           std::string_view branch) {
  auto out = cli::collect({.folder = folder,
                           .args = {"merge-base", "--fork-point", std::string(upstream), std::string(branch)},
                           .failure = cli::exit_failure,
                           .text = true});
  if (!out) {
    if (out.error().is(ErrorKind::git) && out.error().exit_code() == 1) return std::nullopt;
    return std::unexpected(std::move(out.error()));
  }
  auto id = parse_sha(text::trim(out->out));
  if (!id) return std::unexpected(CommandError::repo_read("unexpected merge-base output"));
  return *id;
}

std::optional<AheadBehind> parse_ahead_behind(std::string_view output) {
  const std::string_view line = text::trim(output);
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const auto left = parse_count(line.substr(0, tab));
  // Everything after the first tab must be one number, so a third column makes the line
  // unparsable.
  const auto right = parse_count(line.substr(tab + 1));
  if (!left || !right) return std::nullopt;
  // The sides swap here: the left count belongs to a and the right to b, so "3\t5" means 5 ahead
  // and 3 behind.
  return AheadBehind{*right, *left};
}

Result<AheadBehind> ahead_behind(const std::filesystem::path& folder, std::string_view a, std::string_view b,
                                 std::optional<std::string_view> exclude) {
  // The three dots select the commits reachable from exactly one side, which --left-right then
  // counts per side.
  cli::Args args{"rev-list", "--left-right", "--count", std::string(a) + "..." + std::string(b)};
  if (exclude) args.push_back("^" + std::string(*exclude));
  auto out = cli::collect({.folder = folder, .args = args, .failure = cli::exit_failure, .text = true});
  if (!out) return std::unexpected(std::move(out.error()));
  auto counts = parse_ahead_behind(out->out);
  if (!counts) return std::unexpected(CommandError::repo_read("unexpected rev-list output"));
  return *counts;
}

}  // namespace vorn::git::ops
