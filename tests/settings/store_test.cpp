/*
 * Checks on real temporary folders how settings.json is loaded, saved and guarded. Loading treats
 * a missing file as defaults, repairs broken rules in memory, and answers text it cannot parse or
 * decode by copying the file aside and saving defaults; a file it cannot read at all is an error
 * and stays untouched. Saving writes settings.json.tmp first and renames it over the old file. A
 * Store hands out the guard that load and save demand, and its update joins load, change and save
 * under one lock. An exception while the guard is held poisons the Store.
 */
#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "settings/edit.hpp"
#include "settings/keys.hpp"
#include "support/log_lines.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/flush_log.hpp"

using namespace vorn;
using namespace vorn::settings;
using namespace vorn::test;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr const char* parse_error_line = "settings.json could not be parsed; copied aside, using defaults";
const sys_seconds fixed_now = sys_days{2026y / January / 15} + 8h + 30min + 5s;
constexpr const char* fixed_backup = "settings.json.bak-20260115T083005Z";

// Returns the names sorted, as directory order is unspecified. A missing folder gives an empty
// list, because the error code overload of the iterator does not throw for it.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file's own reader and writer, under the guard of a store over the folder.
Result<Settings> load_at(const fs::path& folder, system_clock::time_point now = system_clock::now()) {
  // A new Store for each call means the result comes from the disk and not from a Store under
  // test. It also works when that other Store is poisoned, since the poison belongs to the object
  // and not to the folder.
  Store store(folder, false);
  auto guard = store.lock();
  if (!guard) return std::unexpected(guard.error());
  return load(*guard, now);
}

Status save_at(const fs::path& folder, const Settings& settings) {
  Store store(folder, false);
  auto guard = store.lock();
  if (!guard) return std::unexpected(guard.error());
  return save(*guard, settings);
}

// The switch is on by default, so with_avatars(false) is the default document with this one member
// changed.
Settings with_avatars(bool on) {
  Settings s;
  s.preferences.avatars = on;
  return s;
}

}  // namespace

TEST(SettingsLoad, MissingFileOrFolderGivesDefaultsAndWritesNothing) {
  TempDir dir;
  fs::path folder = dir / "not" / "yet";
  LogLines log;
  auto s = load_at(folder);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Settings{});
  EXPECT_FALSE(fs::exists(dir / "not"));
  EXPECT_EQ(log.size(), 0u);

  ASSERT_TRUE(save_at(folder, Settings{}));
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"settings.json"});
}

// Damage costs the whole document except the avatars switch, which stays on just when the text
// parses as JSON and holds true there. In "undecodable, avatars on" the null in cliOffered fails
// the decoding, yet avatars comes back true; similar JSON behind the word nope gives false.
TEST(SettingsLoad, LenientLoadingTable) {
  struct Case {
    const char* name;
    std::string content;
    bool backed_up;
    Settings result;
  } cases[] = {
      {"empty object", "{}", false, Settings{}},
      {"empty file", "", true, with_avatars(false)},
      {"byte-order mark", "\xEF\xBB\xBF{}", true, with_avatars(false)},
      {"lone brace", "{", true, with_avatars(false)},
      {"trailing text", "{} x", true, with_avatars(false)},
      {"not JSON with an avatars text", R"(nope {"preferences":{"avatars":true}})", true, with_avatars(false)},
      {"undecodable, avatars on", R"({"cliOffered":null,"preferences":{"avatars":true}})", true, with_avatars(true)},
      {"undecodable, avatars text", R"({"cliOffered":null,"preferences":{"avatars":"yes"}})", true, with_avatars(false)},
      {"shell without path", R"({"preferences":{"avatars":true,"shell":{"kind":"path"}}})", true, with_avatars(true)},
      {"diffMode null", R"({"preferences":{"avatars":true,"diffMode":null}})", true, with_avatars(true)},
      {"unreadable group colour", R"({"groups":[{"id":"a","name":"A","repos":[],"color":"red"}],"preferences":{"avatars":true}})",
       true, with_avatars(true)},
      {"group without repos", R"({"groups":[{"id":"a","name":"A"}]})", true, with_avatars(false)},
      {"group key twice", R"({"groups":[{"id":"a","name":"A","name":"B","repos":[]}],"preferences":{"avatars":true}})",
       true, with_avatars(true)},
      {"too deep", std::string(200, '[') + std::string(200, ']'), true, with_avatars(false)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "settings.json", c.content);
    LogLines log;
    auto s = load_at(dir.path(), fixed_now);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(*s, c.result) << c.name;
    // The backup holds the original bytes, the file holds the text of the returned document, and
    // no temporary file remains. A readable document is not rewritten, even when it is as sparse
    // as {}.
    if (c.backed_up) {
      EXPECT_EQ(read_file(dir / fixed_backup), c.content) << c.name;
      EXPECT_EQ(read_file(dir / "settings.json"), to_json_text(c.result).value()) << c.name;
      EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"settings.json", fixed_backup})) << c.name;
      ASSERT_EQ(log.size(), 1u) << c.name;
      EXPECT_EQ(log.lines()[0].level, logging::LogLevel::error);
      EXPECT_EQ(log.lines()[0].text, parse_error_line);
    } else {
      EXPECT_EQ(read_file(dir / "settings.json"), c.content) << c.name;
      EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"}) << c.name;
      EXPECT_EQ(log.size(), 0u) << c.name;
    }
  }
}

