#include "shell/first_frame.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/appearance.hpp"
#include "base/threads.hpp"

// Last: Xlib's macros (Status, None, Bool...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

namespace vorn::shell {
namespace {

// The capsule's measures, as the splash page lays it out (CSS pixels).
constexpr double kHeight = 96;
constexpr double kRadius = kHeight / 2;
// The mark's box: 156 x 78 at 52 px left of the centre line and 9 px from the top,
// showing a 600 x 300 view box; the first glyph's circle is at (200, 150), radius 72,
// stroked 26 wide; its arc starts as 30 of a path length of 400.
constexpr double kMarkScale = 156.0 / 600.0;
constexpr double kGlyphRadius = 72 * kMarkScale;
constexpr double kGlyphStroke = 26 * kMarkScale;
constexpr double kArcStart = 30.0 / 400.0;

// Three box blurs in a row come close to a Gaussian blur of that deviation.
void blur(std::vector<double>& a, int w, int h, double sigma) {
  int box = std::max(1, int(std::lround(std::sqrt(4 * sigma * sigma + 1))));
  int half = box / 2;
  std::vector<double> tmp(a.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int k = -half; k <= half; ++k) sum += a[y * w + std::clamp(x + k, 0, w - 1)];
        tmp[y * w + x] = sum / (2 * half + 1);
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int k = -half; k <= half; ++k) sum += tmp[std::clamp(y + k, 0, h - 1) * w + x];
        a[y * w + x] = sum / (2 * half + 1);
      }
  }
}

// One of the capsule's box shadows ("0 <dy>px <blur>px" in black at `alpha`),
// painted outside the circle only, as a box shadow is.
void shadow(cairo_t* cr, double cx, double cy, double dy, double blur_radius, double alpha) {
  double sigma = blur_radius / 2;
  int pad = int(std::ceil(3 * sigma)) + 2;
  int size = int(kHeight) + 2 * pad;
  std::vector<double> coverage(std::size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double dx = x + 0.5 - size / 2.0, dyy = y + 0.5 - size / 2.0;
      coverage[y * size + x] = std::clamp(kRadius + 0.5 - std::hypot(dx, dyy), 0.0, 1.0);
    }
  blur(coverage, size, size, sigma);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  int stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) data[y * stride + x] = (unsigned char)std::lround(255 * alpha * coverage[y * size + x]);
  cairo_surface_mark_dirty(mask);

  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, cx - size, cy - size, 2.0 * size, 2.0 * size);
  cairo_arc(cr, cx, cy, kRadius, 0, 2 * M_PI);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_mask_surface(cr, mask, cx - size / 2.0, cy + dy - size / 2.0);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

void set_source(cairo_t* cr, Hsl colour) {
  Rgb c = to_rgb(colour);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

bool has_suffix_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()),
                    [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// The frame's window on its own connection. Its event thread redraws it when it is
// exposed; every use of the connection holds `lock`.
struct Frame {
  Display* display = nullptr;
  ::Window window = 0;
  Colormap colormap = 0;
  Visual* visual = nullptr;
  int width = 0, height = 0;
  double scale = 1;
  CapsuleColours colours;
  std::mutex lock;
  int wake[2] = {-1, -1};
  std::thread events;

  void draw() {
    cairo_surface_t* surface = cairo_xlib_surface_create(display, window, visual, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    draw_capsule(cr, width / scale, height / scale, colours);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XSync(display, False);
  }

  // Handles what has arrived; answers whether the window was drawn.
  bool handle_events() {
    bool drew = false;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose && event.xexpose.count == 0) {
        draw();
        drew = true;
      }
    }
    return drew;
  }

  void serve() {
    threads::name_this_thread("first-frame");
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
      std::lock_guard hold(lock);
      handle_events();
    }
  }

  ~Frame() {
    if (events.joinable()) {
      char stop = 1;
      [[maybe_unused]] auto written = ::write(wake[1], &stop, 1);
      events.join();
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    if (window) XDestroyWindow(display, window);
    if (colormap) XFreeColormap(display, colormap);
    if (display) {
      XSync(display, False);
      XCloseDisplay(display);
    }
  }
};

std::mutex frame_lock;
std::unique_ptr<Frame> frame;

