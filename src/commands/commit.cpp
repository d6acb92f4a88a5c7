// Committing: the commit command with its hook events, cancelling it, what an amend
// would start from, the installed hooks, and whether a signing key is usable.

#include <nlohmann/json.hpp>

#include "base/locks.hpp"
#include "base/paths.hpp"
#include "commands/command.hpp"
#include "commands/commit_op.hpp"
#include "git/hooks/events.hpp"
#include "git/hooks/installed.hpp"
#include "git/read/message.hpp"
#include "git/store/repo.hpp"
#include "git/commit/write_commit.hpp"
#include "profiles/profiles.hpp"
#include "profiles/signing.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

namespace {

struct CommitRequest {
  std::string message;
  bool amend = false;
  bool skip_hooks = false;
  std::optional<std::string> profile;
};

const nlohmann::json& required(const nlohmann::json& value, const char* key, bool (nlohmann::json::*is)() const noexcept,
                               const char* type) {
  auto it = value.find(key);
  if (it == value.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
  if (!((*it).*is)()) throw std::invalid_argument(std::string("invalid type for `") + key + "`, expected " + type);
  return *it;
}

void from_json(const nlohmann::json& value, CommitRequest& req) {
  if (!value.is_object()) throw std::invalid_argument("invalid type, expected struct CommitRequest");
  req.message = required(value, "message", &nlohmann::json::is_string, "a string").get<std::string>();
  req.amend = required(value, "amend", &nlohmann::json::is_boolean, "a boolean").get<bool>();
  req.skip_hooks = required(value, "skipHooks", &nlohmann::json::is_boolean, "a boolean").get<bool>();
  if (auto it = value.find("profile"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("invalid type for `profile`, expected a string or null");
    req.profile = it->get<std::string>();
  }
}

Result<nlohmann::ordered_json> run_commit(const std::string& path, const CommitRequest& req, settings::Store& store,
                                          RepoLocks& locks, git::NetOps& net, git::hooks::HookEventSink sink) {
  std::vector<profiles::Profile> listed;
  if (req.profile) {
    auto loaded = profiles::load_if_enabled(store, true);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    listed = std::move(*loaded);
  }
  if (auto ok = git::message::check(req.message); !ok) return std::unexpected(std::move(ok.error()));
  std::optional<std::string> profile_file;
  if (req.profile) {
    const auto home = paths::home_dir();
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const profiles::Profile& p) { return profiles::same_file(p.file, *req.profile, home); });
    if (found == listed.end() || found->missing)
      return std::unexpected(CommandError::refused(ErrorCode::profileFileMissing));
    profile_file = found->file;
  }
  // Registered before waiting for the lock: a waiting commit can be cancelled, and a
  // second one is refused at once instead of queueing.
  auto registration = begin_commit_op(net, path);
  if (!registration) return std::unexpected(std::move(registration.error()));
  auto lock = locks.acquire(path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto repo = git::repo::open(path);
  if (!repo) return std::unexpected(std::move(repo.error()));

  std::error_code ec;
  const bool merging = std::filesystem::exists(git::repo::git_dir(repo->get()) / "MERGE_HEAD", ec);
  if (!req.amend && !merging) {
    auto nothing = git::write_commit::staged_nothing(path);
    if (!nothing) return std::unexpected(std::move(nothing.error()));
    if (*nothing) return std::unexpected(CommandError(ErrorKind::nothingToCommit));
  }
  auto hooks_folder = git::hooks::empty_hooks_folder(req.skip_hooks);
  if (!hooks_folder) return std::unexpected(std::move(hooks_folder.error()));
  git::write_commit::WriteCommitRequest write{req.message, *hooks_folder, profile_file, req.amend};
  if (auto written = git::write_commit::write_commit(path, *registration, write, std::move(sink)); !written)
    return std::unexpected(std::move(written.error()));
  auto head = git::repo::head_commit(repo->get());
  if (!head) return std::unexpected(std::move(head.error()));
  nlohmann::ordered_json answer;
  answer["sha"] = *head;
  return answer;
}

}  // namespace

Result<git::NetRegistration> begin_commit_op(git::NetOps& net, std::string_view path) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto canonical = paths::canonicalize(std::string(path));
  if (!canonical) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  return net.begin(git::OpKey::commit(std::move(*canonical)));
}

void add_commit_commands(TableBuilder& table) {
  table.add("commit", Mode::blocking, keys("path", "req", "onHook", "store", "locks", "net"),
            [](std::string path, CommitRequest req, bridge::Channel on_hook, State<settings::Store> store,
               State<RepoLocks> locks, State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              git::hooks::HookEventSink sink = [channel = std::move(on_hook)](git::hooks::HookEvent event) {
                channel.send_json_text(git::hooks::to_json_text(event));
              };
              return run_commit(path, req, *store, *locks, *net, std::move(sink));
            });
  table.add("cancel_commit", Mode::quick, keys("path", "net"),
            [](std::string path, State<git::NetOps> net) -> Result<bool> {
              if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
              auto canonical = paths::canonicalize(path);
              if (!canonical) return false;
              return net->cancel(git::OpKey::commit(std::move(*canonical)));
            });
  table.add("amend_info", Mode::blocking, keys("path"), [](std::string path) -> Result<JsonText> {
    auto info = git::write_commit::amend_info(path);
    if (!info) return std::unexpected(std::move(info.error()));
    return JsonText{git::write_commit::to_json_text(*info)};
  });
  table.add("list_hooks", Mode::blocking, keys("path"), [](std::string path) -> Result<JsonText> {
    auto hooks = git::hooks::list_hooks(path);
    if (!hooks) return std::unexpected(std::move(hooks.error()));
    return JsonText{git::hooks::to_json_text(*hooks)};
  });
  table.add("check_signing_key", Mode::blocking, keys("signing"), [](profiles::Signing signing) -> Result<std::string> {
    auto valid = signing::validate_key(std::move(signing));
    if (!valid) return std::unexpected(std::move(valid.error()));
    return std::string(signing::key_check_name(signing::check_key(*valid)));
  });
}

}  // namespace vorn::commands
