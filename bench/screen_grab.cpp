// Grabs the X screen while a program starts, for bench/first_rows.mjs (run by hand, never a test).
//
//     vorn_screen_grab watch LIMIT_MS OUT_DIR [LINGER_MS] -- program args...
//         starts the program and grabs the screen every 10 ms. Prints the ms from the start to
//         the first changed pixel ("first-pixel") and to the first grab that shows the history
//         rows: enough pixels in the graph lanes' own colours at full strength ("rows"). Writes
//         those two grabs to OUT_DIR and ends the program (after LIMIT_MS at most), LINGER_MS
//         after the rows when given, so that what the program does after them can be timed.
//         Nothing is compared with a settled screen, so a loaded machine still gives a figure.
//         Also prints the start on the monotonic clock, in ms ("start-clock"), to set the
//         times the program notes on that clock against the start.
//     vorn_screen_grab frames LIMIT_MS EVERY_MS OUT_DIR -- program args...
//         writes every grab that differs from the one before, to look at a start frame by frame.
//
// The program's start is the moment before fork; the grabs read the screen through shared
// memory, so one costs a few ms.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // three bytes a pixel, rows top to bottom
};

class Grabber {
 public:
  Grabber() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) fail("cannot open the display");
    int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    if (!XShmQueryExtension(display_)) fail("the X server has no shared-memory extension");
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, nullptr,
                             &shm_, width_, height_);
    shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  }

  ~Grabber() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(display_);
  }

  void grab(Frame& out) {
    XShmGetImage(display_, root_, image_, 0, 0, AllPlanes);
    out.width = width_;
    out.height = height_;
    out.rgb.resize(static_cast<std::size_t>(width_) * height_ * 3);
    unsigned char* to = out.rgb.data();
    for (int y = 0; y < height_; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image_->data + y * image_->bytes_per_line);
      for (int x = 0; x < width_; ++x) {
        std::uint32_t p = row[x];  // 24-bit TrueColor: 0x00RRGGBB
        *to++ = (p >> 16) & 0xff;
        *to++ = (p >> 8) & 0xff;
        *to++ = p & 0xff;
      }
    }
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "vorn_screen_grab: %s\n", what);
    std::exit(2);
  }

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  int width_ = 0;
  int height_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

void write_ppm(const std::string& path, const Frame& f) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f.width << ' ' << f.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
}

pid_t start(char** argv) {
  pid_t pid = fork();
  if (pid < 0) Grabber::fail("fork");
  if (pid == 0) {
    setpgid(0, 0);
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool same(const Frame& a, const Frame& b) { return a.rgb == b.rgb; }

// The history rows' own colours: the graph's lanes in the light theme (tokens.css).
constexpr unsigned char kLanes[][3] = {{0x7a, 0x66, 0xff}, {0x11, 0x97, 0x71}, {0xd6, 0x68, 0x00}, {0xad, 0x7c, 0x00}};

// Pixels drawn in a lane's colour, within a little anti-aliasing: only the graph's
// lanes and dots at their full strength (not yet fading in) count.
std::size_t lane_pixels(const Frame& f) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < f.rgb.size(); i += 3)
    for (const auto& lane : kLanes) {
      int d = std::abs(f.rgb[i] - lane[0]) + std::abs(f.rgb[i + 1] - lane[1]) + std::abs(f.rgb[i + 2] - lane[2]);
      if (d <= 24) {
        ++n;
        break;
      }
    }
  return n;
}

// Rows are on the screen when this many pixels show the lanes' colours.
constexpr std::size_t kRowPixels = 400;

int watch(double limit, double linger, const std::string& dir, char** program) {
  Grabber screen;
  Frame blank, now;
  screen.grab(blank);
  auto t0 = Clock::now();
  const double start_clock = std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count();
  pid_t pid = start(program);
  double first = -1, rows = -1, grab_ms = 0;
  int grabs = 0;
  for (int tick = 1; rows < 0 && ms_since(t0) < limit; ++tick) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * tick));
    auto g0 = Clock::now();
    double t = ms_since(t0);
    screen.grab(now);
    grab_ms += ms_since(g0);
    ++grabs;
    if (first < 0 && !same(now, blank)) {
      first = t;
      write_ppm(dir + "/first-pixel.ppm", now);
    }
    if (lane_pixels(now) >= kRowPixels) {
      rows = t;
      write_ppm(dir + "/rows.ppm", now);
    }
  }
  if (rows >= 0 && linger > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(linger));
  stop(pid);
  std::printf("first-pixel %.0f\nrows %.0f\ngrabs %d\ngrab-ms %.2f\nstart-clock %.1f\n", first, rows, grabs,
              grabs ? grab_ms / grabs : 0.0, start_clock);
  return rows < 0 ? 1 : 0;
}

// Every grab that differs from the one before, as OUT_DIR/<ms>.ppm, to look at a start.
int frames(double limit, double every, const std::string& dir, char** program) {
  Grabber screen;
  Frame last, now;
  screen.grab(last);
  auto t0 = Clock::now();
  pid_t pid = start(program);
  for (int tick = 1; ms_since(t0) < limit; ++tick) {
    std::this_thread::sleep_until(t0 + std::chrono::duration<double, std::milli>(every * tick));
    double t = ms_since(t0);
    screen.grab(now);
    if (same(now, last)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/%05.0f.ppm", t);
    write_ppm(dir + name, now);
    std::swap(now, last);
  }
  stop(pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int dash = 0;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) {
      dash = i;
      break;
    }
  constexpr const char* usage = "usage: watch LIMIT DIR [LINGER] -- program... | frames LIMIT EVERY DIR -- program...";
  if (dash == 0 || dash + 1 >= argc) Grabber::fail(usage);
  std::string mode = argv[1];
  if (mode == "watch" && (dash == 4 || dash == 5))
    return watch(std::atof(argv[2]), dash == 5 ? std::atof(argv[4]) : 0, argv[3], argv + dash + 1);
  if (mode == "frames" && dash == 5) return frames(std::atof(argv[2]), std::atof(argv[3]), argv[4], argv + dash + 1);
  Grabber::fail(usage);
}
