/*
 * Reads the status of a work tree and writes it as JSON. read_status starts opening the repository
 * on another thread, streams git's status output record by record into Parser::take, and moves the
 * collected lists out with finish. It then adds what the parsed records do not carry: the
 * operation in progress, its paused details and the configured remotes. Parser keeps state between
 * records, because the old path of a rename arrives as a record of its own, so records must be fed
 * in git's order. to_json_text writes the result with its keys in a fixed order.
 */
#include "git/status/status.hpp"

#include <git2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <future>
#include <memory>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/status/paused.hpp"
#include "git/remotes/remotes.hpp"
#include "git/store/repo.hpp"

namespace vorn::git {

// The enumerator's value is the index into the table, so the names must keep the order in which
// ChangeStatus is declared: copied is 4 and picks "copied". A seventh enumerator without a name
// here would read past the end. The two functions below depend on their enumerations in the same
// way.
std::string_view change_status_name(ChangeStatus status) {
  static constexpr std::array<std::string_view, 6> names = {"added", "modified", "deleted", "renamed", "copied",
                                                            "typeChanged"};
  return names[std::size_t(status)];
}

std::string_view conflict_kind_name(ConflictKind kind) {
  static constexpr std::array<std::string_view, 7> names = {"bothModified", "bothAdded",     "addedByUs",  "addedByThem",
                                                            "deletedByUs",  "deletedByThem", "bothDeleted"};
  return names[std::size_t(kind)];
}

std::string_view operation_name(Operation operation) {
  static constexpr std::array<std::string_view, 4> names = {"merge", "rebase", "cherryPick", "revert"};
  return names[std::size_t(operation)];
}

namespace {

void write_text_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value) json_text::append_string(out, *value);
  else out.append("null");
}

// Only a branch and a commit carry a value, and under different keys: a branch gives
// {"kind":"branch","name":"main"}, a commit has "sha" in place of "name", and patch and revert end
// after the kind.
void write_paused_side(std::string& out, const PausedSide& side) {
  out.append("{\"kind\":");
  switch (side.kind) {
    case PausedSide::Kind::branch:
      out.append("\"branch\",\"name\":");
      json_text::append_string(out, side.value);
      break;
    case PausedSide::Kind::commit:
      out.append("\"commit\",\"sha\":");
      json_text::append_string(out, side.value);
      break;
    case PausedSide::Kind::patch: out.append("\"patch\""); break;
    case PausedSide::Kind::revert: out.append("\"revert\""); break;
  }
  out.push_back('}');
}

void write_paused(std::string& out, const PausedOp& op) {
  out.append("{\"ours\":");
  write_paused_side(out, op.ours);
  out.append(",\"theirs\":");
  write_paused_side(out, op.theirs);
  out.append(",\"step\":");
  // Step 2 of 5 becomes {"at":2,"of":5}; without a step the key stays and its value is null.
  if (op.step) {
    out.append("{\"at\":").append(std::to_string(op.step->at));
    out.append(",\"of\":").append(std::to_string(op.step->of)).push_back('}');
  } else {
    out.append("null");
  }
  out.append(",\"commit\":");
  if (op.commit) {
    out.append("{\"sha\":");
    json_text::append_string(out, op.commit->sha);
    out.append(",\"summary\":");
    json_text::append_string(out, op.commit->summary);
    out.push_back('}');
  } else {
    out.append("null");
  }
  out.append(",\"canSkip\":").append(op.can_skip ? "true" : "false").push_back('}');
}

}  // namespace

void write_file_changes(std::string& out, std::string_view key, const std::vector<FileChange>& changes) {
  json_text::append_key(out, key);
  out.push_back('[');
  bool first = true;
  for (const FileChange& change : changes) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"path\":");
    json_text::append_string(out, change.path);
    out.append(",\"oldPath\":");
    write_text_or_null(out, change.old_path);
    // The status name comes from a fixed table with nothing to escape, so it is appended as it is,
    // while paths go through append_string.
    out.append(",\"status\":\"").append(change_status_name(change.status)).append("\"}");
  }
  out.push_back(']');
}

std::string to_json_text(RepoStatus status) {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  write_file_changes(out, "staged", status.staged);
  out.push_back(',');
  write_file_changes(out, "unstaged", status.unstaged);
  out.append(",\"conflicted\":[");
  for (std::size_t i = 0; i < status.conflicted.size(); ++i) {
    if (i) out.push_back(',');
    out.append("{\"path\":");
    json_text::append_string(out, status.conflicted[i].path);
    out.append(",\"kind\":\"").append(conflict_kind_name(status.conflicted[i].kind)).append("\"}");
  }
  out.append("],\"truncated\":").append(status.truncated ? "true" : "false");
  out.append(",\"branch\":");
  write_text_or_null(out, status.branch);
  out.append(",\"upstream\":");
  write_text_or_null(out, status.upstream);
  out.append(",\"remotes\":[");
  for (std::size_t i = 0; i < status.remotes.size(); ++i) {
    if (i) out.push_back(',');
    json_text::append_string(out, status.remotes[i]);
  }
  out.append("],\"unborn\":").append(status.unborn ? "true" : "false");
  out.append(",\"operation\":");
  if (status.operation) out.append("\"").append(operation_name(*status.operation)).append("\"");
  else out.append("null");
  out.append(",\"paused\":");
  if (status.paused) write_paused(out, *status.paused);
  else out.append("null");
  out.push_back('}');
  return out;
}

