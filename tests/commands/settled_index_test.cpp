// Every command that has git rewrite the work tree leaves an index git can trust,
// through vorn-harness on real repositories. Each case rewrites one 16 MiB file, as
// many bytes as make the refresh worth its wait: written in the same second as the
// index, it would be hashed again by every status after the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/racy_index.hpp"

namespace vorn::test {
namespace settled_index_harness {

using nlohmann::json;

std::string big(char fill) { return std::string(std::size_t(16) << 20, fill); }

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// main and "wide" differ in big.bin; "clash" changes it too and f.txt against main.
struct Wide {
  GitRepo repo;
  std::string base, wide, clash;
  Wide() {
    base = repo.commit("base", {{"big.bin", big('a')}, {"f.txt", "base\n"}});
    repo.branch("wide");
    repo.branch("clash");
    repo.checkout("wide");
    wide = repo.commit("wide", {{"big.bin", big('b')}});
    repo.checkout("clash");
    clash = repo.commit("clash", {{"big.bin", big('b')}, {"f.txt", "clash\n"}});
    repo.checkout("main");
  }
  json on(const json& req) const { return {{"path", repo.path().string()}, {"req", req}}; }
  std::string stash(char fill) {
    write_file(repo.path() / "big.bin", big(fill));
    repo.git({"stash", "push", "-q"});
    return trimmed(repo.git({"rev-parse", "refs/stash"}));
  }
};

struct Case {
  std::string name;
  std::string command;
  // Prepares the repository and answers the command's arguments.
  std::function<json(Wide&)> prepare;
  char afterwards;  // what big.bin holds after the command
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const Case cases[] = {
    {"checkout", "checkout",
     [](Wide& w) { return w.on({{"target", {{"kind", "local"}, {"name", "wide"}}}, {"stash", false}}); }, 'b'},
    {"create_and_checkout", "create_branch",
     [](Wide& w) { return w.on({{"name", "fresh"}, {"at", w.wide}, {"checkout", true}, {"stash", false}}); }, 'b'},
    {"merge", "merge", [](Wide& w) { return w.on({{"source", "refs/heads/wide"}, {"stash", false}}); }, 'b'},
    {"fast_forward", "fast_forward",
     [](Wide& w) { return w.on({{"branch", "main"}, {"to", "refs/heads/wide"}, {"stash", false}}); }, 'b'},
    {"reset_hard", "reset",
     [](Wide& w) {
       w.repo.checkout("wide");
       return w.on({{"to", w.base}, {"mode", "hard"}});
     },
     'a'},
    {"cherry_pick", "cherry_pick", [](Wide& w) { return w.on({{"sha", w.wide}, {"stash", false}}); }, 'b'},
    {"rebase", "rebase",
     [](Wide& w) {
       w.repo.commit("small", {{"g.txt", "g\n"}});
       return w.on({{"onto", "refs/heads/wide"}, {"stash", false}, {"branch", nullptr}});
     },
     'b'},
    {"stash_pop", "stash_apply", [](Wide& w) { return w.on({{"sha", w.stash('c')}, {"pop", true}}); }, 'c'},
    {"stash_apply", "stash_apply", [](Wide& w) { return w.on({{"sha", w.stash('c')}, {"pop", false}}); }, 'c'},
    {"stash_save", "stash_save",
     [](Wide& w) {
       write_file(w.repo.path() / "big.bin", big('c'));
       return w.on({{"message", "kept"}});
     },
     'a'},
    {"abort_merge", "abort_op",
     [](Wide& w) {
       w.repo.commit("main side", {{"f.txt", "main\n"}});
       EXPECT_NE(w.repo.try_git({"merge", "clash"}).status, 0);
       return w.on({{"popStash", nullptr}});
     },
     'a'},
    {"pull", "pull",
     [](Wide& w) {
       w.repo.add_bare_remote();
       w.repo.git({"push", "-q", "origin", "wide:main"});
       w.repo.git({"fetch", "-q", "origin"});
       w.repo.git({"branch", "-q", "--set-upstream-to=origin/main", "main"});
       return w.on({{"mode", "fastForward"}, {"stash", false}, {"allowRewritten", false}});
     },
     'b'},
};

class SettledIndex : public ::testing::TestWithParam<Case> {};

TEST_P(SettledIndex, TheRewrittenFileIsTrustedAfterTheCommand) {
  IsolatedHome home;
  const Case& c = GetParam();
  Wide w;
  const json args = c.prepare(w);
  HarnessProcess h;
  h.ok(h.call(c.command, args));
  const std::string now = read_file(w.repo.path() / "big.bin");
  ASSERT_TRUE(now == big(c.afterwards)) << now.size() << " bytes starting " << now.substr(0, 8);
  // Smaller files the command wrote in its last second may stay racy: hashing them
  // costs a status less than the wait would cost the command.
  const auto racy = racy_paths(w.repo.path());
  EXPECT_EQ(std::count(racy.begin(), racy.end(), "big.bin"), 0) << ::testing::PrintToString(racy);
}

INSTANTIATE_TEST_SUITE_P(Commands, SettledIndex, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace settled_index_harness
}  // namespace vorn::test
