#pragma once
// Hands web, mail and phone addresses to the desktop's default handler
// ("xdg-open", else "gio open", found on PATH). Nothing else is ever passed on:
// file:, data: and every other scheme stay inside the program. The one other
// thing it opens is a folder of the program's own (the log folder), by its path.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::platform::opener {

// The address's scheme in lower case ("https"), or empty when it has none.
std::string scheme_of(std::string_view url);

// http:, https:, mailto: or tel:, the schemes a link click may open outside.
bool is_link_scheme(std::string_view url);

// Starts the default handler for the address in a session of its own and returns
// without waiting for it. Refuses any address whose scheme is not a link scheme,
// and fails when no handler program is on PATH or it cannot be started.
Status open_url(std::string_view url);

// Starts the default handler (the file manager) for an existing folder, given by its
// absolute path, the same way. Refuses anything that is not an absolute path to a
// folder.
Status open_folder(const std::filesystem::path& folder);

}  // namespace vorn::platform::opener
