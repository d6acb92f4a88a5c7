// One AI request run in the test process against the fake tools: Claude Code's
// arguments, folder and environment, its envelope and the failures it names; Copilot
// CLI's account, sandbox, environment, reply extraction, schema check and second
// attempt; the time limit; and cancelling.

#include "ai/runner.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "ai/copilot.hpp"
#include "ai_world.hpp"
#include "base/app_dirs.hpp"

namespace vorn::ai {
namespace {

using namespace vorn::test;
using nlohmann::json;

TEST(ClaudeRun, ArgumentsFolderEnvironmentAndInput) {
  AiWorld w;
  w.allow({AiProvider::claude});
  w.fake.claude_answers({{"items", json::array()}});
  // Set on purpose: its absence from the tool's environment below then shows that the run removed
  // it.
  ScopedEnv nested("CLAUDECODE", "1");
  auto got = w.run(quick_task(), "the data\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, json({{"items", json::array()}}));
  auto starts = w.fake.starts("claude");
  ASSERT_EQ(starts.size(), 1u);
  const json& argv = starts[0]["argv"];
  // This has to be an assert, because the lines below index up to 16 and reading a const json
  // array past its end is undefined.
  ASSERT_EQ(argv.size(), 17u) << argv.dump();
  EXPECT_EQ(argv[0], "-p");
  EXPECT_EQ(argv[1], "Do it.");
  EXPECT_EQ(argv[10], "--tools");
  EXPECT_EQ(argv[11], "");
  EXPECT_EQ(argv[12], "--setting-sources");
  EXPECT_EQ(argv[13], "");
  EXPECT_EQ(argv[16], "--disable-slash-commands");
  // The tool runs in the app's temporary folder and not in the repository.
  EXPECT_EQ(starts[0]["cwd"], fs::canonical(app_dirs::temp()).string());
  EXPECT_FALSE(starts[0]["env"].contains("CLAUDECODE"));
  EXPECT_EQ(w.fake.input("claude"), "the data\n");

  AiTask low = quick_task();
  low.effort = "low";
  // An effort adds two words after the usual ones, so 17 become 19 and the earlier positions do
  // not move.
  auto words = cli::claude_args(low);
  ASSERT_EQ(words.size(), 19u);
  EXPECT_EQ(words[17], "--effort");
  EXPECT_EQ(words[18], "low");
}

// One run of the fake tool: what it prints on each stream, its exit code, and the kind of error
// that has to come out.
struct ClaudeCase {
  const char* name;
  std::string out;
  std::string err;
  int code;
  ErrorKind kind;
};

TEST(ClaudeRun, FailuresByEnvelopeExitAndErrorOutput) {
  // Left without its closing brace, so that each row can add members and then close the object
  // itself.
  const std::string ok_head = R"({"type":"result","subtype":"success","is_error":false)";
  // In the first four rows the output parses as an envelope with exit code 0, but its content is
  // refused. Text after the JSON or a repeated member means that the output is not accepted as an
  // envelope, so the error output decides and "Not logged in" gives aiAuth despite the exit code
  // 0. In the later rows the envelope's status or result comes first, then the error output, which
  // is matched without regard to case.
  const std::vector<ClaudeCase> cases = {
      {"not success", R"({"type":"result","subtype":"error_during_execution","is_error":false,"structured_output":{}})",
       "", 0, ErrorKind::aiFailed},
      {"no is_error", R"({"type":"result","subtype":"success","structured_output":{}})", "", 0, ErrorKind::aiFailed},
      {"no structured output", ok_head + "}", "", 0, ErrorKind::aiFailed},
      {"a reply the decoder refuses", ok_head + R"(,"structured_output":[1]})", "", 0, ErrorKind::aiFailed},
      {"JSON then text", ok_head + R"(,"structured_output":{}} more)", "Not logged in", 0, ErrorKind::aiAuth},
      {"a member twice", ok_head + R"(,"structured_output":{},"type":"result"})", "Not logged in", 0,
       ErrorKind::aiAuth},
      {"status 429", R"({"type":"result","is_error":true,"result":"","api_error_status":429})", "", 1,
       ErrorKind::aiLimit},
      {"status 401", R"({"type":"result","is_error":true,"result":"","api_error_status":401})", "", 1,
       ErrorKind::aiAuth},
      {"invalid api key in capitals", "", "INVALID API KEY", 1, ErrorKind::aiAuth},
      {"the result decides before the error output", R"({"result":"Usage limit reached"})", "Not logged in", 1,
       ErrorKind::aiLimit},
      {"unknown option", "", "error: unknown option '--strict-mcp-config'", 1, ErrorKind::aiOutdated},
      {"exit 127", "", "", 127, ErrorKind::aiMissing},
      {"no node", "", "/usr/bin/env: 'node': No such file or directory", 1, ErrorKind::aiMissing},
      {"anything else", "", "boom", 1, ErrorKind::aiFailed},
  };
  for (const ClaudeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row, so that no output or exit code set for one row reaches the next.
    AiWorld w;
    w.allow({AiProvider::claude});
    w.fake.set("claude", "out", c.out);
    w.fake.set("claude", "err", c.err);
    w.fake.set("claude", "code", std::to_string(c.code));
    // A minute in place of the default limit keeps a slow start of the tool from showing up as
    // aiTimedOut.
    auto got = w.run(quick_task(std::chrono::seconds(60)));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(c.kind)) << got.error().message();
    EXPECT_EQ(got.error().provider(), AiProvider::claude);
  }
}

TEST(ClaudeRun, AMissingToolIsSearchedForAgain) {
  AiWorld w;
  w.allow({AiProvider::claude});
  // 127 is the exit code a shell gives for a command it cannot find, and the run reports it as a
  // missing tool.
  w.fake.set("claude", "code", "127");
  EXPECT_TRUE(w.run(quick_task()).error().is(ErrorKind::aiMissing));
  // The slot was cleared: the next request finds the tool put in ~/.local/bin.
  fs::remove(w.fake.bin() / "claude");
  const fs::path local = w.home.home() / ".local/bin";
  fs::create_directories(local);
  fs::create_symlink(FakeAi::program(), local / "claude");
  // The exit code set above is still in force and would make the second run fail as well, so it is
  // put back to 0.
  w.fake.set("claude", "code", "0");
  w.fake.claude_answers(json::object());
  auto got = w.run(quick_task());
  ASSERT_TRUE(got) << got.error().message();
  // One start from the old place, which failed, and one through the new link.
  EXPECT_EQ(w.fake.starts("claude").size(), 2u);
}

TEST(ClaudeRun, TheLimitRestartsOnlyOnTheErrorOutput) {
  {
    AiWorld silent;
    silent.allow({AiProvider::claude});
    silent.fake.set("claude", "hang", "");
    EXPECT_TRUE(silent.run(quick_task()).error().is(ErrorKind::aiTimedOut));
  }
  {
    // Standard output does not keep the run alive, however long it goes on.
    AiWorld chatty;
    chatty.allow({AiProvider::claude});
    chatty.fake.set("claude", "outticks", "100000 100");
    auto got = chatty.run(quick_task());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(ErrorKind::aiTimedOut));
  }
  {
    // A line on the error output every 100 ms for 2.5 s: past the 1 s limit, answered.
    AiWorld reporting;
    reporting.allow({AiProvider::claude});
    // The 100 ms between two lines lie well within the limit, so each line restarts it before it
    // runs out, although the 25 lines together take longer than the limit.
    reporting.fake.set("claude", "errticks", "25 100");
    reporting.fake.claude_answers(json::object());
    auto got = reporting.run(quick_task());
    ASSERT_TRUE(got) << got.error().message();
  }
}

TEST(AiRun, CancelledRunsAndAChangedChoice) {
  AiWorld w;
  w.allow({AiProvider::claude, AiProvider::copilot});
  // The tool hangs until it is ended, and it starts a process of its own, which shows whether
  // cancelling reaches further than the direct child.
  w.fake.set("claude", "hang", "");
  w.fake.set("claude", "grandchild", "");
  auto resolved = resolve_repo_tool(w.store, w.locks, w.repo.path().string());
  ASSERT_TRUE(resolved);
  // The key is built from the canonical path, and the cancel below must use the same key to find
  // this job.
  auto job = w.net.begin(git::OpKey::ai(resolved->canonical), false);
  ASSERT_TRUE(job);
  Status ran;
  // run_task blocks until the tool ends, so it needs a thread of its own. With a limit of one hour
  // only the cancel can end it soon. The thread writes ran, which may therefore be read only after
  // the join.
  std::thread runner([&] { ran = run_task({w.store, w.locks, w.bins, *job}, *resolved, quick_task(std::chrono::hours(1)), "x", [](const json&) {}); });
  // Cancelling before the tool is up would leave no grandchild to look for, so the test waits for
  // the start first.
  ASSERT_TRUE(w.fake.wait_started("claude"));
  const pid_t grandchild = w.fake.grandchild("claude");
  EXPECT_TRUE(w.net.cancel(git::OpKey::ai(resolved->canonical)));
  runner.join();
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is(ErrorKind::cancelled));
  EXPECT_TRUE(FakeAi::ended(grandchild));
  job->end();

