#pragma once
// The Copilot command-line tool's side of a run: its throw-away working folders, the
// environment it gets, its arguments, the JSON taken from its words and the failures
// its error output names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vorn::ai::copilot {

// Removes the tool's working folders ("vorn-copilot-*") in the temporary folder that
// were last written more than an hour ago. Every failure is passed over silently.
void sweep_stale_sandboxes();
void sweep_stale_sandboxes_in(const std::filesystem::path& temp_folder);

// One attempt's folder in the private temporary folder, with "home" and "cwd".
class Sandbox {
 public:
  Sandbox(Sandbox&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  Sandbox& operator=(Sandbox&&) = delete;
  ~Sandbox() { drop(); }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path cwd() const { return root_ / "cwd"; }
  // Removes the folder tree; later calls do nothing.
  void drop();

 private:
  friend Result<Sandbox> make_sandbox_in(const std::filesystem::path& parent);
  explicit Sandbox(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};
// "vorn-copilot-<pid>-<counter>-<nanoseconds>" with its two folders, each made by a
// mkdir that fails when it exists; `io` with the system's text.
Result<Sandbox> make_sandbox();
Result<Sandbox> make_sandbox_in(const std::filesystem::path& parent);

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// Whether an inherited variable is kept from the tool: COPILOT_*, GH_*, GITHUB_TOKEN
// and the XDG data, state and config homes, by their upper-cased names.
bool env_name_to_drop(std::string_view name);
struct ChildEnv {
  std::vector<std::string> remove;
  EnvPairs set;
};
// The names of the snapshot to remove and the variables to set; PATH is the tool's
// own folder and then the system's, so that a script's interpreter is found.
ChildEnv child_env(const std::filesystem::path& home, std::string_view token, const EnvPairs& snapshot,
                   const std::filesystem::path& tool_folder);
// Ten words; the prompt comes on standard input.
std::vector<std::string> args(std::string_view model);
// The text of the first "```json" block, trimmed; none without one.
std::optional<std::string> extract_json(std::string_view reply);
// The failure of a non-zero exit, with provider copilot.
CommandError classify_failure(int code, std::string_view err);


}  // namespace vorn::ai::copilot
