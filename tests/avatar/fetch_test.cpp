/*
 * Checks two helpers: one tells an image type from the leading bytes, the other builds a base64
 * data URL. Tables pin the edge cases, and OpenSSL's encoder serves as a second opinion over many
 * lengths.
 */
#include "avatar/fetch.hpp"

#include <openssl/evp.h>

#include <random>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using vorn::avatar::fetch::data_url;
using vorn::avatar::fetch::sniff_image;

TEST(SniffImage, KnowsFourKindsByTheirFirstBytes) {
  const std::string png = "\x89PNG\r\n\x1A\n"s;
  // Texts with zero bytes carry the s suffix, because a plain literal would end at the first one.
  // The AVIF text is split in two so that the f of ftyp is not read as another hex digit of the
  // escape.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> mime;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"jpeg marker alone", "\xFF\xD8\xFF"s, "image/jpeg"},
      {"two jpeg bytes", "\xFF\xD8"s, std::nullopt},
      {"png signature short by one", png.substr(0, 7), std::nullopt},
      {"png signature and more", png + "IHDR"s, "image/png"},
      {"png signature alone", png, "image/png"},
      {"GIF88a", "GIF88a", std::nullopt},
      {"GIF8 alone", "GIF8", std::nullopt},
      {"GIF89a exactly", "GIF89a", "image/gif"},
      {"GIF87a and more", "GIF87a\x01\x00"s, "image/gif"},
      {"RIFF WAVE", "RIFF\x10\x00\x00\x00WAVEfmt "s, std::nullopt},
      {"RIFF any size WEBP", "RIFF\xFF\x01\x02\x03WEBP"s, "image/webp"},
      {"RIFF WEBP cut short", "RIFF\xFF\x01\x02\x03WEB"s, std::nullopt},
      {"BMP", "BM\x36\x00\x00\x00"s, std::nullopt},
      {"ICO", "\x00\x00\x01\x00\x01\x00"s, std::nullopt},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"TIFF", "II*\x00"s, std::nullopt},
      {"AVIF", "\x00\x00\x00\x1C" "ftypavif"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image(c.bytes), c.mime) << c.name;
}

// One leftover byte gives two = signs, two give one. FB FF BF splits into the six-bit values 62,
// 63, 62, 63, which shows that the standard alphabet with + and / is used.
TEST(DataUrl, PadsTheLastGroup) {
  EXPECT_EQ(data_url("image/png", ""), "data:image/png;base64,");
  EXPECT_EQ(data_url("image/png", "a"), "data:image/png;base64,YQ==");
  EXPECT_EQ(data_url("image/png", "ab"), "data:image/png;base64,YWI=");
  EXPECT_EQ(data_url("image/png", "abc"), "data:image/png;base64,YWJj");
  EXPECT_EQ(data_url("image/svg+xml", "\xFB\xFF\xBF"s), "data:image/svg+xml;base64,+/+/");
}

TEST(DataUrl, MatchesAnIndependentEncoderOnRandomBytes) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 random(36);
  for (std::size_t size = 0; size < 300; ++size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = char(random());
    // Four characters per started group of three bytes, plus one for the zero byte that
    // EVP_EncodeBlock appends: 4 bytes need 4 * 2 + 1 = 9. The returned length leaves that byte
    // out, so the resize drops it.
    std::string expected(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), int(size));
    expected.resize(std::size_t(written));
    EXPECT_EQ(data_url("image/x-icon", bytes), "data:image/x-icon;base64," + expected) << size;
  }
}

}  // namespace
