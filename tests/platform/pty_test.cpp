#include "platform/pty.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/session_job.hpp"
#include "platform/spawn.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

struct Started {
  pty::Master master;
  pty::Reader reader;
  pty::Writer writer;
  pid_t pid;
};

Started start(const std::vector<std::string>& args, const fs::path& folder = "/",
              std::vector<std::string> env = {"PATH=/usr/bin:/bin"}, pty::Size size = {24, 80},
              std::string program = "/bin/sh") {
  auto console = pty::open(size);
  if (!console) throw std::runtime_error("no pseudo terminal");
  auto pid = pty::spawn(console->slave, {program, args, std::move(env), folder});
  if (!pid) throw std::runtime_error("not started: " + pid.error().message());
  console->slave.reset();
  auto reader = console->master.reader();
  auto writer = console->master.writer();
  return Started{std::move(console->master), std::move(*reader), std::move(*writer), *pid};
}

// Reads until the text has arrived (true) or the output ended (false).
bool read_until(pty::Reader& reader, std::string& seen, std::string_view text) {
  std::uint8_t buf[4096];
  while (seen.find(text) == std::string::npos) {
    auto n = reader.read(buf);
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return false;
    }
    if (*n == 0) return false;
    seen.append(reinterpret_cast<char*>(buf), *n);
  }
  return true;
}

// Everything up to the end of output.
std::string read_to_end(pty::Reader& reader) {
  std::string seen;
  read_until(reader, seen, std::string_view("\x01never\x01"));
  return seen;
}

void send(pty::Writer& writer, std::string_view text) {
  EXPECT_FALSE(writer.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

TEST(Pty, SizeResizeAndWinch) {
  Started s = start({"-c", "trap 'echo W' WINCH; stty size; read x; stty size; read y"});
  std::string seen;
  ASSERT_TRUE(read_until(s.reader, seen, "24 80"));
  EXPECT_FALSE(s.master.resize({30, 100}));
  send(s.writer, "\n");
  ASSERT_TRUE(read_until(s.reader, seen, "30 100"));
  send(s.writer, "\n");
  EXPECT_EQ(pty::wait_unreaped(s.pid), 0);
  EXPECT_EQ(reap(s.pid), 0);
  seen += read_to_end(s.reader);
  EXPECT_NE(seen.find("W"), std::string::npos) << seen;
}

TEST(Pty, ChildLeadsASessionOnTheSlaveWithExactlyItsEnvironmentAndFolder) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  Started s = start({"-c", "env | sort; pwd -P; echo SID-$(ps -o sid= -p $$ | tr -d ' '); tty; ls /proc/$$/fd | tr '\\n' ' '"}, dir / "link",
                    {"PATH=/usr/bin:/bin", "ONLY=this"});
  std::string out = read_to_end(s.reader);
  EXPECT_EQ(pty::wait_unreaped(s.pid), 0);
  EXPECT_EQ(reap(s.pid), 0);
  // sh itself adds PWD.
  EXPECT_NE(out.find("ONLY=this\r\nPATH=/usr/bin:/bin\r\nPWD="), std::string::npos) << out;
  EXPECT_NE(out.find(fs::canonical(dir / "real").string() + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SID-" + std::to_string(s.pid) + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  // The shell has its three standard streams and what ls opens for itself, no descriptor of ours.
  EXPECT_NE(out.find("0 1 2 "), std::string::npos) << out;
  EXPECT_EQ(out.find("0 1 2 3 4"), std::string::npos) << out;
}

TEST(Pty, ExitCodesAndStartFailures) {
  Started three = start({"-c", "printf hi; exit 3"});
  EXPECT_EQ(read_to_end(three.reader), "hi");
  EXPECT_EQ(pty::wait_unreaped(three.pid), 3);
  // Not reaped yet: the pid stays.
  EXPECT_FALSE(test::process_gone(three.pid) && ::kill(three.pid, 0) != 0);
  EXPECT_EQ(reap(three.pid), 3);
  Started killed = start({"-c", "kill -9 $$"});
  EXPECT_EQ(pty::wait_unreaped(killed.pid), 137);
  EXPECT_EQ(reap(killed.pid), 137);

  test::TempDir dir;
  test::write_file(dir / "plain", "data");
  for (const fs::path& program : {dir / "missing", dir / "plain", dir.path()}) {
    auto console = pty::open({24, 80});
    ASSERT_TRUE(console);
    auto pid = pty::spawn(console->slave, {program.string(), {}, {}, "/"});
    EXPECT_FALSE(pid) << program;
  }
  auto console = pty::open({24, 80});
  ASSERT_TRUE(console);
  test::write_file(dir / "file", "");
  EXPECT_EQ(pty::spawn(console->slave, {"/bin/sh", {}, {}, dir / "file"}).error(), std::errc::not_a_directory);
}

// A program left running in the background holds the slave open: the reader must
// still end once the master is dropped, after the output written before. A job whose
// kill-on-close was cleared leaves the program running.
TEST(Pty, DroppingTheMasterEndsTheReaderWhileABackgroundProgramHoldsTheSlave) {
  test::KillAtEnd cleanup;
  // The shell exits once the program ignores SIGHUP: before, the hang-up could end it.
  Started s = start({"-c", "(trap '' HUP; echo started; exec sleep 300) & read x; exit 0"});
  std::string seen;
  ASSERT_TRUE(read_until(s.reader, seen, "started"));
  send(s.writer, "\n");
  EXPECT_EQ(pty::wait_unreaped(s.pid), 0);
  auto left = session_members(s.pid);
  cleanup.add(left);
  ASSERT_EQ(left.size(), 1u);
  {
    SessionJob job(s.pid);
    job.clear_kill_on_close();
  }
  {
    pty::Master dropped = std::move(s.master);
  }
  read_to_end(s.reader);  // returns: the end of output
  EXPECT_FALSE(test::process_gone(left[0]));
  EXPECT_EQ(reap(s.pid), 0);
}

TEST(SessionJobs, CloseKillsTheSessionButNotWhatLeftIt) {
  test::TempDir dir;
  test::KillAtEnd cleanup;
  auto pids = dir / "pids";
  Started s = start({"-c", "sleep 300 & echo $! >> " + pids.string() + "; (sleep 301 & echo $! >> " + pids.string() +
                               "); setsid sleep 302 & echo $! >> " + pids.string() + "; wait"});
  auto started = test::wait_for_pids(pids, 3);
  cleanup.add(started);
  ASSERT_EQ(started.size(), 3u);
  // The third has left the session once it leads one of its own.
  for (int i = 0; i < 500 && session_members(started[2]).empty(); ++i) ::usleep(10000);
  auto outside = session_members(started[2]);
  cleanup.add(outside);
  {
    SessionJob job(s.pid);
  }
  EXPECT_TRUE(test::wait_gone(started[0]));
  EXPECT_TRUE(test::wait_gone(started[1]));
  EXPECT_EQ(pty::wait_unreaped(s.pid), 137);
  EXPECT_EQ(reap(s.pid), 137);
  ASSERT_FALSE(outside.empty());
  EXPECT_FALSE(test::process_gone(outside[0]));
}

}  // namespace
}  // namespace vorn::platform
