// The conflict commands through vorn-harness, on conflicts git itself made.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

json ok(HarnessProcess& h, int id) {
  json answer = h.answer(id);
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : json();
}

json err(HarnessProcess& h, int id) {
  json answer = h.answer(id);
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  return answer.contains("err") ? answer["err"] : json();
}

// Every named file changed on both sides of a merge that stopped on them.
void conflict_on(GitRepo& repo, const std::vector<std::string>& files) {
  std::map<std::string, std::string> base, ours, theirs;
  for (const auto& f : files) {
    base[f] = "line one\nshared\n";
    ours[f] = "line one\nours here\n";
    theirs[f] = "line one\ntheirs here\n";
  }
  repo.commit("base", base);
  repo.branch("topic");
  repo.checkout("topic");
  repo.commit("theirs", theirs);
  repo.checkout("main");
  repo.commit("ours", ours);
  ASSERT_NE(repo.try_git({"merge", "topic"}).status, 0);
}

std::string sha1sum(const fs::path& file) {
  auto run = test::run({"sha1sum", file.string()});
  return run.out.substr(0, 40);
}

TEST(ReadConflictFile, AnswersSegmentsMarksAndTheFingerprint) {
  IsolatedHome home;
  GitRepo repo;
  conflict_on(repo, {"f.txt", "ab:c"});
  const std::string path = repo.path().string();
  HarnessProcess h;

  EXPECT_EQ(h.raw_ok(h.call("read_conflict_file", {{"path", path}, {"file", "f.txt"}})),
            R"({"file":"f.txt","fingerprint":")" + sha1sum(repo.path() / "f.txt") + R"(",)"
            R"("segments":[{"kind":"common","text":"line one\n"},)"
            R"({"kind":"conflict","index":0,"line":2,"ours":"ours here\n","base":null,"theirs":"theirs here\n"}],)"
            R"("marks":[{"ours":[[[0,2]]],"theirs":[[[0,4]]]}]})");
  EXPECT_EQ(ok(h, h.call("read_conflict_file", {{"path", path}, {"file", "ab:c"}}))["file"], "ab:c");
}

