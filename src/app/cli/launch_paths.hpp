#pragma once
// Paths given on a command line (this start's, or a second start's handed over)
// wait here until the user interface collects them.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::cli {

// The first argument that does not begin with '-' (an empty one included), joined
// onto the base folder; not normalised, resolved or tested. Nothing when there is
// no such argument or the result is not valid UTF-8.
std::optional<std::string> first_path_arg(const std::vector<std::string>& args, const std::filesystem::path& base);

class LaunchPaths {
 public:
  void push(std::string path);
  // The whole list, oldest first; the list is left empty.
  std::vector<std::string> take();
  // Pushes the path of this process's arguments (after the program path) and working folder, if any.
  void from_args(const std::vector<std::string>& args);

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace vorn::cli
