// The update record's state machine against a scripted facility: every transition,
// the generation rule's races, progress pacing, the checker's schedule.

#include <gtest/gtest.h>

#include "support/log_lines.hpp"
#include "update/scripted_facility.hpp"
#include "update/state.hpp"

namespace vorn::update {
namespace {

using test::ScriptedFacility;
using Chunk = ScriptedFacility::Chunk;

// The offset 19800 is in seconds, 5 h 30 min, so the date is written with +05:30. The 250,000,000
// fraction is there to show that it is left out of the text.
Answer answer(std::string version, std::optional<std::string> notes = "notes") {
  return Answer{std::move(version), std::move(notes), PublishedAt{2025, 3, 4, 9, 5, 7, 250'000'000, 19800},
                "https://example.invalid/p.tar.gz", "sig"};
}

// The JSON form of answer("2.0.0"), spliced into the expected events. It must change together with
// the defaults in answer(), and key order counts because events are compared as text.
const std::string rel2 = R"({"version":"2.0.0","notes":"notes","date":"2025-03-04T09:05:07+05:30"})";

class UpdatesTest : public ::testing::Test {
 protected:
  // Both clocks read atomics, since tasks on other threads ask for the time while a test moves it.
  UpdatesTest() {
    Clock clock;
    clock.wall = [this] { return wall_.load(); };
    clock.monotonic = [this] { return mono_.load(); };
    updates_ = std::make_shared<Updates>(
        Host{[this](const nlohmann::ordered_json& p) { return events_.send(p); },
             [](std::function<void()> task) { std::thread(std::move(task)).detach(); }},
        facility_, clock);
  }
  // shutdown() comes first, then close() releases any task still blocked in the facility, and
  // wait_idle() holds the fixture's members alive until the last task has ended. Without close(),
  // a check left unanswered by a test could keep waiting.
  ~UpdatesTest() override {
    updates_->shutdown();
    facility_->close();
    updates_->wait_idle();
  }

  std::string state() { return to_json_text(updates_->snapshot()); }
  // Starts a check that finds 2.0.0 and waits until its download has begun and the
  // start has sent its event (the task may reach the facility before that event
  // leaves). Both counts are read before the check can answer: read after, a download
  // or event that came first would be counted as an earlier one and waited for again.
  void reach_downloading() {
    const std::size_t started = facility_->downloads().size();
    const std::size_t sent = events_.size();
    updates_->start_check();
    facility_->answer_check(std::optional(answer("2.0.0")));
    facility_->wait_downloads(started + 1);
    events_.wait(sent + 2);  // checking, downloading
  }
  // `before` is read once reach_downloading() has seen both of its events, so the next one to wait
  // for is ready.
  void reach_ready() {
    reach_downloading();
    const std::size_t before = events_.size();
    facility_->step(ScriptedFacility::DownloadEnd(std::string("package")));
    events_.wait(before + 1);
    ASSERT_EQ(updates_->snapshot().phase, Phase::ready);
  }

