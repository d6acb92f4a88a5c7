#pragma once
// A private X server (Xvfb) for tests that open windows: started once per test
// process on a free display number, ended when the process exits.

#include <sys/types.h>

#include <string>

namespace vorn::test {

// Starts the server unless this process already did, points DISPLAY at it and
// sets the web engine's variables for a headless machine. Fails the calling test
// when Xvfb cannot be started.
void ensure_display();

// A further private X server for one test, apart from the shared display (for a
// window manager of its own), with one screen of the size given; ended with the
// object. `name()` is empty when Xvfb could not be started.
class PrivateDisplay {
 public:
  PrivateDisplay(int width, int height);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
};

}  // namespace vorn::test
