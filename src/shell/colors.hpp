#pragma once
// Our colours as GTK takes them: for the web view's background, and as the style
// rule that paints a window's own background.

#include <gdk/gdk.h>

#include <string>

#include "app/context/context.hpp"

namespace vorn::shell {

GdkRGBA to_gdk(context::Rgba color);
context::Rgba from_gdk(const GdkRGBA& color);
// A style sheet that gives the window the colour as its background.
std::string window_css(context::Rgba color);

}  // namespace vorn::shell