// Porcelain v2 writes '.' for a side without a change; it falls to the default, so Parser::take
// adds no entry for that side.
std::optional<ChangeStatus> change_status_from_letter(char letter) {
  switch (letter) {
    case 'A': return ChangeStatus::added;
    case 'M': return ChangeStatus::modified;
    case 'D': return ChangeStatus::deleted;
    case 'R': return ChangeStatus::renamed;
    case 'C': return ChangeStatus::copied;
    case 'T': return ChangeStatus::typeChanged;
    default: return std::nullopt;
  }
}

}  // namespace vorn::git

namespace vorn::git::status {
namespace {

std::optional<ConflictKind> conflict_from_code(std::string_view code) {
  static constexpr std::pair<std::string_view, ConflictKind> table[] = {
      {"UU", ConflictKind::bothModified}, {"AA", ConflictKind::bothAdded},     {"AU", ConflictKind::addedByUs},
      {"UA", ConflictKind::addedByThem},  {"DU", ConflictKind::deletedByUs},   {"UD", ConflictKind::deletedByThem},
      {"DD", ConflictKind::bothDeleted},
  };
  for (const auto& [text, kind] : table)
    if (text == code) return kind;
  return std::nullopt;
}

// The record split at single spaces into at most `n` fields, the last one keeping
// the rest; nothing unless there are exactly `n` and the second is two bytes long.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_fields(std::string_view record) {
  std::array<std::string_view, N> fields;
  // Only the first N - 1 spaces split the record, so a path such as "my notes.txt" in the last
  // field keeps its own spaces.
  for (std::size_t i = 0; i + 1 < N; ++i) {
    std::size_t space = record.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    fields[i] = record.substr(0, space);
    record.remove_prefix(space + 1);
  }
  fields[N - 1] = record;
  // Parser::take reads both bytes of this field by index, so its length is settled here.
  if (fields[1].size() != 2) return std::nullopt;
  return fields;
}

}  // namespace

// The flag is set when an entry is dropped, not when the list fills up: with a cap of 10,000,
// exactly 10,000 entries leave it false and the next one sets it. The result tells take whether
// there is a new entry that an old path may be attached to.
bool Parser::add(std::vector<FileChange>& list, bool& full, FileChange change) {
  if (list.size() >= cap_) {
    full = true;
    return false;
  }
  list.push_back(std::move(change));
  return true;
}

void Parser::header(std::string_view record) {
  // 13 is the length of the shortest prefix below, "# branch.oid ".
  if (record.size() < 13) return;
  constexpr std::string_view oid = "# branch.oid ", head = "# branch.head ", upstream = "# branch.upstream ";
  if (record.starts_with(oid)) {
    // Git writes "(initial)" in place of a commit id while the branch has no commit yet; the
    // branch name still comes in its own header.
    status_.unborn = record.substr(oid.size()) == "(initial)";
  } else if (record.starts_with(head)) {
    std::string_view rest = record.substr(head.size());
    if (rest == "(detached)") status_.branch.reset();
    else status_.branch = text::utf8_lossy(rest);
  } else if (record.starts_with(upstream)) {
    status_.upstream = text::utf8_lossy(record.substr(upstream.size()));
  }
}

