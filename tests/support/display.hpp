#pragma once
// A private X server (Xvfb) for tests that open windows: started once per test
// process on a free display number, ended when the process exits.

namespace vorn::test {

// Starts the server unless this process already did, points DISPLAY at it and
// sets the web engine's variables for a headless machine. Fails the calling test
// when Xvfb cannot be started.
void ensure_display();

}  // namespace vorn::test
