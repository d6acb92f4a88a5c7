// Files a hostile repository or home folder puts where git keeps its own: a FIFO
// where a configuration file or the index belongs, or an index far too large. Every
// call answers (an error naming the file), and the program goes on answering.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/deep_tree.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

void make_fifo(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

json args_of(const std::string& command, const GitRepo& repo) {
  if (command == "get_diff")
    return {{"path", repo.path().string()},
            {"req", {{"path", "a.txt"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}}}};
  if (command == "commit")
    return {{"path", repo.path().string()},
            {"req", {{"message", "change"}, {"amend", false}, {"skipHooks", false}}},
            {"onHook", "__CHANNEL__:1"}};
  return {{"path", repo.path().string()}};
}

TEST(HostileFiles, EveryCallAnswersAndTheNextOneToo) {
  struct Case {
    const char* name;
    std::function<void(const GitRepo&, const IsolatedHome&)> plant;
    std::string text;  // what the error names
  };
  const std::vector<Case> cases = {
      {"a FIFO as the repository's config",
       [](const GitRepo& r, const IsolatedHome&) { make_fifo(r.path() / ".git" / "config"); }, ".git/config"},
      {"a FIFO as the index", [](const GitRepo& r, const IsolatedHome&) { make_fifo(r.path() / ".git" / "index"); },
       ".git/index"},
      {"a FIFO an include names",
       [](const GitRepo& r, const IsolatedHome&) {
         r.git({"config", "include.path", "included"});
         make_fifo(r.path() / ".git" / "included");
       },
       ".git/included"},
      {"a FIFO a conditional include names, from the home folder",
       [](const GitRepo&, const IsolatedHome& h) {
         const fs::path config = h.home() / ".gitconfig";
         write_file(config, read_file(config) + "[includeIf \"gitdir:/nowhere/\"]\n\tpath = \"~/more\" ; a comment\n");
         make_fifo(h.home() / "more");
       },
       "home/more"},
      {"a FIFO as ~/.gitconfig", [](const GitRepo&, const IsolatedHome& h) { make_fifo(h.home() / ".gitconfig"); },
       ".gitconfig"},
      {"an index of 1.5 GiB",
       [](const GitRepo& r, const IsolatedHome&) {
         fs::resize_file(r.path() / ".git" / "index", std::uintmax_t{3} << 29);
       },
       "index file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome home;
    GitRepo repo;
    repo.commit("first", {{"a.txt", "1\n"}});
    write_file(repo.path() / "a.txt", "2\n");
    c.plant(repo, home);
    HarnessProcess h;
    for (const std::string command : {"get_status", "get_diff", "commit", "get_status"}) {
      SCOPED_TRACE(command);
      // Waits for the answer; the limit only ends a test whose call never answers.
      const json error = h.err(h.call(command, args_of(command, repo)));
      EXPECT_EQ(error["kind"], "repoRead") << error.dump();
      EXPECT_NE(error.dump().find(c.text), std::string::npos) << error.dump();
    }
    // The program's own questions go on answering, git's version among them.
    EXPECT_EQ(h.ok(h.call("app_info"))["homeDir"], home.home().string());
    EXPECT_EQ(h.finish(), 0);
  }
}

// An index whose cache-tree nests 200,000 folders deep: the watcher, which reads the
// index through the Git library, goes without it, and the program goes on answering.
TEST(HostileFiles, ADeepCacheTreeNeverEndsTheProgram) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "1\n"}});
  give_deep_cache_tree(repo, 200'000);
  HarnessProcess h;
  EXPECT_TRUE(h.answer(h.call("watch_repo", {{"path", repo.path().string()}})).contains("ok"));
  write_file(repo.path() / "a.txt", "2\n");
  EXPECT_FALSE(h.answer(h.call("stage_files", {{"path", repo.path().string()}, {"paths", {"a.txt"}}})).is_null());
  EXPECT_FALSE(h.answer(h.call("get_status", {{"path", repo.path().string()}})).is_null());
  EXPECT_FALSE(h.ok(h.call("app_info")).is_null());
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vorn::test
