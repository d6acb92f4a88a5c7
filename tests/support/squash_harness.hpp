#pragma once
// The fixture of the squash commands' harness tests: a repository with one commit, and
// vorn-harness started on first use with git 2.47 behind a recording wrapper.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/newer_git.hpp"
#include "support/recording_git.hpp"
#include "support/squash_history.hpp"

namespace vorn::test {

class SquashRepoHarness : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  std::string base = repo.commit("base", {{"f.txt", "1\n"}});
  RecordingGit recorder{{}, newer_git()};
  std::optional<HarnessProcess> harness;
  HarnessProcess& h() {
    if (!harness) harness.emplace(recorder.env());
    return *harness;
  }
  std::string rev(const std::string& name) const { return line_of(repo.git({"rev-parse", name})); }
  std::vector<std::string> parents(const std::string& commit) const {
    const std::string listed = line_of(repo.git({"rev-list", "--parents", "-n", "1", commit}));
    std::vector<std::string> out;
    for (std::size_t at = 41; at < listed.size(); at += 41) out.push_back(listed.substr(at, 40));
    return out;
  }
};

}  // namespace vorn::test
