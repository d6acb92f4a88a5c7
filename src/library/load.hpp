#pragma once
// Reading "library.json" once at set-up, with its repairs.

#include <filesystem>

#include "library/mod.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::library {

// Reads "library.json" at set-up, before the state exists: a missing file is built
// from the settings (and saved), an unreadable one gives an empty library that is
// never written, an unparsable one is copied aside as "library.json.bak-<stamp of
// now>" and replaced by the saved empty library (or, when the copy fails, never
// written), and parsed entries are repaired. Emits nothing; revision 0, not dirty.
LibraryData load(const std::filesystem::path& folder, settings::Store& store, Clock::time_point now = Clock::now());

}  // namespace vorn::library