TEST(SettingsLoad, BrokenRulesAreRepairedInMemoryOnly) {
  TempDir dir;
  std::string profiles;
  for (int i = 0; i < 20; ++i) profiles += "\"/p/" + std::to_string(i) + "\",";
  std::string content = R"({
    "claudeRepos": ["/w/a", "/w/b"],
    "aiRepos": {"/w/a": ["copilot"], "/w/c": ["copilot", "claude", "copilot"]},
    "profileFiles": ["relative", "C:x", "  ", "/p/0", )" + profiles + R"("/p/x"],
    "preferences": {"editor": {"custom": "gone"}, "uiFont": {"kind": "family", "family": "  Inter "}},
    "groups": [
      {"id": "a", "name": "A", "repos": ["/w/a", "/w/a/"], "color": 400},
      {"id": "b", "name": "B", "repos": ["/w/A"], "parent": "a", "profile": "/p/b"}
    ]
  })";
  write_file(dir / "settings.json", content);
  LogLines log;
  auto s = load_at(dir.path());
  ASSERT_TRUE(s) << s.error().message();
  // claudeRepos is merged into aiRepos, whose lists come out in a fixed order without repeats:
  // /w/a had copilot and gains claude, /w/b gets an entry of its own, and /w/c loses its second
  // copilot.
  EXPECT_EQ(s->aiRepos.at("/w/a"), (std::vector<AiProvider>{AiProvider::claude, AiProvider::copilot}));
  EXPECT_EQ(s->aiRepos.at("/w/b"), std::vector<AiProvider>{AiProvider::claude});
  EXPECT_EQ(s->aiRepos.at("/w/c"), (std::vector<AiProvider>{AiProvider::claude, AiProvider::copilot}));
  EXPECT_TRUE(s->claudeRepos.empty());
  ASSERT_EQ(s->profileFiles.size(), 16u);
  EXPECT_EQ(s->profileFiles.front(), "/p/0");
  EXPECT_EQ(s->profileFiles.back(), "/p/15");
  // Three unusable paths, the second /p/0, and five beyond the limit of 16: without the repeat 21
  // usable paths are left, /p/0 to /p/19 and /p/x, so /p/16 to /p/19 and /p/x go.
  EXPECT_EQ(log.count("dropped an unusable profile file"), 3 + 1 + 5);
  EXPECT_EQ(s->preferences.editor, EditorChoice{});
  EXPECT_EQ(s->preferences.uiFont.family, "Inter");
  // A hue beyond the full circle wraps around: 400 - 360 = 40.
  EXPECT_EQ(s->groups[0].color, GroupColor::of_hue(40));
  // The entry /w/a/ normalizes to /w/a and so counts as the repeat.
  EXPECT_EQ(s->groups[0].repos, std::vector<std::string>{"/w/a"});
  EXPECT_EQ(s->groups[1].repos, std::vector<std::string>{"/w/A"});  // another letter case is another folder
  // Group b has a parent, and a subgroup keeps no profile of its own.
  EXPECT_EQ(s->groups[1].profile, std::nullopt);
  EXPECT_EQ(log.count("dropped a repo listed twice"), 1);
  EXPECT_EQ(log.count("dropped a subgroup profile"), 1);
  // Nothing is written back; the same warnings come again on the next load.
  EXPECT_EQ(read_file(dir / "settings.json"), content);
  std::size_t first = log.size();
  ASSERT_TRUE(load_at(dir.path()));
  EXPECT_EQ(log.size(), 2 * first);

  // The next save of any change carries the repairs and drops the legacy key.
  ASSERT_TRUE(save_at(dir.path(), *s));
  std::string saved = read_file(dir / "settings.json");
  EXPECT_EQ(saved.find("claudeRepos"), std::string::npos);
  EXPECT_EQ(load_at(dir.path()).value(), *s);
}

