/*
 * Works out which credential helper serves a host, so that a prompt knows what it may offer, and
 * stores a credential the user wants kept. Detection runs one lookup in git's configuration, packs
 * the answer into a HelperLookup and lets offer_from_lookup pick the first helper that applies.
 * Storing checks the entry, obtains consent, adds the helper to the global configuration if it is
 * missing, and pipes the credential to git. The consent and configuration steps run under one lock
 * for the whole program; the final hand-over runs after it is released.
 */
#include "git/net/credential.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "git/run/cli.hpp"
#include "git/run/config.hpp"
#include "process/process.hpp"
#include "base/text.hpp"

namespace vorn::git::net {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view key_prefix = "credential.";
constexpr std::string_view key_suffix = ".helper";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Returns views into the given text, which must outlive them. There is at least one part: empty
// text gives one empty part, and "a..b" split at the dot gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Keeps a variable set to the empty text apart from an unset one; global_config_known depends on
// that difference.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> non_empty_env(const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The user's home folder as git finds it, or nothing.
std::optional<fs::path> home_folder() {
  if (auto home = non_empty_env("HOME")) return fs::path(*home);
  auto drive = non_empty_env("HOMEDRIVE");
  auto path = non_empty_env("HOMEPATH");
  if (drive && path) return fs::path(*drive + *path);
  if (auto profile = non_empty_env("USERPROFILE")) return fs::path(*profile);
  return std::nullopt;
}

}  // namespace

std::string_view helper_name(CredentialHelper helper) {
  switch (helper) {
    case CredentialHelper::osxkeychain: return "osxkeychain";
    case CredentialHelper::manager: return "manager";
    case CredentialHelper::gh: return "gh";
    case CredentialHelper::store: return "store";
    case CredentialHelper::other: return "other";
  }
  return "other";
}

std::string_view remember_kind_name(RememberKind kind) {
  switch (kind) {
    case RememberKind::byHelper: return "byHelper";
    case RememberKind::offer: return "offer";
    case RememberKind::unavailable: return "unavailable";
  }
  return "unavailable";
}

void to_json(nlohmann::ordered_json& j, const RememberOffer& offer) {
  j = nlohmann::ordered_json::object();
  j["kind"] = remember_kind_name(offer.kind);
  if (offer.kind != RememberKind::unavailable) j["helper"] = helper_name(offer.helper);
}

bool helper_pattern_matches(std::string_view pattern, std::string_view host,
                            const std::optional<std::string>& username) {
  std::string_view rest = pattern;
  bool https = false;
  if (auto sep = pattern.find("://"); sep != std::string_view::npos) {
    if (lower(pattern.substr(0, sep)) != "https") return false;
    https = true;
    rest = pattern.substr(sep + 3);
  }
  // A pattern with a path never matches; a final "/" is no path.
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (slash != rest.size() - 1) return false;
    rest.remove_suffix(1);
  }
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    if (!username || rest.substr(0, at) != *username) return false;
    rest.remove_prefix(at + 1);
  }
  std::string_view prompt_host = host;
  if (https) {
    // 443 is the default port of https, so "host:443" and "host" are equal here. Without a scheme
    // in the pattern the port stays on both sides and must match as written.
    if (rest.ends_with(":443")) rest.remove_suffix(4);
    if (prompt_host.ends_with(":443")) prompt_host.remove_suffix(4);
  }
  // The lowered copies need names of their own, because the labels below are views into them.
  std::string want = lower(rest), have = lower(prompt_host);
  auto want_labels = split(want, '.');
  auto have_labels = split(have, '.');
  if (want_labels.size() != have_labels.size()) return false;
  for (std::size_t i = 0; i < want_labels.size(); ++i) {
    // A "*" stands for one whole label; "git*" is compared literally. A remaining port is part of
    // the last label, so "example.com:8443" differs from "example.com".
    if (want_labels[i] != "*" && want_labels[i] != have_labels[i]) return false;
  }
  return true;
}

