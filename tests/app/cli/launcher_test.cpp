// The `vorn` command's link in ~/.local/bin and the user's refusal of it, against a
// real HOME in a temporary folder.

#include "app/cli/launcher.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/user_registry.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

using namespace vorn;
using namespace vorn::cli::launcher;
namespace launcher = vorn::cli::launcher;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// No test creates this file, so links to it may dangle. Checks on the link therefore have to look
// at the link itself (`lstat`, `symlink_status`, `read_symlink`) and not at what it points to.
const fs::path program = "/opt/vorn/current/vorn";

struct Launcher : ::testing::Test {
  test::IsolatedHome home;
  // Built from `home`, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  fs::path link = home.home() / ".local/bin/vorn";
  test::LogLines log;

  CliStatus status_is(CliState state) const { return {state, link.string()}; }
  // Picks out the failed edits in the order they were logged and checks level and target on the
  // way. Other lines are passed over, so an empty result means that no edit failed, not that the
  // log is empty.
  std::vector<std::string> edit_failures() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
      if (line.text.starts_with("cli path edit failed")) {
        EXPECT_EQ(line.level, logging::LogLevel::warn);
        EXPECT_EQ(line.target, "vorn_lib::cli::launcher");
        out.push_back(line.text);
      }
    return out;
  }
  // The byte 0x1f stands between the message and the error kind in the recorded text, so the
  // expected text must carry it too.
  static std::string failure(std::string_view kind) { return "cli path edit failed\x1f" + std::string(kind); }
  // Uses `lstat` because `stat` would follow the link and fail on a dangling one. The number tells
  // a link that was left alone from one that was replaced.
  ino_t inode() const {
    struct stat st {};
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);
    return st.st_ino;
  }
  // Reads the stored value past `cli_path_declined`. The optional is also true for a stored 0, so
  // `EXPECT_FALSE(refusal())` asks for no value at all, not merely for a zero.
  std::optional<std::int64_t> refusal() const { return platform::user_registry::read_integer(declined_key); }
};

// What lies at the link's place, made by the test.
enum class Found { nothing, ours, ours_spelt_otherwise, dangling_old_copy, script, folder, env_link, local_is_file, bin_is_file };

// The place must be free before the call, since `create_symlink` throws on an existing name;
// callers that loop clear it first. The two cases with a file in a folder's place return before
// `create_directories`, which would otherwise make real folders there. `nothing` leaves even the
// parent folders unmade.
void make(Found found, const fs::path& home, const fs::path& link) {
  if (found == Found::local_is_file) return test::write_file(home / ".local", "x");
  if (found == Found::bin_is_file) return test::write_file(home / ".local/bin", "x");
  if (found == Found::nothing) return;
  fs::create_directories(link.parent_path());
  switch (found) {
    case Found::ours: return fs::create_symlink(program, link);
    // The doubled slash leads to the same place as `program` but is a different text, which is
    // enough to make the link stale.
    case Found::ours_spelt_otherwise: return fs::create_symlink("/opt/vorn//current/vorn", link);
    case Found::dangling_old_copy: return fs::create_symlink("/old/place/vorn", link);
    case Found::script: return test::write_file(link, "#!/bin/sh\necho mine\n");
    // `create_directory` returns a bool, so unlike its neighbours it can't be the operand of
    // `return` in a void function.
    case Found::folder: fs::create_directory(link); return;
    case Found::env_link: return fs::create_symlink("/usr/bin/env", link);
    default: return;
  }
}

TEST_F(Launcher, StatusComesFromWhatLiesAtTheLinksPlace) {
  const std::pair<Found, CliState> cases[] = {
      {Found::nothing, CliState::notInstalled},   {Found::ours, CliState::installed},
      {Found::ours_spelt_otherwise, CliState::stale},  // the text is compared, not the place
      {Found::dangling_old_copy, CliState::stale}, {Found::script, CliState::blocked},
      {Found::folder, CliState::blocked},          {Found::env_link, CliState::blocked},
      {Found::local_is_file, CliState::notInstalled}, {Found::bin_is_file, CliState::notInstalled},
  };
  for (const auto& [found, state] : cases) {
    // Starts each case from an empty place; what the case before left would make `make` throw or
    // change the answer.
    fs::remove_all(home.home() / ".local");
    make(found, home.home(), link);
    EXPECT_EQ(launcher::status(program), status_is(state)) << int(found);
  }
  // Asking for the status is silent, even for a blocked place or a file where a folder belongs.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Launcher, StatusJsonKeepsStateThenLocation) {
  // `ordered_json` keeps the order in which the keys were inserted. Plain `json` sorts them and
  // would put `location` before `state`, hiding a change of order.
  EXPECT_EQ(nlohmann::ordered_json(launcher::status(program)).dump(),
            R"({"state":"notInstalled","location":")" + link.string() + R"("})");
  EXPECT_EQ(nlohmann::ordered_json(CliStatus{}).dump(), R"({"state":"unsupported","location":null})");
  for (CliState s : {CliState::installed, CliState::stale, CliState::blocked})
    EXPECT_EQ(nlohmann::ordered_json(CliStatus{s, "/l"})["state"], state_name(s));
}

