#pragma once
// The launch splash's first frame, drawn before GTK and the web engine are loaded:
// a window of its own on its own X connection, where the splash will stand,
// painting the capsule and the mark as the splash page starts them. It stays over
// the splash window until the splash page has drawn the same; then it goes.
//
// The program loads this part as a module of its own (program/lib.hpp) that links
// only Xlib and cairo: GTK's own start (its theme, its GL set-up) alone takes longer
// than the first pixel may.

#include <cairo.h>

#include <cstdint>

#include "app/context/context.hpp"

typedef struct _XDisplay Display;

namespace vorn::shell {

// A colour of the interface's theme tokens: hue in degrees, saturation and
// lightness in percent.
struct Hsl {
  double h = 0, s = 0, l = 0;
};
struct Rgb {
  double r = 0, g = 0, b = 0;  // 0 to 1
};
Rgb to_rgb(Hsl colour);

enum class FrameScheme : std::uint8_t { light, dark };

// The tokens the capsule and the mark are painted with, in one scheme.
struct CapsuleColours {
  Hsl card;
  Hsl border;
  Hsl foreground;
};
CapsuleColours capsule_colours(FrameScheme scheme);

// Paints the capsule centred in a width x height area (logical pixels), over what
// is there: its shadow, the closed caps with their border line, and the first
// glyph's arc at the start of its spin.
void draw_capsule(cairo_t* cr, double width, double height, const CapsuleColours& colours);

// The system's scheme as GTK will see it, read without GTK: a dark theme forced by
// GTK_THEME, or named or asked for in GTK's settings file.
FrameScheme system_scheme();

// The work area of the display's screen in logical pixels (pixels / scale): what the
// window manager leaves free of panels on the current desktop, else the whole screen.
context::Rect screen_work_area(Display* display, double scale);

// Opens the first frame over the area given (pixels from the screen's origin) and
// returns once it is drawn or cannot be (false: no display). One frame at a time.
bool open_first_frame(int x, int y, int width, int height, FrameScheme scheme);
// Puts the frame back over every other window (after the splash window was shown).
void raise_first_frame();
// Removes the frame; nothing when there is none. Any thread.
void close_first_frame();

}  // namespace vorn::shell

// The module's entries as the program calls them (program/lib.hpp).
extern "C" bool vorn_first_frame_open(std::uint16_t zoom, int theme);
extern "C" void vorn_first_frame_raise();
extern "C" void vorn_first_frame_close();
