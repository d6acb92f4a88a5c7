/*
 * Adds details to a blocked sign-on or failed authentication error by asking git about the remote
 * and its credentials. The entry points diagnose, probe_url_task and probe_remote_task settle the
 * context and scope, and run_diagnosis picks one of two diagnoses. Both resolve the remote's URL
 * first, because its transport decides which credential questions make sense. A cancel noticed
 * between steps replaces the original error; a probe that fails leaves a weaker answer instead of
 * an error.
 */
#include "git/net/sso.hpp"

#include <utility>

#include "base/app_dirs.hpp"
#include "git/run/config.hpp"
#include "git/remotes/url.hpp"
#include "git/github/hosts.hpp"
#include "git/github/login.hpp"
#include "git/github/token.hpp"
#include "base/paths.hpp"
#include "git/run/failure_texts.hpp"
#include "process/process.hpp"
#include "base/text.hpp"

namespace vorn::git::sso {
namespace {

constexpr int probe_limit_seconds = 5;

CommandError cancelled_error() { return CommandError(ErrorKind::cancelled); }

// The key regular expression (POSIX extended) that matches exactly the given key.
std::string exact_key_pattern(std::string_view key) {
  // Example: "credential.helper" becomes "credential\.helper", so the dot matches a dot alone.
  std::string out;
  for (char c : key) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Any step that fails gives unknown. The password is looked at for its prefix and does not leave
// this function; just the kind of credential does.
SsoCredential credential_from_fill(const ProbeContext& context, const std::optional<std::string>& username) {
  if (!context.registry) return SsoCredential::unknown;
  auto input = github::token::credential_input(username);
  if (!input) return SsoCredential::unknown;
  auto filled = github::token::credential_fill(*context.registry, github::token::next_lookup_key(), true,
                                               probe_limit_seconds, context.leading, context.env, std::move(*input));
  if (!filled) return SsoCredential::unknown;
  auto password = github::token::parse_password(filled->view());
  if (!password) return SsoCredential::unknown;
  const std::string& p = password->view();
  if (p.size() > 3 && p.starts_with(classic_token_prefix)) return SsoCredential::classicPat;
  return SsoCredential::credentialManager;
}

CommandError diagnose_sso(const ProbeContext& context, std::string_view git_error_text,
                          const std::function<bool()>& cancelled) {
  auto urls = remote_urls(context, cancelled);
  // remote_urls fails only on a cancel, so its error replaces the one being diagnosed.
  if (!urls) return std::move(urls.error());
  SsoBlock block;
  block.transport = url::transport(urls->effective);
  if (block.transport == Transport::ssh) {
    block.credential = SsoCredential::sshKey;
  } else {
    const std::string web = github::hosts::web_address();
    if (cancelled()) return cancelled_error();
    std::optional<std::string> username = run_with_timeout(context, {"config", "--get", github::hosts::username_key()});
    if (username && !github::validate_login(*username)) username.reset();

    if (cancelled()) return cancelled_error();
    // The alternatives are the general key and the key for this one web address; credential keys
    // of other hosts do not match.
    const std::string pattern =
        "^(" + exact_key_pattern("credential.helper") + "|" + exact_key_pattern("credential." + web + ".helper") + ")$";
    std::string helpers = config::get_regexp(context.leading, context.folder, pattern, context.env, probe_limit_seconds);
    if (helpers.find("gh auth git-credential") != std::string::npos) {
      block.credential = SsoCredential::gh;
    } else {
      if (cancelled()) return cancelled_error();
      block.credential = credential_from_fill(context, username);
      // The fill is a registration of its own; a cancel that came meanwhile still counts.
      if (cancelled()) return cancelled_error();
    }
  }
  block.org = org_from_message(git_error_text);
  // True when a URL rewrite changed the transport, such as a configured ssh URL that git turns
  // into https; a rewrite that keeps the transport does not count.
  block.rewritten = url::transport(urls->effective) != url::transport(urls->configured);
  return CommandError::sso_blocked(std::move(block));
}

CommandError diagnose_auth(const ProbeContext& context, std::string_view git_error_text,
                           const std::function<bool()>& cancelled) {
  auto urls = remote_urls(context, cancelled);
  if (!urls) return std::move(urls.error());
  AuthFailure failure;
  failure.transport = url::transport(urls->effective);
  if (cancelled()) return cancelled_error();
  if (failure.transport == Transport::https) {
    process::Command cmd = cli::command();
    cmd.args(context.leading).arg("-C").arg(context.folder.string());
    // Lets git choose the value for this URL, so a helper set for the host is found as well as a
    // general one.
    cmd.args({"config", "--get-urlmatch", "credential.helper"}).arg(urls->effective);
    for (const auto& [name, value] : context.env) cmd.env(name, value);
    auto ran = process::run(std::move(cmd), std::nullopt, probe_limit_seconds);
    failure.helper = ran && *ran && !text::trim(cli::to_text(**ran)).empty();
  }
  failure.passwordRefused = failures::mentions(git_error_text, failures::password_refused);
  failure.github = url::is_github_host(urls->effective, failure.transport);
  return CommandError::auth_failed(failure);
}

}  // namespace

// Returns the first output line, trimmed. Failure and a blank line both give nothing, which
// callers take as "not set" and go on to their next fallback.
std::optional<std::string> run_with_timeout(const ProbeContext& context, const cli::Args& args) {
  process::Command cmd = cli::command();
  // The leading options are options of git itself and must come before the subcommand.
  cmd.args(context.leading).arg("-C").arg(context.folder.string()).args(args);
  for (const auto& [name, value] : context.env) cmd.env(name, value);
  auto ran = process::run(std::move(cmd), std::nullopt, probe_limit_seconds);
  if (!ran || !*ran) return std::nullopt;
  std::string out = cli::to_text(**ran);
  std::string_view rest = out;
  std::string_view line = text::trim(text::take_line(rest));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// An error that already carries its details is not wanted, so passing one through the diagnosis
// twice does not repeat the probes.
bool wanted(const CommandError& error, Scope scope) {
  if (error.is(ErrorKind::ssoBlocked)) return !error.sso();
  if (error.is(ErrorKind::authFailed)) return scope == Scope::ssoAndAuth && !error.auth();
  return false;
}

CommandError run_diagnosis(CommandError error, const ProbeContext& context, std::string_view git_error_text,
                           Scope scope) {
  if (!wanted(error, scope)) return error;
  auto cancelled = [&context] { return context.cancel_source && context.cancel_source->cancelled(); };
  if (error.is(ErrorKind::ssoBlocked)) return diagnose_sso(context, git_error_text, cancelled);
  return diagnose_auth(context, git_error_text, cancelled);
}

// Finds the URL as configured and the one git uses after its own rewrites. An unset push URL falls
// back to the fetch URL.
Result<RemoteUrls> remote_urls(const ProbeContext& context, const std::function<bool()>& cancelled) {
  std::optional<std::string> configured;
  if (cancelled()) return std::unexpected(cancelled_error());
  if (context.push) configured = run_with_timeout(context, {"config", "--get", "remote." + context.remote + ".pushurl"});
  if (!configured) configured = run_with_timeout(context, {"config", "--get", "remote." + context.remote + ".url"});
  if (cancelled()) return std::unexpected(cancelled_error());
  // A remote given as a URL has no such keys and is its own configured address.
  if (!configured) configured = context.remote;

  std::optional<std::string> effective;
  if (context.push) effective = run_with_timeout(context, {"remote", "get-url", "--push", "--", context.remote});
  // Applies the rewrites without contacting the remote, and also works for a plain URL; "--" keeps
  // a name with a leading dash from being read as an option.
  if (!effective) effective = run_with_timeout(context, {"ls-remote", "--get-url", "--", context.remote});
  if (!effective) effective = configured;
  return RemoteUrls{std::move(*configured), std::move(*effective)};
}

std::optional<std::string> org_from_message(std::string_view text) {
  constexpr std::string_view tail = failures::sso_org_tail;
  constexpr std::string_view head = failures::sso_org_head;
  std::size_t end = text.find(tail);
  if (end == std::string_view::npos) return std::nullopt;
  // Searches back from the first tail to the nearest head. Were they "]" and "[", the text "[x
  // [acme] y" would give "acme".
  std::size_t start = text.substr(0, end).rfind(head);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view org = text.substr(start + head.size(), end - start - head.size());
  if (org.empty() || org.size() > 100) return std::nullopt;
  for (char c : org) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(org);
}

CommandError diagnose(CommandError error, const CloneProbe& probe, std::string_view git_error_text) {
  if (!wanted(error, Scope::ssoAndAuth)) return error;
  ProbeContext context;
  // A failed clone has no repository to run in, so the temporary folder is used and the URL takes
  // the place of the remote's name.
  context.folder = app_dirs::temp();
  context.remote = probe.url;
  if (probe.include) context.leading = {"-c", "include.path=" + *probe.include};
  context.env = probe.env;
  context.registry = probe.registry;
  context.cancel_source = probe.registration;
  return run_diagnosis(std::move(error), context, git_error_text, Scope::ssoAndAuth);
}

CommandError probe_url_task(CommandError error, const ProbeContext& context, std::string_view git_error_text) {
  ProbeContext url_context = context;
  // Cleared on a copy, so the fetch URL is used and the caller's context is unchanged.
  url_context.push = false;
  return run_diagnosis(std::move(error), url_context, git_error_text, Scope::ssoAndAuth);
}

// With this scope an authFailed error comes back as it was.
CommandError probe_remote_task(CommandError error, const ProbeContext& context, std::string_view git_error_text) {
  return run_diagnosis(std::move(error), context, git_error_text, Scope::ssoOnly);
}

}  // namespace vorn::git::sso
