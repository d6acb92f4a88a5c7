// The web engine's own floor for bench/first_rows.mjs (run by hand, never a test): one window
// with one web view, confined as the program's are, showing a page in the history's first lane
// colour. The screen grabber counts that colour as rows, so its "rows" is the time GTK and the
// web engine need to start and draw a page at all, before any script or answer of the program.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><body style=\"margin:0;background:#7a66ff\"></body>",
                            nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