TEST(ReadConflictFile, RefusesWhatCannotBeShownAsRegions) {
  IsolatedHome home;
  GitRepo repo;
  conflict_on(repo, {"big.txt", "over.txt", "dir/g.txt", "link.txt", "fifo.txt"});
  const std::string path = repo.path().string();
  const std::string regions = "<<<<<<<\no\n=======\nt\n>>>>>>>\n";

  write_file(repo.path() / "big.txt", regions + std::string(1'048'576 - regions.size(), 'x'));
  write_file(repo.path() / "over.txt", regions + std::string(1'048'577 - regions.size(), 'x'));
  // The folder replaced by a link to a copy of itself; the file by a link to a file.
  fs::rename(repo.path() / "dir", repo.path() / "real-dir");
  fs::create_directory_symlink(repo.path() / "real-dir", repo.path() / "dir");
  write_file(repo.path() / "target.txt", regions);
  fs::remove(repo.path() / "link.txt");
  fs::create_symlink(repo.path() / "target.txt", repo.path() / "link.txt");
  fs::remove(repo.path() / "fifo.txt");
  ASSERT_EQ(::mkfifo((repo.path() / "fifo.txt").c_str(), 0600), 0);
  auto info = test::run({"git", "update-index", "--index-info"}, repo.path(), {},
                        "100644 " + repo.git({"rev-parse", "HEAD:big.txt"}).substr(0, 40) + " 3\tadded.txt\n");
  ASSERT_EQ(info.status, 0) << info.err;
  write_file(repo.path() / "added.txt", regions);

  TempDir plain;
  HarnessProcess h;
  EXPECT_EQ(ok(h, h.call("read_conflict_file", {{"path", path}, {"file", "big.txt"}}))["segments"].size(), 2u);
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {
      {"over.txt", "noConflictRegions"}, {"dir/g.txt", "noConflictRegions"}, {"link.txt", "noConflictRegions"},
      {"fifo.txt", "noConflictRegions"}, {"added.txt", "noConflictRegions"}, {"target.txt", "notConflicted"},
      {"../x", "pathOutsideRepo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(h, h.call("read_conflict_file", {{"path", path}, {"file", c.file}}))["kind"], c.kind) << c.file;
  EXPECT_EQ(err(h, h.call("read_conflict_file", {{"path", plain.path().string()}, {"file", "f.txt"}}))["kind"],
            "notARepo");
}

json resolve(HarnessProcess& h, const std::string& path, const std::string& file, const std::string& fingerprint,
             const json& choices) {
  return h.answer(h.call("resolve_regions",
                         {{"path", path}, {"req", {{"file", file}, {"fingerprint", fingerprint}, {"choices", choices}}}}));
}

std::string unmerged(const GitRepo& repo, const std::string& file) { return repo.git({"ls-files", "-u", "--", file}); }

TEST(ResolveRegions, WritesTheChoicesStagesAndAnswersTheStatus) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "one\nshared\n"}, {"end.txt", "x\nshared\n"}, {"g.txt", "keep\nshared\nz\n"}});
  repo.branch("topic");
  repo.checkout("topic");
  repo.commit("theirs", {{"f.txt", "one\ntheirs\n"}, {"end.txt", "x\ntheirs"}, {"g.txt", "keep\ntheirs\nz\n"}});
  repo.checkout("main");
  repo.commit("ours", {{"f.txt", "one\nours\n"}, {"end.txt", "x\nours"}, {"g.txt", "keep\nours\nz\n"}});
  ASSERT_NE(repo.try_git({"merge", "topic"}).status, 0);
  const std::string path = repo.path().string();
  const std::string f_before = read_file(repo.path() / "f.txt");
  HarnessProcess h;

  // Refusals leave the file as it was.
  json wrong_count = resolve(h, path, "f.txt", sha1sum(repo.path() / "f.txt"), json::array());
  EXPECT_EQ(wrong_count["err"]["kind"], "regionChoicesMismatch");
  json markers = resolve(h, path, "f.txt", sha1sum(repo.path() / "f.txt"),
                         {{{"kind", "text"}, {"text", "<<<<<<< mine\n"}}});
  EXPECT_EQ(markers["err"]["kind"], "conflictMarkers");
  const std::string stale_print = sha1sum(repo.path() / "f.txt");
  std::string crlf = f_before;
  crlf.insert(crlf.find('\n'), "\r");
  write_file(repo.path() / "f.txt", crlf);
  EXPECT_EQ(resolve(h, path, "f.txt", stale_print, {{{"kind", "ours"}}})["err"]["kind"], "staleDiff");
  EXPECT_EQ(read_file(repo.path() / "f.txt"), crlf);
  write_file(repo.path() / "f.txt", f_before);

  // The file's last region, both sides' blobs without a final line end: "ours" keeps that.
  json answer = resolve(h, path, "end.txt", sha1sum(repo.path() / "end.txt"), {{{"kind", "ours"}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(read_file(repo.path() / "end.txt"), "x\nours");
  EXPECT_EQ(unmerged(repo, "end.txt"), "");
  EXPECT_TRUE(answer["ok"].contains("staged")) << answer.dump();
  EXPECT_FALSE(unmerged(repo, "f.txt").empty());

  // With common text last, no side's blob is read.
  TempDir bin;
  const fs::path log = bin / "git.log";
  write_script(bin / "git", "echo \"$*\" >> '" + log.string() + "'\nexec '" + real_git() + "' \"$@\"\n");
  {
    ScopedEnv env("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    HarnessProcess logged;
    json both = resolve(logged, path, "g.txt", sha1sum(repo.path() / "g.txt"), {{{"kind", "both"}}});
    ASSERT_TRUE(both.contains("ok")) << both.dump();
  }
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "keep\nours\ntheirs\nz\n");
  EXPECT_EQ(read_file(log).find("cat-file"), std::string::npos);
  EXPECT_NE(read_file(log).find("add -A"), std::string::npos);

  // Another process holds the index lock: the file is written, not staged.
  write_file(repo.path() / ".git/index.lock", "");
  json busy = resolve(h, path, "f.txt", sha1sum(repo.path() / "f.txt"), {{{"kind", "text"}, {"text", "mine"}}});
  EXPECT_EQ(busy["err"]["kind"], "repoBusy") << busy.dump();
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "one\nmine\n");
  EXPECT_FALSE(unmerged(repo, "f.txt").empty());
}

}  // namespace
}  // namespace vorn::test
