#pragma once
// A repository held as the command wrapper holds it for a changing body (its
// operation lock taken, then the repository opened), for tests that call the git
// layer's bodies directly.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/locks.hpp"
#include "git/store/locked.hpp"
#include "git/store/repo.hpp"

namespace vorn::test {

class HeldRepo {
 public:
  HeldRepo(std::string folder, RepoLockGuard guard, git::RepositoryPtr handle)
      : folder_(std::move(folder)), guard_(std::move(guard)), handle_(std::move(handle)) {}
  operator git::LockedRepo() { return {folder_, guard_, handle_}; }

 private:
  std::string folder_;
  RepoLockGuard guard_;
  git::RepositoryPtr handle_;
};

// Locks and opens the folder; a failure throws, which fails the test that asked.
inline HeldRepo held(RepoLocks& locks, const std::filesystem::path& folder) {
  auto guard = locks.acquire(folder.string());
  if (!guard) throw std::runtime_error(guard.error().message());
  auto handle = git::repo::open(folder);
  if (!handle) throw std::runtime_error(handle.error().message());
  return HeldRepo(folder.string(), std::move(*guard), std::move(*handle));
}

// The folder opened, as the command wrapper opens it for a body that needs it open; a
// failure throws, which fails the test that asked.
inline git::RepositoryPtr opened(const std::filesystem::path& folder) {
  auto handle = git::repo::open(folder);
  if (!handle) throw std::runtime_error(handle.error().message());
  return std::move(*handle);
}

}  // namespace vorn::test
