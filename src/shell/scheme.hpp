#pragma once
// The "vorn" URI scheme our pages come from ("vorn://localhost/index.html"): every
// answer comes from the asset table and carries the content security policy.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/assets/assets.hpp"

namespace vorn::shell {

inline constexpr std::string_view scheme = "vorn";
inline constexpr std::string_view origin = "vorn://localhost";

// The page address of an asset path ("index.html" -> "vorn://localhost/index.html").
std::string page_url(std::string_view asset_path);

// Whether the address is one of our own pages (it lies under `origin`).
bool is_own_page(std::string_view url);

// What the scheme answers for a request path (with its leading '/'): the asset's
// bytes and type, or status 404 and no content; the policy header on both.
struct SchemeResponse {
  int status = 404;
  std::string_view mime;
  std::span<const unsigned char> bytes;
  std::string csp;
};
SchemeResponse scheme_response(const std::function<const assets::Asset*(std::string_view)>& find,
                               std::string_view request_path, const std::string& csp);

}  // namespace vorn::shell
