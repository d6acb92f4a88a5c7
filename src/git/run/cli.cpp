#include "git/run/cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/app_dirs.hpp"
#include "base/io.hpp"
#include "base/replace_file.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "git/run/config_files.hpp"
#include "git/run/failure_texts.hpp"
#include "platform/spawn.hpp"

namespace vorn::git::cli {
namespace {

constexpr std::string_view location_variables[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_INDEX_FILE", "GIT_NAMESPACE",
};

// Set-up's background threads may still run git while the process ends, so the
// state they read is never destroyed.
struct Shared {
  std::mutex source_mutex;
  SearchPathSource source;
  std::mutex version_file_mutex;
  std::filesystem::path version_file;
  // Held while git is looked up for process_version(), so one look serves every
  // caller that waits for it.
  std::mutex version_mutex;
  bool version_known = false;
  bool version_handed = false;  // the first current_version() answered the known one
  std::optional<std::string> version;
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

bool has_non_space(std::string_view bytes) {
  for (char c : bytes)
    if (!text::is_ascii_space(c)) return true;
  return false;
}

// The command and standard input of a request; `noPaths` for an empty list of paths.
struct Prepared {
  process::Command command;
  std::optional<std::string> input;
};

Result<Prepared> prepare(const Request& request) {
  if (auto readable = config_readable(request.env); !readable) return std::unexpected(std::move(readable.error()));
  // A file `git config` is told to read is looked at the same way.
  const auto verb = std::find(request.args.begin(), request.args.end(), "config");
  for (auto i = std::size_t(verb - request.args.begin()); verb != request.args.end() && i + 1 < request.args.size(); ++i)
    if (request.args[i] == "-f" || request.args[i] == "--file") {
      const std::filesystem::path named(request.args[i + 1]);
      if (auto refused = config_files::refusal({named.is_absolute() ? named : request.folder / named}))
        return std::unexpected(CommandError::io(std::move(*refused)));
    }
  Prepared p{command(), request.input};
  if (changes_repository(request.args)) p.command.finish_after_program();
  if (!request.folder.empty()) p.command.arg("-C").arg(request.folder.string());
  if (request.pathspecs) {
    if (request.pathspecs->empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
    p.command.arg("--literal-pathspecs").args(request.args);
    p.command.arg("--pathspec-from-file=-").arg("--pathspec-file-nul");
    std::string& input = p.input.emplace(request.input.value_or(std::string()));
    for (const auto& path : *request.pathspecs) {
      input += path;
      input.push_back('\0');
    }
  } else {
    p.command.args(request.args);
  }
  for (const auto& [name, value] : request.env) p.command.env(name, value);
  return p;
}

// Starts the prepared run with its outputs going to the sinks (and the request's own
// observers) and drives it to its end under the request's limits. The policy's
// cancel flag is the request's, unless `stop` is given: then either ends the run.
Result<process::Ended> drive(const Request& request, Prepared& prepared, process::OutputSink out,
                             process::OutputSink err, const std::atomic<bool>* stop = nullptr) {
  process::SessionIo io;
  if (prepared.input) io.input = *prepared.input;
  auto observed = [](process::OutputSink own, const process::OutputSink& observer) -> process::OutputSink {
    if (!observer) return own;
    return [own = std::move(own), &observer](std::string_view chunk, std::chrono::milliseconds at) {
      observer(chunk, at);
      own(chunk, at);
    };
  };
  io.on_stdout = observed(std::move(out), request.on_stdout);
  io.on_stderr = observed(std::move(err), request.on_stderr);
  io.missing_program = CommandError(ErrorKind::gitMissing);
  auto session = process::Session::start(std::move(prepared.command), std::move(io));
  if (!session) return std::unexpected(std::move(session.error()));
  process::WaitPolicy policy;
  policy.time_limit = request.limits.time;
  policy.cancel = request.limits.cancel;
  policy.stop = stop;
  // git's output is read to its end, however long something git started holds it.
  policy.drain = std::nullopt;
  // git opens the files it reads (".gitignore", "info/exclude", attributes, ...)
  // without asking what they are; a FIFO among them would hold it for ever.
  policy.fifo_open_limit = std::chrono::seconds(1);
  return session->wait(policy);
}

bool accepted(const Request& request, const GitOutput& o, bool no_output) {
  if (o.status == 0 || request.accepted.any) return true;
  for (std::int32_t code : request.accepted.codes)
    if (o.status == code) return !(no_output && has_non_space(o.err));
  return false;
}

CommandError failure_of(const Request& request, const GitOutput& o) {
  return request.failure ? request.failure(o) : failure_error(o);
}

}  // namespace

std::string to_text(std::string_view bytes) { return text::utf8_lossy(bytes); }

Status config_readable(const EnvVars& env) {
  std::optional<std::string> global;
  for (const auto& [name, value] : env)
    if (name == "GIT_CONFIG_GLOBAL") global = value;
  if (auto refused = config_files::refusal(config_files::user_files(global)))
    return std::unexpected(CommandError::io(std::move(*refused)));
  return {};
}

void set_search_path_source(SearchPathSource source) {
  Shared& s = shared();
  std::lock_guard lock(s.source_mutex);
  s.source = std::move(source);
}

std::optional<std::string> search_path() {
  SearchPathSource source;
  {
    Shared& s = shared();
    std::lock_guard lock(s.source_mutex);
    source = s.source;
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

bool changes_repository(const Args& args) {
  // The subcommands that only read, whatever their options. Ending one half way
  // leaves the repository as it was (a trial merge's objects go to a store of its own
  // or stay unreferenced); every other subcommand is taken to write.
  static constexpr std::string_view reading[] = {
      "blame",      "cat-file",  "check-attr", "check-ignore", "check-mailmap", "cherry",      "count-objects",
      "describe",   "diff",      "diff-files", "diff-index",   "diff-tree",     "for-each-ref", "grep",
      "log",        "ls-files",  "ls-tree",    "merge-base",   "merge-tree",    "name-rev",    "patch-id",
      "range-diff", "rev-list",  "rev-parse",  "shortlog",     "show",          "show-ref",    "status",
      "var",        "verify-commit", "verify-tag", "version",  "fmt-merge-msg", "interpret-trailers",
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-c" || arg == "-C" || arg == "--config-env") {
      ++i;  // the option's value
      continue;
    }
    if (arg.starts_with('-')) continue;
    return std::find(std::begin(reading), std::end(reading), arg) == std::end(reading);
  }
  return true;
}

Result<GitOutput> collect(const Request& request) {
  auto prepared = prepare(request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  GitOutput o;
  auto ended = drive(
      request, *prepared, [&](std::string_view chunk, std::chrono::milliseconds) { o.out.append(chunk); },
      [&](std::string_view chunk, std::chrono::milliseconds) { o.err.append(chunk); });
  if (!ended) return std::unexpected(std::move(ended.error()));
  o.status = ended->code;
  if (o.status == 0 && !ended->input_complete)
    return std::unexpected(ended->write_error ? CommandError::from_error_code(ended->write_error)
                                              : CommandError::io("writing to git failed"));
  if (!accepted(request, o, o.out.empty())) return std::unexpected(failure_of(request, o));
  if (request.text) o.out = to_text(o.out);
  return o;
}

Status stream(const Request& request, const RecordReader& take) {
  auto prepared = prepare(request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  GitOutput o;
  std::string pending;  // a record cut at the end of the last chunk
  std::atomic<bool> stopped = false;
  bool any_output = false;
  auto records = [&](std::string_view chunk, std::chrono::milliseconds) {
    any_output = any_output || !chunk.empty();
    // What git writes after the reader stopped is not looked at.
    if (stopped.load(std::memory_order_relaxed)) return;
    if (!request.record_end) {
      if (!take(chunk)) stopped = true;
      return;
    }
    for (std::size_t end; (end = chunk.find(*request.record_end)) != std::string_view::npos;) {
      bool go_on;
      if (pending.empty()) {
        go_on = take(chunk.substr(0, end));
      } else {
        pending.append(chunk.substr(0, end));
        go_on = take(pending);
        pending.clear();
      }
      chunk.remove_prefix(end + 1);
      if (!go_on) {
        stopped = true;
        return;
      }
    }
    pending.append(chunk);
  };
  auto ended = drive(
      request, *prepared, records, [&](std::string_view chunk, std::chrono::milliseconds) { o.err.append(chunk); },
      &stopped);
  if (stopped) return {};
  if (!ended) return std::unexpected(std::move(ended.error()));
  o.status = ended->code;
  if (!accepted(request, o, !any_output)) return std::unexpected(failure_of(request, o));
  // The last record without its end: only when git ended on its own and well.
  if (!pending.empty()) take(pending);
  return {};
}

CommandError another_users_repository() {
  return CommandError::repo_read("the repository belongs to another user");
}

CommandError git_failure(const GitOutput& output) {
  return CommandError::git(std::string(text::trim(to_text(output.err))), output.status);
}

CommandError exit_failure(const GitOutput& output) {
  if (text::trim(to_text(output.err)).starts_with(failures::dubious_ownership)) return another_users_repository();
  return git_failure(output);
}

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
  return exit_failure(output);
}

bool mentions_local_changes(std::string_view text) {
  return failures::mentions(text, failures::local_changes);
}

CommandError worktree_failure(const GitOutput& output) {
  if (mentions_local_changes(to_text(output.err))) return CommandError(ErrorKind::localChanges);
  return failure_error(output);
}

std::optional<std::string> parse_version(std::string_view output) {
  std::string text = to_text(output);
  std::string_view t = text::trim(text);
  constexpr std::string_view prefix = "git version ";
  if (!t.starts_with(prefix)) return std::nullopt;
  return std::string(text::trim(t.substr(prefix.size())));
}

std::optional<std::filesystem::path> git_program() {
  auto path = search_path();
  if (!path) path = platform::search_path_of(platform::current_environment());
  return platform::find_program("git", *path);
}

std::optional<std::string> version() {
  auto out = collect({.args = {"--version"}, .failure = exit_failure});
  if (!out) return std::nullopt;
  return parse_version(out->out);
}

namespace {

// What names one build of git without running it: the executable a git child would
// start, with its file's identity and its size and times, which any replacement or
// rewrite changes. Only a compiled program has one: a script may start any git.
std::optional<std::string> executable_identity() {
  const auto found = git_program();
  if (!found) return std::nullopt;
  io::UniqueFd fd(::open(found->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto head = io::read_up_to(fd.get(), 4);
  if (!head || *head != "\x7f" "ELF") return std::nullopt;
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " %llu %llu %lld %lld.%ld %lld.%ld", (unsigned long long)st.st_dev,
                (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return found->string() + numbers;
}

}  // namespace

void remember_version_in(const std::filesystem::path& file) {
  Shared& s = shared();
  std::lock_guard lock(s.version_file_mutex);
  s.version_file = file;
}

std::optional<std::string> remembered_version() {
  std::filesystem::path file;
  {
    Shared& s = shared();
    std::lock_guard lock(s.version_file_mutex);
    file = s.version_file;
  }
  const auto identity = file.empty() ? std::nullopt : executable_identity();
  if (!identity) return version();
  // The file: the executable's identity on the first line, its version on the second.
  if (auto text = io::read_regular_file(file.c_str(), 1 << 12)) {
    const auto newline = text->find('\n');
    if (newline != std::string::npos && text->compare(0, newline, *identity) == 0) {
      std::string known = text->substr(newline + 1);
      if (!known.empty() && known.find('\n') == std::string::npos) return known;
    }
  }
  auto asked = version();
  // A failed write only costs the next run one git start.
  if (asked && asked->find('\n') == std::string::npos) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // Another copy of the program may write it at the same time.
    io::replace_file(file, *identity + "\n" + *asked, {.temporary = io::unique_temporary_name(file.filename().string())});
  }
  return asked;
}

std::optional<std::string> process_version() {
  Shared& s = shared();
  std::lock_guard lock(s.version_mutex);
  if (!s.version_known) {
    s.version = remembered_version();
    s.version_known = true;
  }
  return s.version;
}

std::optional<std::string> current_version() {
  Shared& s = shared();
  {
    std::lock_guard lock(s.version_mutex);
    if (!s.version_handed) {
      s.version_handed = true;
      if (!s.version_known) {
        s.version = remembered_version();
        s.version_known = true;
      }
      return s.version;
    }
  }
  // Looked up without the lock: a slow git holds up no other caller.
  auto found = remembered_version();
  std::lock_guard lock(s.version_mutex);
  s.version = found;
  s.version_known = true;
  return found;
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
