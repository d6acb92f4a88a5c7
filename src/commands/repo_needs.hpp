#pragma once
// What a command needs of the repository its "path" argument names, declared on its
// table line and prepared by the wrapper before the body runs:
//
//   table.add("commit", Mode::blocking, needs(Need::commit_slot, Need::lock, Need::open),
//             keys("path", "req"), [](Repo& repo, CommitRequest req) { ... repo.handle ... });
//
// The body takes the repository as a `Repo` parameter under the path's key; the
// wrapper reads the path, then in this order registers the commit slot, waits for
// the operation lock and opens the repository, each only when declared, and answers
// the first failure instead of running the body. The slot, the guard and the handle
// live as long as the body.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "commands/commit_op.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/handles.hpp"

namespace vorn::commands {

enum class Need : std::uint8_t {
  commit_slot = 1,  // the repository's commit slot in git::NetOps: cancellable, a second is `repoBusy`
  lock = 2,         // the repository's operation lock (RepoLocks), waited for
  open = 4,         // the repository opened
};

struct Needs {
  std::uint8_t bits = 0;
  constexpr bool has(Need need) const { return (bits & std::uint8_t(need)) != 0; }
};

template <class... N>
constexpr Needs needs(N... need) {
  return Needs{std::uint8_t((std::uint8_t(need) | ... | 0))};
}

// The repository a body works on.
class Repo {
 public:
  std::string path;                                // as the page sent it
  std::optional<git::NetRegistration> slot;        // with Need::commit_slot
  std::optional<RepoLockGuard> guard;              // with Need::lock
  git::RepositoryPtr handle;                       // with Need::open

  // The wrapper's side: what is needed and the managed objects it is prepared from.
  Repo(std::string given, Needs declared, std::shared_ptr<RepoLocks> locks, std::shared_ptr<git::NetOps> net)
      : path(std::move(given)), needs_(declared), locks_(std::move(locks)), net_(std::move(net)) {}
  // Registers, locks and opens as declared; the first failure answers the call.
  Status prepare();

 private:
  Needs needs_;
  std::shared_ptr<RepoLocks> locks_;
  std::shared_ptr<git::NetOps> net_;
};

}  // namespace vorn::commands
