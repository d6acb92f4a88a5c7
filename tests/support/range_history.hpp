#pragma once
// A history for reading branch ranges: main one commit ahead of the root that
// "topic" and "x" grew from, "x" and "y" each merging the other's first commit (two
// merge bases), and "lonely" with a history of its own. HEAD is left on main.

#include <string>

#include "support/fixtures.hpp"

namespace vorn::test {

struct RangeHistory {
  std::string root, ahead, tip, x1;

  explicit RangeHistory(GitRepo& repo) {
    root = repo.commit("root", {{"a.txt", "a\n"}});
    repo.branch("topic");
    repo.branch("x");
    ahead = repo.commit("main ahead", {{"m.txt", "m\n"}});
    repo.checkout("topic");
    tip = repo.commit("topic", {{"t.txt", "t\n"}});
    repo.checkout("x");
    x1 = repo.commit("x1", {{"x.txt", "1\n"}});
    repo.branch("y", "main");
    repo.git({"merge", "-q", "--no-ff", "-m", "x takes main", ahead});
    repo.checkout("y");
    repo.git({"merge", "-q", "--no-ff", "-m", "y takes x1", x1});
    repo.git({"checkout", "-q", "--orphan", "lonely"});
    repo.git({"rm", "-rq", "--cached", "."});
    repo.commit("apart", {{"z.txt", "z\n"}});
    repo.checkout("main");
  }
};

}  // namespace vorn::test
