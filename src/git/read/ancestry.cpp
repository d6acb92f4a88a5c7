/*
 * Answers how two commits relate, by two routes: merge bases and ancestry come from libgit2
 * in-process, while fork points and ahead/behind counts come from running git and parsing what it
 * prints. is_ancestor() rests on merge_base(), and ahead_behind() on parse_ahead_behind(). A
 * relation that does not exist is an empty optional, kept apart from a failure, which travels as
 * the error of the Result.
 */
#include "git/read/ancestry.hpp"

#include <git2.h>

#include <charconv>
#include <limits>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"

namespace vorn::git::ops {

namespace {

// An unsigned 32-bit decimal with at most one leading '+'.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  // Only one sign is removed, and from_chars accepts none for an unsigned type: "+7" reads as 7,
  // "++7" and "-7" fail. 4294967296 overflows and fails; the end check refuses "7x".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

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
  // `a` is contained in `b` exactly when their best common ancestor is `a` itself. Unrelated
  // commits have an empty base and so give false, not an error.
  return *base && **base == a;
}

Result<std::optional<ObjectId>> fork_point(const std::filesystem::path& folder, std::string_view upstream,
                                           std::string_view branch) {
  auto out = cli::collect({.folder = folder,
                           .args = {"merge-base", "--fork-point", std::string(upstream), std::string(branch)},
                           .failure = cli::exit_failure,
                           .text = true});
  if (!out) {
    // Exit 1 is git's way of saying no fork point exists, so it becomes an empty answer; other
    // failures are passed on.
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
  const auto right = parse_count(line.substr(tab + 1));
  if (!left || !right) return std::nullopt;
  // Left counts what only `a` reaches, which is how far `b` is behind, so the sides swap: "3\t5"
  // gives ahead 5, behind 3.
  return AheadBehind{*right, *left};
}

Result<AheadBehind> ahead_behind(const std::filesystem::path& folder, std::string_view a, std::string_view b,
                                 std::optional<std::string_view> exclude) {
  cli::Args args{"rev-list", "--left-right", "--count", std::string(a) + "..." + std::string(b)};
  if (exclude) args.push_back("^" + std::string(*exclude));
  auto out = cli::collect({.folder = folder, .args = args, .failure = cli::exit_failure, .text = true});
  if (!out) return std::unexpected(std::move(out.error()));
  auto counts = parse_ahead_behind(out->out);
  if (!counts) return std::unexpected(CommandError::repo_read("unexpected rev-list output"));
  return *counts;
}

}  // namespace vorn::git::ops
