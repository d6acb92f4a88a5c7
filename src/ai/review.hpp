#pragma once
// Code reviews written by the AI tool: the target a page asks for (the uncommitted
// changes, one commit, a branch against its base), the review and its findings in
// the one JSON form the page and the cache share, the three review tasks, the
// changes payload, the tidying of a reply, and the bodies of `ai_review` and
// `cached_review`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/explain.hpp"
#include "ai/payload.hpp"
#include "ai/runner.hpp"
#include "ai/tools.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/repo.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::ai {
class ExplainCache;
}

namespace vorn::ai::review {

inline constexpr std::string_view SCHEMA =
    R"({"type":"object","properties":{"summary":{"type":"string","maxLength":300},"findings":{"type":"array","maxItems":8,"items":{"type":"object","properties":{"kind":{"type":"string","enum":["bug","risk","test"]},"path":{"type":"string"},"line":{"type":["integer","null"]},"text":{"type":"string","maxLength":200}},"required":["kind","path","line","text"],"additionalProperties":false}}},"required":["summary","findings"],"additionalProperties":false})";

extern const AiTask CHANGES_TASK;
extern const AiTask COMMIT_TASK;
extern const AiTask BRANCH_TASK;

struct CommitTarget {
  std::string sha;
};
struct BranchTarget {
  std::string branch;
  std::string base;
};
struct ChangesTarget {};
struct ReviewTarget {
  std::variant<CommitTarget, BranchTarget, ChangesTarget> value;
};
// An object tagged by "kind": "commit" {sha}, "branch" {branch, base} or "changes".
void from_json(const nlohmann::json& json, ReviewTarget& target);

enum class FindingKind : std::uint8_t { bug, risk, test };

struct ReviewFinding {
  FindingKind kind = FindingKind::bug;
  std::string path;
  std::optional<std::uint32_t> line;
  std::string text;
  bool operator==(const ReviewFinding&) const = default;
};

struct CodeReview {
  std::string summary;
  std::vector<ReviewFinding> findings;
  std::optional<explain::BranchRange> range;
  bool operator==(const CodeReview&) const = default;
};

// The tool's reply.
struct Answer {
  std::string summary;
  std::vector<ReviewFinding> findings;
};

// Objects (other keys ignored, "line" and "range" optional) or arrays of every value
// in key order; anything else throws std::invalid_argument.
void from_json(const nlohmann::json& json, ReviewFinding& finding);
void from_json(const nlohmann::json& json, CodeReview& review);
void from_json(const nlohmann::json& json, Answer& answer);
void to_json(nlohmann::ordered_json& out, const ReviewFinding& finding);
void to_json(nlohmann::ordered_json& out, const CodeReview& review);

// The context, "Changes:\n", each file the collection keeps in the payload and a
// count of those it left out; the paths are only those shown. The repository `open`
// hands over is checked to be idle first.
Result<payload::ChangePayload> changes_payload(const std::filesystem::path& folder, const git::repo::OpenLater& open);

// The summary trimmed (`aiFailed` with the tool when nothing is left) and cut to 300
// characters; at most eight findings on changed paths, their texts folded and cut to
// 200 characters, line 0 read as none.
Result<Answer> tidy_reply(const Answer& reply, const std::vector<std::string>& paths, AiProvider tool);

// The body of `ai_review`.
Result<CodeReview> run(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins, ExplainCache& cache,
                       std::string_view path, const ReviewTarget& target, bool fresh,
                       const git::repo::OpenLater& open);
// The body of `cached_review`.
Result<std::optional<CodeReview>> cached(settings::Store& store, RepoLocks& locks, ExplainCache& cache,
                                         std::string_view path, const ReviewTarget& target);

}  // namespace vorn::ai::review
