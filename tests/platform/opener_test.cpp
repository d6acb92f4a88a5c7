/*
 * Runs the opener against stub programs and compares the command lines they recorded with the ones
 * expected. Links go through open_url, files through open_file, and reveal asks a file manager on
 * the session bus before it falls back to opening the parent folder. Each case controls what can
 * be found, through the set of stubs, a private bus or unset environment variables, so the outcome
 * doesn't depend on the desktop the tests run on.
 */
#include "platform/opener.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "support/session_bus.hpp"

namespace vorn::platform::opener {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
namespace fs = std::filesystem;

TEST(Opener, Schemes) {
  struct Case {
    std::string_view url, scheme;
    bool link;
  };
  for (auto [url, scheme, link] : std::initializer_list<Case>{
           {"https://a.test/x", "https", true},
           {"HTTP://a.test", "http", true},
           {"mailto:a@b.test", "mailto", true},
           {"tel:+1", "tel", true},
           {"file:///etc/passwd", "file", false},
           {"data:text/html,x", "data", false},
           {"javascript:alert(1)", "javascript", false},
           {"vorn://localhost/index.html", "vorn", false},
           {"/etc/passwd", "", false},
           {"-https://x", "", false},
           {"", "", false},
       }) {
    EXPECT_EQ(scheme_of(url), scheme) << url;
    EXPECT_EQ(is_link_scheme(url), link) << url;
  }
}

TEST(Opener, HandsLinksToXdgOpen) {
  // With both programs present, the one recorded call shows that xdg-open comes before gio. The
  // space in the address must arrive as given, not escaped.
  test::StubPrograms stubs({"xdg-open", "gio"});
  ASSERT_TRUE(open_url("https://example.test/a b"));
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"xdg-open https://example.test/a b"});
}

TEST(Opener, FallsBackToGio) {
  test::StubPrograms stubs({"gio"});
  ASSERT_TRUE(open_url("mailto:a@b.test"));
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"gio open mailto:a@b.test"});
}

TEST(Opener, NeverPassesOtherSchemesOn) {
  test::StubPrograms stubs({"xdg-open"});
  for (std::string url : {"file:///etc/passwd", "data:text/html,x", "smb://host/share", "/etc/passwd"})
    EXPECT_FALSE(open_url(url)) << url;
  // Nor a link with a control character: a NUL would cut it short on the way.
  for (std::string url : {std::string("https://a.test/\0x", 17), std::string("https://a.test/\nx"),
                          std::string("https://a.test/\x1bx")})
    EXPECT_FALSE(open_url(url)) << url;
  // A link that may go through, started after them: once it is recorded, a refused
  // one that had wrongly been started before it would be recorded too.
  ASSERT_TRUE(open_url("https://after.test"));
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"xdg-open https://after.test"});
}

TEST(Opener, FailsWithoutAProgram) {
  test::StubPrograms none{};
  auto r = open_url("https://example.test");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no opener program found"), std::string::npos) << r.error().message();
}

TEST(OpenerFile, HandsTheAbsolutePathToTheHandler) {
  TempDir dir;
  test::StubPrograms stubs({"xdg-open"});
  // Passed on as a bare name, "--version" would be read as an option. The absolute path begins
  // with a slash, so it can't be, and a relative path is refused altogether.
  fs::path odd = dir / "--version";
  test::write_file(odd, "x");
  ASSERT_TRUE(open_file(odd));
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"xdg-open " + odd.string()});
  EXPECT_FALSE(open_file("relative.txt"));
}

TEST(OpenerFile, AHandlerThatFailsOrIsMissingIsAFailure) {
  TempDir dir;
  {
    test::StubPrograms stubs;
    test::write_script(stubs.record().parent_path() / "gio", "exit 4\n");
    // The handler ends at once; the wait only bounds how long its verdict may take.
    auto r = open_file(dir / "a.txt", 60s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("status 4"), std::string::npos) << r.error().message();
  }
  test::StubPrograms none;
  EXPECT_FALSE(open_file(dir / "a.txt"));
}

TEST(OpenerReveal, AsksTheFileManagerOnTheSessionBus) {
  TempDir dir;
  test::PrivateSessionBus bus;
  test::FakeFileManager manager(bus);
  test::StubPrograms stubs({"xdg-open"});
  // The names carry characters with a meaning in a URI, a literal "%20" that must not turn into a
  // space, and bytes that aren't valid UTF-8, which a D-Bus string can't hold. The manager must
  // still end up with exactly these paths.
  std::vector<fs::path> paths{dir / "a b#c%20.txt", dir / std::string("bad\xff\xfe name"), dir.path()};
  for (const fs::path& p : paths) ASSERT_TRUE(reveal(p)) << p;
  std::vector<std::string> expected;
  for (const fs::path& p : paths) expected.push_back(p.string());
  EXPECT_EQ(manager.shown(), expected);
  EXPECT_TRUE(stubs.lines().empty());
}

TEST(OpenerReveal, WithoutAFileManagerOpensTheParentFolder) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  // The session bus can also be found through a socket in this folder, so clearing the bus address
  // alone would not be enough to hide it.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  test::StubPrograms stubs({"xdg-open"});
  {
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ASSERT_TRUE(reveal(dir / "sub/file.txt"));
  }
  {
    // A bus without the service, then a file manager that refuses.
    test::PrivateSessionBus bus;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    ASSERT_TRUE(reveal(dir / "sub/other.txt"));
    test::FakeFileManager refusing(bus, /*failing=*/true);
    // The target is itself a folder, and its parent is what gets opened. That is why the third
    // recorded call names the temporary folder and not "sub".
    ASSERT_TRUE(reveal(dir / "sub"));
  }
  EXPECT_EQ(stubs.calls(3), (std::vector<std::string>{"xdg-open " + (dir / "sub").string(),
                                                      "xdg-open " + (dir / "sub").string(),
                                                      "xdg-open " + dir.path().string()}));
}

TEST(OpenerReveal, FailsWhenNothingWorks) {
  TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt), no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::StubPrograms none;
  EXPECT_FALSE(reveal(dir / "file.txt"));
}

}  // namespace
}  // namespace vorn::platform::opener
