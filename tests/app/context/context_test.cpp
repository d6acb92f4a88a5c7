/*
 * Fixes what a window may load and call, and how the windows are set up. Hashes chosen from the
 * asset table go into the content security policy, while commands and links are decided by the
 * label of the window that asks. The expected values are written out in full, so a deliberate
 * change to the policy, a window or the command table has to be made here as well.
 */
#include "app/context/context.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vorn::context {
namespace {

// Only a view: the text must outlive the span. String literals, as used here, do.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(ContentSecurityPolicy, IsThePagesPolicyWithTheWindowCarrier) {
  std::string csp = content_security_policy({});
  EXPECT_EQ(csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(csp.size(), 193u);
  EXPECT_EQ(csp.find("script-src"), std::string::npos);  // scripts fall back to default-src
}

TEST(ContentSecurityPolicy, ScriptHashesJoinDefaultSrcAndConnectSrcNamesTheCarrier) {
  std::vector<std::string> hashes = {"'sha256-A'", "'sha256-B'"};
  std::string csp = content_security_policy(hashes, "ws://127.0.0.1:4000");
  // With "; img-src" straight after the second hash, this also shows that the hashes stay inside
  // `default-src` and keep the order in which they were given.
  EXPECT_TRUE(csp.starts_with("default-src 'self' 'sha256-A' 'sha256-B'; img-src")) << csp;
  EXPECT_TRUE(csp.ends_with("; connect-src ws://127.0.0.1:4000")) << csp;
}

TEST(ScriptHashes, ComeFromSplashSharedAndMainScriptsInThatOrder) {
  // Neither the order of the table nor that of the names matches the result: the main script comes
  // first here and last in the hashes. The style sheet shares its stem with the shared script, and
  // "other" is a script too, yet both must be left out.
  const assets::Asset table[] = {
      {"index.html", "text/html", bytes_of("<html>")},
      {"assets/main-1a.js", "text/javascript", bytes_of("abc")},
      {"assets/app-2b.css", "text/css", bytes_of("body{}")},
      {"assets/app-2b.js", "text/javascript", bytes_of("")},
      {"assets/splash-3c.js", "text/javascript", bytes_of("x")},
      {"assets/other-4d.js", "text/javascript", bytes_of("y")},
  };
  auto hashes = script_hashes(table);
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0], script_hash(bytes_of("x")));
  EXPECT_EQ(hashes[1], "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The well-known SHA-256 of "abc" in base64, which checks the hashing itself and not just that
  // the function agrees with itself.
  EXPECT_EQ(hashes[2], "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_TRUE(script_hashes({}).empty());
}

TEST(Windows, MainIsHiddenAtItsSizeWithTheDarkBackground) {
  auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Vorn");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1100, 700));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.decorations);  // the system's own caption off Windows and macOS
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.drag_drop);
  EXPECT_EQ(w.background, (Rgba{30, 35, 41, 255}));
  // No position is set for this window, unlike the splash, which is placed at given coordinates.
  EXPECT_FALSE(w.x.has_value());
}

TEST(Windows, SplashCoversTheGivenAreaAndStaysOutOfTheWay) {
  // The four numbers are x, y, width and height. All differ, so a mix-up between any two would be
  // noticed.
  auto w = splash_window({12, 34, 1440, 900});
  EXPECT_EQ(w.label, "splash");
  EXPECT_EQ(w.page, "splash.html");
  EXPECT_EQ(w.title, "Vorn");
  EXPECT_EQ(w.x, 12);
  EXPECT_EQ(w.y, 34);
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1440, 900));
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_FALSE(w.focus);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.shadow);
  // The splash lies on top of everything in its area, so it must let clicks through to what is
  // below and take neither focus nor a place in the taskbar.
  EXPECT_TRUE(w.ignore_cursor_events);
  EXPECT_EQ(w.background.alpha, 0);
}

TEST(Capabilities, MainHasItsNinetyFiveCommandsAndSplashOnlyTheFourEventOnes) {
  auto all = granted_commands();
  // The set drops duplicates; 95 in both the list and the set means no command is listed twice. A
  // command added to the table changes both numbers.
  std::set<std::string_view> unique(all.begin(), all.end());
  EXPECT_EQ(all.size(), 95u);
  EXPECT_EQ(unique.size(), 95u);
  std::set<std::string_view> splash;
  for (auto cmd : all) {
    EXPECT_TRUE(allowed(cmd, "main")) << cmd;
    EXPECT_FALSE(allowed(cmd, "other")) << cmd;
    // Built from the full list instead of asking for four names, so that a fifth command granted
    // to the splash would show up.
    if (allowed(cmd, "splash")) splash.insert(cmd);
  }
  EXPECT_EQ(splash, (std::set<std::string_view>{"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                                "plugin:event|unlisten"}));
}

TEST(Capabilities, NothingOutsideTheTableIsGranted) {
  for (std::string_view cmd : {"plugin:clipboard-manager|write_text", "plugin:dialog|save", "plugin:dialog|message",
                               "plugin:dialog|confirm", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
                               "plugin:window|set_size", "plugin:window|show", "plugin:window|hide",
                               "plugin:window|set_position", "get_status", ""}) {
    // Both windows are asked, since a grant belongs to a window and a wrong one could be in
    // either. The empty name is refused like the others.
    EXPECT_FALSE(allowed(cmd, "main")) << cmd;
    EXPECT_FALSE(allowed(cmd, "splash")) << cmd;
  }
}

TEST(Capabilities, OpenUrlScope) {
  struct Case {
    std::string_view window, url;
    bool allowed;
  };
  // For the main window only the schemes http, https and mailto pass. The last case repeats an
  // address that main may open, so its refusal comes from the window and not from the address.
  for (auto [window, url, expected] : std::initializer_list<Case>{
           {"main", "https://github.com/x", true},
           {"main", "http://example.test/", true},
           {"main", "mailto:someone@example.test", true},
           {"main", "file:///etc/passwd", false},
           {"main", "data:text/html,x", false},
           {"main", "tel:+123", false},
           {"main", "javascript:alert(1)", false},
           {"main", "ftp://example.test/", false},
           {"main", "", false},
           {"splash", "https://github.com/x", false},
       })
    EXPECT_EQ(open_url_allowed(window, url), expected) << window << " " << url;
}

TEST(Capabilities, PatternMatching) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // A star stands for any run of characters, also an empty one, and the pattern must cover the
  // whole text. In "aXXbYYc" the stars take "XX" and "YY"; without the final "c" the last letter
  // of the pattern has nothing to match. "abc" doesn't match "abcd", since without a star nothing
  // may be left over.
  for (auto [pattern, text, expected] : std::initializer_list<Case>{
           {"https://*", "https://", true},
           {"https://*", "https://a/b?c", true},
           {"https://*", "http://a", false},
           {"a*b*c", "aXXbYYc", true},
           {"a*b*c", "aXXbYY", false},
           {"*", "", true},
           {"abc", "abc", true},
           {"abc", "abcd", false},
       })
    EXPECT_EQ(matches_pattern(pattern, text), expected) << pattern << " " << text;
}

}  // namespace
}  // namespace vorn::context
