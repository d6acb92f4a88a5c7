#pragma once
// Rewriting the messages and authors of commits of the checked-out branch: the check
// before an edit, and the rewrite of every edited commit and all that descend from
// them on the branch, with the same trees, ending in one guarded branch move.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "git/squash/commit_record.hpp"
#include "git/squash/texts.hpp"

struct git_repository;

namespace vorn::git {
class RepoTicket;
}

namespace vorn::git::squash {

// A rewrite covers at most this many commits.
inline constexpr std::size_t rewrite_limit = 1000;

struct RewriteCheck {
  std::string branch;
  std::optional<std::string> upstream;
};
// {"branch", "upstream"}
void to_json(nlohmann::ordered_json& j, const RewriteCheck& check);

// Whether the commit can be rewritten on the branch HEAD names, and whether its
// remote-tracking upstream already holds it; the repository open at `path`.
Result<RewriteCheck> rewrite_check(git_repository* repo, const std::filesystem::path& path, std::string_view sha);

struct CommitEdit {
  std::string sha;
  std::optional<std::string> message;
  std::optional<std::string> profile;
};
struct RewriteRequest {
  std::string branch;
  std::string head;
  std::vector<CommitEdit> edits;
  bool allow_pushed = false;
};
// {"branch", "head", "edits": [{"sha", "message"?, "profile"?}], "allowPushed"}; a
// missing key or a wrong type throws std::invalid_argument.
void from_json(const nlohmann::json& value, RewriteRequest& request);

// What an identity profile gives an author, found by the profile's file text.
struct ProfileIdentity {
  std::optional<std::string> user_name;
  std::optional<std::string> email;
  bool missing = false;
};
using ProfileLookup = std::function<std::optional<ProfileIdentity>(std::string_view file)>;

struct RewrittenCommit {
  std::string from;
  std::string to;
};
struct PushedBranch {
  std::string branch;
  std::string upstream;
  std::string expect;
};
struct RewriteAnswer {
  std::string head;
  std::vector<RewrittenCommit> rewritten;
  std::optional<PushedBranch> pushed;
};
// {"from", "to"}
void to_json(nlohmann::ordered_json& j, const RewrittenCommit& pair);
// null or {"branch", "upstream", "expect"}
nlohmann::ordered_json pushed_json(const std::optional<PushedBranch>& pushed);
// {"head", "rewritten": [{"from", "to"}], "pushed": null or {"branch", "upstream", "expect"}}
void to_json(nlohmann::ordered_json& j, const RewriteAnswer& answer);

// One edit, checked: the cleaned message and the author, at least one of them.
struct EditEntry {
  std::optional<std::string> message;
  std::optional<std::pair<std::string, std::string>> identity;
};
using EditTable = std::unordered_map<ObjectId, EditEntry, ObjectIdHash>;

// Checks the request (profiles through `profiles`), then takes the lock and opens the
// repository through the ticket, writes the new commits and moves the branch with
// "vorn: edit commits".
Result<RewriteAnswer> rewrite_commits(RepoTicket& repo, const RewriteRequest& request, const ProfileLookup& profiles);

// The commits to walk, oldest first: from the edits' parents (those not edited
// themselves) up to head, widened until every edited commit is in it.
Result<std::vector<ObjectId>> rewrite_range(const std::filesystem::path& dir, std::string_view head,
                                            const EditTable& edits, const std::vector<ObjectId>& parents);

// Whether the upstream holds any of the ids.
Result<bool> any_on_upstream(const std::filesystem::path& dir, const std::vector<ObjectId>& ids,
                             std::string_view upstream_ref);

// The planned commits whose texts must come from git in UTF-8: stored in another
// encoding, and not both message and author replaced.
std::vector<ObjectId> rewrite_texts_needed(const std::vector<std::pair<ObjectId, CommitRecord>>& plan,
                                           const EditTable& edits);

}  // namespace vorn::git::squash
