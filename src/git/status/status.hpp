#pragma once
// The work tree's status: git's machine-readable status parsed while git writes it,
// the operation in progress found in the git folder, and the status record with its
// JSON form, which every command that changes files answers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/status/paused.hpp"

namespace vorn::git {

// The kind of change on one side (HEAD to index, or index to work tree). Untracked
// files are `added`.
enum class ChangeStatus : std::uint8_t { added, modified, deleted, renamed, copied, typeChanged };

struct FileChange {
  std::string path;                     // relative to the work tree, '/' separated, not quoted
  std::optional<std::string> old_path;  // the path before a rename or copy
  ChangeStatus status = ChangeStatus::modified;
  bool operator==(const FileChange&) const = default;
};

// git's two-letter code of an unmerged path.
enum class ConflictKind : std::uint8_t { bothModified, bothAdded, addedByUs, addedByThem, deletedByUs, deletedByThem, bothDeleted };

struct ConflictedFile {
  std::string path;
  ConflictKind kind = ConflictKind::bothModified;
  bool operator==(const ConflictedFile&) const = default;
};

struct RepoStatus {
  std::vector<FileChange> staged;
  std::vector<FileChange> unstaged;  // work-tree changes, then untracked files
  std::vector<ConflictedFile> conflicted;
  bool truncated = false;  // some list stopped at its cap
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  std::vector<std::string> remotes;
  bool unborn = false;
  std::optional<Operation> operation;
  std::optional<PausedOp> paused;

};

// The record as the JSON body of a reply: keys in field order, absent values as null.
std::string to_json_text(RepoStatus status);

// git's letter of a change (status and name-status listings), or none for the
// letters no FileChange carries.
std::optional<ChangeStatus> change_status_from_letter(char letter);

// The JSON strings of the enumerations.
std::string_view change_status_name(ChangeStatus status);
std::string_view conflict_kind_name(ConflictKind kind);
std::string_view operation_name(Operation operation);

// Appends one record field, "key":[...], whose value is a list of FileChange;
// records that list changed files (commit details, selections) share it.
void write_file_changes(std::string& out, std::string_view key, const std::vector<FileChange>& changes);

}  // namespace vorn::git

namespace vorn::git::status {

// Entries each list keeps at most.
inline constexpr std::size_t kListCap = 10'000;

// Parses git's porcelain v2 records one at a time (the bytes between two NULs) and
// says when nothing later could still be stored.
class Parser {
 public:
  explicit Parser(std::size_t cap = kListCap) : cap_(cap) {}
  // Takes the next record; false once reading should stop.
  bool take(std::string_view record);
  // The lists, the branch, upstream and unborn from the headers, and `truncated`.
  RepoStatus finish() &&;

 private:
  void header(std::string_view record);
  bool add(std::vector<FileChange>& list, bool& full, FileChange change);
  std::size_t cap_;
  RepoStatus status_;
  bool staged_full_ = false, unstaged_full_ = false, conflicted_full_ = false;
  // After an accepted rename or copy record: the next record is its old path, for
  // the entries it added (by index; none when dropped).
  bool old_path_next_ = false;
  std::optional<std::size_t> renamed_staged_, renamed_unstaged_;
};

// The status of the work tree at the folder: git's status read and parsed as it
// arrives (git stopped as soon as nothing more could be stored), then the operation
// in progress, its details and the configured remotes. Takes no lock.
Result<RepoStatus> read_status(const std::filesystem::path& folder);

// The operation in progress (paused.hpp).
using paused::operation_in_progress;

}  // namespace vorn::git::status
