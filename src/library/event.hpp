#pragma once
// The library's change hook: the "library-changed" event to every window, then
// the wake-up of profile sync.

#include <memory>

#include "library/mod.hpp"

namespace vorn {
class App;
class ProfileSync;
}  // namespace vorn

namespace vorn::library {

// Sends "library-changed" with the view; a view that cannot be sent is logged as
// "library change not emitted". Profile sync is told in every case.
void emit_changed(App& app, ProfileSync& sync, const LibraryView& view);

// emit_changed() bound to the application and profile sync, for LibraryState.
ChangeHook change_hook(App& app, std::shared_ptr<ProfileSync> sync);

}  // namespace vorn::library
