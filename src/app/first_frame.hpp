#pragma once
// The splash's first frame, drawn by the program before the desktop shell is loaded
// (program/lib.hpp): registered as state when it is on the screen, so that the shell
// keeps it over the splash window and removes it once the splash page has drawn.

namespace vorn {

struct FirstFrame {
  void (*raise)() = nullptr;  // back over every other window
  void (*close)() = nullptr;  // gone; any thread, any number of times
};

}  // namespace vorn
