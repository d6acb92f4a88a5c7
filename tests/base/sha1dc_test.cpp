/*
 * Checks a SHA-1 hasher that also reports when the data contains a known kind of collision. The
 * digest has to stay plain SHA-1 whatever the flag says, so OpenSSL serves as the reference. Data
 * goes through update whole or in pieces, and finish gives digest and flag together; how the data
 * is cut must change neither. The detection tests use the public SHAttered PDF pair, whole,
 * shortened, altered and shifted.
 */
#include "base/sha1dc.hpp"

#include <openssl/evp.h>

#include <random>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

using vorn::sha1dc::Hasher;
using vorn::sha1dc::Outcome;
using vorn::sha1dc::to_hex;

// The pair is read from where it is installed on the machine, so the tests that use it need both
// files in place.
const std::filesystem::path kShattered1 = "/usr/share/doc/sha1cdsum/examples/shattered-1.pdf";
const std::filesystem::path kShattered2 = "/usr/share/doc/sha1cdsum/examples/shattered-2.pdf";
// The pair's common (colliding) SHA-1.
constexpr const char* kShatteredSha1 = "38762cf7f55934b34d179ae6a4c80cadccbb7f0a";

std::string openssl_sha1(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr), 1);
  vorn::sha1dc::Digest d{};
  // A SHA-1 digest is 20 bytes, while the buffer has room for the longest digest OpenSSL knows.
  std::copy(md, md + 20, d.begin());
  return to_hex(d);
}

Outcome hash_in_pieces(std::string_view data, std::initializer_list<std::size_t> pieces) {
  Hasher h;
  std::size_t at = 0;
  // The piece sizes are taken in turn and start over until the data is used up. The list must not
  // be empty and needs a size above zero, or the loop would not end. Empty data skips the loop, so
  // finish runs without any update.
  for (auto it = pieces.begin(); at < data.size(); ) {
    std::size_t n = std::min(*it, data.size() - at);
    h.update(data.substr(at, n));
    at += n;
    if (++it == pieces.end()) it = pieces.begin();
  }
  return h.finish();
}

Outcome hash(std::string_view data) {
  Hasher h;
  h.update(data);
  return h.finish();
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

TEST(Sha1dc, StandardTestVectors) {
  struct Case { std::string input; const char* digest; };
  // The third input is 56 bytes long: with the padding byte and the 8-byte length it no longer
  // fits one 64-byte block, so a second one is needed.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    Outcome o = hash(c.input);
    EXPECT_EQ(to_hex(o.digest), c.digest) << c.input.size();
    EXPECT_FALSE(o.collision);
  }
}

TEST(Sha1dc, AgreesWithPlainSha1OnRandomInputsOfManyLengths) {
  // The seed is fixed and the standard defines this generator's output, so a failing length fails
  // again on the next run.
  std::mt19937_64 rng(20240917);
  std::vector<std::size_t> lengths;
  // Trying each length up to 1100 meets every remainder of a 64-byte block many times. The later
  // step of 97 shares no factor with 64, so the remainders go on changing.
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (std::size_t n = 1101; n <= 9000; n += 97) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::string data = random_bytes(rng, n);
    const Outcome whole = hash(data);
    ASSERT_EQ(to_hex(whole.digest), openssl_sha1(data)) << "length " << n;
    ASSERT_FALSE(whole.collision) << "length " << n;
    // Adding 1 keeps both sizes above zero, giving pieces of 1 to 130 and 1 to 70 bytes.
    const Outcome split = hash_in_pieces(data, {1 + rng() % 130, 1 + rng() % 70});
    ASSERT_EQ(split.digest, whole.digest) << "length " << n;
  }
}

TEST(Sha1dc, AgreesWithPlainSha1OnMultiMegabyteInputs) {
  std::mt19937_64 rng(7);
  // 3 MiB is a whole number of blocks; the 37 extra bytes leave the second input with a
  // part-filled last block.
  for (std::size_t n : {std::size_t(3) << 20, (std::size_t(5) << 20) + 37}) {
    const std::string data = random_bytes(rng, n);
    const Outcome o = hash_in_pieces(data, {65536, 1, 4095, 100000});
    EXPECT_EQ(to_hex(o.digest), openssl_sha1(data));
    EXPECT_FALSE(o.collision);
  }
}

TEST(Sha1dc, SameWordsInEveryBlockAreNotMistakenForAnAttack) {
  // Highly regular data: zero bytes, all-ones bytes and one repeated block.
  for (char fill : {'\0', '\xff', 'a'}) {
    const std::string data(1 << 20, fill);
    const Outcome o = hash(data);
    EXPECT_EQ(to_hex(o.digest), openssl_sha1(data));
    EXPECT_FALSE(o.collision);
  }
}

TEST(Sha1dc, DetectsBothHalvesOfTheShatteredPair) {
  const std::string one = vorn::test::read_file(kShattered1), two = vorn::test::read_file(kShattered2);
  ASSERT_EQ(one.size(), 422435u);
  ASSERT_EQ(two.size(), one.size());
  // Were both files the same, their equal digests would prove nothing.
  ASSERT_NE(one, two);
  for (const std::string* data : {&one, &two}) {
    const Outcome whole = hash(*data);
    EXPECT_TRUE(whole.collision);
    EXPECT_EQ(to_hex(whole.digest), kShatteredSha1);  // the digest itself stays standard
    // 1 and 63 bytes fill one block exactly, then 65 runs one byte over, so the colliding blocks
    // reach the hasher in parts.
    const Outcome pieces = hash_in_pieces(*data, {1, 63, 65, 4096});
    EXPECT_TRUE(pieces.collision);
    EXPECT_EQ(pieces.digest, whole.digest);
  }
}

TEST(Sha1dc, DetectionNeedsTheClosingBlockOnTheRightChainingValue) {
  const std::string one = vorn::test::read_file(kShattered1);
  ASSERT_GT(one.size(), 320u);
  // Shared prefix of three blocks, then the two near-collision blocks.
  EXPECT_TRUE(hash(std::string_view(one).substr(0, 320)).collision);
  // 256 bytes end after the first near-collision block, which only opens a difference; the second,
  // bytes 256 to 319, has to close it.
  EXPECT_FALSE(hash(std::string_view(one).substr(0, 256)).collision);

  struct Change { std::size_t at; bool detected; };
  const Change changes[] = {
      {0, false},       // another chaining value reaches the near-collision blocks
      {300, false},     // the closing block itself changed
      {400000, true},   // after the pair: the collision already happened
  };
  for (const auto& c : changes) {
    std::string data = one;
    // One flipped bit is enough to change a block and each chaining value after it.
    data[c.at] = char(data[c.at] ^ 0x01);
    const Outcome o = hash(data);
    EXPECT_EQ(o.collision, c.detected) << "byte " << c.at;
    EXPECT_EQ(to_hex(o.digest), openssl_sha1(data)) << "byte " << c.at;
  }
}

TEST(Sha1dc, ShatteredBlocksAtAnotherOffsetAreOrdinaryData) {
  // Git hashes "blob <size>\0" first, which moves the blocks off their boundaries.
  const std::string one = vorn::test::read_file(kShattered1);
  // The header is 12 bytes for a size of 422435, so the blocks no longer start at a multiple of
  // 64. Its NUL is added as a string of length one, because a literal would lose it.
  const std::string data = "blob " + std::to_string(one.size()) + std::string(1, '\0') + one;
  const Outcome o = hash(data);
  EXPECT_FALSE(o.collision);
  EXPECT_EQ(to_hex(o.digest), openssl_sha1(data));
}

}  // namespace