  // The extra 900 ms show the rounding: 1,700,000,000,900 ms must be written as 1700000000, where
  // rounding to nearest would give 1700000001.
  std::atomic<std::chrono::system_clock::time_point> wall_{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'900))};
  // Moves only when a test stores a new value, so progress pacing does not depend on how fast the
  // test runs.
  std::atomic<std::chrono::steady_clock::time_point> mono_{std::chrono::steady_clock::time_point(std::chrono::seconds(100))};
  std::shared_ptr<ScriptedFacility> facility_ = std::make_shared<ScriptedFacility>();
  test::EventLog events_;
  std::shared_ptr<Updates> updates_;
  test::LogLines log_;
};

TEST_F(UpdatesTest, FreshRecordIsIdleWithThePhaseAlone) {
  EXPECT_EQ(*updates_->update_state(), R"({"phase":"idle"})");
}

TEST_F(UpdatesTest, CheckFindingNothingGivesUpToDateInWholeSeconds) {
  updates_->start_check();
  facility_->answer_check(std::optional<Answer>());
  EXPECT_EQ(events_.wait(2), (std::vector<std::string>{R"({"phase":"checking"})",
                                                       R"({"phase":"upToDate","checkedAt":1700000000})"}));
}

TEST_F(UpdatesTest, ClockBefore1970GivesCheckedAtZero) {
  // Five seconds before the epoch would be -5; the record is expected to write 0 instead of a
  // negative time.
  wall_ = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  updates_->start_check();
  facility_->answer_check(std::unexpected(Failure::network));
  EXPECT_EQ(events_.wait(2).back(), R"({"phase":"checkFailed","checkedAt":0})");
  // The log is read as soon as the event arrives, so the failure has to be logged before the event
  // is sent.
  EXPECT_EQ(log_.count("update check failed\x1Fnetwork"), 1);
}

TEST_F(UpdatesTest, ReleaseDownloadsWithPacedProgressThenReady) {
  reach_downloading();
  auto first = events_.wait(2);
  // Until a chunk brings a total, it is written as null, while received starts at 0.
  EXPECT_EQ(first[1], R"({"phase":"downloading","release":)" + rel2 + R"(,"received":0,"total":null})");
  facility_->step(Chunk{10, 100});  // the first chunk always sends
  // A step counts as done only after its chunk callback has returned, so the clock cannot move
  // while the chunk is still being handled.
  facility_->wait_steps(1);
  mono_ = mono_.load() + std::chrono::milliseconds(199);
  facility_->step(Chunk{20, 100});  // within 200 ms: no event
  facility_->wait_steps(2);
  mono_ = mono_.load() + std::chrono::milliseconds(1);
  // The chunk held back at 199 ms still adds to the sum: 10 + 20 + 30 gives the 60 in the next
  // event.
  facility_->step(Chunk{30, 100});  // 200 ms after the last event
  facility_->wait_steps(3);
  facility_->step(ScriptedFacility::DownloadEnd(std::string("bytes")));
  auto all = events_.wait(5);
  // Five in all: checking, downloading, progress at 10, progress at 60, ready. An event for the
  // second chunk would make six.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2], R"({"phase":"downloading","release":)" + rel2 + R"(,"received":10,"total":100})");
  EXPECT_EQ(all[3], R"({"phase":"downloading","release":)" + rel2 + R"(,"received":60,"total":100})");
  EXPECT_EQ(all[4], R"({"phase":"ready","release":)" + rel2 + "}");
}

TEST_F(UpdatesTest, ReleaseWithoutDateOrNotesWritesNulls) {
  updates_->start_check();
  Answer bare = answer("2.0.0", std::nullopt);
  bare.date.reset();
  facility_->answer_check(std::optional(bare));
  EXPECT_EQ(events_.wait(2)[1],
            R"({"phase":"downloading","release":{"version":"2.0.0","notes":null,"date":null},"received":0,"total":null})");
}

TEST_F(UpdatesTest, FailedDownloadLogsAndAllowsDownloadingAgain) {
  reach_downloading();
  facility_->step(ScriptedFacility::DownloadEnd(std::unexpected(Failure::signature)));
  EXPECT_EQ(events_.wait(3)[2], R"({"phase":"downloadFailed","release":)" + rel2 + "}");
  EXPECT_EQ(log_.count("update download failed\x1Fsignature"), 1);
  EXPECT_TRUE(updates_->download_update());
  facility_->wait_downloads(2);
  // The retry starts its count again at 0 with an unknown total.
  EXPECT_EQ(events_.wait(4)[3], R"({"phase":"downloading","release":)" + rel2 + R"(,"received":0,"total":null})");
}

// With a release already known, a failed check goes back to available and not to checkFailed, and
// the answer behind the release is kept so that download_update() can still use it.
TEST_F(UpdatesTest, FailedCheckFromAvailableRestoresTheReleaseAndItsAnswer) {
  reach_downloading();
  updates_->cancel_update_download();
  ASSERT_EQ(state(), R"({"phase":"available","release":)" + rel2 + "}");
  // Read after the cancel, so its available event is already counted and the two that follow
  // belong to the check.
  const std::size_t before = events_.size();
  updates_->start_check();
  facility_->answer_check(std::unexpected(Failure::network));
  auto all = events_.wait(before + 2);
  EXPECT_EQ(all[before], R"({"phase":"checking"})");
  EXPECT_EQ(all[before + 1], R"({"phase":"available","release":)" + rel2 + "}");
  EXPECT_TRUE(updates_->download_update());
  facility_->wait_downloads(2);
}

// Here there is no release to go back to, so the failure shows as checkFailed and a download is
// refused.
TEST_F(UpdatesTest, CheckFromUpToDateDropsTheAnswerAndFailsToCheckFailed) {
  updates_->start_check();
  facility_->answer_check(std::optional<Answer>());
  events_.wait(2);
  updates_->start_check();
  facility_->answer_check(std::unexpected(Failure::releaseNotFound));
  EXPECT_EQ(events_.wait(4)[3], R"({"phase":"checkFailed","checkedAt":1700000000})");
  EXPECT_TRUE(updates_->download_update().error().is(ErrorCode::noUpdateToDownload));
}

TEST_F(UpdatesTest, CheckFindingNothingWhileAvailableDropsTheAnswer) {
  reach_downloading();
  updates_->cancel_update_download();
  updates_->start_check();
  facility_->answer_check(std::optional<Answer>());
  // Checking, downloading, available from the cancel, checking, upToDate.
  events_.wait(5);
  EXPECT_EQ(updates_->snapshot().phase, Phase::upToDate);
  EXPECT_TRUE(updates_->download_update().error().is(ErrorCode::noUpdateToDownload));
}

TEST_F(UpdatesTest, CancelStopsTheTaskWhichThenSendsNothing) {
  reach_downloading();
  facility_->step(Chunk{5, std::nullopt});
  facility_->wait_steps(1);
  // The third event is the chunk's progress, so `before` is 3 and the cancel's own event is the
  // fourth.
  const std::size_t before = events_.wait(3).size();
  updates_->cancel_update_download();
  EXPECT_EQ(events_.wait(before + 1).back(), R"({"phase":"available","release":)" + rel2 + "}");
  updates_->wait_idle();  // the stopped task has ended
  // Counted only after the task has ended, when a late event from it would already be in the log.
  EXPECT_EQ(events_.size(), before + 1);
  EXPECT_EQ(log_.count("update download failed\x1Fother"), 0);
}

// The cancel makes the running task stale. Its chunk sends no progress and its end does not turn
// the phase into downloadFailed, yet the end logs its reason and sends the current state once
// more.
TEST_F(UpdatesTest, ChunkAndEndAfterACancelChangeNothingButTheEndStillEmitsAndLogs) {
  // With this off, the download ignores the cancel flag and keeps waiting for scripted steps, so
  // the test can feed it a chunk and an end after the cancel.
  facility_->honour_cancel(false);  // the task is past its last wait when the cancel comes
  reach_downloading();
  updates_->cancel_update_download();
  events_.wait(3);
  facility_->step(Chunk{7, 7});
  facility_->step(ScriptedFacility::DownloadEnd(std::unexpected(Failure::network)));
  updates_->wait_idle();
  auto all = events_.all();
  ASSERT_EQ(all.size(), 4u);  // the stale task's one final event
  EXPECT_EQ(all[3], R"({"phase":"available","release":)" + rel2 + "}");
  EXPECT_EQ(log_.count("update download failed\x1Fnetwork"), 1);
}

// A download that succeeds after its cancel must neither move the phase to ready nor leave its
// bytes where take_package() could return them.
TEST_F(UpdatesTest, StaleSuccessLeavesPackageOut) {
  facility_->honour_cancel(false);
  reach_downloading();
  updates_->cancel_update_download();
  facility_->step(ScriptedFacility::DownloadEnd(std::string("late bytes")));
  updates_->wait_idle();
  EXPECT_EQ(updates_->snapshot().phase, Phase::available);
  EXPECT_TRUE(updates_->take_package().error().is(ErrorCode::noUpdateReady));
}

// A cancel marks the version it stopped. A later check finding 2.0.0 again offers it without
// downloading, while 2.1.0 is not covered by the mark and downloads by itself.
TEST_F(UpdatesTest, AfterCancelTheSameVersionStaysAvailableAndAnotherDownloads) {
  reach_downloading();
  updates_->cancel_update_download();
  updates_->start_check();
  facility_->answer_check(std::optional(answer("2.0.0")));
  // Waiting for idle is possible because no download starts; one that did would wait here for a
  // step nobody scripts.
  updates_->wait_idle();
  EXPECT_EQ(updates_->snapshot().phase, Phase::available);
  EXPECT_EQ(facility_->downloads().size(), 1u);

  updates_->start_check();
  facility_->answer_check(std::optional(answer("2.1.0")));
  facility_->wait_downloads(2);
  EXPECT_EQ(facility_->downloads().back().version, "2.1.0");
  EXPECT_EQ(updates_->snapshot().phase, Phase::downloading);
}

TEST_F(UpdatesTest, DownloadUpdateClearsTheCancelledMark) {
  reach_downloading();
  updates_->cancel_update_download();
  // Asking for the download by hand overrides the earlier cancel, although the version is the
  // same.
  ASSERT_TRUE(updates_->download_update());
  ASSERT_EQ(updates_->snapshot().phase, Phase::downloading) << state();
  facility_->wait_downloads(2);
  updates_->cancel_update_download();
  // Cancelled again: the mark is back, so a check finding 2.0.0 does not download.
  updates_->start_check();
  facility_->answer_check(std::optional(answer("2.0.0")));
  updates_->wait_idle();
  // The two are the first download and the one asked for by hand; the last check added none.
  EXPECT_EQ(facility_->downloads().size(), 2u);
}

TEST_F(UpdatesTest, DownloadUpdateRefusedOutsideAvailableAndDownloadFailedWithoutAnEvent) {
  // True only for a refusal with this very code. The event count is compared around the call, so
  // this must be used when no other event is still on its way.
  auto refused = [&] {
    const std::size_t before = events_.size();
    auto r = updates_->download_update();
    EXPECT_EQ(events_.size(), before);
    return !r && r.error().is(ErrorCode::noUpdateToDownload);
  };
  EXPECT_TRUE(refused());  // idle
  updates_->start_check();
  // No answer is scripted yet, so the check is held in the facility and the phase stays at
  // checking.
  EXPECT_TRUE(refused());  // checking
  facility_->answer_check(std::optional<Answer>());
  events_.wait(2);
  EXPECT_TRUE(refused());  // upToDate
  updates_->start_check();
  facility_->answer_check(std::unexpected(Failure::network));
  events_.wait(4);
  EXPECT_TRUE(refused());  // checkFailed
  reach_downloading();
  EXPECT_TRUE(refused());  // downloading
  facility_->step(ScriptedFacility::DownloadEnd(std::string("p")));
  // Two events from each of the first two checks, then checking, downloading and ready, make
  // seven. Waiting for the last ensures the phase is ready before the refusal is tried.
  events_.wait(7);
  EXPECT_TRUE(refused());  // ready
}

// The first call has to set the phase to downloading before it returns. If the task did so later
// on its own thread, the second call could still find available and start another download.
TEST_F(UpdatesTest, SecondDownloadUpdateRightAfterTheFirstIsRefused) {
  reach_downloading();
  updates_->cancel_update_download();
  EXPECT_TRUE(updates_->download_update());
  EXPECT_TRUE(updates_->download_update().error().is(ErrorCode::noUpdateToDownload));
}

TEST_F(UpdatesTest, CheckWhileCheckingDownloadingOrReadyDoesNothing) {
  updates_->start_check();
  updates_->start_check();
  facility_->wait_checks(1);
  // The second start_check() returned without an event, so only the first one's checking is there.
  EXPECT_EQ(events_.size(), 1u);
  facility_->answer_check(std::optional(answer("2.0.0")));
  facility_->wait_downloads(1);
  events_.wait(2);
  updates_->start_check();
  EXPECT_EQ(events_.size(), 2u);
  facility_->step(ScriptedFacility::DownloadEnd(std::string("p")));
  events_.wait(3);
  updates_->start_check();
  // Lets the tasks end before the final counts, so an event or check from the last call could not
  // slip in afterwards.
  updates_->wait_idle();
  EXPECT_EQ(events_.size(), 3u);
  EXPECT_EQ(facility_->checks_started(), 1);
}

TEST_F(UpdatesTest, CancelWithNothingDownloadingSendsNoEvent) {
  updates_->cancel_update_download();
  EXPECT_EQ(events_.size(), 0u);
  EXPECT_EQ(state(), R"({"phase":"idle"})");
}

// Taking the package empties it but leaves the phase at ready, so the phase alone does not tell
// whether a package is still there. install_failed() then takes the release back and returns the
// record to available.
TEST_F(UpdatesTest, TakePackageOnlyInReadyAndOnlyOnce) {
  EXPECT_TRUE(updates_->take_package().error().is(ErrorCode::noUpdateReady));
  reach_ready();
  auto taken = updates_->take_package();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->package, "package");
  EXPECT_EQ(taken->answer.version, "2.0.0");
  EXPECT_TRUE(updates_->take_package().error().is(ErrorCode::noUpdateReady));
  EXPECT_EQ(updates_->snapshot().phase, Phase::ready);
  const std::size_t before = events_.size();
  updates_->install_failed(taken->release);
  EXPECT_EQ(events_.wait(before + 1).back(), R"({"phase":"available","release":)" + rel2 + "}");
  EXPECT_EQ(events_.size(), before + 1);
  // check_for_updates still works after a failed install.
  ASSERT_TRUE(updates_->check_for_updates());
  facility_->wait_checks(2);
}

TEST_F(UpdatesTest, CheckerSleepsTenSecondsThenSixHoursFromEachStartAndEndsAtReady) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::chrono::milliseconds> sleeps;
  int allowed = 0;
  // Stands in for the real sleep: it records the span and blocks until `allowed` covers it. With
  // allowed at 1 the first sleep ends and the second waits, since 1 is less than 2. A false return
  // reports that the record is stopping. It uses this test's locals by reference, so the checker
  // must end before they go.
  updates_->set_sleep([&](std::chrono::milliseconds span) {
    std::unique_lock g(m);
    sleeps.push_back(span);
    cv.notify_all();
    cv.wait(g, [&] { return allowed >= int(sleeps.size()) || updates_->stopping(); });
    return !updates_->stopping();
  });
  auto wait_sleeps = [&](std::size_t n) {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return sleeps.size() >= n; }));
  };
  // Sets the total number of sleeps that may end, not a number to add.
  auto allow = [&](int n) {
    std::lock_guard g(m);
    allowed = n;
    cv.notify_all();
  };
  updates_->start_checker(Schedule{});
  wait_sleeps(1);
  // The checker is known to be inside its first sleep here, so a check started before it would
  // already have been asked for.
  EXPECT_EQ(facility_->checks_started(), 0);  // nothing before the first sleep ends
  allow(1);
  wait_sleeps(2);  // a check started, then the six-hour pause began at once
  facility_->wait_checks(1);
  {
    std::lock_guard g(m);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(10), std::chrono::hours(6)}));
  }
  facility_->answer_check(std::optional(answer("2.0.0")));
  facility_->wait_downloads(1);
  facility_->step(ScriptedFacility::DownloadEnd(std::string("p")));
  // The phase must be ready before the second sleep is released; otherwise the checker could wake
  // during the download and miss the case under test.
  events_.wait(3);
  allow(2);  // the next attempt finds ready and ends the checker
  updates_->wait_idle();
  // The checker ended: no third sleep begins, and no second check.
  std::unique_lock g(m);
  // The lock is given up while waiting, so a checker still running could record a third sleep.
  // False means 50 ms passed without one.
  EXPECT_FALSE(cv.wait_for(g, std::chrono::milliseconds(50), [&] { return sleeps.size() > 2; }));
  EXPECT_EQ(facility_->checks_started(), 1);
}