bool Parser::take(std::string_view record) {
  // This test must come before any look at the content: an old path is free text, and one named "#
  // notes" or "1 a" would otherwise be read as a header or a change.
  if (old_path_next_) {
    old_path_next_ = false;
    std::string old_path = text::utf8_lossy(record);
    // The entries are found by index rather than by pointer, and an entry dropped at the cap has
    // no index. For the code "RM" both the staged rename and the unstaged modification receive the
    // old path.
    if (renamed_staged_) status_.staged[*renamed_staged_].old_path = old_path;
    if (renamed_unstaged_) status_.unstaged[*renamed_unstaged_].old_path = std::move(old_path);
    return true;
  }
  if (record.size() >= 2 && record.starts_with("# ")) {
    header(record);
    return true;
  }
  if (!record.empty()) {
    switch (record[0]) {
      case '1':
      case '2': {
        const bool rename = record[0] == '2';
        std::optional<std::string_view> code, path;
        if (rename) {
          // A rename or copy record has one field more than an ordinary one, the similarity score
          // before the path, so the path is field 9 here and field 8 below.
          if (auto f = split_fields<10>(record)) code = (*f)[1], path = (*f)[9];
        } else {
          if (auto f = split_fields<9>(record)) code = (*f)[1], path = (*f)[8];
        }
        if (!code) break;
        std::string path_text = text::utf8_lossy(*path);
        // Cleared for each change record, so that an old path cannot land on entries of an earlier
        // rename.
        renamed_staged_.reset();
        renamed_unstaged_.reset();
        // The first letter compares HEAD with the index, the second the index with the work tree.
        // "MM" therefore adds the path to both lists, and ".M" only to unstaged. The path is
        // copied here because the second add moves it.
        if (auto x = change_status_from_letter((*code)[0]))
          if (add(status_.staged, staged_full_, {path_text, std::nullopt, *x})) renamed_staged_ = status_.staged.size() - 1;
        if (auto y = change_status_from_letter((*code)[1]))
          if (add(status_.unstaged, unstaged_full_, {std::move(path_text), std::nullopt, *y}))
            renamed_unstaged_ = status_.unstaged.size() - 1;
        // Set even when both entries were dropped at the cap: the old path still follows and has
        // to be consumed as such.
        old_path_next_ = rename;
        break;
      }
      // The path starts after "? ". The min keeps substr from throwing on a record of a single
      // byte.
      case '?':
        // Untracked files come last: once one is dropped, nothing later could be kept.
        if (!add(status_.unstaged, unstaged_full_,
                 {text::utf8_lossy(record.substr(std::min<std::size_t>(2, record.size()))), std::nullopt,
                  ChangeStatus::added}))
          return false;
        return true;
      case 'u': {
        auto f = split_fields<11>(record);
        if (!f) break;
        auto kind = conflict_from_code((*f)[1]);
        if (!kind) break;
        if (status_.conflicted.size() >= cap_) conflicted_full_ = true;
        else status_.conflicted.push_back({text::utf8_lossy((*f)[10]), *kind});
        break;
      }
      default: break;
    }
  }
  // One full list does not end the reading, since later records may still fit the other.
  return !(staged_full_ && unstaged_full_);
}

// Callable only on an rvalue, because it moves the lists out and leaves the parser spent.
RepoStatus Parser::finish() && {
  status_.truncated = staged_full_ || unstaged_full_ || conflicted_full_;
  return std::move(status_);
}

namespace {

// The names of the configured remotes as text, in byte order; none when the
// configuration cannot be read.
std::vector<std::string> configured_remotes(git_repository* repo) {
  auto names = remotes::configured_names(repo);
  // Unreadable remotes do not fail the status; the list is just empty.
  if (!names) return {};
  for (std::string& name : *names) name = text::utf8_lossy(name);
  return std::move(*names);
}

}  // namespace

Result<RepoStatus> read_status(const std::filesystem::path& folder) {
  if (auto ok = repo::check_files(folder); !ok) return std::unexpected(ok.error());
  // The repository opens while git works out the status: a run's first open waits for
  // the Git library's set-up, which takes about as long as git itself. A failure to open
  // answers before git's own result, as when the open came first.
  std::future<Result<RepositoryPtr>> opening;
  try {
    // The lambda refers to the caller's folder. That holds because a future from std::async waits
    // for its thread in get or in its destructor, so the thread ends before this function returns.
    // If no thread can be started, the exception leaves the future invalid and the open happens
    // below instead.
    opening = std::async(std::launch::async, [&folder] { return repo::open(folder); });
  } catch (const std::system_error&) {
  }
  Parser parser;
  // With -z the paths come unquoted and end in NUL, which is the form take expects.
  // GIT_OPTIONAL_LOCKS=0 keeps git from taking the index lock just to store refreshed file times,
  // and --no-ahead-behind spares it counting commits, which the parser does not use.
  auto read = cli::stream({.folder = folder,
                           .args = {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all",
                                    "--no-ahead-behind", "--find-renames"},
                           .env = {{"GIT_OPTIONAL_LOCKS", "0"}},
                           .failure = cli::exit_failure},
                          [&](std::string_view record) { return parser.take(record); });
  auto repo = opening.valid() ? opening.get() : repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  if (!read) return std::unexpected(read.error());

  RepoStatus status = std::move(parser).finish();
  git_repository* handle = repo->get();
  // In a linked work tree this path is that tree's own git folder, where git keeps the state files
  // of its operations.
  status.operation = operation_in_progress(git_repository_path(handle));
  if (status.operation) status.paused = paused::detect(handle, *status.operation);
  status.remotes = configured_remotes(handle);
  return status;
}

}  // namespace vorn::git::status