// Recognises both short names with options, such as "store --file x", and full commands such as
// "/usr/lib/git-core/git-credential-store". The prefix test also takes longer names, so
// "manager-core" counts as manager.
CredentialHelper classify_helper(std::string_view value) {
  std::string v = lower(value);
  std::string_view s = v;
  if (s.find("gh auth git-credential") != std::string_view::npos) return CredentialHelper::gh;
  if (s.starts_with("osxkeychain") || s.find("git-credential-osxkeychain") != std::string_view::npos)
    return CredentialHelper::osxkeychain;
  if (s.starts_with("manager") || s.find("git-credential-manager") != std::string_view::npos)
    return CredentialHelper::manager;
  if (s.starts_with("store") || s.find("git-credential-store") != std::string_view::npos)
    return CredentialHelper::store;
  return CredentialHelper::other;
}

RememberOffer offer_from_lookup(const HelperLookup& lookup, std::string_view host,
                                const std::optional<std::string>& username,
                                const std::function<bool()>& manager_answers) {
  // An unanswered lookup says nothing about the user's helpers: offering to add
  // one could configure a second helper beside theirs.
  if (lookup.outcome == HelperLookup::Outcome::unknown) return RememberOffer::unavailable();
  std::optional<std::string> taken;
  if (lookup.outcome == HelperLookup::Outcome::found) {
    for (auto line : split(lookup.text, '\n')) {
      auto space = line.find(' ');
      std::string_view key = line.substr(0, space);
      std::string_view value = space == std::string_view::npos ? std::string_view{} : text::trim(line.substr(space + 1));
      if (value.empty()) continue;
      bool applies = key == "credential.helper";
      // The prefix has 11 characters and the suffix 7, so a key needs at least 18 for both to fit
      // without sharing the dot. "credential.helper" has 17 and would make the length computed
      // below wrap around.
      if (!applies && key.size() > 17 && key.starts_with(key_prefix) &&
          key.ends_with(key_suffix)) {
        auto pattern = key.substr(key_prefix.size(), key.size() - key_prefix.size() - key_suffix.size());
        applies = helper_pattern_matches(pattern, host, username);
      }
      if (applies) {
        taken = std::string(value);
        break;
      }
    }
  }
  // Also reached when helpers are configured but none applies to this host. The callback may start
  // a process, so it is left until here.
  if (!taken) {
    return manager_answers() ? RememberOffer::offer(CredentialHelper::manager) : RememberOffer::unavailable();
  }
  return RememberOffer::by_helper(classify_helper(*taken));
}

bool global_config_known() {
  if (!home_folder()) return false;
  // Which global file git then reads does not matter here; an empty
  // "GIT_CONFIG_GLOBAL" names none.
  auto global = env("GIT_CONFIG_GLOBAL");
  return !(global && global->empty());
}

Status check_storable(const RememberEntry& entry) {
  // The credential travels to git as one "name=value" line per field, so a line break inside a
  // value would end its line early and start another field.
  auto clean = [](std::string_view s) {
    return !s.empty() && s.find('\0') == std::string_view::npos && s.find('\n') == std::string_view::npos &&
           s.find('\r') == std::string_view::npos;
  };
  if (entry.scheme != "https" || !clean(entry.host) || !clean(entry.username) || !clean(entry.secret.view()))
    return std::unexpected(CommandError::refused(ErrorCode::credentialNotSaved));
  return {};
}

namespace {

constexpr int lookup_limit_seconds = 5;
constexpr const char* helper_pattern = "^credential\\.(.*\\.)?helper$";

// Whether the Git Credential Manager is installed (it answers its version).
bool manager_answers() {
  process::Command cmd = cli::command();
  cmd.args({"credential-manager", "--version"}).current_dir(app_dirs::temp());
  auto out = process::run(std::move(cmd), std::nullopt, lookup_limit_seconds);
  return out && out->has_value();
}

// Keeps a buffer that held a secret from outliving its use with the secret in it.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { secret::clear(text); }
};

