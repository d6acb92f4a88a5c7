/*
 * Turns a command's declared needs into resources held by its Repo: the commit slot, then the
 * operation lock, then the ticket or the opened handle, stopping at the first failure. The steps
 * run in one go or in two stages, held steps before open steps. With Need::by_body those entry
 * points succeed without doing anything, and the body triggers the same steps itself, once.
 */
#include "commands/repo_needs.hpp"

#include "base/panic.hpp"
#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "git/store/repo_keys.hpp"

namespace vorn::commands {

Status Repo::prepare() {
  if (needs_.has(Need::by_body)) return {};
  return prepare_steps();
}

Status Repo::prepare_held() {
  if (needs_.has(Need::by_body)) return {};
  prepared_ = true;
  return held_steps();
}

Status Repo::prepare_open() {
  if (needs_.has(Need::by_body)) return {};
  return open_steps();
}

Status Repo::prepare_now() {
  if (!needs_.has(Need::by_body) || prepared_) panic::raise("a repository prepared by its body twice or undeclared");
  return prepare_steps();
}

Status Repo::prepare_steps() {
  // Set before the steps run, so a failed attempt counts too: calling prepare_now() again after an
  // error panics instead of retrying.
  prepared_ = true;
  if (auto held = held_steps(); !held) return held;
  return open_steps();
}

Status Repo::held_steps() {
  // Registered before waiting for the lock: a waiting commit can be cancelled, and a
  // second one is refused at once instead of queueing.
  if (needs_.has(Need::commit_slot)) {
    auto registration = begin_commit_op(*net_, path);
    if (!registration) return std::unexpected(std::move(registration.error()));
    slot.emplace(std::move(*registration));
  }
  if (needs_.has(Need::lock)) {
    auto lock = needs_.has(Need::main_key) ? locks_->acquire(git::identity::lock_key(path)) : locks_->acquire(path);
    if (!lock) return std::unexpected(std::move(lock.error()));
    guard.emplace(std::move(*lock));
  }
  return {};
}

Status Repo::open_steps() {
  if (needs_.has(Need::lock_later)) ticket.emplace(path, locks_);
  if (needs_.has(Need::open)) {
    std::string folder = path;
    if (needs_.has(Need::canonical)) {
      auto canonical = paths::canonicalize(path);
      if (!canonical) return std::unexpected(CommandError::not_a_repo(path));
      folder = canonical->string();
    }
    auto repo = git::repo::open(folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    handle = std::move(*repo);
  }
  return {};
}

git::repo::OpenLater Repo::open_later() {
  if (!needs_.has(Need::by_body) || !needs_.has(Need::open)) panic::raise("a later open that was not declared");
  // The closure keeps a pointer to this Repo, which must outlive it and stay in place. It can be
  // called once, and it gives the handle away, so locked() cannot be used afterwards.
  return [this]() -> Result<git::RepositoryPtr> {
    if (auto opened = prepare_now(); !opened) return std::unexpected(std::move(opened.error()));
    return std::move(handle);
  };
}

git::LockedRepo Repo::locked() {
  if (!guard || !handle) panic::raise("a repository used as locked without its lock or handle");
  return git::LockedRepo{path, *guard, handle};
}

Result<git::NetRegistration> begin_commit_op(git::NetOps& net, std::string_view path) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  // The slot is keyed by the canonical path, so a symlink and its target folder share one slot.
  auto canonical = paths::canonicalize(std::string(path));
  if (!canonical) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  return net.begin(git::OpKey::commit(std::move(*canonical)));
}

}  // namespace vorn::commands
