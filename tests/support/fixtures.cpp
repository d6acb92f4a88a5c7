/*
 * Gives tests throwaway folders, a private home and environment, a way to run programs, and real
 * git repositories. The classes undo their work in their destructors, so a test cleans up by
 * leaving scope. Every git command goes through run(), which collects output and exit status, with
 * fixed dates and identity so that equal content gives equal commit hashes. Environment changes
 * affect the whole process and are inherited by the programs started.
 */
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace vorn::test {

// create_directory returns false when the name is taken, and another random name is then tried.
// The path is made canonical so that it compares equal to what a program reports as its working
// folder, even if the temp folder is reached through a symlink.
TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / ("vorn-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (fs::create_directory(p)) {
      fs::permissions(p, fs::perms::owner_all);
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The error code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The old value is copied before the change, since setenv may invalidate the pointer from getenv.
// With no value, the variable is removed for the scope.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// A variable that was not set before is removed again, not left empty. Nested scopes for the same
// name must end in reverse order.
ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

IsolatedHome::IsolatedHome() : home_(dir_.path() / "home") {
  fs::create_directories(home_);
  // Each name is set once here, so the order in which the entries of env_ are later restored does
  // not matter.
  auto set = [&](const char* name, std::optional<std::string> v) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(v)));
  };
  set("HOME", home_.string());
  set("XDG_CONFIG_HOME", (home_ / ".config").string());
  set("XDG_DATA_HOME", (home_ / ".local/share").string());
  set("XDG_CACHE_HOME", (home_ / ".cache").string());
  set("XDG_STATE_HOME", (home_ / ".local/state").string());
  fs::create_directories(dir_.path() / "run");
  set("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
  set("GIT_CONFIG_NOSYSTEM", "1");
  set("GIT_CONFIG_GLOBAL", std::nullopt);
  // Git sets some of these for its hooks. If inherited, they would point the tests' git commands
  // at an outside repository.
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES"})
    set(v, std::nullopt);
  // The program asks the login shell for its PATH; a real one would replace the
  // test's PATH (and the fake programs on it) with the system's.
  write_file(home_ / ".test-login-shell", "#!/bin/sh\n[ \"$1\" = -l ] && shift\n[ \"$1\" = -c ] && shift\nexec /bin/sh -c \"$1\"\n");
  // write_file gives no execute permission, and without it the script could not be started as a
  // shell.
  fs::permissions(home_ / ".test-login-shell", fs::perms::owner_all);
  set("SHELL", (home_ / ".test-login-shell").string());
  // Found through HOME, since GIT_CONFIG_GLOBAL is unset. The protocol entry allows submodules
  // from local paths, which newer git refuses by default.
  write_file(home_ / ".gitconfig",
             "[user]\n\tname = Test User\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
             "[commit]\n\tgpgsign = false\n[protocol \"file\"]\n\tallow = always\n");
}

fs::path IsolatedHome::config() const { return home_ / ".config/com.tamsk.vorn"; }
fs::path IsolatedHome::log() const { return home_ / ".local/state/com.tamsk.vorn/logs"; }

