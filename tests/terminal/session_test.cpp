/*
 * Runs real shell commands in terminals opened in-process and checks what they send back. Each
 * test opens a session in a repository's folder, drives it by its id with write, resize, ack and
 * close, and reads the result from a Recorder. Output and the exit message arrive while the test
 * runs on, so each test waits on the Recorder before it asserts.
 */
#include <signal.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "platform/session_job.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "terminal/terminal_support.hpp"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;
using test::Terms;
using test::Recorder;
using test::sh;

TEST(TerminalSession, ShortLineIsOneMessageThenTheExit) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  auto id = test::open_terminal(terms.t, repo.path(), sh("echo hello"), rec);
  ASSERT_TRUE(rec.wait_exit());
  ASSERT_EQ(rec.batches().size(), 1u);
  // The shell writes only a line feed; the terminal's output processing puts the carriage return
  // before it.
  EXPECT_EQ(rec.text(), "hello\r\n");
  EXPECT_EQ(rec.exits()[0], (nlohmann::json{{"id", id}, {"code", 0}}));
}

TEST(TerminalSession, ExitCodesThenTheIdIsGone) {
  test::GitRepo repo;
  Terms terms;
  struct Case {
    std::string script;
    std::string text;
    int code;
  };
  // The second script kills its own shell, so the code is 128 + 9 = 137, the shells' way of
  // reporting SIGKILL.
  for (const Case& c : {Case{"printf hi; exit 3", "hi", 3}, Case{"kill -9 $$", "", 137}}) {
    Recorder rec;
    auto id = test::open_terminal(terms.t, repo.path(), sh(c.script), rec);
    ASSERT_TRUE(rec.wait_exit());
    EXPECT_EQ(rec.text(), c.text);
    EXPECT_EQ(rec.exits(), std::vector<nlohmann::json>{(nlohmann::json{{"id", id}, {"code", c.code}})});
    // Comparing with false needs a result that holds a value: an id that is gone is a plain "no",
    // and an error here would fail the test.
    EXPECT_EQ(write(terms.t, id, "x", false), false);
    EXPECT_EQ(resize(terms.t, id, 80, 24), false);
    EXPECT_FALSE(close(terms.t, id));
    ack(terms.t, id, 10);  // nothing to acknowledge: no effect
  }
}

TEST(TerminalSession, SizeAndResize) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  // The first read holds the script between the two stty calls, so the resize falls between them.
  // stty prints rows before columns: resize to 100, 30 shows as "30 100".
  auto id = test::open_terminal(terms.t, repo.path(),
                                sh("trap 'echo W' WINCH; stty size; read x; stty size; read y", "/bin/bash"), rec);
  ASSERT_TRUE(rec.wait_text("24 80"));
  EXPECT_EQ(resize(terms.t, id, 100, 30), true);
  EXPECT_EQ(write(terms.t, id, "\r", false), true);
  ASSERT_TRUE(rec.wait_text("30 100"));
  EXPECT_EQ(write(terms.t, id, "\r", false), true);
  ASSERT_TRUE(rec.wait_exit());
  std::string text = rec.text();
  // Neither the sizes nor the echoed input hold a W, so the count is the number of times the trap
  // ran.
  EXPECT_EQ(std::count(text.begin(), text.end(), 'W'), 1) << text;

  // Sizes are checked before the id.
  for (auto [cols, rows] : {std::pair{1, 24}, {1001, 1}, {2, 0}, {2, 501}}) {
    // The id of the exited session and one never opened must give the same size error, not the
    // false of a failed lookup.
    for (std::uint32_t target : {id, 999u}) {
      auto r = resize(terms.t, target, std::uint16_t(cols), std::uint16_t(rows));
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(ErrorCode::terminalSize));
    }
  }
  // The smallest and largest sizes allowed pass the size check and get as far as the lookup.
  EXPECT_EQ(resize(terms.t, 999, 2, 1), false);
  EXPECT_EQ(resize(terms.t, 999, 1000, 500), false);
}

TEST(TerminalSession, BinaryAndTextInput) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  // Raw mode without echo must be set before input is sent, hence the wait for "ready". head ends
  // after exactly three bytes, which ends the session.
  auto id = test::open_terminal(terms.t, repo.path(), sh("stty raw -echo; echo ready; head -c 3 | od -An -tx1"), rec);
  ASSERT_TRUE(rec.wait_text("ready"));
  auto refused = write(terms.t, id, "\xC4\x80", true);  // U+0100
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::notAByte));
  EXPECT_FALSE(write(terms.t, 999, "\xC4\x80", true));  // refused before the lookup
  EXPECT_EQ(write(terms.t, id, "", false), true);
  // As binary, the character U+00E9 goes out as the single byte e9; as text, its two UTF-8 bytes
  // go out unchanged. Together they make the three bytes head waits for.
  EXPECT_EQ(write(terms.t, id, "\xC3\xA9", true), true);
  EXPECT_EQ(write(terms.t, id, "\xC3\xA9", false), true);
  ASSERT_TRUE(rec.wait_exit());
  EXPECT_NE(rec.text().find("e9 c3 a9"), std::string::npos) << rec.text();
}

TEST(TerminalSession, FlowControlPausesAndResumes) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  auto id = test::open_terminal(terms.t, repo.path(), sh("exec head -c 10000000 /dev/zero"), rec);
  auto session = terms.t.get(id);
  ASSERT_TRUE(session);
  ASSERT_TRUE(rec.wait([&] { return rec.bytes_locked() >= pause_level; }));
  // Whatever time the reader is given, it stays stopped within one window of the pause level.
  auto settled = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return rec.bytes();
  };
  std::size_t first = settled();
  EXPECT_LE(first, pause_level + read_window);
  EXPECT_FALSE(test::process_gone(session->killer));
  EXPECT_EQ(settled(), first);
  // Leaving more than the resume level unacknowledged keeps it stopped.
  ack(terms.t, id, std::uint32_t(first - resume_level - 1));
  EXPECT_EQ(settled(), first);
  ack(terms.t, id, std::uint32_t(resume_level + 1));
  // Resumed: from now on everything is acknowledged as it comes.
  std::size_t acked = first;
  // Ends only when the exit has arrived and no byte is left to acknowledge; without these acks the
  // output would pause again.
  for (;;) {
    ASSERT_TRUE(rec.wait([&] { return rec.bytes_locked() > acked || rec.exit_count_locked() > 0; }));
    std::size_t now = rec.bytes();
    if (now > acked) {
      ack(terms.t, id, std::uint32_t(now - acked));
      acked = now;
    } else {
      break;
    }
  }
  EXPECT_EQ(rec.bytes(), 10000000u);
  for (const auto& batch : rec.batches()) {
    EXPECT_FALSE(batch.empty());
    EXPECT_LE(batch.size(), read_window);
  }
  EXPECT_EQ(rec.exits().at(0)["code"], 0);
}

}  // namespace
}  // namespace vorn::terminal
