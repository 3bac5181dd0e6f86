// The baseline bench_frontend measures the program against: a bare GTK window
// of the main window's size holding one WebKit view that shows a static page,
// with nothing else in the process. Its start and its memory are what any
// program on this toolkit pays before it does anything of its own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char const* kPage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <title>TARNOCK ROOST</title>
    <style>
      html, body { margin: 0; height: 100%; background: #0d1014; color: #e8e4da; font: 15px sans-serif; }
      main { padding: 48px 64px; }
      h1 { font-size: 32px; margin: 0 0 12px; }
      p { max-width: 60ch; line-height: 1.5; color: #a9a69d; }
    </style>
  </head>
  <body>
    <main>
      <h1>A static page</h1>
      <p>The same window, the same web engine, and no script, state or data behind it.</p>
    </main>
  </body>
</html>)HTML";

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "TARNOCK ROOST");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    auto* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    webkit_web_view_load_html(web, kPage, "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