// An unreadable file is handled differently from a damaged one: its content is unknown, so there
// is nothing to copy aside, and replacing it with defaults could lose settings. A directory under
// the file's name provokes this case.
TEST(SettingsLoad, UnreadableFileIsAnErrorWithoutBackup) {
  TempDir dir;
  fs::create_directories(dir / "settings.json" / "inside");
  LogLines log;
  auto s = load_at(dir.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::settings));
  EXPECT_EQ(s.error().text(), "Is a directory");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(log.size(), 0u);

  // The folder itself replaced by a file.
  TempDir other;
  // A missing folder means defaults, but a plain file where the folder should be is an error.
  write_file(other / "cfg", "a file");
  auto t = load_at(other / "cfg");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is(ErrorKind::settings));
}

TEST(SettingsLoad, AFifoOrADeviceLinkIsUnreadableAndNeverReplaced) {
  // Each would hang or exhaust memory if read as a file: a FIFO with no writer, and a
  // link to a device that never ends.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  for (const Case& c : std::vector<Case>{
           {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
           {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "settings.json";
    c.make(file);
    // symlink_status does not follow the link, so the type recorded is that of the link itself,
    // and the check after the save can tell whether it was replaced.
    auto special = fs::symlink_status(file).type();
    LogLines log;
    auto s = load_at(dir.path());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(ErrorKind::settings));
    EXPECT_EQ(s.error().text(), "not a regular file");
    EXPECT_EQ(log.size(), 0u);

    // A change fails with the load; a save on its own is refused too.
    Store store(dir.path(), true);
    EXPECT_FALSE(store.update([](Settings& doc) -> Status {
      doc.openTabs = {"/w/a"};
      return {};
    }));
    auto saved = save_at(dir.path(), Settings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "not a regular file");
    EXPECT_EQ(fs::symlink_status(file).type(), special);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});

    // Start-up goes on with the defaults.
    auto start = open_at_start(dir.path());
    EXPECT_FALSE(start.loaded);
  }
}

// The name of the temporary file is taken by a link. Writing through it would overwrite victim,
// and renaming the link into place would leave settings.json as a link; the checks exclude both.
TEST(SettingsSave, ALinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "settings.json.tmp");
  Settings s;
  s.lastSeenVersion = "1.0";
  ASSERT_TRUE(save_at(dir.path(), s));
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "settings.json")));
  EXPECT_EQ(load_at(dir.path()).value(), s);
}

TEST(SettingsLoad, FailedBackupCopyWritesNothing) {
  TempDir dir;
  write_file(dir / "settings.json", "{");
  // A directory with something in it under the backup's name makes the copy fail. The damaged file
  // must then stay as it is, since no other copy of its text exists.
  fs::create_directories(dir / fixed_backup / "x");
  LogLines log;
  auto s = load_at(dir.path(), fixed_now);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::settings));
  EXPECT_EQ(read_file(dir / "settings.json"), "{");
  EXPECT_EQ(log.size(), 0u);
}

TEST(SettingsLoad, FailedSaveOfDefaultsKeepsTheBackupAndTheFile) {
  TempDir dir;
  write_file(dir / "settings.json", "first");
  // Blocks the temporary file, so the save of the defaults fails after the backup has been made.
  fs::create_directories(dir / "settings.json.tmp" / "blocker");
  LogLines log;
  auto s = load_at(dir.path(), fixed_now);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::settings));
  EXPECT_EQ(read_file(dir / fixed_backup), "first");
  EXPECT_EQ(read_file(dir / "settings.json"), "first");
  // The line is logged once the copy is made, whether or not the defaults can then be saved; a
  // failed copy logs nothing.
  EXPECT_EQ(log.count(parse_error_line), 1);

  // A second failure in the same second replaces that backup.
  write_file(dir / "settings.json", "second");
  ASSERT_FALSE(load_at(dir.path(), fixed_now));
  EXPECT_EQ(read_file(dir / fixed_backup), "second");

  fs::remove_all(dir / "settings.json.tmp");
  // One second later the stamp ends in 083006Z, so this backup gets a name of its own.
  auto ok = load_at(dir.path(), fixed_now + 1s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, with_avatars(false));
  EXPECT_EQ(read_file(dir / "settings.json.bak-20260115T083006Z"), "second");
}

