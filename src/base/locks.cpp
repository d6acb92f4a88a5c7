/*
 * Keeps one busy flag per canonical repository path and, apart from that, a mutex that refuses
 * holders after an exception. RepoLocks finds or makes the path's cell, sets its flag under the
 * cell's own mutex, and returns a guard that shares the cell and clears the flag when dropped. The
 * map's mutex is let go before any wait, so waiting for one repository does not hold up the
 * others.
 */
#include "base/locks.hpp"

#include <exception>

#include "base/paths.hpp"

namespace vorn {

RepoLockGuard& RepoLockGuard::operator=(RepoLockGuard&& other) noexcept {
  if (this != &other) {
    release();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

void RepoLockGuard::release() {
  if (!cell_) return;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->busy = false;
  }
  // Waking one waiter is enough, since only one can take the flag.
  cell_->freed.notify_one();
  cell_.reset();
}

Result<std::shared_ptr<RepoLockCell>> RepoLocks::cell_for(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto canonical = paths::canonicalize(std::filesystem::path(path));
  if (!canonical) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  std::lock_guard lock(mutex_);
  // A new path inserts an empty pointer, filled under the same lock, so two first callers get the
  // same cell.
  auto& cell = cells_[canonical->string()];
  if (!cell) cell = std::make_shared<RepoLockCell>();
  return cell;
}

Result<RepoLockGuard> RepoLocks::acquire(std::string_view path) {
  auto cell = cell_for(path);
  if (!cell) return std::unexpected(std::move(cell.error()));
  // The mutex is held only around the flag, not for the operation, so a guard may be dropped on
  // another thread.
  std::unique_lock lock((*cell)->mutex);
  (*cell)->freed.wait(lock, [&] { return !(*cell)->busy; });
  (*cell)->busy = true;
  return RepoLockGuard(std::move(*cell));
}

Result<std::optional<RepoLockGuard>> RepoLocks::try_acquire(std::string_view path) {
  auto cell = cell_for(path);
  if (!cell) return std::unexpected(std::move(cell.error()));
  {
    std::lock_guard lock((*cell)->mutex);
    if ((*cell)->busy) return std::optional<RepoLockGuard>{};
    (*cell)->busy = true;
  }
  return std::optional<RepoLockGuard>(RepoLockGuard(std::move(*cell)));
}

std::size_t RepoLocks::size() const {
  std::lock_guard lock(mutex_);
  return cells_.size();
}

PoisoningMutex::Guard::Guard(PoisoningMutex& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

PoisoningMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}

PoisoningMutex::Guard::~Guard() {
  // Compares with the count at locking: 0 then and 1 now means an exception is passing through. A
  // guard taken during unwinding starts at 1 and is not poisoned by that exception. The mutex is
  // still held here.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
}

std::optional<PoisoningMutex::Guard> PoisoningMutex::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  return Guard(*this, std::move(lock));
}

}  // namespace vorn
