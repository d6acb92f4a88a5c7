#pragma once
// What a previewed file's bytes are: an image format by its signature, or an SVG
// drawing by its first element.

#include <optional>
#include <string_view>

namespace vorn::media::sniff {

// The media type of a PNG, JPEG, GIF, WebP, BMP or ICO image, from its first bytes;
// none for anything else.
std::optional<std::string_view> image_type(std::string_view bytes);

// UTF-8 text whose first element, after an optional byte-order mark, white space,
// processing instructions, comments and declarations (a DOCTYPE's internal subset
// included), is an "<svg" start tag.
bool is_svg(std::string_view bytes);

}  // namespace vorn::media::sniff
