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

// Every named file changed on both sides of a merge that stopped on them.
void conflict_on(GitRepo& repo, const std::vector<std::string>& files) {
  std::map<std::string, std::string> base, ours, theirs;
  for (const auto& f : files) {
    base[f] = "line one\nshared\n";
    ours[f] = "line one\nours here\n";
    theirs[f] = "line one\ntheirs here\n";
  }
  // The branch is made right after the base commit, so both sides diverge from it. The helper ends
  // on main, which makes main's text "ours" and topic's text "theirs".
  repo.commit("base", base);
  repo.branch("topic");
  repo.checkout("topic");
  repo.commit("theirs", theirs);
  repo.checkout("main");
  repo.commit("ours", ours);
  // A clean merge would leave nothing to test. A fatal assertion needs a function returning void,
  // and it ends only this helper, not the test that called it.
  ASSERT_NE(repo.try_git({"merge", "topic"}).status, 0);
}

// The tool prints 40 hex digits, then the file name, so the first 40 characters are the hash. It
// gives the tests a fingerprint that doesn't come from the program under test.
std::string sha1sum(const fs::path& file) {
  auto run = test::run({"sha1sum", file.string()});
  return run.out.substr(0, 40);
}

TEST(ReadConflictFile, AnswersSegmentsMarksAndTheFingerprint) {
  IsolatedHome home;
  GitRepo repo;
  // In git's object names a colon separates the revision from the path, so "ab:c" shows that a
  // file name holding one is still read as a name.
  conflict_on(repo, {"f.txt", "ab:c"});
  const std::string path = repo.path().string();
  HarnessProcess h;

  // The raw text is compared, so key order and the explicit null count too. The marks follow from
  // the shared tail: "ours here" and "theirs here" both end in "rs here", which leaves "ou" (0 to
  // 2) and "thei" (0 to 4) as the differing parts.
  EXPECT_EQ(h.raw_ok(h.call("read_conflict_file", {{"path", path}, {"file", "f.txt"}})),
            R"({"file":"f.txt","fingerprint":")" + sha1sum(repo.path() / "f.txt") + R"(",)"
            R"("segments":[{"kind":"common","text":"line one\n"},)"
            R"({"kind":"conflict","index":0,"line":2,"ours":"ours here\n","base":null,"theirs":"theirs here\n"}],)"
            R"("marks":[{"ours":[[[0,2]]],"theirs":[[[0,4]]]}]})");
  EXPECT_EQ(h.ok(h.call("read_conflict_file", {{"path", path}, {"file", "ab:c"}}))["file"], "ab:c");
}

