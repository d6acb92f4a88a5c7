/*
 * Lists the tags on a remote and deletes single ones there. Both operations first look the remote
 * up in the opened repository, which is released as that check returns. Listing runs ls-remote
 * under its own registration and passes the output to parse_tag_lines(), or turns a failure into
 * an error completed by a probe. Deleting builds a push with an empty source and leaves running
 * and classifying it to the shared push code.
 */
#include "git/sync/remote_tags.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "git/run/cli.hpp"
#include "git/net/failure.hpp"
#include "git/sync/push.hpp"
#include "git/refs/refs.hpp"
#include "git/remotes/remotes.hpp"
#include "git/store/repo.hpp"
#include "git/net/sso.hpp"

namespace vorn::git::remotes {

namespace {

constexpr std::string_view tags_prefix = "refs/tags/";

// The repository names the remote; it is released before anything runs.
Status check_named_remote(RepositoryPtr repo, const std::string& remote) { return check_remote(repo.get(), remote); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const RemoteTags& tags) {
  j = nlohmann::ordered_json::object();
  j["remote"] = tags.remote;
  j["tags"] = tags.names.tags;
  j["truncated"] = tags.names.truncated;
}

TagNames parse_tag_lines(std::string_view text) {
  TagNames names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without a line feed is still read: the search then gives npos, which takes the
    // whole rest and empties text.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // "<id>\trefs/tags/v1\r\n" yields "v1". Without a line feed the carriage return stays part of
    // the name.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view ref = line.substr(tab + 1);
    if (!ref.starts_with(tags_prefix)) continue;
    names.tags.emplace_back(ref.substr(tags_prefix.size()));
  }
  // Sorted before cutting, so the names kept are the first in byte order rather than the first
  // received; "v10" comes before "v9".
  std::stable_sort(names.tags.begin(), names.tags.end());
  // Exactly 1000 names are complete; the 1001st sets truncated and is dropped.
  if (names.tags.size() > remote_tag_limit) {
    names.tags.resize(remote_tag_limit);
    names.truncated = true;
  }
  return names;
}

Result<RemoteTags> list_remote_tags(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                                    const std::string& remote) {
  if (auto known = check_named_remote(std::move(repo), remote); !known) return std::unexpected(std::move(known.error()));
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
  auto key = paths::canonicalize(path);
  if (!key) return std::unexpected(CommandError::not_a_repo(path));
  auto registration = context.net.begin(OpKey::remote_tags(std::move(*key), remote));
  if (!registration) return std::unexpected(std::move(registration.error()));

  net_run::NetRunRequest run;
  run.folder = path;
  run.args = {"ls-remote", "--tags", "--refs", "--", remote};
  run.stall_limit = context.stall_limit;
  run.no_prompts = true;
  auto ran = net_run::run(*registration, std::move(run));
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return RemoteTags{remote, parse_tag_lines(cli::to_text(ran->out))};

  const std::string text = cli::to_text(ran->err);
  // A recognised network failure takes precedence over git's general failure.
  CommandError error =
      net::classify_failure(text).value_or(cli::failure_error(cli::GitOutput{ran->status, ran->out, ran->err}));
  sso::ProbeContext probe;
  probe.folder = path;
  probe.remote = remote;
  probe.registry = &context.net;
  // Points at the local registration, which therefore has to outlive the probe; it does, as the
  // probe runs within this function.
  probe.cancel_source = &*registration;
  return std::unexpected(sso::probe_remote_task(std::move(error), probe, text));
}

Status delete_remote_tag(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                         const std::string& remote, const std::string& name) {
  if (auto known = check_named_remote(std::move(repo), remote); !known) return known;
  // Tested before the prefix is added, since "refs/tags/-x" no longer begins with a dash.
  if (name.starts_with('-')) return std::unexpected(CommandError::refused(ErrorCode::unusableTagName));
  const std::string full = std::string(tags_prefix) + name;
  if (auto valid = refs::check_revision(full); !valid) return valid;
  // The empty source before the colon asks git to delete the ref: "v1" is pushed as
  // ":refs/tags/v1". The full name keeps a branch called v1 out of it.
  return net::parse_push_rejections(context, path, remote, {"push", "--progress", "--", remote, ":" + full});
}

}  // namespace vorn::git::remotes
