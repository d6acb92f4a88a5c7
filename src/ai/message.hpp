#pragma once
// Commit messages written by the AI tool: the five message tasks and the one for a
// squash, the reply and the draft records, the run that holds the repository's AI
// job around one task run, the tidying of a reply, and the bodies of `ai_message`
// (the staged changes or an amend) and `ai_squash_message`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/runner.hpp"
#include "ai/tools.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::ai::message {

// How an author's draft is to be reworked.
enum class RefineStyle : std::uint8_t { shorter, addWhy, conventional };
// "shorter", "addWhy", "conventional", or an object holding one of them as its only key.
void from_json(const nlohmann::json& value, RefineStyle& style);

// The reply's schema, shared with the squash task.
inline constexpr std::string_view SCHEMA =
    R"({"type":"object","properties":{"summary":{"type":"string","maxLength":100},"body":{"type":"string"},"notes":{"type":"array","maxItems":3,"items":{"type":"object","properties":{"path":{"type":"string"},"line":{"type":["integer","null"]},"text":{"type":"string","maxLength":80}},"required":["path","line","text"],"additionalProperties":false}}},"required":["summary","body","notes"],"additionalProperties":false})";

extern const AiTask WRITE_TASK;
extern const AiTask KEEP_DRAFT_TASK;
extern const AiTask SHORTER_TASK;
extern const AiTask ADD_WHY_TASK;
extern const AiTask CONVENTIONAL_TASK;
// Keep-draft, then one per style in the style's order.
extern const std::array<const AiTask*, 4> DRAFT_TASKS;

struct MessageNote {
  std::string path;
  std::optional<std::uint32_t> line;
  std::string text;
  bool operator==(const MessageNote&) const = default;
};
// An object (other keys ignored, "line" absent counts as null) or [path, line, text].
void from_json(const nlohmann::json& value, MessageNote& note);
void to_json(nlohmann::ordered_json& out, const MessageNote& note);

// The tool's reply, whichever tool answered.
struct ClaudeMessage {
  std::string summary;
  std::string body;
  std::vector<MessageNote> notes;
};
// An object with all three keys (others ignored) or [summary, body, notes].
void from_json(const nlohmann::json& value, ClaudeMessage& message);

// What both commands answer, and the shape of the author's draft.
struct MessageDraft {
  std::string summary;
  std::string body;
  std::vector<MessageNote> notes;
  bool operator==(const MessageDraft&) const = default;
};
// As a draft: "summary" and "body" (other keys ignored) or [summary, body].
void from_json(const nlohmann::json& value, MessageDraft& draft);
void to_json(nlohmann::ordered_json& out, const MessageDraft& draft);

// Its summary or body holds more than white space.
bool usable(const MessageDraft& draft);

// The draft task for the style when the draft is usable, `refineWithoutDraft` for a
// style without one, else the write task.
Result<const AiTask*> choose_task(const std::optional<MessageDraft>& draft, std::optional<RefineStyle> style);

// Registers the repository's AI job, runs the task with the payload and ends the job.
Result<ClaudeMessage> run(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                          const ResolvedAiTool& resolved, const AiTask& task, std::string payload);

// The trimmed summary (one line, not empty, else `aiFailed` with the tool) and body.
Result<std::pair<std::string, std::string>> tidy_reply(const ClaudeMessage& reply, AiProvider tool);

// At most three notes on the changed paths, their texts folded to single spaces and
// cut to 80 characters; empty ones dropped.
std::vector<MessageNote> keep_notes(const std::vector<MessageNote>& notes, const std::vector<std::string>& paths);

struct MessageRequest {
  bool amend = false;
  std::optional<MessageDraft> draft;
  std::optional<RefineStyle> refine;
};
void from_json(const nlohmann::json& value, MessageRequest& request);

// The body of `ai_message`.
Result<MessageDraft> ai_message(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                                std::string_view path, const MessageRequest& request);

}  // namespace vorn::ai::message

namespace vorn::ai::squash_message {

extern const AiTask TASK;

inline constexpr std::size_t kMaxCommits = 301;

struct SquashMessageRequest {
  std::vector<std::string> shas;
  std::string squashed;
};
void from_json(const nlohmann::json& value, SquashMessageRequest& request);

// The body of `ai_squash_message`: the ids checked, repeats removed, the squash
// payload, the squash task; the reply's notes are dropped.
Result<message::MessageDraft> run(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                                  std::string_view path, const SquashMessageRequest& request);

}  // namespace vorn::ai::squash_message
