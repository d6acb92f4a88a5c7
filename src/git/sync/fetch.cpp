/*
 * Runs git's fetch for one remote or for all of them, counts the commits that arrived and
 * completes sign-in failures with a diagnosis. The remote is checked, the ref ids are noted, git
 * runs under the repository's key, and on success the noted ids are subtracted from what the
 * remote-tracking branches reach. They must be noted before the run, because the run moves the
 * refs. On failure git's error text is classified; a sign-in failure without details goes to the
 * credential probe, and after a fetch of several remotes short listings may first have to find the
 * remote to probe.
 */
#include "git/sync/fetch.hpp"

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/net/credential_probe.hpp"
#include "git/net/failure.hpp"
#include "git/remotes/remotes.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/repo.hpp"
#include "git/net/sso.hpp"

namespace vorn::git::fetch {

namespace {

// Probes of a failed fetch of every remote stop after this many remotes.
constexpr std::size_t probe_limit = 4;

// Each take_line call shortens `rest`, which is what ends the loop; empty text gives an empty
// list.
std::vector<std::string> lines_of(std::string_view rest) {
  std::vector<std::string> lines;
  while (!rest.empty()) lines.emplace_back(text::take_line(rest));
  return lines;
}

// The ids the remote-tracking refs and tags point at now; none when git fails.
std::optional<std::vector<std::string>> snapshot(const std::string& path) {
  auto listed = cli::collect({.folder = path,
                              .args = {"for-each-ref", "--format=%(objectname)", "refs/remotes", "refs/tags"},
                              .failure = cli::exit_failure,
                              .text = true});
  // Nothing and an empty list differ for the caller: after a failed listing fetch reports zero new
  // commits, while a repository that had no such refs yet still gets its commits counted.
  if (!listed) return std::nullopt;
  return lines_of(listed->out);
}

// Keeps a pointer to the registry inside `context`, not a copy, so the probe must not outlive that
// context.
sso::ProbeContext probe_context(const FetchRequest& request, const net::NetContext& context, std::string remote) {
  sso::ProbeContext probe;
  probe.folder = request.path;
  probe.remote = std::move(remote);
  probe.registry = &context.net;
  return probe;
}

// For single sign-on the text is searched directly; otherwise it has to classify as authFailed.
// That covers both cases, since fetch sends no other kinds of error here.
bool probe_matches(const CommandError& error, std::string_view text) {
  if (error.is(ErrorKind::ssoBlocked))
    return failures::mentions(text, failures::sso_blocked);
  auto classified = net::classify_failure(text);
  return classified && classified->is(ErrorKind::authFailed);
}

// Which of several remotes a sign-in failure came from: the first whose own short
// listing fails the same way. Answers the remote and the error text to diagnose with.
Result<std::optional<std::pair<std::string, std::string>>> probe_candidates(const FetchRequest& request,
                                                                            const net::NetContext& context,
                                                                            const std::filesystem::path& key,
                                                                            const std::vector<std::string>& candidates,
                                                                            const CommandError& error) {
  // Skipped remotes use up the limit too: with six candidates the last two are not asked.
  for (std::size_t i = 0; i < candidates.size() && i < probe_limit; ++i) {
    auto registration = context.net.begin(OpKey::repo(key));
    if (!registration) {
      // A cancel ends the whole search and becomes the answer; another failure to register or to
      // run just moves on to the next remote.
      if (registration.error().is(ErrorKind::cancelled)) return std::unexpected(std::move(registration.error()));
      continue;
    }
    net_run::NetRunRequest probe;
    probe.folder = request.path;
    probe.args = {"ls-remote", "--heads", "--", candidates[i]};
    probe.stall_limit = context.probe_stall_limit;
    // Set even when the fetch itself was interactive: a remote that needs a sign-in should fail
    // here, since that failure is the answer looked for.
    probe.no_prompts = true;
    auto ran = net_run::run(*registration, std::move(probe));
    // Ended before the result is looked at, so no path below still holds the registration when the
    // next probe begins or the diagnosis runs.
    registration->end();
    if (!ran) {
      if (ran.error().is(ErrorKind::cancelled)) return std::unexpected(std::move(ran.error()));
      continue;
    }
    if (ran->status == 0) continue;
    std::string text = cli::to_text(ran->err);
    if (probe_matches(error, text)) return std::pair(candidates[i], std::move(text));
  }
  return std::nullopt;
}

// The sign-in diagnosis of a failed fetch of every remote.
CommandError examine_all(CommandError error, const FetchRequest& request, const net::NetContext& context,
                         const std::filesystem::path& key, const std::string& fetch_text) {
  std::vector<std::string> names;
  // fetch has already released its own handle, so the repository is opened again. If that or the
  // listing fails, `names` stays empty and is handled like a repository without remotes.
  if (auto repo = repo::open(request.path)) {
    if (auto listed = remotes::configured_names(repo->get())) names = std::move(*listed);
  }
  if (names.empty()) {
    // With no remote to probe, an authentication failure goes back unchanged, and a single sign-on
    // failure is filled in from the message alone.
    if (!error.is(ErrorKind::ssoBlocked)) return error;
    return CommandError::sso_blocked(SsoBlock{sso::org_from_message(fetch_text), Transport::https,
                                              SsoCredential::unknown, false});
  }
  std::vector<std::string> candidates = net::fetch_failure_text(names, fetch_text);
  // With remotes origin and fork, a line "error: could not fetch fork" leaves one candidate and no
  // listing is needed. When the text names none of them, all the names become candidates.
  if (candidates.empty()) candidates = std::move(names);
  const bool interactive = !request.background;
  if (candidates.size() == 1)
    return net::credential_helper_probe(std::move(error), probe_context(request, context, candidates.front()),
                                        fetch_text, interactive);
  auto picked = probe_candidates(request, context, key, candidates, error);
  if (!picked) return std::move(picked.error());
  if (*picked)
    return net::credential_helper_probe(std::move(error), probe_context(request, context, (*picked)->first),
                                        (*picked)->second, interactive);
  // No listing failed the same way, so the first candidate is diagnosed with the text of the fetch
  // itself.
  return net::credential_helper_probe(std::move(error), probe_context(request, context, candidates.front()),
                                      fetch_text, interactive);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FetchResult& result) {
  j = nlohmann::ordered_json::object();
  j["newCommits"] = result.new_commits;
  j["newest"] = result.newest ? nlohmann::ordered_json(*result.newest) : nlohmann::ordered_json(nullptr);
}

FetchResult count_new_commits(const std::string& path, const std::vector<std::string>& snapshot) {
  std::string input;
  // Each old id becomes a "^id" line, which excludes it and its ancestors. Passing them through
  // stdin keeps the command line short however many refs there are.
  for (const std::string& id : snapshot) input.append("^").append(id).append("\n");
  auto listed = cli::collect({.folder = path,
                              .args = {"rev-list", "--max-count=" + std::to_string(count_limit), "--remotes", "--not",
                                       "--branches", "--stdin"},
                              .input = std::string(input),
                              .text = true});
  if (!listed) return {};
  std::vector<std::string> ids = lines_of(listed->out);
  FetchResult result;
  // rev-list stops at the same limit, so 250 new commits come back as 100 ids and are reported as
  // 100.
  result.new_commits = static_cast<std::uint32_t>(std::min<std::size_t>(ids.size(), count_limit));
  if (!ids.empty()) result.newest = std::move(ids.front());
  return result;
}

Result<FetchResult> fetch(const FetchRequest& request, RepositoryPtr repo, const net::NetContext& context) {
  if (auto known = remotes::check_remote(repo.get(), request.remote); !known)
    return std::unexpected(std::move(known.error()));
  // Released before the git runs below; from here on the work goes by path.
  repo.reset();
  const auto before = snapshot(request.path);

  net_run::NetRunRequest run;
  run.folder = request.path;
  run.args = {"fetch", "--prune", "--progress"};
  // The "--" ends the options, so a remote name that starts with a dash is not read as one.
  if (request.remote) run.args.insert(run.args.end(), {"--", *request.remote});
  else run.args.emplace_back("--all");
  run.stall_limit = context.stall_limit;
  // Prompts are either off, for a background fetch, or routed through the context's askpass; the
  // two settings must stay opposites.
  run.no_prompts = request.background;
  if (!request.background) run.askpass = context.prompts;

  if (!paths::is_absolute_path(request.path)) return std::unexpected(CommandError::not_a_repo(request.path));
  // The canonical path makes different spellings of one folder share a key.
  auto key = paths::canonicalize(request.path);
  if (!key) return std::unexpected(CommandError::not_a_repo(request.path));
  auto ran = net_run::run_registered(context.net, OpKey::repo(*key), std::move(run));
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return before ? count_new_commits(request.path, *before) : FetchResult{};

  const std::string text = cli::to_text(ran->err);
  CommandError error = net::classify_failure(text).value_or(
      cli::failure_error(cli::GitOutput{ran->status, ran->out, ran->err}));
  const bool interactive = !request.background;
  // Errors that already carry details are left alone. An authentication failure is examined just
  // for an interactive fetch, a single sign-on failure also for a background one, with
  // `interactive` false.
  const bool examine = (error.is(ErrorKind::authFailed) && !error.auth() && interactive) ||
                       (error.is(ErrorKind::ssoBlocked) && !error.sso());
  if (!examine) return std::unexpected(std::move(error));
  if (request.remote)
    return std::unexpected(net::credential_helper_probe(std::move(error), probe_context(request, context, *request.remote),
                                                        text, interactive));
  return std::unexpected(examine_all(std::move(error), request, context, *key, text));
}

}  // namespace vorn::git::fetch

namespace vorn::git::net {

// A name listed twice is answered once. Length, prefix and ending together test for an exact line:
// for "fork" the length must be 23 + 4 = 27, so a line naming "my-fork" (30) fails although it
// ends in "fork".
std::vector<std::string> fetch_failure_text(const std::vector<std::string>& names, std::string_view text) {
  constexpr std::string_view prefix = "error: could not fetch ";
  std::vector<std::string> named;
  const std::vector<std::string> lines = fetch::lines_of(text);
  for (const std::string& name : names) {
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    for (const std::string& line : lines) {
      if (line.size() == prefix.size() + name.size() && line.starts_with(prefix) && line.ends_with(name)) {
        named.push_back(name);
        break;
      }
    }
  }
  return named;
}

}  // namespace vorn::git::net
