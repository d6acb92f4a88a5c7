/*
 * Runs one AI task through a command-line tool and gives the reply to the caller's decoder.
 * `run_task` resolves the repository's tool again, then picks `run_claude` or `run_copilot`; both
 * find the program, send the payload over standard input with `run_child` and turn failures into
 * AI errors. Claude answers in a JSON envelope whose structured output goes to the decoder.
 * Copilot answers in text that must parse, pass the schema check and decode, with one more attempt
 * if it does not. Both check for cancellation just before starting the child.
 */
#include "ai/runner.hpp"

#include <unistd.h>

#include "ai/copilot.hpp"
#include "base/app_dirs.hpp"
#include "base/json_strict.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "git/github/login.hpp"
#include "git/github/token.hpp"
#include "git/run/net_run.hpp"

// POSIX leaves the declaration to the program. It is a null-terminated array of "NAME=value"
// strings.
extern char** environ;

namespace vorn::ai {

namespace fs = std::filesystem;

namespace cli {

// Each element is one argument of its own, so prompt and schema need no quoting. The payload is
// not among them, as it travels over standard input. The JSON output format is what
// `parse_envelope` reads.
std::vector<std::string> claude_args(const AiTask& task) {
  std::vector<std::string> words = {"-p",
                                    std::string(task.prompt),
                                    "--output-format",
                                    "json",
                                    "--json-schema",
                                    std::string(task.schema),
                                    "--model",
                                    std::string(task.claude_model),
                                    "--system-prompt",
                                    std::string(task.system),
                                    "--tools",
                                    "",
                                    "--setting-sources",
                                    "",
                                    "--strict-mcp-config",
                                    "--no-session-persistence",
                                    "--disable-slash-commands"};
  if (task.effort) {
    words.emplace_back("--effort");
    words.emplace_back(*task.effort);
  }
  return words;
}

// A non-zero exit is not turned into an error here: the code and both outputs go back to the
// caller, which knows how its tool reports failures. `missing` is the error to use when the
// program is not there.
Result<ChildOutput> run_child(process::Command command, const git::CancelFlag& cancel, std::string_view input,
                              std::chrono::milliseconds limit, CommandError missing) {
  command.stdin_io(process::Stdio::pipe).stdout_io(process::Stdio::pipe).stderr_io(process::Stdio::pipe);
  git::net_run::RunSetup setup;
  setup.input = std::string(input);
  // The limit is set as a stall limit tied to the error output, not as a cap on the total run
  // time.
  setup.stall_limit = limit;
  setup.stall_clock = process::StallClock::error_output;
  setup.missing_program = std::move(missing);
  auto ran = git::net_run::run_logged(git::OpKey::Variant::ai, cancel, std::move(command), std::move(setup));
  if (!ran) return std::unexpected(std::move(ran.error()));
  return ChildOutput{ran->status, std::move(ran->out), std::move(ran->err)};
}

// Absent keys leave their fields empty and unknown keys are skipped, but a known key of the wrong
// type rejects the whole envelope. So {"type":"result","extra":1} is read, while
// {"type":"result","is_error":"no"} gives none.
std::optional<Envelope> parse_envelope(std::string_view output) {
  auto parsed = json_strict::parse(output, {});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Envelope envelope;
  for (const auto& [name, value] : parsed->items()) {
    auto text = [&](std::optional<std::string>& into) {
      if (!value.is_string()) return false;
      into = value.get<std::string>();
      return true;
    };
    bool fits = true;
    if (name == "type") fits = text(envelope.type);
    else if (name == "subtype") fits = text(envelope.subtype);
    else if (name == "result") fits = text(envelope.result);
    else if (name == "is_error") {
      fits = value.is_boolean();
      if (fits) envelope.is_error = value.get<bool>();
    } else if (name == "api_error_status") {
      // Null is accepted and leaves the status empty. A number is kept as a double, so 429 and
      // 429.0 compare alike later.
      fits = value.is_number() || value.is_null();
      if (value.is_number()) envelope.api_error_status = value.get<double>();
    } else if (name == "structured_output") {
      // Any JSON type is kept; the decoder judges whether it fits.
      envelope.structured_output = value;
    }
    if (!fits) return std::nullopt;
  }
  return envelope;
}

bool claude_tool_missing(int code, std::string_view err) {
  // By shell convention 126 means found but not executable, and 127 not found.
  if (code == 126 || code == 127) return true;
  const std::string lower = text::lossy_lower(err);
  const bool env = lower.find("env:") != std::string::npos;
  // A script started through `env` fails this way when its interpreter is absent. The first search
  // matches "env: node: no such file or directory"; the second also matches forms that put quotes
  // around the name.
  return lower.find("env: node") != std::string::npos ||
         (env && lower.find("no such file or directory") != std::string::npos);
}

// `text` must already be in lower case, as the needles are. The order decides between overlapping
// signs: status 429 with "/login" in the text gives `aiAuth`. An empty status equals neither
// number, so the text alone decides then.
CommandError classify_claude_failure(std::string_view text, std::optional<double> status) {
  auto has = [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; };
  ErrorKind kind = ErrorKind::aiFailed;
  if (status == 401.0 || has("/login") || has("not logged in") || has("invalid api key") || has("oauth token"))
    kind = ErrorKind::aiAuth;
  else if (status == 429.0 || has("usage limit") || has("rate limit") || has("limit reached"))
    kind = ErrorKind::aiLimit;
  else if (has("unknown option"))
    kind = ErrorKind::aiOutdated;
  return CommandError::ai(kind, AiProvider::claude);
}

namespace {

// A keyword's value when it is a non-negative integer.
std::optional<std::uint64_t> count_of(const nlohmann::json& schema, const char* keyword) {
  auto it = schema.find(keyword);
  if (it == schema.end()) return std::nullopt;
  // The JSON library keeps unsigned and signed integers apart, and a non-negative value can be
  // held as either. None means that `check_schema` applies no such limit.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Applies only the size limits and walks into members and elements; types, enums and required keys
// are left to the decoder. With the review schema, a summary of 301 characters fails here, while
// an absent summary passes and is then refused by the decoder.
bool check_schema(const nlohmann::json& value, const nlohmann::json& schema) {
  if (!schema.is_object()) return true;
  if (value.is_object()) {
    auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object()) return true;
    for (const auto& [name, member] : value.items()) {
      auto rule = properties->find(name);
      // Members that the schema does not describe are accepted.
      if (rule != properties->end() && !check_schema(member, *rule)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    if (auto most = count_of(schema, "maxItems"); most && value.size() > *most) return false;
    if (auto least = count_of(schema, "minItems"); least && value.size() < *least) return false;
    if (auto items = schema.find("items"); items != schema.end())
      for (const auto& element : value)
        if (!check_schema(element, *items)) return false;
    return true;
  }
  if (value.is_string()) {
    auto most = count_of(schema, "maxLength");
    // The limit counts characters, not bytes, so text outside ASCII is not cut short by its
    // encoding.
    return !most || text::char_count(value.get_ref<const std::string&>()) <= *most;
  }
  return true;
}

// Copilot's arguments are built from the model alone, so instructions, schema and data share one
// input, with the data last. `usable_reply` later checks the reply against this same schema.
std::string copilot_input(const AiTask& task, std::string_view payload) {
  std::string input;
  input.append(task.system).append("\n\n").append(task.prompt).append("\n\n");
  input.append("Reply with only JSON matching this schema:\n").append(task.schema).append("\n\nData:\n");
  input.append(payload);
  return input;
}

}  // namespace cli

namespace {

// The decoder's verdict on a value: refused values are the caller's aiFailed.
bool decoded(const ReplyDecoder& decode, const nlohmann::json& value) {
  // Decoders report a misfit by throwing, and the JSON library's exceptions also derive from
  // `std::exception`, so one handler covers both.
  try {
    decode(value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Status run_claude(const RunScope& scope, const AiTask& task, std::string_view payload, const ReplyDecoder& decode) {
  const CommandError missing = CommandError::ai(ErrorKind::aiMissing, AiProvider::claude);
  auto program = cli::find_claude(scope.bins.claude);
  if (!program) return std::unexpected(std::move(program.error()));
  process::Command command(program->string());
  // The child starts in the temporary folder, not in the repository, and does not inherit
  // `CLAUDECODE` from this process.
  command.args(cli::claude_args(task)).current_dir(app_dirs::temp()).env_remove("CLAUDECODE");
  if (scope.registration.cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
  auto ran = cli::run_child(std::move(command), scope.registration.cancel_flag(), payload, task.time_limit, missing);
  if (!ran) {
    // Only a timeout is renamed to carry the provider; other errors, such as a cancel, pass
    // through unchanged.
    if (ran.error().is(ErrorKind::timedOut)) return std::unexpected(CommandError::ai(ErrorKind::aiTimedOut, AiProvider::claude));
    return std::unexpected(std::move(ran.error()));
  }
  const auto envelope = cli::parse_envelope(ran->out);
  // Every sign of success must be present. An absent `is_error` is an empty optional, which does
  // not equal false, so such an envelope goes on to the failure handling.
  if (ran->code == 0 && envelope && envelope->type == "result" && envelope->subtype == "success" &&
      envelope->is_error == false) {
    if (envelope->structured_output && decoded(decode, *envelope->structured_output)) return {};
    return std::unexpected(CommandError::ai(ErrorKind::aiFailed, AiProvider::claude));
  }
  if (cli::claude_tool_missing(ran->code, ran->err)) return std::unexpected(missing);
  // The envelope's own message is preferred; the error output is used when that is absent or
  // empty. Lowercasing is what `classify_claude_failure` relies on.
  const std::string failure = envelope && envelope->result && !envelope->result->empty()
                                  ? text::lossy_lower(*envelope->result)
                                  : text::lossy_lower(ran->err);
  return std::unexpected(cli::classify_claude_failure(failure, envelope ? envelope->api_error_status : std::nullopt));
}

copilot::EnvPairs environment_snapshot() {
  copilot::EnvPairs pairs;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    const std::size_t eq = line.find('=');
    // Skips entries with no name. The split is at the first "=", so "A=b=c" gives the name "A" and
    // the value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    pairs.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return pairs;
}

// The tool's reply as JSON that passed the schema and the decoder; false otherwise.
bool usable_reply(std::string_view out, const AiTask& task, const ReplyDecoder& decode) {
  const std::string reply(text::trim(text::utf8_lossy(out)));
  auto parsed = json_strict::parse(reply, {});
  // The whole output is tried first; only if it is not JSON is a block looked for inside it, which
  // allows for text around the answer.
  if (!parsed) {
    auto block = copilot::extract_json(reply);
    if (!block) return false;
    parsed = json_strict::parse(*block, {});
    if (!parsed) return false;
  }
  // A schema that does not parse makes every reply unusable.
  auto schema = json_strict::parse(task.schema, {});
  return schema && cli::check_schema(*parsed, *schema) && decoded(decode, *parsed);
}

Status run_copilot(const RunScope& scope, const ResolvedAiTool& resolved, const AiTask& task, std::string_view payload,
                   const ReplyDecoder& decode) {
  if (scope.registration.cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
  auto token = copilot_token(resolved);
  if (!token) return std::unexpected(std::move(token.error()));
  auto program = cli::find_copilot(scope.bins.copilot);
  if (!program) return std::unexpected(std::move(program.error()));
  const std::string input = cli::copilot_input(task, payload);
  const copilot::EnvPairs snapshot = environment_snapshot();
  const CommandError missing = CommandError::ai(ErrorKind::aiMissing, AiProvider::copilot);

  // Only an unusable reply leads to the second attempt; a timeout, a cancel or a non-zero exit
  // returns at once. Each attempt has its own time limit.
  for (int attempt = 1;; ++attempt) {
    // A new sandbox for each attempt keeps files left by the first from reaching the second.
    auto sandbox = copilot::make_sandbox();
    if (!sandbox) return std::unexpected(std::move(sandbox.error()));
    copilot::ChildEnv env = copilot::child_env(sandbox->home(), token->view(), snapshot, program->parent_path());
    process::Command command(program->string());
    command.args(copilot::args(task.copilot_model)).current_dir(sandbox->cwd());
    for (const std::string& name : env.remove) command.env_remove(name);
    for (auto& [name, value] : env.set) {
      command.env(name, value);
      // The environment is built with the token, so each local value is wiped, but only after the
      // command has been given it.
      secret::clear(value);
    }
    if (scope.registration.cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
    auto ran = cli::run_child(std::move(command), scope.registration.cancel_flag(), input, task.time_limit, missing);
    // Dropped as soon as the child has ended, before its outcome is examined, so none of the
    // returns below has to do it.
    sandbox->drop();
    if (!ran) {
      if (ran.error().is(ErrorKind::timedOut))
        return std::unexpected(CommandError::ai(ErrorKind::aiTimedOut, AiProvider::copilot));
      return std::unexpected(std::move(ran.error()));
    }
    if (ran->code != 0) return std::unexpected(copilot::classify_failure(ran->code, ran->err));
    if (usable_reply(ran->out, task, decode)) return {};
    if (attempt == 2) return std::unexpected(CommandError::ai(ErrorKind::aiFailed, AiProvider::copilot));
  }
}

}  // namespace

Status run_task(const RunScope& scope, const ResolvedAiTool& resolved, const AiTask& task, std::string_view payload,
                const ReplyDecoder& decode) {
  // The settings may have changed while the caller was building the payload. If the repository now
  // uses another tool, the run ends as cancelled instead of sending the data to a tool the caller
  // did not choose.
  auto again = resolve_repo_tool(scope.store, scope.locks, resolved.path);
  if (!again) return std::unexpected(std::move(again.error()));
  if (again->tool != resolved.tool || scope.registration.cancelled())
    return std::unexpected(CommandError(ErrorKind::cancelled));
  Status outcome = again->tool == AiProvider::claude ? run_claude(scope, task, payload, decode)
                                                     : run_copilot(scope, *again, task, payload, decode);
  // A missing program means the remembered location may be out of date, so its slot is cleared and
  // the next run searches again. The provider check limits this to the tool that was run.
  if (!outcome && outcome.error().is(ErrorKind::aiMissing) && outcome.error().provider() == again->tool)
    cli::ToolCache::clear(scope.bins.slot(again->tool));
  return outcome;
}

}  // namespace vorn::ai
