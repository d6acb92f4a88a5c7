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
//
// A body that works long before it needs the lock (writing commits, asking an AI tool)
// declares Need::lock_later and opens and locks through `ticket` at its own steps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "commands/commit_op.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/handles.hpp"
#include "git/store/locked.hpp"
#include "git/store/repo.hpp"

namespace vorn::commands {

enum class Need : std::uint8_t {
  commit_slot = 1,  // the repository's commit slot in git::NetOps: cancellable, a second is `repoBusy`
  lock = 2,         // the repository's operation lock (RepoLocks), waited for
  open = 4,         // the repository opened
  // The open and the operation lock left to the body, through `Repo::ticket`, at the
  // steps where it takes them: for bodies that work long before they need the lock.
  lock_later = 8,

  // Where and when the steps above are taken.
  by_body = 16,    // not before the body: it calls Repo::prepare_now() once its own earlier steps are done
  main_key = 32,   // the lock under the main work tree's key, shared by all of the repository's work trees
  canonical = 64,  // the canonical path opened: a failure names it, as the AI commands' own opens did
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
  std::optional<git::RepoTicket> ticket;           // with Need::lock_later

  // The wrapper's side: what is needed and the managed objects it is prepared from.
  Repo(std::string given, Needs declared, std::shared_ptr<RepoLocks> locks, std::shared_ptr<git::NetOps> net)
      : path(std::move(given)), needs_(declared), locks_(std::move(locks)), net_(std::move(net)) {}
  // Registers, locks and opens as declared; the first failure answers the call.
  // Nothing with Need::by_body.
  Status prepare();
  // The same in two stages, for a check that runs under the lock and before the open.
  Status prepare_held();
  Status prepare_open();
  // With Need::by_body: registers, locks and opens as declared, at the body's point
  // (after the settings it reads first, or the registration it makes first). Once.
  Status prepare_now();
  // With Need::by_body and Need::open: prepare_now() for a callee below the commands,
  // handing it the repository.
  git::repo::OpenLater open_later();
  // The repository opened under its lock, for the git layer's changing bodies; only
  // with Need::lock and Need::open.
  git::LockedRepo locked();

 private:
  Status prepare_steps();
  Status held_steps();
  Status open_steps();

  Needs needs_;
  bool prepared_ = false;
  std::shared_ptr<RepoLocks> locks_;
  std::shared_ptr<git::NetOps> net_;
};

}  // namespace vorn::commands
