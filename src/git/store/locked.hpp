#pragma once
// A repository its caller opened while holding its operation lock, as the command
// wrapper hands it to a changing body: the guard is the proof that the lock is held.
// A body may close the handle before it runs git, so that nothing it read through the
// handle is taken for what git has changed since.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/store/handles.hpp"

namespace vorn::git {

struct LockedRepo {
  const std::string& folder;  // the path the page sent
  const RepoLockGuard& guard;
  RepositoryPtr& handle;
};

// A repository that a changing body opens and locks at steps of its own, as the command
// wrapper hands it over when the body works for a long time before it needs the lock
// (writing new commits, asking an AI tool) and must not hold it meanwhile. It is bound
// to the path the page sent and to the program's lock table; the guard and the handle
// live as long as the ticket.
class RepoTicket {
 public:
  RepoTicket(std::string folder, std::shared_ptr<RepoLocks> locks) : folder_(std::move(folder)), locks_(std::move(locks)) {}
  const std::string& folder() const { return folder_; }
  // Opens the repository (repo::open); a handle held before is dropped first, so a
  // body that opens again after taking the lock reads what the lock now protects.
  Status open();
  // Drops the handle.
  void close() { handle_.reset(); }
  // Waits without a time limit for the operation lock (RepoLocks::acquire).
  Status lock();
  // The open repository; null before open() and after close().
  git_repository* get() const { return handle_.get(); }
  // The repository opened under the lock; only after lock() and open().
  LockedRepo locked();

 private:
  std::string folder_;
  std::shared_ptr<RepoLocks> locks_;
  std::optional<RepoLockGuard> guard_;
  RepositoryPtr handle_;
};

}  // namespace vorn::git
