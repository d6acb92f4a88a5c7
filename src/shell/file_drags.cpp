/*
 * Connects a view's GTK drag signals to its window's DropTracker and carries out the steps the
 * tracker answers. Motion and drop ask the drag for its list, which arrives later in
 * on_drag_data_received(); that handler also finishes the drag when a drop was waiting. A leave
 * starts a short timer, because GTK sends the leave before the drop.
 */
#include "shell/file_drags.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/drop.hpp"
#include "shell/shell_impl.hpp"
#include "shell/window.hpp"

namespace vorn::shell {
namespace {

// How long a leave waits for the drop the window system may be about to report.
constexpr guint leave_wait_ms = 50;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* ctx) {
  GdkAtom uri_list = uri_list_atom();
  // The target list belongs to the drag context and is not freed here.
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto step = w->drops->motion(offers_uri_list(ctx), x, y);
  // FALSE passes the signal on to the web view's own handling; TRUE ends it here.
  if (step == DropTracker::Step::ignore) return FALSE;
  // An old timer would cut a later leave short: with leaves at 0 and 20 ms and a motion between,
  // it would fire at 50, only 30 ms after the second leave.
  cancel_pending_leave(*w);
  if (step == DropTracker::Step::request_data) gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drops->active()) return;
  // This signal has no return value to claim it with, so the emission is stopped by hand to keep
  // the data from the web view.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  // A failed transfer has length -1 and becomes an empty list; the tracker still hears of it, so a
  // waiting drop gets finished.
  std::string_view list = raw && length > 0 ? std::string_view(reinterpret_cast<const char*>(raw), std::size_t(length))
                                            : std::string_view();
  if (w->drops->data(list, x, y)) gtk_drag_finish(ctx, TRUE, FALSE, time);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->drops->drop(x, y) == DropTracker::Step::ignore) return FALSE;
  cancel_pending_leave(*w);
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

gboolean on_leave_elapsed(gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first and
  // cancel_pending_leave() cannot remove it again.
  w->leave_source = 0;
  w->drops->leave_elapsed();
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drops->leave()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!w->leave_source) w->leave_source = g_timeout_add(leave_wait_ms, on_leave_elapsed, w);
}

}  // namespace

void take_file_drags(Window& w) {
  // Parsing without exceptions turns a malformed payload into a discarded value.
  w.drops = std::make_unique<DropTracker>([impl = w.impl, label = w.label](std::string_view event, std::string payload) {
    impl->facilities.emit_to(label, event, nlohmann::json::parse(payload, nullptr, false));
  });
  // The handlers keep the window's raw address, so it must not move or go while the view can still
  // signal.
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
}

void cancel_pending_leave(Window& w) {
  // The timer holds a raw Window pointer, so it must be cancelled before the window is destroyed.
  // An id of 0 means none is running, which makes repeated calls harmless.
  if (w.leave_source) g_source_remove(w.leave_source);
  w.leave_source = 0;
}

}  // namespace vorn::shell
