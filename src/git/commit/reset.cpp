/*
 * Moves HEAD to a requested commit through git reset. from_json turns the mode word into the enum,
 * check_reset tests the id's form without needing a repository, and reset confirms under the lock
 * that the id names a commit before passing it to git.
 */
#include "git/commit/reset.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/store/library.hpp"
#include "git/run/cli.hpp"
#include "base/fields.hpp"

namespace vorn::git::ops {

void from_json(const nlohmann::json& value, ResetRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"to", "mode"}, "a request object"));
  ResetRequest read{or_throw(f.string(0))};
  const std::string word = or_throw(f.string(1));
  if (word == "soft") read.mode = ResetMode::soft;
  else if (word == "mixed") read.mode = ResetMode::mixed;
  else if (word == "hard") read.mode = ResetMode::hard;
  else throw std::invalid_argument(fields::unknown_variant(word, "one of `soft`, `mixed`, `hard`"));
  // Assigned only once both fields were read, so a throw leaves the caller's request as it was.
  request = std::move(read);
}

Status check_reset(const ResetRequest& req) {
  if (auto id = parse_sha(req.to); !id) return std::unexpected(std::move(id.error()));
  return {};
}

Result<OpResult> reset(const LockedRepo& repo, const ResetRequest& req) {
  const std::string& path = repo.folder;
  git_repository* handle = repo.handle.get();
  if (auto ready = require_idle_and_born(handle); !ready) return std::unexpected(std::move(ready.error()));
  // Resolved only to report an unknown commit before git runs; git itself gets the id as text.
  if (auto commit = resolve_commit(handle, req.to); !commit) return std::unexpected(std::move(commit.error()));
  // Indexed by the value of ResetMode: soft is 0, mixed 1, hard 2. Reordering the enum without
  // this table would run the wrong mode.
  static constexpr const char* kFlags[] = {"--soft", "--mixed", "--hard"};
  if (auto done = cli::collect({.folder = path,
                                .args = {"reset", "-q", kFlags[static_cast<int>(req.mode)], req.to},
                                .input = "",
                                .failure = cli::worktree_failure});
      !done)
    return std::unexpected(std::move(done.error()));
  return op_result_settled(path, std::nullopt);
}

}  // namespace vorn::git::ops
