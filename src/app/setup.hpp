#pragma once
// The set-up step: turns an empty process into a running client before the first
// call is served (log, crash records, start-up threads, settings, library, state).

#include <memory>
#include <string>
#include <vector>

#include "library/mod.hpp"

namespace vorn {

class App;
class ProfileSync;

// The start record's description of the system: the distribution's name and the
// kernel release, e.g. "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)".
std::string system_description();

// Runs every set-up step in order. `args` are the command-line arguments after the
// program path (for the launch path). Never waits for git, the network or the UI.
void run_setup(App& app, const std::vector<std::string>& args);

// The library's change hook as set-up installs it: "library-changed" with the view
// to every window (a view that cannot be sent is logged as "library change not
// emitted"), then the wake-up of profile sync, in every case.
void emit_library_changed(App& app, ProfileSync& sync, const library::LibraryView& view);
library::ChangeHook library_change_hook(App& app, std::shared_ptr<ProfileSync> sync);

}  // namespace vorn
