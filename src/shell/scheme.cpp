/*
 * Builds page addresses from asset paths, recognises them again, and answers requests from the
 * asset lookup.
 */
#include "shell/scheme.hpp"

namespace vorn::shell {

std::string page_url(std::string_view asset_path) {
  std::string url(origin);
  url += '/';
  url += asset_path;
  return url;
}

bool is_own_page(std::string_view url) { return url.starts_with(origin) && url.substr(origin.size()).starts_with('/'); }

SchemeResponse scheme_response(const std::function<const assets::Asset*(std::string_view)>& find,
                               std::string_view request_path, const std::string& csp) {
  SchemeResponse r;
  r.csp = csp;
  if (!request_path.starts_with('/')) return r;
  const assets::Asset* a = find ? find(request_path.substr(1)) : nullptr;
  if (!a) return r;
  r.status = 200;
  // Type and bytes are views, so the asset's data must outlive the response.
  r.mime = a->mime;
  r.bytes = a->bytes;
  return r;
}

}  // namespace vorn::shell
