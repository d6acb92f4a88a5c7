/*
 * Reads a page's request for a terminal from JSON and starts a shell for it. The readers throw on
 * bad input, while open reports failure through its Result. One environment snapshot serves both
 * to pick the shell and to build the child's variables; start_session does the rest, and its two
 * kinds of error are narrowed to a CommandError.
 */
#include "terminal/open.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "terminal/shells.hpp"

namespace vorn::terminal {
namespace {

const nlohmann::json& member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw std::invalid_argument(fields::expected("an object"));
  return *fields::or_throw(fields::required(j, key));
}

std::uint16_t cells(const nlohmann::json& v, const char* key) {
  // Negative numbers, fractions and strings fail the first test. The range is checked before the
  // narrowing below, which would turn 65536 into 0.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535)
    throw std::invalid_argument(fields::must_be(key, "a whole number from 0 to 65535"));
  return std::uint16_t(v.get<std::uint64_t>());
}

}  // namespace

void from_json(const nlohmann::json& j, TerminalKind& k) {
  const auto& tag = member(j, "kind");
  if (tag == "shell") {
    // Resets the whole value, so no resume or prompt from an earlier use survives; neither key is
    // looked at for a shell.
    k = TerminalKind{};
    return;
  }
  if (tag != "ai") throw std::invalid_argument(fields::unknown_variant_of("kind", "`shell` or `ai`"));
  const auto& resume = member(j, "resume");
  if (!resume.is_boolean()) throw std::invalid_argument(fields::must_be("resume", "a boolean"));
  const auto& prompt = member(j, "prompt");
  if (!prompt.is_null() && !prompt.is_string()) throw std::invalid_argument(fields::must_be("prompt", "a string or null"));
  // Assigned only after both keys were checked, so a rejected request leaves k unchanged.
  k.kind = TerminalKind::Tag::ai;
  k.resume = resume.get<bool>();
  k.prompt = prompt.is_null() ? std::nullopt : std::optional<std::string>(prompt.get<std::string>());
}

void from_json(const nlohmann::json& j, TerminalOpenRequest& r) {
  // The outer "kind" is an object with a tag of its own, as in {"kind": {"kind": "shell"}, "cols":
  // 80, "rows": 24}.
  from_json(member(j, "kind"), r.kind);
  r.cols = cells(member(j, "cols"), "cols");
  r.rows = cells(member(j, "rows"), "rows");
}

void to_json(nlohmann::ordered_json& j, const Opened& o) { j = nlohmann::ordered_json{{"id", o.id}, {"title", o.title}}; }

Result<Opened> open(Terminals& terminals, const std::filesystem::path& path, const TerminalOpenRequest& req,
                    const std::optional<std::string>& chosen_shell, Outlet outlet, std::uint64_t epoch) {
  EnvSnapshot snapshot = EnvSnapshot::capture();
  // AI tools are opened by the command, which resolves the repository's tool.
  if (req.kind.kind == TerminalKind::Tag::ai) return std::unexpected(CommandError(ErrorKind::terminalFailed));
  auto shell = pick_shell(chosen_shell, snapshot.vars);
  if (!shell) return std::unexpected(CommandError(ErrorKind::terminalFailed));
  ChildSpec spec{shell->program, shell->args, child_env(snapshot.vars)};
  auto started = start_session(terminals, path, spec, shell->title, req.cols, req.rows, std::move(outlet), epoch);
  if (started) return std::move(*started);
  // A SpawnFailure holds no CommandError, so it ends as plain terminalFailed below.
  if (auto* error = std::get_if<CommandError>(&started.error())) return std::unexpected(std::move(*error));
  return std::unexpected(CommandError(ErrorKind::terminalFailed));
}

}  // namespace vorn::terminal
