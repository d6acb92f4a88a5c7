// rekey_plan through vorn-harness on repositories made by git: the collection it shows
// (units, keys, fingerprint, leftOut) and how a saved plan is carried over by its keys.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace plan_harness_test {

using nlohmann::json;

// The SHA-1 of empty input, which is the fingerprint of a repository without changes.
const std::string empty_sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Both ends are included, so numbered(1, 30) has 30 lines; from greater than to gives an empty
// string.
std::string numbered(int from, int to, const std::string& tag = "") {
  std::string out;
  for (int k = from; k <= to; ++k) out += "line " + std::to_string(k) + tag + "\n";
  return out;
}

// One saved commit as rekey_plan takes it. It names its changes by key, which can outlive a change
// of the collection, and not by id, which is only a position in it.
json keyed(const std::string& summary, const std::vector<std::string>& keys, const std::string& body = "") {
  return {{"summary", summary}, {"body", body}, {"keys", keys}};
}

json rekey(HarnessProcess& h, const GitRepo& repo, const json& commits) {
  return h.answer(h.call("rekey_plan", {{"path", repo.path().string()}, {"req", {{"commits", commits}}}}));
}

// The plan of the current changes, with one commit that names nothing.
json plan_of(HarnessProcess& h, const GitRepo& repo) {
  // A gtest ASSERT cannot be used in a function that returns a value. A refused call is therefore
  // recorded by EXPECT and gives null, whose missing units then fail the size checks in the tests.
  json answer = rekey(h, repo, json::array({keyed("s", {})}));
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"]["plan"] : json();
}

// Keeps the order of the units, so element 0 is the key of u1.
std::vector<std::string> keys_of(const json& plan) {
  std::vector<std::string> keys;
  for (const auto& unit : plan["units"]) keys.push_back(unit["key"]);
  return keys;
}

// A unit that stands for its entire file has no hunk number and counts as a single hunk.
bool whole(const json& unit) { return unit["hunk"].is_null() && unit["hunks"] == 1; }

TEST(RekeyPlanCollection, CleanUnbornAndHunkNumbering) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo clean;
  clean.commit("one", {{"a.txt", "a\n"}});
  // Commit 0 has a key that matches no change and commit 1 has no keys. Both end up without units,
  // and both are reported as stale.
  json answer = rekey(h, clean, json::array({keyed("x", {"k"}), keyed("y", {})}));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["plan"]["units"], json::array());
  EXPECT_EQ(answer["ok"]["plan"]["fingerprint"], empty_sha1);
  EXPECT_EQ(answer["ok"]["stale"], json::array({0, 1}));
  EXPECT_EQ(answer["ok"]["plan"]["commits"][0]["units"], json::array());

  GitRepo unborn;
  write_file(unborn.path() / "staged.txt", "s\n");
  unborn.git({"add", "staged.txt"});
  write_file(unborn.path() / "untracked.txt", "u\n");
  RecordingGit recording;
  HarnessProcess recorded(recording.env());
  json plan = plan_of(recorded, unborn);
  // There is no HEAD to compare with yet, so the diff is taken against the id of git's empty tree,
  // which makes each staged file an addition.
  EXPECT_TRUE(recording.mentioned("4b825dc642cb6eb9a060e54bf8d69288fbee4904 --")) << recording.calls();
  ASSERT_EQ(plan["units"].size(), 2u) << plan.dump();
  // Changes git tracks come first and untracked files follow.
  EXPECT_EQ(plan["units"][0]["path"], "staged.txt");
  EXPECT_EQ(plan["units"][1]["path"], "untracked.txt");
  EXPECT_TRUE(whole(plan["units"][0]) && whole(plan["units"][1])) << plan.dump();

  GitRepo hunks;
  hunks.commit("one", {{"a.txt", numbered(1, 30)}, {"b.txt", numbered(1, 50)}});
  std::string a = numbered(1, 30), b = numbered(1, 50);
  a.replace(0, 7, "first\n");
  a += "last\n";
  b.replace(b.find("line 2\n"), 7, "two\n");
  b.replace(b.find("line 25\n"), 8, "twenty-five\n");
  b += "end\n";
  write_file(hunks.path() / "a.txt", a);
  write_file(hunks.path() / "b.txt", b);
  plan = plan_of(h, hunks);
  ASSERT_EQ(plan["units"].size(), 5u) << plan.dump();
  for (int k = 0; k < 3; ++k) {
    // The two hunks of a.txt are u1 and u2, so b.txt starts at index 2 with id u3. Ids run on
    // through the collection, while hunk numbers start again at 0 for each file.
    const json& unit = plan["units"][2 + k];
    EXPECT_EQ(unit["id"], "u" + std::to_string(3 + k));
    EXPECT_EQ(unit["path"], "b.txt");
    EXPECT_EQ(unit["hunk"], k);
    EXPECT_EQ(unit["hunks"], 3);
  }
}

