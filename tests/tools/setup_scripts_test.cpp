// The set-up scripts: the choice of the Node.js that builds the interface
// (scripts/node-choice), with fake node programs first on PATH and a cache folder of the
// test's own, and what scripts/setup says to a user who cannot install packages.

#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace {

using namespace vorn::test;

fs::path fake_node(const fs::path& bin, const std::string& version) {
  fs::create_directories(bin);
  return write_script(bin / "node", "[ \"$1\" = --version ] && echo " + version + "\n");
}

struct Choice {
  RunResult result;
  fs::path pinned_folder;
};

// Runs the choice with `first` at the front of PATH and `cache` as the cache folder;
// with `pinned`, a pinned Node.js of that version stands installed in the cache first.
Choice choose(const TempDir& dir, const std::string& on_path, const std::string& pinned = {}) {
  const fs::path script = source_dir() / "scripts/node-choice";
  const std::map<std::string, std::string> env{{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
                                               {"XDG_CACHE_HOME", (dir / "cache").string()}};
  fake_node(dir / "bin", on_path);
  std::istringstream described(run({"bash", script.string(), "--pinned"}, {}, env).out);
  std::string version, npm_version;
  fs::path folder;
  described >> version >> npm_version >> folder;
  if (!pinned.empty()) {
    fake_node(folder / "bin", pinned);
    write_script(folder / "bin/npm", "exit 0\n");
  }
  return {run({"bash", script.string()}, {}, env), folder};
}

TEST(NodeChoice, TheNodeOnPathWhenNewEnoughOtherwiseThePinnedOne) {
  struct Case {
    const char* on_path;
    const char* pinned;  // installed in the cache folder, or empty
    bool chosen;
    bool pinned_chosen;
  };
  const Case cases[] = {
      {"v18.20.4", "", false, false},        // Debian 12's own
      {"v20.18.3", "", false, false},        // one short of what the packages need
      {"v20.19.0", "", true, false},
      {"v22.1.0", "", true, false},
      {"v18.20.4", "v22.24.0", true, true},  // the set-up installed the pinned one
      {"v20.19.0", "v22.24.0", true, false}, // the machine's own comes first when it will do
      {"not a version", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.on_path) + " with pinned '" + c.pinned + "'");
    TempDir dir;
    const Choice choice = choose(dir, c.on_path, c.pinned);
    EXPECT_EQ(choice.result.status, c.chosen ? 0 : 1) << choice.result.err;
    if (!c.chosen) {
      EXPECT_EQ(choice.result.out, "");
      EXPECT_NE(choice.result.err.find("needs Node.js 20.19.0 or newer"), std::string::npos) << choice.result.err;
      EXPECT_NE(choice.result.err.find(c.on_path), std::string::npos) << choice.result.err;
      EXPECT_NE(choice.result.err.find("scripts/setup installs it"), std::string::npos) << choice.result.err;
    } else {
      EXPECT_EQ(choice.result.out, c.pinned_chosen ? (choice.pinned_folder / "bin").string() + "\n" : "\n");
    }
    EXPECT_EQ(choice.pinned_folder.parent_path(), dir / "cache");
  }
}

// A user who is not root, on a machine without sudo, learns what to run as root instead
// of meeting a missing command. The machine's package state and user are faked: the
// packages all read as missing, and `id -u` answers an ordinary user's number.
TEST(Setup, WithoutRootOrSudoItNamesThePackagesToInstallAsRoot) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"dirname", "grep"}) {
    RunResult found = run({"sh", "-c", std::string("command -v ") + tool});
    ASSERT_EQ(found.status, 0) << tool;
    fs::create_symlink(found.out.substr(0, found.out.find('\n')), bin / tool);
  }
  write_script(bin / "id", "[ \"$1\" = -u ] && echo 1000\n");
  write_script(bin / "dpkg-query", "exit 1\n");
  RunResult bash = run({"sh", "-c", "command -v bash"});
  const std::string bash_path = bash.out.substr(0, bash.out.find('\n'));
  RunResult setup = run({bash_path, (source_dir() / "scripts/setup").string()}, {}, {{"PATH", bin.string()}});
  EXPECT_EQ(setup.status, 1) << setup.out << setup.err;
  EXPECT_NE(setup.err.find("needs root (there is no sudo here). As root, run:"), std::string::npos) << setup.err;
  EXPECT_NE(setup.err.find("apt-get update && apt-get install -y --no-install-recommends build-essential cmake"),
            std::string::npos)
      << setup.err;
  EXPECT_NE(setup.err.find(" nodejs npm"), std::string::npos) << setup.err;  // no node on this PATH
  EXPECT_EQ(setup.err.find("command not found"), std::string::npos) << setup.err;
}

}  // namespace
