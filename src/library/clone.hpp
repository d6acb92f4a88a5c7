#pragma once
// Cloning a repository into a new folder: the request's checks, the destination
// folder, the library's clone mark, git's "clone" as a registered, cancellable
// network run with progress events, and the clean-up or recording afterwards.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/sync/clone.hpp"
#include "git/run/net_run.hpp"
#include "library/open.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::library {

// The argument "req" of clone_repo.
struct CloneRequest {
  std::uint32_t id = 0;      // chosen by the user interface; names the clone everywhere
  std::string url;           // as typed
  std::string name;          // the new folder's name
  std::string parent;        // the folder the new folder is made in
  std::optional<std::string> profile;  // an identity profile file, as "profileFiles" lists it
  bool operator==(const CloneRequest&) const = default;
};
// For argument decoding: "id", "url", "name" and "parent" required, "profile" text,
// null or absent; throws std::invalid_argument otherwise.
void from_json(const nlohmann::json& value, CloneRequest& request);

// The stall limit of a clone's git run.
inline constexpr std::chrono::seconds clone_stall_limit{120};

// Clones the request's address into parent/name. Refusals in order: the named
// profile (profileFileMissing), the address (invalidCloneUrl), the folder name
// (invalidFolderName), the parent (cloneParentMissing); then repoBusy for an id
// already running, destinationExists for a destination that is not an empty real
// folder. A failed or cancelled run removes what it left and keeps the mark.
Result<RepoLocation> clone_repo(git::NetOps& net, settings::Store& store, LibraryState& library,
                                const CloneRequest& request, git::clone::ProgressEmit emit);

// Sets the cancel flag of the running clone `id`; false when none runs.
bool cancel_clone(git::NetOps& net, std::uint32_t id);

}  // namespace vorn::library
