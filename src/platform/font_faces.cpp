/*
 * Loads the fonts fontconfig knows and copies each one's family names and spacing into plain
 * structs, so the result holds nothing of fontconfig's memory.
 */
#include "platform/font_faces.hpp"

#include <fontconfig/fontconfig.h>

namespace vorn::platform {

std::vector<FontFace> system_font_faces() {
  std::vector<FontFace> faces;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return faces;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  if (set) {
    faces.reserve(std::size_t(set->nfont));
    for (int i = 0; i < set->nfont; ++i) {
      FontFace face;
      FcChar8* family = nullptr;
      // The names are numbered from 0 and the loop ends at the first number without a match, so a
      // face with no name gets an empty list.
      for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
        face.families.emplace_back(reinterpret_cast<const char*>(family));
      int spacing = FC_PROPORTIONAL;
      // A pattern that gives no spacing leaves mono false.
      if (FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch)
        face.mono = spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
      faces.push_back(std::move(face));
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return faces;
}

}  // namespace vorn::platform
