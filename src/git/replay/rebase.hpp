#pragma once
// Rebasing a local branch that no work tree has checked out, in memory: its commits
// are replayed one by one with merge-tree onto the new base and written as objects;
// the branch moves at once, or after the user reviewed what the AI merged, or the
// answer says why only a rebase on a work tree can do it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/replay/preview.hpp"
#include "git/replay/replay.hpp"
#include "git/run/net_ops.hpp"
#include "git/squash/commit_record.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::squash {

struct RebaseBranchRequest {
  std::string branch;
  std::string onto;
  bool ai = false;
};
// {"branch", "onto", "ai"}, all required; a missing key or a wrong type throws
// std::invalid_argument.
void from_json(const nlohmann::json& value, RebaseBranchRequest& request);

// Why the rebase needs a checkout.
struct NeedsCheckoutReason {
  enum class Kind : std::uint8_t { conflict, oldGit, tooMany, aiUnsupported };
  Kind kind = Kind::conflict;
  std::string commit;              // conflict, aiUnsupported
  std::string summary;             // conflict
  std::vector<std::string> files;  // conflict
  std::string file;                // aiUnsupported
  std::uint32_t count = 0;         // tooMany
};

struct RebaseOutcome {
  enum class Kind : std::uint8_t { rebased, review, needsCheckout };
  Kind kind = Kind::rebased;
  std::string head;   // rebased, review
  std::string old;    // review
  std::uint32_t picked = 0;
  std::uint32_t dropped = 0;
  std::vector<AiMergedFile> ai_merged;  // review
  NeedsCheckoutReason reason;           // needsCheckout
};
// Tagged by "kind" first, then the keys of that kind.
void to_json(nlohmann::ordered_json& j, const RebaseOutcome& outcome);

// A branch rebase replays at most this many commits.
inline constexpr std::size_t rebase_limit = 300;

// The label of a ref or id: "refs/heads/", "refs/remotes/" or "refs/tags/" dropped,
// an id cut to its first 7 bytes (where the eighth begins a character), else whole.
std::string short_name(std::string_view name);

// The ids of the records whose texts are stored in another encoding, in order.
std::vector<ObjectId> foreign_encoded_ids(const std::vector<std::pair<ObjectId, CommitRecord>>& records);

// The whole command: runs as the repository's `rebase` operation; opens the repository
// through the ticket and takes its lock only to move the branch.
Result<RebaseOutcome> rebase_branch(RepoTicket& repo, NetOps& net, const RebaseBranchRequest& request,
                                    const ProgressSink& progress, const ResolverFactory& resolver);

struct FinishRebaseRequest {
  std::string branch;
  std::string head;
  std::string old;
};
// {"branch", "head", "old"}, all required texts.
void from_json(const nlohmann::json& value, FinishRebaseRequest& request);

// Moves the branch of a reviewed rebase from old to head, under the repository's lock,
// only while it still points at old.
Status finish_rebase(RepoTicket& repo, const FinishRebaseRequest& request);

}  // namespace vorn::git::squash
