#pragma once
// Long histories for the squash tests, written by fast-import so that hundreds of
// commits cost one git run.

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::test {

// The text without its line ends at the end.
inline std::string line_of(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// `count` more commits on the checked-out branch, each changing long.txt, a second
// after the one before and after the fixture's dates (git's walks trust them).
inline void long_history(GitRepo& repo, int count) {
  const std::string branch = line_of(repo.git({"symbolic-ref", "HEAD"}));
  std::string stream;
  for (int i = 0; i < count; ++i) {
    const std::string body = std::to_string(i);
    stream += "commit " + branch + "\ncommitter C <c@example.com> " + std::to_string(1800000000 + i) +
              " +0000\ndata 2\nc\n" + (i == 0 ? "from " + repo.head() + "\n" : std::string()) +
              "M 100644 inline long.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  const auto r = run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  ASSERT_EQ(r.status, 0) << r.err;
  repo.git({"reset", "-q", "--hard"});
}

}  // namespace vorn::test
