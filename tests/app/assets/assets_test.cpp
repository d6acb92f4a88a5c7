// The asset table compiled from the user interface's build.

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/assets/assets.hpp"
#include "app/context/context.hpp"
#include "support/fixtures.hpp"

namespace vorn::assets {
namespace {

std::string text_of(const Asset& a) { return std::string(a.bytes.begin(), a.bytes.end()); }

// Builds the quoted form in which a content security policy names a script by its hash.
std::string sha256_source(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // A SHA-256 digest of 32 bytes encodes to 44 characters, and EVP_EncodeBlock adds a terminating
  // NUL, so 64 leaves room. Its return value leaves the NUL out, and resizing to it drops the
  // spare bytes.
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, len)));
  return "'sha256-" + b64 + "'";
}

// Finds an asset whose name has a part that varies, such as assets/app-….css. The pattern has to
// match the whole path. A second match fails the test but does not end the search, so the last
// match is returned.
const Asset& only(const std::string& pattern) {
  const std::regex re(pattern);
  const Asset* found = nullptr;
  for (const auto& a : all()) {
    if (!std::regex_match(std::string(a.path), re)) continue;
    EXPECT_EQ(found, nullptr) << "two assets match " << pattern;
    found = &a;
  }
  // ASSERT macros return void and cannot be used in a function with a result, so a missing asset
  // is thrown instead.
  if (!found) throw std::runtime_error("no asset matches " + pattern);
  return *found;
}

TEST(Assets, HoldsThePagesScriptsStylesAndFonts) {
  std::multiset<std::string> kinds;
  for (const auto& a : all()) kinds.insert(std::string(a.mime));
  EXPECT_EQ(kinds.count("text/html"), 2u);
  EXPECT_EQ(kinds.count("text/javascript"), 4u);  // the pages' three and the terminal emulator's
  EXPECT_EQ(kinds.count("text/css"), 2u);
  EXPECT_EQ(kinds.count("font/woff2"), 8u);
  // The four kinds add up to 2 + 4 + 2 + 8 = 16, so this total leaves no room for an asset of
  // another type.
  EXPECT_EQ(all().size(), 16u);
  EXPECT_NO_THROW(only(R"(assets/app-[\w-]+\.css)"));
  EXPECT_NO_THROW(only(R"(assets/main-[\w-]+\.css)"));
  EXPECT_NO_THROW(only(R"(assets/emulator-[\w-]+\.js)"));
}

TEST(Assets, FindAnswersExactPathsOnly) {
  const Asset* index = find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(text_of(*index).find(R"(<div id="root"></div>)"), std::string::npos);
  EXPECT_EQ(find("/index.html"), nullptr);
  EXPECT_EQ(find("index.htm"), nullptr);
  EXPECT_EQ(find(""), nullptr);
  EXPECT_EQ(find("assets/"), nullptr);
  for (const auto& a : all()) {
    const Asset* again = find(a.path);
    ASSERT_NE(again, nullptr) << a.path;
    EXPECT_EQ(again->path, a.path);
  }
}

TEST(Assets, EveryFileThePagesAndStylesNameIsInTheTable) {
  // The first group catches src and href attributes, the second url() in style sheets. Both leave
  // out the leading slash, because paths in the table have none.
  const std::regex reference(R"((?:src|href)="/([^"]+)\"|url\(/([^)]+)\))");
  int seen = 0;
  for (const auto& a : all()) {
    if (a.mime != "text/html" && a.mime != "text/css") continue;
    // The regex iterators point into this string, so it must outlive the loop.
    const std::string text = text_of(a);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it) {
      const std::string path = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      EXPECT_NE(find(path), nullptr) << a.path << " names " << path;
      ++seen;
    }
  }
  // Without a lower bound, a pattern that matched nothing would let the test pass.
  EXPECT_GE(seen, 4 + 3 + 8);  // index: script, preload, two sheets; splash: script, preload, sheet; fonts
}

TEST(Assets, PagesCarryNoInlineScript) {
  const std::regex script(R"(<script\b([^>]*)>)");
  for (const char* page : {"index.html", "splash.html"}) {
    const std::string html = text_of(*find(page));
    int scripts = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
      // The group holds the tag's attributes; a script tag without src would carry its code
      // inline.
      EXPECT_NE((*it)[1].str().find("src="), std::string::npos) << page;
      ++scripts;
    }
    EXPECT_EQ(scripts, 1) << page;
  }
  EXPECT_NE(text_of(*find("splash.html")).find(R"(class="vorn-splash")"), std::string::npos);
}

// The order is part of the check: splash, shared, main. The table has four scripts, and the
// terminal emulator's gets no hash here.
TEST(Assets, PolicyHashesAreTheSha256OfSplashSharedAndMainScripts) {
  const auto hashes = context::script_hashes(all());
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0], sha256_source(only(R"(assets/splash-[\w-]+\.js)").bytes));
  EXPECT_EQ(hashes[1], sha256_source(only(R"(assets/app-[\w-]+\.js)").bytes));
  EXPECT_EQ(hashes[2], sha256_source(only(R"(assets/main-[\w-]+\.js)").bytes));
}

TEST(Assets, TableIsSortedWithoutDuplicates) {
  // A neighbour that is not strictly smaller counts as a hit, so one search finds both wrong order
  // and equal paths.
  const auto entries = all();
  EXPECT_TRUE(std::adjacent_find(entries.begin(), entries.end(),
                                 [](const Asset& a, const Asset& b) { return !(a.path < b.path); }) == entries.end());
}

// The executable carries the pages itself: nothing is read from a ui/ folder at run time.
TEST(Assets, ExecutableEmbedsThePages) {
  std::ifstream in(vorn::test::vorn_executable(), std::ios::binary);
  ASSERT_TRUE(in);
  const std::string binary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The page must appear as one unbroken run of bytes, so this also requires it to be stored
  // uncompressed.
  EXPECT_NE(binary.find(text_of(*find("splash.html"))), std::string::npos);
  EXPECT_NE(binary.find(text_of(*find("index.html"))), std::string::npos);
}

}  // namespace
}  // namespace vorn::assets
