// The library's change hook: the "library-changed" event to every page, then
// profile sync's wake-up, also when the event cannot be sent.

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "library/library_fixture.hpp"
#include "library/record.hpp"
#include "profile_sync/profile_sync.hpp"
#include "app/setup.hpp"
#include "support/bridge_recorder.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

// Handing the hook to the LibraryState lets one touch drive the whole path: the stored change
// makes revision 1, the hook sends that view through the hub to both attached pages, and the
// sync's queue gets its library_changed flag. Nothing here calls emit_library_changed directly,
// unlike the next test.
TEST(LibraryChangedEvent, SendsTheViewToEveryPageThenWakesProfileSync) {
  App app;
  auto main_page = std::make_shared<RecordingSink>();
  auto splash_page = std::make_shared<RecordingSink>();
  auto main_port = app.hub().attach("main", main_page);
  auto splash_port = app.hub().attach("splash", splash_page);
  auto sync = std::make_shared<ProfileSync>();
  RecordedLibrary unused;
  library::LibraryState state(unused.folder(), {}, library_change_hook(app, sync));

  library::touch(state, "/srv/a", library::AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt,
                 library::Clock::now());
  for (auto* page : {main_page.get(), splash_page.get()}) {
    auto event = page->wait_for([](const nlohmann::json& m) { return m.value("event", "") == "library-changed"; });
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["payload"]["revision"], 1);
    EXPECT_EQ((*event)["payload"]["entries"][0]["path"], "/srv/a");
    EXPECT_EQ((*event)["target"], nullptr);
  }
  EXPECT_TRUE(sync->queue()->library_changed);
}

// The byte 0xff can't occur in UTF-8, so nlohmann::json throws when it writes this path out as
// text. The failure has to end as one log line inside emit_library_changed; if it escaped, the
// wake-up of profile sync would be lost with it.
TEST(LibraryChangedEvent, AViewThatCannotBeSentIsLoggedAndProfileSyncStillWakes) {
  LogLines log;
  App app;
  auto page = std::make_shared<RecordingSink>();
  auto port = app.hub().attach("main", page);
  ProfileSync sync;
  library::LibraryView view{3, {entry("/bad\xff")}, false};
  emit_library_changed(app, sync, view);
  EXPECT_EQ(log.count("library change not emitted"), 1);
  EXPECT_TRUE(sync.queue()->library_changed);

  // The next change goes out with its higher revision.
  emit_library_changed(app, sync, library::LibraryView{4, {entry("/good")}, false});
  auto event = page->wait_for([](const nlohmann::json& m) { return m.value("event", "") == "library-changed"; });
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"]["revision"], 4);
  // One message in all: the failed revision 3 left nothing on the page, not even a partial event,
  // so the page goes straight to revision 4.
  EXPECT_EQ(page->messages().size(), 1u);
}

}  // namespace
}  // namespace vorn::test
