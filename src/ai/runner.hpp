#pragma once
// One structured request to an AI command-line tool: the task's fixed texts and
// schema, the request's data on standard input, and one JSON value back that the
// caller's decoder turns into its reply. Claude Code answers through its JSON
// envelope; Copilot CLI answers in words, from which the JSON is taken and checked
// against the schema here, with one more attempt when the reply is unusable. The
// caller registers the AI job in `NetOps` and ends it; the run only watches its flag.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/tools.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"
#include "process/process.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::ai {

// A static descriptor of one kind of request.
struct AiTask {
  std::optional<std::string_view> effort;
  std::string_view prompt;
  std::string_view system;
  std::string_view schema;
  std::string_view claude_model;
  std::string_view copilot_model;
  // Counted from the start; the tool's writing to its error output restarts it.
  std::chrono::milliseconds time_limit;
};

// Maps the tool's JSON value onto the caller's reply; throws (std::exception) when
// the value does not fit.
using ReplyDecoder = std::function<void(const nlohmann::json& value)>;

// Everything a run takes from the caller besides the task and the data.
struct RunScope {
  settings::Store& store;
  RepoLocks& locks;
  Bins& bins;
  // The caller's AI job: its cancel flag stops the run.
  const git::NetRegistration& registration;
};

// Resolves the tool again (`cancelled` when it changed or the flag is set), runs the
// tool's path and forgets the tool's program when the run finds it missing.
Status run_task(const RunScope& scope, const ResolvedAiTool& resolved, const AiTask& task, std::string_view payload,
                const ReplyDecoder& decode);

namespace cli {

// Seventeen words, nineteen with an effort.
std::vector<std::string> claude_args(const AiTask& task);

struct ChildOutput {
  int code = 0;
  std::string out;
  std::string err;
};
// The prepared child run to its end with the input on standard input, under the
// flag and the limit, as a logged AI run; `missing` when the program does not exist.
Result<ChildOutput> run_child(process::Command command, const git::CancelFlag& cancel, std::string_view input,
                              std::chrono::milliseconds limit, CommandError missing);

// What Claude Code prints with "--output-format json".
struct Envelope {
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<bool> is_error;
  std::optional<std::string> result;
  std::optional<double> api_error_status;
  std::optional<nlohmann::json> structured_output;
};
// One JSON object and white space; a member given twice or of another type: none.
std::optional<Envelope> parse_envelope(std::string_view output);

// Exit 126 or 127, or a missing runtime in the error output.
bool claude_tool_missing(int code, std::string_view err);
// The failure of the lower-cased text and the API status, with provider claude.
CommandError classify_claude_failure(std::string_view text, std::optional<double> status);

// Each rule present in the schema (properties, items, maxItems, minItems, maxLength)
// holds for the value; everything else passes.
bool check_schema(const nlohmann::json& value, const nlohmann::json& schema);

// Copilot CLI's standard input: the system text, the prompt, the schema request and
// the data.
std::string copilot_input(const AiTask& task, std::string_view payload);

}  // namespace cli

}  // namespace vorn::ai
