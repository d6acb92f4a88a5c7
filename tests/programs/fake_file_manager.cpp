// A stand-in for the desktop's file manager on a test's private session bus: it owns
// org.freedesktop.FileManager1 and records each path that ShowItems is asked to show,
// decoded from its URI, one per line in the file given as the first argument. With
// "fail" as the second argument every call answers an error. It prints "ready" once
// the name is its own.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

std::string record_path;
bool failing = false;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (failing || std::strcmp(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  FILE* out = std::fopen(record_path.c_str(), "a");
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) {
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (out) std::fprintf(out, "%s\n", path ? path : "<not a file uri>");
    g_free(path);
  }
  if (out) std::fclose(out);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  record_path = argv[1];
  failing = argc > 2 && std::strcmp(argv[2], "fail") == 0;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, &error);
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                         nullptr, &error))
    return 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, on_lost,
                               loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
