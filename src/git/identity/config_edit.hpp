#pragma once
// Editing a git configuration file the way git itself does: every change goes to a
// copy named like git's own lock file, which keeps git and this program from writing
// the file at the same time; the copy replaces the file only once it was checked.
// The global configuration and a repository's shared configuration both use it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/replace_file.hpp"

namespace vorn::git::identity {

// The path reached by following the last component's symbolic links (a relative
// target against the link's folder). At most 39 links; the 40th is the io error
// "too many symbolic links".
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// A value as written after "path = ": unchanged, or between double quotes (with '"'
// and '\' escaped) when it is empty, starts or ends with white space, or holds one
// of '"', '#', ';', '\'.
std::string quote_value(std::string_view value);

// '"' and '\' preceded by a backslash; no quotes added.
std::string escape_quoted(std::string_view value);

}  // namespace vorn::git::identity

namespace vorn::git::global_rules {

// One open edit: the lock file holds the copy being changed. The edit's end deletes
// the copy unless it was put in place.
struct GlobalConfigEdit {
  std::filesystem::path config;  // the real file, links followed
  std::filesystem::path lock;    // config with ".lock" appended
  // The real file's permission bits before the edit; none when it did not exist.
  std::optional<mode_t> attributes;
  // The lock file as the replacement of the real file.
  io::Replacement replacement;

  // Puts the copy in place with the real file's mode (git's default for a new file).
  // A failure deletes the copy and leaves the real file as it was.
  Status finish();
  // Deletes the copy; never fails.
  void abandon();
};

// Follows the path's links, creates the lock file exclusively (mode 0600: the file
// may hold secrets) and copies the real file into it (a missing file gives an empty
// copy); a real file that is no regular file (a link followed) is not edited. An
// existing lock file is `busy` and is left alone.
Result<GlobalConfigEdit> open_edit(const std::filesystem::path& path, const CommandError& busy);
// The global configuration's form: an existing lock file is globalConfigLocked.
Result<GlobalConfigEdit> open_edit(const std::filesystem::path& path);

// Replaces the copy's whole text.
Status write_copy(const GlobalConfigEdit& edit, std::string_view text);
// The copy's whole text.
Result<std::string> read_copy(const GlobalConfigEdit& edit);

}  // namespace vorn::git::global_rules
