#pragma once
// The diff view's answer for one file: its hunks with intraline marks, and the
// fingerprint of exactly the text they were read from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/diff/parse.hpp"
#include "git/diff/request.hpp"
#include "git/store/handles.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::diff {

struct FileDiff {
  std::string path;
  std::optional<std::string> old_path;
  bool binary = false;
  bool truncated = false;
  std::string fingerprint;
  std::vector<DiffHunk> hunks;
};

// get_diff: runs the diff, parses it with marks on and fingerprints the text.
Result<FileDiff> get_diff(const std::filesystem::path& folder, const DiffRequest& request);
// The same after check_request, on the repository the caller opened (run_diff).
Result<FileDiff> get_diff(const std::filesystem::path& folder, RepositoryPtr& repo, const DiffRequest& request);
// The same after check_request, opening the repository through `open` (run_diff).
Result<FileDiff> get_diff(const std::filesystem::path& folder, const repo::OpenLater& open, const DiffRequest& request);

// Keys in the order the user interface reads them.
nlohmann::ordered_json file_diff_json(const FileDiff& diff);

}  // namespace vorn::git::diff
