/*
 * Lets a changing body open and lock a repository at separate moments, and hands out the locked
 * view only while both guard and handle are held.
 */
#include "git/store/locked.hpp"

#include "base/panic.hpp"
#include "git/store/repo.hpp"

namespace vorn::git {

Status RepoTicket::open() {
  // Dropped before the new attempt, so after a failed open locked() panics instead of serving the
  // old handle.
  handle_.reset();
  auto opened = repo::open(folder_);
  if (!opened) return std::unexpected(std::move(opened.error()));
  handle_ = std::move(*opened);
  return {};
}

Status RepoTicket::lock() {
  if (guard_) panic::raise("a repository's lock taken twice by one body");
  auto taken = locks_->acquire(folder_);
  if (!taken) return std::unexpected(std::move(taken.error()));
  guard_.emplace(std::move(*taken));
  return {};
}

LockedRepo RepoTicket::locked() {
  if (!guard_ || !handle_) panic::raise("a repository used as locked without its lock or handle");
  // The view refers to the ticket's own members, so it must not outlive the ticket.
  return LockedRepo{folder_, *guard_, handle_};
}

}  // namespace vorn::git
