/*
 * Rewrites the user's global git configuration, either replacing its default include and rules or
 * moving the identity it holds into a new profile file. The rules command and the checked move
 * each run between a snapshot of the AI operations and a re-check against it. The move edits a
 * copy: it fills the profile file from the copy, takes the moved keys out of the copy, and only
 * then puts the edit in place with finish(). The settings list is saved last, under the store lock
 * taken at the start.
 */
#include "profiles/global_commands.hpp"

#include "base/logging.hpp"
#include "base/text.hpp"
#include "git/github/hosts.hpp"
#include "git/identity/global_edit.hpp"
#include "git/identity/rules_edit.hpp"
#include "profiles/profile_files.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/consent.hpp"
#include "settings/store.hpp"

namespace vorn::profiles {

namespace fs = std::filesystem;
namespace identity = git::identity;
namespace rules = git::global_rules;

namespace {

// Without consent the default file is not listed, and write_rules is still called with that
// consent value, so the decision about the edit is left to it.
Status write_global_rules(settings::Store& store, const std::optional<std::string>& default_file,
                          const std::vector<rules::GlobalRule>& requested) {
  auto doc = store.read();
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (default_file && doc->globalConfigConsent) {
    // The second callback copies the saved settings back into doc, so write_rules below gets a
    // list that already holds the default file.
    auto listed = store.update([&](settings::Settings& d) { return register_file(d, *default_file); },
                               [&](const settings::Settings& saved) { *doc = saved; });
    if (!listed) return listed;
  }
  return rules::write_rules(default_file, requested, doc->globalConfigConsent, doc->profileFiles);
}

// The last value of the key in the listing, if any.
std::optional<std::string> last_value(const identity::ConfigListing& entries, std::string_view key) {
  // Searched from the end because git lets the last value of a key win: with user.name set to A
  // and later to B, this returns B.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->key == key) return it->value;
  return std::nullopt;
}

// An absent key counts as success and writes nothing, as does an empty value with skip_empty. The
// "--" keeps a value that starts with a dash from being read as an option.
Status copy_key(const fs::path& from, const fs::path& to, std::string_view key, bool skip_empty) {
  auto entries = identity::read_config_file(from);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto value = last_value(*entries, key);
  if (!value || (skip_empty && value->empty())) return {};
  return identity::write_config_file(to, {"--replace-all", "--", std::string(key), *value});
}

// Fills the new profile file from the copy of the global configuration and takes the
// identity out of the copy, which then includes the new file first.
Status move_into(const rules::GlobalConfigEdit& edit, const fs::path& file, std::string_view name,
                 const rules::IncludeContext& context) {
  auto global = parse_profile_file(edit.lock);
  if (!global) return std::unexpected(std::move(global.error()));
  ProfileFields fields{std::string(name), global->userName, global->email, global->signing, global->github,
                       std::nullopt};
  // A commit.gpgsign value that cannot be read as a boolean does not stop the move. Its raw text
  // is copied after write_contents instead of a normalised true or false.
  bool unreadable_flag = false;
  if (fields.signing) {
    auto flag = identity::read_gpgsign(edit.lock);
    if (!flag && !flag.error().is(ErrorCode::signingKeyInvalid)) return std::unexpected(std::move(flag.error()));
    unreadable_flag = !flag;
    if (auto st = copy_key(edit.lock, file, "gpg.format", true); !st) return st;
    if (flag && *flag) {
      auto st = identity::write_config_file(file, {"--replace-all", "--", "commit.gpgsign", **flag ? "true" : "false"});
      if (!st) return st;
    }
  }
  if (auto st = write_contents(file, fields); !st) return st;
  if (unreadable_flag)
    if (auto st = copy_key(edit.lock, file, "commit.gpgsign", false); !st) return st;
  // The path becomes an include value, so a blank one or one with control characters is refused
  // before any key is removed from the copy.
  const std::string text = text::utf8_lossy(file.native());
  if (text::trim(text).empty() || text::has_control_char(text))
    return std::unexpected(CommandError::refused(ErrorCode::includeValueInvalid));

  // The signing format and flag leave the global configuration only if a signing setting was
  // moved; otherwise they stay there, since the profile did not receive them.
  std::vector<std::string> moved = {"user.name", "user.email", "user.signingkey"};
  if (fields.signing) moved.insert(moved.end(), {"gpg.format", "commit.gpgsign"});
  if (fields.github) moved.push_back(github::hosts::username_key());
  for (const std::string& key : moved)
    if (auto st = identity::write_config_file(edit.lock, {"--unset-all", "--", key}); !st) return st;
  return rules::set_default_include(edit, text, context);
}

}  // namespace

// The re-check also runs after a failed write, because the default file may already have been
// listed by then.
Status set_global_rules(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                        const std::optional<std::string>& default_file,
                        const std::vector<rules::GlobalRule>& requested) {
  AiOpSnapshot before = take_ai_op_snapshot(store, locks, net);
  Status answer = write_global_rules(store, default_file, requested);
  recheck_ai_ops(store, locks, net, before);
  return answer;
}

Status grant_global_consent(settings::Store& store) { return settings::set_global_config_consent(store); }

Result<Profile> move_global_user(settings::Store& store, std::string_view name) {
  auto locked = store.lock();
  if (!locked) return std::unexpected(std::move(locked.error()));
  // Held in an optional so that the lock can be released before the store.update retry near the
  // end.
  std::optional<settings::Store::Guard> guard(std::move(*locked));
  auto doc = settings::load(*guard);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->profileFiles.size() >= max_profiles) return std::unexpected(CommandError::refused(ErrorCode::tooManyProfiles));
  auto located = rules::locate_for_edit(doc->globalConfigConsent);
  if (!located) return std::unexpected(std::move(located.error()));
  auto made = create_file(located->home, name);
  if (!made) return std::unexpected(std::move(made.error()));
  const fs::path file = *made;
  // Used until finish() succeeds. The error_code overload keeps a failed removal from throwing or
  // replacing the original error.
  auto fail = [&](CommandError error) -> Result<Profile> {
    std::error_code ec;
    fs::remove(file, ec);
    return std::unexpected(std::move(error));
  };
  auto edit = rules::open_edit(located->config);
  if (!edit) return fail(std::move(edit.error()));
  if (auto st = move_into(*edit, file, name, rules::include_context(*located, doc->profileFiles)); !st) {
    edit->abandon();
    return fail(std::move(st.error()));
  }
  // Once this succeeds the global configuration includes the new file, so no later step removes
  // it.
  if (auto st = edit->finish(); !st) return fail(std::move(st.error()));

  auto profile = parse_profile_file(file);
  if (!profile) return profile;
  Status listed = register_file(*doc, profile->file);
  if (listed) listed = settings::save(*guard, *doc);
  guard.reset();
  // The move has already taken effect here, so a failed listing is tried once more and then only
  // logged. The caller still gets the profile.
  if (!listed) {
    Status again = store.update([&](settings::Settings& d) { return register_file(d, profile->file); });
    if (!again)
      logging::error(logging::modules::profiles, "the moved profile was not listed",
                     {logging::LogField::kind(listed.error()), logging::LogField::kind(again.error())});
  }
  forget_cached(file);
  return profile;
}

Result<Profile> move_global_user_checked(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                                         std::string_view name) {
  AiOpSnapshot before = take_ai_op_snapshot(store, locks, net);
  Result<Profile> answer = move_global_user(store, name);
  recheck_ai_ops(store, locks, net, before);
  return answer;
}

}  // namespace vorn::profiles