  // The choice moved to Copilot CLI between the caller's resolution and the run.
  w.override_with(settings::AiOverride::copilot);
  auto again = w.net.begin(git::OpKey::ai(resolved->canonical), false);
  ASSERT_TRUE(again);
  // The resolution passed in still names the earlier choice. The run has to notice the difference
  // and end as cancelled without starting either tool, so the count for Claude stays at the one
  // start from above.
  auto changed = run_task({w.store, w.locks, w.bins, *again}, *resolved, quick_task(), "x", [](const json&) {});
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().is(ErrorKind::cancelled));
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);
  EXPECT_TRUE(w.fake.starts("copilot").empty());
}

TEST(CopilotRun, AccountTokenSandboxAndEnvironment) {
  AiWorld w;
  w.use_copilot();
  w.fake.set("copilot", "out", "Here it is:\n```json\n{\"items\":[1]}\n```\n");
  // GHOST starts with GH but has no underscore after it, so it must reach the tool. The other four
  // variables must not, whatever their case.
  ScopedEnv kept("GHOST", "boo");
  ScopedEnv dropped("gh_x", "1");
  ScopedEnv host("GH_HOST", "example.com");
  ScopedEnv token("GITHUB_TOKEN", "old");
  ScopedEnv config("XDG_CONFIG_HOME", "/nowhere");
  auto got = w.run(quick_task(), "payload bytes");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, json({{"items", {1}}}));

  auto gh = w.fake.starts("gh");
  ASSERT_EQ(gh.size(), 1u);
  // The account is named outright, so the answer does not depend on which account gh has active.
  EXPECT_EQ(gh[0]["argv"], json({"auth", "token", "--hostname", "github.com", "--user", "octo"}));
  EXPECT_EQ(gh[0]["env"]["GH_PROMPT_DISABLED"], "1");

  auto starts = w.fake.starts("copilot");
  ASSERT_EQ(starts.size(), 1u);
  const json& start = starts[0];
  // The whole list is compared, so any option added, dropped or moved has to be changed here too.
  // The prompt is not among the arguments.
  EXPECT_EQ(start["argv"], json({"--model", "claude-sonnet-5.5", "--silent", "--no-color", "--no-auto-update",
                                 "--no-custom-instructions", "--disable-builtin-mcps", "--available-tools=",
                                 "--no-ask-user", "--disallow-temp-dir"}));
  // System text, instruction, schema and data all go in through standard input, parted by blank
  // lines, with the data last.
  EXPECT_EQ(w.fake.input("copilot"),
            "System text.\n\nDo it.\n\nReply with only JSON matching this schema:\n" + std::string(quick_task().schema) +
                "\n\nData:\npayload bytes");
  const fs::path cwd = start["cwd"].get<std::string>();
  EXPECT_EQ(cwd.filename(), "cwd");
  // The run has a folder of its own under the app's temporary one, holding cwd and home side by
  // side. The tool's home is thus outside its working folder.
  EXPECT_EQ(cwd.parent_path().parent_path(), fs::canonical(app_dirs::temp()));
  EXPECT_TRUE(cwd.parent_path().filename().string().starts_with("vorn-copilot-"));
  EXPECT_EQ(start["env"]["COPILOT_HOME"], (cwd.parent_path() / "home").string());
  // The token that gh printed is passed in the environment and not as an argument, and it takes no
  // account of the old value in GITHUB_TOKEN.
  EXPECT_EQ(start["env"]["COPILOT_GITHUB_TOKEN"], "gho_secret");
  EXPECT_EQ(start["env"]["COPILOT_ALLOW_PROCESS_SPAWN"], "0");
  EXPECT_EQ(start["env"]["PATH"], w.fake.bin().string() + ":/usr/local/bin:/usr/bin:/bin");
  for (const char* name : {"gh_x", "GH_HOST", "GITHUB_TOKEN", "XDG_CONFIG_HOME"})
    EXPECT_FALSE(start["env"].contains(name)) << name;
  EXPECT_EQ(start["env"]["GHOST"], "boo");
  // The whole folder, home included, is gone by the time the run returns.
  EXPECT_FALSE(fs::exists(cwd.parent_path()));
}

