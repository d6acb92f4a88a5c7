#pragma once
// The `vorn` command: a symbolic link in the user's executables folder
// (~/.local/bin/vorn, on PATH at login once the folder exists) to the program's
// stable path, and the user's refusal of it, kept as "CliPathDeclined" in the user
// registry. The settings page reports and changes it through the commands below;
// `vorn --cli-path add|remove` (an installer's hook) through add_cli_path and
// remove_cli_path. Nothing is cached: every call looks again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace vorn::cli::launcher {

enum class CliState : std::uint8_t { unsupported, notInstalled, installed, stale, blocked };
std::string_view state_name(CliState state);

struct CliStatus {
  CliState state = CliState::unsupported;
  // Where the command is or would be installed; none only with "unsupported".
  std::optional<std::string> location;
  bool operator==(const CliStatus&) const = default;
};
// {"state":…,"location":…}, in that order.
void to_json(nlohmann::ordered_json& out, const CliStatus& status);

inline constexpr std::string_view declined_key = "CliPathDeclined";

// The link and what it points at, for the program at its stable path. None when
// there is no place for it: the program's path or HOME is not UTF-8 text, or HOME
// is unset, empty or not absolute.
struct Place {
  std::filesystem::path link;
  std::filesystem::path program;
};
std::optional<Place> place_for(const std::filesystem::path& program);

// Never fails; a link that cannot be looked at counts as not installed.
CliStatus status(const std::filesystem::path& program);
// Makes the link, or replaces a stale one; never replaces what Vorn did not make.
Status add_to_user_path(const std::filesystem::path& program);
// Removes a link at the command's place (installed or stale); anything else stays.
Status remove_from_user_path(const std::filesystem::path& program);
// Sets the refusal to 1, or removes it.
std::error_code set_cli_path_declined(bool declined);
// Whether the stored refusal is a JSON integer other than 0.
bool cli_path_declined();
// Logs "cli path edit failed" with the failure's kind and answers cliFailed.
CommandError edit_failed(std::error_code ec);

// The launcher mode's two steps: add unless declined; clear the refusal, then remove.
Status add_cli_path(const std::filesystem::path& program);
Status remove_cli_path(const std::filesystem::path& program);

// The four commands' bodies, for this process's program.
Result<CliStatus> cli_status();
Result<CliStatus> install_cli();
Result<CliStatus> uninstall_cli();

// `vorn --cli-path add|remove`: the exit status, or none when the program's own
// path is unknown and the application is to start instead.
std::optional<int> run_launcher_mode(bool add);

}  // namespace vorn::cli::launcher
