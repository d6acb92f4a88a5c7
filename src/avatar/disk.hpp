#pragma once
// The avatar cache on disk: one file per normalised e-mail, named by the SHA-256 of
// the e-mail, whose last-write time is the entry's time: the image bytes (7 days), the
// byte "n" for "nothing found, GitHub not asked" or an empty file for "nothing found
// after GitHub answered" (1 day each). Fresh reads and every store are mirrored in
// memory.

#include <chrono>
#include <string>
#include <string_view>

#include "avatar/state.hpp"

namespace vorn::avatar::disk {

inline constexpr std::chrono::seconds image_lifetime{604'800};
inline constexpr std::chrono::seconds no_image_lifetime{86'400};
// The prune deletes files older than this.
inline constexpr std::chrono::seconds prune_age{2'592'000};
inline constexpr std::size_t max_image_bytes = 65'536;

// The SHA-256 of the e-mail's UTF-8 bytes, 64 lowercase hex digits; also the
// Gravatar digest.
std::string cache_name(std::string_view email);

struct CacheRead {
  enum class Kind : std::uint8_t { freshImage, staleImage, freshNoImage, absent };
  Kind kind = Kind::absent;
  std::string dataUrl;       // the images
  bool githubTried = false;  // freshNoImage
};

// Reads the e-mail's file; fresh outcomes are remembered in memory. A missing file is
// absent silently, another read failure absent with a warning.
CacheRead load(AvatarsState& state, std::string_view email, std::string_view name);

struct CacheContent {
  bool image = false;
  std::string bytes;    // image
  std::string dataUrl;  // image
  bool githubTried = false;  // no image
  static CacheContent of_image(std::string bytes, std::string data_url) {
    return {true, std::move(bytes), std::move(data_url), false};
  }
  static CacheContent no_image(bool github_tried) { return {false, {}, {}, github_tried}; }
};

// Writes the file through a temporary one and remembers the outcome in memory, all
// under the switch's reader lock. False only when avatars are off (nothing written or
// remembered); a failed write is logged and still remembered.
bool store(AvatarsState& state, std::string_view email, std::string_view name, const CacheContent& content);

// Deletes files older than prune_age; folders and symbolic links stay. Once per start.
void prune(AvatarsState& state);

}  // namespace vorn::avatar::disk
