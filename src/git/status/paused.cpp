/*
 * Works out which git operation is stopped halfway and describes its two sides, the commit it
 * stopped at and its progress, from the state files in the git folder and the repository's refs.
 * operation_in_progress finds the kind of operation, which a caller can hand to detect for the
 * details. A state file that is missing or malformed is not an error: the side falls back to HEAD,
 * and the commit or step is left out.
 */
#include "git/status/paused.hpp"

#include <git2.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/io.hpp"
#include "base/text.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::paused {
namespace {

namespace fs = std::filesystem;

bool state_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The length test matters to the callers that go on to git_oid_fromstrn, which accepts shorter
// text and fills the rest with zeros.
bool is_full_hex_id(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The id of the one object the text names (abbreviated ids too), as 40 lower-case
// hexadecimal digits.
std::optional<std::string> resolve_revision(git_repository* repo, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  ObjectPtr object;
  if (git_revparse_single(out(object), repo, text->c_str()) != 0) return std::nullopt;
  return from_git(*git_object_id(object.get())).hex();
}

std::optional<std::string> resolved_first_line(git_repository* repo, const fs::path& file) {
  return resolve_revision(repo, read_first_line(file));
}

// HEAD's branch by its short name (also an unborn one), else the commit HEAD is at.
PausedSide head_branch_side(git_repository* repo) {
  // HEAD is looked up without following it, because following fails on a branch with no commit
  // yet. refs/heads/feature/x becomes feature/x; a target outside refs/heads/ keeps its full name.
  // A detached HEAD goes on to head_side.
  ReferencePtr head;
  const bool found = git_reference_lookup(out(head), repo, "HEAD") == 0;
  if (found && git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    std::string_view target = git_reference_symbolic_target(head.get());
    if (target.starts_with("refs/heads/")) target.remove_prefix(std::string_view("refs/heads/").size());
    return PausedSide::branch(text::utf8_lossy(target));
  }
  return head_side(repo);
}

// The commit the id text names, with its summary; nothing when the text is no id or
// names no commit.
std::optional<PausedCommit> stopped_commit(git_repository* repo, const std::optional<std::string>& sha) {
  if (!sha || !is_full_hex_id(*sha)) return std::nullopt;
  git_oid id;
  if (git_oid_fromstrn(&id, sha->data(), sha->size()) != 0) return std::nullopt;
  CommitPtr commit;
  if (git_commit_lookup(out(commit), repo, &id) != 0) return std::nullopt;
  const char* message = git_commit_message(commit.get());
  return PausedCommit{*sha, summary_of(message ? message : "")};
}

std::optional<PausedStep> step_from(const fs::path& git_folder, std::string_view state, std::string_view at,
                                  std::string_view of) {
  auto n = read_number(git_folder, state, at);
  auto total = read_number(git_folder, state, of);
  // Half a step is no use, so both numbers must be readable: msgnum 3 and end 7 give step 3 of 7,
  // while a missing end gives none.
  if (!n || !total) return std::nullopt;
  return PausedStep{*n, *total};
}

PausedOp rebase_details(git_repository* repo, const fs::path& git_folder, const PausedSide& head) {
  std::error_code ec;
  // Git keeps a rebase's state in one of two folders, depending on the backend. The choice made
  // here also decides which counter files are read at the end.
  const bool merge_backend = fs::is_directory(git_folder / "rebase-merge", ec);
  const fs::path state = git_folder / (merge_backend ? "rebase-merge" : "rebase-apply");
  PausedOp op{head, head, std::nullopt, std::nullopt, true};
  // In a rebase, "ours" is the commit being built upon and "theirs" the branch being replayed.
  // Without a usable onto file, ours stays the HEAD side set above.
  if (auto onto = resolved_first_line(repo, state / "onto")) op.ours = side_for_commit(repo, *onto);

  // Rebasing a detached HEAD leaves no branch ref in head-name, so the starting commit in
  // orig-head is used instead, and HEAD when that cannot be resolved either.
  auto head_name = read_first_line(state / "head-name");
  if (head_name && head_name->starts_with("refs/heads/")) {
    op.theirs = PausedSide::branch(head_name->substr(std::string_view("refs/heads/").size()));
  } else if (auto orig = resolved_first_line(repo, state / "orig-head")) {
    op.theirs = PausedSide::commit(*orig);
  } else {
    op.theirs = head_side(repo);
  }

  auto stopped = read_head_file(git_folder, "REBASE_HEAD");
  // This file may hold an abbreviated id, so it is resolved to a full one; stopped_commit turns
  // down anything shorter than 40 digits.
  if (!stopped) stopped = resolved_first_line(repo, state / "stopped-sha");
  op.commit = stopped_commit(repo, stopped);
  op.step = merge_backend ? step_from(git_folder, "rebase-merge", "msgnum", "end")
                          : step_from(git_folder, "rebase-apply", "next", "last");
  return op;
}

}  // namespace

std::optional<std::string> read_first_line(const fs::path& file) {
  auto content = io::read_file(file.c_str());
  if (!content) return std::nullopt;
  // The conversion alters only text that is not valid UTF-8, so a difference rejects the file,
  // even when the bad bytes come after the first line.
  if (text::utf8_lossy(*content) != *content) return std::nullopt;
  std::string_view rest = *content;
  std::string_view line = text::trim(text::take_line(rest));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::optional<std::string> read_head_file(const fs::path& git_folder, std::string_view name) {
  // Only the first line counts: a merge of several branches lists one id per line in MERGE_HEAD,
  // and the first stands for them all.
  auto line = read_first_line(git_folder / name);
  if (!line || !is_full_hex_id(*line)) return std::nullopt;
  return line;
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
  // One plus sign is allowed: "+5" gives 5, while "+" and "++5" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow: it is at most 4294967295
    // before the next multiplication by ten. 4294967296 is refused at its last digit.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return std::uint32_t(value);
}

std::optional<std::uint32_t> read_number(const fs::path& git_folder, std::string_view state_folder,
                                         std::string_view name) {
  auto line = read_first_line(git_folder / state_folder / name);
  if (!line) return std::nullopt;
  return parse_number(*line);
}

PausedSide head_side(git_repository* repo) {
  ObjectPtr commit;
  // HEAD names no commit while its branch is unborn; the side is then an id of forty zeros.
  if (git_revparse_single(out(commit), repo, "HEAD^{commit}") != 0) return PausedSide::commit(std::string(40, '0'));
  return PausedSide::commit(from_git(*git_object_id(commit.get())).hex());
}

// Goes through all refs of the repository on each call, so the cost grows with their number.
std::optional<std::string> branch_at(git_repository* repo, std::string_view sha, std::string_view prefix) {
  git_oid id;
  if (!is_full_hex_id(sha) || git_oid_fromstrn(&id, sha.data(), sha.size()) != 0) return std::nullopt;
  ReferenceIteratorPtr it;
  if (git_reference_iterator_new(out(it), repo) != 0) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    ReferencePtr ref;
    if (git_reference_next(out(ref), it.get()) != 0) break;  // the end, or a listing failure: no more matches
    // Symbolic refs are skipped, so refs/remotes/origin/HEAD does not compete with the branch it
    // points to.
    if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    std::string_view name = git_reference_name(ref.get());
    if (!name.starts_with(prefix)) continue;
    const git_oid* target = git_reference_target(ref.get());
    if (target && git_oid_equal(target, &id)) names.emplace_back(name.substr(prefix.size()));
  }
  if (names.empty()) return std::nullopt;
  // Several branches can sit at the same commit; taking the smallest name in byte order makes the
  // answer independent of the listing order. With main and dev, the result is dev.
  return text::utf8_lossy(*std::min_element(names.begin(), names.end()));
}

PausedSide side_for_commit(git_repository* repo, const std::string& sha) {
  if (!is_full_hex_id(sha)) return PausedSide::commit(sha);
  // A local branch wins over a remote-tracking one at the same commit. The remote one keeps its
  // remote's name, as in origin/main.
  if (auto local = branch_at(repo, sha, "refs/heads/")) return PausedSide::branch(std::move(*local));
  if (auto remote = branch_at(repo, sha, "refs/remotes/")) return PausedSide::branch(std::move(*remote));
  return PausedSide::commit(sha);
}

std::string summary_of(std::string_view message) {
  std::string summary;
  bool started = false;
  while (!message.empty()) {
    // Trailing blanks go first, so a line of spaces also ends the paragraph.
    // "\nFix\nparser\n\nMore" gives "Fix parser".
    std::string_view line = text::trim_end(text::take_line(message));
    if (line.empty()) {
      if (started) break;  // the blank line that ends the first paragraph
      continue;            // blank lines before it
    }
    if (started) summary.push_back(' ');
    summary.append(line);
    started = true;
  }
  return text::utf8_lossy(text::trim(summary));
}

PausedOp detect(git_repository* repo, Operation operation) {
  const fs::path git_folder = git_repository_path(repo);
  const PausedSide head = head_branch_side(repo);
  switch (operation) {
    case Operation::merge: {
      auto theirs = read_head_file(git_folder, "MERGE_HEAD");
      return PausedOp{head, theirs ? side_for_commit(repo, *theirs) : head_side(repo), std::nullopt, std::nullopt,
                      false};
    }
    case Operation::cherryPick: {
      auto picked = read_head_file(git_folder, "CHERRY_PICK_HEAD");
      return PausedOp{head, picked ? PausedSide::commit(*picked) : head_side(repo), std::nullopt,
                      stopped_commit(repo, picked), state_present(git_folder / "sequencer/todo")};
    }
    case Operation::revert:
      return PausedOp{head, PausedSide{PausedSide::Kind::revert, {}}, std::nullopt,
                      stopped_commit(repo, read_head_file(git_folder, "REVERT_HEAD")),
                      state_present(git_folder / "sequencer/todo")};
    case Operation::rebase:
      // Git's "am" shares the rebase-apply folder with a rebase and is told apart by this file.
      // The test must come before rebase_details, which would look for a branch and a base that a
      // patch series does not have.
      if (state_present(git_folder / "rebase-apply/applying"))
        return PausedOp{head, PausedSide{PausedSide::Kind::patch, {}}, step_from(git_folder, "rebase-apply", "next", "last"),
                        std::nullopt, true};
      return rebase_details(repo, git_folder, head);
  }
  return PausedOp{head, head_side(repo), std::nullopt, std::nullopt, false};
}

std::optional<std::string_view> which_op(const std::filesystem::path& git_folder) {
  auto operation = operation_in_progress(git_folder);
  if (!operation) return std::nullopt;
  switch (*operation) {
    case Operation::merge: return "merge";
    case Operation::cherryPick: return "cherry-pick";
    case Operation::revert: return "revert";
    case Operation::rebase: {
      // The patch application of "am" keeps its state where the apply backend does.
      std::error_code ec;
      return fs::exists(git_folder / "rebase-apply" / "applying", ec) ? "am" : "rebase";
    }
  }
  return std::nullopt;
}

std::optional<Operation> operation_in_progress(const std::filesystem::path& git_folder) {
  // The first name present wins, so the order matters: a rebase that stops on a conflict can leave
  // CHERRY_PICK_HEAD or MERGE_HEAD behind too, and must still be reported as a rebase.
  static constexpr std::pair<std::string_view, Operation> names[] = {
      {"rebase-merge", Operation::rebase},     {"rebase-apply", Operation::rebase},
      {"MERGE_HEAD", Operation::merge},        {"CHERRY_PICK_HEAD", Operation::cherryPick},
      {"REVERT_HEAD", Operation::revert},
  };
  for (const auto& [name, operation] : names) {
    std::error_code ec;
    // Links are followed; a name that cannot be examined counts as absent.
    if (std::filesystem::status(git_folder / name, ec).type() != std::filesystem::file_type::not_found && !ec)
      return operation;
  }
  return std::nullopt;
}

}  // namespace vorn::git::paused
