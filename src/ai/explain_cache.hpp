#pragma once
// The explanations and reviews kept on disk, per repository and per tool, so that an
// earlier answer shows again without running the tool: one compact JSON file per
// entry, named by its key, put in place by a rename, at most 2000 per tool folder.
// Reads never fail (every problem is a miss); writes never fail towards the caller
// (a failure is logged) and store nothing for a tool the repository no longer allows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/explain.hpp"
#include "base/error.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::ai {

inline constexpr std::size_t kCacheEntryLimit = 2000;
inline constexpr int kCacheVersion = 2;

// 40 or 64 hexadecimal digits, either case.
bool is_commit_id(std::string_view id);

struct CacheKey {
  enum class Kind : std::uint8_t { Commit, Review, BranchExplain, BranchReview };
  Kind kind = Kind::Commit;
  std::string sha;            // Commit, Review
  explain::BranchRange range;  // BranchExplain, BranchReview

  static CacheKey commit(std::string sha) { return {Kind::Commit, std::move(sha), {}}; }
  static CacheKey review(std::string sha) { return {Kind::Review, std::move(sha), {}}; }
  static CacheKey branch_explain(explain::BranchRange range) { return {Kind::BranchExplain, {}, std::move(range)}; }
  static CacheKey branch_review(explain::BranchRange range) { return {Kind::BranchReview, {}, std::move(range)}; }

  bool is_valid() const;
  std::string file_stem() const;
};

// The managed state of the explanations; made once, touching no disk until used.
class ExplainCache {
 public:
  explicit ExplainCache(std::filesystem::path root) : root_(std::move(root)) {}
  ExplainCache(const ExplainCache&) = delete;
  ExplainCache& operator=(const ExplainCache&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root / the SHA-1 of the path's bytes.
  std::filesystem::path repo_dir(std::string_view repo) const;
  // repo_dir / "claude" or "copilot".
  std::filesystem::path tool_dir(std::string_view repo, AiProvider tool) const;
  // Deletes the plain files lying directly in the repository's folder, once per run
  // (again after a preparation that failed).
  void prepare_repo(std::string_view repo);
  // Serialises writes and the permission changes; taken before the settings' lock.
  std::mutex& write_lock() { return write_; }

 private:
  std::filesystem::path root_;
  std::mutex prepared_mutex_;
  std::set<std::filesystem::path> prepared_;
  std::mutex write_;
};

namespace explain_cache {

// The entry's "value" when it reads with the accepting decoder; an entry that does not
// parse, holds another version or is rejected is deleted.
std::optional<nlohmann::json> read_value(ExplainCache& cache, std::string_view repo, AiProvider tool,
                                         const CacheKey& key, const std::function<bool(const nlohmann::json&)>& fits);
// Stores {"v":2,"value":value} under the key after checking the tool is still allowed.
void write_value(ExplainCache& cache, settings::Store& store, std::string_view repo, AiProvider tool,
                 const CacheKey& key, const nlohmann::ordered_json& value);

template <class Record>
std::optional<Record> read(ExplainCache& cache, std::string_view repo, AiProvider tool, const CacheKey& key) {
  std::optional<Record> record;
  read_value(cache, repo, tool, key, [&record](const nlohmann::json& value) {
    try {
      record = value.get<Record>();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  return record;
}

template <class Record>
void write(ExplainCache& cache, settings::Store& store, std::string_view repo, AiProvider tool, const CacheKey& key,
           const Record& record) {
  write_value(cache, store, repo, tool, key, nlohmann::ordered_json(record));
}

struct ListedEntry {
  std::int64_t written = 0;  // modification time in nanoseconds
  std::filesystem::path path;
};
// The ".json" entries of a folder (temporary files and unreadable entries left out).
std::vector<ListedEntry> list_entries(const std::filesystem::path& folder);
// Keeps the newest 2000 entries of the tool folder, ties by name.
void sweep(const std::filesystem::path& folder);

}  // namespace explain_cache

}  // namespace vorn::ai
