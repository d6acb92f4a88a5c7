#pragma once
// Hands web, mail and phone addresses to the desktop's default handler
// ("xdg-open", else "gio open", found on PATH). Nothing else is ever passed on as an
// address: file:, data: and every other scheme stay inside the program. Files and
// folders go by their absolute path, so the handler never reads one as an option.

#include <chrono>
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

// Opens the file, given by its absolute path, with its default program. Fails when no
// handler program is found, it cannot be started, or it ends with a non-zero status
// within `wait`; a handler still running after it counts as started.
Status open_file(const std::filesystem::path& file,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// Shows the entry (absolute path) selected in its folder: the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus, else (no bus, no such
// service, a failed call) the parent folder opened with open_folder.
Status reveal(const std::filesystem::path& path);

// The D-Bus step of reveal alone: false when there is no session bus or the call fails.
bool show_items(const std::filesystem::path& path);

}  // namespace vorn::platform::opener