// GTK's window scale, which the pages are drawn in.
double window_scale() {
  const char* scale = std::getenv("GDK_SCALE");
  int n = scale ? std::atoi(scale) : 1;
  return n >= 1 ? n : 1;
}

// True when GTK's settings file names a dark theme or asks for the dark variant.
bool settings_file_dark(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  bool dark = false;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string t) {
      t.erase(0, t.find_first_not_of(" \t"));
      t.erase(t.find_last_not_of(" \t\r") + 1);
      return t;
    };
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "gtk-theme-name") dark = dark || has_suffix_ignoring_case(value, "-dark");
    if (key == "gtk-application-prefer-dark-theme") dark = dark || value == "1" || value == "true";
  }
  return dark;
}

// One CARDINAL property of the root window, or nothing.
std::vector<long> root_cardinals(Display* d, const char* name) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == 0) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_CARDINAL && format == 32 && data)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return out;
}

}  // namespace

context::Rect screen_work_area(Display* d, double scale) {
  context::Rect screen{0, 0, double(DisplayWidth(d, DefaultScreen(d))), double(DisplayHeight(d, DefaultScreen(d)))};
  // The window manager's work area of the current desktop, as GTK reads it for the
  // main window's screen; the whole screen without one.
  std::vector<long> areas = root_cardinals(d, "_NET_WORKAREA");
  std::vector<long> desktop = root_cardinals(d, "_NET_CURRENT_DESKTOP");
  std::size_t at = 4 * std::size_t(desktop.empty() ? 0 : std::max(0L, desktop[0]));
  context::Rect area = screen;
  if (areas.size() >= at + 4) {
    double x0 = std::max(double(areas[at]), screen.x), y0 = std::max(double(areas[at + 1]), screen.y);
    double x1 = std::min(double(areas[at] + areas[at + 2]), screen.width);
    double y1 = std::min(double(areas[at + 1] + areas[at + 3]), screen.height);
    if (x1 > x0 && y1 > y0) area = {x0, y0, x1 - x0, y1 - y0};
  }
  return {area.x / scale, area.y / scale, area.width / scale, area.height / scale};
}

Rgb to_rgb(Hsl colour) {
  double s = colour.s / 100, l = colour.l / 100;
  double c = (1 - std::abs(2 * l - 1)) * s;
  double h = std::fmod(colour.h, 360) / 60;
  double x = c * (1 - std::abs(std::fmod(h, 2) - 1));
  double r = 0, g = 0, b = 0;
  if (h < 1) r = c, g = x;
  else if (h < 2) r = x, g = c;
  else if (h < 3) g = c, b = x;
  else if (h < 4) g = x, b = c;
  else if (h < 5) r = x, b = c;
  else r = c, b = x;
  double m = l - c / 2;
  return {r + m, g + m, b + m};
}

CapsuleColours capsule_colours(FrameScheme scheme) {
  if (scheme == FrameScheme::dark) return {{215, 14, 17}, {215, 12, 24}, {0, 0, 98}};
  return {{0, 0, 100}, {240, 5.9, 84}, {240, 10, 3.9}};
}

void draw_capsule(cairo_t* cr, double width, double height, const CapsuleColours& colours) {
  // The page centres the capsule's 96 px high anchor in the window.
  double cx = width / 2, cy = (height - kHeight) / 2 + kRadius;
  shadow(cr, cx, cy, 2, 5, .16);
  shadow(cr, cx, cy, 16, 36, .26);
  // The closed caps make one circle with a 1 px border line inside its edge.
  set_source(cr, colours.border);
  cairo_arc(cr, cx, cy, kRadius, 0, 2 * M_PI);
  cairo_fill(cr);
  set_source(cr, colours.card);
  cairo_arc(cr, cx, cy, kRadius - 1, 0, 2 * M_PI);
  cairo_fill(cr);
  // The first glyph's arc as its spin begins: from three o'clock, clockwise.
  set_source(cr, colours.foreground);
  cairo_set_line_width(cr, kGlyphStroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, kGlyphRadius, 0, 2 * M_PI * kArcStart);
  cairo_stroke(cr);
}

