#include "platform/spawn.hpp"
#include "base/io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const char* path) {
  struct stat st{};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::eaccess(path, X_OK) == 0;
}

// Moves a descriptor above the standard three so that the child's dup2 onto 0-2
// never collides with another of our descriptors (possible when the program itself
// runs with a standard stream closed).
std::error_code lift(io::UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return io::last_error();
  fd.reset(moved);
  return {};
}

struct PipePair {
  io::UniqueFd read, write;
};

std::expected<PipePair, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io::last_error());
  PipePair p{io::UniqueFd(fds[0]), io::UniqueFd(fds[1])};
  if (auto ec = lift(p.read)) return std::unexpected(ec);
  if (auto ec = lift(p.write)) return std::unexpected(ec);
  return p;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  Attributes() { ::posix_spawnattr_init(&attr_); }
  ~Attributes() { ::posix_spawnattr_destroy(&attr_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// POSIX's search path when PATH is unset.
std::string default_search_path() {
  std::string value(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (!value.empty()) {
    ::confstr(_CS_PATH, value.data(), value.size());
    value.pop_back();
  }
  return value;
}

// The search path without its empty and relative entries, which would let a child's
// working folder (a repository) supply the programs it looks up.
std::string absolute_search_path(std::string_view search_path) {
  std::string kept;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view entry = search_path.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    start = end + 1;
  }
  // An empty PATH would mean the working folder to a shell.
  return kept.empty() ? default_search_path() : kept;
}

}  // namespace

std::vector<std::string> with_absolute_search_path(std::vector<std::string> environment) {
  for (std::string& e : environment)
    if (e.starts_with("PATH=")) e = "PATH=" + absolute_search_path(std::string_view(e).substr(5));
  return environment;
}

std::string search_path_of(const std::vector<std::string>& environment) {
  for (auto it = environment.rbegin(); it != environment.rend(); ++it)
    if (it->starts_with("PATH=")) return it->substr(5);
  return default_search_path();
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::optional<fs::path> find_program(std::string_view program, std::string_view search_path,
                                     const fs::path& working_folder) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    fs::path p(program);
    if (p.is_relative()) p = (working_folder.empty() ? fs::current_path() : working_folder) / p;
    if (is_executable_file(p.c_str())) return p;
    return std::nullopt;
  }
  // Plain text for each candidate: this runs before every child starts.
  std::string candidate;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view entry = search_path.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      candidate.assign(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable_file(candidate.c_str())) return fs::path(candidate);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<SpawnedProcess, SpawnFailure> spawn(const SpawnRequest& request) {
  auto fail = [](std::error_code ec) { return std::unexpected(SpawnFailure{false, ec}); };

  auto program = find_program(request.program, search_path_of(request.environment), request.working_folder);
  if (!program) return std::unexpected(SpawnFailure{true, std::make_error_code(std::errc::no_such_file_or_directory)});

  SpawnedProcess child;
  FileActions actions;
  io::UniqueFd null_device;
  // Each standard stream is either a fresh pipe or the null device; nothing of the
  // terminal or the program's own streams ever reaches the child.
  std::vector<io::UniqueFd> child_ends;
  auto wire = [&](ChildIo kind, int target, bool child_reads, io::UniqueFd& ours) -> std::error_code {
    if (kind == ChildIo::pipe) {
      auto p = make_pipe();
      if (!p) return p.error();
      io::UniqueFd& theirs = child_reads ? p->read : p->write;
      ours = std::move(child_reads ? p->write : p->read);
      if (::posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), target) != 0) return io::last_error();
      child_ends.push_back(std::move(theirs));
      return {};
    }
    if (!null_device) {
      null_device.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_device) return io::last_error();
      if (auto ec = lift(null_device)) return ec;
    }
    if (::posix_spawn_file_actions_adddup2(actions.get(), null_device.get(), target) != 0) return io::last_error();
    return {};
  };
  if (auto ec = wire(request.in, STDIN_FILENO, true, child.in)) return fail(ec);
  if (auto ec = wire(request.out, STDOUT_FILENO, false, child.out)) return fail(ec);
  if (auto ec = wire(request.err, STDERR_FILENO, false, child.err)) return fail(ec);
  // Only the three standard streams stay open in the child, whatever other
  // descriptors the program (or a library in it) holds without close-on-exec.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1))
    return fail({rc, std::system_category()});
  if (!request.working_folder.empty())
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_folder.c_str()))
      return fail({rc, std::system_category()});

  Attributes attr;
  sigset_t all, none;
  // Every bit set by hand: sigfillset() leaves out the C library's two internal
  // signals, which the library's spawn would then start ignored in the child.
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  // A new session makes the child leader of a new process group as well. Because the
  // group exists before the program runs, there is no need to start it suspended and
  // resume it once it is tracked: every descendant is born into the group.
  // Signal dispositions return to their defaults (the program ignores SIGPIPE) and the
  // child's mask is empty whatever the spawning thread blocks.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  ::posix_spawnattr_setflags(attr.get(), flags);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);

  std::vector<char*> argv;
  std::string argv0 = request.program;
  argv.push_back(argv0.data());
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Every child, and whatever it starts in turn, searches absolute folders only.
  std::vector<std::string> environment = with_absolute_search_path(request.environment);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int rc = ::posix_spawn(&pid, program->c_str(), actions.get(), attr.get(), argv.data(), envp.data()))
    return fail({rc, std::system_category()});
  child.pid = pid;
  // Through syscall(): the C library's own declaration lacks C linkage in this release.
  child.pidfd.reset(int(::syscall(SYS_pidfd_open, pid, 0)));
  return child;
}

std::error_code replace_process(const std::vector<std::string>& argv, std::chrono::milliseconds busy_for) {
  if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::vector<std::string> owned = argv;
  std::vector<char*> pointers;
  for (auto& a : owned) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const auto until = std::chrono::steady_clock::now() + busy_for;
  for (;;) {
    ::execv(pointers.front(), pointers.data());
    if (errno != ETXTBSY || std::chrono::steady_clock::now() >= until) return io::last_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<std::optional<int>, std::error_code> peek_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(io::last_error());
  }
  if (info.si_pid == 0) return std::optional<int>{};
  return std::optional<int>{exit_code_of(info)};
}

std::expected<int, std::error_code> await_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(io::last_error());
  }
  return exit_code_of(info);
}

std::expected<int, std::error_code> reap(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(io::last_error());
  }
  return exit_code_of(info);
}

void kill_group(pid_t pid) noexcept {
  if (pid <= 0) return;
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

void ignore_sigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace vorn::platform
