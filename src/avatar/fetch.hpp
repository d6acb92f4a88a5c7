#pragma once
// Recognising downloaded image bytes and wrapping them as "data:" URLs, so the page
// never fetches an image address itself.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::avatar::fetch {

// The MIME type of a PNG, JPEG, GIF (87a or 89a) or WebP image, from its first
// bytes only; none for anything else. Nothing else is ever served as an avatar.
std::optional<std::string_view> sniff_image(std::string_view bytes);

// "data:" + the MIME type + ";base64," + the bytes in standard padded Base64 with no
// line breaks. Any MIME text is taken as given.
std::string data_url(std::string_view mime, std::string_view bytes);

}  // namespace vorn::avatar::fetch
