/*
 * Turns the diff text of one file into the answer for the user interface. The get_diff overloads
 * differ in how run_diff gets at the repository; all of them pass its result to file_diff_of,
 * which parses the text, hashes it and drops the hunks' byte offsets. file_diff_json then lays the
 * answer out as JSON.
 */
#include "git/diff/file_diff.hpp"

#include <nlohmann/json.hpp>

#include "base/fingerprint.hpp"
#include "git/diff/run.hpp"

namespace vorn::git::diff {

namespace {

Result<FileDiff> file_diff_of(Result<DiffBlock> block, const DiffRequest& request) {
  if (!block) return std::unexpected(block.error());
  ParsedDiff parsed = parse(block->text, IntralineSetting{request.ignore_whitespace});
  fingerprint::Hasher hasher;
  // The hash covers the whole text, so a change in lines that the parser left out for its limit
  // still alters the fingerprint.
  hasher.update(std::string_view(block->text));
  FileDiff diff{request.path, request.old_path, parsed.binary, parsed.truncated,
                fingerprint::finish(std::move(hasher)), {}};
  diff.hunks.reserve(parsed.hunks.size());
  for (auto& hunk : parsed.hunks) diff.hunks.push_back(std::move(hunk.hunk));
  return diff;
}

}  // namespace

Result<FileDiff> get_diff(const std::filesystem::path& folder, const DiffRequest& request) {
  return file_diff_of(run_diff(folder, request), request);
}

Result<FileDiff> get_diff(const std::filesystem::path& folder, RepositoryPtr& repo, const DiffRequest& request) {
  return file_diff_of(run_diff(folder, repo, request), request);
}

Result<FileDiff> get_diff(const std::filesystem::path& folder, const repo::OpenLater& open, const DiffRequest& request) {
  return file_diff_of(run_diff(folder, open, request), request);
}

nlohmann::ordered_json file_diff_json(const FileDiff& diff) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = diff.path;
  // A missing old path is written as null, so the key is present either way.
  j["oldPath"] = diff.old_path ? nlohmann::ordered_json(*diff.old_path) : nlohmann::ordered_json(nullptr);
  j["binary"] = diff.binary;
  j["truncated"] = diff.truncated;
  j["fingerprint"] = diff.fingerprint;
  auto hunks = nlohmann::ordered_json::array();
  for (const auto& hunk : diff.hunks) hunks.push_back(hunk);
  j["hunks"] = std::move(hunks);
  return j;
}

}  // namespace vorn::git::diff