TEST(RekeyPlanCollection, FilesRemovedFromTheIndexAndRenamesOfIgnoredFiles) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo repo;
  repo.commit("one", {{"kept.txt", "same\n"}, {"edited.txt", "old\n"}});
  // The file leaves the index but stays on disk with the same content as in HEAD.
  repo.git({"rm", "-q", "--cached", "kept.txt"});
  json plan = plan_of(h, repo);
  EXPECT_EQ(plan["units"], json::array()) << plan.dump();
  // There is nothing to commit, yet the fingerprint differs from that of a clean repository: it
  // also reflects a state of the index that yields no unit.
  EXPECT_NE(plan["fingerprint"], empty_sha1);
  repo.git({"rm", "-q", "--cached", "edited.txt"});
  write_file(repo.path() / "edited.txt", "new\n");
  plan = plan_of(h, repo);
  // The removal from the index and the file on disk are joined into one change of the whole file,
  // not a deletion plus an untracked file.
  ASSERT_EQ(plan["units"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["units"][0]["path"], "edited.txt");
  EXPECT_TRUE(whole(plan["units"][0]));

  GitRepo renamed;
  const std::string content = numbered(1, 40);
  renamed.commit("one", {{"old.txt", content}});
  renamed.git({"rm", "-q", "--cached", "old.txt"});
  // old.txt is still on disk but ignored, so it is not listed as untracked. Seen from the index
  // alone, old.txt is gone and new.txt has its content, which git reports as a rename.
  write_file(renamed.path() / ".git" / "info" / "exclude", "old.txt\n");
  write_file(renamed.path() / "new.txt", content);
  renamed.git({"add", "new.txt"});
  RecordingGit recording;
  HarnessProcess recorded(recording.env());
  plan = plan_of(recorded, renamed);
  // The diff is asked for without rename detection. A rename would carry the deletion of old.txt,
  // although the work tree still holds that file.
  EXPECT_TRUE(recording.mentioned("diff-index -p --no-renames")) << recording.calls();
  ASSERT_EQ(plan["units"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["units"][0]["path"], "new.txt");
  EXPECT_TRUE(plan["units"][0]["oldPath"].is_null());
}

TEST(RekeyPlanCollection, WholeFilesByClassAndSize) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo repo;
  std::string big;
  // All 9000 rows change, so the patch for this file has 18000 changed lines.
  for (int k = 0; k < 9000; ++k) big += "row " + std::to_string(k) + "\n";
  repo.commit("one", {{"big.txt", big}, {"package-lock.json", "{}\n"}});
  std::string changed;
  for (int k = 0; k < 9000; ++k) changed += "ROW " + std::to_string(k) + "\n";
  write_file(repo.path() / "big.txt", changed);
  write_file(repo.path() / "package-lock.json", "{\"a\": 1}\n");
  write_file(repo.path() / "large.txt", std::string(100000, 'x') + "\n");
  // The length is given because the bytes contain NULs; without it the string would end at the
  // first of them, after 8 bytes.
  write_file(repo.path() / "image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  write_file(repo.path() / "x.min.js", "var a=1;\n");
  json plan = plan_of(h, repo);
  ASSERT_EQ(plan["units"].size(), 5u) << plan.dump();
  for (const auto& unit : plan["units"]) EXPECT_TRUE(whole(unit)) << unit.dump();
}

TEST(RekeyPlanCollection, SubmoduleCommitMovesButLocalChangesDoNot) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo inner;
  inner.commit("one", {{"in.txt", "1\n"}});
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  // git refuses local paths as submodule sources by default, so the file protocol is allowed for
  // this one command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
  repo.git({"commit", "-q", "-m", "sub"});
  const fs::path sub = repo.path() / "sub";
  write_file(sub / "in.txt", "dirty\n");
  // An edit inside the submodule cannot be recorded by the outer repository, which stores only the
  // submodule's commit id, so it gives no unit.
  EXPECT_EQ(plan_of(h, repo)["units"], json::array());
  // Moves the submodule's HEAD, and this the outer repository can commit. The author is given on
  // the command line, so no configured identity is needed.
  git(sub, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "-am", "two"});
  json plan = plan_of(h, repo);
  ASSERT_EQ(plan["units"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["units"][0]["path"], "sub");
  EXPECT_TRUE(whole(plan["units"][0]));
}

