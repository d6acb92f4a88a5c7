/*
 * Checks remote names, reads remotes through a configuration snapshot, clears push URLs and
 * registers a repository's folders with NetOps. Reads use the repository handle the caller passes
 * in, while clearing push URLs runs the git command in a folder. Each function reports failure
 * through its return value. claim_network() hands its registrations to the caller, who holds them
 * for as long as the claim must last.
 */
#include "git/remotes/remote_rules.hpp"

#include <git2.h>

#include <algorithm>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/remotes/remote_config.hpp"
#include "git/remotes/remotes.hpp"
#include "git/store/worktree.hpp"

namespace vorn::git::remotes {

namespace {

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (0xC2 0x80-0x9F in UTF-8).
bool has_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // A trailing 0xC2 has no second byte to test and passes here. 0xC2 0xA0 (no-break space)
    // passes too, since 0xA0 lies above the C1 range.
    if (byte == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

Status check_remote_name(std::string_view name) {
  const auto invalid = [] { return std::unexpected(CommandError(ErrorKind::invalidRemoteName)); };
  // The "-" test stands apart because ref name rules accept a dash after a slash. Refusing NUL
  // here also keeps c_str() below from cutting the name short.
  if (name.empty() || name.front() == '-' || has_control(name)) return invalid();
  // Testing the name as the tail of a full ref applies git's ref rules to it: "a/b" passes, "a..b"
  // does not.
  const std::string full = "refs/remotes/" + std::string(name);
  int valid = 0;
  if (git_reference_name_is_valid(&valid, full.c_str()) != 0 || !valid) return invalid();
  return {};
}

Result<std::vector<std::string>> remote_names(git_repository* repo) {
  auto names = configured_names(repo);
  if (!names) return names;
  for (std::string& name : *names)
    if (!text::is_utf8(name)) name = text::utf8_lossy(name);
  return names;
}

Result<std::size_t> count_values(git_repository* repo, std::string_view name, std::string_view key) {
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return std::unexpected(library_failure());
  return read_remotes(config.get(), name, key).size();
}

Status unset_push_url(const std::filesystem::path& folder, const std::string& name) {
  // Every exit status is accepted from the run, so that status 5 can be told from real failures
  // below.
  auto ran = cli::collect({.folder = folder,
                           .args = {"config", "--unset-all", "remote." + name + ".pushurl"},
                           .input = "",
                           .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  // 5: the key has no value, which is what clearing asks for.
  if (ran->status != 0 && ran->status != 5) return std::unexpected(cli::failure_error(*ran));
  return {};
}

Result<NetworkClaim> claim_network(NetOps& net, const std::string& folder, git_repository* repo) {
  if (!paths::is_absolute_path(folder)) return std::unexpected(CommandError::not_a_repo(folder));
  auto canonical = paths::canonicalize(folder);
  if (!canonical) return std::unexpected(CommandError::not_a_repo(folder));
  // The repository's own folder goes in first, so its key is also registered first.
  std::vector<std::filesystem::path> folders{std::move(*canonical)};
  auto trees = worktree::list(repo);
  if (!trees) return std::unexpected(std::move(trees.error()));
  for (const worktree::WorktreeInfo& tree : *trees) {
    if (tree.missing || !paths::is_absolute_path(tree.path)) continue;
    auto resolved = paths::canonicalize(tree.path);
    // Comparing canonical paths catches two spellings of one folder, so no key is begun twice.
    if (!resolved || std::find(folders.begin(), folders.end(), *resolved) != folders.end()) continue;
    folders.push_back(std::move(*resolved));
  }
  NetworkClaim claim;
  for (std::filesystem::path& each : folders) {
    auto registration = net.begin(OpKey::repo(std::move(each)));
    if (!registration) return std::unexpected(std::move(registration.error()));  // the claim ends what it made
    claim.push_back(std::move(*registration));
  }
  return claim;
}

}  // namespace vorn::git::remotes
