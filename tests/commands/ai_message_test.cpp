// ai_message and ai_squash_message through vorn-harness, with the fake tools and a
// recording git first on PATH: the task and the payload each request sends, what is
// refused before any tool starts, the tidied answer and its notes, Copilot CLI's
// second attempt, one AI job per repository, and the squash payload's ids and budget.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace ai_message_harness_test {

using nlohmann::json;

// This prompt is 50 bytes long and kKeep is 115, the two plain lengths that DraftsAndStyles
// expects.
const std::string kWrite = "Write the commit message for the changes on stdin.";
const std::string kKeep =
    "Write the commit message for the changes on stdin. Keep the intent and wording of the author's draft where it fits.";

// The constructor writes the settings, so a world must exist before its HarnessProcess starts.
// Tests then change the repository and the fake's answers freely while that process runs.
struct MessageWorld {
  IsolatedHome home;
  FakeAi fake;
  RecordingGit recording;
  GitRepo repo;
  // The tools listed here are the ones allowed for this repository, again keyed by its canonical
  // path.
  explicit MessageWorld(const json& tools = json::array({"claude"})) {
    fs::create_directories(home.config());
    write_file(home.config() / "settings.json", json{{"aiRepos", {{canonical(), tools}}}}.dump());
  }
  std::string canonical() const { return fs::canonical(repo.path()).string(); }
  // Only the first entry of the recorder's search path is put in front of the fake's PATH:
  // "/rec:/usr/bin" adds just "/rec". Git calls are thus recorded while the fake tools still come
  // before the rest. Without a colon, find gives npos and substr keeps the whole string.
  std::map<std::string, std::string> env() const {
    auto env = fake.env();
    env["PATH"] = recording.search_path().substr(0, recording.search_path().find(':')) + ":" + env["PATH"];
    return env;
  }
  json args(const json& req) const { return {{"path", repo.path().string()}, {"req", req}}; }
  // git's -U3 diff of the arguments, as the payload shows it.
  std::string diff(const std::vector<std::string>& revisions) const {
    // The flags keep colour, external diff tools and text conversion out of the output, so a
    // developer's git settings cannot change the expected text.
    std::vector<std::string> args = {"diff", "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--submodule=short"};
    args.insert(args.end(), revisions.begin(), revisions.end());
    args.push_back("-U3");
    return repo.git(args);
  }
  // With start 0 the reply serves any run that has no reply of its own; a number from 1 up sets
  // the reply for that run alone. The fields sit under structured_output, inside the result object
  // that the tool prints.
  void answer(const std::string& summary, const std::string& body = "", const json& notes = json::array(),
              int start = 0) const {
    fake.set("claude", "out",
             json{{"type", "result"}, {"subtype", "success"}, {"is_error", false},
                  {"structured_output", {{"summary", summary}, {"body", body}, {"notes", notes}}}}
                 .dump(),
             start);
  }
};

json draft(const std::string& summary, const std::string& body) { return {{"summary", summary}, {"body", body}}; }
// Null stands for "no draft" and "no refinement", and both fields are still sent.
json request(const json& draft_value = nullptr, const json& refine = nullptr, bool amend = false) {
  return {{"amend", amend}, {"draft", draft_value}, {"refine", refine}};
}
// The line is json and not int so that a note can carry null, meaning that it belongs to the whole
// file.
json note(const std::string& path, const json& line, const std::string& text) {
  return {{"path", path}, {"line", line}, {"text", text}};
}

TEST(AiMessage, StagedChangeWithoutDraft) {
  MessageWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  write_file(w.repo.path() / "a.txt", "a\nb\n");
  w.repo.git({"add", "a.txt"});
  // The stray blanks and newlines must be gone from the answer below.
  w.answer("  Fix it \n", "\n why \n");
  HarnessProcess h(w.env());
  EXPECT_EQ(h.ok(h.call("ai_message", w.args(request()))), (json{{"summary", "Fix it"}, {"body", "why"}, {"notes", json::array()}}));
  const auto starts = w.fake.starts("claude");
  ASSERT_EQ(starts.size(), 1u);
  const json& argv = starts[0]["argv"];
  // The prompt travels as an argument and the payload on stdin, so both are checked. The count
  // pins the whole command line, while only a few positions are compared by value.
  ASSERT_EQ(argv.size(), 19u);
  EXPECT_EQ(argv[1], kWrite);
  EXPECT_EQ(argv[7], "haiku");
  EXPECT_EQ(argv[17], "--effort");
  EXPECT_EQ(argv[18], "low");
  // With no draft there is no draft section, and the changes follow the subjects directly.
  EXPECT_EQ(w.fake.input("claude"), "Branch: main\nRecent subjects:\n- one\nChanges:\n" + w.diff({"--cached"}));
}

