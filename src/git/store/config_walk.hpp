#pragma once
// One plain walk over every entry of a configuration, the names matched here rather
// than by the Git library's patterns. Debian 12's libgit2 (1.5) keeps the match buffer
// of every entry its pattern does not match (PCRE2, about 20 KiB each), so each lookup
// by pattern (git_config_iterator_glob_new, git_config_foreach_match, a multivar
// lookup with a pattern, git_remote_list, git_remote_lookup's insteadOf rewrite) leaks
// once per entry of the user's files. No reader of the program asks the library by
// pattern; they all walk here.

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"

struct git_config;

namespace vorn::git::config {

// An entry's name in its parts as the library writes it: "section.key" or
// "section.subsection.key", the section and the key in lower case, the subsection as
// written (it may hold dots, and may be empty: [remote ""]).
struct EntryName {
  std::string_view section;
  std::optional<std::string_view> subsection;
  std::string_view key;

  // git compares section and key names without regard to ASCII case.
  bool section_is(std::string_view name) const;
  bool key_is(std::string_view name) const;
  bool is(std::string_view section_name, std::string_view key_name) const {
    return section_is(section_name) && key_is(key_name);
  }
};

// The parts of a full name; none for a name without a dot.
std::optional<EntryName> split_name(std::string_view name);

struct Entry {
  EntryName name;
  // The raw bytes; none for a key written without "=" (which git reads as true).
  std::optional<std::string_view> value;
  // 0 for an entry of the file itself, else how many includes deep it was found.
  unsigned include_depth = 0;
};

// Calls `visit` for every entry in the library's order: the files from the lowest
// level (system) to the highest (local, worktree), each in its line order with its
// included files in place. Every name and value lasts only for its call. A
// configuration whose walk cannot start or breaks off is `repoRead`.
Status each_entry(git_config* config, const std::function<void(const Entry&)>& visit);

}  // namespace vorn::git::config
