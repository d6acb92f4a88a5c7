#pragma once
// The git 2.47 that scripts/git-2.47 builds, for the tests of features that Debian 12's
// git is too old for. CTest passes its folder in VORN_TEST_GIT_247; a test that needs
// it fails when it is not there, so a machine without it cannot pass by skipping.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorn::test {

// The git 2.47 executable; throws, failing the test, when it is missing.
inline std::string newer_git() {
  const char* folder = std::getenv("VORN_TEST_GIT_247");
  if (folder == nullptr || *folder == '\0')
    throw std::runtime_error("VORN_TEST_GIT_247 is not set: run the tests through ctest");
  const std::filesystem::path git = std::filesystem::path(folder) / "bin" / "git";
  if (!std::filesystem::is_regular_file(git))
    throw std::runtime_error(git.string() + " is missing: build it with scripts/git-2.47");
  return git.string();
}

}  // namespace vorn::test
