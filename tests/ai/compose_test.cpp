// The compose task's parts that run without a tool: the repository context and its
// size limit, the payload of the collected units, and the reply's check into a plan.

#include "ai/compose.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "git/units/collect.hpp"
#include "support/fixtures.hpp"

namespace vorn::ai::compose {
namespace {

using namespace vorn::test;
using nlohmann::json;

// Each line takes `length` + 3 bytes ("- ", the letters, the newline), so subjects(9, 40) gives 9
// × 43 = 387 bytes. The letter changes from line to line, so a failed comparison shows which lines
// were kept.
std::string subjects(std::size_t count, std::size_t length) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += "- " + std::string(length, char('a' + k % 26)) + "\n";
  return out;
}

TEST(FitPrompt, KeepsDropsAndCuts) {
  // 9054 bytes: unchanged; one more byte: the last subject line goes.
  const std::string head = "Branch: main";
  const std::string fixed = head + "\nRecent subjects:\n";
  std::string lines = subjects(9, 40);
  // The pad fills the last subject line until the header has exactly 9054 bytes: 9 is the length
  // of "Changes:\n" and 3 that of the line's "- " and newline, so the pad is 9054 - 30 - 387 - 9 -
  // 3 = 8625.
  const std::size_t pad = 9054 - fixed.size() - lines.size() - 9 - 3;
  std::string header = fixed + lines + "- " + std::string(pad, 'z') + "\n" + "Changes:\n";
  ASSERT_EQ(header.size(), 9054u);
  EXPECT_EQ(fit_prompt(header), header);
  // The extra byte goes in front of the first subject line, yet the last one has to go. One byte
  // too many costs that whole line of 8628 bytes, because subject lines are dropped and not
  // shortened.
  header.insert(fixed.size(), "x");
  ASSERT_EQ(header.size(), 9055u);
  EXPECT_EQ(fit_prompt(header), "Branch: main\nRecent subjects:\nx" + lines + "Changes:\n");

  // A branch name of 10000 bytes: no subject is kept and the head is cut at a
  // character boundary.
  std::string long_name = "Branch: " + std::string(9018, 'b');
  while (long_name.size() < 10000) long_name += "é";
  // The fixed text after the head takes 27 bytes, which leaves 9054 - 27 = 9027 for the head. The
  // b's end at byte 9026, so a cut at 9027 would split the first "é", which is two bytes long.
  const std::string cut = fit_prompt(long_name + "\nRecent subjects:\n- one\nChanges:\n");
  ASSERT_TRUE(cut.ends_with("\nRecent subjects:\nChanges:\n")) << cut.substr(cut.size() - 40);
  const std::string kept = cut.substr(0, cut.size() - std::string("\nRecent subjects:\nChanges:\n").size());
  EXPECT_LE(kept.size(), 9027u);
  // Going back to a character boundary gives up at most 3 bytes, as a UTF-8 character has at most
  // 4: hence the range from 9024 to 9027.
  EXPECT_GE(kept.size(), 9024u);
  EXPECT_TRUE(long_name.starts_with(kept));
  EXPECT_TRUE(text::is_utf8(kept));
  EXPECT_LE(cut.size(), 9054u);

  // Without the separator the head is cut the same way and gains it.
  const std::string bare = fit_prompt(std::string(9100, 'q') + "Changes:\n");
  EXPECT_EQ(bare, std::string(9027, 'q') + "\nRecent subjects:\nChanges:\n");
}

TEST(RepoContext, UnbornDetachedAndSubjects) {
  GitRepo repo;
  // Without a commit the branch still has its name, and the empty list of subjects is no failure.
  EXPECT_EQ(repo_context(repo.path()).value(), "Branch: main\nRecent subjects:\n");
  std::string stream;
  for (int k = 0; k < 500; ++k) {
    const std::string subject = k == 499 ? std::string(250, 's') : "c" + std::to_string(k);
    // A commit without a "from" line continues the branch's tip, so the 500 commits form one line
    // of history, one second apart. The number after "data" must be the subject's exact byte
    // count, or fast-import misreads what follows.
    stream += "commit refs/heads/main\ncommitter A <a@example.com> " + std::to_string(1700000000 + k) +
              " +0000\ndata " + std::to_string(subject.size()) + "\n" + subject + "\n";
  }
  ASSERT_EQ(run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream).status, 0);
  const std::string context = repo_context(repo.path()).value();
  const std::string expected_head = "Branch: main\nRecent subjects:\n- " + std::string(200, 's') + "\n- c498\n";
  EXPECT_TRUE(context.starts_with(expected_head)) << context;
  // Two head lines and ten subjects, although the history holds 500 commits.
  EXPECT_EQ(std::count(context.begin(), context.end(), '\n'), 12);
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_TRUE(repo_context(repo.path()).value().starts_with("Branch: detached\nRecent subjects:\n- "));
}

TEST(ComposeTask, SchemaIsTheExactText) {
  // The fixed length makes an edit of the schema's text show up here.
  EXPECT_EQ(compose_task.schema.size(), 366u);
  EXPECT_TRUE(json::parse(compose_task.schema).is_object());
  EXPECT_FALSE(compose_task.effort);
  EXPECT_EQ(compose_task.time_limit, std::chrono::seconds(240));
}

