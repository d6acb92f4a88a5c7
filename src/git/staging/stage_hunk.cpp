/*
 * Applies one hunk of a diff to the index or the work tree. apply_hunk runs the diff again and
 * compares the hash of its text with the request's fingerprint; only after a match does it use the
 * hunk number, which means nothing against another text. A new file is then added or deleted
 * whole, while everything else goes through hunk_patch, which cuts a small patch out of the text
 * for git apply. check_hunk has to pass first, since apply_hunk does not repeat its tests of the
 * side and of whitespace.
 */
#include "git/staging/stage_hunk.hpp"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/fingerprint.hpp"
#include "git/run/cli.hpp"
#include "git/diff/run.hpp"
#include "git/store/repo.hpp"
#include "git/staging/stage.hpp"

namespace vorn::git::stage {

namespace {

using Failure = std::unexpected<std::string>;

CommandError malformed_header() { return CommandError::repo_read("malformed diff header"); }

// Deletes a new file of the work tree as discarding whole files does, with the same
// checks: an untracked file only when git lists it so, an intent-to-add file only
// below plain folders and not a folder itself, its index entry dropped first.
Status discard_new_file(const std::filesystem::path& folder, const std::string& path, bool intent_to_add) {
  // The path goes into just one of the two lists, which decides the rules it is checked by.
  // new_files_to_delete only checks, so a refusal there leaves both the index entry and the file
  // in place; the deletion must stay after it.
  const std::vector<std::string> one{path}, none;
  auto to_delete = new_files_to_delete(folder, intent_to_add ? none : one, intent_to_add ? one : none);
  if (!to_delete) return std::unexpected(to_delete.error());
  return delete_new_files(folder, intent_to_add ? one : none, *to_delete);
}

// Unstaging reverses a patch against the index, so it needs the staged diff; staging and
// discarding both start from the unstaged one. A side of another kind fits no action.
bool side_fits(const diff::DiffSide& side, HunkAction action) {
  if (action == HunkAction::unstage) return std::holds_alternative<diff::StagedSide>(side);
  return std::holds_alternative<diff::UnstagedSide>(side);
}

// With --cached git changes only the index, and without it only the work tree, so a discard leaves
// staged content alone. For a hunk that turns "a" into "b", stage writes "b" to the index, unstage
// puts "a" back there, and discard puts "a" back in the file.
cli::Args apply_args(HunkAction action) {
  cli::Args args{"apply"};
  if (action == HunkAction::stage) args.insert(args.end(), {"--cached"});
  if (action == HunkAction::unstage) args.insert(args.end(), {"--cached", "--reverse"});
  if (action == HunkAction::discard) args.insert(args.end(), {"--reverse"});
  // Set on the command line, nowarn overrides a user's apply.whitespace setting, which could
  // otherwise reject the patch or rewrite its blanks. The final "-" makes git read the patch from
  // standard input.
  args.insert(args.end(), {"--whitespace=nowarn", "-"});
  return args;
}

// The lines of a header, each without its newline.
std::vector<std::string_view> header_lines(std::string_view header) {
  // The views point into `header`, so its text must outlive them. "a\nb" and "a\nb\n" both give
  // "a" and "b", with no empty line at the end.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    lines.push_back(header.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A header naming only the new path on both sides, so that the patch changes the
// renamed file's content and nothing else.
Result<std::string> renamed_header(std::string_view header) {
  std::optional<std::string_view> name;
  for (std::string_view line : header_lines(header)) {
    if (line.size() >= 4 && line.starts_with("+++ ")) {
      name = line.substr(4);
      break;
    }
  }
  if (!name || name->empty()) return std::unexpected(malformed_header());
  // Git puts a name with special characters in double quotes, so the prefix sits one byte later: q
  // is 1 for "b/x" in quotes and 0 without. The same offset turns the b into an a for the old
  // name. A name without the prefix, such as /dev/null, is refused.
  const std::size_t q = (*name)[0] == '"' ? 1 : 0;
  if (name->size() < q + 2 || name->substr(q, 2) != "b/") return std::unexpected(malformed_header());
  std::string new_name(*name);
  std::string old_name = new_name;
  old_name[q] = 'a';
  // Git ends a name containing a space with a tab on the "---" and "+++" lines but not on the
  // "diff --git" line, so the tab is dropped only there.
  const auto without_tab = [](std::string_view s) { return s.ends_with('\t') ? s.substr(0, s.size() - 1) : s; };
  std::string out = "diff --git ";
  out += without_tab(old_name);
  out += ' ';
  out += without_tab(new_name);
  out += "\n--- " + old_name + "\n+++ " + new_name + "\n";
  return out;
}

}  // namespace

std::expected<HunkRequest, std::string> hunk_request_from_json(const nlohmann::json& value) {
  auto f = fields::Record::read(value, {"diff", "fingerprint", "hunk"}, "struct HunkRequest");
  if (!f) return Failure(std::move(f.error()));
  HunkRequest request;
  auto diff = diff::request_from_json(f->at(0));
  if (!diff) return Failure(diff.error());
  request.diff = std::move(*diff);
  auto fingerprint = f->string(1);
  if (!fingerprint) return Failure(std::move(fingerprint.error()));
  request.fingerprint = std::move(*fingerprint);
  const nlohmann::json* hunk = f->find(2);
  // A non-negative number may be stored as signed or unsigned, and both are accepted; a fraction
  // or a string is not. The sign is tested before the value is read as unsigned. 4294967295 passes
  // and 4294967296 fails.
  const bool in_range =
      hunk->is_number_unsigned() ||
      (hunk->is_number_integer() && hunk->get<std::int64_t>() >= 0);
  if (!in_range || hunk->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return Failure(std::string("invalid value for `hunk`: expected u32"));
  request.hunk = static_cast<std::uint32_t>(hunk->get<std::uint64_t>());
  return request;
}

void from_json(const nlohmann::json& value, HunkRequest& request) {
  // A failure throws before the assignment, so `request` then keeps its old value.
  request = fields::or_throw(hunk_request_from_json(value));
}

std::string header_without_modes(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    end = end == std::string_view::npos ? header.size() : end + 1;
    const std::string_view piece = header.substr(start, end - start);
    // Left in, these lines would make git apply change the file's executable bit along with the
    // hunk. "new file mode" and "deleted file mode" begin differently and stay, because git needs
    // them to create or remove the file.
    if (!(piece.size() >= 9 && (piece.starts_with("old mode ") || piece.starts_with("new mode ")))) out += piece;
    start = end;
  }
  return out;
}

Result<std::string> hunk_patch(std::string_view text, const diff::ParsedHunk& hunk) {
  // The offsets must lie in order and within `text`: a reversed pair would wrap around in the
  // unsigned subtractions below, and a start past the end would make substr throw.
  if (hunk.file_header_start > hunk.file_header_end || hunk.file_header_end > text.size() ||
      hunk.text_start > hunk.text_end || hunk.text_end > text.size())
    return std::unexpected(malformed_header());
  const std::string_view header = text.substr(hunk.file_header_start, hunk.file_header_end - hunk.file_header_start);
  const std::string_view body = text.substr(hunk.text_start, hunk.text_end - hunk.text_start);
  bool renamed = false;
  for (std::string_view line : header_lines(header))
    renamed = renamed || (line.size() >= 12 && line.starts_with("rename from "));
  std::string patch;
  // Rename lines would make git move the file as well, so the header is built anew with one name
  // on both sides. It carries no mode lines either, so header_without_modes is not needed here.
  if (renamed) {
    auto rebuilt = renamed_header(header);
    if (!rebuilt) return rebuilt;
    patch = std::move(*rebuilt);
  } else {
    patch = header_without_modes(header);
  }
  patch += body;
  return patch;
}

Status check_hunk(const HunkRequest& request, HunkAction action) {
  // Context lines of such a diff can differ from the real ones in their blanks, so git could not
  // match them exactly.
  if (request.diff.ignore_whitespace) return std::unexpected(CommandError::refused(ErrorCode::whitespaceBlindDiff));
  if (!side_fits(request.diff.side, action)) return std::unexpected(CommandError::refused(ErrorCode::wrongDiffSide));
  return {};
}

Result<RepoStatus> apply_hunk(const LockedRepo& repo, const HunkRequest& request, HunkAction action) {
  const std::filesystem::path folder = repo.folder;
  auto block = diff::run_diff(folder, request.diff);
  if (!block) return std::unexpected(block.error());
  fingerprint::Hasher hasher;
  hasher.update(std::string_view(block->text));
  // The hash covers the whole text, so a change in another hunk also makes the request stale.
  if (fingerprint::finish(std::move(hasher)) != request.fingerprint)
    return std::unexpected(CommandError(ErrorKind::staleDiff));
  const diff::ParsedDiff parsed = diff::parse(block->text, std::nullopt);
  if (request.hunk >= parsed.hunks.size()) return std::unexpected(CommandError::refused(ErrorCode::noSuchHunk));
  const diff::ParsedHunk& hunk = parsed.hunks[request.hunk];
  if (hunk.hunk.partial) return std::unexpected(CommandError::refused(ErrorCode::hunkTooLarge));

  // Unstaging never takes the two whole-file branches below; even for a new file it reverses the
  // patch in the index.
  const bool new_file = block->state != diff::DiffFileState::tracked;
  if (new_file && action == HunkAction::stage) {
    if (auto added = cli::collect(
            {.folder = folder, .args = {"add", "-A"}, .pathspecs = std::vector<std::string>{request.diff.path}});
        !added)
      return std::unexpected(added.error());
  } else if (new_file && action == HunkAction::discard) {
    const bool intent_to_add = block->state == diff::DiffFileState::intentToAdd;
    if (auto discarded = discard_new_file(folder, request.diff.path, intent_to_add); !discarded)
      return std::unexpected(discarded.error());
  } else {
    auto patch = hunk_patch(block->text, hunk);
    if (!patch) return std::unexpected(patch.error());
    // Git applies a patch completely or not at all, so a failure here leaves the index and the
    // work tree as they were.
    if (auto applied =
            cli::collect({.folder = folder, .args = apply_args(action), .input = std::string(*patch), .text = true});
        !applied)
      return std::unexpected(applied.error());
  }
  return status::read_status(folder);
}

}  // namespace vorn::git::stage
