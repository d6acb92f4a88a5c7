#include "platform/opener.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::platform::opener {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Programs on a PATH of their own that record how they were called.
class StubPath {
 public:
  explicit StubPath(std::initializer_list<std::string> programs) : path_("PATH", dir_.path().string()) {
    for (const auto& p : programs) {
      auto script = dir_ / p;
      test::write_file(script, "#!/bin/sh\nprintf '" + p + " %s\\n' \"$*\" >> '" + record().string() + "'\n");
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
  }
  std::filesystem::path record() const { return dir_ / "calls.txt"; }
  std::vector<std::string> calls(std::size_t expected) const {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<std::string> out;
    do {
      out.clear();
      std::ifstream in(record());
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= expected) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return out;
  }

 private:
  TempDir dir_;
  test::ScopedEnv path_;
};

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
  StubPath stubs{"xdg-open", "gio"};
  ASSERT_TRUE(open_url("https://example.test/a b"));
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"xdg-open https://example.test/a b"});
}

TEST(Opener, FallsBackToGio) {
  StubPath stubs{"gio"};
  ASSERT_TRUE(open_url("mailto:a@b.test"));
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"gio open mailto:a@b.test"});
}

TEST(Opener, NeverPassesOtherSchemesOn) {
  StubPath stubs{"xdg-open"};
  for (std::string url : {"file:///etc/passwd", "data:text/html,x", "smb://host/share", "/etc/passwd"})
    EXPECT_FALSE(open_url(url)) << url;
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(stubs.record()));
}

TEST(Opener, FailsWithoutAProgram) {
  StubPath none{};
  auto r = open_url("https://example.test");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no opener program found"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace vorn::platform::opener