TEST(AiMessage, DraftsAndStyles) {
  MessageWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  write_file(w.repo.path() / "a.txt", "a\nb\n");
  w.repo.git({"add", "a.txt"});
  w.answer("Fix");
  HarnessProcess h(w.env());
  const std::string changes = "Changes:\n" + w.diff({"--cached"});
  struct Case {
    json draft;
    json refine;
    // Length in bytes of the prompt argument. Without refinement it is 115 with a draft and 50
    // without; "shorter" makes it 130, "addWhy" 183 and "conventional" 186.
    std::size_t prompt_chars;
    std::string section;  // between the context and the changes
  };
  // 3000 bytes, with the "é" at offset 1980. Splitting after 1000 bytes puts the "\n\n" between
  // summary and body in front of it, which moves it to 1982. The section therefore keeps 1000 + 2
  // + 980 = 1982 bytes.
  std::string long_draft = std::string(1980, 's') + "é" + std::string(1018, 'b');
  // A draft of blanks counts as no draft, but the blanks around " Sum" and "Body " are kept as
  // typed. An empty body still gets its separator, so "word" is followed by three newlines: two
  // for the separator and one to end the section.
  const std::vector<Case> cases = {
      {draft("Sum", "Body text"), nullptr, 115, "Author's draft:\nSum\n\nBody text\n"},
      {draft("Sum", "Body text"), "shorter", 130, "Author's draft:\nSum\n\nBody text\n"},
      {draft(" Sum", "Body "), "addWhy", 183, "Author's draft:\n Sum\n\nBody \n"},
      {draft("Sum", "Body text"), "conventional", 186, "Author's draft:\nSum\n\nBody text\n"},
      {draft(" ", "\n"), nullptr, 50, ""},
      {draft("word", ""), nullptr, 115, "Author's draft:\nword\n\n\n"},
      // The draft text's bytes 1982 and 1983 hold an "é": the section stops before it.
      {draft(long_draft.substr(0, 1000), long_draft.substr(1000)), nullptr, 115,
       "Author's draft:\n" + long_draft.substr(0, 1000) + "\n\n" + long_draft.substr(1000, 980) + "\n"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(h.answer(h.call("ai_message", w.args(request(cases[k].draft, cases[k].refine)))).contains("ok"));
    const json argv = w.fake.starts("claude").at(k)["argv"];
    EXPECT_EQ(argv[1].get<std::string>().size(), cases[k].prompt_chars);
    // Runs are numbered from 1 in input() but from 0 in the starts() list.
    EXPECT_EQ(w.fake.input("claude", int(k) + 1),
              "Branch: main\nRecent subjects:\n- one\n" + cases[k].section + changes);
  }
  EXPECT_EQ(w.fake.starts("claude")[4]["argv"][1], kWrite);
  EXPECT_EQ(w.fake.starts("claude")[0]["argv"][1], kKeep);
}

TEST(AiMessage, RefusalsBeforeAnyToolStarts) {
  {
    MessageWorld w;
    HarnessProcess h(w.env());
    // The repository has no commit yet, so there is nothing to amend.
    EXPECT_EQ(h.err(h.call("ai_message", w.args(request(nullptr, nullptr, true))))["kind"], "nothingToAmend");
    w.repo.commit("one", {{"a.txt", "a\n"}});
    // The commit leaves the index equal to HEAD.
    EXPECT_EQ(h.err(h.call("ai_message", w.args(request())))["kind"], "nothingStaged");
    // The earlier requests may have run git commands, so the record is emptied before checking
    // that the next ones read neither diff nor log.
    w.recording.clear();
    // Nothing is staged here either, so getting refineWithoutDraft shows that the draft is checked
    // first. A draft of blanks is refused like a missing one.
    for (const json& blank : {json(nullptr), draft(" ", " \n")}) {
      EXPECT_EQ(h.err(h.call("ai_message", w.args(request(blank, "shorter"))))["kind"], "refineWithoutDraft");
    }
    EXPECT_FALSE(w.recording.mentioned(" diff ")) << w.recording.calls();
    EXPECT_FALSE(w.recording.mentioned(" log ")) << w.recording.calls();
    // An unknown refinement is turned down while the arguments are decoded, so the answer holds
    // "reject" and not "err".
    const json rejected = h.answer(h.call("ai_message", w.args({{"amend", true}, {"refine", "longer"}})));
    EXPECT_NE(rejected.value("reject", "").find("unknown variant `longer`"), std::string::npos) << rejected.dump();
    EXPECT_TRUE(w.fake.starts("claude").empty());
  }
  {
    MessageWorld w;
    w.repo.commit("one", {{"a.txt", "a\n"}});
    w.repo.git({"config", "vorn.ai", "none"});
    HarnessProcess h(w.env());
    EXPECT_EQ(h.err(h.call("ai_message", w.args(request())))["kind"], "aiOff");
    // "X" and "y" are not valid ids, yet the answer is aiOff, so the switch is checked before the
    // ids.
    EXPECT_EQ(h.err(h.call("ai_squash_message", w.args({{"shas", {"X"}}, {"squashed", "y"}})))["kind"], "aiOff");
    EXPECT_TRUE(w.fake.starts("claude").empty());
  }
}

TEST(AiMessage, AmendShowsTheAmendedCommitsChanges) {
  MessageWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  w.answer("Fix");
  HarnessProcess h(w.env());
  // The amended commit is the root and has no parent, so both of its files must show up as new.
  ASSERT_TRUE(h.answer(h.call("ai_message", w.args(request(nullptr, nullptr, true)))).contains("ok"));
  const std::string root = w.fake.input("claude", 1);
  EXPECT_NE(root.find("Changes:\ndiff --git a/a.txt b/a.txt\nnew file mode 100644\n"), std::string::npos) << root;
  EXPECT_NE(root.find("diff --git a/b.txt b/b.txt\nnew file mode 100644\n"), std::string::npos) << root;

  w.repo.commit("two", {{"a.txt", "a\nmore\n"}});
  ASSERT_TRUE(h.answer(h.call("ai_message", w.args(request(nullptr, nullptr, true)))).contains("ok"));
  // The substr drops the newline after the 40-digit id.
  const std::string parent = w.repo.git({"rev-parse", "HEAD~1"}).substr(0, 40);
  // The index is compared with the parent of HEAD, not with HEAD, so the changes of the commit
  // being amended are included. The subjects run from newest to oldest.
  EXPECT_EQ(w.fake.input("claude", 2),
            "Branch: main\nRecent subjects:\n- two\n- one\nChanges:\n" + w.diff({"--cached", parent}));
}

TEST(AiMessage, RepliesAreTidied) {
  MessageWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  write_file(w.repo.path() / "a.txt", "b\n");
  w.repo.git({"add", "a.txt"});
  // Blanks at the ends are trimmed, but a line break inside the summary or an empty summary fails
  // the request. A summary of 101 bytes is kept whole for Claude; the Copilot test below shows the
  // opposite.
  const std::vector<std::pair<std::string, json>> cases = {
      {"  Fix it \n", "Fix it"}, {"a\nb", nullptr}, {"a\rb", nullptr}, {"", nullptr},
      {std::string(101, 's'), std::string(101, 's')}};
  // Run k + 1 gets reply k, so the requests below must be sent in the same order.
  for (std::size_t k = 0; k < cases.size(); ++k) w.answer(cases[k].first, "", json::array(), int(k) + 1);
  HarnessProcess h(w.env());
  for (const auto& [summary, kept] : cases) {
    const json answer = h.answer(h.call("ai_message", w.args(request())));
    if (kept.is_null()) {
      EXPECT_EQ(answer["err"]["kind"], "aiFailed") << summary;
      EXPECT_EQ(answer["err"]["provider"], "claude");
    } else {
      EXPECT_EQ(answer["ok"], (json{{"summary", kept}, {"body", ""}, {"notes", json::array()}}));
    }
  }
}

TEST(AiMessage, NotesOnStagedPaths) {
  MessageWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_file(w.repo.path() / name, "new\n");
  w.repo.git({"add", "-A"});
  // Four valid notes on staged paths, of which only the first three come back.
  w.answer("Fix", "", json::array({note("a.txt", 1, "one"), note("b.txt", 2, "two"), note("c.txt", 3, "three"), note("d.txt", 4, "four")}), 1);
  // It has no line, which is allowed, and a text of blanks, which gets it dropped.
  json missing_line = {{"path", "b.txt"}, {"text", "   "}};
  // Of these five notes, the unstaged path and the blank text are dropped. The fifth note still
  // comes through, so dropping happens before the limit of three is applied. Runs of blanks shrink
  // to one space, 100 characters are cut to 80, and a missing line becomes null.
  w.answer("Fix", "",
           json::array({note("x.txt", 1, "not staged"), note("a.txt", nullptr, "  a \n\t  b  "), missing_line,
                        note("b.txt", 5, std::string(100, 'n')), {{"path", "c.txt"}, {"text", "c"}}}),
           2);
  // A negative line is not dropped like the notes above; it fails the whole reply.
  w.answer("Fix", "", json::array({note("a.txt", -1, "bad")}), 3);
  HarnessProcess h(w.env());
  EXPECT_EQ(h.ok(h.call("ai_message", w.args(request())))["notes"],
            json::array({note("a.txt", 1, "one"), note("b.txt", 2, "two"), note("c.txt", 3, "three")}));
  EXPECT_EQ(h.ok(h.call("ai_message", w.args(request())))["notes"],
            json::array({note("a.txt", nullptr, "a b"), note("b.txt", 5, std::string(80, 'n')), note("c.txt", nullptr, "c")}));
  const json bad = h.err(h.call("ai_message", w.args(request())));
  EXPECT_EQ(bad["kind"], "aiFailed");
  EXPECT_EQ(bad["provider"], "claude");
}

TEST(AiMessage, SizeGateKeepsTheToolRunningAndTheNotes) {
  MessageWorld w;
  w.repo.commit("one", {{"seed", "s\n"}});
  std::vector<std::string> paths;
  for (int k = 0; k < 2000; ++k) {
    // Counting from 1000 to 2999 keeps four digits throughout, so every path has 4 + 188 + 4 + 4 =
    // 200 bytes. With both names in its header, a file takes over 400 bytes of diff, and 2000
    // files take over 800000.
    paths.push_back("bin/" + std::string(188, 'p') + std::to_string(1000 + k) + ".bin");
    // The length is passed because the text starts with a NUL, which would otherwise end it at
    // once. The NUL also makes git treat the file as binary.
    write_file(w.repo.path() / paths.back(), std::string("\0bin", 4));
  }
  ASSERT_EQ(paths.back().size(), 200u);
  w.repo.git({"add", "-A"});
  // The note names the last path, which the checks below find missing from the payload. Notes are
  // thus matched against the staged paths and not against what the tool was shown.
  w.answer("Add files", "", json::array({note(paths.back(), nullptr, "last")}));
  HarnessProcess h(w.env());
  EXPECT_EQ(h.ok(h.call("ai_message", w.args(request())))["notes"], json::array({note(paths.back(), nullptr, "last")}));
  const std::string input = w.fake.input("claude");
  // Searching from the end finds the closing line; adding 6 skips "stat: " so that stoul reads the
  // count of files left out.
  const std::size_t closing = input.rfind("stat: ");
  ASSERT_TRUE(input.ends_with(" more files not shown\n")) << input.substr(input.size() - 300);
  const std::size_t removed = std::stoul(input.substr(closing + 6));
  EXPECT_GT(removed, 0u);
  EXPECT_LE(closing, 399936u);
  EXPECT_EQ(input.find(paths.back()), std::string::npos);
}

TEST(AiMessage, CopilotRetriesOnceThenFails) {
  MessageWorld w(json::array({"copilot"}));
  // Replaces the settings from the constructor, adding an override that selects Copilot for this
  // repository.
  write_file(w.home.config() / "settings.json",
             json{{"aiRepos", {{w.canonical(), {"copilot"}}}}, {"aiOverrides", {{w.canonical(), "copilot"}}}}.dump());
  w.repo.git({"config", "credential.https://github.com.username", "octo"});
  w.fake.set("gh", "out", "gho_secret\n");
  w.repo.commit("one", {{"a.txt", "a\n"}});
  write_file(w.repo.path() / "a.txt", "b\n");
  w.repo.git({"add", "a.txt"});
  // Claude's surplus fourth note was cut off above, but in a Copilot reply four notes make the
  // attempt fail.
  const json four = json::array({note("a.txt", 1, "1"), note("a.txt", 2, "2"), note("a.txt", 3, "3"), note("a.txt", 4, "4")});
  const json replies = json::array({json{{"summary", "Fix"}, {"body", ""}, {"notes", four}},
                                    json{{"summary", std::string(101, 's')}, {"body", ""}, {"notes", json::array()}}});
  HarnessProcess h(w.env());
  for (std::size_t k = 0; k < replies.size(); ++k) {
    SCOPED_TRACE(k);
    w.fake.set("copilot", "out", replies[k].dump());
    const json failed = h.err(h.call("ai_message", w.args(request())));
    EXPECT_EQ(failed["kind"], "aiFailed");
    EXPECT_EQ(failed["provider"], "copilot");
    // The starts add up over both requests: 2 after the first and 4 after the second, so each
    // request makes exactly one more attempt.
    EXPECT_EQ(w.fake.starts("copilot").size(), 2 * (k + 1));
  }
}

TEST(AiMessage, OneJobPerRepositoryAndCancel) {
  MessageWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  write_file(w.repo.path() / "a.txt", "b\n");
  w.repo.git({"add", "a.txt"});
  w.fake.set("claude", "hang", "");
  HarnessProcess h(w.env());
  const int first = h.call("ai_message", w.args(request()));
  // The first job must be running before the next requests, or they might not find the repository
  // busy.
  ASSERT_TRUE(w.fake.wait_started("claude"));
  EXPECT_EQ(h.err(h.call("ai_message", w.args(request())))["kind"], "repoBusy");
  // Both message commands share the one job slot, so a squash message is refused as well.
  EXPECT_EQ(h.err(h.call("ai_squash_message", w.args({{"shas", {w.repo.head()}}, {"squashed", w.repo.head()}})))["kind"],
            "repoBusy");
  EXPECT_EQ(h.ok(h.call("cancel_ai", {{"path", w.repo.path().string()}})), true);
  EXPECT_EQ(h.err(first)["kind"], "cancelled");
  // The two refused requests started no tool of their own.
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);
}

