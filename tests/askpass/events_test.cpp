/*
 * Runs EmittingPromptEvents against plain callbacks in place of a window, checking the event names
 * and exact JSON it hands over and the warning it logs when the callback reports failure. The last
 * test covers the opposite direction, reading a PromptAnswer from JSON.
 */
#include "askpass/events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/logging.hpp"

namespace vorn::askpass {
namespace {

struct Emitted {
  std::string event;
  nlohmann::ordered_json payload;
};

TEST(PromptEventsToWindows, PayloadsOfTheThreeEvents) {
  std::vector<Emitted> seen;
  EmittingPromptEvents events([&](std::string_view e, const nlohmann::ordered_json& p) {
    seen.push_back({std::string(e), p});
    return true;
  });
  // Only some fields are set: host, username, keyType, fingerprint and text stay unset and must
  // appear as null rather than be left out.
  CredentialPrompt prompt;
  prompt.id = 4;
  prompt.target = PromptTarget::clone(2, "vorn");
  prompt.kind = prompt::PromptKind::passphrase;
  prompt.keyFile = "/k/id";
  prompt.attempt = 2;
  events.emit_prompt(prompt);
  events.emit_prompt_closed(4);
  events.emit_wait(PromptTarget::repo("/r", RepoOp::pushTag), true);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].event, "credential-prompt");
  // Comparing the dumped text also fixes the key order, which ordered_json keeps as inserted.
  EXPECT_EQ(seen[0].payload.dump(),
            R"({"id":4,"target":{"clone":{"id":2,"name":"vorn"}},"kind":"passphrase","host":null,"username":null,)"
            R"("keyFile":"/k/id","keyType":null,"fingerprint":null,"text":null,"attempt":2,)"
            R"("remember":{"kind":"unavailable"}})");
  EXPECT_EQ(seen[1].event, "credential-prompt-closed");
  // The payload is the bare id, not an object.
  EXPECT_EQ(seen[1].payload.dump(), "4");
  EXPECT_EQ(seen[2].event, "credential-wait");
  EXPECT_EQ(seen[2].payload.dump(), R"({"target":{"repo":{"path":"/r","op":"pushTag"}},"waiting":true})");
}

TEST(PromptEventsToWindows, FailedEmissionsAreWarnings) {
  std::vector<std::pair<std::string, std::string>> lines;
  logging::testing::Capture capture([&](logging::LogLevel level, std::string_view target, std::string_view line) {
    // Other levels are dropped, so unrelated log lines cannot upset the exact comparison below.
    if (level == logging::LogLevel::warn) lines.emplace_back(std::string(target), std::string(line));
  });
  EmittingPromptEvents events([](std::string_view, const nlohmann::ordered_json&) { return false; });
  events.emit_prompt(CredentialPrompt{});
  events.emit_prompt_closed(1);
  events.emit_wait(PromptTarget::repo("/r", RepoOp::fetch), false);
  using L = std::vector<std::pair<std::string, std::string>>;
  // The parentheses around L{...} keep the macro from splitting its argument at the commas inside
  // the braces.
  EXPECT_EQ(lines, (L{{"vorn_lib", "prompt not emitted"}, {"vorn_lib", "prompt close not emitted"},
                      {"vorn_lib", "wait not emitted"}}));
}

TEST(PromptEventsToWindows, AnswerArgumentReading) {
  auto answer = nlohmann::json::parse(R"({"kind":"text","secret":"s","remember":false})").get<PromptAnswer>();
  EXPECT_EQ(answer.kind, PromptAnswer::Kind::text);
  EXPECT_EQ(answer.secret.view(), "s");
  // The text is valid JSON, so the exception comes from the conversion: a text answer must state
  // remember, with no default assumed.
  EXPECT_THROW(nlohmann::json::parse(R"({"kind":"text","secret":"s"})").get<PromptAnswer>(), std::invalid_argument);
  EXPECT_THROW(nlohmann::json::parse(R"({"kind":"maybe"})").get<PromptAnswer>(), std::invalid_argument);
}

}  // namespace
}  // namespace vorn::askpass