TEST(RekeyPlanCollection, KeysOfRenamesRepeatedHunksAndEdits) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo repo;
  std::string same_lines;
  for (int k = 0; k < 40; ++k) same_lines += "a\n";
  repo.commit("one", {{"a", numbered(1, 10)}, {"f.txt", same_lines}, {"h.txt", numbered(1, 5)}});
  repo.git({"mv", "a", "b"});
  std::string f = same_lines;
  f.insert(30 * 2, "same\n");
  f.insert(5 * 2, "same\n");
  write_file(repo.path() / "f.txt", f);
  std::string h_text = numbered(1, 5);
  h_text.replace(h_text.find("line 3"), 6, "line 3!");
  write_file(repo.path() / "h.txt", h_text);
  json plan = plan_of(h, repo);
  ASSERT_EQ(plan["units"].size(), 4u) << plan.dump();
  const json& moved = plan["units"][0];
  EXPECT_EQ(moved["path"], "b");
  EXPECT_EQ(moved["oldPath"], "a");
  const std::string key = moved["key"];
  // Three parts of 40 characters joined by two plus signs: 40 + 1 + 40 + 1 + 40 = 122, with the
  // signs at 40 and 81.
  ASSERT_EQ(key.size(), 122u);
  EXPECT_EQ(key[40], '+');
  EXPECT_EQ(key[81], '+');
  EXPECT_EQ(plan["units"][1]["hunks"], 2);
  // Equal text is not enough for an equal key; otherwise a saved plan could not tell these two
  // hunks apart.
  EXPECT_NE(plan["units"][1]["key"], plan["units"][2]["key"]);

  json again = plan_of(h, repo);
  EXPECT_EQ(keys_of(again), keys_of(plan));
  EXPECT_EQ(again["fingerprint"], plan["fingerprint"]);
  h_text.replace(h_text.find("line 3!"), 7, "line 3?");
  write_file(repo.path() / "h.txt", h_text);
  json edited = plan_of(h, repo);
  ASSERT_EQ(edited["units"].size(), 4u) << edited.dump();
  // Editing h.txt leaves the keys of the other files alone, so commits that hold them can still be
  // carried over. The fingerprint covers the whole collection and does change.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(edited["units"][k]["key"], plan["units"][k]["key"]) << k;
  EXPECT_NE(edited["units"][3]["key"], plan["units"][3]["key"]);
  EXPECT_NE(edited["fingerprint"], plan["fingerprint"]);
}

TEST(RekeyPlanCollection, ASectionMissingFromThePatchIsAnIoError) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  write_file(repo.path() / "a.txt", "A\n");
  write_file(repo.path() / "b.txt", "B\n");
  // Passes on the patch only up to the second file header, so the section for b.txt is missing
  // although git still lists the file as changed.
  const std::string drop =
      "import sys\nd = sys.stdin.buffer.read()\ni = d.find(b'diff --git ')\nj = d.find(b'diff --git ', i + 1)\n"
      "sys.stdout.buffer.write(d[:j])\n";
  TempDir scripts;
  write_file(scripts / "drop.py", drop);
  // Only calls with diff-index among their arguments go through the script; exit 0 makes the
  // shortened patch look like a success.
  RecordingGit recording("case \"$*\" in *diff-index*) '" + real_git() + "' \"$@\" | python3 '" +
                         (scripts / "drop.py").string() + "'; exit 0;; esac\n");
  HarnessProcess h(recording.env());
  json answer = rekey(h, repo, json::array({keyed("s", {})}));
  // The incomplete patch has to fail the request. A plan without b.txt would hide a change from
  // the user.
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["kind"], "io");
  EXPECT_NE(answer["err"]["message"].get<std::string>().find("the work tree diff could not be read"), std::string::npos)
      << answer.dump();
}

TEST(RekeyPlan, RefusesEmptyAndLongPlansBeforeGitRuns) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  RecordingGit recording;
  HarnessProcess h(recording.env());
  recording.clear();
  json empty = rekey(h, repo, json::array());
  ASSERT_TRUE(empty.contains("err")) << empty.dump();
  EXPECT_EQ(empty["err"]["kind"], "emptyPlan");
  json many = json::array();
  // 21 commits is more than a plan may have. They carry no keys, yet the count is what gets
  // reported.
  for (int k = 0; k < 21; ++k) many.push_back(keyed("s", {}));
  json long_plan = rekey(h, repo, many);
  ASSERT_TRUE(long_plan.contains("err")) << long_plan.dump();
  EXPECT_EQ(long_plan["err"]["kind"], "tooManyPlannedCommits");
  EXPECT_EQ(recording.repo_calls(), "");

  // A commit sent as an array, and below one without keys, do not fit the request's shape. They
  // are answered with "reject", apart from the "err" kinds of a well-formed request.
  json two = h.answer(h.call("rekey_plan", {{"path", repo.path().string()},
                                           {"req", {{"commits", json::array({json::array({"s", ""})})}}}}));
  EXPECT_TRUE(two.contains("reject")) << two.dump();
  json missing = h.answer(h.call("rekey_plan", {{"path", repo.path().string()},
                                               {"req", {{"commits", json::array({{{"summary", "s"}, {"body", ""}}})}}}}));
  EXPECT_TRUE(missing.contains("reject")) << missing.dump();
}

