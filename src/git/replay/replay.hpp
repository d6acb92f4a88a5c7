#pragma once
// Commits moved onto a new base in memory: git's "merge-tree --write-tree" computes
// each three-way merge, and the results stay objects until a command moves a branch
// onto commits that use them. Conflicted files may go to an AI merge resolver, which
// the AI layer supplies through the interface declared here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/ancestry/merge_tree.hpp"
#include "git/run/net_ops.hpp"
#include "git/squash/commit_record.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::squash {

// The AI merge of one whole conflicted file. The git layer sits below the AI layer,
// so the replay only knows this table of two operations.
class MergeResolver {
 public:
  virtual ~MergeResolver() = default;
  // Whether the resolver takes a file of these sizes, in bytes (base 0 without one).
  virtual bool fits(std::uint64_t ours, std::uint64_t theirs, bool has_base, std::uint64_t base) = 0;
  struct Merged {
    std::string text;
    std::string explanation;
  };
  // The merged text, or `aiUnsupported` for a file the tool will not merge, or the
  // AI run's failure. `cancel` is the replay's own flag: a cancel that came before
  // the resolver's own job was registered is seen there.
  virtual Result<Merged> resolve(std::string_view file, const std::optional<std::string>& base,
                                 const std::string& ours, const std::string& theirs, std::string_view commit,
                                 std::string_view summary, const CancelFlag& cancel) = 0;
};

// A count as an unsigned 32-bit number, capped at its largest value.
std::uint32_t saturating_count(std::size_t value);

// One progress message of a replay: {"done", "total", "commit", "aiFile"}.
struct SquashProgress {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string commit;
  std::optional<std::string> ai_file;
  bool operator==(const SquashProgress&) const = default;
};
void to_json(nlohmann::ordered_json& j, const SquashProgress& progress);
using ProgressSink = std::function<void(const SquashProgress&)>;

// One file the AI merged, as the answers list it.
struct AiMergedFile {
  std::string commit;
  std::string summary;
  std::string file;
  std::string rebased;
  bool dropped = false;
  std::string explanation;
};
// {"commit", "summary", "file", "rebased", "dropped", "explanation"}
void to_json(nlohmann::ordered_json& j, const AiMergedFile& file);

struct ResolvedFile {
  std::string file;
  std::string explanation;
};

// The outcome of the AI merges of one conflicted merge.
struct ConflictResolution {
  bool resolved = false;
  ObjectId tree;                    // resolved: the new root tree
  std::vector<ResolvedFile> files;  // resolved: in processing order
  std::string commit;               // in the way: the replayed commit
  std::string file;                 // in the way: the file that stops the replay
};

// Has the resolver merge every conflicted path of `merge` and builds the tree the
// replay goes on with; the first path it cannot take (a side missing, a mode other
// than a regular or executable file on both sides, too large, `aiUnsupported`) ends
// the call in the way, before any AI call for the checks. `progress` gets each file's
// path text just before it goes to the resolver.
Result<ConflictResolution> resolve_conflicted_tree(git_repository* repo, MergeResolver& resolver,
                                                   std::string_view commit, std::string_view summary,
                                                   const MergeTreeResult& merge, const NetRegistration& registration,
                                                   const std::function<void(std::string)>& progress);

// git merge-tree --write-tree -z [--merge-base=base | --allow-unrelated-histories]
// ours theirs: exit 0 clean, 1 conflicted, any other `failure_error`.
Result<MergeTreeResult> merge_tree(const std::filesystem::path& dir, const std::optional<ObjectId>& base,
                                   const ObjectId& ours, const ObjectId& theirs);

// What every step of one replay shares.
struct ReplayContext {
  git_repository* repo = nullptr;
  std::filesystem::path dir;
  const NetRegistration* registration = nullptr;
  ProgressSink progress;
  MergeResolver* resolver = nullptr;
  std::uint32_t total = 0;
  std::uint32_t done = 0;
};

struct ReplayStep {
  enum class Kind : std::uint8_t { replayed, conflict, aiUnsupported };
  Kind kind = Kind::replayed;
  ObjectId tree;                        // replayed
  std::vector<ResolvedFile> ai_merged;  // replayed
  std::string commit;                   // conflict, aiUnsupported
  std::string summary;                  // conflict
  std::vector<std::string> files;       // conflict
  std::string file;                     // aiUnsupported
};

// The commit's own change (against its first parent) merged onto `onto`, after one
// progress message; `cancelled` when the flag is set at its start.
Result<ReplayStep> replay_commit(ReplayContext& context, const ObjectId& id, const CommitRecord& record,
                                 const ObjectId& onto);

// A parentless copy of the template holding `tree`, to carry a merged tree into the
// next merge of a fold; no ref names it.
Result<ObjectId> write_temporary_commit(git_repository* repo, const CommitRecord& templ, const ObjectId& tree);

// The message up to its first line feed (a carriage return before it dropped), as text.
std::string commit_summary(const CommitRecord& record);

// The conflict: each conflicted path once, in the order of first appearance.
ReplayStep conflict_outcome(std::string commit, std::string summary, const MergeTreeResult& merge);

// The step's message with "aiFile" set to the path.
void report_ai_file(const ReplayContext& context, const std::string& commit, std::string path);

// Appends one entry per resolved file.
void ai_merged_entries(const std::string& commit, const std::string& summary, const std::vector<ResolvedFile>& files,
                       const ObjectId& rebased, bool dropped, std::vector<AiMergedFile>& target);

}  // namespace vorn::git::squash
