/*
 * Answers from one configuration snapshot: the extension key settles it at once, otherwise the
 * remotes' promisor entries are walked.
 */
#include "git/store/partial_clone.hpp"

#include <git2.h>

#include <string>

#include "git/store/config_walk.hpp"
#include "git/store/handles.hpp"

namespace vorn::git::squash {

bool is_partial_clone(git_repository* repo) {
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return false;
  git_config_entry* extension = nullptr;
  if (git_config_get_entry(&extension, config.get(), "extensions.partialclone") == 0 && extension) {
    git_config_entry_free(extension);
    return true;
  }
  // remote.<name>.promisor, the name not empty.
  bool promisor = false;
  (void)config::each_entry(config.get(), [&](const config::Entry& entry) {
    // One true entry decides and later ones are skipped, so a false on another remote cannot undo
    // it.
    if (promisor || !entry.name.subsection || entry.name.subsection->empty() || !entry.name.is("remote", "promisor"))
      return;
    // A key without a value has no text to parse, so "true" is parsed in its place.
    const std::string value(entry.value.value_or("true"));
    int set = 0;
    promisor = git_config_parse_bool(&set, value.c_str()) == 0 && set;
  });
  return promisor;
}

}  // namespace vorn::git::squash
