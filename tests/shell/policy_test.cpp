// The shell's decisions that need no window.
#include <gtest/gtest.h>

#include "shell/drop.hpp"
#include "shell/navigation.hpp"
#include "shell/scheme.hpp"
#include "support/web_engine.hpp"

namespace vorn::shell {
namespace {

using test::bytes_of;

// The lookup is a lambda over a two-row local table, so each answer can be checked against the
// very asset it came from, with no window or engine involved.
TEST(Scheme, ServesAssetsByExactPathWithThePolicyAndNothingElse) {
  const assets::Asset table[] = {
      {"index.html", "text/html", bytes_of("<html>")},
      {"assets/app-1.js", "text/javascript", bytes_of("x()")},
  };
  // Returns a pointer into the table, or null when no path is equal. Table paths have no leading
  // slash, while the request paths that succeed below have one, so scheme_response must take it
  // off before asking.
  auto find = [&](std::string_view p) -> const assets::Asset* {
    for (const auto& a : table)
      if (a.path == p) return &a;
    return nullptr;
  };
  const std::string csp = "default-src 'self'";
  for (const auto& a : table) {
    auto r = scheme_response(find, "/" + std::string(a.path), csp);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, a.mime);
    // Compares addresses, not contents: the response has to refer to the table's own bytes, and a
    // copy would fail here.
    EXPECT_EQ(r.bytes.data(), a.bytes.data());
    EXPECT_EQ(r.csp, csp);
  }
  // Only one slash followed by the exact table path is found. The root has no default page, case
  // counts, and both a missing and a doubled slash give 404.
  for (std::string_view missing : {"/", "/missing.html", "/INDEX.HTML", "index.html", "//index.html", ""}) {
    auto r = scheme_response(find, missing, csp);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_TRUE(r.bytes.empty()) << missing;
    // Even a 404 carries the policy.
    EXPECT_EQ(r.csp, csp) << missing;
  }
  EXPECT_EQ(page_url("splash.html"), "vorn://localhost/splash.html");
}

TEST(Scheme, OwnPagesAreThoseUnderTheOrigin) {
  const std::pair<std::string_view, bool> cases[] = {
      {"vorn://localhost/index.html", true}, {"vorn://localhost/", true},
      {"vorn://localhost", false},           {"vorn://localhost.evil/index.html", false},
      {"vorn://localhostx/a", false},        {"https://localhost/index.html", false},
      {"", false},
  };
  for (auto [url, own] : cases) EXPECT_EQ(is_own_page(url), own) << url;
}

TEST(Navigation, LinkRules) {
  struct Case {
    NavigationRequest q;
    Navigation expected;
  };
  // The baseline is a plain primary-button link click without modifiers; each case varies from it.
  auto click = [](std::string url, bool blank) {
    NavigationRequest q;
    q.url = std::move(url);
    q.new_window = blank;
    q.link_click = true;
    q.button = 1;
    return q;
  };
  // Takes the request by value, so a change affects that one case only.
  auto with = [](NavigationRequest q, auto change) {
    change(q);
    return q;
  };
  // Own pages load only in the same window, even without a click. A web link leaves on a click for
  // a new window, or with Ctrl or Shift; Alt, Meta, another button or no click refuses it even for
  // a new window.
  const std::vector<Case> cases = {
      {click("vorn://localhost/index.html", false), Navigation::allow},
      {with(NavigationRequest{}, [](auto& q) { q.url = "vorn://localhost/splash.html"; }), Navigation::allow},
      {click("vorn://localhost/index.html", true), Navigation::refuse},
      {click("vorn://elsewhere/index.html", false), Navigation::refuse},
      {click("https://github.com/x", true), Navigation::open_outside},
      {click("http://example.test", true), Navigation::open_outside},
      {click("mailto:a@b.test", true), Navigation::open_outside},
      {click("tel:+1", true), Navigation::open_outside},
      {click("https://github.com/x", false), Navigation::refuse},
      {with(click("https://github.com/x", false), [](auto& q) { q.ctrl = true; }), Navigation::open_outside},
      {with(click("https://github.com/x", false), [](auto& q) { q.shift = true; }), Navigation::open_outside},
      {with(click("https://github.com/x", true), [](auto& q) { q.alt = true; }), Navigation::refuse},
      {with(click("https://github.com/x", true), [](auto& q) { q.meta = true; }), Navigation::refuse},
      {with(click("https://github.com/x", true), [](auto& q) { q.button = 2; }), Navigation::refuse},
      {with(click("https://github.com/x", true), [](auto& q) { q.link_click = false; }), Navigation::refuse},
      {click("file:///etc/passwd", true), Navigation::refuse},
      {click("data:text/html,x", true), Navigation::refuse},
      {click("javascript:alert(1)", true), Navigation::refuse},
      {with(NavigationRequest{}, [](auto& q) { q.url = "https://github.com"; }), Navigation::refuse},
      {with(NavigationRequest{}, [](auto& q) { q.url = "about:blank"; }), Navigation::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.q), c.expected) << c.q.url;
}

TEST(DroppedItems, OnlyLocalFilesBecomePathsInOrder) {
  // The comment, the https address, the file on another host and the blank line are all dropped,
  // "%20" becomes a space, and the last entry counts without a line ending.
  auto paths = paths_from_uri_list(
      "# a comment\r\nfile:///home/me/one\r\nhttps://example.test/x\r\nfile:///home/me/with%20space\r\n"
      "file://otherhost/share\r\n\r\nfile:///last");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/me/one", "/home/me/with space", "/last"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace vorn::shell
