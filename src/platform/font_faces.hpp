#pragma once
// The system font list: fontconfig, loaded afresh on every call from its configured
// folders (the system's and the user's), so a font installed meanwhile appears.

#include <string>
#include <vector>

namespace vorn::platform {

struct FontFace {
  // The face's family names, the first one first; may be empty.
  std::vector<std::string> families;
  bool mono = false;  // fontconfig spacing mono, dual or charcell
};

// Every face fontconfig lists, in its order; empty when fontconfig cannot load.
std::vector<FontFace> system_font_faces();

}  // namespace vorn::platform
