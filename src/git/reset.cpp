/*
 * Turns a JSON reset request into a ResetRequest and carries it out by running `git reset` in the
 * work tree. The target id is checked for form first, then resolved to a commit under the path's
 * lock, and only then does git run. The first step to fail returns its error and the later ones
 * are skipped.
 */
#include "git/reset.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/apply_commit.hpp"
#include "git/cli.hpp"

namespace vorn::git::ops {

// Takes either [to, mode] or an object with both keys, whose other keys are ignored; `request` is
// assigned last, so a throw leaves it unchanged.
void from_json(const nlohmann::json& value, ResetRequest& request) {
  const nlohmann::json* to = nullptr;
  const nlohmann::json* mode = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) throw std::invalid_argument("invalid length " + std::to_string(value.size()) + ", expected 2 elements");
    to = &value[0];
    mode = &value[1];
  } else if (value.is_object()) {
    auto t = value.find("to");
    if (t == value.end()) throw std::invalid_argument("missing field `to`");
    auto m = value.find("mode");
    if (m == value.end()) throw std::invalid_argument("missing field `mode`");
    to = &*t;
    mode = &*m;
  } else {
    throw std::invalid_argument("invalid type: expected a reset request object");
  }
  if (!to->is_string()) throw std::invalid_argument("invalid type for `to`: expected a string");
  if (!mode->is_string()) throw std::invalid_argument("invalid type for `mode`: expected a string");
  const auto& word = mode->get_ref<const std::string&>();
  ResetRequest read{to->get<std::string>()};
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
  // The handle's own reset, not this function: it is let go before git runs, so nothing below may
  // use it.
  repo->reset();
  // Indexed by the enum's value, so ResetMode must number soft, mixed and hard as 0, 1 and 2.
  static constexpr const char* kFlags[] = {"--soft", "--mixed", "--hard"};
  if (auto done = cli::run_worktree_op(path, {"reset", "-q", kFlags[static_cast<int>(req.mode)], req.to}); !done)
    return std::unexpected(std::move(done.error()));
  return op_result(path, std::nullopt);
}

}  // namespace vorn::git::ops
