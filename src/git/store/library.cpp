#include "git/store/library.hpp"

#include <git2.h>

namespace vorn {
namespace git {

void init_library() {
  // The library keeps a count; one reference for the program's whole run is enough.
  static const int once = git_libgit2_init();
  (void)once;
}

CommandError library_failure() {
  const git_error* failure = git_error_last();
  return CommandError::from_display(failure ? failure->message : nullptr);
}

}  // namespace git
}  // namespace vorn
