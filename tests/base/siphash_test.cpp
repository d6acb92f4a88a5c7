/*
 * Checks SipHash-1-3 in two ways: against the hashes a Python interpreter prints for the same byte
 * strings, and against itself when the input arrives in pieces. The first test needs a python3
 * whose hash algorithm is siphash13; the script asserts this, so another algorithm shows up as a
 * nonzero exit status. The second takes the one-shot result as its reference.
 */
#include "base/siphash.hpp"

#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

using vorn::base::SipHash13;
using vorn::base::siphash13;

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// CPython 3.11 and later hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 both
// keys are 0. Its hash is signed and never -1 (which becomes -2); empty bytes hash
// to 0 there without SipHash, so the inputs start at one byte.
std::int64_t as_python_hash(std::uint64_t digest) {
  // The bits are kept: a digest of all ones becomes -1 and is returned as -2.
  const auto value = std::int64_t(digest);
  return value == -1 ? -2 : value;
}

TEST(SipHash13, MatchesCPythonOnRandomInputs) {
  std::mt19937 random(209);
  std::vector<std::string> inputs;
  for (std::size_t size = 1; size < 80; ++size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = char(random());
    inputs.push_back(bytes);
  }
  for (std::size_t size : {255u, 1000u, 4097u}) inputs.emplace_back(size, char(random()));
  std::string script =
      "import sys\n"
      "assert sys.hash_info.algorithm == 'siphash13', sys.hash_info.algorithm\n"
      "for line in sys.stdin.read().split():\n"
      "    print(hash(bytes.fromhex(line[1:])))\n";
  std::string input;
  // split() drops blank lines, so the "x", which line[1:] strips again, keeps one line per input.
  for (const auto& bytes : inputs) input += "x" + hex_of(bytes) + "\n";
  auto run = vorn::test::run({"python3", "-c", script}, {}, {{"PYTHONHASHSEED", "0"}}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (const auto& bytes : inputs) {
    std::int64_t expected = 0;
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(as_python_hash(siphash13(bytes)), expected) << bytes.size();
  }
}

TEST(SipHash13, PiecesHashLikeTheWhole) {
  std::string bytes(100, '\0');
  // 7 is odd, so all 100 bytes differ and a lost or swapped byte changes the input.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  // Pieces may be empty (cut1 = 0, or cut2 = cut1) and may end inside an eight-byte word: cuts 5
  // and 8 give 5, 3 and 92 bytes.
  for (std::size_t cut1 = 0; cut1 <= 20; ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= 40; cut2 += 3) {
      SipHash13 hash;
      hash.update(std::string_view(bytes).substr(0, cut1));
      hash.update(std::string_view(bytes).substr(cut1, cut2 - cut1));
      hash.update(std::string_view(bytes).substr(cut2));
      EXPECT_EQ(hash.finish(), siphash13(bytes)) << cut1 << " " << cut2;
    }
  }
}

}  // namespace
