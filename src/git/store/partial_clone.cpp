#include "git/store/partial_clone.hpp"

#include <git2.h>

#include "git/store/handles.hpp"

namespace vorn::git::squash {

namespace {

struct IteratorFree {
  void operator()(git_config_iterator* it) const noexcept { git_config_iterator_free(it); }
};

}  // namespace

bool is_partial_clone(git_repository* repo) {
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return false;
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, config.get(), "extensions.partialclone") == 0 && entry) {
    git_config_entry_free(entry);
    return true;
  }
  git_config_iterator* raw = nullptr;
  if (git_config_iterator_glob_new(&raw, config.get(), "^remote\\..+\\.promisor$") != 0) return false;
  std::unique_ptr<git_config_iterator, IteratorFree> it(raw);
  git_config_entry* item = nullptr;
  while (git_config_next(&item, it.get()) == 0) {
    if (!item->value) return true;
    int value = 0;
    if (git_config_parse_bool(&value, item->value) == 0 && value) return true;
  }
  return false;
}

}  // namespace vorn::git::squash