TEST(SettingsSave, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  Settings before;
  before.lastSeenVersion = "0.9";
  ASSERT_TRUE(save_at(dir.path(), before));
  std::string old_text = read_file(dir / "settings.json");

  // The write fails at the temporary name, before settings.json is touched, which is why the old
  // text is still complete.
  fs::create_directories(dir / "settings.json.tmp" / "blocker");
  Settings after;
  after.lastSeenVersion = "1.0";
  auto r = save_at(dir.path(), after);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::settings));
  EXPECT_EQ(r.error().text(), "Is a directory");
  EXPECT_EQ(read_file(dir / "settings.json"), old_text);
  EXPECT_EQ(load_at(dir.path()).value(), before);

  // The settings folder replaced by a file: nothing can be made there.
  TempDir other;
  write_file(other / "cfg", "a file");
  auto r2 = save_at(other / "cfg", after);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is(ErrorKind::settings));
  EXPECT_EQ(read_file(other / "cfg"), "a file");
}

TEST(SettingsSave, CreatesTheFolderAndLeavesNoTemporaryFile) {
  TempDir dir;
  Settings s;
  s.openTabs = {"/w/a"};
  ASSERT_TRUE(save_at(dir / "a" / "b", s));
  EXPECT_EQ(folder_entries(dir / "a" / "b"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_file(dir / "a" / "b" / "settings.json"), to_json_text(s).value());
}

// The settings must survive a power cut whole: a save waits for the disk.
TEST(SettingsSave, WaitsForTheDiskBeforeTheRename) {
  TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  Settings s;
  s.openTabs = {"/w/a"};
  FlushLog flushes;
  ASSERT_TRUE(save_at(folder, s));
  // The one flush is listed under the temporary name, which the file bears until the rename.
  // Without it the rename could reach the disk before the data, and a power cut could leave an
  // empty or partial file.
  EXPECT_EQ(flushes.under(folder), std::vector<fs::path>{folder / "settings.json.tmp"});
}

TEST(Store, PoisonedAfterAnExceptionWhileHeld) {
  TempDir dir;
  Store store(dir.path(), false);
  // This guard is a temporary and is released at the end of the statement; a normal release does
  // not poison.
  ASSERT_TRUE(store.lock());
  try {
    auto guard = store.lock();
    ASSERT_TRUE(guard);
    // Unwinding destroys the guard while the exception is in flight, which is what marks the Store
    // as poisoned.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    auto again = store.lock();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ErrorKind::settings));
    EXPECT_EQ(again.error().text(), "settings lock poisoned");
  }
  auto tabs = set_tabs(store, {}, std::nullopt);
  ASSERT_FALSE(tabs);
  EXPECT_EQ(tabs.error().text(), "settings lock poisoned");
}

// Three threads change different keys of one document, and a change rewrites the whole file. If
// the lock did not span load and save, a thread could save a copy loaded before another's change
// and wipe that change out.
TEST(Store, UpdatesOfDifferentKeysFromTwoThreadsLoseNothing) {
  TempDir dir;
  Store store(dir.path(), false);
  constexpr int iterations = 150;
  // Aliases pile up, so an alias lost to a stale write stays lost.
  auto aliases = [&] {
    for (int i = 0; i < iterations; ++i) ASSERT_TRUE(set_alias(store, "/r/" + std::to_string(i), "A" + std::to_string(i)));
  };
  // This thread alone writes the tabs: each read must show its own last write.
  auto tabs = [&] {
    std::vector<std::string> open;
    for (int i = 0; i < iterations; ++i) {
      auto before = store.read();
      ASSERT_TRUE(before);
      ASSERT_EQ(before->openTabs, open) << "round " << i;
      open = {"/t/" + std::to_string(i)};
      ASSERT_TRUE(set_tabs(store, open, open.back()));
    }
  };
  // A change through the store's own update, for a key no command writes.
  auto branches = [&] {
    for (int i = 0; i < iterations; ++i) {
      ASSERT_TRUE(store.update([&](Settings& doc) -> Status {
        doc.baseBranches["/r/" + std::to_string(i)] = "refs/heads/b" + std::to_string(i);
        return {};
      }));
    }
  };
  std::thread one(aliases), two(tabs), three(branches);
  one.join();
  two.join();
  three.join();
  auto doc = load_at(dir.path());
  ASSERT_TRUE(doc);
  // The sizes are compared before the lookups because operator[] adds a missing key.
  EXPECT_EQ(doc->aliases.size(), std::size_t(iterations));
  EXPECT_EQ(doc->baseBranches.size(), std::size_t(iterations));
  const std::string last_tab = "/t/" + std::to_string(iterations - 1);
  EXPECT_EQ(doc->openTabs, std::vector<std::string>{last_tab});
  EXPECT_EQ(doc->lastOpenRepo, last_tab);
  for (int i = 0; i < iterations; ++i) {
    EXPECT_EQ(doc->aliases["/r/" + std::to_string(i)], "A" + std::to_string(i));
    EXPECT_EQ(doc->baseBranches["/r/" + std::to_string(i)], "refs/heads/b" + std::to_string(i));
  }
}

// update runs load, change, save and then the optional callback. A change that returns an error
// ends it there: the error comes back as it is, and neither the save nor the callback happens.
TEST(Store, ARefusedUpdateSavesNothingAndAFaultInsideItPoisons) {
  TempDir dir;
  Store store(dir.path(), false);
  bool saved = false;
  auto refused = store.update(
      [](Settings& doc) -> Status {
        doc.cliOffered = true;
        return std::unexpected(CommandError::refused(ErrorCode::duplicateTab));
      },
      [&](const Settings&) { saved = true; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::duplicateTab));
  EXPECT_FALSE(saved);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  Settings seen;
  ASSERT_TRUE(store.update(
      [](Settings& doc) -> Status {
        doc.cliOffered = true;
        return {};
      },
      [&](const Settings& doc) {
        // Runs after the save: the file already holds the change.
        EXPECT_EQ(read_file(dir / "settings.json"), to_json_text(doc).value());
        seen = doc;
      }));
  EXPECT_TRUE(seen.cliOffered);
  EXPECT_EQ(load_at(dir.path()).value(), seen);

  // The exception passes through to the caller and poisons the Store, because it leaves update
  // while the lock is held. The file keeps the last saved document.
  EXPECT_THROW(store.update([](Settings&) -> Status { throw std::runtime_error("fault"); }), std::runtime_error);
  auto after = store.read();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "settings lock poisoned");
  EXPECT_EQ(load_at(dir.path()).value(), seen);
}

