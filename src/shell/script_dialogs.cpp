/*
 * Shows a page's alert and confirm calls as GTK message boxes without blocking the main loop. The
 * signal handler shows the box and returns; the box's response handler later passes the answer to
 * WebKit and frees what was kept for it. Other kinds of script dialog are left to WebKit.
 */
#include "shell/script_dialogs.hpp"

#include "app/context/context.hpp"
#include "shell/window.hpp"

namespace vorn::shell {
namespace {

struct ScriptDialogReply {
  WebKitScriptDialog* dialog;
  bool confirm;
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  auto* r = static_cast<ScriptDialogReply*>(data);
  // Only OK confirms; Cancel and closing the box both count as no. The answer must be set before
  // the dialog is closed.
  if (r->confirm) webkit_script_dialog_confirm_set_confirmed(r->dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(r->dialog);
  webkit_script_dialog_unref(r->dialog);
  delete r;
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's message goes through "%s", so a percent sign in it is not read as a format.
  GtkWidget* box = gtk_message_dialog_new(w->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(context::product_name).c_str());
  // The extra reference keeps WebKit's dialog alive, and its answer pending, after this handler
  // returns.
  auto* reply = new ScriptDialogReply{webkit_script_dialog_ref(dialog), confirm};
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), reply);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void answer_script_dialogs(Window& w) { g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w); }

}  // namespace vorn::shell
