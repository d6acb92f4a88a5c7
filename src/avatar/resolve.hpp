#pragma once
// get_avatars: per distinct e-mail of a batch, an image, a miss or retry, from memory,
// the disk cache or the outside sources. Concurrent calls never resolve one e-mail
// at once: a call that finds another resolving it waits for that outcome.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "avatar/fetch.hpp"
#include "avatar/state.hpp"
#include "avatar/target.hpp"
#include "base/error.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::avatar::resolve {

// A call looks at this many requests; later ones get no answer.
inline constexpr std::size_t max_requests = 100;

struct AvatarRequest {
  std::string email;
  std::optional<std::string> sha;
};
// {"email": string, "sha": string or null or absent}
void from_json(const nlohmann::json& j, AvatarRequest& req);

struct AvatarAnswer {
  std::string email;
  AvatarResult result;
};
nlohmann::ordered_json answers_json(const std::vector<AvatarAnswer>& answers);

// One distinct e-mail of a call.
struct Entry {
  std::string email;               // normalised
  std::optional<std::string> sha;  // 40 hex digits, as sent
};

// The e-mail without the surrounding blanks (U+0085 kept) and lower-cased with the full
// Unicode mapping.
std::string normalise_email(std::string_view email);
// Exactly 40 characters of 0-9, a-f, A-F.
bool valid_sha(std::string_view sha);
// The first 100 requests, normalised, one entry per e-mail in first-appearance order;
// an empty e-mail is dropped; the first valid sha of an e-mail wins.
std::vector<Entry> entries_of(const std::vector<AvatarRequest>& reqs);

// Resolves the indices of the call's entries into results; answers the indices that
// were answered by waiting on another call's claim.
std::vector<std::size_t> resolve_pass(AvatarsState& state, const std::vector<Entry>& entries,
                                      const std::vector<std::size_t>& indices, TargetSlot& slot,
                                      fetch::HostFlags& flags, std::vector<std::optional<AvatarResult>>& results);

// The command's body: avatarsOff while off, notARepo for a path that is not absolute,
// else one answer per entry.
Result<std::vector<AvatarAnswer>> resolve(AvatarsState& state, github::token::GithubCredentials& credentials,
                                          std::string_view path, const std::vector<AvatarRequest>& reqs);
Result<std::vector<AvatarAnswer>> resolve(AvatarsState& state, git::NetOps& net, std::string_view path,
                                          const std::vector<AvatarRequest>& reqs);

}  // namespace vorn::avatar::resolve
