// The real program from start to end: set-up opens the launch splash over the
// hidden main window and the interface takes it over, a termination signal ends the
// run in order, and a run that was killed is recorded as unclean by the next start.

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

#include <gtest/gtest.h>

#include "app/crash.hpp"
#include "support/display.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vorn::test::eventually;
using vorn::test::read_file;

bool log_has(const vorn::test::IsolatedHome& home, const std::string& text) {
  return read_file(home.log() / "vorn.log").find(text) != std::string::npos;
}

TEST(ProgramRun, DesktopStartOpensTheSplashAndATerminationSignalEndsTheRunInOrder) {
  vorn::test::ensure_display();
  vorn::test::IsolatedHome home;
  // A stored tab whose folder is gone: once the interface has booted, it saves the tabs
  // it could open (none), which shows that the main page ran.
  const std::string gone = (home.home() / "gone").string();
  fs::create_directories(home.config());
  vorn::test::write_file(home.config() / "settings.json",
                         R"({"openTabs": [")" + gone + R"("], "lastOpenRepo": ")" + gone + R"("})");
  vorn::test::VornRun vorn({}, home.home() / "output.txt");
  ASSERT_GT(vorn.pid(), 0);

  // The main page takes the launch splash over itself and leads the hand-off.
  ASSERT_TRUE(eventually([&] { return read_file(home.config() / "settings.json").find(gone) == std::string::npos; }, 120s))
      << read_file(home.log() / "vorn.log") << read_file(home.home() / "output.txt");
  EXPECT_TRUE(fs::exists(home.log() / "vorn.running"));

  ASSERT_TRUE(vorn.signal(SIGTERM));
  auto status = vorn.wait_end(10s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(fs::exists(home.log() / "vorn.running"));
  EXPECT_FALSE(fs::exists(home.log() / "crash.json"));
  // Set-up opened the splash before the interface could run.
  EXPECT_FALSE(log_has(home, "could not open the launch splash"));
}

TEST(ProgramRun, AKilledRunIsRecordedAsUncleanAtTheNextStart) {
  vorn::test::IsolatedHome home;
  {
    vorn::test::VornRun first({"--headless"}, home.home() / "first.txt");
    ASSERT_TRUE(eventually([&] { return fs::exists(home.log() / "vorn.running"); }, 20s));
    ASSERT_TRUE(first.signal(SIGKILL));
    ASSERT_TRUE(first.wait_end(5s));
  }
  EXPECT_FALSE(vorn::crash::read_record(home.log()));

  vorn::test::VornRun second({"--headless"}, home.home() / "second.txt");
  ASSERT_TRUE(eventually([&] { return vorn::crash::read_record(home.log()).has_value(); }, 20s))
      << read_file(home.home() / "second.txt");
  auto record = vorn::crash::read_record(home.log());
  EXPECT_EQ(record->kind, vorn::crash::CrashKind::unclean);
  EXPECT_FALSE(record->relaunched);
  EXPECT_TRUE(fs::exists(home.log() / "vorn.running"));  // the new run's own marker
  // Once it serves, a termination signal is an exit request like any other.
  ASSERT_TRUE(eventually([&] { return read_file(home.home() / "second.txt").find("main: http://") != std::string::npos; }, 20s));
  ASSERT_TRUE(second.signal(SIGTERM));
  ASSERT_TRUE(second.wait_end(10s));
  EXPECT_FALSE(fs::exists(home.log() / "vorn.running"));
  EXPECT_EQ(vorn::crash::read_record(home.log())->kind, vorn::crash::CrashKind::unclean);
}

// The program's own folders, made open by an older run under a loose umask, are the
// user's alone once the program has started, under that umask still; the one it
// makes (its state folder) is made so.
TEST(ProgramRun, TheProgramsFoldersAreTheUsersAloneWhateverTheUmask) {
  vorn::test::IsolatedHome home;
  const fs::path config = home.config(), data = home.home() / ".local/share/com.tamsk.vorn",
                 cache = home.home() / ".cache/com.tamsk.vorn", state = home.log().parent_path();
  vorn::test::ScopedUmask umask(000);
  fs::create_directories(config);
  fs::create_directories(data);
  fs::create_directories(cache);
  ASSERT_EQ(::chmod(config.c_str(), 0755), 0);
  vorn::test::VornRun run({"--headless"}, home.home() / "output.txt");
  ASSERT_TRUE(eventually([&] { return read_file(home.home() / "output.txt").find("main: http://") != std::string::npos; }, 20s))
      << read_file(home.home() / "output.txt");
  for (const fs::path& folder : {config, data, cache, state}) {
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_TRUE(run.wait_end(10s));
}

}  // namespace
