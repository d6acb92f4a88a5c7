/*
 * Asks git which branches a remote URL offers and counts them, and raises the cancel flags of
 * running network work. test_remote_url registers itself in the NetOps registry under a key made
 * from the canonical path, runs ls-remote, and turns a failure into a classified error that the
 * SSO probe may refine. The cancel functions build their key from the canonical path too, which is
 * how they find a running test.
 */
#include "git/sync/test_url.hpp"

#include <limits>

#include "base/paths.hpp"
#include "git/run/cli.hpp"
#include "git/net/failure.hpp"
#include "git/store/repo.hpp"
#include "git/net/sso.hpp"
#include "git/remotes/url.hpp"

namespace vorn::git::remotes {

namespace {

// The key function picks the slot: OpKey::repo or OpKey::remote_test. Canonicalizing first lets a
// different spelling of the same folder reach the same slot.
Result<bool> cancel_slot(NetOps& net, std::string_view path, OpKey (*key)(std::filesystem::path)) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto canonical = paths::canonicalize(std::string(path));
  if (!canonical) return false;
  return net.cancel(key(std::move(*canonical)));
}

}  // namespace

// A last line without a line feed counts too: "1\trefs/heads/a\n2\trefs/heads/b" gives 2. The sum
// is kept in 64 bits and capped at the 32-bit maximum, so it cannot wrap to a small number.
std::uint32_t count_heads(std::string_view text) {
  std::uint64_t heads = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("\trefs/heads/") != std::string_view::npos) ++heads;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(heads, std::numeric_limits<std::uint32_t>::max()));
}

Status check_test_url(std::string_view url) {
  if (!url::host(url)) return std::unexpected(CommandError(ErrorKind::invalidUrl));
  return {};
}

Result<std::uint32_t> test_remote_url(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                                      std::string_view url) {
  const std::optional<std::string> trimmed = url::host(url);
  if (!trimmed) return std::unexpected(CommandError(ErrorKind::invalidUrl));
  repo.reset();  // only its being a repository was needed
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
  auto key = paths::canonicalize(path);
  if (!key) return std::unexpected(CommandError::not_a_repo(path));
  // The registration is a local, so it lasts through both the git run and the probe below.
  auto registration = context.net.begin(OpKey::remote_test(std::move(*key)));
  if (!registration) return std::unexpected(std::move(registration.error()));

  net_run::NetRunRequest run;
  run.folder = path;
  // The "--" keeps a URL that begins with '-' from being read as an option.
  run.args = {"ls-remote", "--heads", "--", *trimmed};
  run.stall_limit = context.stall_limit;
  run.no_prompts = true;
  auto ran = net_run::run(*registration, std::move(run));
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return count_heads(cli::to_text(ran->out));

  // Whatever else went wrong, the URL did not lead to a repository git could read.
  const std::string text = cli::to_text(ran->err);
  CommandError error = net::classify_failure(text).value_or(CommandError(ErrorKind::networkFailed));
  sso::ProbeContext probe;
  probe.folder = path;
  probe.remote = *trimmed;
  // The probe borrows the registry and this registration by pointer; the registration ends when
  // this function returns.
  probe.registry = &context.net;
  probe.cancel_source = &*registration;
  return std::unexpected(sso::probe_url_task(std::move(error), probe, text));
}

Result<bool> cancel_network(NetOps& net, std::string_view path) { return cancel_slot(net, path, &OpKey::repo); }

Result<bool> cancel_remote_test(NetOps& net, std::string_view path) {
  return cancel_slot(net, path, &OpKey::remote_test);
}

}  // namespace vorn::git::remotes
