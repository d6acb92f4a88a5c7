#pragma once
// The application context: the read-only description from which the shell starts
// the program (identity, the configured windows, the pages' content security
// policy, and what each window may ask of the shell's own facilities).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/assets.hpp"

namespace vorn::context {

inline constexpr std::string_view product_name = "Vorn";
inline constexpr std::string_view identifier = "com.tamsk.vorn";
inline constexpr std::string_view description = "Vorn (TamskGit), a desktop Git client";

// The labels of the two configured windows.
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view splash_label = "splash";

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};
// The two themes' window backgrounds, equal to the pages' background tokens.
inline constexpr Rgba dark_background{0x1E, 0x23, 0x29, 0xFF};
inline constexpr Rgba light_background{245, 245, 245, 255};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// How a window is made. Sizes and positions are logical pixels.
struct WindowSettings {
  std::string label;
  std::string page;  // asset path, e.g. "index.html"
  std::string title = std::string(product_name);
  int width = 800, height = 600;
  std::optional<int> x, y;  // unset: the window system places the window
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool focus = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool ignore_cursor_events = false;
  bool drag_drop = true;
  Rgba background = dark_background;
};

// The one configured window: "main" on "index.html", 1440 x 900, at least
// 1100 x 700, hidden until shown, dark background. Off Windows and macOS the
// window keeps the system's own title bar, so decorations stay on.
WindowSettings main_window();

// The launch splash laid exactly over the main window's client area: "splash" on
// "splash.html", undecorated, transparent, on top, not focused, no taskbar entry,
// no shadow, visible at once, clicks passing through.
WindowSettings splash_window(const Rect& over);

// "'sha256-" + Base64(SHA-256(bytes)) + "'" for the splash, shared and main
// scripts of the table ("assets/splash-*.js", "assets/app-*.js", "assets/main-*.js"),
// in that order; a script that is missing is left out.
std::vector<std::string> script_hashes(std::span<const assets::Asset> table);
std::string script_hash(std::span<const unsigned char> bytes);

// What the pages may connect to in a window (the Part's own value); the headless
// carrier names its WebSocket origin instead.
inline constexpr std::string_view window_connect_src = "ipc: http://ipc.localhost";

// The pages' policy: no script-src directive, so scripts fall back to default-src,
// which also carries the script hashes.
std::string content_security_policy(std::span<const std::string> script_hashes,
                                    std::string_view connect_src = window_connect_src);

// The per-window grants of the shell's own commands ("plugin:<plug-in>|<command>").
// Back-end commands are not in the table: every window may call them.
struct Grant {
  std::string_view window;              // window label the grant applies to
  std::span<const std::string_view> urls;  // scope patterns, empty: no scope
};
std::span<const Grant> grants(std::string_view command);
// Every command the table names, each once.
std::vector<std::string_view> granted_commands();

// Whether the window may call the command (pages are always local: they come from
// the asset table).
bool allowed(std::string_view command, std::string_view window_label);

// Whether an address passes a scope pattern: '*' matches any run of characters.
bool matches_pattern(std::string_view pattern, std::string_view text);

// "plugin:opener|open_url" for this window and address: granted and in scope.
bool open_url_allowed(std::string_view window_label, std::string_view url);

// The updater's configuration: the release manifest's https address (ending in
// "/vorn/latest.json") and the base64 text of the minisign public-key file that every
// package is verified with. Both come from the build (VORN_UPDATE_ENDPOINT,
// VORN_UPDATE_PUBKEY) and are empty until a release host exists; a build without both
// leaves the update checker out.
struct UpdaterConfig {
  std::string_view endpoint;
  std::string_view public_key;
  bool configured() const { return !endpoint.empty() && !public_key.empty(); }
};
UpdaterConfig updater();

}  // namespace vorn::context