// Five units: b.txt's three hunks, then the untracked a.txt and c.txt whole.
struct FiveUnits {
  GitRepo repo;
  git::units::CollectedUnits set;
  FiveUnits() {
    std::string b;
    for (int k = 1; k <= 60; ++k) b += "line " + std::to_string(k) + "\n";
    repo.commit("one", {{"b.txt", b}});
    write_file(repo.path() / "a.txt", "new a\n");
    for (int k : {2, 30, 58}) b.replace(b.find("line " + std::to_string(k) + "\n"), 5, "LINE ");
    write_file(repo.path() / "b.txt", b);
    write_file(repo.path() / "c.txt", "new c\n");
    // Collected last, so that the units and the fingerprint describe the finished working tree.
    set = git::units::collect(repo.path()).value();
  }
};

// The braces become a JSON object because each inner pair begins with a string.
json commit(const std::string& summary, const std::vector<std::string>& units, const std::string& body = "") {
  return {{"summary", summary}, {"body", body}, {"units", units}};
}

TEST(PlanFromReply, ChecksTheReply) {
  FiveUnits f;
  ASSERT_EQ(f.set.units.size(), 5u);
  auto check = [&](const json& reply) { return plan_from_reply(reply.get<RawPlan>(), f.set, AiProvider::claude); };

  // Summary and body are trimmed at both ends. The units no commit names, u3 and u5, are reported
  // in the set's order and do not make the reply fail.
  auto plan = check({{"commits", {commit("  Fix\t", {"u2", "u4"}, "\nwhy\n"), commit("Add", {"u1"})}}});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->commits[0].summary, "Fix");
  EXPECT_EQ(plan->commits[0].body, "why");
  EXPECT_EQ(plan->left_out, (std::vector<std::string>{"u3", "u5"}));
  EXPECT_EQ(plan->units.size(), 5u);
  EXPECT_EQ(plan->fingerprint, f.set.fingerprint);
  // The array form gives the same plan.
  auto arrays = check(json::array({json::array({json::array({"  Fix\t", "\nwhy\n", {"u2", "u4"}}),
                                                json::array({"Add", "", {"u1"}})})}));
  ASSERT_TRUE(arrays);
  EXPECT_EQ(nlohmann::ordered_json(*arrays), nlohmann::ordered_json(*plan));

  json many = json::array();
  // Only the first of the 21 commits has a unit. Dropping the empty ones first would leave one
  // good commit, so the refusal shows that the limit counts the commits as they came.
  for (int k = 0; k < 21; ++k) many.push_back(commit("s", k == 0 ? std::vector<std::string>{"u1"} : std::vector<std::string>{}));
  // Besides the count: no commits, none with a unit, a unit named twice in one commit or across
  // two, a line break in the summary, a blank summary, an unknown unit, and an id with a trailing
  // space, since ids are compared without trimming.
  for (const json& bad : {json{{"commits", many}}, json{{"commits", json::array()}},
                          json{{"commits", {commit("s", {})}}}, json{{"commits", {commit("s", {"u1", "u1"})}}},
                          json{{"commits", {commit("s", {"u1"}), commit("t", {"u1"})}}},
                          json{{"commits", {commit("a\nb", {"u1"})}}}, json{{"commits", {commit("  ", {"u1"})}}},
                          json{{"commits", {commit("s", {"u9"})}}}, json{{"commits", {commit("s", {"u1 "})}}}}) {
    auto failed = check(bad);
    ASSERT_FALSE(failed) << bad.dump();
    EXPECT_TRUE(failed.error().is(ErrorKind::aiFailed));
    EXPECT_EQ(failed.error().provider(), AiProvider::claude);
  }
  // An empty commit among kept ones disappears.
  auto dropped = check({{"commits", {commit("s", {}), commit("t", {"u3"})}}});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->commits.size(), 1u);
}

TEST(Payload, HunksWholeFilesAndHiddenFiles) {
  FiveUnits f;
  const std::string data = build_payload(f.set, "H\n");
  EXPECT_TRUE(data.starts_with("H\n### u1 b.txt (hunk 1 of 3)\n@@ ")) << data;
  EXPECT_NE(data.find("### u3 b.txt (hunk 3 of 3)\n@@ "), std::string::npos) << data;
  EXPECT_NE(data.find("### u4 a.txt (whole file)\n"), std::string::npos) << data;

  // The untracked files left out of the data: counted, never offered.
  git::units::CollectedUnits hidden = f.set;
  for (auto& file : hidden.files)
    if (file.path != "b.txt") file.stat.reset();
  const std::string shown = build_payload(hidden, "H\n");
  EXPECT_EQ(shown.find("### u4 "), std::string::npos);
  EXPECT_TRUE(shown.ends_with("stat: 2 more files not shown\n")) << shown;
  // Units hidden from the tool still belong to the set: u4 and u5 are listed as left out here,
  // while a reply that names u4 is refused below as one that was never offered.
  auto plan = plan_from_reply(json{{"commits", {commit("s", {"u2"})}}}.get<RawPlan>(), hidden, AiProvider::copilot);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->left_out, (std::vector<std::string>{"u1", "u3", "u4", "u5"}));
  EXPECT_TRUE(plan_from_reply(json{{"commits", {commit("s", {"u4"})}}}.get<RawPlan>(), hidden, AiProvider::copilot)
                  .error()
                  .is(ErrorKind::aiFailed));

  git::units::FileStat binary{"logo.png", std::nullopt, std::nullopt, "binary", 0, 0};
  std::string line;
  payload::write_file_stat(binary, line);
  EXPECT_EQ(line, "stat: logo.png | +0 -0 (binary)\n");
}

}  // namespace
}  // namespace vorn::ai::compose