TEST(CopilotRun, NoAccountNeverStartsTheTool) {
  struct Case {
    const char* name;
    // No value means that the repository has no user name configured at all, unlike a name that is
    // set but invalid.
    std::optional<std::string> login;
    std::string gh_out;
  };
  for (const Case& c : std::vector<Case>{{"no login", std::nullopt, "tok\n"},
                                         {"invalid login", "-x", "tok\n"},
                                         {"gh prints nothing", "octo", ""}}) {
    SCOPED_TRACE(c.name);
    AiWorld w;
    w.use_copilot(c.login.value_or("octo"));
    // use_copilot has always configured a login by now, so the row without one has to take it out
    // again.
    if (!c.login) w.repo.git({"config", "--unset", "credential.https://github.com.username"});
    w.fake.set("gh", "out", c.gh_out);
    auto got = w.run(quick_task());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(ErrorKind::aiAccount)) << got.error().message();
    EXPECT_EQ(got.error().provider(), AiProvider::copilot);
    // The error carries the login as configured, even the invalid one, and carries none if none
    // was set.
    EXPECT_EQ(got.error().login(), c.login);
    EXPECT_TRUE(w.fake.starts("copilot").empty());
  }
}

// first and second are what the tool prints on its first and second start. second plays no part in
// a row that expects a single start.
struct ReplyCase {
  const char* name;
  std::string first;
  std::string second;
  std::size_t starts;
  bool answered;
};

