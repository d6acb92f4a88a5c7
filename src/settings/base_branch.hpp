#pragma once
// The branch each repository's branches are compared with, as the user chose it:
// "baseBranches" of the settings document, keyed by the repository's path text as
// received. No entry means the base is detected.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "settings/store.hpp"

namespace vorn::settings {

// Stores (or with none, forgets) the base of the repository at `path`: an absolute
// path (`pathNotAbsolute`) and a full branch or remote-tracking name that is not a
// remote's HEAD (`malformedRevision`). The ref is not looked up.
Status store_base_branch(Store& store, const std::string& path, const std::optional<std::string>& ref_name);

// The stored base of the repository at `path`, or none; a store that cannot be read
// counts as none.
std::optional<std::string> stored_base_branch(Store& store, const std::string& path);

}  // namespace vorn::settings