TEST_F(Launcher, AddingMakesTheFolderAndTheLinkAndLeavesAGoodLinkAlone) {
  ASSERT_TRUE(add_to_user_path(program));
  EXPECT_EQ(fs::read_symlink(link), program);
  struct stat st {};
  ASSERT_EQ(::stat(link.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // `0777 & ~0755` leaves 0022, the write bits of group and others. Modes 0755 and 0700 both pass,
  // whatever stricter umask is set, while 0775 fails.
  EXPECT_EQ(st.st_mode & 0777 & ~0755u, 0u);  // writable by its owner alone
  // Taken before the second add. A link that was removed and made anew would have the right target
  // as well, so only the inode can show that it was not touched.
  ino_t first = inode();
  ASSERT_TRUE(add_to_user_path(program));
  EXPECT_EQ(inode(), first);
  EXPECT_TRUE(edit_failures().empty());
}

TEST_F(Launcher, AddingReplacesAStaleLinkButNothingElse) {
  make(Found::dangling_old_copy, home.home(), link);
  ASSERT_TRUE(add_to_user_path(program));
  EXPECT_EQ(launcher::status(program), status_is(CliState::installed));

  for (Found found : {Found::script, Found::env_link}) {
    fs::remove(link);
    make(found, home.home(), link);
    // For the link, its own text is compared; `read_file` would follow it and read the program it
    // points to.
    std::string before = found == Found::script ? test::read_file(link) : fs::read_symlink(link).string();
    auto added = add_to_user_path(program);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), VornErrorKind(ErrorKind::cliFailed));
    EXPECT_EQ(found == Found::script ? test::read_file(link) : fs::read_symlink(link).string(), before);
  }
  // Covers the whole test: replacing the stale link logged nothing, and the two refusals logged
  // one line each.
  EXPECT_EQ(edit_failures(), (std::vector<std::string>{failure("AlreadyExists"), failure("AlreadyExists")}));
}

TEST_F(Launcher, AFolderThatCannotBeMadeFailsWithItsKind) {
  // The file lies once at the link's parent folder and once a level higher. Both must end in the
  // same kind, so that the log doesn't depend on which level is in the way.
  for (Found found : {Found::bin_is_file, Found::local_is_file}) {
    fs::remove_all(home.home() / ".local");
    make(found, home.home(), link);
    auto added = add_to_user_path(program);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), VornErrorKind(ErrorKind::cliFailed));
  }
  EXPECT_EQ(edit_failures(), (std::vector<std::string>{failure("NotADirectory"), failure("NotADirectory")}));
}

TEST_F(Launcher, RemovingTakesOnlyALinkAway) {
  const std::pair<Found, bool> cases[] = {
      {Found::ours, true},    {Found::dangling_old_copy, true}, {Found::nothing, false},
      {Found::script, false}, {Found::env_link, false},         {Found::bin_is_file, false},
  };
  for (const auto& [found, removed] : cases) {
    fs::remove_all(home.home() / ".local");
    make(found, home.home(), link);
    // A path below a plain file also counts as `not_found` here, so `bin_is_file` needs no special
    // treatment and doesn't throw.
    bool was_there = fs::symlink_status(link).type() != fs::file_type::not_found;
    // Leaving a stranger's file or finding nothing is a success too; the result alone doesn't tell
    // whether a link went away.
    EXPECT_TRUE(remove_from_user_path(program)) << int(found);
    bool is_there = fs::symlink_status(link).type() != fs::file_type::not_found;
    // For `script` this is true && !false, so it must still be there; for `ours` true && !true, so
    // it must be gone; for `nothing` false either way.
    EXPECT_EQ(is_there, was_there && !removed) << int(found);
  }
  EXPECT_TRUE(edit_failures().empty());
}

