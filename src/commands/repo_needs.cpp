#include "commands/repo_needs.hpp"

#include "base/paths.hpp"
#include "git/store/repo.hpp"

namespace vorn::commands {

Status Repo::prepare() {
  // Registered before waiting for the lock: a waiting commit can be cancelled, and a
  // second one is refused at once instead of queueing.
  if (needs_.has(Need::commit_slot)) {
    auto registration = begin_commit_op(*net_, path);
    if (!registration) return std::unexpected(std::move(registration.error()));
    slot.emplace(std::move(*registration));
  }
  if (needs_.has(Need::lock)) {
    auto lock = locks_->acquire(path);
    if (!lock) return std::unexpected(std::move(lock.error()));
    guard.emplace(std::move(*lock));
  }
  if (needs_.has(Need::open)) {
    auto repo = git::repo::open(path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    handle = std::move(*repo);
  }
  return {};
}

Result<git::NetRegistration> begin_commit_op(git::NetOps& net, std::string_view path) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto canonical = paths::canonicalize(std::string(path));
  if (!canonical) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  return net.begin(git::OpKey::commit(std::move(*canonical)));
}

}  // namespace vorn::commands
