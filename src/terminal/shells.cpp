/*
 * Chooses the program for a shell terminal and builds the list of shells on offer. Both pick_shell
 * and list_shells rely on login_shell, the one as a fallback and the other as a last entry, and
 * both derive names with program_title. No state is kept between calls; the environment comes in
 * as a snapshot.
 */
#include "terminal/shells.hpp"

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "base/text.hpp"
#include "platform/login_shell.hpp"
#include "terminal/child.hpp"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;

// Changes A to Z alone, whatever the locale, so the bytes of non-ASCII UTF-8 text pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

// "python3.11" gives "python3", while ".hidden" stays whole because its last dot is at position 0.
std::string program_title(const fs::path& program) {
  std::string name = text::utf8_lossy(program.filename().string());
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The match is on the whole title: "Bash" gets the login arguments, but a program named "bash-5.2"
// has the title "bash-5" and gets none.
std::vector<std::string> shell_args(std::string_view title) {
  std::string lower = ascii_lower(title);
  if (lower == "bash") return {"--login", "-i"};
  if (lower == "pwsh" || lower == "powershell") return {"-NoLogo"};
  return {};
}

std::optional<std::string> login_shell(const EnvList& snapshot) {
  std::optional<std::string_view> shell;
  for (const auto& [name, value] : snapshot)
    if (name == "SHELL") {
      shell = value;
      break;
    }
  for (const auto& candidate : platform::login_shell_candidates(shell))
    if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<ShellProgram> pick_shell(const std::optional<std::string>& chosen, const EnvList& snapshot) {
  std::optional<std::string> program;
  if (chosen && fs::path(*chosen).is_absolute() && is_executable_file(*chosen) && fs::path(*chosen).has_filename())
    program = *chosen;
  else
    program = login_shell(snapshot);
  if (!program) return std::nullopt;
  // Title and arguments are worked out before the moves below empty `program` and `title`.
  std::string title = program_title(*program);
  auto args = shell_args(title);
  return ShellProgram{std::move(*program), std::move(title), std::move(args)};
}

void to_json(nlohmann::ordered_json& j, const ShellInfo& s) {
  j = nlohmann::ordered_json{{"path", s.path}, {"name", s.name}};
}

std::vector<ShellInfo> list_shells(const fs::path& shells_file, const EnvList& snapshot) {
  std::vector<std::string> candidates;
  // The list of login shells is small; a file that is none (a FIFO, a device) lists none.
  constexpr std::size_t shells_file_cap = 1 << 20;
  if (auto listed = io::read_regular_file(shells_file.c_str(), shells_file_cap)) {
    std::istringstream in(*listed);
    for (std::string line; std::getline(in, line);) {
      std::string_view entry = text::trim(line);
      if (entry.empty() || entry.front() == '#') continue;
      candidates.emplace_back(entry);
    }
  }
  // Added last, so when the file already lists the login shell the duplicate check keeps the
  // file's entry and position.
  if (auto login = login_shell(snapshot)) candidates.push_back(*login);
  std::vector<ShellInfo> out;
  std::set<fs::path> seen;
  for (const auto& path : candidates) {
    if (!path.starts_with('/') || !is_executable_file(path)) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    // Where /bin links to /usr/bin, /bin/bash and /usr/bin/bash resolve to one canonical path, and
    // the first listed is kept under its own spelling. A path that cannot be resolved is skipped.
    if (ec || !seen.insert(canonical).second) continue;
    out.push_back({text::utf8_lossy(path), program_title(path)});
  }
  return out;
}

}  // namespace vorn::terminal
