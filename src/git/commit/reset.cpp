#include "git/commit/reset.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/commit/apply_commit.hpp"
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
  else throw std::invalid_argument("unknown variant `" + word + "`, expected one of `soft`, `mixed`, `hard`");
  request = std::move(read);
}

Result<OpResult> reset(RepoLocks& locks, const std::string& path, const ResetRequest& req) {
  // A malformed id is refused before the lock is waited for.
  if (auto id = parse_sha(req.to); !id) return std::unexpected(std::move(id.error()));
  auto guard = locks.acquire(path);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto repo = prepare_commit_op(path, req.to);
  if (!repo) return std::unexpected(std::move(repo.error()));
  if (auto commit = resolve_commit(repo->get(), req.to); !commit) return std::unexpected(std::move(commit.error()));
  repo->reset();
  static constexpr const char* kFlags[] = {"--soft", "--mixed", "--hard"};
  if (auto done = cli::collect({.folder = path,
                                .args = {"reset", "-q", kFlags[static_cast<int>(req.mode)], req.to},
                                .input = "",
                                .failure = cli::worktree_failure});
      !done)
    return std::unexpected(std::move(done.error()));
  return op_result(path, std::nullopt);
}

}  // namespace vorn::git::ops
