/*
 * Checks the fingerprint of a byte stream: a 40-digit SHA-1 for ordinary input, and a numbered
 * "unhashed-N" text for input that shows a known collision. Each fingerprint comes from a new
 * Hasher that is fed pieces and then consumed by finish. The numbers come from one counter shared
 * by the process, so the order of the calls in the collision test decides the values it expects.
 */
#include "base/fingerprint.hpp"

#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

using vorn::fingerprint::Hasher;
using vorn::fingerprint::finish;

std::string fingerprint_of(std::initializer_list<std::string_view> pieces) {
  Hasher h;
  for (auto p : pieces) h.update(p);
  return finish(std::move(h));
}

TEST(Fingerprint, EmptyInputHasTheStandardDigest) {
  EXPECT_EQ(fingerprint_of({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // An update with no bytes must leave the digest as it was.
  EXPECT_EQ(fingerprint_of({""}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Fingerprint, PiecesDoNotMatter) {
  const std::string text = "diff --git a/x b/x\n@@ -1 +1 @@\n-old\n+new\n";
  const std::string whole = fingerprint_of({text});
  EXPECT_EQ(whole.size(), 40u);
  // The cut after five bytes falls inside the first word, so the digest can depend only on the
  // joined bytes.
  EXPECT_EQ(whole, fingerprint_of({std::string_view(text).substr(0, 5), std::string_view(text).substr(5)}));
  EXPECT_NE(whole, fingerprint_of({text, "\n"}));
}

// The unhashed counter belongs to the whole process, so its first values can only
// be seen in a process of their own: the test runs itself again as a child.
TEST(Fingerprint, CollisionInputsGetUnhashedNumbersInAFreshProcess) {
  // The variable marks the child. Without this check the child would start a child of its own, and
  // so on without end.
  if (std::getenv("VORN_FINGERPRINT_CHILD") == nullptr) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto result = vorn::test::run(
        {self.string(), "--gtest_filter=Fingerprint.CollisionInputsGetUnhashedNumbersInAFreshProcess"}, {},
        {{"VORN_FINGERPRINT_CHILD", "1"}});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The exit status alone is not enough: a filter that matches no test also ends with 0, for
    // instance after this test is renamed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    return;
  }
  const std::string one = vorn::test::read_file("/usr/share/doc/sha1cdsum/examples/shattered-1.pdf");
  const std::string two = vorn::test::read_file("/usr/share/doc/sha1cdsum/examples/shattered-2.pdf");
  // Stops early if the sample is not the expected one, before its content leads to a confusing
  // mismatch below.
  ASSERT_EQ(one.size(), 422435u);
  EXPECT_EQ(fingerprint_of({one}), "unhashed-0");
  EXPECT_EQ(fingerprint_of({two}), "unhashed-1");
  // Ordinary input uses up no number, which is why the threads below start at 2.
  EXPECT_EQ(fingerprint_of({"plain"}), "68c46e84d76d2e7e686e5158bf598909abd4e45b");

  // Concurrent callers each get a number of their own.
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  // The vector already has its full size and each thread writes only its own element, so the
  // results need no lock.
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = fingerprint_of({std::string_view(one).substr(0, 320)}); });
  for (auto& t : threads) t.join();
  // Threads finish in any order, so the numbers are compared as a set; a number given twice would
  // leave fewer than six.
  const std::set<std::string> distinct(got.begin(), got.end());
  const std::set<std::string> expected{"unhashed-2", "unhashed-3", "unhashed-4",
                                       "unhashed-5", "unhashed-6", "unhashed-7"};
  EXPECT_EQ(distinct, expected);
}

}  // namespace
