// The real program's windows under a window manager (openbox on a private X server of
// its own): the splash's first frame, the splash and then the main window all stand at
// one place, the main window's, centred in the screen's work area. Each window is read
// when the window manager maps it.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/display.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

// Last: Xlib's macros (Status, None, Bool...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vorn::test::read_file;

constexpr int screen_width = 1600, screen_height = 900;

struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

// A program started with this process's environment, stopped (SIGTERM, then waited for)
// when the object goes.
class Started {
 public:
  explicit Started(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Started() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A connection to the display that watches the root window: the window manager's
// arrival, and every top-level window mapped on it.
class Watch {
 public:
  explicit Watch(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    XSelectInput(d_, root_, SubstructureNotifyMask | PropertyChangeMask);
    XSync(d_, False);
  }
  ~Watch() {
    if (d_) XCloseDisplay(d_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool open() const { return d_ != nullptr; }

  // Handles events until `done` holds, or the cap (against a hung program) passes.
  template <typename Done>
  bool until(Done done, std::chrono::seconds cap = 120s) {
    auto end = std::chrono::steady_clock::now() + cap;
    while (!done()) {
      if (XPending(d_) == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        ::poll(&p, 1, int(left.count()));
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      handle(e);
    }
    return true;
  }

  // The window manager runs once it has said so on the root window and published the
  // work area the program centres its window in.
  bool manager_ready() { return has_root_property("_NET_SUPPORTING_WM_CHECK") && has_root_property("_NET_WORKAREA"); }

  std::optional<Place> first_frame, splash, main;

 private:
  bool has_root_property(const char* name) {
    Atom atom = XInternAtom(d_, name, True);
    if (atom == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(d_, root_, atom, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
                     Success &&
                 type != 0;
    if (data) XFree(data);
    return found;
  }

  std::string name_of(::Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d_, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }

  // Whether the window asks to stay out of the taskbar, as the splash does.
  bool skips_taskbar(::Window w) {
    Atom state = XInternAtom(d_, "_NET_WM_STATE", False), skip = XInternAtom(d_, "_NET_WM_STATE_SKIP_TASKBAR", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d_, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == skip;
    }
    if (data) XFree(data);
    return found;
  }

  // The window's client area in root coordinates, wherever its frame put it.
  Place place_of(::Window w) {
    ::Window r = 0, child = 0;
    int x = 0, y = 0, ax = 0, ay = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d_, w, &r, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(d_, w, root_, 0, 0, &ax, &ay, &child);
    return {ax, ay, int(width), int(height)};
  }

  // The program's window inside a window manager's frame (or the window itself).
  ::Window client_in(::Window w) {
    if (name_of(w) == "Vorn") return w;
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(d_, w, &r, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) found = client_in(children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  void handle(const XEvent& e) {
    if (e.type != MapNotify || e.xmap.event != root_) return;
    if (e.xmap.override_redirect) {
      // Not the window manager's: the first frame stands where the program put it.
      if (name_of(e.xmap.window) == "Vorn" && !first_frame) first_frame = place_of(e.xmap.window);
      return;
    }
    // The window manager shows a frame once it has placed it with its client inside.
    ::Window client = client_in(e.xmap.window);
    if (!client) return;
    auto& seen = skips_taskbar(client) ? splash : main;
    if (!seen) seen = place_of(client);
  }

  Display* d_ = nullptr;
  ::Window root_ = 0;
};

TEST(WindowPlacement, TheFirstFrameAndTheSplashStandWhereTheWindowManagerShowsTheMainWindow) {
  vorn::test::PrivateDisplay display(screen_width, screen_height);
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  vorn::test::IsolatedHome home;
  vorn::test::ScopedEnv on_display("DISPLAY", display.name());
  vorn::test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  vorn::test::ScopedEnv x11("GDK_BACKEND", "x11");
  vorn::test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  vorn::test::ScopedEnv accessibility("NO_AT_BRIDGE", "1");
  vorn::test::ScopedEnv gsettings("GSETTINGS_BACKEND", "memory");

  Watch watch(display.name());
  ASSERT_TRUE(watch.open());
  // A window manager that reparents, decorates and places windows, with its own
  // defaults (the isolated HOME has no configuration of its own for it).
  Started manager({"openbox", "--sm-disable"});
  ASSERT_TRUE(manager.started()) << "openbox could not be started";
  ASSERT_TRUE(watch.until([&] { return watch.manager_ready(); })) << "openbox did not take the display";

  vorn::test::VornRun vorn({}, home.home() / "output.txt");
  ASSERT_GT(vorn.pid(), 0);
  bool shown = watch.until([&] { return watch.first_frame && watch.splash && watch.main; });
  ASSERT_TRUE(vorn.signal(SIGTERM));
  vorn.wait_end(10s);
  ASSERT_TRUE(shown) << "first frame " << watch.first_frame.has_value() << ", splash " << watch.splash.has_value()
                     << ", main window " << watch.main.has_value() << "\n"
                     << read_file(home.log() / "vorn.log") << read_file(home.home() / "output.txt");

  // The main window opens at its smallest size, centred in the work area (the whole
  // screen: openbox keeps no panel here) and the window manager shows it there.
  const Place expected{(screen_width - 1100) / 2, (screen_height - 700) / 2, 1100, 700};
  EXPECT_EQ(*watch.main, expected);
  // The splash covers it exactly, and the first frame stood where the splash did.
  EXPECT_EQ(*watch.splash, expected);
  EXPECT_EQ(*watch.first_frame, expected);
}

}  // namespace
