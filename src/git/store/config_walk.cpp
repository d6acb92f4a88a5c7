/*
 * Walks a configuration entry by entry and splits each full name into section, subsection and key
 * for the visitor. The parts are views into the library's entry, so a visitor must copy what it
 * keeps.
 */
#include "git/store/config_walk.hpp"

#include <git2.h>

#include <algorithm>

#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::config {
namespace {

// Folds ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool EntryName::section_is(std::string_view name) const { return equal_ignoring_case(section, name); }
bool EntryName::key_is(std::string_view name) const { return equal_ignoring_case(key, name); }

std::optional<EntryName> split_name(std::string_view name) {
  // A section name holds no dot and a key none either, so the first and the last dot
  // bound the subsection.
  const std::size_t first = name.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = name.rfind('.');
  EntryName parts{name.substr(0, first), std::nullopt, name.substr(last + 1)};
  // "branch.v1.2.merge" gives the subsection "v1.2". "core.bare" has a single dot and gets none,
  // while "remote..url" gets an empty one, which is not the same as none.
  if (last != first) parts.subsection = name.substr(first + 1, last - first - 1);
  return parts;
}

Status each_entry(git_config* config, const std::function<void(const Entry&)>& visit) {
  init_library();
  ConfigIteratorPtr iterator;
  if (git_config_iterator_new(out(iterator), config) != 0) return std::unexpected(library_failure());
  git_config_entry* entry = nullptr;
  int next = 0;
  while ((next = git_config_next(&entry, iterator.get())) == 0) {
    auto name = split_name(entry->name ? std::string_view(entry->name) : std::string_view());
    if (!name) continue;
    visit(Entry{*name, entry->value ? std::optional<std::string_view>(entry->value) : std::nullopt,
                entry->include_depth});
  }
  // GIT_ITEROVER is the normal end of the walk; any other code means it broke off, after some
  // entries were already visited.
  if (next != GIT_ITEROVER) return std::unexpected(library_failure());
  return {};
}

}  // namespace vorn::git::config
