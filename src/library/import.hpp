#pragma once
// The first library, built from the settings of earlier versions.

#include <vector>

#include "library/mod.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::library {

// Only when "settings.json" existed at start-up: its "recentRepos" (with their
// opening times and remotes without credentials), then the repositories of its
// groups and open tabs, each path once and linked worktrees under their main
// working tree, all "opened". Nothing when the settings cannot be read.
std::vector<LibraryEntry> import_from_settings(settings::Store& store, Clock::time_point now);

}  // namespace vorn::library
