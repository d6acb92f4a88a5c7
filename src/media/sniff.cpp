/*
 * Recognises images and SVG drawings from their bytes alone. image_type compares leading
 * signatures, while is_svg skips what may stand before the root element and then tests that
 * element's name. Neither checks the rest of the file.
 */
#include "media/sniff.hpp"

#include "avatar/fetch.hpp"
#include "base/text.hpp"

namespace vorn::media::sniff {

std::optional<std::string_view> image_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (auto known = avatar::fetch::sniff_image(bytes)) return known;
  if (bytes.starts_with("BM"sv)) return "image/bmp"sv;
  // The sv suffix keeps the length of four; as a plain C string the literal would end at its first
  // NUL and match everything.
  if (bytes.starts_with("\x00\x00\x01\x00"sv)) return "image/x-icon"sv;
  return std::nullopt;
}

namespace {

// The text after the first `marker` at or after `from`, or none.
std::optional<std::string_view> after(std::string_view text, std::string_view marker, std::size_t from = 0) {
  const std::size_t at = text.find(marker, from);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

}  // namespace

bool is_svg(std::string_view bytes) {
  if (!text::is_utf8(bytes)) return false;
  std::string_view rest = bytes;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (true) {
    rest = text::trim_start(rest);
    if (rest.size() < 2) return false;
    std::optional<std::string_view> next;
    // Comments are tested before other declarations because they share the first two characters,
    // and a comment may hold a '>' before its real end.
    if (rest.starts_with("<?")) {
      next = after(rest, "?>");
    } else if (rest.starts_with("<!--")) {
      next = after(rest, "-->");
    } else if (rest.starts_with("<!")) {
      const std::size_t close = rest.find('>');
      if (close == std::string_view::npos) return false;
      const std::size_t open = rest.find('[');
      if (open != std::string_view::npos && open < close) {
        // An internal subset may hold '>' of its own declarations.
        const std::size_t end = rest.find(']', open);
        next = end == std::string_view::npos ? std::nullopt : after(rest, ">", end);
      } else {
        next = rest.substr(close + 1);
      }
    } else {
      break;
    }
    if (!next) return false;
    rest = *next;
  }
  // The name must end right after "svg", so "svgx" is refused. The size test guards the read of
  // tail[0], and a tail that trimming shortens began with white space.
  if (!rest.starts_with("<svg") || rest.size() == 4) return false;
  const std::string_view tail = rest.substr(4);
  return tail[0] == '/' || tail[0] == '>' || text::trim_start(tail).size() != tail.size();
}

}  // namespace vorn::media::sniff
