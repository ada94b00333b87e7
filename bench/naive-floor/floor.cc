// The naive engine floor: a bare WebKitGTK window, with the engine's default
// context, settings and process model, that loads a page of the same shape as
// the program's from a custom scheme. The benchmark compares the program with
// it, so nothing here is tuned.
//
//   naive-floor PAGE_FOLDER [FRAGMENT]
//
// Serves the files of PAGE_FOLDER as nuvra://localhost/... and loads
// index.html (with #FRAGMENT when given: the page reads its instructions
// there). The page's calls to the message handler "floor" are answered at
// once with a fixed text; a message "report TEXT" is printed to standard
// output instead, which is how the page hands over what it measured.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kScheme = "nuvra";
constexpr const char* kOrigin = "nuvra://localhost";
constexpr const char* kReportPrefix = "report ";
// The same answer the program's `app` `name` operation gives.
constexpr const char* kCallAnswer = "Nuvra OS Tasks";

const char* content_type(const std::string& path) {
  if (g_str_has_suffix(path.c_str(), ".html")) return "text/html";
  if (g_str_has_suffix(path.c_str(), ".js")) return "text/javascript";
  if (g_str_has_suffix(path.c_str(), ".css")) return "text/css";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer folder) {
  const std::string file = std::string(static_cast<const char*>(folder)) + webkit_uri_scheme_request_get_path(request);
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), content_type(file));
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(message);
  if (g_str_has_prefix(text, kReportPrefix)) {
    std::printf("%s\n", text + std::strlen(kReportPrefix));
    std::fflush(stdout);
  }
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), kCallAnswer);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s PAGE_FOLDER [FRAGMENT]\n", argv[0]);
    return 2;
  }

  // The page needs an origin the task service admits, as the program's does.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, argv[1], nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Naive engine floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 520);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        +[](gpointer) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_widget_show_all(window);

  std::string entry = std::string(kOrigin) + "/index.html";
  if (argc == 3) entry += std::string("#") + argv[2];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), entry.c_str());

  gtk_main();
  return 0;
}
