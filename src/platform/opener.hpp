#pragma once
// Hands web, mail and phone addresses to the desktop's default handler
// ("xdg-open", else "gio open", found on PATH). Nothing else is ever passed on:
// file:, data: and every other scheme stay inside the program.

#include <string>
#include <string_view>

#include "error.hpp"

namespace vorn::platform::opener {

// The address's scheme in lower case ("https"), or empty when it has none.
std::string scheme_of(std::string_view url);

// http:, https:, mailto: or tel:, the schemes a link click may open outside.
bool is_link_scheme(std::string_view url);

// Starts the default handler for the address in a session of its own and returns
// without waiting for it. Refuses any address whose scheme is not a link scheme,
// and fails when no handler program is on PATH or it cannot be started.
Status open_url(std::string_view url);

}  // namespace vorn::platform::opener
