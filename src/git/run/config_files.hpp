#pragma once
// The configuration files git and the Git library will read, looked at before either
// opens them: both open a file without asking what it is, so a FIFO put where a file
// belongs (a repository's "config", "~/.gitconfig", a file an include names) would
// hold the reader, and the thread that waits for it, for ever.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::git::config_files {

// The user's files as git or the library may read them: "/etc/gitconfig" and
// GIT_CONFIG_SYSTEM's file, "$XDG_CONFIG_HOME/git/config" (else
// "~/.config/git/config"), "~/.gitconfig" and GIT_CONFIG_GLOBAL's file (the library
// reads the home folder's files whatever git's variables say). `global` stands for
// GIT_CONFIG_GLOBAL where a run sets its own.
std::vector<std::filesystem::path> user_files(const std::optional<std::string>& global = std::nullopt);

// The first of the files, or of the files they include (include.path and every
// includeIf.*.path, whatever its condition, as deep as git follows them), that is
// there but is no regular file: its path and "not a regular file". Nothing when every
// file there may be read. A file that cannot be looked at is left to its reader.
std::optional<std::string> refusal(const std::vector<std::filesystem::path>& files);

// The include paths a configuration file's text names, in its order, as written
// (quotes and escapes undone): the values of "path" in [include] and [includeIf ...]
// sections.
std::vector<std::string> include_paths(std::string_view text);

}  // namespace vorn::git::config_files
