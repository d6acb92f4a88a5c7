#pragma once
// The user interface's files, compiled into the executable.

#include <span>
#include <string_view>

namespace vorn::assets {

struct Asset {
  std::string_view path;  // relative to the bundle root, e.g. "index.html", "assets/main-1a2b.js"
  std::string_view mime;  // e.g. "text/html"
  std::span<const unsigned char> bytes;
};

// The asset at that path (no leading '/'), or nullptr.
const Asset* find(std::string_view path);
std::span<const Asset> all();


}  // namespace vorn::assets
