#pragma once
// What an AI tool's terminal child sees besides the shell's: the variables it must not
// inherit and the session name that lets a tool resume a repository's session.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::terminal {

// False for GH_TOKEN, GITHUB_TOKEN and COPILOT_GITHUB_TOKEN (any letter case): the
// Copilot tool runs as the repository's account only.
bool keep_env_name(std::string_view name);

// "vorn:" and the low 48 bits of the 64-bit FNV-1a hash of the canonical path's UTF-8
// text, as 12 lower-case hexadecimal digits: the same repository, the same name.
std::string ai_session_name(const std::filesystem::path& canonical_repo);

}  // namespace vorn::terminal
