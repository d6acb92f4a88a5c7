// The entry of every test executable. Each test process starts with a HOME, XDG
// folders and a runtime folder of its own, empty until a test writes into them, and
// without the machine's git configuration: what the account that runs the suite has
// set (an identity, commit.gpgsign, core.hooksPath, init.defaultBranch, a system
// gitconfig, git's variables in its shell) changes no result. A test that needs an
// identity or other settings writes them into its own HOME (IsolatedHome).

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

class OwnHome {
 public:
  OwnHome() {
    std::string pattern = (fs::temp_directory_path() / "vorn-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot make the test's home folder in %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::exit(2);
    }
    root_ = pattern;
    const fs::path home = root_ / "home";
    const fs::path run = root_ / "run";
    fs::create_directory(home);
    fs::create_directory(run);
    ::chmod(run.c_str(), 0700);
    // Every git variable of the shell that started the suite goes: GIT_DIR or
    // GIT_INDEX_FILE would point the tests' git at another repository, GIT_AUTHOR_NAME
    // or GIT_CONFIG_GLOBAL would stand in for what HOME no longer gives.
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("GIT_")) inherited.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : inherited) ::unsetenv(name.c_str());
    ::unsetenv("EMAIL");  // git's last source of an identity
    set("HOME", home);
    set("XDG_CONFIG_HOME", home / ".config");
    set("XDG_DATA_HOME", home / ".local/share");
    set("XDG_CACHE_HOME", home / ".cache");
    set("XDG_STATE_HOME", home / ".local/state");
    set("XDG_RUNTIME_DIR", run);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  ~OwnHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

 private:
  static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }
  fs::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  OwnHome home;
  return RUN_ALL_TESTS();
}
