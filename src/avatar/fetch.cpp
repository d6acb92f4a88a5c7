#include "avatar/fetch.hpp"

#include <cstdint>

namespace vorn::avatar::fetch {

std::optional<std::string_view> sniff_image(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return "image/png"sv;
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg"sv;
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif"sv;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp"sv;
  return std::nullopt;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::string_view prefix = "data:", marker = ";base64,";
  const std::size_t encoded = (bytes.size() + 2) / 3 * 4;
  std::string out;
  out.resize(prefix.size() + mime.size() + marker.size() + encoded);
  char* at = out.data();
  auto put = [&](std::string_view text) { at = text.copy(at, text.size()) + at; };
  put(prefix);
  put(mime);
  put(marker);
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3) {
    const std::uint32_t group = std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
    at[0] = alphabet[group >> 18];
    at[1] = alphabet[(group >> 12) & 63];
    at[2] = alphabet[(group >> 6) & 63];
    at[3] = alphabet[group & 63];
    at += 4;
  }
  if (left > 0) {
    const std::uint32_t group = std::uint32_t(in[0]) << 16 | (left == 2 ? std::uint32_t(in[1]) << 8 : 0);
    at[0] = alphabet[group >> 18];
    at[1] = alphabet[(group >> 12) & 63];
    at[2] = left == 2 ? alphabet[(group >> 6) & 63] : '=';
    at[3] = '=';
  }
  return out;
}

}  // namespace vorn::avatar::fetch
