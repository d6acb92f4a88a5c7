/*
 * Turns an editor choice and a target into a running, detached process. The choice is first
 * resolved to a program with two argument templates, the target picks one of them, and its
 * expansion becomes the argument list. The environment is built separately and passed in by the
 * caller. Once the process has started, a detached thread takes over its pid, so the caller gets
 * its answer without waiting for the editor to exit.
 */
#include "editor/launch.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "base/threads.hpp"
#include "editor/template.hpp"
#include "git/run/cli.hpp"
#include "platform/spawn.hpp"
#include "process/process.hpp"

namespace vorn::editor {
namespace {

constexpr std::string_view terminal_names[] = {"TERM", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION"};

CommandError missing() { return CommandError(ErrorKind::editorMissing); }

struct Resolved {
  std::filesystem::path program;
  std::string file_args;
  std::string folder_args;
};

std::optional<Resolved> resolve(const EditorChoice& choice, const std::vector<CustomEditor>& custom,
                                const EditorSearchVars& vars) {
  // A custom id takes precedence; choice.kind counts only when no id is set.
  if (!choice.custom) {
    auto program = find_program(choice.kind, vars);
    if (!program) return std::nullopt;
    // The built-in templates: "-g {path}:{line}" for the VS Code family, "{path}:{line}" for zed.
    std::string file_args = choice.kind == EditorKind::zed ? "{path}:{line}" : "-g {path}:{line}";
    return Resolved{std::move(*program), std::move(file_args), "{path}"};
  }
  auto it = std::find_if(custom.begin(), custom.end(), [&](const CustomEditor& e) { return e.id == *choice.custom; });
  // A relative program would be looked up on PATH or in the repository: never.
  if (it == custom.end() || !paths::is_absolute_path(it->program) || !is_usable_program(it->program))
    return std::nullopt;
  return Resolved{it->program, it->fileArgs, it->folderArgs};
}

}  // namespace

// The terminal variables describe a terminal that the editor is not started in, so they are
// dropped after the general child filtering.
terminal::EnvList launch_env() {
  terminal::EnvList env = terminal::child_env(terminal::EnvSnapshot::capture().vars);
  std::erase_if(env, [](const auto& pair) {
    return std::any_of(std::begin(terminal_names), std::end(terminal_names),
                       [&](std::string_view name) { return terminal::same_env_name(pair.first, name); });
  });
  if (auto login = git::cli::search_path()) {
    // Tracks whether a PATH entry existed, because an environment without one needs it appended.
    bool replaced = false;
    for (auto& [name, value] : env)
      if (name == "PATH") value = *login, replaced = true;
    if (!replaced) env.emplace_back("PATH", *login);
  }
  return env;
}

namespace template_ {

Result<std::vector<std::string>> expand(std::string_view text, std::string_view path,
                                        std::optional<std::uint32_t> line) {
  // Without a line the template is parsed as a folder's, which refuses {line}; that is why *line
  // below is read only when it holds a value.
  auto parsed = parse(text, !line.has_value());
  if (!parsed) return std::unexpected(missing());
  std::vector<std::string> args;
  // Filling in happens per word, after splitting: "-g {path}:{line}" with "/r/a b.c" and 12 gives
  // "-g" and "/r/a b.c:12", the space staying inside one argument.
  for (const TemplateArg& word : *parsed) {
    std::string arg;
    for (const TemplatePart& part : word) {
      if (part.kind == TemplatePart::Kind::text) arg += part.text;
      else if (part.kind == TemplatePart::Kind::path) arg += path;
      else arg += std::to_string(*line);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace template_

Status launch(const EditorChoice& choice, const std::vector<CustomEditor>& custom, const EditorTarget& target,
              const std::filesystem::path& working_folder, const EditorSearchVars& vars,
              const terminal::EnvList& env) {
  auto resolved = resolve(choice, custom, vars);
  if (!resolved) return std::unexpected(missing());
  bool file = target.kind == EditorTarget::Kind::file;
  auto args = template_::expand(file ? resolved->file_args : resolved->folder_args, target.path,
                                file ? std::optional(target.line) : std::nullopt);
  if (!args) return std::unexpected(args.error());

  process::Command command(resolved->program.string());
  command.args(*args).env_clear().current_dir(working_folder).detached();
  // The list is added after env_clear, so the editor gets these variables and not the ones this
  // process has.
  for (const auto& [name, value] : env) command.env(name, value);
  auto started = process::start(command);
  if (!started) return std::unexpected(missing());
  pid_t pid = started->id();
  try {
    // The pid is captured by value because the thread outlives this call. Reaping keeps an exited
    // editor from staying a zombie while this program runs.
    threads::spawn("editor-reaper", [pid] { (void)platform::reap(pid); }).detach();
  } catch (const std::system_error&) {
    // The editor keeps running; only its exit status is left uncollected.
  }
  return {};
}

}  // namespace vorn::editor
