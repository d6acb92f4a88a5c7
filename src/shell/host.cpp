/*
 * Carries out page requests with GTK calls and hands each result back as JSON text or as an error.
 * Window requests find their window by label and reply before they return, while the file picker
 * and the clipboard reply later from a GTK callback. For those two the reply is moved to the heap
 * and travels as the callback's user data; the callback calls it once and deletes it. Sending text
 * and listing labels go straight to the shell.
 */
#include "shell/host.hpp"

#include <nlohmann/json.hpp>

#include "platform/opener.hpp"
#include "shell/shell_impl.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace vorn::shell {
namespace {

using nlohmann::json;

// Bytes that are not valid UTF-8, which a file name on Linux may hold, come out as U+FFFD; with
// the default handler dump() would throw.
std::string text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Cancelling or closing the picker leaves the answer null. With several files allowed the answer
// is an array even for one choice: picking /a gives ["/a"] there and "/a" in a single picker.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<facilities::Reply*>(data);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and the names in it, so each name is freed once copied and the
    // nodes go after the loop.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* n = names; n; n = n->next) {
      paths.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    if (gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog))) answer = paths;
    else if (paths.size() == 1) answer = paths.front();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(text(answer));
  delete done;
}

struct ClipboardReply {
  facilities::Reply done;
};

// GTK passes null when the clipboard has no text or it cannot be converted. Otherwise the text
// belongs to GTK and lasts only for this call, hence the copy.
void on_clipboard_text(GtkClipboard*, const gchar* clip, gpointer data) {
  auto* r = static_cast<ClipboardReply*>(data);
  if (clip) r->done(text(json(std::string(clip))));
  else r->done(std::unexpected(std::string("the clipboard holds no text")));
  delete r;
}

}  // namespace

void FacilitiesHost::pick(std::string_view label, const facilities::PickRequest& r, facilities::Reply done) {
  Window* w = impl_.find(label);
  std::string title = !r.title.empty() ? r.title : r.directory ? "Choose a folder" : "Choose a file";
  // An unknown label does not stop the picker: it opens without a parent window.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), w ? w->window : nullptr,
      r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), r.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!r.default_path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), r.default_path.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new facilities::Reply(std::move(done)));
  gtk_widget_show(dialog);
}

void FacilitiesHost::read_clipboard_text(facilities::Reply done) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                             new ClipboardReply{std::move(done)});
}

facilities::Outcome FacilitiesHost::open_url(std::string_view url) {
  if (auto opened = platform::opener::open_url(url); !opened) return std::unexpected(opened.error().message());
  return std::string("null");
}

void FacilitiesHost::window_action(std::string_view label, std::string_view action, facilities::Reply done) {
  Window* w = impl_.find(label);
  if (!w) return done(std::unexpected(std::string("window not found")));
  if (action == "minimize") {
    gtk_window_iconify(w->window);
  } else if (action == "toggle_maximize") {
    if (gtk_window_is_maximized(w->window)) gtk_window_unmaximize(w->window);
    else gtk_window_maximize(w->window);
  } else if (action == "close") {
    // Works like the title bar's close button: a delete-event handler can still keep the window
    // open.
    gtk_window_close(w->window);
  } else if (action == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    // The request carries no pointer position, so it is read here, in the root coordinates that
    // the move drag expects; the 1 passed below is the primary button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
  }
  done(std::string("null"));
}

void FacilitiesHost::window_query(std::string_view label, std::string_view query, facilities::Reply done) {
  Window* w = impl_.find(label);
  if (!w) return done(std::unexpected(std::string("window not found")));
  WindowState st = state_of(*w);
  // Stays null when the query matches none of the names below, so the reply is then "null" and not
  // an error.
  json answer;
  if (query == "is_maximized") answer = st.maximized;
  else if (query == "is_fullscreen") answer = st.fullscreen;
  else if (query == "is_focused") answer = st.focused;
  else if (query == "is_minimized") answer = st.minimized;
  else if (query == "is_visible") answer = st.visible;
  else if (query == "inner_size") answer = json{{"width", st.width}, {"height", st.height}};
  else if (query == "scale_factor") answer = st.scale;
  else if (query == "title") answer = std::string(gtk_window_get_title(w->window) ? gtk_window_get_title(w->window) : "");
  done(text(answer));
}

void FacilitiesHost::send(std::string_view label, std::string text) { impl_.send(label, std::move(text)); }

std::vector<std::string> FacilitiesHost::window_labels() { return impl_.window_labels(); }

}  // namespace vorn::shell
