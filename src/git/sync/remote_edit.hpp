#pragma once
// Adding, editing and removing a repository's remotes: names and URLs checked before
// the repository's lock, git's "remote" commands under it, the OpResult read after.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/run/net_ops.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::remotes {

struct AddRemoteRequest {
  std::string name;                    // used exactly as sent
  std::string url;
  std::optional<std::string> push_url;  // none: no push URL
  bool operator==(const AddRemoteRequest&) const = default;
};

// What happens to a remote's push URLs.
struct PushUrlChange {
  enum class Kind : std::uint8_t { keep, clear, set };
  Kind kind = Kind::keep;
  std::string url;  // for set
  bool operator==(const PushUrlChange&) const = default;
};

struct EditRemoteRequest {
  std::string name;
  std::optional<std::string> new_name;  // none or equal to name: no rename
  std::optional<std::string> url;       // none: the fetch URL stays
  PushUrlChange push_url;
  bool operator==(const EditRemoteRequest&) const = default;
};

// {"name", "url", "pushUrl"} or the three in order; {"name", "newName", "url",
// "pushUrl": {"kind": "keep" | "clear" | "set", "url"}}. A missing required key, a
// wrong type or an unknown kind throws std::invalid_argument with the reader's text.
void from_json(const nlohmann::json& value, AddRemoteRequest& request);
void from_json(const nlohmann::json& value, EditRemoteRequest& request);

// The name and the URLs, checked before the lock so they are told while it is busy.
Status check_add_remote(const AddRemoteRequest& request);
// A new remote; a failing push URL step takes the new remote away again.
Result<ops::OpResult> add_remote(const LockedRepo& repo, const AddRemoteRequest& request);

// Changes the fetch URL, then the push URLs, then the name, each by the current name;
// the first failing step ends it and what earlier steps changed stays. A rename holds
// the repository's network keys while git works.
Result<ops::OpResult> edit_remote(const LockedRepo& repo, NetOps& net, const EditRemoteRequest& request);

// Removes the remote while holding the repository's network keys.
Result<ops::OpResult> remove_remote(const LockedRepo& repo, NetOps& net, const std::string& name);

}  // namespace vorn::git::remotes
