#pragma once
// What a squash would produce, computed without moving a ref or touching the index or
// the work tree: the squashed commit in the landing commit's place and new copies of
// the commits above it, all written as unreferenced objects. Runs as the repository's
// `rebase` operation, so that cancel_rebase can stop it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/run/net_ops.hpp"
#include "git/squash/commit_record.hpp"
#include "git/replay/replay.hpp"
#include "git/squash/rewrite.hpp"
#include "git/squash/texts.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::squash {

struct SquashRequest {
  std::string branch;
  std::string head;
  std::vector<std::string> shas;
  bool ai = false;
};
// {"branch", "head", "shas", "ai"}, all required; a missing key or a wrong type throws
// std::invalid_argument.
void from_json(const nlohmann::json& value, SquashRequest& request);

struct SquashPreview {
  enum class Kind : std::uint8_t { preview, conflict, aiUnsupported, mergeInTheWay, oldGit };
  Kind kind = Kind::preview;
  // preview
  std::string head;
  std::string old;
  std::string squashed;
  std::string landing;
  std::vector<RewrittenCommit> rewritten;
  std::vector<std::string> dropped;
  std::uint32_t copied = 0;
  std::vector<AiMergedFile> ai_merged;
  bool files_changed = false;
  std::string default_message;
  // conflict, aiUnsupported, mergeInTheWay
  std::string commit;
  std::string summary;             // conflict
  std::vector<std::string> files;  // conflict
  std::string file;                // aiUnsupported
};
// Tagged by "kind" first, then the keys of that kind.
void to_json(nlohmann::ordered_json& j, const SquashPreview& preview);

// Makes the AI merge resolver of one preview from the landing id and the branch's
// full ref name; its failure is the answer.
using ResolverFactory =
    std::function<Result<std::unique_ptr<MergeResolver>>(std::string_view base_name, std::string_view branch_name)>;

Result<SquashPreview> preview(NetOps& net, const std::filesystem::path& path, const SquashRequest& request,
                              const ProgressSink& progress, const ResolverFactory& resolver);

// Each text an id (else `malformedSha`), in order.
Result<std::vector<ObjectId>> parse_shas(const std::vector<std::string>& texts);
std::unordered_set<ObjectId, ObjectIdHash> sha_set(const std::vector<ObjectId>& ids);
// The ids not in the set, in their order.
std::vector<ObjectId> above_commits(const std::vector<ObjectId>& ids,
                                    const std::unordered_set<ObjectId, ObjectIdHash>& set);
// The ids of the records, in order, whose texts are stored in another encoding.
std::vector<ObjectId> foreign_encoded(const std::vector<std::pair<ObjectId, CommitRecord>>& squash,
                                      const std::vector<std::pair<ObjectId, CommitRecord>>& above);
// The texts git gave in UTF-8 take the place of the stored ones, without the encoding
// header; the author's time stays.
void apply_commit_texts(std::vector<std::pair<ObjectId, CommitRecord>>& records, const CommitTexts& texts);
// "done" set to "total" and that message sent.
void progress_all_done(ReplayContext& context, const ObjectId& commit);
// The squashed commit's suggested message: the first summary, then "\n" and
// "\n- " before each further one; empty summaries skipped.
std::string default_message(const std::vector<std::pair<ObjectId, CommitRecord>>& records);

// Stops the repository's running preview or branch rebase, and its AI job when it is
// inside an AI merge step; false when none runs. `notARepo` for a relative path.
Result<bool> cancel_rebase(NetOps& net, std::string_view path);

}  // namespace vorn::git::squash