// 302 commits whose messages are 1000 bytes each, the first one adding a.txt.
std::vector<std::string> long_history(const GitRepo& repo) {
  std::string stream;
  for (int k = 0; k < 302; ++k) {
    std::string message = "c" + std::to_string(k) + " ";
    // The padding brings each message to exactly 1000 bytes whatever the digits of k, matching the
    // "data 1000" in the stream.
    message += std::string(1000 - message.size(), 'm');
    // Without a "from" line, fast-import chains each commit to the one before it on the branch,
    // and the first becomes the root. The file's length counts the digits plus a newline, so k =
    // 42 gives 3. Times rise by one second per commit.
    stream += "commit refs/heads/main\ncommitter A <a@example.com> " + std::to_string(1700000000 + k) +
              " +0000\ndata 1000\n" + message + "\nM 100644 inline a.txt\ndata " + std::to_string(std::to_string(k).size() + 1) +
              "\n" + std::to_string(k) + "\n\n";
  }
  EXPECT_EQ(run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream).status, 0);
  // fast-import writes only objects and refs, so the index and work tree are brought up to date
  // here.
  repo.git({"reset", "-q", "--hard", "main"});
  std::vector<std::string> ids;
  const std::string listed = repo.git({"rev-list", "--reverse", "main"});
  // Each line is 40 digits and a newline, hence the step of 41.
  for (std::size_t at = 0; at + 40 <= listed.size(); at += 41) ids.push_back(listed.substr(at, 40));
  return ids;
}