std::mutex& remember_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RememberOffer detect_credential_helper(const std::optional<std::string>& folder, const std::string& host,
                                       const std::optional<std::string>& username) {
  if (!global_config_known()) return RememberOffer::unavailable();
  std::optional<fs::path> dir;
  if (folder) dir = fs::path(*folder);
  auto found = config::lookup_regexp({}, dir, helper_pattern, {}, lookup_limit_seconds);
  HelperLookup lookup;
  // A failed lookup must not look like an empty one: unknown withdraws the offer, while none may
  // lead to offering the manager.
  if (!found) lookup.outcome = HelperLookup::Outcome::unknown;
  else if (!found->has_value()) lookup.outcome = HelperLookup::Outcome::none;
  else lookup = {HelperLookup::Outcome::found, std::move(**found)};
  return offer_from_lookup(lookup, host, username, manager_answers);
}

Status remember_credential(const RememberEntry& entry, const ConsentAccess& consent) {
  // For the other helpers this is a success with nothing done: no check, no consent and no change
  // to the configuration.
  if (entry.helper != CredentialHelper::manager && entry.helper != CredentialHelper::osxkeychain) return {};
  if (auto storable = check_storable(entry); !storable) return storable;

  // Appended into one buffer reserved up front, so no temporary copy of the
  // secret is made and the one buffer is wiped at the end.
  constexpr std::string_view protocol = "protocol=https\n", host_key = "host=", user_key = "\nusername=",
                             password_key = "\npassword=", end = "\n\n";
  std::string text;
  // Declared after the text, so it is destroyed first and clears the buffer while it still exists,
  // on each way out.
  WipeOnExit wipe{text};
  text.reserve(protocol.size() + host_key.size() + entry.host.size() + user_key.size() + entry.username.size() +
               password_key.size() + entry.secret.view().size() + end.size());
  text.append(protocol).append(host_key).append(entry.host).append(user_key).append(entry.username);
  // The two line breaks at the end close the password line and add the empty line that ends the
  // input.
  text.append(password_key).append(entry.secret.view()).append(end);

  {
    // Serialized so that concurrent runs cannot add the helper twice.
    std::lock_guard guard(remember_lock());
    auto given = consent.read ? consent.read() : Result<bool>(false);
    // No reader, a failed read and a plain "no" are treated alike: consent must be recorded
    // successfully before the configuration is touched.
    if (!given || !*given) {
      if (!consent.grant) return std::unexpected(CommandError::refused(ErrorCode::credentialNotSaved));
      if (auto granted = consent.grant(); !granted) return granted;
    }
    std::string_view name = entry.helper == CredentialHelper::osxkeychain ? "osxkeychain" : "manager";
    auto list = cli::run_quick({"config", "--global", "--get-all", "credential.helper"});
    if (!list) return std::unexpected(std::move(list.error()));
    bool present = false;
    if (list->has_value()) {
      for (auto line : split(**list, '\n')) present = present || line == name;
    }
    if (!present) {
      // --add appends a value, so helpers the user already has stay in place.
      auto added = cli::run_quick({"config", "--global", "--add", "credential.helper", std::string(name)});
      if (!added) return std::unexpected(std::move(added.error()));
      if (!added->has_value()) return std::unexpected(CommandError::refused(ErrorCode::credentialNotSaved));
    }
  }

  // The secret goes through standard input and so does not show in the process arguments. If this
  // step fails, the consent and the helper added above remain.
  auto approved = cli::run_quick({"credential", "approve"}, std::string_view(text));
  if (!approved) return std::unexpected(std::move(approved.error()));
  if (!approved->has_value()) return std::unexpected(CommandError::refused(ErrorCode::credentialNotSaved));
  return {};
}

RememberOffer GitCredentialStore::helper_status(const std::optional<std::string>& folder, const std::string& host,
                                                const std::optional<std::string>& username) {
  return detect_credential_helper(folder, host, username);
}

Status GitCredentialStore::remember(const RememberEntry& entry) { return remember_credential(entry, consent_); }

}  // namespace vorn::git::net
