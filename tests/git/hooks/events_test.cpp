/*
 * Checks the JSON text of hook events and when the empty hooks folder is handed out. That folder
 * is recorded state that outlives a test, so the second test forgets the record at its start and
 * at its end, and in between checks that the folder is looked at again after each change.
 */
#include "git/hooks/events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/hooks/installed.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace vorn::git::hooks;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

TEST(HookEvents, JsonFormKindFirst) {
  EXPECT_EQ(to_json_text(HookStarted{"pre-commit"}), R"({"kind":"started","hook":"pre-commit"})");
  EXPECT_EQ(to_json_text(HookFinished{"commit-msg", -1}), R"({"kind":"finished","hook":"commit-msg","code":-1})");
  EXPECT_EQ(to_json_text(HookFinished{"commit-msg", 0}), R"({"kind":"finished","hook":"commit-msg","code":0})");
  const std::string text = "say \"hi\"\\\t\n\xc3\xa9t\xc3\xa9";
  // ordered_json keeps the members in the order of the text; the plain json type sorts its keys,
  // and begin() would then not show which member came first.
  auto decoded = nlohmann::ordered_json::parse(to_json_text(HookOutput{"pre-push", text}));
  EXPECT_EQ(decoded["text"], text);
  EXPECT_EQ(decoded.begin().key(), "kind");
}

TEST(EmptyHooksFolder, OnlyAnEmptyRecordedFolderServes) {
  vorn::git::hooks::testing::forget_no_hooks_folder();
  // Not skipping never looks, even with nothing recorded.
  auto none = empty_hooks_folder(false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto unrecorded = empty_hooks_folder(true);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error().message(), "I/O error: no empty hooks folder");

  TempDir cache;
  ASSERT_FALSE(prepare_no_hooks_folder(cache.path()));
  auto folder = empty_hooks_folder(true);
  ASSERT_TRUE(folder);
  EXPECT_EQ(**folder, cache / "no-hooks");

  // The trailing slash leaves "sub/" with an empty filename(), which selects a folder here and
  // parent_path() for its removal; ".hidden" becomes a file.
  for (const char* entry : {"sub/", ".hidden"}) {
    const fs::path path = cache / "no-hooks" / entry;
    if (path.filename().empty()) fs::create_directory(path);
    else write_file(path, "");
    EXPECT_FALSE(empty_hooks_folder(true)) << entry;
    fs::remove(path.filename().empty() ? path.parent_path() : path);
  }
  fs::remove(cache / "no-hooks");
  write_file(cache / "no-hooks", "a file where the folder was");
  EXPECT_FALSE(empty_hooks_folder(true));
  vorn::git::hooks::testing::forget_no_hooks_folder();
}

}  // namespace
