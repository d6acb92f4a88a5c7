/*
 * Prepares one run of the tool and reads back what it produced. make_sandbox gives the run a
 * folder tree of its own, which the Sandbox removes when it goes out of scope; its home() is what
 * child_env expects as the home path. Afterwards extract_json takes the answer from the reply, or
 * classify_failure turns the exit code and error text into an error kind. Trees left behind by a
 * process that ended early fall to sweep_stale_sandboxes.
 */
#include "ai/copilot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/app_dirs.hpp"
#include "base/text.hpp"

namespace vorn::ai::copilot {

void sweep_stale_sandboxes() { sweep_stale_sandboxes_in(app_dirs::temp()); }

void sweep_stale_sandboxes_in(const std::filesystem::path& temp_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // A listing error ends the loop through ec, while entry_ec belongs to one entry, so a folder
  // that can't be read or removed doesn't stop the others.
  for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->path().filename().string().starts_with("vorn-copilot-")) continue;
    // is_directory follows links, so the link test is needed to keep a link to a folder from being
    // taken for a sandbox.
    if (it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec || now - written <= std::chrono::seconds(3600)) continue;
    fs::remove_all(it->path(), entry_ec);
  }
}

void Sandbox::drop() {
  if (root_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  root_.clear();
}

Result<Sandbox> make_sandbox() { return make_sandbox_in(app_dirs::temp()); }

Result<Sandbox> make_sandbox_in(const std::filesystem::path& parent) {
  static std::atomic<std::uint64_t> counter{0};
  // The pid separates processes and the counter separates calls within one. The time covers a pid
  // that is used again; the clamp to 0 keeps a minus sign out of the name.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  const std::string name = "vorn-copilot-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                           std::to_string(nanos);
  const std::filesystem::path root = parent / name;
  if (::mkdir(root.c_str(), 0700) != 0) return std::unexpected(CommandError::from_errno(errno));
  Sandbox sandbox(root);  // removes what was made on a failure below
  // mkdir makes one level, so the root has to exist first. On failure the error is built from
  // errno before the Sandbox's destructor runs its own system calls.
  for (const std::filesystem::path& folder : {sandbox.home(), sandbox.cwd()})
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(CommandError::from_errno(errno));
  return sandbox;
}

bool env_name_to_drop(std::string_view name) {
  const std::string lower = text::lossy_lower(name);
  return lower.starts_with("copilot_") || lower.starts_with("gh_") || lower == "github_token" ||
         lower == "xdg_data_home" || lower == "xdg_state_home" || lower == "xdg_config_home";
}

ChildEnv child_env(const std::filesystem::path& home, std::string_view token, const EnvPairs& snapshot,
                   const std::filesystem::path& tool_folder) {
  ChildEnv env;
  // Names go into the list as the snapshot spells them: "Gh_Token" matches by its lower-case form
  // but is removed as "Gh_Token".
  for (const auto& [name, value] : snapshot)
    if (env_name_to_drop(name)) env.remove.push_back(name);
  env.set = {{"COPILOT_HOME", home.string()},
             {"COPILOT_GITHUB_TOKEN", std::string(token)},
             {"COPILOT_ALLOW_PROCESS_SPAWN", "0"},
             {"PATH", tool_folder.string() + ":/usr/local/bin:/usr/bin:/bin"}};
  return env;
}

std::vector<std::string> args(std::string_view model) {
  return {"--model",         std::string(model),       "--silent",          "--no-color",
          "--no-auto-update", "--no-custom-instructions", "--disable-builtin-mcps", "--available-tools=",
          "--no-ask-user",   "--disallow-temp-dir"};
}

// The rest of the marker's line is skipped and the next fence ends the block:
// "Here:\n```json\n{}\n```" gives "{}". An unclosed block gives none, but an empty one gives an
// empty string.
std::optional<std::string> extract_json(std::string_view reply) {
  constexpr std::string_view marker = "```json";
  const std::size_t open = reply.find(marker);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t line_end = reply.find('\n', open + marker.size());
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = reply.substr(line_end + 1);
  const std::size_t close = rest.find("```");
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(rest.substr(0, close)));
}

CommandError classify_failure(int code, std::string_view err) {
  const std::string lower = text::lossy_lower(err);
  auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  // The first match wins, so a tool that could not be started is aiMissing whatever else its text
  // says. Needles must be lower case because the text was lowered.
  auto kind = [&]() {
    const std::string_view start = text::trim_start(lower);
    if (code == 126 || code == 127 || start.starts_with("env:") || start.starts_with("/usr/bin/env:"))
      return ErrorKind::aiMissing;
    if (has("no authentication information found") || has("could not be validated") ||
        has("classic personal access tokens"))
      return ErrorKind::aiAuth;
    if (has("rate limit") || has("quota")) return ErrorKind::aiLimit;
    if (has("unexpected argument") || has("unknown option")) return ErrorKind::aiOutdated;
    // The model's name stands between the two parts, so they are looked for separately.
    if (has("model \"") && has("is not available")) return ErrorKind::aiModel;
    return ErrorKind::aiFailed;
  }();
  return CommandError::ai(kind, AiProvider::copilot);
}

}  // namespace vorn::ai::copilot
