// install_update's bookkeeping around a failed install: the running marker, the crash
// flags, the phase and the one event, against a scripted facility.

#include <fstream>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/crash.hpp"
#include "app/updates.hpp"
#include "git/run/net_ops.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "update/scripted_facility.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The crash folder is set once a process: one folder for every test here.
const fs::path& marker_folder() {
  // The directory object is never deleted, so the path handed to the crash code stays valid until
  // the process ends, even while other statics are being destroyed.
  static test::TempDir* dir = new test::TempDir();
  // The initialiser lambda runs on the first call alone; later calls skip set_folder() and return
  // the same path.
  static bool set = [] {
    crash::set_folder(dir->path());
    return true;
  }();
  (void)set;
  return dir->path();
}

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    folder_ = marker_folder();
    // The folder is shared between tests, so a marker left by an earlier one would be read as this
    // test's own.
    fs::remove(folder_ / "vorn.running");
    // The host sends events into this fixture and runs each task on a detached thread, so the
    // fixture has to outlive the tasks; the destructor sees to that.
    updates_ = std::make_shared<update::Updates>(
        update::Host{[this](const nlohmann::ordered_json& p) { return events_.send(p); },
                     [](std::function<void()> task) { std::thread(std::move(task)).detach(); }},
        facility_);
  }
  // The crash flags are process-wide and must not leak into the next test. close() then wakes a
  // check or download still waiting in the facility, so wait_idle() can return before the members
  // are destroyed.
  ~InstallTest() override {
    crash::exiting = false;
    crash::hook_ran = false;
    crash::installing_update = false;
    updates_->shutdown();
    facility_->close();
    updates_->wait_idle();
  }
  // The answer and the download's end are queued ahead, and the facility hands them over when its
  // task asks. Counting events from `before` lets a test call this more than once.
  void reach_ready() {
    const std::size_t before = events_.size();
    updates_->start_check();
    facility_->answer_check(std::optional(update::Answer{"2.0.0", {}, {}, "https://x.invalid/p", "s"}));
    facility_->step(test::ScriptedFacility::DownloadEnd(std::string("package")));
    events_.wait(before + 3);  // checking, downloading, ready
    ASSERT_EQ(updates_->snapshot().phase, update::Phase::ready);
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next line runs.
  void write_marker(const std::string& text) { std::ofstream(folder_ / "vorn.running") << text; }
  // A missing file gives nullopt, which keeps it apart from an empty marker.
  std::optional<std::string> marker() {
    std::ifstream in(folder_ / "vorn.running");
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
  App app_;
  git::NetOps net_;
  std::shared_ptr<test::ScriptedFacility> facility_ = std::make_shared<test::ScriptedFacility>();
  test::EventLog events_;
  std::shared_ptr<update::Updates> updates_;
  test::LogLines log_;
};

TEST_F(InstallTest, NotReadyIsRefusedAndNothingChanges) {
  write_marker("1");
  EXPECT_TRUE(install_update(app_, *updates_, net_).error().is(ErrorCode::noUpdateReady));
  EXPECT_EQ(marker(), "1");
  EXPECT_EQ(events_.size(), 0u);
}

TEST_F(InstallTest, ARunningOperationIsRepoBusyWithPhaseMarkerAndEventsUnchanged) {
  reach_ready();
  write_marker("1");
  auto fetch = net_.begin(git::OpKey::repo("/some/repo"));
  ASSERT_TRUE(fetch);
  EXPECT_TRUE(install_update(app_, *updates_, net_).error().is(ErrorKind::repoBusy));
  EXPECT_EQ(updates_->snapshot().phase, update::Phase::ready);
  EXPECT_EQ(marker(), "1");
  // These are the three events of reach_ready(); the refusal adds none.
  EXPECT_EQ(events_.size(), 3u);
  EXPECT_FALSE(crash::installing_update.load());
  EXPECT_TRUE(facility_->installs().empty());
}

TEST_F(InstallTest, FailedInstallWritesTheMarkerAgainLogsTheReasonAndReturnsToAvailable) {
  reach_ready();
  write_marker("1");
  facility_->set_install_result(std::unexpected(update::Failure::signature));
  // Read before the install, so a marker rewritten with the current time is at least this value,
  // while the old "1" would fall below it.
  const std::uint64_t before = crash::now_ms();
  EXPECT_TRUE(install_update(app_, *updates_, net_).error().is(ErrorKind::updateFailed));
  ASSERT_EQ(facility_->installs().size(), 1u);
  EXPECT_EQ(facility_->installs()[0].second, "package");
  ASSERT_TRUE(marker());
  EXPECT_GE(std::stoull(*marker()), before);
  EXPECT_FALSE(crash::installing_update.load());
  // The hex escape ends at the first character that is not a hex digit. A reason starting with a
  // to f would be swallowed into it and need a split literal.
  EXPECT_EQ(log_.count("update install failed\x1Fsignature"), 1);
  auto all = events_.wait(4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3], R"({"phase":"available","release":{"version":"2.0.0","notes":null,"date":null}})");
  // The failure left the phase at available, so a second install needs a new download first.
  EXPECT_TRUE(install_update(app_, *updates_, net_).error().is(ErrorCode::noUpdateReady));
}

TEST_F(InstallTest, MarkerRowsOfAFailedInstall) {
  struct Case {
    const char* what;
    bool marker_before, exiting, hook_ran, marker_after;
  } cases[] = {
      {"no marker before: none written", false, false, false, false},
      {"exiting during the failure: nothing written", true, true, false, false},
      {"a panic handled meanwhile: the rewritten marker removed again", true, false, true, false},
      {"plain failure: written again", true, false, false, true},
  };
  for (const auto& c : cases) {
    fs::remove(folder_ / "vorn.running");
    if (c.marker_before) write_marker("1");
    reach_ready();
    // Set only after reach_ready(), so the flags are in force for the install alone.
    crash::exiting = c.exiting;
    crash::hook_ran = c.hook_ran;
    facility_->set_install_result(std::unexpected(update::Failure::io));
    EXPECT_TRUE(install_update(app_, *updates_, net_).error().is(ErrorKind::updateFailed)) << c.what;
    EXPECT_EQ(marker().has_value(), c.marker_after) << c.what;
    crash::exiting = false;
    crash::hook_ran = false;
    // Back to a state where the next case's check can start.
    ASSERT_EQ(updates_->snapshot().phase, update::Phase::available) << c.what;
    updates_->start_check();
    // Finding nothing drops the release and leads to upToDate. Waiting for idle lets this check's
    // event arrive before the next reach_ready() counts events.
    facility_->answer_check(std::optional<update::Answer>());
    updates_->wait_idle();
    ASSERT_EQ(updates_->snapshot().phase, update::Phase::upToDate);
  }
}

}  // namespace
}  // namespace vorn