FrameScheme system_scheme() {
  if (const char* forced = std::getenv("GTK_THEME"); forced && has_suffix_ignoring_case(forced, ":dark"))
    return FrameScheme::dark;
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
  else if (const char* home = std::getenv("HOME")) config = std::string(home) + "/.config";
  for (const std::string& path : {config + "/gtk-3.0/settings.ini", std::string("/etc/gtk-3.0/settings.ini")})
    if (settings_file_dark(path)) return FrameScheme::dark;
  return FrameScheme::light;
}

bool open_first_frame(int x, int y, int width, int height, FrameScheme scheme) {
  close_first_frame();
  auto f = std::make_unique<Frame>();
  f->display = XOpenDisplay(nullptr);
  if (!f->display) return false;
  Display* d = f->display;
  int screen = DefaultScreen(d);
  f->scale = window_scale();
  f->width = std::max(1, int(width * f->scale));
  f->height = std::max(1, int(height * f->scale));
  f->colours = capsule_colours(scheme);
  // A visual with alpha, as the splash window has, so that only the capsule covers
  // what lies below when a compositor runs.
  XVisualInfo info{};
  int depth = DefaultDepth(d, screen);
  f->visual = DefaultVisual(d, screen);
  XSetWindowAttributes a{};
  if (XMatchVisualInfo(d, screen, 32, TrueColor, &info)) {
    f->visual = info.visual;
    depth = 32;
    f->colormap = XCreateColormap(d, RootWindow(d, screen), info.visual, AllocNone);
  } else {
    f->colormap = XCreateColormap(d, RootWindow(d, screen), f->visual, AllocNone);
  }
  // Not the window manager's: it stands exactly where the splash will, above the
  // other windows, and never takes the focus.
  a.override_redirect = True;
  a.colormap = f->colormap;
  a.background_pixel = 0;
  a.border_pixel = 0;
  a.event_mask = ExposureMask;
  f->window = XCreateWindow(d, RootWindow(d, screen), int(x * f->scale), int(y * f->scale), unsigned(f->width),
                            unsigned(f->height), 0, depth, InputOutput, f->visual,
                            CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &a);
  XStoreName(d, f->window, "Vorn");
  // Clicks fall through to the window below, as they do through the splash.
  int shape_event = 0, shape_error = 0;
  if (XShapeQueryExtension(d, &shape_event, &shape_error))
    XShapeCombineRectangles(d, f->window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XMapRaised(d, f->window);
  XFlush(d);
  // Until it is on the screen, or a second at most: the start never waits longer.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (bool drawn = false; !drawn;) {
    drawn = f->handle_events();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (drawn || left.count() <= 0) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, int(left.count()));
  }
  if (::pipe(f->wake) != 0) return false;
  f->events = std::thread([raw = f.get()] { raw->serve(); });
  std::lock_guard hold(frame_lock);
  frame = std::move(f);
  return true;
}

void raise_first_frame() {
  std::lock_guard hold(frame_lock);
  if (!frame) return;
  std::lock_guard use(frame->lock);
  XRaiseWindow(frame->display, frame->window);
  XSync(frame->display, False);
}

void close_first_frame() {
  std::unique_ptr<Frame> gone;
  {
    std::lock_guard hold(frame_lock);
    gone = std::move(frame);
  }
}

}  // namespace vorn::shell

extern "C" bool vorn_first_frame_open(std::uint16_t zoom, int theme) {
  using namespace vorn;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Where the shell will put the splash: over the hidden main window, in the size its
  // zoom gives on the screen, where the shell will place it in the work area.
  double scale = shell::window_scale();
  appearance::Size screen{DisplayWidth(d, DefaultScreen(d)) / scale, DisplayHeight(d, DefaultScreen(d)) / scale};
  context::Rect area = shell::screen_work_area(d, scale);
  XCloseDisplay(d);
  appearance::Size size = appearance::window_size(zoom, screen);
  appearance::Point at = appearance::opening_origin(area, size);
  shell::FrameScheme scheme = theme == 0   ? shell::FrameScheme::light
                              : theme == 1 ? shell::FrameScheme::dark
                                           : shell::system_scheme();
  return shell::open_first_frame(int(at.x), int(at.y), int(size.width), int(size.height), scheme);
}

extern "C" void vorn_first_frame_raise() { vorn::shell::raise_first_frame(); }
extern "C" void vorn_first_frame_close() { vorn::shell::close_first_frame(); }