TEST(CopilotRun, RepliesAndTheSecondAttempt) {
  // The rest of the line after the opening fence is skipped, so JSON that stands on that same line
  // is not found.
  const std::string fence_without_line_feed = "```json {\"items\":[]}```";
  const std::vector<ReplyCase> cases = {
      {"a fenced block after text", "Sure.\n```json\n{\"items\":[]}\n```\nDone.", "", 1, true},
      {"plain JSON in blank lines", "\n\n  {\"items\":[]}\n\n", "", 1, true},
      {"a fence without line feed, twice", fence_without_line_feed, fence_without_line_feed, 2, false},
      {"too many items, twice", R"({"items":[1,2,3]})", R"({"items":[1,2,3]})", 2, false},
      {"unusable, then usable", "no JSON here", R"({"items":[1]})", 2, true},
      {"a repeated member", R"({"items":[],"items":[]})", "[]", 2, false},
  };
  // A reply that cannot be used earns one more attempt. If the second cannot be used either, the
  // run fails as aiFailed and there is no third start.
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    AiWorld w;
    w.use_copilot();
    w.fake.set("copilot", "out", c.first, 1);
    w.fake.set("copilot", "out", c.second, 2);
    auto got = w.run(quick_task());
    EXPECT_EQ(bool(got), c.answered);
    if (!got) {
      EXPECT_TRUE(got.error().is(ErrorKind::aiFailed)) << got.error().message();
      EXPECT_EQ(got.error().provider(), AiProvider::copilot);
    }
    EXPECT_EQ(w.fake.starts("copilot").size(), c.starts);
  }
}

TEST(CopilotRun, BothPipesAreDrainedWhileTheToolRuns) {
  AiWorld w;
  w.use_copilot();
  // 1 MiB of errors and 5 MiB of output are far more than a pipe usually holds. If the run read
  // one stream to its end before the other, the tool would block on the full pipe and neither
  // would finish. The JSON comes last, so it is found only if the output is read to its end.
  w.fake.set("copilot", "err", std::string(1 << 20, 'e'));
  w.fake.set("copilot", "out", std::string(5 << 20, 't') + "\n```json\n{\"items\":[]}\n```\n");
  auto got = w.run(quick_task(std::chrono::seconds(120)));
  ASSERT_TRUE(got) << got.error().message();
}

