/*
 * Converts colours between byte channels and GDK's fractions from 0 to 1, and writes one as a CSS
 * rule.
 */
#include "shell/colors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorn::shell {

GdkRGBA to_gdk(context::Rgba c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

context::Rgba from_gdk(const GdkRGBA& c) {
  // Clamping keeps out-of-range fractions from wrapping in the byte: 1.2 gives 255, and 0.5 gives
  // 127.5, rounded to 128.
  auto byte = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
}

std::string window_css(context::Rgba c) {
  return "window { background-color: rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
         std::to_string(c.blue) + "," + std::to_string(c.alpha / 255.0) + "); }";
}

}  // namespace vorn::shell
