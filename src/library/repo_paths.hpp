#pragma once
// The path under which the library keeps a repository, and paths as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::library {

// Whether a linked worktree is kept under this main working tree: it still has its
// ".git" (links followed).
bool keeps_worktrees(const std::filesystem::path& main);
// For a linked worktree whose main working tree still has its ".git": that main
// working tree (canonical). Nothing for a main repository, a bare main repository
// or a missing main working tree.
std::optional<std::filesystem::path> main_repo_of(const std::filesystem::path& path);
// The library's path for a repository: main_repo_of() as text, else the path unchanged.
std::string entry_path_for(std::string_view path);

// The path as text: UTF-8, invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vorn::library