TEST(RekeyPlan, CarriesCommitsOverByKey) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo repo;
  repo.commit("one", {{"f.txt", numbered(1, 40)}, {"g.txt", "g\n"}});
  std::string f = numbered(1, 40);
  f.replace(f.find("line 3\n"), 7, "three\n");
  f.replace(f.find("line 30\n"), 8, "thirty\n");
  write_file(repo.path() / "f.txt", f);
  write_file(repo.path() / "g.txt", "G\n");
  write_file(repo.path() / "n.txt", "new\n");
  json plan = plan_of(h, repo);
  ASSERT_EQ(plan["units"].size(), 4u) << plan.dump();
  const auto k = keys_of(plan);

  // Nothing changed: the same units per commit, the same units left out, nothing stale.
  json same = rekey(h, repo, json::array({keyed("  one ", {k[1], k[0]}, " body\n"), keyed("two", {k[2]})}));
  ASSERT_TRUE(same.contains("ok")) << same.dump();
  EXPECT_EQ(same["ok"]["stale"], json::array());
  EXPECT_EQ(same["ok"]["plan"]["commits"][0],
            (json{{"summary", "  one "}, {"body", " body\n"}, {"units", json::array({"u2", "u1"})}}));
  EXPECT_EQ(same["ok"]["plan"]["commits"][1]["units"], json::array({"u3"}));
  EXPECT_EQ(same["ok"]["plan"]["leftOut"], json::array({"u4"}));
  EXPECT_EQ(same["ok"]["plan"]["fingerprint"], plan["fingerprint"]);

  // The same key twice, and a commit without keys.
  json twice = rekey(h, repo, json::array({keyed("a", {k[0]}), keyed("b", {k[0], k[3]}), keyed("c", {})}));
  EXPECT_EQ(twice["ok"]["stale"], json::array({1, 2}));
  EXPECT_EQ(twice["ok"]["plan"]["commits"][1]["units"], json::array({"u4"}));

  // One hunk edited, and all of g.txt's change gone.
  f.replace(f.find("thirty"), 6, "THIRTY");
  write_file(repo.path() / "f.txt", f);
  write_file(repo.path() / "g.txt", "g\n");
  json moved = rekey(h, repo, json::array({keyed("a", {k[0], k[1]}), keyed("b", {k[2]}), keyed("c", {k[3]})}));
  ASSERT_TRUE(moved.contains("ok")) << moved.dump();
  EXPECT_EQ(moved["ok"]["stale"], json::array({0, 1}));
  EXPECT_EQ(moved["ok"]["plan"]["commits"][0]["units"], json::array({"u1"}));
  EXPECT_EQ(moved["ok"]["plan"]["commits"][1]["units"], json::array());
  EXPECT_EQ(moved["ok"]["plan"]["commits"][2]["units"], json::array({"u3"}));
  EXPECT_EQ(moved["ok"]["plan"]["leftOut"], json::array({"u2"}));
}

TEST(RekeyPlan, ARenameKeyTakesTheDeletionAndTheUntrackedFile) {
  IsolatedHome home;
  HarnessProcess h;
  GitRepo repo;
  repo.commit("one", {{"a", numbered(1, 10)}, {"c.txt", "c\n"}});
  repo.git({"mv", "a", "b"});
  json plan = plan_of(h, repo);
  ASSERT_EQ(plan["units"].size(), 1u) << plan.dump();
  const std::string key = plan["units"][0]["key"];
  // Afterwards the index has neither name: a shows as deleted and b as untracked, so the single
  // rename unit no longer exists.
  repo.git({"rm", "-q", "--cached", "b"});
  // Adds a change that sorts between the two halves, so they become u1 and u3 and cannot be
  // matched merely by being neighbours.
  write_file(repo.path() / "c.txt", "C\n");
  json answer = rekey(h, repo, json::array({keyed("move", {key})}));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const json& units = answer["ok"]["plan"]["units"];
  ASSERT_EQ(units.size(), 3u) << answer.dump();
  EXPECT_EQ(units[0]["path"], "a");
  EXPECT_EQ(units[2]["path"], "b");
  // The one key resolves to both halves. Nothing of the commit is lost, so it is not stale, and
  // only c.txt is left out.
  EXPECT_EQ(answer["ok"]["plan"]["commits"][0]["units"], json::array({"u1", "u3"}));
  EXPECT_EQ(answer["ok"]["stale"], json::array());
  EXPECT_EQ(answer["ok"]["plan"]["leftOut"], json::array({"u2"}));
}

}  // namespace plan_harness_test
}  // namespace vorn::test
