/*
 * Changes a repository's remotes by running git's remote commands, after reading the requests from
 * JSON and checking them. add_remote(), edit_remote() and remove_remote() start from
 * idle_remote_names(), which refuses a repository busy with another operation and lists the names
 * used to detect unknown or duplicate remotes. The checks come before the first changing command,
 * so a refused request leaves the configuration as it was. Renaming and removing also claim the
 * network keys first. Each successful change ends by building an OpResult from the folder.
 */
#include "git/sync/remote_edit.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/remotes/remote_config.hpp"
#include "git/remotes/remote_rules.hpp"
#include "git/remotes/remotes.hpp"
#include "git/store/repo.hpp"
#include "base/fields.hpp"
#include "git/remotes/url.hpp"

namespace vorn::git::remotes {

namespace {

// Reads the nested object by its "kind". A "url" is required only for "set" and is not looked at
// for "keep" and "clear"; an unknown kind throws and names the accepted ones.
PushUrlChange push_url_change(const nlohmann::json& value) {
  using fields::or_throw;
  if (!value.is_object()) throw std::invalid_argument(fields::wrong_type("pushUrl", "a push URL change"));
  const std::string word = or_throw(fields::string(value, "kind"));
  if (word == "keep") return {};
  if (word == "clear") return {PushUrlChange::Kind::clear, {}};
  if (word != "set") throw std::invalid_argument(fields::unknown_variant(word, "one of `keep`, `clear`, `set`"));
  return {PushUrlChange::Kind::set, or_throw(fields::string(value, "url"))};
}

// The trimmed URL, or `invalidUrl`.
Result<std::string> usable_url(std::string_view text) {
  auto trimmed = url::host(text);
  if (!trimmed) return std::unexpected(CommandError(ErrorKind::invalidUrl));
  return std::move(*trimmed);
}

// The remotes' names of an idle repository, sorted.
struct RemoteNames {
  std::vector<std::string> names;
  // The binary search depends on names being sorted; in an unsorted list it could miss an existing
  // remote.
  bool has(std::string_view name) const { return std::binary_search(names.begin(), names.end(), name); }
};

Result<RemoteNames> idle_remote_names(const LockedRepo& repo) {
  // Checked before the names are read, so an unfinished operation is reported ahead of an unknown
  // or duplicate remote.
  if (auto idle = ops::require_idle(repo.handle.get()); !idle) return std::unexpected(std::move(idle.error()));
  auto names = remote_names(repo.handle.get());
  if (!names) return std::unexpected(std::move(names.error()));
  return RemoteNames{std::move(*names)};
}

}  // namespace

void from_json(const nlohmann::json& value, AddRemoteRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"name", "url", {"pushUrl", false}}, "a request object"));
  request = {or_throw(f.string(0)), or_throw(f.string(1)), or_throw(f.optional_string(2, "a string"))};
}

void from_json(const nlohmann::json& value, EditRemoteRequest& request) {
  using fields::or_throw;
  // "pushUrl" is required here, unlike in the add request: leaving the push URLs alone has to be
  // said with "keep". It is fetched as raw JSON because it is an object rather than a string.
  auto f = or_throw(fields::Record::read(value, {"name", {"newName", false}, {"url", false}, "pushUrl"}, "a request object"));
  request = {or_throw(f.string(0)), or_throw(f.optional_string(1, "a string")),
             or_throw(f.optional_string(2, "a string")), push_url_change(f.at(3))};
}

// Only the verdict counts; the trimmed URLs are thrown away and add_remote() trims them again for
// its own use. The name's form is checked here and not in add_remote(), so this has to run first.
Status check_add_remote(const AddRemoteRequest& request) {
  if (auto name = check_remote_name(request.name); !name) return std::unexpected(std::move(name.error()));
  if (auto url = usable_url(request.url); !url) return std::unexpected(std::move(url.error()));
  if (request.push_url) {
    if (auto url = usable_url(*request.push_url); !url) return std::unexpected(std::move(url.error()));
  }
  return {};
}

