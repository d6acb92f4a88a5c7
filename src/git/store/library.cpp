#include "git/store/library.hpp"

#include <git2.h>

#include <atomic>
#include <iterator>

namespace vorn {
namespace git {

namespace {

std::atomic<bool> ready{false};

}  // namespace

bool library_ready() { return ready.load(std::memory_order_acquire); }

void init_library() {
  // The library keeps a count; one reference for the program's whole run is enough.
  static const int once = [] {
    const int count = git_libgit2_init();
    // Repository extensions git reads that change nothing for a reader: a partial
    // clone's promisor remote, the no-op, objects never to be pruned, and per-worktree
    // configuration. Without them such repositories could not be opened at all.
    const char* readable[] = {"partialclone", "noop", "preciousobjects", "worktreeconfig"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, readable, std::size(readable));
    ready.store(true, std::memory_order_release);
    return count;
  }();
  (void)once;
}

CommandError library_failure() {
  const git_error* failure = git_error_last();
  return CommandError::from_display(failure ? failure->message : nullptr);
}

}  // namespace git
}  // namespace vorn
