// Committing: the commit command with its hook events, cancelling it, what an amend
// would start from, the installed hooks, and whether a signing key is usable.

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/paths.hpp"
#include "commands/command.hpp"
#include "git/hooks/events.hpp"
#include "git/hooks/installed.hpp"
#include "git/commit/write_commit.hpp"
#include "git/ops/message.hpp"
#include "profiles/profiles.hpp"
#include "profiles/signing.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

namespace {

// Registers the commands around making a commit, and reads the commit request from JSON. A commit
// passes its checks on message and profile, then prepares the repository, then runs the job, which
// sends hook events over a channel while the new sha becomes the command's answer. Cancelling
// shares no object with that handler: it reaches the running job through NetOps, under a key made
// from the canonical path. The remaining commands query the repository or test a signing key.
struct CommitRequest {
  std::string message;
  bool amend = false;
  bool skip_hooks = false;
  std::optional<std::string> profile;
};

void from_json(const nlohmann::json& value, CommitRequest& req) {
  using fields::or_throw;
  // The reads below go by position in this list, so a field added or moved here needs its index
  // changed too. Failures leave as exceptions because from_json returns nothing.
  auto f = or_throw(fields::Record::read(value, {"message", "amend", "skipHooks", {"profile", false}},
                                         "struct CommitRequest", fields::Form::object, fields::Punct::comma));
  req.message = or_throw(f.string(0));
  req.amend = or_throw(f.boolean(1));
  req.skip_hooks = or_throw(f.boolean(2));
  req.profile = or_throw(f.optional_string(3));
}

}  // namespace

void add_commit_commands(TableBuilder& table) {
  // The request is checked before the commit is registered: a message without a
  // summary or an unknown profile is refused for any path.
  table.add("commit", Mode::blocking, needs(Need::commit_slot, Need::lock, Need::open, Need::by_body),
            keys("path", "req", "onHook", "store"),
            [](Repo& repo, CommitRequest req, bridge::Channel on_hook,
               State<settings::Store> store) -> Result<nlohmann::ordered_json> {
              auto listed = profiles::load_if_enabled(*store, req.profile.has_value());
              if (!listed) return std::unexpected(std::move(listed.error()));
              if (auto fits = git::message::check(req.message); !fits) return std::unexpected(std::move(fits.error()));
              auto profile_file = profiles::commit_profile_file(*listed, req.profile);
              if (!profile_file) return std::unexpected(std::move(profile_file.error()));
              // Need::by_body leaves this step to the handler. The handle and slot are used only
              // after it succeeds, so it must stay ahead of the commit call.
              if (auto ready = repo.prepare_now(); !ready) return std::unexpected(std::move(ready.error()));
              git::hooks::HookEventSink sink = [channel = std::move(on_hook)](git::hooks::HookEvent event) {
                channel.send_json_text(git::hooks::to_json_text(event));
              };
              // Filled by position: amend and skip_hooks are both bool, so swapping them would
              // still compile. The profile file is moved out here and must not be read afterwards.
              git::write_commit::CommitJob job{req.message, req.amend, req.skip_hooks, std::move(*profile_file)};
              auto head = git::write_commit::commit(repo.handle.get(), repo.path, *repo.slot, job, std::move(sink));
              if (!head) return std::unexpected(std::move(head.error()));
              nlohmann::ordered_json answer;
              answer["sha"] = *head;
              return answer;
            });
  table.add("cancel_commit", Mode::quick, keys("path", "net"),
            [](std::string path, State<git::NetOps> net) -> Result<bool> {
              // A relative path such as "repo" is an error, but an absolute one that cannot be
              // made canonical answers false, as there is no key to cancel under.
              if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
              auto canonical = paths::canonicalize(path);
              if (!canonical) return false;
              return net->cancel(git::OpKey::commit(std::move(*canonical)));
            });
  table.add("amend_info", Mode::blocking, needs(Need::open), keys("path"), [](Repo& repo) -> Result<JsonText> {
    auto info = git::write_commit::amend_info(repo.handle.get(), repo.path);
    if (!info) return std::unexpected(std::move(info.error()));
    return JsonText{git::write_commit::to_json_text(*info)};
  });
  table.add("list_hooks", Mode::blocking, needs(Need::open), keys("path"), [](Repo& repo) -> Result<JsonText> {
    auto hooks = git::hooks::list_hooks(repo.handle.get());
    if (!hooks) return std::unexpected(std::move(hooks.error()));
    return JsonText{git::hooks::to_json_text(*hooks)};
  });
  table.add("check_signing_key", Mode::blocking, keys("signing"), [](profiles::Signing signing) -> Result<std::string> {
    // Only a failed validation becomes a command error; whatever check_key then finds is returned
    // as a name.
    auto valid = signing::validate_key(std::move(signing));
    if (!valid) return std::unexpected(std::move(valid.error()));
    return std::string(signing::key_check_name(signing::check_key(*valid)));
  });
}

}  // namespace vorn::commands