TEST(AiSquashMessage, IdsBudgetAndPayload) {
  MessageWorld w;
  const std::vector<std::string> ids = long_history(w.repo);
  ASSERT_EQ(ids.size(), 302u);
  w.answer("Squash", "body", json::array({note("a.txt", 1, "dropped")}));
  HarnessProcess h(w.env());
  const auto squash = [&](const json& shas, const std::string& squashed) {
    return h.answer(h.call("ai_squash_message", w.args({{"shas", shas}, {"squashed", squashed}})));
  };
  // Rebuilds the text that long_history gave commit k, so the two must be changed together.
  const auto message_of = [](int k) {
    std::string message = "c" + std::to_string(k) + " ";
    return message + std::string(1000 - message.size(), 'm');
  };
  std::string upper = ids[1];
  for (char& c : upper) c = char(std::toupper(c));
  // An empty list, capital letters and a 64-digit id are all refused as malformed.
  for (const json& shas : {json::array(), json::array({upper}), json::array({ids[1] + std::string(24, '0')})})
    EXPECT_EQ(squash(shas, ids[1])["err"]["kind"], "malformedSha") << shas.dump();
  EXPECT_EQ(squash(json::array({ids[1]}), upper)["err"]["kind"], "malformedSha");
  // All 302 ids are one too many, as 301 are accepted further down.
  EXPECT_EQ(squash(std::vector<std::string>(ids.begin(), ids.end()), ids.back())["err"]["kind"], "tooManyToRewrite");
  // The id is well formed but names no commit, so the failure comes from git itself.
  EXPECT_EQ(squash(json::array({std::string(40, 'e')}), ids.back())["err"]["kind"], "git");
  EXPECT_TRUE(w.fake.starts("claude").empty());

  // An id sent twice is read once and counted once.
  EXPECT_EQ(squash(json::array({ids[1], ids[2], ids[1]}), ids[2])["ok"],
            (json{{"summary", "Squash"}, {"body", "body"}, {"notes", json::array()}}));
  const std::string parent = ids[1];
  EXPECT_EQ(w.fake.input("claude", 1),
            "Branch: main\nRecent subjects:\n" + [&] {
              std::string subjects;
              // Ten subjects, from commit 301 down to 292, each cut to 200 bytes.
              for (int k = 301; k > 291; --k) subjects += "- " + message_of(k).substr(0, 200) + "\n";
              return subjects;
            }() + "Commits being squashed, oldest first:\n---\n" + message_of(1) + "\n---\n" + message_of(2) + "\n---\nChanges:\n" +
                w.diff({parent, ids[2]}));

  // 300 commits: 99 messages fit the budget.
  ASSERT_TRUE(squash(std::vector<std::string>(ids.begin(), ids.begin() + 300), ids[299]).contains("ok"));
  const std::string input = w.fake.input("claude", 2);
  std::size_t shown = 0;
  // Every message starts with "c", so a separator followed by "c" marks one shown message, and the
  // final separator is not counted.
  for (std::size_t at = 0; (at = input.find("---\nc", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, 99u);
  // Messages 0 to 98 are shown whole and 300 - 99 = 201 are only counted. With separator and
  // newline a message takes 1005 bytes, so 99 take 99495 and one more would make 100500.
  EXPECT_NE(input.find("\n" + message_of(98) + "\n---\n201 more commits not shown\nChanges:\n"), std::string::npos);

  // 301 distinct ids are accepted; the root commit is compared with the empty tree.
  ASSERT_TRUE(squash(std::vector<std::string>(ids.begin(), ids.begin() + 301), ids[0]).contains("ok"));
  const std::string root = w.fake.input("claude", 3);
  EXPECT_TRUE(root.ends_with("202 more commits not shown\nChanges:\n" + w.diff({"4b825dc642cb6eb9a060e54bf8d69288fbee4904", ids[0]})));
  EXPECT_NE(root.find("new file mode 100644"), std::string::npos);
}

}  // namespace ai_message_harness_test
}  // namespace vorn::test
