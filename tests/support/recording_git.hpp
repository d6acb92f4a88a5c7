#pragma once
// A git that appends its arguments, one call a line, to a file and runs the real git,
// for tests that check the words git received. Put first on PATH through env() for a
// harness, or through on_path() for the test process itself.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::test {

// Appends its arguments, one call a line, to "calls" and runs the real git; `before`
// runs first in the wrapper's shell (for a fault injected into one kind of call).
// `git` is the git it runs, the one PATH finds when empty.
class RecordingGit {
 public:
  explicit RecordingGit(const std::string& before = {}, const std::string& git = {}) {
    write_script(dir_ / "git", "echo \"$*\" >> '" + calls_file().string() + "'\n" + before + "exec '" +
                                   (git.empty() ? real_git() : git) + "' \"$@\"\n");
  }
  std::string search_path() const { return dir_.path().string() + ":" + std::getenv("PATH"); }
  std::map<std::string, std::string> env() const { return {{"PATH", search_path()}}; }
  // PATH with the wrapper first, for the scope of the answer.
  std::unique_ptr<ScopedEnv> on_path() const { return std::make_unique<ScopedEnv>("PATH", search_path()); }
  fs::path calls_file() const { return dir_ / "calls"; }
  std::string calls() const { return fs::exists(calls_file()) ? read_file(calls_file()) : std::string(); }
  // The calls that did work in a repository: the harness asks git's version at start.
  std::string repo_calls() const {
    std::string out;
    std::string all = calls();
    for (std::size_t at = 0; at < all.size();) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      if (all.compare(at, nl - at, "--version") != 0) out += all.substr(at, nl - at) + "\n";
      at = nl + 1;
    }
    return out;
  }
  bool ran(const std::string& words) const { return ("\n" + calls()).find("\n" + words + "\n") != std::string::npos; }
  // Whether any call holds the words.
  bool mentioned(const std::string& words) const { return calls().find(words) != std::string::npos; }
  void clear() const { fs::remove(calls_file()); }

 private:
  TempDir dir_;
};

}  // namespace vorn::test
