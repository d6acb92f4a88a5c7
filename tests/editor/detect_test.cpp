#include "editor/detect.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::editor {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

void program(const fs::path& path) { test::write_script(path, "exit 0\n"); }

EditorSearchVars only_path(const std::string& path, const fs::path& root) {
  return EditorSearchVars{std::nullopt, path, root};
}

TEST(EditorDetect, FindsExecutablesOnAbsolutePathEntriesOnly) {
  TempDir dir;
  program(dir / "bin/code");
  EXPECT_EQ(detect(only_path((dir / "bin").string(), dir / "root")), std::vector{EditorKind::vsCode});

  // A relative entry, a folder of the name, a file without an execute bit.
  fs::create_directories(dir / "other/zed");
  test::write_file(dir / "plain/zed", "#!/bin/sh\n");
  fs::permissions(dir / "plain/zed", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
  // The relative entry "bin" would name a folder holding code from here.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto found = detect(only_path("bin::" + (dir / "other").string() + ":" + (dir / "plain").string(), dir / "root"));
  fs::current_path(old);
  EXPECT_EQ(found, std::vector<EditorKind>{});
}

TEST(EditorDetect, AnswersInTableOrderEachOnce) {
  TempDir dir;
  const char* names[] = {"code", "code-insiders", "cursor", "windsurf", "codium", "zed"};
  std::string path;
  // Each in a folder of its own, the folders in reverse table order.
  for (int i = 5; i >= 0; --i) {
    fs::path folder = dir / ("p" + std::to_string(i));
    program(folder / names[i]);
    path += (path.empty() ? "" : ":") + folder.string();
  }
  // zed also in both install roots.
  program(dir / "home/.local/bin/zed");
  program(dir / "root/snap/bin/zed");
  EditorSearchVars vars{(dir / "home").string(), path, dir / "root"};
  EXPECT_EQ(detect(vars), (std::vector{EditorKind::vsCode, EditorKind::vsCodeInsiders, EditorKind::cursor,
                                       EditorKind::windsurf, EditorKind::vsCodium, EditorKind::zed}));
}

TEST(EditorDetect, CandidatesInSearchOrder) {
  EditorSearchVars vars{"/h", ":/a:rel:/b/:/a", "/sys"};
  EXPECT_EQ(candidates(EditorKind::vsCodium, vars),
            (std::vector<fs::path>{"/h/.local/bin/codium", "/sys/snap/bin/codium", "/a/codium", "/b/codium",
                                   "/a/codium"}));
  // A relative HOME is no install root; no PATH leaves the roots.
  EXPECT_EQ(candidates(EditorKind::zed, EditorSearchVars{"h", std::nullopt, "/"}),
            (std::vector<fs::path>{"/snap/bin/zed"}));
}

TEST(EditorDetect, InstallRootsCount) {
  TempDir dir;
  program(dir / "root/snap/bin/cursor");
  EXPECT_EQ(detect(EditorSearchVars{std::nullopt, "", dir / "root"}), std::vector{EditorKind::cursor});
  EXPECT_EQ(find_program(EditorKind::cursor, EditorSearchVars{std::nullopt, "", dir / "root"}),
            dir / "root/snap/bin/cursor");
}

}  // namespace
}  // namespace vorn::editor
