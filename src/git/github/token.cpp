/*
 * Looks up GitHub tokens and tells which kind of source one came from. A lookup runs from
 * token_for into from_credential_helper, which builds the request text, has git's credential
 * helpers fill it, reads the password line and turns to gh when that gives no token. Finding
 * nothing is an empty optional, kept apart from an error. Tokens travel as Secret, and the plain
 * strings made while trimming are cleared. detect_source stands apart and judges by git's
 * configuration and the token's prefix.
 */
#include "git/github/token.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "base/app_dirs.hpp"
#include "git/github/hosts.hpp"
#include "git/github/login.hpp"
#include "git/run/config.hpp"
#include "process/process.hpp"
#include "base/text.hpp"

namespace vorn::github {

std::string_view token_source_name(TokenSource source) {
  switch (source) {
    case TokenSource::gh: return "gh";
    case TokenSource::classicPat: return "classicPat";
    case TokenSource::credentialManager: break;
  }
  return "credentialManager";
}

// Compares with token_source_name's own spellings, so the two directions agree; a new source has
// to join this list as well.
std::optional<TokenSource> token_source_from_name(std::string_view name) {
  for (auto s : {TokenSource::gh, TokenSource::credentialManager, TokenSource::classicPat})
    if (token_source_name(s) == name) return s;
  return std::nullopt;
}

}  // namespace vorn::github

namespace vorn::github::token {

std::string helper_pattern() {
  std::string address;
  for (char c : hosts::web_address()) {
    if (c == '.') address += '\\';
    address += c;
  }
  return "^credential\\.(" + address + "\\.)?helper$";
}

// The order decides: a "ghp_" token still counts as gh when a configured helper runs "gh auth
// git-credential".
TokenSource detect_source(std::string_view token, bool from_cli) {
  if (from_cli) return TokenSource::gh;
  std::string helpers = git::config::get_regexp({}, std::nullopt, helper_pattern(), {}, 15);
  if (helpers.find("gh auth git-credential") != std::string::npos) return TokenSource::gh;
  if (token.size() < 4) return TokenSource::credentialManager;
  if (token.starts_with("ghp_")) return TokenSource::classicPat;
  return TokenSource::credentialManager;
}

Result<std::optional<std::string>> saved_username(const std::filesystem::path& folder) {
  // git config --get exits with 1 when the key is not set; accepting that code makes it an empty
  // name, and so none, instead of a failure.
  auto out = git::cli::collect({.folder = folder,
                                .args = {"config", "--get", hosts::username_key()},
                                .accepted = {.codes = {1}},
                                .failure = git::cli::exit_failure});
  if (!out) return std::unexpected(std::move(out.error()));
  std::string name(text::trim(git::cli::to_text(out->out)));
  if (name.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(name)};
}

// git reads "name=value" lines up to an empty line, hence the last "\n". The login check also
// keeps out line breaks, which would add lines of their own to the request.
Result<std::string> credential_input(std::optional<std::string_view> login) {
  std::string input = "protocol=https\nhost=" + hosts::web_host() + "\n";
  if (login) {
    if (auto ok = validate_login(*login); !ok) return std::unexpected(std::move(ok.error()));
    input += "username=";
    input += *login;
    input += "\n";
  }
  input += "\n";
  return input;
}

// fetch_add returns the old value, so keys start at 1 and simultaneous lookups get different ones.
git::OpKey next_lookup_key() {
  static std::atomic<std::uint64_t> counter{0};
  return git::OpKey::github_lookup(counter.fetch_add(1) + 1);
}

Result<Secret> credential_fill(git::NetOps& ops, git::OpKey key, bool no_prompts, int limit_seconds,
                               const git::cli::Args& leading, const git::cli::EnvVars& env, std::string input) {
  git::net_run::NetRunRequest request;
  // No repository's configuration takes part.
  request.folder = app_dirs::temp();
  // The leading arguments go before "credential", where git expects its global options.
  request.args = leading;
  request.args.push_back("credential");
  request.args.push_back("fill");
  request.env = env;
  request.input = std::move(input);
  request.stall_limit = std::chrono::seconds(limit_seconds);
  request.no_prompts = no_prompts;
  auto ran = git::net_run::run_registered(ops, std::move(key), std::move(request));
  if (!ran) return std::unexpected(std::move(ran.error()));
  // Wrapped before the status is looked at, so a failed run's output is held as a Secret too.
  Secret out(std::move(ran->out));
  if (ran->status != 0) return std::unexpected(CommandError::auth_failed());
  return out;
}

// The first "password=" line decides: if its value is blank the answer is none, even if another
// follows.
std::optional<Secret> parse_password(std::string_view output) {
  constexpr std::string_view lead = "password=";
  while (!output.empty()) {
    std::string_view line = text::take_line(output);
    if (!line.starts_with(lead)) continue;
    std::string value = git::cli::to_text(line.substr(lead.size()));
    Secret trimmed{std::string(text::trim(value))};
    // Cleared only after the trimmed copy exists, since that copy is made from value.
    secret::clear(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

Result<std::optional<Secret>> from_gh(std::optional<std::string_view> login, std::chrono::milliseconds limit) {
  // A login becomes an argument of gh: nothing option-like may get through.
  if (login)
    if (auto ok = validate_login(*login); !ok) return std::unexpected(std::move(ok.error()));
  process::Command cmd("gh");
  cmd.args({"auth", "token", "--hostname"}).arg(hosts::web_host());
  if (login) cmd.arg("--user").arg(std::string(*login));
  cmd.env("GH_PROMPT_DISABLED", "1");
  auto ran = process::run(std::move(cmd), std::nullopt, limit);
  if (!ran) {
    if (ran.error().is(ErrorKind::io)) return std::optional<Secret>{};  // gh is not installed
    return std::unexpected(std::move(ran.error()));
  }
  if (!*ran) return std::optional<Secret>{};
  Secret raw(std::move(**ran));
  std::string value = git::cli::to_text(raw.view());
  Secret token{std::string(text::trim(value))};
  secret::clear(value);
  if (token.empty()) return std::optional<Secret>{};
  return std::optional<Secret>{std::move(token)};
}

Result<std::optional<TokenLookup>> from_credential_helper(git::NetOps& ops, std::optional<std::string_view> login,
                                                          std::chrono::milliseconds gh_limit) {
  auto input = credential_input(login);
  if (!input) return std::unexpected(std::move(input.error()));

  // An error other than authFailed waits here while gh is tried. A token from gh makes it moot,
  // gh's own error is returned in its place, and it is reported only when gh has no token.
  std::optional<CommandError> held;
  auto filled = credential_fill(ops, next_lookup_key(), true, 15, {}, {}, std::move(*input));
  if (filled) {
    if (auto password = parse_password(filled->view()))
      return std::optional<TokenLookup>{TokenLookup{std::move(*password), false}};
  } else if (!filled.error().is(ErrorKind::authFailed)) {
    held = std::move(filled.error());
  }

  auto cli = from_gh(login, gh_limit);
  if (!cli) return std::unexpected(std::move(cli.error()));
  if (*cli) return std::optional<TokenLookup>{TokenLookup{std::move(**cli), true}};
  if (held) return std::unexpected(std::move(*held));
  return std::optional<TokenLookup>{};
}

Result<std::optional<Secret>> GithubCredentials::token_for(std::optional<std::string_view> login) {
  auto found = from_credential_helper(ops_, login);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<Secret>{};
  return std::optional<Secret>{std::move((*found)->token)};
}

}  // namespace vorn::github::token