TEST(Store, AGuardMovedFromGivesNoRightToTheFile) {
  TempDir dir;
  Store store(dir.path(), false);
  auto guard = store.lock();
  ASSERT_TRUE(guard);
  // holder now has the lock, and guard remains as an object without it.
  Store::Guard holder = std::move(*guard);
  EXPECT_TRUE(holder.held());
  EXPECT_FALSE(guard->held());
  // The statement runs in a child process, so the abort ends that process and the test goes on.
  // The missing settings.json afterwards shows that save stopped before writing.
  EXPECT_DEATH((void)save(*guard, Settings{}), "settings file used without its lock");
  EXPECT_DEATH((void)load(*guard), "settings file used without its lock");
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(Store, LibraryLinkIsSetOnce) {
  struct Link : LibraryLink {
    std::vector<std::string> paths;
    explicit Link(std::vector<std::string> p) : paths(std::move(p)) {}
    std::vector<std::string> cloning_repos() const override { return paths; }
  };
  TempDir dir;
  Store store(dir.path(), true);
  // The flag is the constructor's second argument and not a look at the disk: the folder is empty
  // here.
  EXPECT_TRUE(store.settings_existed());
  // The result is nullopt and not an empty list, so a caller can tell a missing link from a
  // library that is cloning nothing.
  EXPECT_EQ(store.cloning_repos(), std::nullopt);
  EXPECT_TRUE(store.set_library_link(std::make_shared<Link>(std::vector<std::string>{"/c/one", "/c/two"})));
  EXPECT_FALSE(store.set_library_link(std::make_shared<Link>(std::vector<std::string>{"/other"})));
  EXPECT_EQ(store.cloning_repos(), (std::vector<std::string>{"/c/one", "/c/two"}));
}

TEST(Store, OpenAtStartNotesTheFileAndLoadsOnce) {
  TempDir dir;
  auto fresh = open_at_start(dir / "cfg");
  EXPECT_FALSE(fresh.store->settings_existed());
  EXPECT_EQ(fresh.loaded, Settings{});
  EXPECT_FALSE(fs::exists(dir / "cfg"));

  Settings s;
  s.cliOffered = true;
  ASSERT_TRUE(save_at(dir / "cfg", s));
  auto again = open_at_start(dir / "cfg");
  EXPECT_TRUE(again.store->settings_existed());
  EXPECT_EQ(again.loaded, s);

  fs::remove(dir / "cfg" / "settings.json");
  fs::create_directory(dir / "cfg" / "settings.json");
  // A directory under the name counts as existing, but the load fails. The Store is still handed
  // out, with loaded empty, so the caller can tell this from a first start, where loaded holds the
  // defaults.
  auto broken = open_at_start(dir / "cfg");
  EXPECT_TRUE(broken.store->settings_existed());
  EXPECT_EQ(broken.loaded, std::nullopt);
}
