#include "platform/opener.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::platform::opener {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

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

}  // namespace
}  // namespace vorn::platform::opener