Result<ops::OpResult> add_remote(const LockedRepo& repo, const AddRemoteRequest& request) {
  const std::string& path = repo.folder;
  auto fetch_url = usable_url(request.url);
  if (!fetch_url) return std::unexpected(std::move(fetch_url.error()));
  std::optional<std::string> push_url;
  // The push URL is checked before the remote is created, so that a malformed one does not need
  // the removal further down.
  if (request.push_url) {
    auto checked = usable_url(*request.push_url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    push_url = std::move(*checked);
  }
  auto scope = idle_remote_names(repo);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (scope->has(request.name)) return std::unexpected(CommandError(ErrorKind::remoteExists));

  std::vector<std::string> hidden{*fetch_url};
  if (push_url) hidden.push_back(*push_url);
  if (auto added = run_remote_command(path, {"remote", "add", "--", request.name, *fetch_url}, hidden); !added)
    return std::unexpected(std::move(added.error()));
  if (push_url) {
    // The add command above sets only the fetch URL, so the push URL takes a second command. If
    // that fails, the new remote is removed again, and the result of the removal is ignored so
    // that the caller sees the original error.
    if (auto set = run_remote_command(path, {"remote", "set-url", "--push", "--", request.name, *push_url}, hidden);
        !set) {
      (void)run_remote_command(path, {"remote", "remove", "--", request.name}, hidden);
      return std::unexpected(std::move(set.error()));
    }
  }
  return ops::op_result(path, std::nullopt);
}

Result<ops::OpResult> edit_remote(const LockedRepo& repo, NetOps& net, const EditRemoteRequest& request) {
  const std::string& path = repo.folder;
  auto scope = idle_remote_names(repo);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!scope->has(request.name)) return std::unexpected(CommandError::refused(ErrorCode::unknownRemote));
  // Sending the current name counts as no rename; otherwise the lookup below would find the remote
  // itself and answer remoteExists.
  const bool rename = request.new_name && *request.new_name != request.name;
  if (rename) {
    if (auto valid = check_remote_name(*request.new_name); !valid) return std::unexpected(std::move(valid.error()));
    if (scope->has(*request.new_name)) return std::unexpected(CommandError(ErrorKind::remoteExists));
  }
  // Both URLs are checked before either is written, so a bad push URL cannot leave a changed fetch
  // URL behind.
  std::optional<std::string> fetch_url, push_url;
  if (request.url) {
    auto checked = usable_url(*request.url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    fetch_url = std::move(*checked);
  }
  if (request.push_url.kind == PushUrlChange::Kind::set) {
    auto checked = usable_url(request.push_url.url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    push_url = std::move(*checked);
  }
  // git's set-url cannot tell which of several values to replace.
  if (fetch_url) {
    // None or one value passes; two or more refuse the edit. The count is made only when the fetch
    // URL is to change, so a remote with several URLs can still be renamed.
    auto urls = count_values(repo.handle.get(), request.name, "url");
    if (!urls) return std::unexpected(std::move(urls.error()));
    if (*urls > 1) return std::unexpected(CommandError::refused(ErrorCode::severalUrls));
  }
  // Clearing is held to the same limit as setting: with two push URLs both are refused, and only
  // "keep" goes through.
  if (request.push_url.kind != PushUrlChange::Kind::keep) {
    auto urls = count_values(repo.handle.get(), request.name, "pushurl");
    if (!urls) return std::unexpected(std::move(urls.error()));
    if (*urls > 1) return std::unexpected(CommandError::refused(ErrorCode::severalPushUrls));
  }
  // Declared outside the block so that the claim lasts until the function returns, covering the
  // rename at its end. Without a rename it stays empty and the edit does not claim the network.
  NetworkClaim claim;
  if (rename) {
    auto claimed = claim_network(net, path, repo.handle.get());
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    claim = std::move(*claimed);
  }

  std::vector<std::string> hidden;
  if (fetch_url) hidden.push_back(*fetch_url);
  if (push_url) hidden.push_back(*push_url);
  if (fetch_url) {
    if (auto set = run_remote_command(path, {"remote", "set-url", "--", request.name, *fetch_url}, hidden); !set)
      return std::unexpected(std::move(set.error()));
  }
  // "keep" matches neither branch, because push_url was filled only for "set".
  if (request.push_url.kind == PushUrlChange::Kind::clear) {
    if (auto cleared = unset_push_url(path, request.name); !cleared) return std::unexpected(std::move(cleared.error()));
  } else if (push_url) {
    if (auto set = run_remote_command(path, {"remote", "set-url", "--push", "--", request.name, *push_url}, hidden);
        !set)
      return std::unexpected(std::move(set.error()));
  }
  // The rename comes last because the commands above address the remote by request.name, which git
  // would no longer know afterwards.
  if (rename) {
    if (auto renamed = run_remote_command(path, {"remote", "rename", "--", request.name, *request.new_name}, hidden);
        !renamed)
      return std::unexpected(std::move(renamed.error()));
  }
  return ops::op_result(path, std::nullopt);
}

Result<ops::OpResult> remove_remote(const LockedRepo& repo, NetOps& net, const std::string& name) {
  const std::string& path = repo.folder;
  auto scope = idle_remote_names(repo);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!scope->has(name)) return std::unexpected(CommandError::refused(ErrorCode::unknownRemote));
  // Claimed only once the remote is known to exist, and held in this local until the removal is
  // done and the result is built.
  auto claim = claim_network(net, path, repo.handle.get());
  if (!claim) return std::unexpected(std::move(claim.error()));
  if (auto removed = run_remote_command(path, {"remote", "remove", "--", name}, {}); !removed)
    return std::unexpected(std::move(removed.error()));
  return ops::op_result(path, std::nullopt);
}

}  // namespace vorn::git::remotes
