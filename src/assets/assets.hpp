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

// The script sources the pages' content security policy adds to default-src: "'sha256-"
// + the Base64 SHA-256 of the script's bytes + "'", for the splash script, the script
// both pages share and the main script, in that order.
std::span<const std::string_view> script_hashes();

}  // namespace vorn::assets