TEST(CopilotRun, FailuresOfANonZeroExitEndAfterOneAttempt) {
  // The first two rows name the same model and differ only in their last words, so a mention of
  // the model is not enough for aiModel.
  const std::vector<std::pair<std::string, ErrorKind>> cases = {
      {R"(Error: model "claude-sonnet-5.5" is not available)", ErrorKind::aiModel},
      {R"(Error: model "claude-sonnet-5.5" is unknown)", ErrorKind::aiFailed},
      {"No authentication information found", ErrorKind::aiAuth},
      {"  env: node", ErrorKind::aiMissing},
      {"Rate limit exceeded", ErrorKind::aiLimit},
      {"error: unexpected argument '--silent'", ErrorKind::aiOutdated},
  };
  for (const auto& [err, kind] : cases) {
    SCOPED_TRACE(err);
    AiWorld w;
    w.use_copilot();
    w.fake.set("copilot", "err", err);
    w.fake.set("copilot", "code", "1");
    auto got = w.run(quick_task());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(kind)) << got.error().message();
    // A second attempt is for unusable replies after a clean exit; a non-zero exit code ends the
    // run at once.
    EXPECT_EQ(w.fake.starts("copilot").size(), 1u);
  }
}

// The result is the text between the line feed that ends the opening json fence and the next
// fence, trimmed. If the line feed, the closing fence or the word json is absent, there is no
// result.
TEST(CopilotReply, ExtractJson) {
  EXPECT_EQ(copilot::extract_json("a\n```json\n {\"a\":1} \n```\nb"), "{\"a\":1}");
  EXPECT_EQ(copilot::extract_json("```json ignored\n[1]\n```"), "[1]");
  EXPECT_EQ(copilot::extract_json("```json"), std::nullopt);
  EXPECT_EQ(copilot::extract_json("```json\n[1]"), std::nullopt);
  EXPECT_EQ(copilot::extract_json("```\n[1]\n```"), std::nullopt);
}

TEST(CopilotReply, CheckSchema) {
  // The limits of n and f, a negative number and a fraction, are not usable counts. They are
  // ignored and do not cause a failure.
  const json schema = json::parse(R"({"properties":{"s":{"maxLength":3},"a":{"maxItems":2,"minItems":1,
      "items":{"maxLength":1}},"n":{"maxLength":-1},"f":{"maxItems":1.5}}})");
  struct Case {
    const char* value;
    bool passes;
  };
  // Length is counted in characters: the first value has three, one of them escaped, but takes six
  // bytes in UTF-8. Only the limits are enforced, so unknown members pass, and so does a value
  // that is not an object.
  for (const Case& c : std::vector<Case>{{R"({"s":"éé\u00e9"})", true},
                                         {R"({"s":"abcd"})", false},
                                         {R"({"a":[]})", false},
                                         {R"({"a":["x","y","z"]})", false},
                                         {R"({"a":["xy"]})", false},
                                         {R"({"other":"anything at all"})", true},
                                         {R"({"n":"ignored","f":[1,2,3]})", true},
                                         {R"("not an object")", true}}) {
    EXPECT_EQ(cli::check_schema(json::parse(c.value), schema), c.passes) << c.value;
  }
  // A schema that is not an object sets no limits, so everything passes.
  EXPECT_TRUE(cli::check_schema(json::array({1, 2}), json("a schema that is no object")));
}

TEST(CopilotEnv, NamesDropped) {
  for (const char* name : {"COPILOT_X", "copilot_y", "GH_TOKEN", "gh_x", "GITHUB_TOKEN", "XDG_DATA_HOME",
                           "XDG_STATE_HOME", "xdg_config_home"})
    EXPECT_TRUE(copilot::env_name_to_drop(name)) << name;
  // Near misses of the dropped names: the GH prefix needs its underscore, GITHUB_TOKEN must match
  // as a whole, and not every XDG name is dropped.
  for (const char* name : {"GHOST", "GITHUB_TOKENS", "XDG_RUNTIME_DIR", "VORN_FAKE_AI"})
    EXPECT_FALSE(copilot::env_name_to_drop(name)) << name;
}

}  // namespace
}  // namespace vorn::ai