// A null facility is what turns updates off. Tasks run directly on the calling thread here, so
// anything they sent would be logged before the count is read. The zero delays keep the checker
// from hiding behind its first sleep.
TEST(UpdatesOff, EveryCommandButCancelRefusesAndNothingIsSent) {
  test::EventLog events;
  auto updates = std::make_shared<Updates>(
      Host{[&](const nlohmann::ordered_json& p) { return events.send(p); }, [](std::function<void()> t) { t(); }},
      nullptr);
  EXPECT_TRUE(updates->update_state().error().is(ErrorCode::updatesOff));
  EXPECT_TRUE(updates->check_for_updates().error().is(ErrorCode::updatesOff));
  EXPECT_TRUE(updates->download_update().error().is(ErrorCode::updatesOff));
  updates->cancel_update_download();
  updates->start_checker(Schedule{std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  EXPECT_EQ(events.size(), 0u);
}

// The date fields are already in the offset's local time and are written unchanged; only the
// suffix depends on the offset. Zero gives Z, -28800 gives -08:00, and 3659 gives +01:00 because
// the spare 59 seconds are dropped. The fraction of 999,999,999 must not round the 07 seconds up
// to 08.
TEST(UpdateDates, WrittenInTheirOwnOffsetWithoutFractions) {
  struct Case {
    std::int32_t offset;
    const char* text;
  } cases[] = {{19800, "2025-03-04T09:05:07+05:30"}, {0, "2025-03-04T09:05:07Z"}, {-8 * 3600, "2025-03-04T09:05:07-08:00"},
               {3600 + 59, "2025-03-04T09:05:07+01:00"}};
  for (auto c : cases)
    EXPECT_EQ(format_date(PublishedAt{2025, 3, 4, 9, 5, 7, 999'999'999, c.offset}), c.text);
}

}  // namespace
}  // namespace vorn::update