TEST_F(Launcher, WithoutAUsableHomeThereIsNoPlaceAndNothingIsLogged) {
  const std::optional<std::string> homes[] = {"rel", "", std::nullopt};
  for (const auto& value : homes) {
    test::ScopedEnv env("HOME", value);
    EXPECT_EQ(launcher::status(program), CliStatus{}) << value.value_or("unset");
    EXPECT_FALSE(add_to_user_path(program));
    EXPECT_FALSE(remove_from_user_path(program));
  }
  // The byte 0xff never occurs in UTF-8, so this path has no valid UTF-8 text. It is answered like
  // a missing home: unsupported, with no edit and no log line.
  EXPECT_EQ(launcher::status(fs::path("/opt/\xff/vorn")), CliStatus{});
  EXPECT_FALSE(add_to_user_path(fs::path("/opt/\xff/vorn")));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Launcher, TheRefusalIsSetAndCleared) {
  // A false result goes with success here, the reverse of `add_to_user_path`. Clearing a refusal
  // that was never set still leaves a file, holding an empty object.
  EXPECT_FALSE(set_cli_path_declined(false));
  EXPECT_EQ(json::parse(test::read_file(platform::user_registry::file())), json::object());
  EXPECT_FALSE(set_cli_path_declined(true));
  EXPECT_EQ(json::parse(test::read_file(platform::user_registry::file())), (json{{"CliPathDeclined", 1}}));
  EXPECT_TRUE(cli_path_declined());
  EXPECT_FALSE(set_cli_path_declined(false));
  EXPECT_FALSE(cli_path_declined());
}

TEST_F(Launcher, AddStepHonoursOnlyAnIntegerRefusal) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"CliPathDeclined":1})", false}, {R"({"CliPathDeclined":7})", false},
      {R"({"CliPathDeclined":0})", true},  {R"({"CliPathDeclined":"1"})", true},
      {"{not json", true},                 {"{}", true},
  };
  for (const auto& [stored, adds] : cases) {
    // Needed for the cases that expect a link: the one added for the stored 0 would otherwise
    // satisfy those after it even if they added nothing.
    fs::remove(link);
    test::write_file(platform::user_registry::file(), stored);
    // The step succeeds in the refused cases as well; only the link shows whether anything was
    // added.
    EXPECT_TRUE(add_cli_path(program)) << stored;
    EXPECT_EQ(fs::is_symlink(link), adds) << stored;
    EXPECT_EQ(test::read_file(platform::user_registry::file()), stored);  // only read
  }
}

TEST_F(Launcher, RemoveStepClearsTheRefusalFirst) {
  make(Found::ours, home.home(), link);
  ASSERT_FALSE(set_cli_path_declined(true));
  EXPECT_TRUE(remove_cli_path(program));
  EXPECT_FALSE(refusal());
  EXPECT_TRUE(fs::exists(platform::user_registry::file()));
  // `exists` on the `symlink_status` asks about the link itself. `fs::exists(link)` would follow
  // it and also be false for a dangling link that was never removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  // A refusal that cannot be cleared leaves the link alone.
  make(Found::ours, home.home(), link);
  fs::remove(platform::user_registry::file());
  // A folder in the file's place makes the registry edit fail with a definite kind, without
  // relying on permissions, which don't hold back root.
  fs::create_directory(platform::user_registry::file());
  auto removed = remove_cli_path(program);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), VornErrorKind(ErrorKind::cliFailed));
  EXPECT_TRUE(fs::is_symlink(link));
  // The failed registry edit is logged under the same message as a failed link edit; only the kind
  // tells them apart.
  EXPECT_EQ(edit_failures(), std::vector<std::string>{failure("IsADirectory")});
}

// Adding and removing at once never leave half a link or a temporary one behind.
TEST_F(Launcher, ConcurrentAddsAndRemovesLeaveAWholeLinkOrNone) {
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread watcher([&] {
    while (!done) {
      std::error_code ec;
      // The status and the target are two separate looks, so the link may vanish or be replaced
      // between them. Only a missing name is accepted as the error of the second look; a plain
      // file there, for instance, would fail with another error and count as broken.
      auto type = fs::symlink_status(link, ec).type();
      if (type == fs::file_type::not_found) continue;
      auto target = fs::read_symlink(link, ec);
      if (ec) {
        if (ec != std::errc::no_such_file_or_directory) ++broken;  // gone between the two looks
        continue;
      }
      if (type != fs::file_type::symlink || target != program) ++broken;
    }
  });
  auto run = [&](bool add) {
    // Every call has to succeed although its rivals change the link under it: with two adders and
    // one remover that is 400 adds against 200 removals.
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(add ? add_to_user_path(program) : remove_from_user_path(program));
  };
  std::thread adder(run, true), adder2(run, true), remover(run, false);
  adder.join();
  adder2.join();
  remover.join();
  // Set only after all three workers have ended, so the watcher looks throughout their run.
  done = true;
  watcher.join();
  EXPECT_EQ(broken, 0);
  // The link itself may be there or not, depending on who came last. Any other name would be a
  // temporary one left behind.
  for (const auto& entry : fs::directory_iterator(link.parent_path()))
    EXPECT_EQ(entry.path().filename(), "vorn") << entry.path();
  EXPECT_TRUE(edit_failures().empty());
}

}  // namespace
