/*
 * Holds the application's fixed policy: how the main and splash windows are set up, which scripts
 * the page may run, and which window may call which plugin command. grants() is the one source for
 * permissions; allowed() checks a window label against it, and open_url_allowed() also matches the
 * address against the grant's patterns. The content security policy is built from hashes of the
 * embedded scripts, so it follows the asset table without a list kept by hand. Nothing here
 * changes at run time.
 */
#include "app/context/context.hpp"

#include <vorn_update_config.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace vorn::context {
namespace {

constexpr std::array<std::string_view, 3> open_url_scope = {"https://*", "http://*", "mailto:*"};

// The shell's default permission sets for the main window plus the custom
// caption's window actions, clipboard reading, the pickers and web links.
constexpr std::array<std::string_view, 95> main_commands = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|shell_version",
    "plugin:clipboard-manager|read_text",
    "plugin:dialog|open",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|insert", "plugin:menu|is_checked",
    "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|minimize",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title", "plugin:window|toggle_maximize",
};

// The splash page only talks to the other window through events.
constexpr std::array<std::string_view, 4> splash_commands = {
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"};

// The grants have static storage because grants() hands out spans that point at them. An empty
// pattern list lets no address through open_url_allowed.
constexpr Grant main_grant{main_label, {}};
constexpr Grant main_open_url_grant{main_label, open_url_scope};
constexpr std::array<Grant, 2> event_grants = {Grant{main_label, {}}, Grant{splash_label, {}}};

bool is_splash_command(std::string_view command) {
  return std::find(splash_commands.begin(), splash_commands.end(), command) != splash_commands.end();
}

// The size test has to come first: with a shorter text the subtraction would wrap round and substr
// would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

WindowSettings main_window() {
  WindowSettings w;
  w.label = std::string(main_label);
  w.page = "index.html";
  w.width = 1440;
  w.height = 900;
  w.min_width = 1100;
  w.min_height = 700;
  // Created hidden; the user interface shows the window itself, and emit_launch_path takes a
  // hidden main window as one still starting.
  w.visible = false;
  w.decorations = true;
  w.background = dark_background;
  return w;
}

WindowSettings splash_window(const Rect& over) {
  WindowSettings w;
  w.label = std::string(splash_label);
  w.page = "splash.html";
  w.x = int(over.x);
  w.y = int(over.y);
  // The conversion cuts off the fraction, so a width of 0.6 becomes 0 and is then raised to 1. A
  // zero or negative size never reaches the window.
  w.width = std::max(1, int(over.width));
  w.height = std::max(1, int(over.height));
  w.visible = true;
  w.decorations = false;
  w.resizable = false;
  w.transparent = true;
  w.always_on_top = true;
  w.focus = false;
  w.skip_taskbar = true;
  w.shadow = false;
  // The splash lies on top of other windows, so clicks have to pass through it; together with the
  // focus setting above, this keeps it from taking input.
  w.ignore_cursor_events = true;
  w.drag_drop = false;
  w.background = {0, 0, 0, 0};
  return w;
}

std::string script_hash(std::span<const unsigned char> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  // The 32-byte digest encodes to 44 characters and a closing NUL, which fits in 64. The returned
  // length leaves the NUL out. The single quotes added below belong to the policy's syntax for a
  // hash.
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), std::size_t(n)) + "'";
}

std::vector<std::string> script_hashes(std::span<const assets::Asset> table) {
  std::vector<std::string> out;
  // The prefixes form the outer loop, so the hashes come out in this order whatever the order of
  // the table. Only the first ".js" file under a prefix is taken, and a prefix without one adds
  // nothing, so the result may hold fewer than three.
  for (std::string_view prefix : {"assets/splash-", "assets/app-", "assets/main-"}) {
    for (const auto& a : table) {
      if (a.path.starts_with(prefix) && ends_with(a.path, ".js")) {
        out.push_back(script_hash(a.bytes));
        break;
      }
    }
  }
  return out;
}

std::string content_security_policy(std::span<const std::string> hashes, std::string_view connect_src) {
  // The hashes belong to default-src; as the policy has no script-src, browsers apply this list to
  // scripts. It must therefore stay open until the loop has added them, and the first semicolon
  // ends it.
  std::string csp = "default-src 'self'";
  for (const auto& h : hashes) {
    csp += ' ';
    csp += h;
  }
  csp += "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'; connect-src ";
  csp += connect_src;
  return csp;
}

std::span<const Grant> grants(std::string_view command) {
  // The order of these tests matters. The event commands and open_url are in main_commands too, so
  // testing that list first would refuse the splash window its events and return open_url's grant
  // without patterns, which would block all links.
  if (is_splash_command(command)) return event_grants;
  if (command == "plugin:opener|open_url") return {&main_open_url_grant, 1};
  if (std::find(main_commands.begin(), main_commands.end(), command) != main_commands.end()) return {&main_grant, 1};
  return {};
}

// Covers the event commands and open_url as well, since main_commands repeats them. The views
// refer to string literals and stay valid after the vector is gone.
std::vector<std::string_view> granted_commands() { return {main_commands.begin(), main_commands.end()}; }

bool allowed(std::string_view command, std::string_view window_label) {
  for (const auto& g : grants(command))
    if (g.window == window_label) return true;
  return false;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Greedy glob with backtracking to the last '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A star first stands for nothing; its place and the text position are kept so that the match
    // can return here.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes in one more character and matching resumes behind it.
      // With "a*c" and "abcc" the star first grows over "b", then over the first "c", because the
      // pattern had run out with text left. Earlier stars need no second try.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so the pattern must be too, apart from closing stars, which can
  // stand for nothing.
  return p == pattern.size();
}

// This checks the address as well as the window, which allowed() does not: for this command
// allowed() looks only at the label. A window without a grant is refused whatever the address.
bool open_url_allowed(std::string_view window_label, std::string_view url) {
  for (const auto& g : grants("plugin:opener|open_url")) {
    if (g.window != window_label) continue;
    for (auto pattern : g.urls)
      if (matches_pattern(pattern, url)) return true;
  }
  return false;
}

UpdaterConfig updater() { return {VORN_UPDATE_ENDPOINT, VORN_UPDATE_PUBKEY}; }

}  // namespace vorn::context
