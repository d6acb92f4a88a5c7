// The file manager's D-Bus interface, the one place that speaks GIO.

#include <gio/gio.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/opener.hpp"

namespace vorn::platform::opener {
namespace {

// One deleter for the GLib types used here, with the overload chosen by pointer type. unique_ptr
// does not call it for null.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(gchar* s) const { g_free(s); }
};

// Bounds the wait for the method's reply only, not the connecting before it.
constexpr int call_timeout_ms = 5000;

// The session bus's address from the environment or the runtime folder's "bus"
// socket. Never an X11 autolaunch: without a bus, reveal opens the folder instead.
std::string session_bus_address() {
  // A variable that is set but empty counts as unset.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // A D-Bus address reserves some characters, so the path is escaped: a space becomes %20.
      std::unique_ptr<gchar, Unref> escaped(g_dbus_address_escape_value(socket.c_str()));
      return std::string("unix:path=") + escaped.get();
    }
  }
  return {};
}

}  // namespace

// Blocks until the file manager answers or a step fails, and is true only when a reply came.
bool show_items(const std::filesystem::path& path) {
  std::string address = session_bus_address();
  if (address.empty()) return false;
  GError* raw_error = nullptr;
  // The conversion accepts absolute paths only; a relative one ends in false.
  std::unique_ptr<gchar, Unref> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, Unref> error(raw_error);
  if (!uri) return false;
  // GLib wants the error pointer null before each call, and the previous error now belongs to its
  // unique_ptr.
  raw_error = nullptr;
  // The message bus flag makes GIO send the bus its opening Hello, which must come before other
  // calls.
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  std::unique_ptr<GDBusConnection, Unref> bus(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw_error));
  error.reset(raw_error);
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  raw_error = nullptr;
  // g_variant_new consumes the builder, and the call takes over the floating arguments, so neither
  // is released here.
  std::unique_ptr<GVariant, Unref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
      nullptr, &raw_error));
  error.reset(raw_error);
  return reply != nullptr;
}

}  // namespace vorn::platform::opener
