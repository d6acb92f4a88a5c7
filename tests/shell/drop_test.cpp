// What a page hears of local files dragged over its window.
#include "shell/drop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn::shell {
namespace {

using nlohmann::json;
using Step = DropTracker::Step;

// The tracker's callback holds this object's address, so a Heard must stay where it was built. The
// events list stands before the tracker so that it is built first and destroyed last.
struct Heard {
  std::vector<std::pair<std::string, json>> events;
  DropTracker tracker{[this](std::string_view e, std::string p) { events.emplace_back(e, json::parse(p)); }};
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [e, p] : events) out.push_back(e);
    return out;
  }
};

// Each line ends in CRLF, and the last ending adds no fourth path; b%20c must come out as "/b c".
constexpr std::string_view three = "file:///a\r\nfile:///b%20c\r\nfile:///d\r\n";

TEST(DropTracker, DropOfThreeFoldersGivesAllPathsAndNoLeave) {
  Heard h;
  EXPECT_EQ(h.tracker.motion(true, 5, 6), Step::request_data);
  // This answer to the request sends drag-enter at 5, 6. It returns false because no drop is
  // waiting for the paths; the same call after drop() returns true.
  EXPECT_FALSE(h.tracker.data(three, 5, 6));
  EXPECT_EQ(h.tracker.motion(true, 7, 8), Step::handled);
  // True means a leave is now pending; nothing is sent until leave_elapsed().
  EXPECT_TRUE(h.tracker.leave());  // the window system's leave just before the drop
  EXPECT_EQ(h.tracker.drop(9, 10), Step::request_data);
  h.tracker.leave_elapsed();       // too late: the drop took it back
  EXPECT_TRUE(h.tracker.data(three, 9, 10));
  EXPECT_EQ(h.names(), (std::vector<std::string>{"window:drag-enter", "window:drag-over", "window:drag-drop"}));
  EXPECT_EQ(h.events[0].second, (json{{"paths", {"/a", "/b c", "/d"}}, {"position", {{"x", 5}, {"y", 6}}}}));
  EXPECT_EQ(h.events[1].second, (json{{"paths", {"/a", "/b c", "/d"}}, {"position", {{"x", 7}, {"y", 8}}}}));
  EXPECT_EQ(h.events[2].second, (json{{"paths", {"/a", "/b c", "/d"}}, {"position", {{"x", 9}, {"y", 10}}}}));
  EXPECT_FALSE(h.tracker.active());
}

TEST(DropTracker, DragThatLeavesIsReportedOnce) {
  Heard h;
  h.tracker.motion(true, 1, 1);
  h.tracker.data(three, 1, 1);
  EXPECT_TRUE(h.tracker.leave());
  h.tracker.leave_elapsed();
  // The first call used up the pending leave, so this one must add no second event.
  h.tracker.leave_elapsed();
  EXPECT_EQ(h.names(), (std::vector<std::string>{"window:drag-enter", "window:drag-leave"}));
  EXPECT_TRUE(h.events[1].second.is_null());
  EXPECT_FALSE(h.tracker.active());
  // Coming back starts over.
  EXPECT_EQ(h.tracker.motion(true, 2, 2), Step::request_data);
}

TEST(DropTracker, ReturningBeforeTheLeaveElapsesKeepsTheDrag) {
  Heard h;
  h.tracker.motion(true, 1, 1);
  h.tracker.data(three, 1, 1);
  h.tracker.leave();
  // The motion cancels the pending leave and reuses the paths already read, hence handled and not
  // request_data.
  EXPECT_EQ(h.tracker.motion(true, 3, 3), Step::handled);
  h.tracker.leave_elapsed();
  EXPECT_EQ(h.names(), (std::vector<std::string>{"window:drag-enter", "window:drag-over"}));
}

TEST(DropTracker, ThePagesOwnDragsAreLeftToTheWebView) {
  Heard h;
  EXPECT_EQ(h.tracker.motion(false, 1, 1), Step::ignore);
  EXPECT_EQ(h.tracker.drop(1, 1), Step::ignore);
  EXPECT_FALSE(h.tracker.leave());
  // Even a valid list is dropped when no file drag has begun.
  EXPECT_FALSE(h.tracker.data(three, 1, 1));
  EXPECT_TRUE(h.events.empty());
}

}  // namespace
}  // namespace vorn::shell
