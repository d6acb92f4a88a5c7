#pragma once
// Opening a terminal: the request the page sends, the choice of the child program by
// kind, and the start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "terminal/registry.hpp"

namespace vorn::terminal {

struct TerminalKind {
  enum class Tag : std::uint8_t { shell, ai };
  Tag kind = Tag::shell;
  bool resume = false;                // ai only
  std::optional<std::string> prompt;  // ai only
};

struct TerminalOpenRequest {
  TerminalKind kind;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

// Strict readers: a missing or mistyped key, or an unknown tag, throws with the reason.
void from_json(const nlohmann::json& j, TerminalKind& k);
void from_json(const nlohmann::json& j, TerminalOpenRequest& r);

void to_json(nlohmann::ordered_json& j, const Opened& o);

// The body of terminal_open. `chosen_shell` is the preference "shell" when it names
// a path (none when it is the default or the settings could not be read); `epoch`
// the registry's epoch when the call arrived.
Result<Opened> open(Terminals& terminals, const std::filesystem::path& path, const TerminalOpenRequest& req,
                    const std::optional<std::string>& chosen_shell, Outlet outlet, std::uint64_t epoch);

}  // namespace vorn::terminal
