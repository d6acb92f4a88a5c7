#pragma once
// The details of one commit: its headers and message read in-process, and the files
// it changed against its first parent from git's diff-tree, read as a stream and cut
// off after 2000 files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/status/changed_files.hpp"
#include "git/status/status.hpp"
#include "git/store/handles.hpp"

namespace vorn::graph::commit {

struct CommitDetails {
  std::string sha;
  std::vector<std::string> parents;
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string committer_name;
  std::int64_t committer_time = 0;
  std::string message;  // without the line breaks at its end
  std::vector<git::FileChange> files;
  bool files_truncated = false;
};

// The details of the commit `sha` (exactly 40 hex digits) in the repository at
// `path`. `unknownCommit` with the text for anything that is no commit of the
// repository; `repoRead` when the database or the commit cannot be read.
Result<CommitDetails> commit_details(const std::filesystem::path& path, std::string_view sha);
// The same on the repository at `path` that the caller opened.
Result<CommitDetails> commit_details(const std::filesystem::path& path, const git::RepositoryPtr& repo,
                                     std::string_view sha);

// Runs git -C path args... (with the variable, if any) and reads its "--name-status
// -z" output into the list, stopping git once the list is full.
Status changed_files(const std::filesystem::path& path, const std::vector<std::string>& args,
                     const std::optional<std::pair<std::string, std::string>>& env, git::squash::ChangedFileList& list);

// The record as the JSON text the user interface reads.
std::string to_json_text(const CommitDetails& details);

}  // namespace vorn::graph::commit