// Runs a program to its end, feeding its input while draining both outputs. An empty cwd keeps the
// current folder, and env is added to the inherited environment. A status of 127 can also mean
// that the folder could not be entered or the program not started.
RunResult run(const std::vector<std::string>& argv, const fs::path& cwd,
              const std::map<std::string, std::string>& env, const std::string& input) {
  int in[2], out[2], err[2];
  // O_CLOEXEC leaves the child only the copies made by dup2. If it also kept the write end of its
  // own stdin, it would never see the end of its input.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  RunResult r;
  std::size_t written = 0;
  if (input.empty()) {
    ::close(in[1]);
    // poll skips negative descriptors, so -1 marks a stream as done.
    in[1] = -1;
  } else {
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_count = 2;
  // Serving all three pipes in one loop avoids a deadlock in which the child blocks on a full
  // output pipe while this side blocks on its input. The loop lasts until both outputs are closed,
  // so a background process that inherited them prolongs it.
  while (open_count > 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
        else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += std::size_t(n);
      if (n < 0 || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Follows the shell's convention: an end by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// A failing command marks the test as failed but does not stop it. The output is returned as
// printed, including the final newline.
std::string git(const fs::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, {}, {{"GIT_AUTHOR_DATE", "2026-01-01T00:00:00Z"}, {"GIT_COMMITTER_DATE", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(r.status, 0) << "git " << ::testing::PrintToString(args) << ": " << r.err;
  return r.out;
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

// Ends each name, the last included, with a NUL, as git does with -z: {"a", "bc"} gives 5 bytes.
// The character '\0' is needed, since appending the literal "\0" would add nothing.
std::string nul_list(std::initializer_list<std::string> names) {
  std::string out;
  for (const std::string& name : names) out += name + '\0';
  return out;
}

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

namespace {
// These options must stand before the git subcommand, hence the insertion in front. They override
// configuration files, so commits work without an IsolatedHome.
const std::vector<std::string> identity{"-c", "user.name=Test User", "-c", "user.email=test@example.com",
                                        "-c", "commit.gpgsign=false", "-c", "tag.gpgsign=false"};
std::vector<std::string> with_identity(const std::vector<std::string>& args) {
  std::vector<std::string> all = identity;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}
}  // namespace

// path_ is built from dir_, so dir_ must be initialized first. The branch name is given explicitly
// to be independent of init.defaultBranch, and git init makes the folder itself.
GitRepo::GitRepo(bool bare) : dir_(std::make_shared<TempDir>()), path_(dir_->path() / (bare ? "repo.git" : "repo")) {
  std::vector<std::string> args{"init", "-q", "-b", "main"};
  if (bare) args.push_back("--bare");
  args.push_back(path_.string());
  test::git(dir_->path(), args);
}

GitRepo::GitRepo() : GitRepo(false) {}
GitRepo GitRepo::bare() { return GitRepo(true); }

std::string GitRepo::git(const std::vector<std::string>& args) const { return test::git(path_, with_identity(args)); }

// Like git() but without the check on the status, for commands that a test expects to fail.
RunResult GitRepo::try_git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git", "-C", path_.string()};
  for (const auto& a : with_identity(args)) argv.push_back(a);
  return run(argv, {}, {{"GIT_AUTHOR_DATE", "2026-01-01T00:00:00Z"}, {"GIT_COMMITTER_DATE", "2026-01-01T00:00:00Z"}});
}

std::string GitRepo::commit(const std::string& message, const std::map<std::string, std::string>& files) {
  // The counter gives each such commit new content: "change 1", then "change 2".
  if (files.empty()) write_file(path_ / "file.txt", "change " + std::to_string(++counter_) + "\n");
  for (const auto& [name, content] : files) write_file(path_ / name, content);
  git({"add", "-A"});
  // --allow-empty lets the commit succeed even when the given files match what is already
  // committed.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

void GitRepo::branch(const std::string& name, const std::string& start) { git({"branch", name, start}); }
void GitRepo::checkout(const std::string& name) { git({"checkout", "-q", name}); }

// Without a message the tag is lightweight; with one it is an annotated tag object.
void GitRepo::tag(const std::string& name, const std::string& message) {
  if (message.empty()) git({"tag", name});
  else git({"tag", "-a", name, "-m", message});
}

std::string GitRepo::head() const {
  std::string h = git({"rev-parse", "HEAD"});
  while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
  return h;
}

// The reference points into remote_, which the next call replaces, so do not keep it beyond that.
GitRepo& GitRepo::add_bare_remote(const std::string& name) {
  remote_ = std::make_shared<GitRepo>(GitRepo::bare());
  git({"remote", "add", name, remote_->path().string()});
  // HEAD does not resolve in a repository without commits, and there is then nothing to push.
  // run() is used directly because that failure is expected.
  if (run({"git", "-C", path_.string(), "rev-parse", "--verify", "-q", "HEAD"}).status == 0) git({"push", "-q", name, "HEAD"});
  return *remote_;
}

fs::path vorn_executable() { return build_dir() / "vorn"; }

}  // namespace vorn::test
