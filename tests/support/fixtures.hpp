#pragma once
// Test helpers: private temporary folders, an isolated HOME and XDG folders, and
// real git repositories made by running git.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

namespace fs = std::filesystem;

// A fresh private folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME, the XDG folders and git's global and system configuration at a
// private folder, so no test reads or writes the user's own files.
class IsolatedHome {
 public:
  IsolatedHome();
  const fs::path& home() const { return home_; }
  fs::path config() const;  // the application's configuration folder
  fs::path log() const;     // the application's log folder

 private:
  TempDir dir_;
  fs::path home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program (looked up on PATH) with arguments, in a folder, with extra environment.
RunResult run(const std::vector<std::string>& argv, const fs::path& cwd = {},
              const std::map<std::string, std::string>& env = {}, const std::string& input = {});

// Runs git and fails the current test when it exits non-zero; returns standard output.
std::string git(const fs::path& repo, const std::vector<std::string>& args);

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// The names as git's "-z" listings give them, each followed by a NUL.
std::string nul_list(std::initializer_list<std::string> names);

// A real repository in a private folder, with a fixed identity and dates.
class GitRepo {
 public:
  // A new repository (work tree) whose first branch is "main".
  GitRepo();
  // A new bare repository.
  static GitRepo bare();
  const fs::path& path() const { return path_; }

  std::string git(const std::vector<std::string>& args) const;
  // The same run whatever its exit, for commands expected to stop (a conflicted merge).
  RunResult try_git(const std::vector<std::string>& args) const;
  // Writes files, stages everything and commits; returns the new commit id.
  std::string commit(const std::string& message, const std::map<std::string, std::string>& files = {});
  void branch(const std::string& name, const std::string& start = "HEAD");
  void checkout(const std::string& name);
  void tag(const std::string& name, const std::string& message = {});  // annotated when message is given
  std::string head() const;
  // A bare clone of this repository in a new private folder, added as remote "origin".
  GitRepo& add_bare_remote(const std::string& name = "origin");
  const GitRepo* remote() const { return remote_.get(); }

 private:
  explicit GitRepo(bool bare);
  std::shared_ptr<TempDir> dir_;
  fs::path path_;
  std::shared_ptr<GitRepo> remote_;
  int counter_ = 0;
};

// The build folder and the source tree. They are compiled into one small file only, so
// the compile lines of every other test file stay the same in every clone and the
// compiler cache serves them.
fs::path build_dir();
fs::path source_dir();

// The built `vorn` executable.
fs::path vorn_executable();

}  // namespace vorn::test