TEST(ReadConflictFile, RefusesWhatCannotBeShownAsRegions) {
  IsolatedHome home;
  GitRepo repo;
  // The merge comes first, so the index lists these paths as unmerged. The changes below touch
  // only the working tree, and each refusal therefore comes from what lies on disk, not from a
  // path that isn't conflicted.
  conflict_on(repo, {"big.txt", "over.txt", "dir/g.txt", "link.txt", "fifo.txt"});
  const std::string path = repo.path().string();
  // One complete region of 28 bytes. Files that hold it are refused for some other reason than
  // missing markers.
  const std::string regions = "<<<<<<<\no\n=======\nt\n>>>>>>>\n";

  // The padding counts the region in: 28 bytes plus 1,048,548 times "x" make exactly 1,048,576,
  // the largest size still read. The next file is one byte longer and is refused.
  write_file(repo.path() / "big.txt", regions + std::string(1'048'576 - regions.size(), 'x'));
  write_file(repo.path() / "over.txt", regions + std::string(1'048'577 - regions.size(), 'x'));
  // The folder replaced by a link to a copy of itself; the file by a link to a file.
  fs::rename(repo.path() / "dir", repo.path() / "real-dir");
  fs::create_directory_symlink(repo.path() / "real-dir", repo.path() / "dir");
  // This file holds a valid region but has no unmerged index entry, so asking for it directly
  // gives notConflicted. Through link.txt the same content is refused because the entry is a link.
  write_file(repo.path() / "target.txt", regions);
  fs::remove(repo.path() / "link.txt");
  fs::create_symlink(repo.path() / "target.txt", repo.path() / "link.txt");
  fs::remove(repo.path() / "fifo.txt");
  // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a
  // command that simply opened the path would hang instead of answering.
  ASSERT_EQ(::mkfifo((repo.path() / "fifo.txt").c_str(), 0600), 0);
  // Adds an index entry at stage 3 only, as for a file that just their side has. The blob can be
  // any existing one; the cut to 40 characters drops the line end git prints. The file on disk
  // holds a region, yet without an "ours" stage it is refused.
  auto info = test::run({"git", "update-index", "--index-info"}, repo.path(), {},
                        "100644 " + repo.git({"rev-parse", "HEAD:big.txt"}).substr(0, 40) + " 3\tadded.txt\n");
  ASSERT_EQ(info.status, 0) << info.err;
  write_file(repo.path() / "added.txt", regions);

  TempDir plain;
  HarnessProcess h;
  // The two segments are the region and the common run of "x" after it.
  EXPECT_EQ(h.ok(h.call("read_conflict_file", {{"path", path}, {"file", "big.txt"}}))["segments"].size(), 2u);
  // The first five paths are unmerged in the index but can't be shown as regions. The last two
  // fail earlier, on not being conflicted and on leaving the repository.
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {
      {"over.txt", "noConflictRegions"}, {"dir/g.txt", "noConflictRegions"}, {"link.txt", "noConflictRegions"},
      {"fifo.txt", "noConflictRegions"}, {"added.txt", "noConflictRegions"}, {"target.txt", "notConflicted"},
      {"../x", "pathOutsideRepo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.err(h.call("read_conflict_file", {{"path", path}, {"file", c.file}}))["kind"], c.kind) << c.file;
  EXPECT_EQ(h.err(h.call("read_conflict_file", {{"path", plain.path().string()}, {"file", "f.txt"}}))["kind"],
            "notARepo");
}

// Returns the whole answer, so a caller can look at "ok" or "err" and print either one when a
// check fails.
json resolve(HarnessProcess& h, const std::string& path, const std::string& file, const std::string& fingerprint,
             const json& choices) {
  return h.answer(h.call("resolve_regions",
                         {{"path", path}, {"req", {{"file", file}, {"fingerprint", fingerprint}, {"choices", choices}}}}));
}

// Lists the index entries at stages 1 to 3. An empty result means the index holds no conflict for
// the file, whatever its text on disk says.
std::string unmerged(const GitRepo& repo, const std::string& file) { return repo.git({"ls-files", "-u", "--", file}); }

TEST(ResolveRegions, WritesTheChoicesStagesAndAnswersTheStatus) {
  IsolatedHome home;
  GitRepo repo;
  // The files differ in where their region sits: last in f.txt, last and without a final line end
  // in end.txt, and followed by common text in g.txt.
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
  // f.txt has one region and the request brings no choice for it. The fingerprint is current, so
  // only the count can be the reason.
  EXPECT_EQ(wrong_count["err"]["kind"], "regionChoicesMismatch");
  // Fingerprint and count are both right here, which leaves the marker line inside the chosen text
  // as the only ground for refusal.
  json markers = resolve(h, path, "f.txt", sha1sum(repo.path() / "f.txt"),
                         {{{"kind", "text"}, {"text", "<<<<<<< mine\n"}}});
  EXPECT_EQ(markers["err"]["kind"], "conflictMarkers");
  EXPECT_EQ(read_file(repo.path() / "f.txt"), f_before);
  // Taken before the file changes. The change is a single carriage return before the first line
  // end, outside the region, so a comparison that ignored line end style would miss it.
  const std::string stale_print = sha1sum(repo.path() / "f.txt");
  std::string crlf = f_before;
  crlf.insert(crlf.find('\n'), "\r");
  write_file(repo.path() / "f.txt", crlf);
  EXPECT_EQ(resolve(h, path, "f.txt", stale_print, {{{"kind", "ours"}}})["err"]["kind"], "staleDiff");
  EXPECT_EQ(read_file(repo.path() / "f.txt"), crlf);
  // Puts the first text back, because the lock case at the end resolves f.txt again.
  write_file(repo.path() / "f.txt", f_before);

  // The file's last region, both sides' blobs without a final line end: "ours" keeps that.
  json answer = resolve(h, path, "end.txt", sha1sum(repo.path() / "end.txt"), {{{"kind", "ours"}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // Git has to end "ours" with a line end before it can write the ======= line, so the conflicted
  // file alone would suggest "x\nours\n". Only the blob tells that the side had none.
  EXPECT_EQ(read_file(repo.path() / "end.txt"), "x\nours");
  EXPECT_EQ(unmerged(repo, "end.txt"), "");
  EXPECT_TRUE(answer["ok"].contains("staged")) << answer.dump();
  // Resolving one file must not stage the others.
  EXPECT_FALSE(unmerged(repo, "f.txt").empty());

  // With common text last, no side's blob is read.
  TempDir bin;
  const fs::path log = bin / "git.log";
  // The wrapper logs its arguments and then runs the real git by its own path. A plain "git" there
  // would find the wrapper again, since its folder comes first on PATH.
  write_script(bin / "git", "echo \"$*\" >> '" + log.string() + "'\nexec '" + real_git() + "' \"$@\"\n");
  {
    // A process takes its environment when it starts, so a second harness is started after PATH is
    // changed. The first one keeps the old PATH and never writes to this log.
    ScopedEnv env("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    HarnessProcess logged;
    json both = resolve(logged, path, "g.txt", sha1sum(repo.path() / "g.txt"), {{{"kind", "both"}}});
    ASSERT_TRUE(both.contains("ok")) << both.dump();
  }
  // "both" puts our text before theirs.
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "keep\nours\ntheirs\nz\n");
  EXPECT_EQ(read_file(log).find("cat-file"), std::string::npos);
  // Shows that the log did record the staging, without which the missing cat-file above would
  // prove nothing.
  EXPECT_NE(read_file(log).find("add -A"), std::string::npos);

  // Another process holds the index lock: the file is written, not staged.
  write_file(repo.path() / ".git/index.lock", "");
  // Git won't change the index while this lock file exists, so staging fails after the text has
  // been written.
  json busy = resolve(h, path, "f.txt", sha1sum(repo.path() / "f.txt"), {{{"kind", "text"}, {"text", "mine"}}});
  EXPECT_EQ(busy["err"]["kind"], "repoBusy") << busy.dump();
  // The chosen text "mine" came without a line end and the file has one after it.
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "one\nmine\n");
  EXPECT_FALSE(unmerged(repo, "f.txt").empty());
}

json take(HarnessProcess& h, const std::string& path, const json& paths, const std::string& side) {
  return h.answer(h.call("take_side", {{"path", path}, {"req", {{"paths", paths}, {"side", side}}}}));
}

// A merge stopped on a modified file, a file deleted by them, a file deleted by us
// and a submodule moved to different commits on both sides.
void mixed_conflicts(GitRepo& repo, std::string& theirs_link) {
  // The id of this commit is kept because the submodule entry needs some commit to point at.
  const std::string first = repo.commit("base", {{"m.txt", "base\n"}, {"gone-theirs.txt", "b\n"}, {"gone-ours.txt", "b\n"}});
  // An empty folder stands for the submodule that is not checked out.
  fs::create_directory(repo.path() / "sub");
  // Mode 160000 marks an entry that records a commit id instead of a blob. Git doesn't ask for
  // that commit to come from a real submodule, so ids from this repository serve.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + first + ",sub"});
  repo.git({"commit", "-q", "-m", "sub"});
  repo.branch("topic");
  repo.checkout("topic");
  const std::string t = repo.commit("theirs", {{"m.txt", "theirs\n"}, {"gone-ours.txt", "changed by them\n"}});
  repo.git({"rm", "-q", "gone-theirs.txt"});
  // The entry points at the commit just made, whose id wasn't known before, hence the second
  // commit on this side. Main does the same with its own commit, so base, ours and theirs hold
  // three different ids.
  repo.git({"update-index", "--cacheinfo", "160000," + t + ",sub"});
  repo.git({"commit", "-q", "-m", "theirs 2"});
  // Handed out through a parameter, since the assertions below need a function returning void.
  theirs_link = t;
  repo.checkout("main");
  const std::string o = repo.commit("ours", {{"m.txt", "ours\n"}, {"gone-theirs.txt", "changed by us\n"}});
  repo.git({"rm", "-q", "gone-ours.txt"});
  repo.git({"update-index", "--cacheinfo", "160000," + o + ",sub"});
  repo.git({"commit", "-q", "-m", "ours 2"});
  ASSERT_NE(repo.try_git({"merge", "topic"}).status, 0);
  // Makes sure the submodule really is among the conflicts before a test builds on it.
  ASSERT_FALSE(repo.git({"ls-files", "-u", "--", "sub"}).empty());
}

TEST(TakeSide, TheirsOnAMixedListChecksOutSetsTheGitlinkThenRemoves) {
  IsolatedHome home;
  GitRepo repo;
  std::string theirs_link;
  mixed_conflicts(repo, theirs_link);
  // Taking a side of a submodule should change its index entry only, and this file shows whether
  // its folder was left alone.
  write_file(repo.path() / "sub/inside.txt", "kept\n");
  const std::string path = repo.path().string();

  TempDir bin;
  const fs::path log = bin / "git.log";
  write_script(bin / "git", "echo \"$*\" >> '" + log.string() + "'\nexec '" + real_git() + "' \"$@\"\n");
  // Declared outside the block so that it outlives the harness and the changed PATH.
  json answer;
  {
    ScopedEnv env("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    HarnessProcess h;
    answer = take(h, path, {"m.txt", "gone-theirs.txt", "sub"}, "theirs");
  }
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  std::vector<std::string> changing;
  const std::string all = read_file(log);
  // Each git call is one line of the log, ended by the wrapper's echo. The loop depends on that
  // line end to move forward.
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t nl = all.find('\n', at);
    const std::string line = all.substr(at, nl - at);
    // Keeps only the calls that change the index or the files, in the order they ran; calls that
    // merely read are passed over.
    for (const char* step : {"checkout --theirs", "add -A", "update-index -z --index-info", "rm -q -f"})
      if (line.find(step) != std::string::npos) changing.push_back(step);
    at = nl + 1;
  }
  // One call of each kind: m.txt is checked out and added, sub gets its new entry, and
  // gone-theirs.txt, which their side lacks, is removed last.
  EXPECT_EQ(changing, (std::vector<std::string>{"checkout --theirs", "add -A", "update-index -z --index-info", "rm -q -f"}));
  EXPECT_EQ(read_file(repo.path() / "m.txt"), "theirs\n");
  EXPECT_FALSE(fs::exists(repo.path() / "gone-theirs.txt"));
  // Stage 0 means the conflict is settled, here with the commit their side recorded.
  EXPECT_EQ(repo.git({"ls-files", "-s", "--", "sub"}), "160000 " + theirs_link + " 0\tsub\n");
  EXPECT_EQ(read_file(repo.path() / "sub/inside.txt"), "kept\n");
  EXPECT_EQ(repo.git({"ls-files", "-u", "--", "m.txt", "gone-theirs.txt", "sub"}), "");
  // This path wasn't in the list, so it has to stay conflicted.
  EXPECT_FALSE(repo.git({"ls-files", "-u", "--", "gone-ours.txt"}).empty());
}

TEST(TakeSide, RemovesPathsTheSideHasNotAndRefusesBeforeChangingAnything) {
  IsolatedHome home;
  GitRepo repo;
  std::string theirs_link;
  mixed_conflicts(repo, theirs_link);
  // An entry at stage 1 alone stands for a file that both sides deleted, a case mixed_conflicts
  // doesn't produce.
  auto info = test::run({"git", "update-index", "--index-info"}, repo.path(), {},
                        "100644 " + repo.git({"rev-parse", "HEAD:m.txt"}).substr(0, 40) + " 1\tboth-gone.txt\n");
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string path = repo.path().string();
  // The index listing with modes, ids and stages, compared again after the refusals to show that
  // none of them changed an entry.
  const std::string before = repo.git({"ls-files", "-s"});
  HarnessProcess h;

  EXPECT_EQ(take(h, path, json::array(), "ours")["err"]["kind"], "noPaths");
  // In this and the next list the valid m.txt comes first, so a command that handled paths one by
  // one would already have changed it before reaching the bad one.
  EXPECT_EQ(take(h, path, {"m.txt", "../x"}, "ours")["err"]["kind"], "pathOutsideRepo");
  EXPECT_EQ(take(h, path, {"m.txt", "sub/inside.txt"}, "ours")["err"]["kind"], "notConflicted");
  EXPECT_EQ(repo.git({"ls-files", "-s"}), before);
  EXPECT_EQ(read_file(repo.path() / "m.txt").substr(0, 7), "<<<<<<<");

  // Our side has neither file, so taking "ours" means removing them, from the index and, for
  // gone-ours.txt, from the disk too.
  ASSERT_TRUE(take(h, path, {"gone-ours.txt", "both-gone.txt"}, "ours").contains("ok"));
  EXPECT_FALSE(fs::exists(repo.path() / "gone-ours.txt"));
  EXPECT_EQ(repo.git({"ls-files", "-s", "--", "gone-ours.txt", "both-gone.txt"}), "");
}

TEST(MarkResolved, StagesOnlyFilesWithoutMarkerLines) {
  IsolatedHome home;
  GitRepo repo;
  conflict_on(repo, {"a.txt", "b.txt", "c.txt", "d.txt"});
  const std::string path = repo.path().string();
  HarnessProcess h;
  // This command takes its paths directly beside "path", not inside a "req" object as take_side
  // and resolve_regions do.
  auto mark = [&](const json& paths) { return h.answer(h.call("mark_resolved", {{"path", path}, {"paths", paths}})); };

  // This text stays in a.txt and is accepted further down, so a bare <<<<<<< with no label doesn't
  // count as a marker line here. The refusal that follows is due to b.txt, which still holds git's
  // own markers.
  write_file(repo.path() / "a.txt", "fine\n<<<<<<<\n");
  EXPECT_EQ(mark({"a.txt", "b.txt"})["err"]["kind"], "conflictMarkers");
  // The refusal covers the whole list: a.txt alone would have passed but isn't staged.
  EXPECT_FALSE(repo.git({"ls-files", "-u", "--", "a.txt"}).empty());
  EXPECT_EQ(mark(json::array())["err"]["kind"], "noPaths");

  write_file(repo.path() / "b.txt", "fine\n");
  // A conflicted file that is gone from disk counts as resolved by deletion, so it must also
  // vanish from the index.
  fs::remove(repo.path() / "c.txt");
  // The length is given because the text holds a zero byte, where a plain literal would end: 8
  // bytes up to the first line end plus 10 for the marker line make 18. The labelled marker is let
  // through in such binary content.
  write_file(repo.path() / "d.txt", std::string("bin\0ary\n<<<<<<< x\n", 18));
  json answer = mark({"a.txt", "b.txt", "c.txt", "d.txt"});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(repo.git({"ls-files", "-u"}), "");
  EXPECT_EQ(repo.git({"ls-files", "--", "c.txt"}), "");
  EXPECT_EQ(repo.git({"ls-files", "-s", "--", "b.txt"}).substr(0, 6), "100644");
  // Staging ended the conflict, so a second request for the same file is refused.
  EXPECT_EQ(mark({"b.txt"})["err"]["kind"], "notConflicted");

  // Each conflict command checks its request before it looks at the folder.
  const std::string nowhere = "/nonexistent/vorn-conflict";
  struct Case {
    const char* command;
    json args;
    const char* kind;
  };
  // The folder doesn't exist in any row. A bad request still gets its own error, while a
  // well-formed one gets as far as notARepo, and that difference proves the order of the checks.
  const std::vector<Case> cases = {
      {"mark_resolved", {{"paths", json::array()}}, "noPaths"},
      {"mark_resolved", {{"paths", {"a.txt"}}}, "notARepo"},
      {"take_side", {{"req", {{"paths", {"../x"}}, {"side", "ours"}}}}, "pathOutsideRepo"},
      {"take_side", {{"req", {{"paths", {"a.txt"}}, {"side", "ours"}}}}, "notARepo"},
      {"resolve_regions", {{"req", {{"file", "../x"}, {"fingerprint", ""}, {"choices", json::array()}}}}, "pathOutsideRepo"},
  };
  for (const Case& c : cases) {
    json args = c.args;
    args["path"] = nowhere;
    json answer = h.answer(h.call(c.command, args));
    EXPECT_EQ(answer["err"]["kind"], c.kind) << c.command << " " << answer.dump();
  }
}

}  // namespace
}  // namespace vorn::test
