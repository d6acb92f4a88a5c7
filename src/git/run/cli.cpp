#include "git/run/cli.hpp"

#include <mutex>

#include "base/app_dirs.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "git/run/failure_texts.hpp"

namespace vorn::git::cli {
namespace {

constexpr std::string_view location_variables[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_INDEX_FILE", "GIT_NAMESPACE",
};

std::mutex g_source_mutex;
SearchPathSource g_source;

process::Command in_folder(const std::filesystem::path& folder, const Args& args, const EnvVars& env) {
  process::Command cmd = command();
  cmd.arg("-C").arg(folder.string()).args(args);
  for (const auto& [name, value] : env) cmd.env(name, value);
  return cmd;
}

bool has_non_space(std::string_view bytes) {
  for (char c : bytes)
    if (!text::is_ascii_space(c)) return true;
  return false;
}

// Runs the command with both outputs collected to their end while the input is
// written. The answer holds the exit code and whether the input went in whole.
struct Collected {
  GitOutput output;
  std::optional<std::error_code> write_error;
  bool input_incomplete = false;
};

Result<Collected> collect(process::Command cmd, std::optional<std::string_view> input) {
  Collected c;
  process::SessionIo io;
  io.input = input;
  io.on_stdout = [&](std::string_view chunk, std::chrono::milliseconds) { c.output.out.append(chunk); };
  io.on_stderr = [&](std::string_view chunk, std::chrono::milliseconds) { c.output.err.append(chunk); };
  io.missing_program = CommandError(ErrorKind::gitMissing);
  auto session = process::Session::start(std::move(cmd), std::move(io));
  if (!session) return std::unexpected(std::move(session.error()));
  process::WaitPolicy policy;
  // git's output is read to its end, however long something git started holds it.
  policy.drain = std::nullopt;
  auto ended = session->wait(policy);
  if (!ended) return std::unexpected(std::move(ended.error()));
  c.output.status = ended->code;
  if (ended->write_error) c.write_error = ended->write_error;
  else if (!ended->input_complete) c.input_incomplete = true;
  return c;
}

// git's own refusal of a repository another user owns, else `git` with the text.
CommandError exit_error(std::string text, std::int32_t status) {
  if (text.starts_with(failures::dubious_ownership)) return another_users_repository();
  return CommandError::git(std::move(text), status);
}

}  // namespace

std::string to_text(std::string_view bytes) { return text::utf8_lossy(bytes); }

void set_search_path_source(SearchPathSource source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

std::optional<std::string> search_path() {
  SearchPathSource source;
  {
    std::lock_guard lock(g_source_mutex);
    source = g_source;
  }
  if (!source) return std::nullopt;
  return source();
}

process::Command command() {
  process::Command cmd("git");
  for (auto name : location_variables) cmd.env_remove(std::string(name));
  cmd.env("GIT_TERMINAL_PROMPT", "0").env("GIT_EDITOR", "true").env("LC_ALL", "C");
  if (auto path = search_path()) cmd.env("PATH", *path);
  return cmd;
}

Result<std::string> run(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                        std::optional<std::int32_t> accepted) {
  auto c = collect(in_folder(folder, args, env), std::nullopt);
  if (!c) return std::unexpected(c.error());
  GitOutput& o = c->output;
  if (o.status == 0) return std::move(o.out);
  if (accepted && o.status == *accepted && !(o.out.empty() && has_non_space(o.err))) return std::move(o.out);
  return std::unexpected(exit_error(std::string(text::trim(to_text(o.err))), o.status));
}

Result<std::string> capture(process::Command cmd) {
  auto c = collect(std::move(cmd), std::nullopt);
  if (!c) return std::unexpected(c.error());
  if (c->output.status == 0) return to_text(c->output.out);
  return std::unexpected(exit_error(std::string(text::trim(to_text(c->output.err))), c->output.status));
}

Result<std::string> output(const std::filesystem::path& folder, const Args& args) {
  return capture(in_folder(folder, args, {}));
}

Result<GitOutput> run_with_stdin(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                                 std::string_view input) {
  auto c = collect(in_folder(folder, args, env), input);
  if (!c) return std::unexpected(c.error());
  if (c->output.status == 0) {
    if (c->write_error) return std::unexpected(CommandError::io(c->write_error->message()));
    if (c->input_incomplete) return std::unexpected(CommandError::io("writing to git failed"));
  }
  return std::move(c->output);
}

Result<std::string> run_text(const std::filesystem::path& folder, const Args& args, std::string_view input) {
  auto o = run_with_stdin(folder, args, {}, input);
  if (!o) return std::unexpected(o.error());
  if (o->status == 0) return to_text(o->out);
  return std::unexpected(failure_error(*o));
}

Result<GitOutput> run_with_pathspecs_output(const std::filesystem::path& folder, const Args& args,
                                            const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
  Args full;
  full.reserve(args.size() + 3);
  full.push_back("--literal-pathspecs");
  full.insert(full.end(), args.begin(), args.end());
  full.push_back("--pathspec-from-file=-");
  full.push_back("--pathspec-file-nul");
  std::string input;
  for (const auto& path : paths) {
    input += path;
    input.push_back('\0');
  }
  return run_with_stdin(folder, full, {}, input);
}

Status run_with_pathspecs(const std::filesystem::path& folder, const Args& args,
                          const std::vector<std::string>& paths) {
  auto run = run_with_pathspecs_output(folder, args, paths);
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected(failure_error(*run));
  return {};
}

CommandError another_users_repository() { return CommandError::repo_read("the repository belongs to another user"); }

CommandError failure_error(const GitOutput& output) {
  std::string message(text::trim(to_text(output.err)));
  std::string_view rest = message;
  while (!rest.empty()) {
    std::string_view line = text::take_line(rest);
    if (line.starts_with(failures::remote_line)) continue;
    if (failures::mentions(line, failures::lock_file_exists)) return CommandError(ErrorKind::repoBusy);
    if (line.size() > 32 && line.starts_with(failures::config_lock_start) && line.ends_with(failures::config_lock_end))
      return CommandError(ErrorKind::repoBusy);
  }
  return exit_error(std::move(message), output.status);
}

bool mentions_local_changes(std::string_view text) {
  return failures::mentions(text, failures::local_changes);
}

Status run_worktree_op(const std::filesystem::path& folder, const Args& args) {
  auto run = run_with_stdin(folder, args, {}, {});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return {};
  if (mentions_local_changes(to_text(run->err))) return std::unexpected(CommandError(ErrorKind::localChanges));
  return std::unexpected(failure_error(*run));
}

std::optional<std::string> parse_version(std::string_view output) {
  std::string text = to_text(output);
  std::string_view t = text::trim(text);
  constexpr std::string_view prefix = "git version ";
  if (!t.starts_with(prefix)) return std::nullopt;
  return std::string(text::trim(t.substr(prefix.size())));
}

std::optional<std::string> version() {
  process::Command cmd = command();
  cmd.arg("--version");
  auto out = capture(std::move(cmd));
  if (!out) return std::nullopt;
  return parse_version(*out);
}

std::optional<std::string> process_version() {
  static std::once_flag once;
  static std::optional<std::string> text;
  std::call_once(once, [] { text = version(); });
  return text;
}

std::string clean_version_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                c == '(' || c == ')' || c == '-' || c == '.';
    if (keep) out.push_back(c);
  }
  return out;
}

void log_version() {
  auto v = process_version();
  std::string message = "git " + (v ? clean_version_text(*v) : std::string("unknown"));
  logging::info(logging::modules::app, message);
}

Result<std::optional<std::string>> run_quick(const Args& args, std::optional<std::string_view> input) {
  process::Command cmd = command();
  cmd.args(args).current_dir(app_dirs::temp());
  return process::run(std::move(cmd), input, 15);
}

}  // namespace vorn::git::cli
